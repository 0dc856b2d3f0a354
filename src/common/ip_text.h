// Recognising an IPv6 address in text and adding or removing the square
// brackets that a URL puts around one.
#ifndef DVK_COMMON_IP_TEXT_H
#define DVK_COMMON_IP_TEXT_H

#include "mp_types.h"

// True when `pattern` (ECMAScript syntax) matches the whole of `text`. The
// pattern is compiled on every call, so no pattern object is ever shared
// between threads.
bool MatchesWholeText(const mp_string& text, const mp_string& pattern);

// True when the whole text is an IPv6 address, bare or in square brackets:
// eight groups of one to four hexadecimal digits, "::" once for omitted
// groups, optionally a dotted IPv4 address (numbers 0 to 255 without leading
// zeros) in place of the last two groups. A zone suffix ("%eth0") is refused.
bool CheckIsIPv6(const mp_string& ip);

// An IPv6 address (as CheckIsIPv6 accepts it) in square brackets when
// `delOrAddSign` is true, without them when false, whichever form it came
// in; any other text unchanged.
mp_string ParseIPv6(const mp_string& ip, bool delOrAddSign);

#endif  // DVK_COMMON_IP_TEXT_H
