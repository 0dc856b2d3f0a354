// Bounded copies of narrow strings. They measure the source first and then
// copy in one block, so a failed call has written nothing but the cleared
// first character.
#include "securec_string_util.h"

using namespace BoundsCheck;

extern "C" {

errno_t strcpy_s(char* strDest, size_t destMax, const char* strSrc)
{
    if (!CapacityInRange<char>(destMax) || strDest == nullptr || strSrc == nullptr || strDest == strSrc) {
        return strcpy_error(strDest, destMax, strSrc);
    }
    const size_t length = BoundedLength(strSrc, destMax);
    if (length == destMax) {
        ClearString(strDest);
        return BC_ERANGE_RESET;
    }
    const size_t size = length + 1;  // with the terminator
    if (RangesOverlap(strDest, strSrc, size)) {
        ClearString(strDest);
        return BC_EOVERLAP_RESET;
    }
    CopyBytes(strDest, strSrc, size);
    return BC_EOK;
}

errno_t strcpy_error(char* strDest, size_t destMax, const char* strSrc)
{
    if (const std::optional<errno_t> refused = RefuseStringArguments(strDest, destMax, strSrc)) {
        return *refused;
    }
    if (BoundedLength(strSrc, destMax) < destMax) {
        return BC_EOK;  // fits: with strDest == strSrc the string is already in place
    }
    ClearString(strDest);
    return BC_ERANGE_RESET;
}

errno_t strncpy_s(char* strDest, size_t destMax, const char* strSrc, size_t count)
{
    if (!CapacityInRange<char>(destMax) || strDest == nullptr || strSrc == nullptr || count == 0 ||
        count > BC_MAX_LEN) {
        return strncpy_error(strDest, destMax, strSrc, count);
    }
    // The source up to its terminator or its first `count` characters; when
    // that fills the whole capacity there is no room for the terminator.
    const size_t length = BoundedLength(strSrc, count < destMax ? count : destMax);
    if (length == destMax) {
        ClearString(strDest);
        return BC_ERANGE_RESET;
    }
    if (strDest != strSrc) {
        if (RangesOverlap(strDest, strSrc, length + 1)) {
            ClearString(strDest);
            return BC_EOVERLAP_RESET;
        }
        CopyBytes(strDest, strSrc, length);
    }
    strDest[length] = '\0';
    return BC_EOK;
}

errno_t strncpy_error(char* strDest, size_t destMax, const char* strSrc, size_t count)
{
    if (const std::optional<errno_t> refused = RefuseBoundedCopy(strDest, destMax, strSrc, count)) {
        return *refused;
    }
    if (BoundedLength(strSrc, count) + 1 > destMax) {
        ClearString(strDest);
        return BC_ERANGE_RESET;
    }
    return BC_EOK;
}

}  // extern "C"
