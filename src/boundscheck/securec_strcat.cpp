// Bounded concatenation of narrow and wide strings: find the end of the
// destination string within the capacity, then append one character at a
// time.
#include "securec_string_util.h"

using namespace BoundsCheck;

namespace {

// The bounded forms append at most `count` characters.
template <typename Char>
errno_t Concatenate(Char* strDest, size_t destMax, const Char* strSrc, bool bounded, size_t count)
{
    if (const std::optional<errno_t> refused = RefuseStringArguments(strDest, destMax, strSrc)) {
        return *refused;
    }
    if (bounded && count > MaxChars<Char>()) {
        ClearString(strDest);
        return BC_ERANGE_RESET;
    }

    const OverlapProbe<Char> probe(strDest, strSrc);
    Char* end = strDest;
    size_t capacity = destMax;
    while (capacity != 0 && *end != 0) {
        if (probe.DestBelowSrc() && end == strSrc) {
            ClearString(strDest);  // the destination string runs into the source
            return BC_EOVERLAP_RESET;
        }
        ++end;
        --capacity;
    }
    if (capacity == 0) {
        ClearString(strDest);  // no terminator within destMax
        return BC_EINVAL_RESET;
    }
    if (bounded && count == 0) {
        return BC_EOK;  // nothing to append; the string ends where it ended
    }
    return ScanCopy<CheckOrder::kOverlapFirst>(strDest, end, strSrc, capacity, bounded ? count : SIZE_MAX, probe);
}

}  // namespace

extern "C" {

errno_t strcat_s(char* strDest, size_t destMax, const char* strSrc)
{
    return Concatenate(strDest, destMax, strSrc, false, 0);
}

errno_t strncat_s(char* strDest, size_t destMax, const char* strSrc, size_t count)
{
    return Concatenate(strDest, destMax, strSrc, true, count);
}

errno_t wcscat_s(wchar_t* strDest, size_t destMax, const wchar_t* strSrc)
{
    return Concatenate(strDest, destMax, strSrc, false, 0);
}

errno_t wcsncat_s(wchar_t* strDest, size_t destMax, const wchar_t* strSrc, size_t count)
{
    return Concatenate(strDest, destMax, strSrc, true, count);
}

}  // extern "C"
