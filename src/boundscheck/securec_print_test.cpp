// The print functions' argument checks and what each leaves in the
// destination: the terminated text, a text cut to count, or the empty string,
// and never a byte past destMax.
#include "securec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

namespace {

using namespace std::string_literals;

constexpr char kCanary = '#';
constexpr size_t kBufferSize = 32;

enum class Function { Sprintf, Snprintf };

struct Row {
    Function function;
    size_t destMax;
    size_t count;  // snprintf_s only
    const char *format;
    const char *text;  // the one argument
    int result;
    std::string bytes;  // the buffer's first bytes afterwards; the rest keeps the canary
};

TEST(PrintFunctions, KeepCutOrEmptyTheDestinationAsDocumented)
{
    const size_t kSizeMax = SIZE_MAX;
    const Row rows[] = {
        // snprintf_s: count below destMax keeps the first count characters.
        {Function::Snprintf, 10, 5, "%s", "abcdefgh", -1, "abcde\0"s},
        {Function::Snprintf, 10, 5, "%s", "abcde", 5, "abcde\0"s},
        {Function::Snprintf, 10, 9, "%s", "0123456789", -1, "012345678\0"s},
        {Function::Snprintf, 10, 0, "%s", "", 0, "\0"s},
        {Function::Snprintf, 10, 0, "%s", "a", -1, "\0"s},
        // count at least destMax: what does not fit is not kept.
        {Function::Snprintf, 10, 10, "%s", "012345678", 9, "012345678\0"s},
        {Function::Snprintf, 10, 10, "%s", "0123456789", -1, "\0" "12345678\0"s},
        {Function::Snprintf, 10, 20, "%s", "0123456789", -1, "\0" "12345678\0"s},
        {Function::Snprintf, 10, kSizeMax, "%s", "012345678", 9, "012345678\0"s},
        {Function::Snprintf, 10, kSizeMax, "%s", "0123456789", -1, "\0" "12345678\0"s},
        {Function::Snprintf, 10, 0x7FFFFFFE, "%s", "abc", 3, "abc\0"s},
        // Counts between 0x7FFFFFFF and SIZE_MAX - 1 are refused.
        {Function::Snprintf, 10, 0x7FFFFFFF, "%s", "abc", -1, "\0"s},
        {Function::Snprintf, 10, kSizeMax - 1, "%s", "abc", -1, "\0"s},
        // destMax 0 writes nothing; above the limit only the first terminator.
        {Function::Snprintf, 0, 5, "%s", "abc", -1, ""s},
        {Function::Snprintf, 0x80000000, 5, "%s", "abc", -1, "\0"s},
        {Function::Snprintf, 0x7FFFFFFF, 5, "%s", "abc", 3, "abc\0"s},
        // A bad format empties the destination after the engine wrote to it.
        {Function::Snprintf, 10, kSizeMax, "ab%", "", -1, "\0b#######\0"s},
        {Function::Snprintf, 10, 5, "ab%", "", -1, "\0b###\0"s},
        {Function::Snprintf, 10, kSizeMax, "%n", "", -1, "\0########\0"s},
        // sprintf_s never keeps a cut text.
        {Function::Sprintf, 10, 0, "%s", "012345678", 9, "012345678\0"s},
        {Function::Sprintf, 10, 0, "%s", "0123456789", -1, "\0" "12345678\0"s},
        {Function::Sprintf, 1, 0, "%s", "", 0, "\0"s},
        {Function::Sprintf, 1, 0, "%s", "a", -1, "\0"s},
        {Function::Sprintf, 0, 0, "%s", "a", -1, ""s},
        {Function::Sprintf, 0x80000000, 0, "%s", "a", -1, "\0"s},
        {Function::Sprintf, 10, 0, "ab%", "", -1, "\0b#######\0"s},
    };
    for (const Row &row : rows) {
        char buffer[kBufferSize];
        memset(buffer, kCanary, sizeof buffer);
        const int result = row.function == Function::Sprintf
                               ? sprintf_s(buffer, row.destMax, row.format, row.text)
                               : snprintf_s(buffer, row.destMax, row.count, row.format, row.text);
        const std::string where = (row.function == Function::Sprintf ? "sprintf_s" : "snprintf_s") +
                                  " destMax "s + std::to_string(row.destMax) + " count " +
                                  std::to_string(row.count) + " format \"" + row.format +
                                  "\" text \"" + row.text + "\"";
        EXPECT_EQ(result, row.result) << where;
        EXPECT_EQ(std::string(buffer, row.bytes.size()), row.bytes) << where;
        EXPECT_EQ(std::string(buffer + row.bytes.size(), kBufferSize - row.bytes.size()),
                  std::string(kBufferSize - row.bytes.size(), kCanary))
            << where;
    }
}

// A null pointer passed through a variable, as a caller's bug would.
template <class T>
T *nullOf()
{
    static T *volatile none = nullptr;
    return none;
}

TEST(PrintFunctions, RefuseNullArguments)
{
    char buffer[8] = "xxxxxxx";
    EXPECT_EQ(snprintf_s(nullOf<char>(), 8, 7, "%d", 1), -1);
    EXPECT_EQ(sprintf_s(nullOf<char>(), 8, "%d", 1), -1);
    EXPECT_EQ(snprintf_s(buffer, 8, 7, nullOf<const char>(), 1), -1);
    EXPECT_STREQ(buffer, "");
    memcpy(buffer, "xxxxxxx", 8);
    EXPECT_EQ(sprintf_s(buffer, 8, nullOf<const char>(), 1), -1);
    EXPECT_STREQ(buffer, "");

    wchar_t wide[4] = L"xxx";
    EXPECT_EQ(swprintf_s(nullOf<wchar_t>(), 4, L"%d", 1), -1);
    EXPECT_EQ(swprintf_s(wide, 4, nullOf<const wchar_t>(), 1), -1);
    EXPECT_EQ(wide[0], L'\0');
}

TEST(PrintFunctions, WideCapacityCountsWideCharacters)
{
    const struct {
        size_t destMax;
        const wchar_t *text;
        int result;
        std::wstring chars;  // the first characters afterwards; the rest keeps the canary
    } rows[] = {
        {3, L"ab", 2, L"ab\0"s},
        {3, L"abc", -1, L"\0b\0"s},
        {1, L"", 0, L"\0"s},
        {0, L"a", -1, L""s},
        {0x1FFFFFFF, L"abc", 3, L"abc\0"s},
        {0x20000000, L"abc", -1, L"\0"s},
    };
    for (const auto &row : rows) {
        wchar_t buffer[8];
        std::fill(std::begin(buffer), std::end(buffer), L'#');
        EXPECT_EQ(swprintf_s(buffer, row.destMax, L"%ls", row.text), row.result) << row.destMax;
        const std::wstring got(buffer, 8);
        EXPECT_EQ(got.substr(0, row.chars.size()), row.chars) << row.destMax;
        EXPECT_EQ(got.substr(row.chars.size()), std::wstring(8 - row.chars.size(), L'#')) << row.destMax;
    }
}

// The argument-list forms take their arguments from the caller's list;
// count 0 selects vsprintf_s.
int viaArgumentList(char *dest, size_t destMax, size_t count, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = count == 0 ? vsprintf_s(dest, destMax, format, args)
                                  : vsnprintf_s(dest, destMax, count, format, args);
    va_end(args);
    return result;
}

int viaWideArgumentList(wchar_t *dest, size_t destMax, const wchar_t *format, ...)
{
    va_list args;
    va_start(args, format);
    const int result = vswprintf_s(dest, destMax, format, args);
    va_end(args);
    return result;
}

TEST(PrintFunctions, FormatObjectNamesAndLogFields)
{
    char name[128];
    const char *image = "2b1f6a3e-9c55-4d0e-8f63-0c7d2a9e41b7";
    const char *disk = "7e0d1c2b-3a49-4f58-9e6d-5c4b3a291807";
    EXPECT_EQ(snprintf_s(name, sizeof name, sizeof name - 1, "%s_snap/%s_disk/%016llX", image,
                         disk, 42ULL),
              100);
    EXPECT_STREQ(name,
                 "2b1f6a3e-9c55-4d0e-8f63-0c7d2a9e41b7_snap/"
                 "7e0d1c2b-3a49-4f58-9e6d-5c4b3a291807_disk/000000000000002A");

    char sub[3];
    EXPECT_EQ(sprintf_s(sub, sizeof sub, "%02X", 0xB), 2);
    EXPECT_STREQ(sub, "0B");

    char line[64];
    EXPECT_EQ(viaArgumentList(line, sizeof line, 0, "[0x%08x][%s]", 0x1234u, "INFO"), 18);
    EXPECT_STREQ(line, "[0x00001234][INFO]");
    EXPECT_EQ(viaArgumentList(line, sizeof line, 8, "%s%d", "vadozu.log.", 3), -1);
    EXPECT_STREQ(line, "vadozu.l");

    wchar_t wide[16];
    EXPECT_EQ(viaWideArgumentList(wide, 16, L"%s.%d", "log", 5), 5);
    EXPECT_EQ(std::wstring(wide), L"log.5");
}

}  // namespace
