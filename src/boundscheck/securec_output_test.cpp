// The formatting engines: conversions, refused formats, the counted stream,
// wide floats that must stay inside the buffer, and a randomized comparison
// with glibc over the conversions both implement alike.
#include "securec_output.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

struct Formatted {
    std::string format;
    int result;
    std::string text;
};

// snprintf_s into a buffer large enough for every case here.
Formatted print(const char *format, ...)
{
    // Sized for the `%Lf` of `LDBL_MAX`, whose text is compared below and is far longer than the
    // engine's own 512-character buffer.
    char buffer[8192];
    va_list args;
    va_start(args, format);
    const int result = vsnprintf_s(buffer, sizeof buffer, SIZE_MAX, format, args);
    va_end(args);
    // Every case that expects -1 also expects empty text, so these tests rely on a failed call
    // leaving the buffer as an empty string.
    return {format, result, buffer};
}

struct WideFormatted {
    std::wstring format;
    int result;
    std::wstring text;
};

WideFormatted wprint(const wchar_t *format, ...)
{
    wchar_t buffer[1024];
    va_list args;
    va_start(args, format);
    const int result = vswprintf_s(buffer, 1024, format, args);
    va_end(args);
    return {format, result, buffer};
}

// Runs the narrow engine directly on a stream of the given capacity, so that
// what it wrote before failing can be seen.
struct EngineRun {
    int result;
    std::string written;  // the bytes the stream advanced over
    int cnt;
};

// A capacity-plus-one vector filled with `'#'`: the extra byte is a guard that the stream must
// never touch, checked below.
EngineRun runEngine(int capacity, const char *format, ...)
{
    std::vector<char> buffer(static_cast<size_t>(capacity) + 1, '#');
    // `_cnt` is a byte count; for the narrow engine one character is one byte.
    BOUNDED_XPRINTF_STREAM stream{capacity, buffer.data()};
    va_list args;
    va_start(args, format);
    const int result = bounded_output_s(&stream, format, args);
    va_end(args);
    EXPECT_EQ(buffer[static_cast<size_t>(capacity)], '#') << "wrote past the stream: " << format;
    // `claim` advances `_ptr` by exactly the characters that fitted, so `data()` to `_ptr` is what
    // was stored even when the call failed.
    return {result, std::string(buffer.data(), stream._ptr), stream._cnt};
}

struct Case {
    Formatted got;
    int result;
    std::string text;
};

void expectCases(const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        EXPECT_EQ(c.got.result, c.result) << "format \"" << c.got.format << "\"";
        EXPECT_EQ(c.got.text, c.text) << "format \"" << c.got.format << "\"";
    }
}

TEST(BoundedOutput, ParsesFlagsWidthsPrecisionsAndSizes)
{
    // `"%5-d"`: a `'-'` after the width is still a flag, and the width 5 stands. `"%*5d"`: the
    // star gives 3; the digit then continues that width, 3*10+5 = 35, so 33 spaces precede `"42"`.
    // `"%hhd"` with 200: both `FLAG_CHAR` and `FLAG_SHORT` are set and char is tested first, so
    // 200 becomes -56. `"%Ik"`: an `'I'` not followed by a size or integer letter is printed, and
    // `'k'` follows as plain text.
    expectCases({
        {print("%%"), 1, "%"},
        {print("a%%b%%"), 4, "a%b%"},
        {print("%5-d", 42), 5, "42   "},
        {print("%-5d|", 42), 6, "42   |"},
        {print("%05d", -42), 5, "-0042"},
        {print("%+d % d", 7, 7), 5, "+7  7"},
        {print("%*d", -5, 42), 5, "42   "},
        {print("%*d", 5, 42), 5, "   42"},
        {print("%*5d", 3, 42), 35, std::string(33, ' ') + "42"},  // '*' width 3, then digit 5
        {print("%-*d|", 4, 1), 5, "1   |"},
        {print("%.*d", -3, 7), 1, "7"},  // a negative precision is no precision
        {print("%.*d", 3, 7), 3, "007"},
        {print("%08.3d", 7), 8, "     007"},  // a precision drops the '0' flag
        {print("%hhd", 200), 3, "-56"},
        {print("%hhu", 511), 3, "255"},
        {print("%hu", 70000), 4, "4464"},
        {print("%hd", 40000), 6, "-25536"},
        {print("%d", INT_MIN), 11, "-2147483648"},
        {print("%u", -1), 10, "4294967295"},
        {print("%lld", LLONG_MIN), 20, "-9223372036854775808"},
        {print("%llu", ULLONG_MAX), 20, "18446744073709551615"},
        {print("%lx", 0xFEDCBA9876543210UL), 16, "fedcba9876543210"},
        {print("%zu %td %jd", SIZE_MAX, PTRDIFF_MIN, INTMAX_MAX), 61,
         "18446744073709551615 -9223372036854775808 9223372036854775807"},
        {print("%I64d", LLONG_MIN), 20, "-9223372036854775808"},
        {print("%I32d", -1), 2, "-1"},
        {print("%Id", -5LL), 2, "-5"},
        {print("%I64x", 0x123456789ULL), 9, "123456789"},
        {print("%Ik"), 2, "Ik"},
        {print("x%5Iz"), 3, "xIz"},  // what stood between '%' and 'I' is dropped
        {print("%Nd%Zd", 1, 2), 2, "12"},
        {print("%016llX", 42ULL), 16, "000000000000002A"},
        {print("%02X", 10), 2, "0A"},
        {print("%02X", 0x1AB), 3, "1AB"},
    });
}

