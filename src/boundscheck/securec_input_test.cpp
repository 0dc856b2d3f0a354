// The scanning engines on a text source: tables of (format, input, sizes) with
// the result, what was stored and the input left unread; results -1 and -2
// as the engines report them.
#include "securec_input.h"
#include "securec_test_util.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using BoundsCheckTest::Arena;

struct Scanned {
    int result;
    std::string rest;  // the input the engine left unread
};

// Runs the narrow engine on a text source as sscanf_s builds it.
Scanned scan(const char *input, const char *format, ...)
{
    BOUNDED_FILE_STREAM source{};
    source._flag = BOUNDED_FROM_TEXT;
    source._cnt = static_cast<int>(strlen(input));
    source._ptr = source._base = input;
    va_list args;
    va_start(args, format);
    const int result = bounded_input_s(&source, format, args);
    va_end(args);
    return {result, std::string(source._ptr, static_cast<size_t>(source._cnt))};
}

Scanned wscan(const wchar_t *input, const wchar_t *format, ...)
{
    BOUNDED_FILE_STREAM source{};
    source._flag = BOUNDED_FROM_TEXT;
    source._cnt = static_cast<int>(wcslen(input) * sizeof(wchar_t));
    source._ptr = source._base = reinterpret_cast<const char *>(input);
    va_list args;
    va_start(args, format);
    const int result = bounded_winput_s(&source, format, args);
    va_end(args);
    std::string rest;
    for (const char *p = source._ptr; p < source._ptr + source._cnt; p += sizeof(wchar_t)) {
        wchar_t wc;
        memcpy(&wc, p, sizeof wc);
        rest += static_cast<char>(wc);  // the tests leave only ASCII unread
    }
    return {result, rest};
}

// 16 bytes that every scalar destination fits, filled with a pattern so that
// the bytes a store wrote show.
constexpr unsigned char kPattern = 0xA5;
struct Slot {
    alignas(16) unsigned char bytes[16];
    Slot() { memset(bytes, kPattern, sizeof bytes); }
};

// The slot after storing the low `width` bytes of value (0: nothing stored).
std::vector<unsigned char> expectedSlot(uint64_t value, int width)
{
    std::vector<unsigned char> bytes(16, kPattern);
    memcpy(bytes.data(), &value, static_cast<size_t>(width));
    return bytes;
}

struct IntegerRow {
    const char *format;
    const char *input;
    int result;
    int width;  // bytes stored
    uint64_t value;
    const char *rest;
};

