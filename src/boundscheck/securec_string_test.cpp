/*
 * Runs the bounded string copy and concatenation functions on an arena and compares the returned
 * code and every character of the arena afterwards, so both what was written and what was left
 * alone are checked. RunTable drives fixed rows through Invoke, once for char and once for
 * wchar_t, and skips rows marked for the other width. CheckAgainstModel draws random arenas,
 * sources, capacities and counts. It predicts the code and the arena with std::string operations,
 * covering only sources in their own buffer. Overlap is left to the tables.
 */
#include "securec.h"
#include "securec_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using BoundsCheckTest::Arena;
using BoundsCheckTest::kNull;
using BoundsCheckTest::Terminated;

// The two error kinds exist only for narrow strings; every row that uses them is marked kNarrow,
// so the wide Invoke never has to serve them.
enum class Fn { kCpy, kNCpy, kCat, kNCat, kCpyError, kNCpyError };

// Which character widths a row holds for: the narrow copies measure first and
// write nothing on failure, the wide copies write while they scan, so some
// rows differ between the two.
enum Forms { kNarrow = 1, kWide = 2, kBoth = 3 };

// A srcAt value meaning "not in the arena": arena positions start at 0, so -1 never names a real
// position.
constexpr int kOwnBuffer = -1;

// One table row: the arena before the call, where the destination and source point, the call's
// arguments, and the code and arena text expected after it.
struct StringCase {
    const char* name;
    Fn fn;
    Forms forms;
    const char* before;  // the arena, '.' standing for a zero character
    int dest;            // arena position or kNull
    size_t destMax;
    // With src null and srcAt equal to kOwnBuffer, the call gets a null source; with srcAt set,
    // src is ignored and the source overlaps the arena.
    const char* src;  // source text in its own buffer, or null
    int srcAt;        // or, when not kOwnBuffer, the arena from this position on
    size_t count;     // for the bounded forms
    errno_t code;
    const char* after;
};

// Dispatches a row's operation to the narrow function; the return after the switch is reached only
// by a value outside the enumerators.
errno_t Invoke(Fn fn, char* dest, size_t destMax, const char* src, size_t count)
{
    switch (fn) {
        case Fn::kCpy: return strcpy_s(dest, destMax, src);
        case Fn::kNCpy: return strncpy_s(dest, destMax, src, count);
        case Fn::kCat: return strcat_s(dest, destMax, src);
        case Fn::kNCat: return strncat_s(dest, destMax, src, count);
        case Fn::kCpyError: return strcpy_error(dest, destMax, src);
        case Fn::kNCpyError: return strncpy_error(dest, destMax, src, count);
    }
    return -1;
}

// The wide twin of the dispatcher; the two error kinds fall through to -1, which no wide row
// expects.
errno_t Invoke(Fn fn, wchar_t* dest, size_t destMax, const wchar_t* src, size_t count)
{
    switch (fn) {
        case Fn::kCpy: return wcscpy_s(dest, destMax, src);
        case Fn::kNCpy: return wcsncpy_s(dest, destMax, src, count);
        case Fn::kCat: return wcscat_s(dest, destMax, src);
        case Fn::kNCat: return wcsncat_s(dest, destMax, src, count);
        case Fn::kCpyError:
        case Fn::kNCpyError: break;  // narrow only
    }
    return -1;
}

// Runs every row whose forms include the given width, building a fresh arena per row so rows never
// see each other's writes.
template <typename Char>
void RunTable(const std::vector<StringCase>& cases, Forms form)
{
    for (const StringCase& c : cases) {
        // Forms are bit flags: kBoth is 3, so kBoth & kWide is 2 and the row runs, while kNarrow &
        // kWide is 0 and it is skipped.
        if ((c.forms & form) == 0) {
            continue;
        }
        Arena<Char> arena(c.before);
        // Built even when src is null, using an empty text, so `source` stays alive through the
        // call whenever it is used.
        std::vector<Char> source = Terminated<Char>(c.src != nullptr ? c.src : "");
        Char* dest = c.dest == kNull ? nullptr : arena.At(c.dest);
        // An arena position wins over the row's own text; with neither, the source is null.
        const Char* src = c.srcAt != kOwnBuffer ? arena.At(c.srcAt) : c.src != nullptr ? source.data() : nullptr;
        const char* width = form == kNarrow ? "narrow: " : "wide: ";
        // The width prefix in the failure message tells which of the two runs broke a row shared
        // by both.
        EXPECT_EQ(Invoke(c.fn, dest, c.destMax, src, c.count), c.code) << width << c.name;
        EXPECT_EQ(arena.Show(), c.after) << width << c.name;
    }
}