TEST(BoundedOutput, ConvertsIntegersCharactersStringsAndPointers)
{
    // `"%#o"` with 0 keeps its single `'0'`, since `FLAG_FORCE_OCTAL` adds one only when the
    // digits do not start with it. With `".0"` there are no digits, so the `'0'` is added.
    // `"%.600d"` is capped at 512 digits. `%p` forces precision 0, so a null pointer has no digits
    // and prints `"(nil)"` with the `'0'` flag cleared. A non-null pointer keeps the `'0'` flag:
    // 10-4-2 = 4 zeros follow `"0x"`.
    expectCases({
        {print("%#x", 255), 4, "0xff"},
        {print("%#X", 255), 4, "0XFF"},
        {print("%#x", 0), 1, "0"},
        {print("%#o", 8), 3, "010"},
        {print("%#o", 0), 1, "0"},
        {print("%#.0o", 0), 1, "0"},
        {print("%.0d", 0), 0, ""},
        {print("%5.0d|", 0), 6, "     |"},
        {print("%#.5x", 255), 7, "0x000ff"},
        {print("%#010x", 255), 10, "0x000000ff"},
        {print("%o", 0xFFFFFFFF), 11, "37777777777"},
        {print("%.600d", 1), 512, std::string(511, '0') + "1"},
        {print("%.512d", 1), 512, std::string(511, '0') + "1"},
        {print("%#.512o", 1), 512, std::string(511, '0') + "1"},
        {print("%p", nullptr), 5, "(nil)"},
        {print("%10p", nullptr), 10, "     (nil)"},
        {print("%010p", nullptr), 10, "     (nil)"},
        {print("%p", reinterpret_cast<void *>(0x1000)), 6, "0x1000"},
        {print("%.10p", reinterpret_cast<void *>(0x1000)), 6, "0x1000"},
        {print("%010p", reinterpret_cast<void *>(0x1000)), 10, "0x00001000"},
        {print("%s", static_cast<char *>(nullptr)), 6, "(null)"},
        {print("%.3s", "abcdef"), 3, "abc"},
        {print("%-6s|%6s", "ab", "cd"), 13, "ab    |    cd"},
        {print("%05s", "ab"), 5, "   ab"},  // '0' does not pad text
        {print("%ls|%S|%ws", L"wide", L"cap", L"w"), 10, "wide|cap|w"},
        {print("%ls", static_cast<wchar_t *>(nullptr)), 6, "(null)"},
        {print("%.2ls", L"wide"), 2, "wi"},
        {print("%c%c", 'a', 0x100 + 'b'), 2, "ab"},
        {print("%3c|%-3c|%03c", 'x', 'y', 'z'), 11, "  x|y  |  z"},
        {print("%lc%C%hC", L'w', L'W', 'n'), 3, "wWn"},
    });
}