TEST(BoundedInput, IntegersKeepLowBitsOrSaturateByDestinationSize)
{
    constexpr uint64_t kAll = UINT64_MAX;
    const IntegerRow rows[] = {
        // int keeps the low 32 bits of any value that fits 64 bits; beyond: -1 or 0
        {"%d", "2147483648", 1, 4, 0x80000000, ""},
        {"%d", "4294967297", 1, 4, 1, ""},
        {"%d", "-2147483649", 1, 4, 0x7FFFFFFF, ""},
        {"%d", "99999999999999999999", 1, 4, 0xFFFFFFFF, ""},
        {"%d", "-99999999999999999999", 1, 4, 0, ""},
        {"%d", "9223372036854775808", 1, 4, 0xFFFFFFFF, ""},
        {"%d", "18446744073709551615x", 1, 4, 0xFFFFFFFF, "x"},
        // 64-bit signed saturates
        {"%lld", "9223372036854775807", 1, 8, INT64_MAX, ""},
        {"%lld", "9223372036854775808", 1, 8, INT64_MAX, ""},
        {"%lld", "-9223372036854775808", 1, 8, uint64_t{1} << 63, ""},
        {"%lld", "-9223372036854775809", 1, 8, uint64_t{1} << 63, ""},
        {"%lld", "-99999999999999999999", 1, 8, uint64_t{1} << 63, ""},
        // 64-bit unsigned: all ones on overflow, else the value modulo 2^64
        {"%llu", "18446744073709551615", 1, 8, kAll, ""},
        {"%llu", "18446744073709551616", 1, 8, kAll, ""},
        {"%llu", "-1", 1, 8, kAll, ""},
        {"%llu", "-18446744073709551615", 1, 8, 1, ""},
        // unsigned int: a negative value beyond 2^32 is all ones
        {"%u", "-1", 1, 4, 0xFFFFFFFF, ""},
        {"%u", "-4294967297", 1, 4, 0xFFFFFFFF, ""},
        {"%u", "-4294967298", 1, 4, 0xFFFFFFFF, ""},
        {"%u", "-4294967296", 1, 4, 0, ""},
        {"%u", "4294967296", 1, 4, 0, ""},
        {"%u", "+7", 1, 4, 7, ""},
        // short and char
        {"%hd", "40000", 1, 2, 0x9C40, ""},
        {"%hd", "99999999999999999999", 1, 2, 0xFFFF, ""},
        {"%hu", "-1", 1, 2, 0xFFFF, ""},
        {"%hhd", "200", 1, 1, 0xC8, ""},
        {"%hhu", "99999999999999999999", 1, 1, 0xFF, ""},
        {"%hhhd", "-1", 1, 1, 0xFF, ""},
        // bases and prefixes
        {"%x", "0x1f", 1, 4, 31, ""},
        {"%X", "0X1F g", 1, 4, 31, " g"},
        {"%x", "0g", 1, 4, 0, "g"},
        {"%x", "0xg", 0, 0, 0, "g"},
        {"%x", "0x", -1, 0, 0, ""},
        {"%x", "-0x10", 1, 4, 0xFFFFFFF0, ""},
        {"%llx", "1ffffffffffffffff", 1, 8, kAll, ""},
        {"%llx", "fffffffffffffffff", 1, 8, kAll, ""},
        {"%i", "010", 1, 4, 8, ""},
        {"%i", "0x10", 1, 4, 16, ""},
        {"%i", "-0x10", 1, 4, 0xFFFFFFF0, ""},
        {"%i", "08", 1, 4, 0, "8"},
        {"%i", "0", 1, 4, 0, ""},
        {"%i", "12a", 1, 4, 12, "a"},
        {"%o", "17", 1, 4, 15, ""},
        {"%o", "18", 1, 4, 1, "8"},
        {"%llo", "2000000000000000000000", 1, 8, kAll, ""},
        {"%llo", "1777777777777777777777", 1, 8, kAll, ""},
        {"%p", "0x10", 1, 8, 0, "x10"},
        {"%p", "ff", 1, 8, 255, ""},
        {"%hp", "-1", 1, 8, kAll, ""},
        {"%D", "7", 1, 4, 7, ""},
        // widths count the sign and the "0x"
        {"%3d", "12345", 1, 4, 123, "45"},
        {"%2d", "-5", 1, 4, 0xFFFFFFFB, ""},
        {"%1d", "-5", 0, 0, 0, "5"},
        {"%0d", "5", 0, 0, 0, "5"},
        {"%3x", "0x1f", 1, 4, 1, "f"},
        {"%2x", "0x1f", 0, 0, 0, "1f"},
        {"%1i", "07", 1, 4, 0, "7"},
        {"%99999999999d", "12", 1, 4, 12, ""},  // a width beyond int is no limit
        // size prefixes
        {"%ld", "-1", 1, 8, kAll, ""},
        {"%I64d", "-1", 1, 8, kAll, ""},
        {"%I32d", "-1", 1, 4, 0xFFFFFFFF, ""},
        {"%Id", "5", 1, 8, 5, ""},
        {"%Iu", "5u", 1, 8, 5, ""},  // 'I' before 'u' is itself the conversion ('i'); "u" is matched
        {"%jd", "-2", 1, 8, kAll - 1, ""},
        {"%zu", "3", 1, 8, 3, ""},
        {"%td", "3", 1, 8, 3, ""},
        {"%qd", "3", 1, 8, 3, ""},
        {"%Ld", "3", 1, 8, 3, ""},
        {"%FNd", "3", 1, 4, 3, ""},
        // suppression, '%n' and failures
        {"%*d %d", "1 2", 1, 4, 2, ""},
        {"%*d%n", "12345", 0, 4, 5, ""},
        {"%*5c%lln", "abcdefg", 0, 8, 5, "fg"},
        {"%*s%hhn", "abc", 0, 1, 3, ""},
        {"%*s%lln", "abcde", 0, 8, 5, ""},  // any '%n' still counts at the end of the input
        {"%*s %n", "ab   ", 0, 4, 5, ""},
        {"%*s %n", "ab", 0, 4, 2, ""},
        {"%*s %*s", "ab", 0, 0, 0, ""},
        {"%n", "abc", 0, 4, 0, "abc"},
        {"%d", "-", -1, 0, 0, ""},
        {"%d", "- 5", 0, 0, 0, " 5"},
        {"%d", "x", 0, 0, 0, "x"},
        {"%d", "   ", -1, 0, 0, ""},
    };
    for (const IntegerRow &row : rows) {
        Slot slot;
        const Scanned got = scan(row.input, row.format, slot.bytes);
        const std::string where = std::string("format \"") + row.format + "\" input \"" + row.input + "\"";
        EXPECT_EQ(got.result, row.result) << where;
        EXPECT_EQ(std::vector<unsigned char>(slot.bytes, slot.bytes + 16), expectedSlot(row.value, row.width))
            << where;
        EXPECT_EQ(got.rest, row.rest) << where;
    }
}

