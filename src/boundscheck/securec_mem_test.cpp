/*
 * Table-driven tests run memcpy_s, memmove_s, memset_s, their OptAsm and OptTc forms and the wide
 * copies against a fresh 16-character arena, then compare the result code and the whole arena with
 * the expected row, so stray writes outside the destination also fail. Rows give positions as
 * arena indexes, with kNull and kOther picking a null pointer or a separate source buffer. The
 * expected strings show a cleared character as '.'. util_memmove is checked against std::memmove
 * for every distance, and the version query for each buffer and null case.
 */
#include "securec.h"
#include "securec_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using BoundsCheckTest::Arena;
using BoundsCheckTest::kNull;

using ByteCopy = errno_t (*)(void*, size_t, const void*, size_t);
using ByteFill = errno_t (*)(void*, size_t, int, size_t);
using WideCopy = errno_t (*)(wchar_t*, size_t, const wchar_t*, size_t);

constexpr int kOther = -2;  // the source is a separate buffer

// The arena starts as these 16 characters, without the terminating zero.
constexpr char kArena[] = "ABCDEFGHIJKLMNOP";
constexpr char kSource[] = "abcdefghijklmnop";
// The arena after a reset that clears a capacity of 8 at position 0.
constexpr char kZeroed8[] = "........IJKLMNOP";

// The optimised variants must give the rows of their base function; the Tc
// forms differ only above the capacity limit, which their own test covers.
std::vector<ByteCopy> CopyVariants(ByteCopy base, size_t destMax)
{
    // Only memcpy_s has optimised forms; memmove_s rows run the base function alone.
    if (base != memcpy_s) {
        return {base};
    }
    // Above the limit the Tc form skips the upper capacity check and would succeed where memcpy_s
    // returns ERANGE, so it is left out of such rows.
    if (destMax > BC_MAX_LEN) {
        return {memcpy_s, memcpy_sOptAsm};
    }
    return {memcpy_s, memcpy_sOptAsm, memcpy_sOptTc};
}

std::vector<ByteFill> FillVariants(size_t destMax)
{
    if (destMax > BC_MAX_LEN) {
        return {memset_s, memset_sOptAsm};
    }
    return {memset_s, memset_sOptAsm, memset_sOptTc};
}

// One call and its expected effect; dest and src are arena positions, so the same row can express
// disjoint, touching and overlapping ranges.
struct CopyCase {
    const char* name;
    ByteCopy function;
    int dest;  // arena position or kNull
    size_t destMax;
    int src;  // arena position, kNull or kOther
    size_t count;
    errno_t code;
    const char* after;  // the whole arena after the call
};

