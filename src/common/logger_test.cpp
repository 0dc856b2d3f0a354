/*
 * Tests the logger's line layout and behaviour through each way of logging: the DVK_LOG stream
 * statements, CLogger::LogEx and Log, CLogGuard, and the error path of a sensitive-text wiper.
 * Each CLoggerTest case logs through the CLogger singleton, then reads the file back through the
 * fixture's Lines() or Records() and matches each line with LineRegex or by its tail. The checks
 * cover the head fields (process id, thread id, request id, level word, source), the escaping of
 * control characters and percent signs, the message length limit, level filtering, refused
 * configuration and the memory cache. The CLoggerHelpers cases call the static helpers directly.
 */
#include "log_guard.h"
#include "log_proxy.h"
#include "logger.h"
#include "mp_thread.h"
#include "sensitive_info.h"
#include "test_log_fixture.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

// Outside any namespace, so that its short name is plain "f()".
static void f(int level, mp_uint64 requestId)
{
    // The level is a plain int, so the loop below can pass 6, a level that has no word.
    DVK_LOG_ID(level, "mod", requestId) << "msg";
}

static void logFromThread()
{
    // No request id is given, so the line carries the calling thread's TSP_RequestID, which shows
    // as 0 until the thread resets it.
    DVK_LOG(INFO, "mod") << "thread id";
}

namespace {

// Level words indexed by level number; index 6 is empty because only levels 0 to 5 have a word, as
// MkHeadWritesTheLevelWord checks.
const char* const WORDS[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERR", "CRI", ""};

// Prints only the low 32 bits, as eight lower-case hex digits: 0x123456789 gives "0x23456789", and
// 0xFFFFFFFFFFFFFFFF gives "0xffffffff".
std::string Hex8(mp_uint64 value)
{
    // Sixteen bytes hold "0x", eight digits and the NUL, which is 11 bytes.
    char text[16];
    snprintf(text, sizeof(text), "0x%08x", static_cast<unsigned>(value & 0xFFFFFFFFu));
    return text;
}

class CLoggerTest : public LogFixture {};

TEST_F(CLoggerTest, LinesOfEveryLevelAndIdFollowTheLayout)
{
    const mp_uint64 ids[] = {0, 1, 0x123456789ULL, 0xFFFFFFFFFFFFFFFFULL, 0x531600001535ULL};
    // Seven levels (TRACE through 6) times five ids, logged in this order, give the 35 lines
    // checked below in the same order.
    for (int level = TRACE; level <= 6; ++level) {
        for (mp_uint64 id : ids) {
            f(level, id);
        }
    }
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 7u * 5u);
    // The process id and this thread's id open every line; every line here comes from the test's
    // own thread.
    const std::string head = "][" + std::to_string(getpid()) + "][" + Hex8(CMpThread::GetThreadId()) + "][";
    size_t n = 0;
    for (int level = TRACE; level <= 6; ++level) {
        for (mp_uint64 id : ids) {
            const std::string& line = lines[n++];
            // The layout alone does not pin the id, so the find checks the id field, cut to 32
            // bits, between the thread id and the level word.
            EXPECT_TRUE(std::regex_match(line, LineRegex(WORDS[level], R"(mod\]\[f\(\),\d+)", "msg"))) << line;
            EXPECT_NE(line.find(head + Hex8(id) + "][" + WORDS[level] + "]"), std::string::npos) << line;
        }
    }
    // lines[2] is TRACE with the third id, 0x123456789, whose high bits are dropped.
    EXPECT_NE(lines[2].find("][0x23456789]["), std::string::npos);
    // The file ends with a line feed, so its last line is complete.
    EXPECT_EQ(ReadWholeFile(LogFile()).back(), '\n');
}

TEST_F(CLoggerTest, StatementsCarryTheThreadsRequestId)
{
    // A new thread's first statement shows request id 0. After the reset to 0x123456789, the
    // thread's next statement shows 0x23456789.
    std::thread([] {
        logFromThread();
        TSP_RequestID.reset(0x123456789ULL);
        logFromThread();
    }).join();
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[0], LineRegex("INFO", R"(mod\]\[logFromThread\(\),\d+)", "thread id")));
    EXPECT_NE(lines[0].find("][0x00000000][INFO]"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("][0x23456789][INFO]"), std::string::npos) << lines[1];
}

