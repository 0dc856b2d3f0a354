/*
 * Tests the bounded tokenizers strtok_s and wcstok_s, and gets_s. The tokenizer cases run a table
 * of texts through both character widths. They check the returned tokens, that each token is ended
 * in place and where the context is left. They also check refused arguments and two splits run
 * interleaved. The gets_s cases redirect standard input to a temporary file through
 * GetsTest::Feed, which must run before the first gets_s call. They then check line-end stripping,
 * cutting of long lines and refused arguments.
 */
#include "securec.h"
#include "securec_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using BoundsCheckTest::Terminated;

// Overloads on the character type so SplitAll can reach the narrow or wide function from one
// template body.
char* NextToken(char* text, const char* delimiters, char** context) { return strtok_s(text, delimiters, context); }
wchar_t* NextToken(wchar_t* text, const wchar_t* delimiters, wchar_t** context)
{
    return wcstok_s(text, delimiters, context);
}

// Casts each character to char, so it gives back the original text only for the ASCII texts of the
// table.
template <typename Char>
std::string Narrow(const Char* text)
{
    std::string narrow;
    for (; *text != 0; ++text) {
        narrow += static_cast<char>(*text);
    }
    return narrow;
}

struct SplitCase {
    const char* text;
    const char* delimiters;
    std::vector<std::string> tokens;
};

const SplitCase kSplitCases[] = {
    {"a,,b", ",", {"a", "b"}},
    {",,,", ",", {}},
    {"", ",", {}},
    {"abc", ",", {"abc"}},
    {"abc", "", {"abc"}},
    {",a,", ",", {"a"}},
    {"  one; two ;;three  ", " ;", {"one", "two", "three"}},
    {"path/to//file", "/", {"path", "to", "file"}},
};

// Each text splits into its tokens, then yields null with the context at the
// text's terminator, where it stays on further calls.
template <typename Char>
void SplitAll()
{
    for (const SplitCase& c : kSplitCases) {
        std::vector<Char> text = Terminated<Char>(c.text);
        const std::vector<Char> delimiters = Terminated<Char>(c.delimiters);
        // Points at the terminator, which is text.size() - 1 because Terminated appends one zero,
        // e.g. index 4 for "a,,b".
        Char* const end = text.data() + text.size() - 1;
        // Left null on purpose: when a text pointer is passed, the tokenizer starts there and does
        // not read the context.
        Char* context = nullptr;
        std::vector<std::string> tokens;
        // Only the first call passes the text; later calls pass null to resume from the context.
        // The cast is needed because a bare nullptr would match both overloads.
        for (Char* token = NextToken(text.data(), delimiters.data(), &context); token != nullptr;
             token = NextToken(static_cast<Char*>(nullptr), delimiters.data(), &context)) {
            tokens.push_back(Narrow(token));
        }
        EXPECT_EQ(tokens, c.tokens) << c.text;
        // The context ends on the terminator even when the text ends in delimiters. For ",a," the
        // comma after "a" is overwritten and the context lands on index 3, the terminator.
        EXPECT_EQ(context, end) << c.text;
        // From the terminator nothing is skipped and the token is empty, so the call yields null
        // without moving the context.
        EXPECT_EQ(NextToken(static_cast<Char*>(nullptr), delimiters.data(), &context), nullptr) << c.text;
        EXPECT_EQ(context, end) << c.text;
    }
}

TEST(Tokenize, SplitsAtEveryRunOfDelimiters)
{
    SplitAll<char>();
    SplitAll<wchar_t>();
}

TEST(Tokenize, EndsEachTokenInPlaceAndKeepsThePositionInTheContext)
{
    char text[] = "a,,b";
    char* context = nullptr;
    // Traced: there is no leading delimiter, so the token starts at 0, and the comma at index 1
    // becomes zero. The context moves past it to index 2, the second comma.
    EXPECT_EQ(strtok_s(text, ",", &context), text);
    EXPECT_EQ(context, text + 2);
    // sizeof(text) is 5, so the comparison covers the terminator and shows that only index 1 was
    // overwritten.
    EXPECT_EQ(std::string(text, sizeof(text)), std::string("a\0,b\0", 5));
    // Resuming at index 2 skips the comma to "b" at index 3. The terminator at 4 is not written,
    // so the context stops there.
    EXPECT_EQ(strtok_s(nullptr, ",", &context), text + 3);
    EXPECT_EQ(context, text + 4);
}

