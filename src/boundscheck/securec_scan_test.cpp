// The scan functions: argument checks and the cleared destination of a
// refused text, a randomized comparison with glibc's sscanf where the two
// agree, files read in blocks and put back after what was consumed, standard
// input from a pipe, and destinations that end at an inaccessible page.
#include "securec.h"
#include "securec_test_util.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using BoundsCheckTest::Arena;
using BoundsCheckTest::GuardedPage;

TEST(ScanFunctions, DoneCasesOfTheTextForms)
{
    int a[4] = {-1, -1, -1, -1};
    EXPECT_EQ(sscanf_s("192.168.0.1", "%d.%d.%d.%d", &a[0], &a[1], &a[2], &a[3]), 4);
    EXPECT_EQ(a[3], 1);
    EXPECT_EQ(sscanf_s("10.1.2", "%d.%d.%d.%d", &a[0], &a[1], &a[2], &a[3]), 3);
    // Every failure the engine tells apart is -1 here.
    EXPECT_EQ(sscanf_s("5x", "%d %%", &a[0]), -1);
    EXPECT_EQ(sscanf_s("1 2", "%d %d", &a[0], static_cast<int *>(nullptr)), -1);
    EXPECT_EQ(a[0], 1);  // stores already done stay
    EXPECT_EQ(sscanf_s("   ", "%d", &a[0]), -1);
    EXPECT_EQ(sscanf_s("x", "%d", &a[0]), 0);
}

TEST(ScanFunctions, NullTextOrFormatWritesNothing)
{
    char buffer[4] = "abc";
    EXPECT_EQ(sscanf_s(nullptr, "%s", buffer, 4u), -1);
    EXPECT_EQ(sscanf_s("x", nullptr, buffer, 4u), -1);
    wchar_t wide[4] = L"abc";
    EXPECT_EQ(swscanf_s(nullptr, L"%ls", wide, 4u), -1);
    EXPECT_EQ(swscanf_s(L"x", nullptr, wide, 4u), -1);
    EXPECT_EQ(fscanf_s(nullptr, "%s", buffer, 4u), -1);
    EXPECT_EQ(fwscanf_s(nullptr, L"%ls", wide, 4u), -1);
    EXPECT_EQ(scanf_s(nullptr), -1);
    EXPECT_EQ(wscanf_s(nullptr), -1);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(std::wstring(wide), L"abc");
}

struct EmptyTextRow {
    const char *format;
    unsigned size;
    std::string buffer;  // afterwards
};

TEST(ScanFunctions, AnEmptyTextClearsTheFirstStringDestination)
{
    const EmptyTextRow rows[] = {
        {"%s", 10, ".###"},
        {"%5s", 10, ".###"},
        {"abc %s", 10, ".###"},
        {"%c", 1, ".###"},
        {"%[ab]", 4, ".###"},
        {"%[^]]", 4, ".###"},
        {"%[ab", 4, "####"},   // an unclosed set clears nothing
        {"%*s", 4, "####"},
        {"%d", 4, "####"},
        {"%%%s", 4, "####"},   // only the first directive is looked at
        {"%s", 0, "####"},
        {"%s", 0x80000000u, "####"},
    };
    for (const EmptyTextRow &row : rows) {
        Arena<char> arena("####");
        EXPECT_EQ(sscanf_s("", row.format, arena.At(0), row.size), -1) << row.format;
        EXPECT_EQ(arena.Show(), row.buffer) << row.format;
    }
    wchar_t wide[2] = {0x0100, 0};
    EXPECT_EQ(sscanf_s("", "%ls", wide, 2u), -1);
    EXPECT_EQ(wide[0], 0);
    wide[0] = 0x0100;
    EXPECT_EQ(swscanf_s(L"", L"%ls", wide, 2u), -1);
    EXPECT_EQ(wide[0], 0);
    Arena<char> arena("##");
    EXPECT_EQ(swscanf_s(L"", L"%s", arena.At(0), 2u), -1);
    EXPECT_EQ(arena.Show(), ".#");
}