TEST(BoundedOutput, FormatsFloatsThroughTheCLibrary)
{
    // Repeated `'0'` flags set one bit, so the rebuilt spec holds a single `'0'`. `'ll'` and
    // `'I64'` do not set `FLAG_LONG_DOUBLE` and read a double; `'L'` and `'q'` do.
    expectCases({
        {print("%f", 1.5), 8, "1.500000"},
        {print("%.*f", 2, 3.14159), 4, "3.14"},
        {print("%-10.2f|", 2.5), 11, "2.50      |"},
        {print("%+010.2f", 3.5), 10, "+000003.50"},
        {print("%+000000000010.2f", 3.5), 10, "+000003.50"},
        {print("%Lf", 2.25L), 8, "2.250000"},
        {print("%qf", 2.25L), 8, "2.250000"},
        {print("%llf", 1.5), 8, "1.500000"},  // 'll' reads a double
        {print("%I64f", 1.5), 8, "1.500000"},
        {print("%e|%E", 1234.5, 1234.5), 25, "1.234500e+03|1.234500E+03"},
        {print("%g|%G|%.0g", 0.0001, 1e-10, 26.0), 18, "0.0001|1E-10|3e+01"},
        {print("%#.0f", 2.0), 2, "2."},
        {print("%f|%F", HUGE_VAL, -HUGE_VAL), 8, "inf|-INF"},
        {print("%.600f", 0.5), 602, "0.5" + std::string(599, '0')},
        {print("%5.1f%d", 9.96, 7), 6, " 10.07"},
        // A precision too large to format prints nothing, yet its value is
        // still taken, so the conversions after it read their own values.
        {print("%.*f|%d", INT_MAX, 1.5, 7), 2, "|7"},
        {print("%.*Lf|%d", INT_MAX, 1.5L, 7), 2, "|7"},
    });
    // The largest long double needs far more than the 512-character buffer.
    char expected[8192];
    // `"%Lf"` sizes its buffer as 6+4972 = 4978 characters, above 512, so the engine formats into
    // 4980 heap bytes.
    const int len = snprintf(expected, sizeof expected, "%Lf", LDBL_MAX);
    expectCases({{print("%Lf", LDBL_MAX), len, expected}});
}

TEST(BoundedOutput, RefusesBadFormatsAfterWritingWhatCameBefore)
{
    // `before` is what the stream must hold when the engine gives up: the plain text and
    // conversions already written.
    struct Bad {
        EngineRun run;
        std::string before;
    };
    // The byte `0xE9` is a negative char, so it falls outside `' '` to `'z'` and takes
    // `CHAR_OTHER`.
    const Bad cases[] = {
        {runEngine(64, "abc%"), "abc"},
        {runEngine(64, "abc%5"), "abc"},
        {runEngine(64, "abc%-"), "abc"},
        {runEngine(64, "x%5%"), "x"},
        {runEngine(64, "x%-%"), "x"},
        {runEngine(64, "%d%n", 1, nullptr), "1"},
        {runEngine(64, "%a", 1.0), ""},
        {runEngine(64, "%A", 1.0), ""},
        {runEngine(64, "%k"), ""},
        {runEngine(64, "%D", 1), ""},
        {runEngine(64, "%1.2.3d", 1), ""},
        {runEngine(64, "%5*d", 1, 2), ""},
        {runEngine(64, "%.5*d", 1, 2), ""},
        {runEngine(64, "%l5d", 1), ""},
        {runEngine(64, "%I64k"), ""},
        {runEngine(64, "ab%\xe9", 1), "ab"},  // bytes above 127 are never conversion letters
    };
    for (const Bad &c : cases) {
        EXPECT_EQ(c.run.result, -1) << c.before;
        EXPECT_EQ(c.run.written, c.before);
    }
}