enum class Real { None, Float, Double, LongDouble };

struct FloatRow {
    const char *format;
    const char *input;
    int result;
    Real stored;
    const char *value;  // the text the C library converts for the expected value
    const char *rest;
};

TEST(BoundedInput, FloatsAreCollectedAndConvertedBySize)
{
    const FloatRow rows[] = {
        {"%f", "1.5e3", 1, Real::Float, "1500", ""},
        {"%lf", "1.5e3", 1, Real::Double, "1500", ""},
        {"%Lf", "1.5e3", 1, Real::LongDouble, "1500", ""},
        {"%llf", "0.1", 1, Real::LongDouble, "0.1", ""},
        {"%hf", "0.1", 1, Real::Float, "0.1", ""},
        {"%e", "-2.5E-2x", 1, Real::Float, "-0.025", "x"},
        {"%G", "+7", 1, Real::Float, "7", ""},
        {"%lf", "-.5", 1, Real::Double, "-0.5", ""},
        {"%lf", "2.", 1, Real::Double, "2", ""},
        {"%lf", "1e", 1, Real::Double, "1", ""},
        {"%lf", "1e+x", 1, Real::Double, "1", "x"},
        {"%lf", "1,5", 1, Real::Double, "1", ",5"},
        {"%3lf", "1.5e3", 1, Real::Double, "1.5", "e3"},
        {"%lf", "1e999", 1, Real::Double, "1e999", ""},
        {"%lf", "0x1p3", 1, Real::Double, "0", "x1p3"},
        {"%lf", ".x", 0, Real::None, "", "x"},
        {"%lf", "e5", 0, Real::None, "", "e5"},
        {"%lf", "inf", 0, Real::None, "", "inf"},
        {"%lf", "-", -1, Real::None, "", ""},
        {"%*lf %lf", "1 2", 1, Real::Double, "2", ""},
        // Just above the midpoint between 1 and the next float: rounding
        // through double first would give 1.
        {"%f", "1.00000005960464477539062501", 1, Real::Float, "1.00000011920928955078125", ""},
    };
    for (const FloatRow &row : rows) {
        Slot slot;
        const Scanned got = scan(row.input, row.format, slot.bytes);
        const std::string where = std::string("format \"") + row.format + "\" input \"" + row.input + "\"";
        EXPECT_EQ(got.result, row.result) << where;
        EXPECT_EQ(got.rest, row.rest) << where;
        Slot expected;
        switch (row.stored) {
            case Real::None: break;
            case Real::Float: {
                const float v = strtof(row.value, nullptr);
                memcpy(expected.bytes, &v, sizeof v);
                break;
            }
            case Real::Double: {
                const double v = strtod(row.value, nullptr);
                memcpy(expected.bytes, &v, sizeof v);
                break;
            }
            case Real::LongDouble: {
                const long double v = strtold(row.value, nullptr);
                memcpy(expected.bytes, &v, sizeof v);
                break;
            }
        }
        EXPECT_EQ(memcmp(slot.bytes, expected.bytes, 10), 0) << where;  // long double: 10 bytes of value
    }
}