// Traced example: dest 3, src 0, count 4 gives ranges [3,7) and [0,4); 3 - 0 < 4, so they overlap,
// the capacity of 4 at position 3 is cleared and the result is BC_EOVERLAP_RESET. With dest 4
// instead, 4 - 0 is not below 4, so the ranges only touch and the copy runs. The huge capacities
// are safe on a 16-byte arena because a successful copy writes only count bytes.
const CopyCase kCopyCases[] = {
    {"fits", memcpy_s, 0, 8, kOther, 4, 0, "abcdEFGHIJKLMNOP"},
    {"fills the capacity", memcpy_s, 0, 8, kOther, 8, 0, "abcdefghIJKLMNOP"},
    {"count one above the capacity", memcpy_s, 0, 8, kOther, 9, BC_ERANGE_RESET, kZeroed8},
    {"count zero", memcpy_s, 0, 8, kOther, 0, 0, kArena},
    {"null source zeroes the whole capacity", memcpy_s, 0, 8, kNull, 2, BC_EINVAL_RESET, kZeroed8},
    {"null source before an oversized count", memcpy_s, 0, 8, kNull, 9, BC_EINVAL_RESET, kZeroed8},
    {"null destination", memcpy_s, kNull, 8, kOther, 4, EINVAL, kArena},
    {"null destination and null source", memcpy_s, kNull, 8, kNull, 4, EINVAL, kArena},
    {"capacity checked before the destination", memcpy_s, kNull, 0, kOther, 0, ERANGE, kArena},
    {"zero capacity", memcpy_s, 0, 0, kOther, 0, ERANGE, kArena},
    {"capacity at the limit", memcpy_s, 0, 0x7FFFFFFF, kOther, 4, 0, "abcdEFGHIJKLMNOP"},
    {"capacity above the limit", memcpy_s, 0, 0x80000000, kOther, 4, ERANGE, kArena},
    {"capacity above the limit before a null source", memcpy_s, 0, 0x80000000, kNull, 4, ERANGE, kArena},
    {"largest capacity", memcpy_s, 0, SIZE_MAX, kOther, 4, ERANGE, kArena},
    {"same pointers", memcpy_s, 0, 8, 0, 4, 0, kArena},
    {"same pointers with an oversized count", memcpy_s, 0, 4, 0, 5, BC_ERANGE_RESET, "....EFGHIJKLMNOP"},
    {"source ends where the destination starts", memcpy_s, 4, 4, 0, 4, 0, "ABCDABCDIJKLMNOP"},
    {"destination ends where the source starts", memcpy_s, 0, 4, 4, 4, 0, "EFGHEFGHIJKLMNOP"},
    {"one byte of overlap, source below", memcpy_s, 3, 4, 0, 4, BC_EOVERLAP_RESET, "ABC....HIJKLMNOP"},
    {"one byte of overlap, source above", memcpy_s, 0, 8, 7, 8, BC_EOVERLAP_RESET, kZeroed8},
    {"overlapping positions with count zero", memcpy_s, 0, 8, 2, 0, 0, kArena},

    {"move fits", memmove_s, 0, 8, kOther, 4, 0, "abcdEFGHIJKLMNOP"},
    {"move forward over an overlap", memmove_s, 2, 8, 0, 6, 0, "ABABCDEFIJKLMNOP"},
    {"move backward over an overlap", memmove_s, 0, 8, 2, 6, 0, "CDEFGHGHIJKLMNOP"},
    {"move count one above the capacity", memmove_s, 0, 8, kOther, 9, BC_ERANGE_RESET, kZeroed8},
    {"move null source", memmove_s, 0, 8, kNull, 1, BC_EINVAL_RESET, kZeroed8},
    {"move null destination", memmove_s, kNull, 8, kOther, 1, EINVAL, kArena},
    {"move zero capacity", memmove_s, 0, 0, kOther, 0, ERANGE, kArena},
    {"move capacity at the limit", memmove_s, 0, 0x7FFFFFFF, kOther, 4, 0, "abcdEFGHIJKLMNOP"},
    {"move capacity above the limit", memmove_s, 0, 0x80000000, kOther, 4, ERANGE, kArena},
    {"move count zero", memmove_s, 0, 8, kOther, 0, 0, kArena},
    {"move same pointers", memmove_s, 0, 8, 0, 8, 0, kArena},
};

TEST(MemoryCopy, Table)
{
    for (const CopyCase& c : kCopyCases) {
        for (const ByteCopy function : CopyVariants(c.function, c.destMax)) {
            // A fresh arena for each variant, so every function starts from the same bytes.
            Arena<char> arena(kArena);
            std::vector<char> source(kSource, kSource + sizeof(kSource) - 1);
            void* dest = c.dest == kNull ? nullptr : arena.At(c.dest);
            // kOther points into the separate source, any other non-null value into the arena
            // itself, which is how the overlap rows are built.
            const void* src = c.src == kNull ? nullptr : c.src == kOther ? source.data() : arena.At(c.src);
            EXPECT_EQ(function(dest, c.destMax, src, c.count), c.code) << c.name;
            EXPECT_EQ(arena.Show(), c.after) << c.name;
        }
    }
}

TEST(MemoryCopy, OptTcCarriesOutAValidCopyAboveTheCapacityLimit)
{
    const char source[] = "wxyz";
    Arena<char> arena(kArena);
    // The claimed capacity of 0x80000000 is never touched: a plain copy writes only the 4 counted
    // bytes.
    EXPECT_EQ(memcpy_sOptTc(arena.At(0), 0x80000000, source, 4), 0);
    EXPECT_EQ(arena.Show(), "wxyzEFGHIJKLMNOP");
    EXPECT_EQ(memcpy_sOptAsm(arena.At(4), 0x80000000, source, 4), ERANGE);
    EXPECT_EQ(memcpy_s(arena.At(4), 0x80000000, source, 4), ERANGE);
    EXPECT_EQ(arena.Show(), "wxyzEFGHIJKLMNOP");
    // Failures keep the classification of memcpy_s, the capacity test first.
    EXPECT_EQ(memcpy_sOptTc(arena.At(4), 0x80000000, nullptr, 4), ERANGE);
    EXPECT_EQ(memcpy_sOptTc(arena.At(4), 0x80000000, arena.At(4), 4), ERANGE);
    EXPECT_EQ(arena.Show(), "wxyzEFGHIJKLMNOP");
}

struct FillCase {
    const char* name;
    int dest;
    size_t destMax;
    int value;
    size_t count;
    errno_t code;
    const char* after;
};