TEST(ScanFunctions, WideTextIntoWideOrMultibyteDestinations)
{
    ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
    wchar_t wide[8];
    char narrow[8];
    EXPECT_EQ(swscanf_s(L"\u00E9t\u00E9 \u00E9t\u00E9", L"%ls %s", wide, 8u, narrow, 8u), 2);
    EXPECT_EQ(std::wstring(wide), L"\u00E9t\u00E9");
    EXPECT_STREQ(narrow, "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(swscanf_s(L"\u00E9t\u00E9", L"%S", wide, 3u), 0);  // 3 characters leave no room for the terminator
    EXPECT_EQ(wide[0], 0);
    setlocale(LC_ALL, "C");
}

// --- Comparison with glibc ---
//
// One conversion followed by "%n", on inputs where this library and glibc
// define the same result: well-formed numbers (no "0x" without a digit, no
// width that ends inside a sign or prefix, no negative unsigned int beyond
// 2^32), floats without infinity, hexadecimal forms or a cut exponent, and
// strings with room to spare.

enum class Arg { Scalar, Text };

struct Case {
    std::string format;
    std::string input;
    Arg arg;
};

class CaseMaker {
public:
    explicit CaseMaker(uint32_t seed) : m_rng(seed) {}

    Case next()
    {
        Case c;
        c.input = pick({"", " ", "\t", "\n  "});
        std::string prefix = pick({"", "", " ", "<"});
        if (prefix == "<" && chance(4)) {
            c.input += "<";  // matched
        } else if (prefix == "<") {
            c.input += "[";  // a mismatched literal
        }
        switch (below(3)) {
            case 0: integer(c); break;
            case 1: real(c); break;
            default: text(c); break;
        }
        c.format = prefix + c.format + "%n";
        c.input += pick({"", " 9", ",", "z", " rest"});
        return c;
    }

private:
    uint32_t below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(m_rng); }
    bool chance(uint32_t n) { return below(n) != 0; }
    std::string pick(std::initializer_list<const char *> from) { return *(from.begin() + below(from.size())); }
    std::string digits(const char *alphabet, size_t count)
    {
        std::string s;
        for (size_t i = 0; i < count; ++i) {
            s += alphabet[below(static_cast<uint32_t>(strlen(alphabet)))];
        }
        return s;
    }

    void integer(Case &c)
    {
        c.arg = Arg::Scalar;
        const std::string conv = pick({"d", "i", "u", "x", "X", "o"});
        const std::string size = pick({"", "h", "hh", "l", "ll", "j", "z"});
        const std::string sign = pick({"", "", "-", "+"});
        std::string number;
        if (conv == "x" || conv == "X" || conv == "i") {
            const std::string form = conv == "i" ? pick({"dec", "oct", "hex"}) : pick({"hex", "0x"});
            if (form == "dec") {
                number = digits("123456789", 1) + digits("0123456789", below(21));
            } else if (form == "oct") {
                number = "0" + digits("01234567", below(23));
            } else {
                number = (form == "hex" && conv != "i" ? "" : pick({"0x", "0X"})) + digits("0123456789abcdefABCDEF", 1 + below(18));
            }
        } else {
            number = digits(conv == "o" ? "01234567" : "0123456789", 1 + below(24));
        }
        if (sign == "-" && size.empty() && conv != "d" && conv != "i" && number.size() > 8) {
            number.resize(8);  // a negative unsigned int beyond 2^32 differs
        }
        std::string width;
        const size_t minimum = sign.size() + (number.size() > 1 && (number[1] == 'x' || number[1] == 'X') ? 3 : 1);
        if (chance(3) == false) {
            width = std::to_string(minimum + below(static_cast<uint32_t>(number.size() + 2)));
        }
        c.format = "%" + width + size + conv;
        c.input += sign + number;
    }

    void real(Case &c)
    {
        c.arg = Arg::Scalar;
        c.format = "%" + pick({"f", "lf", "e", "lg", "E", "Lf"});
        std::string number = pick({"", "-", "+"});
        const std::string whole = digits("0123456789", below(25));
        std::string fraction = chance(2) ? "" : "." + digits("0123456789", below(25));
        if (whole.empty() && fraction.size() < 2) {
            fraction = "." + digits("0123456789", 1 + below(5));
        }
        number += whole + fraction;
        if (!chance(3)) {
            number += pick({"e", "E"}) + pick({"", "-", "+"}) + digits("0123456789", 1 + below(4));
        }
        c.input += number;
    }

    void text(Case &c)
    {
        c.arg = Arg::Text;
        switch (below(3)) {
            case 0:
                c.format = "%" + pick({"", "3", "10"}) + "s";
                c.input += digits("abcxyz-.0123", 1 + below(20));
                break;
            case 1: {
                const uint32_t width = 1 + below(4);
                c.format = "%" + (width == 1 && chance(2) ? std::string() : std::to_string(width)) + "c";
                c.input += digits("ab c\t", width);
                break;
            }
            default:
                c.format = "%" + pick({"[a-c]", "[^ ]", "[]x]", "[^,]", "[-a]", "[a-]", "[^]z]"});
                c.input += digits("abcx],- z", 1 + below(12));
                break;
        }
    }

    std::mt19937 m_rng;
};