TEST(BoundedInput, LongFloatTextsGrowOnTheHeap)
{
    // 350 characters fit the stack buffer; the longer texts take one to five
    // growths. Each text is 1.25 written with many zeros and a large
    // exponent, so a character lost or garbled on the way changes the value.
    for (const size_t zeros : {10, 340, 349, 350, 400, 1000, 5000}) {
        const std::string text = "0." + std::string(zeros, '0') + "125e" + std::to_string(zeros + 1);
        const std::string input = text + " rest";
        double value = -1;
        EXPECT_EQ(scan(input.c_str(), "%lf", &value).rest, " rest") << zeros;
        EXPECT_EQ(value, 1.25) << zeros;
        float single = -1;
        EXPECT_EQ(scan(input.c_str(), "%f", &single).result, 1) << zeros;
        EXPECT_EQ(single, 1.25f) << zeros;
    }
}

struct TextRow {
    const char *format;
    const char *input;
    unsigned size;
    int result;
    std::string buffer;  // the 8-character arena afterwards, '.' for 0
    const char *rest;
};

TEST(BoundedInput, CharactersStringsAndSetsNeverOutgrowTheirSize)
{
    const TextRow rows[] = {
        {"%s", "abc", 4, 1, "abc.####", ""},
        {"%s", "  ab cd", 8, 1, "ab.#####", " cd"},
        {"%s", "ab\tc", 8, 1, "ab.#####", "\tc"},
        {"%3s", "abcdef", 8, 1, "abc.####", "def"},
        {"%s", "abcd", 4, 0, ".bc#####", ""},          // too long: cleared, not cut
        {"%s", "abcd efg", 4, 0, ".bc#####", " efg"},
        {"%4s", "abcdef", 4, 0, ".bc#####", "ef"},
        {"%s", "abc", 1, 0, ".#######", "bc"},
        {"%c", "a", 1, 1, "a#######", ""},
        {"%c", " a", 1, 1, " #######", "a"},
        {"%3c", "abcd", 3, 1, "abc#####", "d"},
        {"%3c", "abc", 2, 0, ".b######", ""},
        {"%5c", "ab", 8, 1, "ab######", ""},          // fewer at the end of the input
        {"%[^,]", "ab,cd", 8, 1, "ab.#####", ",cd"},
        {"%[]a]", "]a]b", 8, 1, "]a].####", "b"},
        {"%[^]a]", "xy]z", 8, 1, "xy.#####", "]z"},
        {"%[z-a]", "z-ab", 8, 1, "z-a.####", "b"},
        {"%[a-a]", "a-b", 8, 1, "a-.#####", "b"},
        {"%[a-c]", "abcd", 8, 1, "abc.####", "d"},
        {"%[a-c-e]", "a-ed", 8, 1, "a-e.####", "d"},
        {"%[-a]", "-a-b", 8, 1, "-a-.####", "b"},
        {"%[a-]", "a-b", 8, 1, "a-.#####", "b"},
        {"%[abc]", "xyz", 8, 0, "########", "xyz"},
        {"%[abc", "abc", 8, 0, ".#######", "abc"},   // no ']': cleared, the scan ends
        {"%[^", "abc", 8, 0, ".#######", "abc"},
        {"%[]", "]", 8, 0, ".#######", "]"},
        {"%2[a-z]", "abc", 8, 1, "ab.#####", "c"},
        {"%{", "ab", 8, 0, "########", "b"},           // takes a character and ends the scan
        // a size of 0 or beyond the limit ends the scan without reading or writing
        {"%s", "abc", 0, 0, "########", "abc"},
        {"%s", "abc", 0x80000000u, 0, "########", "abc"},
        {"%c", "abc", 0xFFFFFFFFu, 0, "########", "abc"},
        {"%s", "abc", 0x7FFFFFFFu, 1, "abc.####", ""},
    };
    for (const TextRow &row : rows) {
        Arena<char> arena("########");
        const Scanned got = scan(row.input, row.format, arena.At(0), row.size);
        const std::string where = std::string("format \"") + row.format + "\" input \"" + row.input +
                                  "\" size " + std::to_string(row.size);
        EXPECT_EQ(got.result, row.result) << where;
        EXPECT_EQ(arena.Show(), row.buffer) << where;
        EXPECT_EQ(got.rest, row.rest) << where;
    }
}

