// Bounds-checked copy, move and fill of raw memory.
//
// Each function first makes one combined test for the common valid request
// and hands it straight to the C library; only a request that fails the test
// is classified, so a successful call pays for nothing else.
#include "securec_internal.h"

#include <cstring>
#include <optional>

using namespace BoundsCheck;

namespace {

constexpr char kVersionText[] = "dvksdk boundscheck 5.4";
constexpr uint16_t kVersionNumber = 0x504;

// The ranges are disjoint (they may touch); equal pointers count as overlapping.
inline bool Disjoint(const void* dest, const void* src, size_t count)
{
    return dest != src && !RangesOverlap(dest, src, count);
}

// The common valid copy: both pointers set, a non-empty count that fits and no
// overlap. kCheckLimit false leaves out the upper limit of destMax.
template <bool kCheckLimit>
inline bool IsPlainCopy(const void* dest, size_t destMax, const void* src, size_t count)
{
    return count <= destMax && dest != nullptr && src != nullptr && (!kCheckLimit || destMax <= BC_MAX_LEN) &&
           count != 0 && Disjoint(dest, src, count);
}

// The checks copy and move share, in their order: capacity, destination,
// source, size. A result means the request ends there.
std::optional<errno_t> RefuseCopy(void* dest, size_t destMax, const void* src, size_t count)
{
    if (!CapacityInRange<char>(destMax)) {
        return ERANGE;
    }
    if (dest == nullptr) {
        return EINVAL;
    }
    if (src == nullptr) {
        std::memset(dest, 0, destMax);
        return BC_EINVAL_RESET;
    }
    if (count > destMax) {
        std::memset(dest, 0, destMax);
        return BC_ERANGE_RESET;
    }
    return std::nullopt;
}

// The result of a copy that is not a plain copy, clearing the destination
// where the code says so.
errno_t ClassifyCopy(void* dest, size_t destMax, const void* src, size_t count)
{
    if (const std::optional<errno_t> refused = RefuseCopy(dest, destMax, src, count)) {
        return *refused;
    }
    if (dest != src && RangesOverlap(dest, src, count)) {
        std::memset(dest, 0, destMax);
        return BC_EOVERLAP_RESET;
    }
    return BC_EOK;  // same pointers or nothing to copy
}

template <bool kCheckLimit>
inline errno_t CopyWithSmallMoves(void* dest, size_t destMax, const void* src, size_t count)
{
    if (IsPlainCopy<kCheckLimit>(dest, destMax, src, count)) {
        CopyBytes(dest, src, count);
        return BC_EOK;
    }
    return ClassifyCopy(dest, destMax, src, count);
}

template <bool kCheckLimit>
inline bool IsPlainFill(const void* dest, size_t destMax, size_t count)
{
    return count <= destMax && dest != nullptr && (!kCheckLimit || destMax <= BC_MAX_LEN);
}

// The result of a fill that is not a plain fill: an oversized count still
// fills the whole capacity with the value.
errno_t ClassifyFill(void* dest, size_t destMax, int c)
{
    if (!CapacityInRange<char>(destMax)) {
        return ERANGE;
    }
    if (dest == nullptr) {
        return EINVAL;
    }
    std::memset(dest, c, destMax);
    return BC_ERANGE_RESET;
}

template <bool kCheckLimit>
inline errno_t FillWithSmallMoves(void* dest, size_t destMax, int c, size_t count)
{
    if (IsPlainFill<kCheckLimit>(dest, destMax, count)) {
        if (count <= kSmallFillMax) {
            FillSmall(dest, static_cast<unsigned char>(c), count);
        } else {
            std::memset(dest, c, count);
        }
        return BC_EOK;
    }
    return ClassifyFill(dest, destMax, c);
}

using ByteFunction = errno_t (*)(void*, size_t, const void*, size_t);

// The wide forms check the wide capacity, then run the byte function on the
// same request counted in bytes. An oversized count is refused here so that
// a null destination gives ERANGE rather than EINVAL.
errno_t WideToBytes(ByteFunction byteFunction, wchar_t* dest, size_t destMax, const wchar_t* src, size_t count)
{
    if (!CapacityInRange<wchar_t>(destMax)) {
        return ERANGE;
    }
    if (count > destMax) {
        if (dest == nullptr) {
            return ERANGE;
        }
        std::memset(dest, 0, destMax * sizeof(wchar_t));
        return BC_ERANGE_RESET;
    }
    return byteFunction(dest, destMax * sizeof(wchar_t), src, count * sizeof(wchar_t));
}

}  // namespace

extern "C" {

errno_t memcpy_s(void* dest, size_t destMax, const void* src, size_t count)
{
    if (IsPlainCopy<true>(dest, destMax, src, count)) {
        std::memcpy(dest, src, count);
        return BC_EOK;
    }
    return ClassifyCopy(dest, destMax, src, count);
}

errno_t memcpy_sOptAsm(void* dest, size_t destMax, const void* src, size_t count)
{
    return CopyWithSmallMoves<true>(dest, destMax, src, count);
}

errno_t memcpy_sOptTc(void* dest, size_t destMax, const void* src, size_t count)
{
    return CopyWithSmallMoves<false>(dest, destMax, src, count);
}

errno_t memmove_s(void* dest, size_t destMax, const void* src, size_t count)
{
    if (const std::optional<errno_t> refused = RefuseCopy(dest, destMax, src, count)) {
        return *refused;
    }
    if (dest != src && count != 0) {
        std::memmove(dest, src, count);
    }
    return BC_EOK;
}

errno_t memset_s(void* dest, size_t destMax, int c, size_t count)
{
    if (IsPlainFill<true>(dest, destMax, count)) {
        std::memset(dest, c, count);
        return BC_EOK;
    }
    return ClassifyFill(dest, destMax, c);
}

errno_t memset_sOptAsm(void* dest, size_t destMax, int c, size_t count)
{
    return FillWithSmallMoves<true>(dest, destMax, c, count);
}

errno_t memset_sOptTc(void* dest, size_t destMax, int c, size_t count)
{
    return FillWithSmallMoves<false>(dest, destMax, c, count);
}

errno_t wmemcpy_s(wchar_t* dest, size_t destMax, const wchar_t* src, size_t count)
{
    return WideToBytes(memcpy_s, dest, destMax, src, count);
}

errno_t wmemmove_s(wchar_t* dest, size_t destMax, const wchar_t* src, size_t count)
{
    return WideToBytes(memmove_s, dest, destMax, src, count);
}

void util_memmove(void* dst, const void* src, size_t count)
{
    auto* d = static_cast<unsigned char*>(dst);
    const auto* s = static_cast<const unsigned char*>(src);
    const uintptr_t to = reinterpret_cast<uintptr_t>(d);
    const uintptr_t from = reinterpret_cast<uintptr_t>(s);
    if (to > from && to - from < count) {
        // The destination starts inside the source: copy from the end so that
        // no source byte is overwritten before it is read.
        while (count-- != 0) {
            d[count] = s[count];
        }
    } else {
        for (size_t i = 0; i < count; ++i) {
            d[i] = s[i];
        }
    }
}

void getBoundsCheckVersion(char* verStr, int bufSize, uint16_t* verNumber)
{
    if (verStr != nullptr && bufSize > 0) {
        (void)strcpy_s(verStr, static_cast<size_t>(bufSize), kVersionText);
    }
    if (verNumber != nullptr) {
        *verNumber = kVersionNumber;
    }
}

}  // extern "C"
