// Checks of parameter texts and numbers that the service framework takes from
// its callers: string length with allowed and forbidden characters, prefix
// and suffix, integer ranges with excluded values, dotted IPv4 text and path
// length. Each returns 0 to accept and -1 to refuse and logs the reason of a
// refusal at ERR; none throws.
#ifndef DVK_SERVICE_SERVICE_PARAM_CHECK_H
#define DVK_SERVICE_SERVICE_PARAM_CHECK_H

#include "mp_types.h"

#include <vector>

// The length (lenBeg to lenEnd characters; a negative bound sets no limit on
// its side) and every character: none may occur in `strExclude` and, unless
// `strInclude` is empty, each must occur in it. Bounds -1 and -1 skip the
// length test with an INFO line.
mp_int32 CheckParamString(const mp_string& paramValue, mp_int32 lenBeg, mp_int32 lenEnd,
                          const mp_string& strInclude, const mp_string& strExclude);
// The length, and the value must begin with the whole of `strPre`.
mp_int32 CheckParamString(const mp_string& paramValue, mp_int32 lenBeg, mp_int32 lenEnd, const mp_string& strPre);
// The length, and the value must end with the whole of `strEnd`.
mp_int32 CheckParamStringEnd(const mp_string& paramValue, mp_int32 lenBeg, mp_int32 lenEnd,
                             const mp_string& strEnd);

// begValue <= paramValue <= endValue, where a bound of -1 is no bound, and
// paramValue is none of `vecExclude`.
mp_int32 CheckParamInteger32(mp_int32 paramValue, mp_int32 begValue, mp_int32 endValue,
                             const std::vector<int>& vecExclude);
mp_int32 CheckParamInteger64(mp_int64 paramValue, mp_int64 begValue, mp_int64 endValue,
                             const std::vector<long long>& vecExclude);

// Four dot-separated decimal numbers, the first 1 to 233 and the others 0 to
// 255; text after the fourth number is not examined.
mp_int32 CheckParamStringIsIP(const mp_string& paramValue);

// The path is shorter than 4096 characters.
mp_int32 CheckPathString(const mp_string& pathValue);
// The path is shorter than 4096 characters, begins with `strPre`, has no
// ".." component (which would lead out from under the prefix) and ends in a
// file name of 1 to 254 characters after its last '/'. The refusal of the
// file name's own check comes back as it is.
mp_int32 CheckPathString(const mp_string& pathValue, const mp_string& strPre);

#endif  // DVK_SERVICE_SERVICE_PARAM_CHECK_H