TEST(BoundedInput, SuppressedFieldsTakeNoArgument)
{
    char word[8] = "#######";
    int number = 0;
    EXPECT_EQ(scan("skip this 42 word", "%*s %*[a-z] %d %s", &number, word, 8u).result, 2);
    EXPECT_EQ(number, 42);
    EXPECT_STREQ(word, "word");
    EXPECT_EQ(scan("abcdef", "%*3c%*[^f]%n", &number).result, 0);
    EXPECT_EQ(number, 5);
}

struct LiteralRow {
    const char *format;
    const char *input;
    int result;
    const char *rest;
};

TEST(BoundedInput, LiteralsWhiteSpaceAndTheResult)
{
    int a = 0;
    const LiteralRow rows[] = {
        {"abc", "abd", 0, "d"},
        {"a b", "a    b", 0, ""},
        {"a b", "ab", 0, ""},
        {"%%", "%", 0, ""},
        {"%d%%", "5 %", 1, ""},
        {"%d %%", "5x", -2, "x"},   // a mismatched '%%' is a format error
        {"%d%", "5x", -2, "x"},     // so is a '%' that ends the format
        {"%d%", "5 ", 1, ""},
        {"%k", "k", 0, ""},
        {"%k", "j", -2, "j"},
        {"%d x", "1 ", 1, ""},      // the input ended: the fields so far
        {"%d", "", -1, ""},
        {"x%d", "x", -1, ""},       // ended before any directive was done
    };
    for (const LiteralRow &row : rows) {
        const Scanned got = scan(row.input, row.format, &a);
        EXPECT_EQ(got.result, row.result) << row.format << " on \"" << row.input << "\"";
        EXPECT_EQ(got.rest, row.rest) << row.format << " on \"" << row.input << "\"";
    }
    int b = 0;
    EXPECT_EQ(scan("1 2", "%d %d", &a, static_cast<int *>(nullptr)).result, -2);
    EXPECT_EQ(scan("1 2", "%d %n", &a, static_cast<int *>(nullptr)).result, -2);
    EXPECT_EQ(scan("7", "%d %d", &b, static_cast<int *>(nullptr)).result, 1);  // ended first
    EXPECT_EQ(b, 7);
}

TEST(BoundedInput, ScanDottedQuads)
{
    int part[4] = {-1, -1, -1, -1};
    EXPECT_EQ(scan("10.1.2.3", "%d.%d.%d.%d", &part[0], &part[1], &part[2], &part[3]).result, 4);
    EXPECT_EQ(std::vector<int>(part, part + 4), (std::vector<int>{10, 1, 2, 3}));
    int three[4] = {-1, -1, -1, -1};
    EXPECT_EQ(scan("10.1.2", "%d.%d.%d.%d", &three[0], &three[1], &three[2], &three[3]).result, 3);
    EXPECT_EQ(three[3], -1);
    EXPECT_EQ(scan("10.1.x.3", "%d.%d.%d.%d", &part[0], &part[1], &part[2], &part[3]).result, 2);
}

// A UTF-8 locale for the multibyte cases, the C locale again afterwards.
class Utf8Locale {
public:
    Utf8Locale() { m_ok = setlocale(LC_ALL, "C.UTF-8") != nullptr; }
    ~Utf8Locale() { setlocale(LC_ALL, "C"); }
    bool ok() const { return m_ok; }

private:
    bool m_ok;
};

TEST(BoundedInput, MultibyteLiteralsMatchWholeAndCountAsOne)
{
    Utf8Locale locale;
    ASSERT_TRUE(locale.ok());
    int n = -1;
    EXPECT_EQ(scan("\xC3\xA9" "a", "\xC3\xA9%n", &n).rest, "a");
    EXPECT_EQ(n, 1);
    EXPECT_EQ(scan("\xE2\x82\xAC" "a", "\xE2\x82\xAC%n", &n).rest, "a");
    EXPECT_EQ(n, 1);
    // A character that differs in its second byte is left unread whole.
    EXPECT_EQ(scan("\xC3\xA8", "\xC3\xA9%n", &n).rest, "\xC3\xA8");
    EXPECT_EQ(scan("\xE2\x82\xAD", "\xE2\x82\xAC", &n).rest, "\xAD");
}