// 0x178 reaches the arena as its low byte 0x78, which is 'x'. An oversized count takes the
// classification path, which fills the whole capacity with the value rather than clearing it. With
// a null destination and capacity 0 the capacity is checked first, so the result is ERANGE, not
// EINVAL.
const FillCase kFillCases[] = {
    {"fills count bytes", 0, 8, 'x', 4, 0, "xxxxEFGHIJKLMNOP"},
    {"fills the capacity", 0, 8, 'x', 8, 0, "xxxxxxxxIJKLMNOP"},
    {"count one above the capacity fills the capacity with the value", 0, 8, 'x', 9, BC_ERANGE_RESET,
     "xxxxxxxxIJKLMNOP"},
    {"count zero", 0, 8, 'x', 0, 0, kArena},
    {"value cut to a byte", 0, 8, 0x178, 3, 0, "xxxDEFGHIJKLMNOP"},
    {"zero value", 2, 8, 0, 3, 0, "AB...FGHIJKLMNOP"},
    {"null destination", kNull, 8, 'x', 4, EINVAL, kArena},
    {"zero capacity", 0, 0, 'x', 1, ERANGE, kArena},
    // An empty fill passes the one combined test before the capacity is
    // classified, so it succeeds even with capacity 0.
    {"zero capacity and count zero", 0, 0, 'x', 0, 0, kArena},
    {"null destination and zero capacity", kNull, 0, 'x', 0, ERANGE, kArena},
    {"capacity at the limit", 0, 0x7FFFFFFF, 'x', 4, 0, "xxxxEFGHIJKLMNOP"},
    {"capacity above the limit", 0, 0x80000000, 'x', 4, ERANGE, kArena},
};

TEST(MemoryFill, Table)
{
    for (const FillCase& c : kFillCases) {
        for (const ByteFill function : FillVariants(c.destMax)) {
            Arena<char> arena(kArena);
            void* dest = c.dest == kNull ? nullptr : arena.At(c.dest);
            EXPECT_EQ(function(dest, c.destMax, c.value, c.count), c.code) << c.name;
            EXPECT_EQ(arena.Show(), c.after) << c.name;
        }
    }
}

TEST(MemoryFill, OptTcCarriesOutAValidFillAboveTheCapacityLimit)
{
    Arena<char> arena(kArena);
    EXPECT_EQ(memset_sOptTc(arena.At(0), 0x80000000, 'x', 4), 0);
    EXPECT_EQ(memset_sOptAsm(arena.At(4), 0x80000000, 'y', 4), ERANGE);
    EXPECT_EQ(memset_s(arena.At(4), 0x80000000, 'y', 4), ERANGE);
    // The capacity check comes before the null test, so this gives ERANGE.
    EXPECT_EQ(memset_sOptTc(nullptr, 0x80000000, 'y', 4), ERANGE);
    EXPECT_EQ(arena.Show(), "xxxxEFGHIJKLMNOP");
}

// Capacity and count are in wide characters; after shows one character per wide element of the
// arena.
struct WideCase {
    const char* name;
    WideCopy function;
    int dest;
    size_t destMax;  // wide characters
    int src;
    size_t count;  // wide characters
    errno_t code;
    const char* after;
};

// An oversized count is refused before the destination is looked at, so null gives ERANGE; with a
// count that fits, the byte copy sees the null and gives EINVAL. At the wide limit, 0x1FFFFFFF
// characters are 0x7FFFFFFC bytes, inside the byte limit. A one-character overlap clears 4
// characters, that is 16 bytes, at position 3.
const WideCase kWideCases[] = {
    {"fits", wmemcpy_s, 0, 8, kOther, 4, 0, "abcdEFGHIJKLMNOP"},
    {"count above the capacity zeroes the capacity", wmemcpy_s, 0, 4, kOther, 5, BC_ERANGE_RESET,
     "....EFGHIJKLMNOP"},
    {"null destination with an oversized count", wmemcpy_s, kNull, 4, kOther, 5, ERANGE, kArena},
    {"null destination with a count that fits", wmemcpy_s, kNull, 4, kOther, 3, EINVAL, kArena},
    {"null source", wmemcpy_s, 0, 4, kNull, 3, BC_EINVAL_RESET, "....EFGHIJKLMNOP"},
    {"oversized count before a null source", wmemcpy_s, 0, 4, kNull, 5, BC_ERANGE_RESET, "....EFGHIJKLMNOP"},
    {"zero capacity", wmemcpy_s, 0, 0, kOther, 0, ERANGE, kArena},
    {"capacity at the wide limit", wmemcpy_s, 0, 0x1FFFFFFF, kOther, 4, 0, "abcdEFGHIJKLMNOP"},
    {"capacity above the wide limit", wmemcpy_s, 0, 0x20000000, kOther, 4, ERANGE, kArena},
    {"narrow limit is above the wide limit", wmemcpy_s, 0, 0x7FFFFFFF, kOther, 4, ERANGE, kArena},
    {"one character of overlap", wmemcpy_s, 3, 4, 0, 4, BC_EOVERLAP_RESET, "ABC....HIJKLMNOP"},
    {"source ends where the destination starts", wmemcpy_s, 4, 4, 0, 4, 0, "ABCDABCDIJKLMNOP"},

    {"move fits", wmemmove_s, 0, 8, kOther, 4, 0, "abcdEFGHIJKLMNOP"},
    {"move over an overlap", wmemmove_s, 2, 8, 0, 6, 0, "ABABCDEFIJKLMNOP"},
    {"move count above the capacity", wmemmove_s, 0, 4, kOther, 5, BC_ERANGE_RESET, "....EFGHIJKLMNOP"},
    {"move null destination with an oversized count", wmemmove_s, kNull, 4, kOther, 5, ERANGE, kArena},
    {"move null destination", wmemmove_s, kNull, 4, kOther, 3, EINVAL, kArena},
    {"move null source", wmemmove_s, 0, 4, kNull, 3, BC_EINVAL_RESET, "....EFGHIJKLMNOP"},
    {"move capacity above the wide limit", wmemmove_s, 0, 0x20000000, kOther, 4, ERANGE, kArena},
};