// For strcpy_s, "one too long" traces as follows: BoundedLength("abcd", 4) returns 4, which equals
// destMax, so only the first character is cleared and the result is ".XYZ#". The capacity limits
// differ by character size: 0x80000000 narrow characters, divided by the 4 bytes of a wchar_t,
// gives the wide limit 0x20000000. In the kCpyError and kNCpyError rows, a call that fits returns
// 0 and leaves the arena exactly as it was.
const std::vector<StringCase> kStringCopyCases = {
    // strcpy_s, wcscpy_s
    {"fits", Fn::kCpy, kBoth, "WXYZ#", 0, 4, "abc", kOwnBuffer, 0, 0, "abc.#"},
    {"one too long", Fn::kCpy, kNarrow, "WXYZ#", 0, 4, "abcd", kOwnBuffer, 0, BC_ERANGE_RESET, ".XYZ#"},
    {"one too long after copying", Fn::kCpy, kWide, "WXYZ#", 0, 4, "abcd", kOwnBuffer, 0, BC_ERANGE_RESET, ".bcd#"},
    {"empty source", Fn::kCpy, kBoth, "WXYZ#", 0, 4, "", kOwnBuffer, 0, 0, ".XYZ#"},
    {"capacity one", Fn::kCpy, kBoth, "WX", 0, 1, "a", kOwnBuffer, 0, BC_ERANGE_RESET, ".X"},
    {"past the small copy size", Fn::kCpy, kBoth, "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ#", 0, 40,
     "abcdefghijklmnopqrstuvwxyz0123456789ABC", kOwnBuffer, 0, 0, "abcdefghijklmnopqrstuvwxyz0123456789ABC.#"},
    {"null source", Fn::kCpy, kBoth, "WXYZ#", 0, 4, nullptr, kOwnBuffer, 0, BC_EINVAL_RESET, ".XYZ#"},
    {"null destination", Fn::kCpy, kBoth, "WXYZ#", kNull, 4, "abc", kOwnBuffer, 0, EINVAL, "WXYZ#"},
    {"zero capacity", Fn::kCpy, kBoth, "WXYZ#", 0, 0, "abc", kOwnBuffer, 0, ERANGE, "WXYZ#"},
    {"zero capacity before null destination", Fn::kCpy, kBoth, "WXYZ#", kNull, 0, "abc", kOwnBuffer, 0, ERANGE,
     "WXYZ#"},
    {"capacity at the narrow limit", Fn::kCpy, kNarrow, "WXYZ#", 0, 0x7FFFFFFF, "abc", kOwnBuffer, 0, 0, "abc.#"},
    {"capacity above the narrow limit", Fn::kCpy, kNarrow, "WXYZ#", 0, 0x80000000, "abc", kOwnBuffer, 0, ERANGE,
     "WXYZ#"},
    {"capacity at the wide limit", Fn::kCpy, kWide, "WXYZ#", 0, 0x1FFFFFFF, "abc", kOwnBuffer, 0, 0, "abc.#"},
    {"capacity above the wide limit", Fn::kCpy, kWide, "WXYZ#", 0, 0x20000000, "abc", kOwnBuffer, 0, ERANGE,
     "WXYZ#"},
    {"same pointer, fits", Fn::kCpy, kBoth, "abc.#", 0, 4, nullptr, 0, 0, 0, "abc.#"},
    {"same pointer, too long", Fn::kCpy, kNarrow, "abcd#", 0, 4, nullptr, 0, 0, BC_ERANGE_RESET, ".bcd#"},
    {"same pointer, too long, returns at once", Fn::kCpy, kWide, "abcd#", 0, 4, nullptr, 0, 0, 0, "abcd#"},
    {"overlap, source below", Fn::kCpy, kNarrow, "abc.ZZZZ", 2, 5, nullptr, 0, 0, BC_EOVERLAP_RESET, "ab..ZZZZ"},
    {"overlap, source below, found while copying", Fn::kCpy, kWide, "abc.ZZZZ", 2, 5, nullptr, 0, 0,
     BC_EOVERLAP_RESET, "ab.bZZZZ"},
    {"overlap, source above", Fn::kCpy, kNarrow, "XYabc.Z", 0, 6, nullptr, 2, 0, BC_EOVERLAP_RESET, ".Yabc.Z"},
    {"overlap, source above, found while copying", Fn::kCpy, kWide, "XYabc.Z", 0, 6, nullptr, 2, 0,
     BC_EOVERLAP_RESET, ".babc.Z"},
    {"source ends where the destination starts", Fn::kCpy, kBoth, "abc.ZZZZ", 4, 4, nullptr, 0, 0, 0, "abc.abc."},
    {"destination ends where the source starts", Fn::kCpy, kBoth, "ZZZZabc.", 0, 4, nullptr, 4, 0, 0, "abc.abc."},

    // strncpy_s, wcsncpy_s
    {"count cuts", Fn::kNCpy, kBoth, "WXYZ#", 0, 4, "abcdef", kOwnBuffer, 3, 0, "abc.#"},
    {"cut does not fit", Fn::kNCpy, kNarrow, "WXY#", 0, 3, "abcdef", kOwnBuffer, 3, BC_ERANGE_RESET, ".XY#"},
    {"cut does not fit after copying", Fn::kNCpy, kWide, "WXY#", 0, 3, "abcdef", kOwnBuffer, 3, BC_ERANGE_RESET,
     ".bc#"},
    {"count equals the capacity", Fn::kNCpy, kNarrow, "WXYZ#", 0, 4, "abcdef", kOwnBuffer, 4, BC_ERANGE_RESET,
     ".XYZ#"},
    {"count equals the capacity after copying", Fn::kNCpy, kWide, "WXYZ#", 0, 4, "abcdef", kOwnBuffer, 4,
     BC_ERANGE_RESET, ".bcd#"},
    {"count above the length", Fn::kNCpy, kBoth, "WXYZ#", 0, 4, "ab", kOwnBuffer, 10, 0, "ab.Z#"},
    {"count equals the length", Fn::kNCpy, kBoth, "WXYZ#", 0, 4, "abc", kOwnBuffer, 3, 0, "abc.#"},
    {"count zero", Fn::kNCpy, kBoth, "WXYZ#", 0, 4, "abc", kOwnBuffer, 0, 0, ".XYZ#"},
    {"count above the narrow limit", Fn::kNCpy, kBoth, "WXYZ#", 0, 4, "abc", kOwnBuffer, 0x80000000,
     BC_ERANGE_RESET, ".XYZ#"},
    {"count above the wide limit", Fn::kNCpy, kWide, "WXYZ#", 0, 4, "abc", kOwnBuffer, 0x20000000, BC_ERANGE_RESET,
     ".XYZ#"},
    {"count above the wide limit is fine narrow", Fn::kNCpy, kNarrow, "WXYZ#", 0, 4, "abc", kOwnBuffer, 0x20000000,
     0, "abc.#"},
    {"null source", Fn::kNCpy, kBoth, "WXYZ#", 0, 4, nullptr, kOwnBuffer, 3, BC_EINVAL_RESET, ".XYZ#"},
    {"null source before the count", Fn::kNCpy, kBoth, "WXYZ#", 0, 4, nullptr, kOwnBuffer, 0x80000000,
     BC_EINVAL_RESET, ".XYZ#"},
    {"null destination", Fn::kNCpy, kBoth, "WXYZ#", kNull, 4, "abc", kOwnBuffer, 3, EINVAL, "WXYZ#"},
    {"zero capacity", Fn::kNCpy, kBoth, "WXYZ#", 0, 0, "abc", kOwnBuffer, 3, ERANGE, "WXYZ#"},
    {"in place, cut", Fn::kNCpy, kBoth, "abcdef", 0, 6, nullptr, 0, 3, 0, "abc.ef"},
    {"in place, whole", Fn::kNCpy, kBoth, "abc.ef", 0, 6, nullptr, 0, 10, 0, "abc.ef"},
    {"bounded overlap, source below", Fn::kNCpy, kNarrow, "abcdef..", 2, 6, nullptr, 0, 3, BC_EOVERLAP_RESET,
     "ab.def.."},
    {"bounded overlap, source below, found while copying", Fn::kNCpy, kWide, "abcdef..", 2, 6, nullptr, 0, 3,
     BC_EOVERLAP_RESET, "ab.bef.."},
    {"bounded overlap, source above", Fn::kNCpy, kNarrow, "XYabc..", 0, 4, nullptr, 2, 2, BC_EOVERLAP_RESET,
     ".Yabc.."},
    // The wide copy counts before it tests for overlap: the count runs out
    // first and the terminator lands on the already read source start.
    {"bounded overlap, source above, count runs out first", Fn::kNCpy, kWide, "XYabc..", 0, 4, nullptr, 2, 2, 0,
     "ab.bc.."},

    // strcpy_error: the code strcpy_s gives when it cannot copy
    {"classification, fits, writes nothing", Fn::kCpyError, kNarrow, "WXYZ#", 0, 4, "abc", kOwnBuffer, 0, 0,
     "WXYZ#"},
    {"classification, too long", Fn::kCpyError, kNarrow, "WXYZ#", 0, 4, "abcd", kOwnBuffer, 0, BC_ERANGE_RESET,
     ".XYZ#"},
    {"classification, null source", Fn::kCpyError, kNarrow, "WXYZ#", 0, 4, nullptr, kOwnBuffer, 0, BC_EINVAL_RESET,
     ".XYZ#"},
    {"classification, null destination", Fn::kCpyError, kNarrow, "WXYZ#", kNull, 4, "abc", kOwnBuffer, 0, EINVAL,
     "WXYZ#"},
    {"classification, zero capacity", Fn::kCpyError, kNarrow, "WXYZ#", 0, 0, "abc", kOwnBuffer, 0, ERANGE, "WXYZ#"},
    {"classification, capacity above the limit", Fn::kCpyError, kNarrow, "WXYZ#", 0, 0x80000000, "abc", kOwnBuffer,
     0, ERANGE, "WXYZ#"},

    // strncpy_error: the code strncpy_s gives when it cannot copy
    {"bounded classification, fits, writes nothing", Fn::kNCpyError, kNarrow, "WXYZ#", 0, 4, "abcdef", kOwnBuffer,
     3, 0, "WXYZ#"},
    {"bounded classification, cut does not fit", Fn::kNCpyError, kNarrow, "WXY#", 0, 3, "abcdef", kOwnBuffer, 3,
     BC_ERANGE_RESET, ".XY#"},
    {"bounded classification, short source fits", Fn::kNCpyError, kNarrow, "WXY#", 0, 3, "ab", kOwnBuffer, 10, 0,
     "WXY#"},
    {"bounded classification, count zero empties", Fn::kNCpyError, kNarrow, "WXYZ#", 0, 4, "abc", kOwnBuffer, 0, 0,
     ".XYZ#"},
    {"bounded classification, count above the limit", Fn::kNCpyError, kNarrow, "WXYZ#", 0, 4, "abc", kOwnBuffer,
     0x80000000, BC_ERANGE_RESET, ".XYZ#"},
    {"bounded classification, null source", Fn::kNCpyError, kNarrow, "WXYZ#", 0, 4, nullptr, kOwnBuffer, 3,
     BC_EINVAL_RESET, ".XYZ#"},
    {"bounded classification, null destination", Fn::kNCpyError, kNarrow, "WXYZ#", kNull, 4, "abc", kOwnBuffer, 3,
     EINVAL, "WXYZ#"},
    {"bounded classification, zero capacity", Fn::kNCpyError, kNarrow, "WXYZ#", 0, 0, "abc", kOwnBuffer, 3, ERANGE,
     "WXYZ#"},
};

