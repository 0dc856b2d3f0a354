// Buffers that end (or start) at an inaccessible page: a single byte written
// or read beyond the capacity, or beyond a source the call may read, faults.
#include "securec.h"
#include "securec_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using BoundsCheckTest::GuardedPage;

constexpr size_t kSizes[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 1000, 4000};

TEST(GuardPage, CopiesNeverWritePastTheCapacity)
{
    GuardedPage page;
    const std::vector<unsigned char> source(page.Size(), 0xAB);
    for (const size_t size : kSizes) {
        for (const auto copy : {memcpy_s, memcpy_sOptAsm, memcpy_sOptTc, memmove_s}) {
            unsigned char* dest = page.Tail(size);
            ASSERT_EQ(copy(dest, size, source.data(), size), 0) << size;
            ASSERT_EQ(dest[size - 1], 0xAB);
            ASSERT_EQ(copy(dest, size, source.data(), size + 1), BC_ERANGE_RESET) << size;
            ASSERT_EQ(dest[size - 1], 0);
            ASSERT_EQ(copy(dest, size, nullptr, 1), BC_EINVAL_RESET) << size;
        }
        for (const auto fill : {memset_s, memset_sOptAsm, memset_sOptTc}) {
            unsigned char* dest = page.Tail(size);
            ASSERT_EQ(fill(dest, size, 0x5A, size), 0) << size;
            ASSERT_EQ(fill(dest, size, 0x5B, size + 1), BC_ERANGE_RESET) << size;
            ASSERT_EQ(dest[size - 1], 0x5B);
        }
    }
}

TEST(GuardPage, CopiesNeverReadPastTheCount)
{
    GuardedPage page;
    std::vector<unsigned char> dest(page.Size() + 1);
    for (const size_t size : kSizes) {
        const unsigned char* src = page.Tail(size);
        for (const auto copy : {memcpy_s, memcpy_sOptAsm, memcpy_sOptTc, memmove_s}) {
            ASSERT_EQ(copy(dest.data(), dest.size(), src, size), 0) << size;
        }
    }
}

TEST(GuardPage, WideCopiesStayInsideTheCapacity)
{
    GuardedPage page;
    GuardedPage sourcePage;
    const std::vector<wchar_t> source(page.Size() / sizeof(wchar_t), L'w');
    for (const size_t size : {1, 2, 7, 16, 17, 100, 1000}) {
        for (const auto copy : {wmemcpy_s, wmemmove_s}) {
            wchar_t* dest = page.TailChars<wchar_t>(size);
            ASSERT_EQ(copy(dest, size, source.data(), size), 0) << size;
            ASSERT_EQ(copy(dest, size, source.data(), size + 1), BC_ERANGE_RESET) << size;
            ASSERT_EQ(copy(dest, size, nullptr, size), BC_EINVAL_RESET) << size;
            ASSERT_EQ(copy(dest, size, sourcePage.TailChars<wchar_t>(size), size), 0) << size;
        }
    }
}

TEST(GuardPage, UtilMemmoveStaysInsideBothRanges)
{
    GuardedPage page;
    for (const size_t size : kSizes) {
        // Backwards at the back guard, forwards at the front guard.
        util_memmove(page.Tail(size), page.Tail(size + 1), size);
        util_memmove(page.Head(), page.Head() + 1, size);
    }
}

// Text of `length` characters filled with 'a' at the very end of the page;
// with a terminator it takes length + 1 characters.
template <typename Char>
Char* TextAtEnd(GuardedPage& page, size_t length, bool terminated)
{
    Char* text = page.TailChars<Char>(length + (terminated ? 1 : 0));
    for (size_t i = 0; i < length; ++i) {
        text[i] = 'a';
    }
    if (terminated) {
        text[length] = 0;
    }
    return text;
}

errno_t Copy(char* d, size_t m, const char* s) { return strcpy_s(d, m, s); }
errno_t Copy(wchar_t* d, size_t m, const wchar_t* s) { return wcscpy_s(d, m, s); }
errno_t CopyN(char* d, size_t m, const char* s, size_t n) { return strncpy_s(d, m, s, n); }
errno_t CopyN(wchar_t* d, size_t m, const wchar_t* s, size_t n) { return wcsncpy_s(d, m, s, n); }
errno_t Cat(char* d, size_t m, const char* s) { return strcat_s(d, m, s); }
errno_t Cat(wchar_t* d, size_t m, const wchar_t* s) { return wcscat_s(d, m, s); }
errno_t CatN(char* d, size_t m, const char* s, size_t n) { return strncat_s(d, m, s, n); }
errno_t CatN(wchar_t* d, size_t m, const wchar_t* s, size_t n) { return wcsncat_s(d, m, s, n); }

