// Bounded copies of wide strings. They copy one character at a time and find
// an overlap when the read and write positions meet; a failure clears the
// first character and leaves what was copied behind it.
#include "securec_string_util.h"

using namespace BoundsCheck;

extern "C" {

errno_t wcscpy_s(wchar_t* strDest, size_t destMax, const wchar_t* strSrc)
{
    if (const std::optional<errno_t> refused = RefuseStringArguments(strDest, destMax, strSrc)) {
        return *refused;
    }
    if (strDest == strSrc) {
        return BC_EOK;
    }
    return ScanCopy<CheckOrder::kCountFirst>(strDest, strDest, strSrc, destMax, SIZE_MAX,
                                             OverlapProbe<wchar_t>(strDest, strSrc));
}

errno_t wcsncpy_s(wchar_t* strDest, size_t destMax, const wchar_t* strSrc, size_t count)
{
    if (const std::optional<errno_t> refused = RefuseBoundedCopy(strDest, destMax, strSrc, count)) {
        return *refused;
    }
    return ScanCopy<CheckOrder::kCountFirst>(strDest, strDest, strSrc, destMax, count,
                                             OverlapProbe<wchar_t>(strDest, strSrc));
}

}  // extern "C"
