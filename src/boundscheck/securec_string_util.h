// Character-level helpers shared by the narrow and wide string functions.
#ifndef DVK_BOUNDSCHECK_SECUREC_STRING_UTIL_H
#define DVK_BOUNDSCHECK_SECUREC_STRING_UTIL_H

#include "securec_internal.h"

#include <optional>

namespace BoundsCheck {

// Number of characters before the terminator, reading at most `limit` of them.
template <typename Char>
size_t BoundedLength(const Char* s, size_t limit)
{
    size_t n = 0;
    while (n < limit && s[n] != 0) {
        ++n;
    }
    return n;
}

// A string destination is cleared by making it the empty string; whatever a
// failed call wrote behind the first character stays.
template <typename Char>
inline void ClearString(Char* dest)
{
    dest[0] = 0;
}

// The first checks of every string copy and concatenation, in their order:
// capacity, destination, source. A result means the call ends there.
template <typename Char>
std::optional<errno_t> RefuseStringArguments(Char* dest, size_t destMax, const Char* src)
{
    if (!CapacityInRange<Char>(destMax)) {
        return ERANGE;
    }
    if (dest == nullptr) {
        return EINVAL;
    }
    if (src == nullptr) {
        ClearString(dest);
        return BC_EINVAL_RESET;
    }
    return std::nullopt;
}

// The first checks of the bounded copies: those above, then a count above the
// limit, then a count of 0, which makes the result the empty string.
template <typename Char>
std::optional<errno_t> RefuseBoundedCopy(Char* dest, size_t destMax, const Char* src, size_t count)
{
    if (const std::optional<errno_t> refused = RefuseStringArguments(dest, destMax, src)) {
        return refused;
    }
    if (count > MaxChars<Char>()) {
        ClearString(dest);
        return BC_ERANGE_RESET;
    }
    if (count == 0) {
        ClearString(dest);
        return BC_EOK;
    }
    return std::nullopt;
}

// The overlap test of the copies that work one character at a time: when the
// destination lies below the source, the write position must not reach the
// start of the source; otherwise the read position must not reach the start
// of the destination. Equal pointers thus copy in place.
template <typename Char>
class OverlapProbe {
public:
    OverlapProbe(const Char* dest, const Char* src)
        : m_dest(dest),
          m_src(src),
          m_destBelowSrc(reinterpret_cast<uintptr_t>(dest) < reinterpret_cast<uintptr_t>(src))
    {
    }

    bool DestBelowSrc() const { return m_destBelowSrc; }
    bool Hit(const Char* write, const Char* read) const { return m_destBelowSrc ? write == m_src : read == m_dest; }

private:
    const Char* m_dest;
    const Char* m_src;
    bool m_destBelowSrc;
};

// Which test comes first after a character was copied: the concatenations
// test for overlap before they count, the bounded wide copy counts first.
enum class CheckOrder { kOverlapFirst, kCountFirst };

// Copies from `read` to `write` one character at a time, the terminator
// included. `capacity` is the number of destination characters left from
// `write` on (at least 1); `count` limits the characters taken (SIZE_MAX for
// no limit), and when it runs out a terminator ends the result. Returns 0, or
// BC_ERANGE_RESET / BC_EOVERLAP_RESET with `dest` cleared.
template <CheckOrder kOrder, typename Char>
errno_t ScanCopy(Char* dest, Char* write, const Char* read, size_t capacity, size_t count,
                 const OverlapProbe<Char>& probe)
{
    for (;;) {
        const Char c = *read;
        *write = c;
        if (c == 0) {
            return BC_EOK;
        }
        ++read;
        ++write;
        if (--capacity == 0) {
            ClearString(dest);
            return BC_ERANGE_RESET;
        }
        if (kOrder == CheckOrder::kOverlapFirst && probe.Hit(write, read)) {
            ClearString(dest);
            return BC_EOVERLAP_RESET;
        }
        if (--count == 0) {
            *write = 0;
            return BC_EOK;
        }
        if (kOrder == CheckOrder::kCountFirst && probe.Hit(write, read)) {
            ClearString(dest);
            return BC_EOVERLAP_RESET;
        }
    }
}

}  // namespace BoundsCheck

#endif  // DVK_BOUNDSCHECK_SECUREC_STRING_UTIL_H
