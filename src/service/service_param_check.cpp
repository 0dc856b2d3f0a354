/*
 * Implements the parameter checks as small helpers composed into the exported functions; each
 * refusal logs one ERR line and returns -1. Length checks run before content checks, and each
 * check returns at its first failure, so a refused value gets the line of the earliest test it
 * fails. The prefixed path check chains path length, prefix and the ".." test, then takes the text
 * after the last '/' and checks it as a file name through CheckParamString with empty include and
 * exclude sets, so only its length matters.
 */
#include "service_param_check.h"

#include "check_log.h"
#include "securec.h"

namespace {

// Paths of this many characters or more are refused.
const mp_int32 imaxpath = 4096;
// Bounds of the file name that follows the last '/' of a prefixed path.
const mp_int32 FILE_NAME_MIN_LEN = 1;
const mp_int32 FILE_NAME_MAX_LEN = 254;

// The numbers of an accepted dotted IPv4 text.
const long long IP_FIRST_MIN = 1;
// Inclusive range of the first number of an accepted dotted IPv4 text.
const long long IP_FIRST_MAX = 233;
const long long IP_PART_MAX = 255;

// The >= 0 tests keep a negative bound from being cast to a huge size_t. With bounds -5 and 3, ""
// passes and "abcd" (size 4 > 3) is refused.
mp_int32 CheckLength(const mp_string& paramValue, mp_int32 lenBeg, mp_int32 lenEnd)
{
    const bool tooShort = lenBeg >= 0 && paramValue.size() < static_cast<size_t>(lenBeg);
    const bool tooLong = lenEnd >= 0 && paramValue.size() > static_cast<size_t>(lenEnd);
    if (tooShort || tooLong) {
        DVK_CHECK_LOG(ERR, "The len of string(%s) is not between %d and %d.", paramValue.c_str(), lenBeg, lenEnd);
        return -1;
    }
    return 0;
}

mp_int32 CheckPrefix(const mp_string& value, const mp_string& strPre)
{
    // Compares up to value.size() characters of value with the whole of strPre, so a value shorter
    // than the prefix ("/op" against "/opt") differs and is refused. An empty prefix matches every
    // value.
    if (value.compare(0, strPre.size(), strPre) != 0) {
        DVK_CHECK_LOG(ERR, "String(%s) is not begin with %s.", value.c_str(), strPre.c_str());
        return -1;
    }
    return 0;
}

// A ".." component leads out of the directory that the prefix names, so such
// a path is not under the prefix whatever its text begins with.
mp_int32 CheckNoParentComponent(const mp_string& pathValue)
{
    size_t begin = 0;
    // begin runs up to size() inclusive so the component after the last '/' is tested too, even
    // when it is empty; after the last component, begin becomes size() + 1 and the loop ends.
    while (begin <= pathValue.size()) {
        size_t end = pathValue.find('/', begin);
        if (end == mp_string::npos) {
            end = pathValue.size();
        }
        // Matches only a component that is exactly "..": "a..b" and "..." pass, and the empty
        // component before a leading '/' is not "..".
        if (pathValue.compare(begin, end - begin, "..") == 0) {
            DVK_CHECK_LOG(ERR, "The path string(%s) has a .. component.", pathValue.c_str());
            return -1;
        }
        begin = end + 1;
    }
    return 0;
}

mp_int32 CheckPathLength(const mp_string& pathValue)
{
    // A path of 4095 characters passes and one of 4096 is refused.
    if (pathValue.size() >= static_cast<size_t>(imaxpath)) {
        DVK_CHECK_LOG(ERR, "The path string(%s) len is not less than %d.", pathValue.c_str(), imaxpath);
        return -1;
    }
    return 0;
}

// Both widths print their numbers in full through one signed 64-bit form.
template <class Value, class Excluded>
mp_int32 CheckParamInteger(Value paramValue, Value begValue, Value endValue, const std::vector<Excluded>& vecExclude)
{
    // Converted only for printing with %lld; the comparisons below stay in Value.
    const auto value = static_cast<long long>(paramValue);
    // Because -1 means "no bound", a bound of exactly -1 cannot be set: value -5 with bounds -1
    // and 10 passes.
    if (begValue != -1 && paramValue < begValue) {
        DVK_CHECK_LOG(ERR, "Check failed, %lld < %lld.", value, static_cast<long long>(begValue));
        return -1;
    }
    if (endValue != -1 && paramValue > endValue) {
        DVK_CHECK_LOG(ERR, "Check failed, %lld > %lld.", value, static_cast<long long>(endValue));
        return -1;
    }
    // The first excluded value equal to paramValue refuses it; a duplicate in the list changes
    // nothing.
    for (const Excluded excluded : vecExclude) {
        if (excluded == paramValue) {
            DVK_CHECK_LOG(ERR, "Check failed, %lld = %lld.", value, static_cast<long long>(excluded));
            return -1;
        }
    }
    return 0;
}

}  // namespace