TEST_F(CLoggerTest, ChildOfAForkPrintsItsOwnProcessId)
{
    DVK_LOG_ID(INFO, "mod", 0) << "parent";
    // The parent's line is synced before fork, and the child syncs its own line before _exit,
    // which skips atexit handlers and stdio flushing; lines[0] is then the parent's line and
    // lines[1] the child's.
    CLogger::GetInstance().SyncBeforeKill();
    const pid_t child = fork();
    if (child == 0) {
        DVK_LOG_ID(INFO, "mod", 0) << "child";
        CLogger::GetInstance().SyncBeforeKill();
        _exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    // Waiting for the child ensures its line is in the file before Lines() reads it.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("][" + std::to_string(getpid()) + "]["), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("][" + std::to_string(child) + "]["), std::string::npos) << lines[1];
}

TEST_F(CLoggerTest, PercentSignsAreWrittenAsBlanks)
{
    // A '%' is written as a blank: "50% done" ends as "50  done", and "%s%n%" followed by 7 ends
    // as " s n 7". Each substr takes one more character to include the ']' that closes the head.
    DVK_LOG_ID(INFO, "mod", 0) << "50% done";
    DVK_LOG_ID(INFO, "mod", 0) << "%s%n%" << 7;
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(lines[0].size() - 9), "]50  done");
    EXPECT_EQ(lines[1].substr(lines[1].size() - 7), "] s n 7");
}

// A value carrying a line end and a line shaped like a record cannot add a
// record: every control character is written as an escape, through each way
// of logging, and a backslash as two. Other text, UTF-8 included, is written
// as it is.
TEST_F(CLoggerTest, ControlCharactersOfMessagesAreEscaped)
{
    // A value that embeds a line feed followed by text shaped like a whole record; the line feed
    // is written as backslash and 'n', so everything stays on one line.
    const std::string forged = "/b/repo\n[2026-01-01 00:00:00.000000][1][0x00000001][0x00000001][ERR][vadozu][f(),1]forged";
    // Each case pairs the text logged with the message expected in the file. Control bytes become
    // \xHH in upper-case hex, so NUL is \x00 and DEL is \x7F; \r and \t get letter escapes and a
    // backslash doubles, while UTF-8 bytes, brackets and a literal "0x1F" stay as they are.
    const struct {
        std::string text;
        std::string written;
    } cases[] = {
        {"path=" + forged, "path=/b/repo\\n[2026-01-01 00:00:00.000000][1][0x00000001][0x00000001][ERR][vadozu][f(),1]forged"},
        {std::string("a\r\tb\x01\x1F\x7F") + '\0' + "c", "a\\r\\tb\\x01\\x1F\\x7F\\x00c"},
        {"C:\\dir\\n \xC3\xA4 [x] 0x1F", "C:\\\\dir\\\\n \xC3\xA4 [x] 0x1F"},
    };
    CLogger& logger = CLogger::GetInstance();
    for (const auto& c : cases) {
        DVK_LOG_ID(INFO, "mod", 0) << c.text;
    }
    // The first text sent through LogEx and through Log, each with "%s", must give the same
    // escaped message as the stream statement.
    logger.LogEx(INFO, "mod", 0, "g()", 1, "%s", cases[0].text.c_str());
    logger.Log(INFO, 2, 0, "x.cpp", "%s", cases[0].text.c_str());
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 5u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], LineRegex("INFO", ".*", ".*"))) << lines[i];
        EXPECT_EQ(lines[i].substr(lines[i].size() - cases[i].written.size() - 1), "]" + cases[i].written);
    }
    for (size_t i = 3; i < 5; ++i) {
        EXPECT_EQ(lines[i].substr(lines[i].size() - cases[0].written.size() - 1), "]" + cases[0].written);
    }
}

