// Helpers shared by the bounds-checked functions; not part of the public API.
#ifndef DVK_BOUNDSCHECK_SECUREC_INTERNAL_H
#define DVK_BOUNDSCHECK_SECUREC_INTERNAL_H

#include "securec.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace BoundsCheck {

static_assert(EINVAL == 22 && ERANGE == 34, "result codes are fixed values");
static_assert(sizeof(wchar_t) == 4, "wide capacities assume 4-byte characters");

// Capacity limit in characters of each character type.
template <typename Char>
constexpr size_t MaxChars();
template <>
constexpr size_t MaxChars<char>() { return BC_MAX_LEN; }
template <>
constexpr size_t MaxChars<wchar_t>() { return BC_WIDE_MAX_LEN; }

template <typename Char>
constexpr bool CapacityInRange(size_t destMax) { return destMax != 0 && destMax <= MaxChars<Char>(); }

// True when [a, a + size) and [b, b + size) share a byte. Addresses are
// compared as integers: the ranges may lie in unrelated objects.
inline bool RangesOverlap(const void* a, const void* b, size_t size)
{
    const uintptr_t x = reinterpret_cast<uintptr_t>(a);
    const uintptr_t y = reinterpret_cast<uintptr_t>(b);
    return x < y ? y - x < size : x - y < size;
}

// Small copies and fills without a library call. Fixed-size memcpy/memset
// compile into plain register moves; two moves of the same width, one from
// each end, cover every size between that width and twice it. x86-64 moves
// need no alignment, so aligned and unaligned buffers take the same path.
constexpr size_t kSmallCopyMax = 64;
constexpr size_t kSmallFillMax = 32;

template <size_t N>
inline void CopyEnds(unsigned char* d, const unsigned char* s, size_t n)
{
    std::memcpy(d, s, N);
    std::memcpy(d + n - N, s + n - N, N);
}

// Copies n bytes, 1 <= n <= kSmallCopyMax, between ranges that do not overlap.
inline void CopySmall(void* dest, const void* src, size_t n)
{
    auto* d = static_cast<unsigned char*>(dest);
    const auto* s = static_cast<const unsigned char*>(src);
    if (n >= 16) {
        n >= 32 ? CopyEnds<32>(d, s, n) : CopyEnds<16>(d, s, n);
    } else if (n >= 4) {
        n >= 8 ? CopyEnds<8>(d, s, n) : CopyEnds<4>(d, s, n);
    } else if (n >= 2) {
        CopyEnds<2>(d, s, n);
    } else {
        *d = *s;
    }
}

template <size_t N>
inline void FillEnds(unsigned char* d, unsigned char value, size_t n)
{
    std::memset(d, value, N);
    std::memset(d + n - N, value, N);
}

// Fills n bytes, 0 <= n <= kSmallFillMax.
inline void FillSmall(void* dest, unsigned char value, size_t n)
{
    auto* d = static_cast<unsigned char*>(dest);
    if (n >= 16) {
        FillEnds<16>(d, value, n);
    } else if (n >= 4) {
        n >= 8 ? FillEnds<8>(d, value, n) : FillEnds<4>(d, value, n);
    } else if (n >= 2) {
        FillEnds<2>(d, value, n);
    } else if (n == 1) {
        *d = value;
    }
}

// Copies n bytes between non-overlapping ranges, small ones inline.
inline void CopyBytes(void* dest, const void* src, size_t n)
{
    if (n != 0 && n <= kSmallCopyMax) {
        CopySmall(dest, src, n);
    } else {
        std::memcpy(dest, src, n);
    }
}

}  // namespace BoundsCheck

#endif  // DVK_BOUNDSCHECK_SECUREC_INTERNAL_H