mp_int32 CheckParamString(const mp_string& paramValue, mp_int32 lenBeg, mp_int32 lenEnd,
                          const mp_string& strInclude, const mp_string& strExclude)
{
    // Only the pair -1, -1 skips the length test; any other negative bound goes through
    // CheckLength and lifts the limit on that side only.
    if (lenBeg == -1 && lenEnd == -1) {
        DVK_CHECK_LOG(INFO, "This string(%s) has no length restrictions.", paramValue.c_str());
    } else if (CheckLength(paramValue, lenBeg, lenEnd) != 0) {
        return -1;
    }
    // Each character is tested for exclusion before inclusion, so a character listed in both sets
    // is refused as excluded, and only the first offending character is logged.
    for (const mp_char ch : paramValue) {
        if (strExclude.find(ch) != mp_string::npos) {
            DVK_CHECK_LOG(ERR, "The string(%s) have exclude char %c.", paramValue.c_str(), ch);
            return -1;
        }
        if (!strInclude.empty() && strInclude.find(ch) == mp_string::npos) {
            DVK_CHECK_LOG(ERR, "Char %c is not in include string(%s).", ch, strInclude.c_str());
            return -1;
        }
    }
    return 0;
}

mp_int32 CheckParamString(const mp_string& paramValue, mp_int32 lenBeg, mp_int32 lenEnd, const mp_string& strPre)
{
    // Unlike the five-argument form, bounds of -1 and -1 still go through CheckLength here, which
    // sets no limits and writes no INFO line.
    if (CheckLength(paramValue, lenBeg, lenEnd) != 0) {
        return -1;
    }
    return CheckPrefix(paramValue, strPre);
}

mp_int32 CheckParamStringEnd(const mp_string& paramValue, mp_int32 lenBeg, mp_int32 lenEnd,
                             const mp_string& strEnd)
{
    if (CheckLength(paramValue, lenBeg, lenEnd) != 0) {
        return -1;
    }
    // The size test comes first so that size() - strEnd.size() cannot wrap below zero; "log"
    // against ".log" fails it and is refused.
    const bool endsWith = paramValue.size() >= strEnd.size() &&
                          paramValue.compare(paramValue.size() - strEnd.size(), strEnd.size(), strEnd) == 0;
    if (!endsWith) {
        DVK_CHECK_LOG(ERR, "String(%s) is not end with %s.", paramValue.c_str(), strEnd.c_str());
        return -1;
    }
    return 0;
}

mp_int32 CheckParamInteger32(mp_int32 paramValue, mp_int32 begValue, mp_int32 endValue,
                             const std::vector<int>& vecExclude)
{
    return CheckParamInteger(paramValue, begValue, endValue, vecExclude);
}

mp_int32 CheckParamInteger64(mp_int64 paramValue, mp_int64 begValue, mp_int64 endValue,
                             const std::vector<long long>& vecExclude)
{
    return CheckParamInteger(paramValue, begValue, endValue, vecExclude);
}

mp_int32 CheckParamStringIsIP(const mp_string& paramValue)
{
    // Scanned 64 bits wide: a number beyond the int range must not wrap into
    // range ("4294967297" would be read as 1 by "%d"); a number beyond the
    // 64-bit range is held at the nearest limit, which lies out of range too.
    long long parts[4] = {0};
    // sscanf_s returns how many numbers it converted, for example 3 for "1.2.3", so anything but 4
    // is refused; whatever follows the fourth number is left unread.
    const int converted =
        sscanf_s(paramValue.c_str(), "%lld.%lld.%lld.%lld", &parts[0], &parts[1], &parts[2], &parts[3]);
    bool valid = converted == 4 && parts[0] >= IP_FIRST_MIN && parts[0] <= IP_FIRST_MAX;
    // Stops at the first number outside 0 to 255.
    for (int i = 1; valid && i < 4; ++i) {
        valid = parts[i] >= 0 && parts[i] <= IP_PART_MAX;
    }
    if (!valid) {
        DVK_CHECK_LOG(ERR, "The string(%s) is not ip.", paramValue.c_str());
        return -1;
    }
    return 0;
}

mp_int32 CheckPathString(const mp_string& pathValue)
{
    return CheckPathLength(pathValue);
}

mp_int32 CheckPathString(const mp_string& pathValue, const mp_string& strPre)
{
    // The checks short-circuit, so only the first refusal is logged; a path that is too long never
    // reaches the prefix test.
    if (CheckPathLength(pathValue) != 0 || CheckPrefix(pathValue, strPre) != 0 ||
        CheckNoParentComponent(pathValue) != 0) {
        return -1;
    }
    const size_t slash = pathValue.rfind('/');
    // A path with no '/' has no file name to check; this line is logged through CLogger with
    // LOG_ID_ERR instead of DVK_CHECK_LOG.
    if (slash == mp_string::npos) {
        CLogger::GetInstance().Log(ERR, __LINE__, LOG_ID_ERR, __FILE__, "The string %s does not contain / character.",
                                   pathValue.c_str());
        return -1;
    }
    // slash is at most size() - 1, so substr is in range; a path ending in '/' gives an empty
    // name, which the length test refuses.
    const mp_string strFileName = pathValue.substr(slash + 1);
    const mp_string strInclude;
    const mp_string strExclude;
    const mp_int32 ret = CheckParamString(strFileName, FILE_NAME_MIN_LEN, FILE_NAME_MAX_LEN, strInclude, strExclude);
    if (ret != 0) {
        CLogger::GetInstance().Log(ERR, __LINE__, LOG_ID_ERR, __FILE__, "Call %s failed, ret %d.",
                                   "CheckParamString(strFileName, 1, 254, strInclude, strExclude)", ret);
        // The inner check has already logged its own reason; this second line names the failed
        // call, and its -1 is returned unchanged.
        return ret;
    }
    return 0;
}