struct Outcome {
    int result;
    unsigned char bytes[64];
    int count;
};

Outcome withGlibc(const Case &c)
{
    Outcome o;
    memset(&o, 0, sizeof o);
    o.count = -1;
    o.result = sscanf(c.input.c_str(), c.format.c_str(), o.bytes, &o.count);
    return o;
}

Outcome withBoundsCheck(const Case &c)
{
    Outcome o;
    memset(&o, 0, sizeof o);
    o.count = -1;
    o.result = c.arg == Arg::Text
                   ? sscanf_s(c.input.c_str(), c.format.c_str(), o.bytes, static_cast<unsigned>(sizeof o.bytes), &o.count)
                   : sscanf_s(c.input.c_str(), c.format.c_str(), o.bytes, &o.count);
    return o;
}

TEST(ScanFunctions, AgreeWithGlibcWhereBothDefineTheResult)
{
    CaseMaker maker(20240611);
    for (int i = 0; i < 6000; ++i) {
        const Case c = maker.next();
        const Outcome expected = withGlibc(c);
        const Outcome got = withBoundsCheck(c);
        const std::string where = "format \"" + c.format + "\" input \"" + c.input + "\"";
        ASSERT_EQ(got.result, expected.result) << where;
        // glibc stores the 10 bytes of a long double's value, not its padding.
        const size_t compared = c.format.find('L') != std::string::npos ? 10 : sizeof got.bytes;
        ASSERT_EQ(memcmp(got.bytes, expected.bytes, compared), 0) << where;
        ASSERT_EQ(got.count, expected.count) << where;
    }
}

TEST(ScanFunctions, AgreeWithGlibcOnSeveralFields)
{
    const char *const inputs[] = {"10.1.2.3", "10.1.2", "1.2.3.4.5", " 7 . 8.9.10", "256.x", "", "-1.-2.+3.0x4"};
    for (const char *input : inputs) {
        int expected[4] = {}, got[4] = {};
        const int want = sscanf(input, "%d.%d.%d.%d", &expected[0], &expected[1], &expected[2], &expected[3]);
        EXPECT_EQ(sscanf_s(input, "%d.%d.%d.%d", &got[0], &got[1], &got[2], &got[3]), want) << input;
        EXPECT_EQ(memcmp(got, expected, sizeof got), 0) << input;
    }
    char word[16] = {}, expectedWord[16] = {};
    int n = 0, expectedN = 0;
    unsigned x = 0, expectedX = 0;
    const char *const line = "key=value; 0x1F end";
    const int want = sscanf(line, "%[^=]=%[^;]; %x %n", expectedWord, expectedWord + 8, &expectedX, &expectedN);
    EXPECT_EQ(sscanf_s(line, "%[^=]=%[^;]; %x %n", word, 8u, word + 8, 8u, &x, &n), want);
    EXPECT_EQ(memcmp(word, expectedWord, sizeof word), 0);
    EXPECT_EQ(x, expectedX);
    EXPECT_EQ(n, expectedN);
}

// --- File sources ---