// Undoes the escapes of a logged message: "\\" gives a backslash, "\n",
// "\r" and "\t" their control characters, "\x" and two hex digits that
// byte. False for a backslash that starts none of them, and for a control
// character written as it is.
bool Unescape(const std::string& logged, std::string& text)
{
    text.clear();
    for (size_t i = 0; i < logged.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(logged[i]);
        if (c < 0x20 || c == 0x7F) {
            return false;
        }
        if (c != '\\') {
            text += logged[i];
            continue;
        }
        // A backslash as the last character starts no escape.
        if (++i == logged.size()) {
            return false;
        }
        switch (logged[i]) {
            case '\\':
                text += '\\';
                break;
            case 'n':
                text += '\n';
                break;
            case 'r':
                text += '\r';
                break;
            case 't':
                text += '\t';
                break;
            case 'x':
                // Here i is at the 'x', so the two hex digits must sit at i+1 and i+2, which
                // requires i+2 to be below the size. For example, "\x1B" gives byte 27, and i then
                // moves past both digits.
                if (i + 2 >= logged.size() || !isxdigit(static_cast<unsigned char>(logged[i + 1])) ||
                    !isxdigit(static_cast<unsigned char>(logged[i + 2]))) {
                    return false;
                }
                text += static_cast<char>(std::stoi(logged.substr(i + 1, 2), nullptr, 16));
                i += 2;
                break;
            default:
                return false;
        }
    }
    return true;
}

// Every logged message decodes back to the text logged. Decoding is a
// function of the logged text, so two texts that logged alike could not both
// come back: texts that differ log differently (a real line feed and the two
// characters backslash and "n" above all).
TEST_F(CLoggerTest, LoggedMessagesDecodeBackToTheirText)
{
    // The texts come in pairs that a weaker escape would map alike: a real line feed against
    // backslash and 'n', a backslash before a line feed against two backslashes and 'n', and text
    // shaped like a hex escape.
    const std::string texts[] = {
        "C:\\dir\\file",           // backslashes
        "line one\nline two",       // a real line feed
        "line one\\nline two",      // a backslash and "n"
        "\\\n",                     // a backslash before a real line feed
        "\\\\n",                    // two backslashes and "n"
        "ends in a backslash\\",
        "\\x41 is not A",           // text shaped like a hex escape
        std::string("tab\t cr\r nul") + '\0' + " esc\x1B del\x7F unit\x1F",
        "\xC3\xA4 UTF-8 stays",
    };
    for (const std::string& text : texts) {
        DVK_LOG_ID(INFO, "mod", 0) << text;
    }
    const std::vector<LogRecord> records = Records();
    ASSERT_EQ(records.size(), std::size(texts));  // one line each
    for (size_t i = 0; i < records.size(); ++i) {
        std::string decoded;
        // Decoding must succeed and must give back exactly the text that was logged.
        EXPECT_TRUE(Unescape(records[i].message, decoded)) << records[i].message;
        EXPECT_EQ(decoded, texts[i]) << records[i].message;
    }
    EXPECT_NE(records[1].message, records[2].message);
}

// A statement of the library's own lines keeps its line feeds, and only them.
TEST_F(CLoggerTest, StatementOfManyLinesKeepsItsLineFeeds)
{
    // Each real line feed starts a new file line without a head. The \r before the second line
    // feed is written as \r, and the backslash before the last 'n' doubles. Only the first line
    // has a head, so lines[1] to lines[3] are compared whole.
    DVK_LOG_LINES(INFO, "mod") << "Totals:\n  a = 1\n  b = 2\r\n  c = \\n";
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(std::regex_match(lines[0], LineRegex("INFO", "mod\\]\\[.*", "Totals:"))) << lines[0];
    EXPECT_EQ(lines[1], "  a = 1");
    EXPECT_EQ(lines[2], "  b = 2\\r");
    EXPECT_EQ(lines[3], "  c = \\\\n");
}