TEST(BoundedOutput, WidthAndPrecisionStopAt214748369)
{
    // 214748369 parses, and the field then needs that many characters.
    EXPECT_EQ(runEngine(64, "%214748369d", 1).result, -1);
    // 21474836 passes the `kMaxBeforeDigit` check and becomes 214748369. The 214748368 spaces of
    // padding then overrun the 64-byte stream after storing 64 of them.
    EXPECT_EQ(runEngine(64, "%214748369d", 1).written, std::string(64, ' '));
    // The precision is capped at 512 digits, and the first 64 of them, all zeros, fit.
    EXPECT_EQ(runEngine(64, "%.214748369d", 1).written, std::string(64, '0'));
    // One more is refused as soon as its last digit is read, before any output.
    for (const char *format : {"%214748370d", "%.214748370d", "%1000000000d", "%*0d"}) {
        // For `"%214748370d"`, the width is 21474837 when its last `'0'` is read, which is above
        // 21474836, so the engine stops before any output. For `"%*0d"`, the star's `INT_MAX` is
        // continued by a digit and fails the same check. Unused arguments are harmless.
        const EngineRun run = runEngine(64, format, INT_MAX, 1);
        EXPECT_EQ(run.result, -1) << format;
        EXPECT_EQ(run.written, "") << format;
    }
    // `INT_MIN` cannot be negated, so it becomes width `INT_MAX` with `FLAG_LEFT`. The trailing
    // padding then fills the stream and fails.
    EXPECT_EQ(runEngine(64, "%*d", INT_MIN, 1).result, -1);  // left-aligned, widest possible
}

TEST(BoundedOutput, StreamStoresWhatFitsAndStaysNegativeWhenFull)
{
    // 2+2+1 = 5 bytes exactly fill a capacity of 5, leaving `_cnt` at 0 and the call succeeding.
    const EngineRun exact = runEngine(5, "ab%dx", 12);
    EXPECT_EQ(exact.result, 5);
    EXPECT_EQ(exact.written, "ab12x");
    EXPECT_EQ(exact.cnt, 0);

    // With one byte left, `"xy"` asks for two. One fits, and `_cnt` becomes 1-2 = -1.
    const EngineRun over = runEngine(5, "ab%dxy", 12);
    EXPECT_EQ(over.result, -1);
    EXPECT_EQ(over.written, "ab12x");
    EXPECT_LT(over.cnt, 0);

    // Seven padding spaces meet six bytes of room. Six are stored and the text `"abc"` is never
    // attempted.
    const EngineRun padded = runEngine(6, "%10s", "abc");
    EXPECT_EQ(padded.result, -1);
    EXPECT_EQ(padded.written, "      ");
    EXPECT_LT(padded.cnt, 0);

    // A bad format with room left is not a full stream.
    const EngineRun bad = runEngine(5, "ab%");
    EXPECT_EQ(bad.result, -1);
    EXPECT_GE(bad.cnt, 0);
}

TEST(BoundedOutput, WriteHelpersCountAndStopAtTheEnd)
{
    char buffer[8] = "#######";
    // A capacity of 4 inside an 8-byte array, so the `'#'` bytes beyond it show nothing was stored
    // past the capacity.
    BOUNDED_XPRINTF_STREAM stream{4, buffer};
    int written = 0;
    write_char_a('a', &stream, &written);
    write_string_a("bc", 2, &stream, &written);
    EXPECT_EQ(written, 3);
    // After `"abc"`, one byte is left: one `'z'` is stored, `_cnt` goes to 1-2 = -1 and the count
    // to -1.
    write_multi_char_a('z', 3, &stream, &written);
    EXPECT_EQ(written, -1);
    EXPECT_LT(stream._cnt, 0);
    EXPECT_EQ(std::string(buffer), "abcz###");
    // With `_cnt` already negative, `claim` stores nothing and charges nothing further.
    write_char_a('q', &stream, &written);
    EXPECT_EQ(written, -1);
    EXPECT_EQ(std::string(buffer), "abcz###");
}