struct FileCloser {
    void operator()(FILE *f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// A temporary file holding bytes, positioned at its start.
File fileWith(const std::string &bytes)
{
    File f(tmpfile());
    if (f && !bytes.empty()) {
        fwrite(bytes.data(), 1, bytes.size(), f.get());
    }
    if (f) {
        rewind(f.get());
    }
    return f;
}

// The bytes of wide characters as the wide file functions read them.
std::string unitsOf(const std::wstring &text)
{
    return std::string(reinterpret_cast<const char *>(text.data()), text.size() * sizeof(wchar_t));
}

TEST(ScanFiles, EachCallLeavesTheFileAfterWhatItConsumed)
{
    for (const std::string &mark : {std::string(), std::string("\xEF\xBB\xBF")}) {
        File f = fileWith(mark + "1 2");
        ASSERT_TRUE(f);
        int a = 0, b = 0;
        EXPECT_EQ(fscanf_s(f.get(), "%d", &a), 1);
        EXPECT_EQ(a, 1);
        EXPECT_EQ(ftell(f.get()), static_cast<long>(mark.size() + 1));
        EXPECT_EQ(fscanf_s(f.get(), "%d", &b), 1);
        EXPECT_EQ(b, 2);
        EXPECT_EQ(fscanf_s(f.get(), "%d", &b), -1);
    }
}

TEST(ScanFiles, NumbersAcrossManyBlocks)
{
    std::string text;
    for (int i = 0; i < 1000; ++i) {
        text += std::to_string(i * 7919) + (i % 10 == 9 ? "\n" : " ");
    }
    File f = fileWith(text);
    ASSERT_TRUE(f);
    for (int i = 0; i < 1000; ++i) {
        int value = -1;
        ASSERT_EQ(fscanf_s(f.get(), "%d", &value), 1) << i;
        ASSERT_EQ(value, i * 7919);
    }
    int value = -1;
    EXPECT_EQ(fscanf_s(f.get(), "%d", &value), -1);

    // A field longer than a block, then a field after it.
    const std::string longLine = std::string(3000, 'a') + " 42";
    File g = fileWith(longLine);
    int n = 0;
    EXPECT_EQ(fscanf_s(g.get(), "%*s%n %d", &n, &value), 1);
    EXPECT_EQ(n, 3000);
    EXPECT_EQ(value, 42);
    EXPECT_NE(feof(g.get()), 0);
}

TEST(ScanFiles, APushBackAcrossABlockBoundaryStillRepositions)
{
    // The literal's first byte ends the first block, its mismatched second
    // byte starts the next one: both go back, so the file is left before them.
    File f = fileWith(std::string(1023, 'a') + "\xC3\xA9 tail");
    ASSERT_TRUE(f);
    EXPECT_EQ(fscanf_s(f.get(), "%*1023c\xC3\xA8"), 0);
    EXPECT_EQ(ftell(f.get()), 1023);
    char rest[8];
    EXPECT_EQ(fscanf_s(f.get(), "%s", rest, 8u), 1);
    EXPECT_STREQ(rest, "\xC3\xA9");
}

struct NulRow {
    const char *format;
    std::string file;
    int result;
};

TEST(ScanFiles, NulBytesInTheFileNeverRunPastTheFormat)
{
    using namespace std::string_literals;
    const NulRow rows[] = {
        {"%", "\0\0"s, -1},           // a '%' that ends the format never matches
        {"\xC3", "\xC3\0\0"s, 0},      // nor does the terminator after a lead byte
        {"a%", "a\0\0"s, -1},
    };
    for (const NulRow &row : rows) {
        // The format in a heap block of its exact size: reading past its
        // terminator is caught.
        const size_t length = strlen(row.format) + 1;
        const std::unique_ptr<char[]> format(new char[length]);
        memcpy(format.get(), row.format, length);
        File f = fileWith(row.file);
        ASSERT_TRUE(f);
        EXPECT_EQ(fscanf_s(f.get(), format.get()), row.result) << row.format;
    }
}

TEST(ScanFiles, WideFilesOfFourByteUnits)
{
    for (const std::string &mark : {std::string(), std::string("\xFF\xFE"), std::string("\xFE\xFF")}) {
        File f = fileWith(mark + unitsOf(L"12 \U0001F600x"));
        ASSERT_TRUE(f);
        int a = 0;
        EXPECT_EQ(fwscanf_s(f.get(), L"%d", &a), 1);
        EXPECT_EQ(a, 12);
        EXPECT_EQ(ftell(f.get()), static_cast<long>(mark.size() + 2 * sizeof(wchar_t)));
        wchar_t word[4];
        EXPECT_EQ(fwscanf_s(f.get(), L"%l[^x]", word, 4u), 1);
        EXPECT_EQ(std::wstring(word), L" \U0001F600");
    }
    // A file that ends inside a unit ends there.
    File f = fileWith(unitsOf(L"7") + "\x38");
    int a = 0;
    EXPECT_EQ(fwscanf_s(f.get(), L"%d", &a), 1);
    EXPECT_EQ(a, 7);
}

// --- Standard input ---

// Makes a pipe holding text the process's standard input; each test runs in
// a process of its own, so standard input has not been read before.
void stdinFrom(const std::string &text)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fds[1]);
    ASSERT_EQ(dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
    close(fds[0]);
    clearerr(stdin);
}

TEST(ScanStdin, ANumberPerLineConsumesItsNewline)
{
    stdinFrom("12\n34 56\n");
    int a = 0, b = 0;
    EXPECT_EQ(scanf_s("%d", &a), 1);
    EXPECT_EQ(a, 12);
    EXPECT_EQ(getchar(), '3');  // the newline that ended the field went with it
    EXPECT_EQ(scanf_s("%d %d", &a, &b), 2);
    EXPECT_EQ(a, 4);
    EXPECT_EQ(b, 56);
    EXPECT_EQ(scanf_s("%d", &a), -1);
}

TEST(ScanStdin, WideCharactersThroughTheWideReader)
{
    stdinFrom("7 ab\n");
    int a = 0;
    wchar_t word[4];
    EXPECT_EQ(wscanf_s(L"%d %ls", &a, word, 4u), 2);
    EXPECT_EQ(a, 7);
    EXPECT_EQ(std::wstring(word), L"ab");
}

// --- Destinations at the end of a page ---

TEST(ScanGuardPage, FieldsNeverWritePastTheSize)
{
    GuardedPage page;
    for (const unsigned size : {1u, 2u, 3u, 7u, 8u, 16u, 100u}) {
        const std::string fits(size - 1, 'f');
        const std::string tooLong(size, 't');
        char *dest = reinterpret_cast<char *>(page.Tail(size));
        ASSERT_EQ(sscanf_s(("x" + fits).c_str(), "x%s", dest, size), size == 1 ? -1 : 1);
        ASSERT_EQ(sscanf_s(tooLong.c_str(), "%s", dest, size), 0);
        ASSERT_EQ(dest[0], '\0');
        ASSERT_EQ(sscanf_s(tooLong.c_str(), "%[t]", dest, size), 0);
        ASSERT_EQ(sscanf_s(tooLong.c_str(), "%c", dest, size), 1);
        ASSERT_EQ(sscanf_s((tooLong + "t").c_str(), "%*c%c", dest, size), 1);  // default width 1
        ASSERT_EQ(sscanf_s((tooLong + "t").c_str(), ("%" + std::to_string(size + 1) + "c").c_str(), dest, size), 0);

        wchar_t *wide = page.TailChars<wchar_t>(size);
        ASSERT_EQ(sscanf_s(tooLong.c_str(), "%ls", wide, size), 0);
        ASSERT_EQ(wide[0], 0);
        ASSERT_EQ(swscanf_s(std::wstring(size, L't').c_str(), L"%ls", wide, size), 0);
        ASSERT_EQ(swscanf_s(std::wstring(size, L't').c_str(), L"%lc", wide, size), 1);
    }
}

TEST(ScanGuardPage, MultibyteFormsStopAtTheLastByte)
{
    ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
    GuardedPage page;
    // Two-byte characters into 1 to 7 bytes of room: a form that does not
    // fit whole is refused before a byte of it is written.
    for (const unsigned size : {1u, 2u, 3u, 4u, 5u, 6u, 7u}) {
        char *dest = reinterpret_cast<char *>(page.Tail(size));
        const int fits = size == 7 ? 1 : 0;  // three characters and the terminator
        EXPECT_EQ(swscanf_s(L"\u00E9\u00E9\u00E9", L"%s", dest, size), fits) << size;
        EXPECT_EQ(dest[0], fits ? '\xC3' : '\0');
        EXPECT_EQ(swscanf_s(L"\u00E9\u00E9\u00E9", L"%3c", dest, size), size >= 6 ? 1 : 0) << size;
    }
    setlocale(LC_ALL, "C");
}

}  // namespace