TEST_F(CLoggerTest, MessagesBeyondTheLimitAreDroppedWhole)
{
    // A message may hold at most MAX_MESSAGE_LEN characters; one more drops the whole statement
    // rather than cutting it, through each of the three ways of logging.
    const std::string longest(CLogger::MAX_MESSAGE_LEN, 'a');
    const std::string tooLong(CLogger::MAX_MESSAGE_LEN + 1, 'b');
    CLogger& logger = CLogger::GetInstance();
    DVK_LOG_ID(INFO, "mod", 0) << longest;
    DVK_LOG_ID(INFO, "mod", 0) << tooLong;
    logger.LogEx(INFO, "mod", 0, "g()", 1, "%s", longest.c_str());
    logger.LogEx(INFO, "mod", 0, "g()", 2, "%s", tooLong.c_str());
    logger.Log(INFO, 3, 0, "x.cpp", "%s", longest.c_str());
    logger.Log(INFO, 4, 0, "x.cpp", "%s", tooLong.c_str());
    // A last short line shows that logging goes on after a dropped message, so the seven calls
    // give four lines.
    logger.LogEx(INFO, "mod", 0, "g()", 5, "after");
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 4u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[i].substr(lines[i].size() - longest.size() - 1), "]" + longest);
    }
    EXPECT_EQ(lines[3].substr(lines[3].size() - 6), "]after");
}

TEST_F(CLoggerTest, FilteredStatementsFormatNothing)
{
    // With WARN set, the INFO and DEBUG statements below are filtered.
    InitLogger(WARN);
    int evaluated = 0;
    const auto sideEffect = [&evaluated] { return ++evaluated; };
    // The operands of a filtered statement are never evaluated, so sideEffect runs only for the
    // WARN statement.
    DVK_LOG(INFO, "mod") << sideEffect();
    DVK_LOG(DEBUG, "mod") << sideEffect();
    EXPECT_EQ(evaluated, 0);
    DVK_LOG(WARN, "mod") << sideEffect();
    EXPECT_EQ(evaluated, 1);
    // Level 6 passes the WARN threshold, and INFO does not.
    EXPECT_TRUE(CLogger::GetInstance().IsEnabled(6));
    EXPECT_FALSE(CLogger::GetInstance().IsEnabled(INFO));
    EXPECT_EQ(Lines().size(), 1u);
}

TEST_F(CLoggerTest, StatementsAreExpressionsThatNestInIfElse)
{
    bool elseTaken = false;
    // The body of an unbraced if: the else must still bind to this if, so DVK_LOG_ID has to expand
    // to a single statement. Because elseTaken starts false, the else runs and nothing is logged.
    if (elseTaken)
        DVK_LOG_ID(INFO, "mod", 0) << "not written";
    else
        elseTaken = true;
    EXPECT_TRUE(elseTaken);
    EXPECT_TRUE(Lines().empty());
}

TEST_F(CLoggerTest, LogNamesTheSourceFile)
{
    CLogger& logger = CLogger::GetInstance();
    // The path is cut to its base name, so "/a/b/File.cpp" gives "File.cpp", but "/File.cpp",
    // whose only slash is its first character, stays whole. LOG_ID_INFO shows in the head as
    // 0x00001536.
    logger.Log(INFO, 77, LOG_ID_INFO, "/a/b/File.cpp", "x=%d,%s", 5, "y");
    logger.Log(ERR, 1, LOG_ID_ERR, "/File.cpp", "root");
    logger.Log(DEBUG, 2, 0x123456789ULL, "File.cpp", "plain");
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(std::regex_match(lines[0], LineRegex("INFO", "File\\.cpp,77", "x=5,y"))) << lines[0];
    EXPECT_NE(lines[0].find("][0x00001536][INFO]"), std::string::npos);
    EXPECT_TRUE(std::regex_match(lines[1], LineRegex("ERR", "/File\\.cpp,1", "root"))) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], LineRegex("DEBUG", "File\\.cpp,2", "plain"))) << lines[2];
}

TEST(CLoggerHelpers, BaseFileName)
{
    // The name is the text after the last slash, except that a slash at position 0 is kept; a path
    // ending in a slash gives an empty name.
    const struct {
        const char* path;
        const char* base;
    } cases[] = {{"/a/b/File.cpp", "File.cpp"}, {"File.cpp", "File.cpp"}, {"/File.cpp", "/File.cpp"},
                 {"a/File.cpp", "File.cpp"},    {"a/", ""},               {"", ""}};
    for (const auto& c : cases) {
        EXPECT_STREQ(CLogger::BaseFileName(c.path), c.base) << c.path;
    }
}

