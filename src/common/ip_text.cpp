/*
 * Decides whether a text is an IPv6 address, bare or in square brackets, by matching a regular
 * expression against the whole text. ParseIPv6 uses that test, then adds or strips the brackets.
 * Text that does not match comes back unchanged.
 */
#include "ip_text.h"

#include <boost/xpressive/xpressive_dynamic.hpp>

namespace {

// The textual forms of an IPv6 address; matched whole, bare or bracketed.
const char* const ipv6RegStr =
    "((([0-9A-Fa-f]{1,4}:){7}[0-9A-Fa-f]{1,4})|(([0-9A-Fa-f]{1,4}:){6}:[0-9A-Fa-f]{1,4})|"
    "(([0-9A-Fa-f]{1,4}:){5}(:[0-9A-Fa-f]{1,4}){1,2})|(([0-9A-Fa-f]{1,4}:){4}(:[0-9A-Fa-f]{1,4}){1,3})|"
    "(([0-9A-Fa-f]{1,4}:){3}(:[0-9A-Fa-f]{1,4}){1,4})|(([0-9A-Fa-f]{1,4}:){2}(:[0-9A-Fa-f]{1,4}){1,5})|"
    "(([0-9A-Fa-f]{1,4})?:(:[0-9A-Fa-f]{1,4}){1,6})|(([0-9A-Fa-f]{1,4}:){1,6}:)|(::)|"
    "(([0-9A-Fa-f]{1,4}:){6}(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)"
    "(\\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)){3})|"
    "(([0-9A-Fa-f]{1,4}:){5}:(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)"
    "(\\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)){3})|"
    "(([0-9A-Fa-f]{1,4}:){4}:([0-9A-Fa-f]{1,4}:){0,1}(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)"
    "(\\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)){3})|"
    "(([0-9A-Fa-f]{1,4}:){3}:([0-9A-Fa-f]{1,4}:){0,2}(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)"
    "(\\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)){3})|"
    "(([0-9A-Fa-f]{1,4}:){2}:([0-9A-Fa-f]{1,4}:){0,3}(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)"
    "(\\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)){3})|"
    "(([0-9A-Fa-f]{1,4})?::([0-9A-Fa-f]{1,4}:){0,4}(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)"
    "(\\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)){3}))";

}  // namespace

bool MatchesWholeText(const mp_string& text, const mp_string& pattern)
{
    // The pattern is compiled anew on every call. regex_match succeeds only when the whole text
    // matches, not a part of it.
    const boost::xpressive::sregex regex = boost::xpressive::sregex::compile(pattern);
    return boost::xpressive::regex_match(text, regex);
}

bool CheckIsIPv6(const mp_string& ip)
{
    const mp_string body = ipv6RegStr;
    // The same body is tried twice, once anchored bare and once between escaped brackets.
    return MatchesWholeText(ip, "^" + body + "$") || MatchesWholeText(ip, "^\\[" + body + "\\]$");
}

mp_string ParseIPv6(const mp_string& ip, bool delOrAddSign)
{
    // Anything that is not IPv6, such as an IPv4 address or a host name, is returned as given.
    if (!CheckIsIPv6(ip)) {
        return ip;
    }
    mp_string text = ip;
    // The match guarantees a non-empty text, so front() is valid. delOrAddSign true adds brackets,
    // false removes them.
    if (text.front() == '[') {
        if (!delOrAddSign) {
            text.erase(0, 1);
        }
    } else if (delOrAddSign) {
        text.insert(0, 1, '[');
    }
    // A ']' can occur only as the closing bracket, so finding it at the last index means the text
    // is bracketed. Traced: "[::1]" with false loses the '[' to give "::1]", then the ']' at index
    // 3 is popped. "::1" with true becomes "[::1", finds no ']', and gets one appended.
    if (text.find(']') == text.size() - 1) {
        if (!delOrAddSign) {
            text.pop_back();
        }
    } else if (delOrAddSign) {
        text.push_back(']');
    }
    return text;
}