// The same table runs twice; the forms column decides which rows each width takes.
TEST(StringCopy, Table)
{
    RunTable<char>(kStringCopyCases, kNarrow);
    RunTable<wchar_t>(kStringCopyCases, kWide);
}

// Concatenation traced for "one too long": in "ab.ZZ#" the end is found at index 2 with capacity 3
// left. Appending c, d and e uses all 3, leaving no room for the terminator, so the first
// character is cleared and the arena reads ".bcde#". Both widths append while scanning, so almost
// every row holds for both.
const std::vector<StringCase> kConcatCases = {
    // strcat_s, wcscat_s
    {"fits", Fn::kCat, kBoth, "ab.ZZ#", 0, 5, "cd", kOwnBuffer, 0, 0, "abcd.#"},
    {"one too long", Fn::kCat, kBoth, "ab.ZZ#", 0, 5, "cde", kOwnBuffer, 0, BC_ERANGE_RESET, ".bcde#"},
    {"empty destination", Fn::kCat, kBoth, ".YZ#", 0, 3, "ab", kOwnBuffer, 0, 0, "ab.#"},
    {"empty source", Fn::kCat, kBoth, "ab.ZZ#", 0, 5, "", kOwnBuffer, 0, 0, "ab.ZZ#"},
    {"full destination, empty source", Fn::kCat, kBoth, "abcd.#", 0, 5, "", kOwnBuffer, 0, 0, "abcd.#"},
    {"full destination", Fn::kCat, kBoth, "abcd.#", 0, 5, "x", kOwnBuffer, 0, BC_ERANGE_RESET, ".bcdx#"},
    {"no terminator within the capacity", Fn::kCat, kBoth, "abcde#", 0, 5, "x", kOwnBuffer, 0, BC_EINVAL_RESET,
     ".bcde#"},
    {"null source", Fn::kCat, kBoth, "ab.ZZ#", 0, 5, nullptr, kOwnBuffer, 0, BC_EINVAL_RESET, ".b.ZZ#"},
    {"null destination", Fn::kCat, kBoth, "ab.ZZ#", kNull, 5, "cd", kOwnBuffer, 0, EINVAL, "ab.ZZ#"},
    {"zero capacity", Fn::kCat, kBoth, "ab.ZZ#", 0, 0, "cd", kOwnBuffer, 0, ERANGE, "ab.ZZ#"},
    {"capacity at the narrow limit", Fn::kCat, kNarrow, "ab.ZZ#", 0, 0x7FFFFFFF, "cd", kOwnBuffer, 0, 0, "abcd.#"},
    {"capacity above the narrow limit", Fn::kCat, kNarrow, "ab.ZZ#", 0, 0x80000000, "cd", kOwnBuffer, 0, ERANGE,
     "ab.ZZ#"},
    {"capacity at the wide limit", Fn::kCat, kWide, "ab.ZZ#", 0, 0x1FFFFFFF, "cd", kOwnBuffer, 0, 0, "abcd.#"},
    {"capacity above the wide limit", Fn::kCat, kWide, "ab.ZZ#", 0, 0x20000000, "cd", kOwnBuffer, 0, ERANGE,
     "ab.ZZ#"},
    // Appending a string to itself reads what was just written, until the
    // capacity is used up.
    {"self-append", Fn::kCat, kBoth, "ab........#", 0, 10, nullptr, 0, 0, BC_ERANGE_RESET, ".babababab#"},
    {"destination string runs into the source", Fn::kCat, kBoth, "abcd.ZZ", 0, 7, nullptr, 2, 0,
     BC_EOVERLAP_RESET, ".bcd.ZZ"},
    {"append reaches the source", Fn::kCat, kBoth, "ab.cd.ZZ", 0, 8, nullptr, 3, 0, BC_EOVERLAP_RESET, ".bccd.ZZ"},
    {"append reads into the destination", Fn::kCat, kBoth, "abcd.ZZZZZ", 3, 7, nullptr, 0, 0, BC_EOVERLAP_RESET,
     "abc.abcZZZ"},
    {"source is the destination's terminator", Fn::kCat, kBoth, "ab.ZZ#", 0, 5, nullptr, 2, 0, 0, "ab.ZZ#"},

    // strncat_s, wcsncat_s
    {"count cuts", Fn::kNCat, kBoth, "ab.ZZ#", 0, 5, "cdef", kOwnBuffer, 2, 0, "abcd.#"},
    {"cut too long", Fn::kNCat, kBoth, "ab.ZZ#", 0, 5, "cdef", kOwnBuffer, 3, BC_ERANGE_RESET, ".bcde#"},
    {"count above the length", Fn::kNCat, kBoth, "ab.ZZ#", 0, 5, "cd", kOwnBuffer, 10, 0, "abcd.#"},
    {"count zero", Fn::kNCat, kBoth, "ab.ZZ#", 0, 5, "cd", kOwnBuffer, 0, 0, "ab.ZZ#"},
    {"count zero, no terminator", Fn::kNCat, kBoth, "abcde#", 0, 5, "cd", kOwnBuffer, 0, BC_EINVAL_RESET,
     ".bcde#"},
    {"count above the narrow limit", Fn::kNCat, kBoth, "ab.ZZ#", 0, 5, "cd", kOwnBuffer, 0x80000000,
     BC_ERANGE_RESET, ".b.ZZ#"},
    {"count above the wide limit", Fn::kNCat, kWide, "ab.ZZ#", 0, 5, "cd", kOwnBuffer, 0x20000000, BC_ERANGE_RESET,
     ".b.ZZ#"},
    {"count above the wide limit is fine narrow", Fn::kNCat, kNarrow, "ab.ZZ#", 0, 5, "cd", kOwnBuffer, 0x20000000,
     0, "abcd.#"},
    {"largest count", Fn::kNCat, kBoth, "ab.ZZ#", 0, 5, "cd", kOwnBuffer, SIZE_MAX, BC_ERANGE_RESET, ".b.ZZ#"},
    {"null source before the count", Fn::kNCat, kBoth, "ab.ZZ#", 0, 5, nullptr, kOwnBuffer, 0x80000000,
     BC_EINVAL_RESET, ".b.ZZ#"},
    {"bounded self-append", Fn::kNCat, kBoth, "ab........#", 0, 10, nullptr, 0, 2, 0, "abab......#"},
    // The concatenations test for overlap before they count.
    {"bounded append reaches the source", Fn::kNCat, kBoth, "XY.ab..", 0, 7, nullptr, 3, 1, BC_EOVERLAP_RESET,
     ".Yaab.."},
};