TEST(CLoggerHelpers, GetFunctionName)
{
    // The name runs from after the last blank before the first '(' up to that '(', with "()"
    // appended, so the return type, parameters and trailing const are dropped. Text without '('
    // comes back whole.
    const struct {
        const char* signature;
        const char* name;
    } cases[] = {
        {"bool readCert(const string&, std::__cxx11::string&)", "readCert()"},
        {"std::__cxx11::string ConfigReaderImpl::getString(const string&, const string&, bool) const",
         "ConfigReaderImpl::getString()"},
        {"ConfigReaderImpl::ConfigReaderImpl()", "ConfigReaderImpl::ConfigReaderImpl()"},
        {"TXC::GuardedFile::GuardedFile(OBJECT_TYPE)", "TXC::GuardedFile::GuardedFile()"},
        // The last blank before '(' lies inside the template arguments.
        {"void TXC::X<int, long>::run()", "long>::run()"},
        {"no parenthesis", "no parenthesis"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetFunctionName(c.signature), c.name) << c.signature;
    }
}

TEST(CLoggerHelpers, MkHeadWritesTheLevelWord)
{
    // For levels -1 to 7, levels 0 to 5 write their word and any other level writes an empty
    // string, and every call returns 0; word starts as "garbage" so the overwrite shows.
    for (int level = -1; level <= 7; ++level) {
        char word[CLogger::LEVEL_WORD_SIZE] = "garbage";
        EXPECT_EQ(CLogger::MkHead(level, word, sizeof(word)), 0);
        EXPECT_STREQ(word, (level >= 0 && level <= 5) ? WORDS[level] : "") << level;
    }
    // A five-byte buffer holds "ERR" and its NUL but not "TRACE", which needs six bytes, so TRACE
    // gives -1; a null buffer also gives -1.
    char small[5];
    EXPECT_EQ(CLogger::MkHead(TRACE, small, sizeof(small)), -1);
    EXPECT_EQ(CLogger::MkHead(ERR, small, sizeof(small)), 0);
    EXPECT_EQ(CLogger::MkHead(ERR, nullptr, 10), -1);
}

TEST_F(CLoggerTest, SetLogConfKeepsWhatItRefuses)
{
    CLogger& logger = CLogger::GetInstance();
    // The size is given in megabytes, so 12 becomes 12 << 20 bytes.
    ASSERT_EQ(logger.SetLogConf(WARN, 7, 12, true), 0);
    EXPECT_EQ(logger.GetLogLevel(), WARN);
    EXPECT_EQ(logger.GetLogCount(), 7);
    EXPECT_EQ(logger.GetLogMaxSize(), 12 << 20);
    EXPECT_TRUE(logger.GetUseBoost());

    // SetLogConf returns 0 even when it refuses values. Level 9 and count 0 keep WARN and 7, size
    // 0 gives the default 31457280 (30 << 20), and the boost flag is always taken.
    EXPECT_EQ(logger.SetLogConf(9, 0, 0, false), 0);
    EXPECT_EQ(logger.GetLogLevel(), WARN);
    EXPECT_EQ(logger.GetLogCount(), 7);
    EXPECT_EQ(logger.GetLogMaxSize(), 31457280);
    EXPECT_FALSE(logger.GetUseBoost());

    // A negative level and a negative count are also kept unchanged, while 100 megabytes is
    // accepted.
    EXPECT_EQ(logger.SetLogConf(-1, -3, 100, false), 0);
    EXPECT_EQ(logger.GetLogLevel(), WARN);
    EXPECT_EQ(logger.GetLogCount(), 7);
    EXPECT_EQ(logger.GetLogMaxSize(), 100 << 20);
    // A size whose byte count does not fit 32 bits gives the default.
    EXPECT_EQ(logger.SetLogConf(TRACE, 1, 4096, false), 0);
    EXPECT_EQ(logger.GetLogLevel(), TRACE);
    EXPECT_EQ(logger.GetLogCount(), 1);
    // 4096 << 20 is 4294967296, one more than UINT32_MAX, so the size falls back to the default
    // while the level and count are accepted.
    EXPECT_EQ(logger.GetLogMaxSize(), 31457280);
}

