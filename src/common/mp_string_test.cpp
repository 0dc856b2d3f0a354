/*
 * Unit tests for CMpString, mostly driven by case tables. Each table row runs through the same
 * checks, and the row's text is printed when a check fails. Split and token tests start with a
 * "kept" entry to show that results are appended. GetCh is run in a forked child on a
 * pseudo-terminal and on /dev/null, and the child reports back through its exit code.
 */
#include "mp_string.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstring>
#include <list>
#include <string>
#include <vector>

namespace {

using Pieces = std::vector<std::string>;

TEST(CMpString, StringtoPositiveInt32AcceptsOnlyCanonicalNumbers)
{
    const struct {
        const char* text;
        mp_int32 value;
    } accepted[] = {{"0", 0}, {"7", 7}, {"10", 10}, {"1000000000", 1000000000}, {"2147483647", 2147483647}};
    for (const auto& c : accepted) {
        // The -99 preset shows whether a call wrote `value`; refused texts must leave it as it is.
        mp_int32 value = -99;
        EXPECT_EQ(CMpString::StringtoPositiveInt32(c.text, value), 0) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    const char* refused[] = {"",   "-0",  "-1",  "+5",  " 5",         "5 ",         "007",         "00",
                             "12a", "a12", "1.5", "0x1", "2147483648", "4294967296", "99999999999", "5\n"};
    for (const char* text : refused) {
        mp_int32 value = -99;
        EXPECT_EQ(CMpString::StringtoPositiveInt32(text, value), -1) << '"' << text << '"';
        EXPECT_EQ(value, -99) << '"' << text << '"';
    }
    // A NUL inside the text is part of it, not its end.
    mp_int32 value = -99;
    // The explicit length of 2 keeps the NUL inside the string, so the digit check sees a
    // non-digit.
    EXPECT_EQ(CMpString::StringtoPositiveInt32(std::string("5\0", 2), value), -1);
}

TEST(CMpString, CheckCmdDelimiterAllowsOnlyASinglePipe)
{
    const struct {
        const char* cmd;
        bool allowed;
    } cases[] = {{"a|b", true},   {"gzip -f -q -9 \"/var/log/x.log\"", true},
                 {"a;b", false},  {"a&b", false},
                 {"a&&b", false}, {"a||b", false},
                 {";", false},    {"&", false},
                 {"", true},      {"a | b | c", true}};
    for (const auto& c : cases) {
        EXPECT_EQ(CMpString::CheckCmdDelimiter(c.cmd), c.allowed) << c.cmd;
    }
}

TEST(CMpString, TrimRemovesOnlySpacesAtTheEnds)
{
    const struct {
        // A function pointer per row lets one loop test all four trim functions on their own
        // inputs.
        mp_char* (*op)(mp_char*);
        const char* in;
        const char* out;
    } cases[] = {
        {CMpString::Trim, "  a b  ", "a b"},   {CMpString::Trim, "", ""},
        {CMpString::Trim, "   ", ""},          {CMpString::TrimRight, "a  b", "a  b"},
        {CMpString::TrimRight, "ab  ", "ab"},  {CMpString::TrimLeft, "\ta", "\ta"},
        {CMpString::TrimLeft, "  a ", "a "},   {CMpString::TrimRight, "a\t ", "a\t"},
        {CMpString::TotallyTrimRight, "x \t\r\n", "x"},
        {CMpString::TotallyTrimRight, " x", " x"},
    };
    for (const auto& c : cases) {
        char buffer[32];
        strcpy(buffer, c.in);
        // The returned pointer must be the buffer itself, which shows the trim works in place.
        EXPECT_EQ(c.op(buffer), buffer) << '"' << c.in << '"';
        EXPECT_STREQ(buffer, c.out) << '"' << c.in << '"';
    }
    char empty[1] = "";
    EXPECT_EQ(CMpString::TotallyTrimRight(empty), nullptr);
    EXPECT_EQ(CMpString::Trim(nullptr), nullptr);
    EXPECT_EQ(CMpString::TrimLeft(nullptr), nullptr);
    EXPECT_EQ(CMpString::TrimRight(nullptr), nullptr);
}

TEST(CMpString, CaseAndSpaceHelpers)
{
    char text[] = "Ab1-z";
    EXPECT_STREQ(CMpString::ToUpper(text), "AB1-Z");
    EXPECT_STREQ(CMpString::ToLower(text), "ab1-z");
    EXPECT_EQ(CMpString::HasSpace("a b"), 1);
    EXPECT_EQ(CMpString::HasSpace("a\tb"), 0);
    EXPECT_EQ(CMpString::HasSpace(nullptr), 0);
    EXPECT_EQ(CMpString::BlankComma("/a b/c"), "\"/a b/c\"");
    EXPECT_EQ(CMpString::BlankComma("\"/a b\""), "\"/a b\"");
    EXPECT_EQ(CMpString::BlankComma("/ab"), "/ab");
}

TEST(CMpString, StrSplitKeepsEmptyPiecesUnlessCompressed)
{
    const struct {
        const char* text;
        const char* separator;
        bool compress;
        Pieces pieces;
    } cases[] = {
        {"a,,b", ",", false, {"a", "", "b"}},  {"a,", ",", false, {"a", ""}},
        {"", ",", false, {""}},                {"", ",", true, {}},
        {"a::b::::c", "::", false, {"a", "b", "", "c"}},
        {"a::b::::c", "::", true, {"a", "b", "c"}},
        {"::a::", "::", true, {"a"}},          {"a:::b", "::", false, {"a", ":b"}},
        {"abc", "", false, {"abc"}},
    };
    for (const auto& c : cases) {
        // A "kept" entry in front shows that StrSplit appends and does not clear the vector.
        Pieces pieces{"kept"};
        // The separator is wrapped in std::string to pick the overload taking a text separator and
        // a compress flag.
        CMpString::StrSplit(pieces, c.text, std::string(c.separator), c.compress ? 1 : 0);
        Pieces expected{"kept"};
        expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
        EXPECT_EQ(pieces, expected) << '"' << c.text << "\" on \"" << c.separator << '"';
    }
    Pieces pieces;
    CMpString::StrSplit(pieces, "a,,b", ',');
    EXPECT_EQ(pieces, (Pieces{"a", "", "b"}));
}

TEST(CMpString, StrTokenSkipsRunsOfSeparators)
{
    const struct {
        const char* text;
        const char* separators;
        std::list<std::string> tokens;
    } cases[] = {
        {",,a,b,,c,", ",", {"a", "b", "c"}}, {"a b;c", " ;", {"a", "b", "c"}},
        {"", ",", {}},                       {",,,", ",", {}},
        {"abc", ",", {"abc"}},
    };
    for (const auto& c : cases) {
        std::list<std::string> tokens{"kept"};
        CMpString::StrToken(c.text, c.separators, tokens);
        std::list<std::string> expected{"kept"};
        expected.insert(expected.end(), c.tokens.begin(), c.tokens.end());
        EXPECT_EQ(tokens, expected) << '"' << c.text << '"';
    }
}

TEST(CMpString, StrReplaceDoesNotRescanReplacedText)
{
    // Each "a" becomes "aa" without the new text being replaced again, giving six letters rather
    // than an endless loop.
    EXPECT_EQ(CMpString::StrReplace("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(CMpString::StrReplace("aaaa", "aa", "b"), "bb");
    EXPECT_EQ(CMpString::StrReplace("abcabc", "bc", ""), "aa");
    EXPECT_EQ(CMpString::StrReplace("abc", "x", "y"), "abc");
    EXPECT_EQ(CMpString::StrReplace("abc", "", "y"), "abc");
}

// Runs GetCh in a child whose standard input is `fd`; the child's exit code
// is the character it read (or 255 for -1), 254 when the terminal settings
// were not restored.
int GetChInChild(int fd)
{
    // Forking keeps the terminal mode changes and the blocking read out of the test process.
    const pid_t pid = fork();
    if (pid == 0) {
        // GetCh always reads standard input, so the given descriptor is put in its place.
        dup2(fd, STDIN_FILENO);
        struct termios before;
        const bool isTty = tcgetattr(STDIN_FILENO, &before) == 0;
        const mp_int32 ch = CMpString::GetCh();
        struct termios after;
        // Only the local flags are compared, as those are the ones GetCh changes; a descriptor
        // that is not a terminal skips the check.
        if (isTty && (tcgetattr(STDIN_FILENO, &after) != 0 || after.c_lflag != before.c_lflag)) {
            _exit(254);
        }
        // An exit status holds 0 to 255, so -1 is sent as 255; _exit leaves the child without
        // running the parent's exit handlers.
        _exit(ch == -1 ? 255 : ch);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CMpString, GetChReadsOneKeyAndRestoresTheTerminal)
{
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // Without canonical mode the key arrives without a line end.
    ASSERT_EQ(write(master, "x", 1), 1);
    EXPECT_EQ(GetChInChild(slave), 'x');
    close(master);
    close(slave);

    const int devNull = open("/dev/null", O_RDONLY);
    ASSERT_GE(devNull, 0);
    // /dev/null is not a terminal, so tcgetattr fails and GetCh returns -1, seen as 255.
    EXPECT_EQ(GetChInChild(devNull), 255);
    close(devNull);
}

}  // namespace