TEST(BoundedInput, NarrowInputIntoWideDestinations)
{
    Utf8Locale locale;
    ASSERT_TRUE(locale.ok());
    wchar_t word[8] = L"#######";
    EXPECT_EQ(scan("d\xC3\xA9" "f g", "%ls", word, 8u).result, 1);
    EXPECT_EQ(std::wstring(word), L"d\u00E9f");
    wchar_t ch[2] = L"#";
    EXPECT_EQ(scan("\xE2\x82\xAC", "%lc", ch, 1u).result, 1);
    EXPECT_EQ(ch[0], L'\u20AC');
    EXPECT_EQ(scan("\xE2\x82", "%C", ch, 1u).result, 1);  // cut short by the end of the input
    EXPECT_EQ(ch[0], L'?');
    // Too long: the whole first wide element is cleared, not only its first byte.
    wchar_t full[3] = {L'#', L'#', L'#'};
    EXPECT_EQ(scan("\xC4\x80" "bc", "%ls", full, 2u).result, 0);
    EXPECT_EQ(full[0], 0);
    wchar_t unclosed[2] = {0x0100, 0};
    EXPECT_EQ(scan("abc", "%l[abc", unclosed, 2u).result, 0);
    EXPECT_EQ(unclosed[0], 0);
}

TEST(BoundedWideInput, WideFormatsAndDestinations)
{
    Utf8Locale locale;
    ASSERT_TRUE(locale.ok());
    wchar_t wide[8];
    char narrow[8];
    EXPECT_EQ(wscan(L"abc d\u00E9f", L"%ls %s", wide, 8u, narrow, 8u).result, 2);
    EXPECT_EQ(std::wstring(wide), L"abc");
    EXPECT_STREQ(narrow, "d\xC3\xA9" "f");
    // "d\u00E9f" takes 4 bytes: with room for 3 the field is too long.
    Arena<char> arena("########");
    EXPECT_EQ(wscan(L"d\u00E9f", L"%s", arena.At(0), 4u).result, 0);
    EXPECT_EQ(arena.Show(), ".\xC3\xA9#####");
    int number = 0;
    EXPECT_EQ(wscan(L" 42x", L"%d", &number).rest, "x");
    EXPECT_EQ(number, 42);
    // Digits are ASCII only; a fullwidth digit is not one.
    EXPECT_EQ(wscan(L"\uFF11", L"%d", &number).result, 0);
    double value = 0;
    EXPECT_EQ(wscan(L"-1.25e2", L"%lf", &value).result, 1);
    EXPECT_EQ(value, -125.0);
    // Characters beyond 16 bits are stored whole and can be listed in a set.
    wchar_t beyond[4];
    EXPECT_EQ(wscan(L"\U0001F600\U0001F601x", L"%l[^x]", beyond, 4u).result, 1);
    EXPECT_EQ(std::wstring(beyond), L"\U0001F600\U0001F601");
    EXPECT_EQ(wscan(L"\U0001F600\U0001F601", L"%l[\U0001F600]", beyond, 4u).result, 1);
    EXPECT_EQ(std::wstring(beyond), L"\U0001F600");
    EXPECT_EQ(wscan(L"\U0001F600", L"%l[\U0001F5FF-\U0001F601]", beyond, 4u).result, 1);
    EXPECT_EQ(wscan(L"\u3000x", L"%ls", beyond, 4u).result, 1);  // wide white space is skipped
    EXPECT_EQ(std::wstring(beyond), L"x");
}

TEST(BoundedWideInput, UnterminatedSetClearsAWholeElement)
{
    wchar_t wide[2] = {L'#', 0};
    EXPECT_EQ(wscan(L"abc", L"%l[abc", wide, 1u).result, 0);
    EXPECT_EQ(wide[0], 0);
    Arena<char> arena("####");
    EXPECT_EQ(wscan(L"abc", L"%[abc", arena.At(0), 1u).result, 0);
    EXPECT_EQ(arena.Show(), ".###");
}

}  // namespace