TEST_F(CLoggerTest, LogGuardWritesEnterAndLeave)
{
    {
        CLogGuard guard(120, "LoadLib(const char*)", "/src/x/dl_wrapper.cpp", "%s=%d", "flag", 3);
    }
    {
        CLogGuard guard(121, "Unload", "dl_wrapper.cpp", "");
    }
    {
        const std::string tooLong(1024, 'z');
        // A 1024-character text does not fit the guard's formatting, so the guard logs the ERR
        // line from log_guard.cpp instead of Enter, and the Leave line carries no name.
        CLogGuard guard(122, "Broken", "dl_wrapper.cpp", "%s", tooLong.c_str());
    }
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_TRUE(std::regex_match(lines[0], LineRegex("DEBUG", "dl_wrapper\\.cpp,120", "Enter LoadLib\\.\\.\\.flag=3")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], LineRegex("DEBUG", "dl_wrapper\\.cpp,65535", "Leave LoadLib\\.\\.\\.")))
        << lines[1];
    EXPECT_NE(lines[0].find("][0x00001535][DEBUG]"), std::string::npos);
    EXPECT_TRUE(std::regex_match(lines[2], LineRegex("DEBUG", "dl_wrapper\\.cpp,121", "Enter Unload\\.\\.\\.")));
    EXPECT_TRUE(std::regex_match(lines[3], LineRegex("DEBUG", "dl_wrapper\\.cpp,65535", "Leave Unload\\.\\.\\.")));
    // A text that does not fit: an ERR line instead of "Enter", no name.
    EXPECT_TRUE(std::regex_match(lines[4], LineRegex("ERR", "log_guard\\.cpp,1276", "VSNPRINTF_S failed\\.")))
        << lines[4];
    EXPECT_NE(lines[4].find("][0x00001537][ERR]"), std::string::npos);
    EXPECT_TRUE(std::regex_match(lines[5], LineRegex("DEBUG", "dl_wrapper\\.cpp,65535", "Leave \\.\\.\\.")));
}

TEST_F(CLoggerTest, MemoryCacheHoldsLinesUntilTheLastCloser)
{
    CLogger& logger = CLogger::GetInstance();
    // The cache counts its openers, so two opens need two closes before the cached lines reach the
    // file.
    logger.OpenLogCache();
    logger.OpenLogCache();
    DVK_LOG_ID(INFO, "mod", 0) << "one";
    EXPECT_EQ(logger.CloseLogCache(), 0);  // one opener left: still cached
    DVK_LOG_ID(INFO, "mod", 0) << "two";
    // Syncing does not write cached lines, so the file is still empty here.
    logger.SyncBeforeKill();
    EXPECT_EQ(ReadWholeFile(LogFile()), "");
    // The last close writes "one" and "two" in order, and the lines that follow go straight to the
    // file.
    EXPECT_EQ(logger.CloseLogCache(), 0);
    DVK_LOG_ID(INFO, "mod", 0) << "three";
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].substr(lines[0].size() - 4), "]one");
    EXPECT_EQ(lines[1].substr(lines[1].size() - 4), "]two");
    EXPECT_EQ(lines[2].substr(lines[2].size() - 6), "]three");
}

TEST_F(CLoggerTest, WiperLogsABadPatternAndKeepsTheText)
{
    // An invalid pattern, "(", leaves the text unchanged and logs one ERR line under module
    // SecuritySS from the wiper's operator(), with request id 0.
    EXPECT_EQ(SensitiveInfoWiper("pwd=1")("(", "x").toString(), "pwd=1");
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], LineRegex("ERR", R"(SecuritySS\]\[SensitiveInfoWiper::operator\(\),\d+)",
                                                     "incs/SecuritySS/system,get an exception: .+")))
        << lines[0];
    EXPECT_NE(lines[0].find("][0x00000000][ERR]"), std::string::npos);
}

}  // namespace