// A float field wider than the precision's buffer must grow the buffer, not
// overrun it, and a negative '*' width must keep its left alignment.
TEST(BoundedOutput, WideFloatFieldsStayInsideTheBuffer)
{
    char reference[1024];

    // Exactly 512 heap bytes, so that any overrun is caught by the address sanitizer.
    std::unique_ptr<char[]> small(new char[512]);
    // The width 600 exceeds the 6+349 = 355 the precision needs, so the engine's float buffer
    // grows to 602 heap bytes. The 512-byte destination still cannot take 600 characters.
    EXPECT_EQ(sprintf_s(small.get(), 512, "%600f", 1.5), -1);
    EXPECT_EQ(small[0], '\0');

    snprintf(reference, sizeof reference, "%600f", 1.5);
    EXPECT_EQ(print("%600f", 1.5).text, reference);
    EXPECT_EQ(print("%600f", 1.5).result, 600);

    // A negative star width becomes `FLAG_LEFT` with its magnitude, and the rebuilt spec passes
    // `'-'` and a positive width to the C library.
    snprintf(reference, sizeof reference, "%-20f", 1.5);
    expectCases({
        {print("%*f", -20, 1.5), 20, reference},
        {print("%*f|", 20, 1.5), 21, "            1.500000|"},
        {print("%*.2f|", -600, 1.5), 601, "1.50" + std::string(596, ' ') + "|"},
        {print("%-*Lf|", 700, 1.5L), 701, "1.500000" + std::string(692, ' ') + "|"},
    });

    wchar_t wide[600];
    // 600 characters plus a terminator exceed 600 wide slots.
    EXPECT_EQ(swprintf_s(wide, 600, L"%600f", 1.5), -1);
    EXPECT_EQ(swprintf_s(wide, 600, L"%*f|", -20, 1.5), 21);
    EXPECT_EQ(std::wstring(wide), L"1.500000            |");
}

TEST(BoundedWideOutput, ConvertsLikeTheNarrowEngine)
{
    // In the wide engine, `%s`, `%S` and `%ws` read narrow strings and only `'l'` reads a wide
    // one. `%C` without a size reads a narrow byte, while `%lC` keeps `wint_t`.
    const struct {
        WideFormatted got;
        int result;
        std::wstring text;
    } cases[] = {
        {wprint(L"%%|%5-d|%hhd|%#X", 42, 200, 255), 16, L"%|42   |-56|0XFF"},
        {wprint(L"%016llX", 42ULL), 16, L"000000000000002A"},
        {wprint(L"%s|%S|%ws|%ls", "nar", "cap", "w", L"wide"), 14, L"nar|cap|w|wide"},
        {wprint(L"%s|%ls", static_cast<char *>(nullptr), static_cast<wchar_t *>(nullptr)), 13,
         L"(null)|(null)"},
        {wprint(L"%c%lc%hc%C%lC", L'\x263A', L'w', 'h', 'C', L'L'), 5, L"\x263Awh" L"CL"},
        {wprint(L"%10p|%p", nullptr, reinterpret_cast<void *>(0xab)), 15, L"     (nil)|0xab"},
        {wprint(L"%+.2e", 12.5), 9, L"+1.25e+01"},
        {wprint(L"%Ik"), 2, L"Ik"},
        {wprint(L"abc%"), -1, L""},
        {wprint(L"%n", nullptr), -1, L""},
    };
    for (const auto &c : cases) {
        // Formats here are ASCII, so narrowing each wide character is enough for the message.
        EXPECT_EQ(c.got.result, c.result) << "format " << std::string(c.got.format.begin(), c.got.format.end());
        EXPECT_EQ(c.got.text, c.text) << "format " << std::string(c.got.format.begin(), c.got.format.end());
    }
}

TEST(BoundedOutput, CharacterConversionsFollowTheLocale)
{
    // The "C" locale has no multibyte form for U+263A: a character that cannot
    // be converted is left out, a string that cannot be converted fails the call.
    expectCases({
        {print("a%lcb", L'\x263A'), 2, "ab"},
        {print("a%lsb", L"x\x263A"), -1, ""},
    });
    EXPECT_EQ(wprint(L"a%sb", "\xE2\x98\xBA").result, -1);

    // Copied because the string `setlocale` returns may be overwritten by the next `setlocale`
    // call.
    const std::string previous = setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    // Padding is reckoned in wide characters: `"%3ls"` of one character gets 2 spaces though it
    // stores 3 bytes. The result counts bytes, 4+5+6 = 15.
    expectCases({
        {print("%lc|%ls|%3ls|", L'\x263A', L"\x263A!", L"\x263A"), 15,
         "\xE2\x98\xBA|\xE2\x98\xBA!|  \xE2\x98\xBA|"},
    });
    // The three UTF-8 bytes become one wide character. `%hc` converts each single byte, giving a
    // result of 4.
    const WideFormatted wide = wprint(L"%s|%hc%hc", "\xE2\x98\xBA", 'o', 'k');
    EXPECT_EQ(wide.result, 4);
    EXPECT_EQ(wide.text, L"\x263A|ok");
    // `mbrtowc` reports an incomplete character as `(size_t)-2`, which is larger than the bytes
    // left, so the write fails.
    EXPECT_EQ(wprint(L"%s", "\xE2\x98").result, -1);  // a cut multibyte character
    setlocale(LC_CTYPE, previous.c_str());
}