TEST(WideMemoryCopy, Table)
{
    for (const WideCase& c : kWideCases) {
        Arena<wchar_t> arena(kArena);
        // Built anew for each row along with the arena, so a row cannot see changes from an
        // earlier one.
        const std::wstring source = L"abcdefghijklmnop";
        wchar_t* dest = c.dest == kNull ? nullptr : arena.At(c.dest);
        const wchar_t* src = c.src == kNull ? nullptr : c.src == kOther ? source.data() : arena.At(c.src);
        EXPECT_EQ(c.function(dest, c.destMax, src, c.count), c.code) << c.name;
        EXPECT_EQ(arena.Show(), c.after) << c.name;
    }
}

// Every distance between the two ranges, in both directions, against memmove.
TEST(UtilMemmove, MatchesMemmoveOnOverlappingRanges)
{
    // Since 7 is odd, i * 7 + 1 gives 96 distinct byte values, so any byte copied from the wrong
    // place shows up as a difference.
    std::vector<unsigned char> pattern(96);
    for (size_t i = 0; i < pattern.size(); ++i) {
        pattern[i] = static_cast<unsigned char>(i * 7 + 1);
    }
    for (size_t count = 0; count <= 40; ++count) {
        // The largest range ends at 48 + 40 = 88, inside the 96-byte pattern. Every to position is
        // tried against a source stepped by 3, which covers destinations below, equal to and
        // inside the source.
        for (size_t from = 0; from <= 48; from += 3) {
            for (size_t to = 0; to <= 48; ++to) {
                std::vector<unsigned char> expected = pattern;
                std::vector<unsigned char> actual = pattern;
                std::memmove(expected.data() + to, expected.data() + from, count);
                util_memmove(actual.data() + to, actual.data() + from, count);
                // ASSERT stops at the first mismatch and reports the count and both offsets.
                ASSERT_EQ(actual, expected) << "count " << count << " from " << from << " to " << to;
            }
        }
    }
}

TEST(BoundsCheckVersion, StoresNumberAndText)
{
    uint16_t number = 0;
    char text[64];
    std::memset(text, 'Z', sizeof(text));
    getBoundsCheckVersion(text, sizeof(text), &number);
    EXPECT_EQ(number, 0x504);
    // strnlen stays within the buffer, and a length below 64 proves a terminating zero was
    // written.
    const size_t length = strnlen(text, sizeof(text));
    ASSERT_LT(length, sizeof(text));
    EXPECT_GT(length, 0u);

    // A buffer too small for the text is left empty; nothing is written
    // behind the given size.
    char small[4] = {'a', 'b', 'c', 'd'};
    getBoundsCheckVersion(small, 3, nullptr);
    EXPECT_EQ(small[0], '\0');
    EXPECT_EQ(small[3], 'd');

    // Without a text buffer only the number is stored.
    number = 0;
    char untouched[2] = {'x', 'y'};
    // A size of 0, a null buffer and a negative size each skip the text, while any non-null number
    // pointer is still set.
    getBoundsCheckVersion(untouched, 0, &number);
    getBoundsCheckVersion(nullptr, 10, &number);
    getBoundsCheckVersion(untouched, -1, nullptr);
    EXPECT_EQ(number, 0x504);
    EXPECT_EQ(untouched[0], 'x');
}

// securec_c_test.c includes the public header as C.
extern "C" int BoundsCheckFromC(void);

TEST(PublicHeader, UsableFromC)
{
    // The C translation unit reports its own result as a return code, with 0 meaning every check
    // there passed.
    EXPECT_EQ(BoundsCheckFromC(), 0);
}

}  // namespace