TEST(Tokenize, RefusesMissingArguments)
{
    char text[] = "a,b";
    char* context = nullptr;
    EXPECT_EQ(strtok_s(text, ",", nullptr), nullptr);
    EXPECT_EQ(strtok_s(text, nullptr, &context), nullptr);
    // A null text with a still-null context has no position to resume from.
    EXPECT_EQ(strtok_s(nullptr, ",", &context), nullptr);  // nothing to continue
    // None of the refused calls wrote into the text.
    EXPECT_EQ(std::string(text), "a,b");
    wchar_t wide[] = L"a,b";
    wchar_t* wideContext = nullptr;
    EXPECT_EQ(wcstok_s(wide, L",", nullptr), nullptr);
    EXPECT_EQ(wcstok_s(wide, nullptr, &wideContext), nullptr);
    EXPECT_EQ(wcstok_s(nullptr, L",", &wideContext), nullptr);
}

TEST(Tokenize, SplitsTwoTextsInterleavedWithTheirOwnContexts)
{
    char first[] = "1 2 3";
    char second[] = "x-y";
    char* firstContext = nullptr;
    char* secondContext = nullptr;
    EXPECT_STREQ(strtok_s(first, " ", &firstContext), "1");
    EXPECT_STREQ(strtok_s(second, "-", &secondContext), "x");
    EXPECT_STREQ(strtok_s(nullptr, " ", &firstContext), "2");
    EXPECT_STREQ(strtok_s(nullptr, "-", &secondContext), "y");
    EXPECT_STREQ(strtok_s(nullptr, " ", &firstContext), "3");
    // The second text already ended after "y", so its context is at the terminator while the first
    // split runs on independently.
    EXPECT_EQ(strtok_s(nullptr, "-", &secondContext), nullptr);
}

// gets_s reads standard input; each test points it at a file of its own.
class GetsTest : public ::testing::Test {
protected:
    void Feed(const std::string& input)
    {
        // mkstemp replaces the trailing XXXXXX with a unique name and opens the file.
        char path[] = "/tmp/gets_s_test_XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
        close(fd);
        // Reopens stdin on the file after the writer's descriptor is closed, so gets_s reads
        // exactly the bytes written.
        ASSERT_NE(freopen(path, "r", stdin), nullptr);
        // The open stream keeps the data readable after the name is removed.
        unlink(path);
    }
};

TEST_F(GetsTest, StripsTheTrailingLineEndRun)
{
    // The lines end in CRLF, in a bare LF (an empty line), in CR CR LF, and in end of input
    // without any line end.
    Feed("first line\r\n\nx\r\r\nlast");
    char buffer[32];
    EXPECT_EQ(gets_s(buffer, sizeof(buffer)), buffer);
    EXPECT_STREQ(buffer, "first line");
    EXPECT_EQ(gets_s(buffer, sizeof(buffer)), buffer);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(gets_s(buffer, sizeof(buffer)), buffer);
    EXPECT_STREQ(buffer, "x");
    EXPECT_EQ(gets_s(buffer, sizeof(buffer)), buffer);
    EXPECT_STREQ(buffer, "last");
    // Once the input is used up, gets_s returns null.
    EXPECT_EQ(gets_s(buffer, sizeof(buffer)), nullptr);  // end of input
}

TEST_F(GetsTest, CutsALongLineAndLeavesTheRestUnread)
{
    Feed("abcdefgh\n");
    // Only 5 of the 6 characters are offered to gets_s, so the sixth 'Z' shows whether anything is
    // written past the capacity.
    char buffer[6] = {'Z', 'Z', 'Z', 'Z', 'Z', 'Z'};
    // With capacity 5, four characters and the terminator fit: "abcd".
    EXPECT_EQ(gets_s(buffer, 5), buffer);
    EXPECT_STREQ(buffer, "abcd");
    EXPECT_EQ(buffer[5], 'Z');
    EXPECT_EQ(gets_s(buffer, 5), buffer);
    EXPECT_STREQ(buffer, "efgh");
    // The cut left the line end unread, so this call meets only "\n" and yields the empty line.
    EXPECT_EQ(gets_s(buffer, 5), buffer);
    EXPECT_STREQ(buffer, "");
}

TEST_F(GetsTest, RefusesBadArgumentsWithoutReading)
{
    Feed("line\n");
    char buffer[8] = "unread";
    EXPECT_EQ(gets_s(nullptr, sizeof(buffer)), nullptr);
    EXPECT_EQ(gets_s(buffer, 0), nullptr);
    // A capacity that gets_s refuses, like the null buffer and the zero capacity before it.
    EXPECT_EQ(gets_s(buffer, 0x80000000), nullptr);
    EXPECT_STREQ(buffer, "unread");
    // The line is still there, so none of the refused calls consumed input.
    EXPECT_EQ(gets_s(buffer, sizeof(buffer)), buffer);
    EXPECT_STREQ(buffer, "line");
}

}  // namespace