// Randomized comparison with glibc over what both print alike: the integer
// conversions with every flag, size, width and precision, %c, %s and %p
// with '-' and (for %p) '0', and the floats with every flag.
class Differential {
public:
    // The same seed gives the same sequence of formats, so a failing one recurs.
    explicit Differential(uint32_t seed) : m_random(seed) {}

    // Builds one random format — plain text, `'%'`, flags, width, precision, size, conversion,
    // plain text — and then passes a value of the type that size reads.
    void runOne()
    {
        static const char kConversions[] = "diuoxXcspfeEgG";
        const char conversion = kConversions[pick(sizeof kConversions - 1)];
        std::string format = plainText() + "%";
        const bool integer = strchr("diuoxX", conversion) != nullptr;
        const bool floating = strchr("feEgG", conversion) != nullptr;
        // Only the flags both implementations treat alike for this conversion are offered, each
        // with a one-in-three chance.
        const char *flags = integer || floating ? "-+ #0" : conversion == 'p' ? "-0" : "-";
        for (const char *f = flags; *f != '\0'; ++f) {
            if (pick(3) == 0) {
                format += *f;
            }
        }
        std::vector<int> stars;
        // Star widths range from -40 to 40. A negative one means left alignment in both
        // implementations.
        addNumber(format, "", stars, -40, 40);
        if (integer || floating || conversion == 's') {
            // A negative star precision counts as no precision.
            addNumber(format, ".", stars, -5, 40);
        }
        std::string size;
        if (integer) {
            static const char *const kSizes[] = {"", "hh", "h", "l", "ll", "z", "j", "t"};
            size = kSizes[pick(8)];
        } else if (conversion == 's' || conversion == 'c') {
            size = pick(2) ? "l" : "";
        } else if (floating) {
            size = pick(3) == 0 ? "L" : "";
        }
        format += size + conversion + plainText();

        if (integer) {
            const long long value = integerValue();
            // Values for `'hh'` and `'h'` travel as int through the variadic call. The engine
            // reads every other size here as long long.
            if (size.empty() || size == "hh" || size == "h") {
                compare(format, stars, static_cast<int>(value));
            } else {
                compare(format, stars, value);
            }
        } else if (conversion == 'c') {
            // A printable ASCII character, from 32 to 126, so both sides print it the same way
            // under any locale.
            const int ch = ' ' + static_cast<int>(pick(95));
            if (size.empty()) {
                compare(format, stars, ch);
            } else {
                compare(format, stars, static_cast<wint_t>(ch));
            }
        } else if (conversion == 's') {
            static const char *const kTexts[] = {"", "a", "snap", "0123456789abcdefghij"};
            static const wchar_t *const kWideTexts[] = {L"", L"a", L"disk", L"wide text here"};
            if (size.empty()) {
                compare(format, stars, kTexts[pick(4)]);
            } else {
                compare(format, stars, kWideTexts[pick(4)]);
            }
        } else if (conversion == 'p') {
            // One pointer in four is null, which exercises the `"(nil)"` text.
            const uintptr_t value = pick(4) == 0 ? 0 : static_cast<uintptr_t>(integerValue());
            compare(format, stars, reinterpret_cast<void *>(value));
        } else {
            static const double kValues[] = {0.0, -0.0, 1.5, -2.75, 1e-7, 123456789.125, 1e300};
            // Scaling by 3.3 yields values with long decimal expansions, which test rounding.
            const double value = kValues[pick(7)] * (pick(2) ? 1 : 3.3);
            if (size == "L") {
                compare(format, stars, static_cast<long double>(value));
            } else {
                compare(format, stars, value);
            }
        }
    }

private:
    // `n` must be at least 1. The result lies in [0, n-1].
    uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(m_random); }

    std::string plainText()
    {
        // The empty text appears twice, so a third of formats have no text on that side. The
        // `"%%"` escapes test the percent path in the middle of plain text.
        static const char *const kTexts[] = {"", "", "x", "_snap/", "%%", " [%%] "};
        return kTexts[pick(6)];
    }

    // Nothing, digits, or '*' with an argument, after the given lead-in.
    void addNumber(std::string &format, const char *lead, std::vector<int> &stars, int low,
                   int high)
    {
        // The four choices are equally likely: nothing, digits, a star with an argument, or the
        // lead-in alone.
        switch (pick(4)) {
            case 0: return;
            case 1:
                format += lead;
                format += std::to_string(pick(static_cast<uint32_t>(high) + 1));
                return;
            case 2:
                format += lead;
                format += '*';
                // The star's argument is drawn from low to high inclusive and queued in the order
                // it appears in the format.
                stars.push_back(low + static_cast<int>(pick(static_cast<uint32_t>(high - low) + 1)));
                return;
            default:
                format += lead;  // "." alone is precision 0; "" is no width
                return;
        }
    }

    long long integerValue()
    {
        static const long long kEdges[] = {0, 1, -1, 7, 8, 255, 256, 65535, 65536, INT_MAX,
                                           INT_MIN, UINT_MAX, LLONG_MAX, LLONG_MIN};
        if (pick(2) == 0) {
            return kEdges[pick(sizeof kEdges / sizeof kEdges[0])];
        }
        // Shifting a random 64-bit value right by 0 to 63 bits gives numbers of every magnitude
        // while keeping the sign bit's effect.
        const long long bits = static_cast<long long>(std::uniform_int_distribution<uint64_t>()(m_random));
        return bits >> pick(64);
    }

    template <class T>
    void compare(const std::string &format, const std::vector<int> &stars, T value)
    {
        // Width and precision arguments precede the value, in format order, as printf expects.
        switch (stars.size()) {
            case 0: compareCall(format, value); break;
            case 1: compareCall(format, stars[0], value); break;
            default: compareCall(format, stars[0], stars[1], value); break;
        }
    }

    template <class... Args>
    void compareCall(const std::string &format, Args... args)
    {
        char ours[1024];
        char theirs[1024];
        // A count of 1023 with a 1024-byte buffer, so every output generated here fits and both
        // sides report its full length.
        const int ourResult = snprintf_s(ours, sizeof ours, sizeof ours - 1, format.c_str(), args...);
        const int theirResult = snprintf(theirs, sizeof theirs, format.c_str(), args...);
        ASSERT_EQ(ourResult, theirResult) << "format \"" << format << "\"";
        ASSERT_STREQ(ours, theirs) << "format \"" << format << "\"";

        // Every format character is ASCII, so widening byte by byte gives the same format.
        const std::wstring wideFormat(format.begin(), format.end());
        wchar_t wideOurs[1024];
        wchar_t wideTheirs[1024];
        const int wideOurResult = swprintf_s(wideOurs, 1024, wideFormat.c_str(), args...);
        const int wideTheirResult = swprintf(wideTheirs, 1024, wideFormat.c_str(), args...);
        ASSERT_EQ(wideOurResult, wideTheirResult) << "wide format \"" << format << "\"";
        ASSERT_EQ(std::wstring(wideOurs), std::wstring(wideTheirs)) << "wide format \"" << format << "\"";
    }

    std::mt19937 m_random;
};

TEST(BoundedOutput, AgreesWithGlibcOnTheCommonFormats)
{
    Differential differential(20240611);
    // The `ASSERT` macros inside `compareCall` end only that helper, so the loop checks for a
    // fatal failure to stop at the first mismatch.
    for (int i = 0; i < 30000 && !testing::Test::HasFatalFailure(); ++i) {
        differential.runOne();
    }
}

}  // namespace