// Runs the concatenation rows for each width.
TEST(StringConcat, Table)
{
    RunTable<char>(kConcatCases, kNarrow);
    RunTable<wchar_t>(kConcatCases, kWide);
}

// Random requests with separate source buffers against a model built from
// std::basic_string: the code, the whole arena, and the invariants of the
// result convention.
template <typename Char>
void CheckAgainstModel(Fn fn, std::mt19937& rng)
{
    // Forty characters give room for a destination offset of up to 20 plus a capacity of up to 20,
    // and destMax is capped so the capacity never passes the arena's end.
    constexpr size_t kArenaChars = 40;
    std::uniform_int_distribution<int> letter('a', 'z');
    std::uniform_int_distribution<size_t> upTo(0, 20);

    for (int round = 0; round < 3000; ++round) {
        std::string before(kArenaChars, 'Q');
        for (char& c : before) {
            // About a quarter of the characters become terminators, so short, long and
            // unterminated destination strings all occur.
            c = rng() % 4 == 0 ? '.' : static_cast<char>(letter(rng));
        }
        std::string sourceText(upTo(rng), 'x');
        for (char& c : sourceText) {
            c = static_cast<char>(letter(rng));
        }
        const size_t dest = upTo(rng);
        // A zero capacity comes up about once in sixteen rounds, since it is refused before
        // anything else is checked.
        const size_t destMax = rng() % 16 == 0 ? 0 : std::min(upTo(rng), kArenaChars - dest);
        const size_t count = rng() % 8 == 0 ? 0 : upTo(rng);
        const bool nullSource = rng() % 16 == 0;

        Arena<Char> arena(before);
        std::vector<Char> source = Terminated<Char>(sourceText);
        // The source lives in its own buffer, so no overlap arises and the model never has to
        // predict an overlap code.
        const errno_t code = Invoke(fn, arena.At(dest), destMax, nullSource ? nullptr : source.data(), count);

        // The model: what the arena must hold and which code comes back.
        std::string expected = before;
        errno_t expectedCode = 0;
        // This is the destination string's length within the capacity. With a '.' at 7, dest 3 and
        // destMax 10, it is 4. With no '.' inside the capacity, min gives dest+destMax and the
        // length equals destMax; the next branches read that as a missing terminator.
        const size_t oldLength = std::min(before.find('.', dest), dest + destMax) - dest;
        const bool bounded = fn == Fn::kNCpy || fn == Fn::kNCat;
        const bool concat = fn == Fn::kCat || fn == Fn::kNCat;
        const std::string taken = bounded ? sourceText.substr(0, count) : sourceText;
        // The branches follow the order in which the functions refuse: zero capacity returns plain
        // ERANGE and writes nothing, even before a null source is considered.
        if (destMax == 0) {
            expectedCode = ERANGE;
        } else if (nullSource) {
            expectedCode = BC_EINVAL_RESET;
        } else if (concat && oldLength == destMax) {
            expectedCode = BC_EINVAL_RESET;
        } else if (fn == Fn::kNCpy && count == 0) {
            expected[dest] = '.';
        } else {
            // A copy starts at the destination; a concatenation starts at the old terminator.
            const size_t at = dest + (concat ? oldLength : 0);
            // Example: a concatenation with old length 2 and 3 characters taken needs 2+3+1 = 6
            // places, more than destMax 5, so the expected code is the range error.
            if (at - dest + taken.size() + 1 > destMax) {
                expectedCode = BC_ERANGE_RESET;
                // The concatenations, like the wide copies, write up to the
                // end of the capacity before they find that it is too small.
                if (concat || sizeof(Char) != 1) {
                    // The characters written before the failure fill the capacity from `at` to its
                    // end; narrow copies are left out because they measure the source and write
                    // nothing.
                    expected.replace(at, dest + destMax - at, taken.substr(0, dest + destMax - at));
                }
            } else {
                expected.replace(at, taken.size() + 1, taken + '.');
            }
        }
        // The model treats any code with bit 0x80 set as one that also clears the destination's
        // first character; ERANGE and EINVAL here leave the arena untouched.
        if ((expectedCode & 0x80) != 0) {
            expected[dest] = '.';
        }
        // The inputs are printed on failure because the random draws cannot be seen otherwise;
        // ASSERT stops at the first mismatch so one bad round does not flood the output.
        ASSERT_EQ(code, expectedCode) << "arena " << before << " dest " << dest << " destMax " << destMax
                                      << " source " << sourceText << " count " << count;
        ASSERT_EQ(arena.Show(), expected) << "arena " << before << " dest " << dest << " destMax " << destMax
                                          << " source " << sourceText << " count " << count;
    }
}

TEST(StringFunctions, MatchAStringModelOnRandomRequests)
{
    // One fixed-seed generator is shared by all eight runs, so each run gets different draws while
    // a failure still repeats exactly.
    std::mt19937 rng(2024);
    for (const Fn fn : {Fn::kCpy, Fn::kNCpy, Fn::kCat, Fn::kNCat}) {
        CheckAgainstModel<char>(fn, rng);
        CheckAgainstModel<wchar_t>(fn, rng);
    }
}

}  // namespace