template <typename Char>
void StringsStayInBounds()
{
    GuardedPage destPage;
    GuardedPage srcPage;
    for (const size_t size : {1, 2, 3, 8, 31, 32, 33, 64, 65, 500}) {
        Char* dest = destPage.TailChars<Char>(size);
        // A source one character too long, and one that just fits.
        EXPECT_EQ(Copy(dest, size, TextAtEnd<Char>(srcPage, size, true)), BC_ERANGE_RESET) << size;
        EXPECT_EQ(Copy(dest, size, TextAtEnd<Char>(srcPage, size - 1, true)), 0) << size;
        EXPECT_EQ(dest[size - 1], 0);
        EXPECT_EQ(CopyN(dest, size, TextAtEnd<Char>(srcPage, size, true), size), BC_ERANGE_RESET) << size;
        // A source without terminator is read no further than the count.
        if (size > 1) {
            EXPECT_EQ(CopyN(dest, size, TextAtEnd<Char>(srcPage, size - 1, false), size - 1), 0) << size;
            EXPECT_EQ(dest[size - 1], 0);
        }
        // Appending fills the capacity exactly, or refuses one more.
        dest[0] = 0;
        EXPECT_EQ(Cat(dest, size, TextAtEnd<Char>(srcPage, (size - 1) / 2, true)), 0) << size;
        EXPECT_EQ(Cat(dest, size, TextAtEnd<Char>(srcPage, size - 1 - (size - 1) / 2, true)), 0) << size;
        EXPECT_EQ(dest[size - 1], 0);
        dest[0] = 0;
        EXPECT_EQ(Cat(dest, size, TextAtEnd<Char>(srcPage, size, true)), BC_ERANGE_RESET) << size;
        if (size > 1) {
            dest[0] = 0;
            EXPECT_EQ(CatN(dest, size, TextAtEnd<Char>(srcPage, size - 1, false), size - 1), 0) << size;
        }
        // A destination without terminator is not searched past the capacity.
        const Char* one = TextAtEnd<Char>(srcPage, 1, true);
        TextAtEnd<Char>(destPage, size, false);
        EXPECT_EQ(Cat(dest, size, one), BC_EINVAL_RESET) << size;
        TextAtEnd<Char>(destPage, size, false);
        EXPECT_EQ(CatN(dest, size, one, 1), BC_EINVAL_RESET) << size;
    }
}

TEST(GuardPage, StringFunctionsStayInBounds)
{
    StringsStayInBounds<char>();
    StringsStayInBounds<wchar_t>();
}

TEST(GuardPage, ClassificationsReadNoFurtherThanNeeded)
{
    GuardedPage page;
    std::vector<char> dest(64);
    // The failure classification of strncpy_s measures at most `count`
    // characters of the source.
    const char* field = TextAtEnd<char>(page, 8, false);
    EXPECT_EQ(strncpy_error(dest.data(), 4, field, 8), BC_ERANGE_RESET);
    EXPECT_EQ(strncpy_error(dest.data(), 9, field, 8), 0);
    // strcpy_s with a source as long as the capacity stops reading there.
    EXPECT_EQ(strcpy_s(dest.data(), 8, field), BC_ERANGE_RESET);
    EXPECT_EQ(strcpy_error(dest.data(), 8, field), BC_ERANGE_RESET);
}

TEST(GuardPage, TokenizingEndsAtTheTerminator)
{
    GuardedPage page;
    char* text = reinterpret_cast<char*>(page.Tail(6));
    std::memcpy(text, ",ab,c", 6);
    char* context = nullptr;
    EXPECT_STREQ(strtok_s(text, ",", &context), "ab");
    EXPECT_STREQ(strtok_s(nullptr, ",", &context), "c");
    EXPECT_EQ(strtok_s(nullptr, ",", &context), nullptr);
    EXPECT_EQ(context, text + 5);
}

}  // namespace
