/*
 * Tests CIniFile against files written into a temporary directory. Every log level is enabled, and
 * lines collect in a ConfigLogBuffer so expectations can check exact messages and levels. One
 * table test compares each parsed input through Render, the sorted Print output. The others cover
 * case-insensitive lookup, the plain-number rule, failure messages, password masking, rereads
 * driven by modification time, and writes that stay in memory.
 */
#include "ini_file.h"

#include "config_test_util.h"
#include "test_temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>

namespace {

using ::testing::HasSubstr;

// Renders what the file holds: "[SECTION]" lines followed by "KEY = value".
std::string Render(const CIniFile& file)
{
    ::testing::internal::CaptureStdout();
    // Print writes to stdout, so its output is captured around the call.
    file.Print();
    return ::testing::internal::GetCapturedStdout();
}

class IniFileTest : public ::testing::Test {
protected:
    // TRACE and DEBUG lines must reach the buffer for the password test.
    void SetUp() override { EnableAllLogLevels(); }

    // Each call with the default name overwrites the same test.ini.
    std::string Write(const std::string& text, const std::string& name = "test.ini")
    {
        const std::string path = m_dir / name;
        WriteWholeFile(path, text);
        return path;
    }

    TempDir m_dir;
    ConfigLogBuffer m_log;
};

struct IniCase {
    const char* name;
    std::string text;
    bool loads;
    std::string content;  // Render() of the loaded file
};

TEST_F(IniFileTest, ParsesFormatOrFailsWholeFile)
{
    // Exactly 2047 bytes, one full fgets read. Whatever follows on the same line is parsed as a
    // separate line: "q=" plus 951 bytes is a valid entry, while 953 bytes with no "=" fails.
    const std::string first2047 = "k=" + std::string(2045, 'a');
    const IniCase cases[] = {
        {"basic", "[General]\nLogLevel=3\n", true, "[GENERAL]\nLOGLEVEL = 3\n"},
        {"crlf", "[General]\r\nLogLevel=3\r\nName=a b\r\n", true, "[GENERAL]\nLOGLEVEL = 3\nNAME = a b\n"},
        {"text after CR ignored", "[S]\nk=v\rjunk\n", true, "[S]\nK = v\n"},
        {"line of 3000 bytes read as two lines", "[S]\n" + first2047 + "q=" + std::string(951, 'b') + "\n", true,
         "[S]\nK = " + std::string(2045, 'a') + "\nQ = " + std::string(951, 'b') + "\n"},
        {"rest of a long line must be an entry", "[S]\n" + first2047 + std::string(953, 'b') + "\n", false, ""},
        {"blanks around key trimmed, value verbatim", "[General]\n  LogLevel = 3\n", true,
         "[GENERAL]\nLOGLEVEL =  3\n"},
        {"tab stays in the key", "[S]\nkey\t=v\n", true, "[S]\nKEY\t = v\n"},
        {"only the first = splits", "[S]\nk=a=b==\n", true, "[S]\nK = a=b==\n"},
        {"# and ; inside a value", "[S]\nk=v ; note # x\n", true, "[S]\nK = v ; note # x\n"},
        {"trailing blanks kept", "[S]\nk=v  \n", true, "[S]\nK = v  \n"},
        {"empty value", "[S]\nk=\n", true, "[S]\nK = \n"},
        {"repeated key keeps the last value, any case", "[S]\nk=1\nK=2\n", true, "[S]\nK = 2\n"},
        {"last line without line end", "[S]\nk=v", true, "[S]\nK = v\n"},
        {"comments and blank lines", "# c\n; c\n \t# c\n\n   \n[S]\n  ; c\n\tk=v\n", true, "[S]\nK = v\n"},
        {"blanks kept in a section name", "[ General ]\nk=v\n", true, "[ GENERAL ]\nK = v\n"},
        {"bytes after ] ignored", "[S] trailing\nk=v\n", true, "[S]\nK = v\n"},
        {"sections in name order", "[b]\nx=1\n[a]\ny=2\n", true, "[A]\nY = 2\n[B]\nX = 1\n"},
        {"empty section", "[S]\n[T]\nk=v\n", true, "[S]\n[T]\nK = v\n"},
        {"empty file", "", true, ""},
        {"comments only", "#a\n;b\n", true, ""},
        {"duplicate section", "[S]\na=1\n[s]\nb=2\n", false, ""},
        {"byte-order mark", "\xEF\xBB\xBF[S]\nk=v\n", false, ""},
        {"empty key", "[S]\n=v\n", false, ""},
        {"line without =", "[S]\nabc\n", false, ""},
        {"entry before the first header", "k=v\n[S]\n", false, ""},
        {"empty section name", "[]\nk=v\n", false, ""},
        {"header without ]", "[S\nk=v\n", false, ""},
    };
    // A new CIniFile per case; ASSERT stops the test at the first case whose load result is wrong.
    for (const IniCase& c : cases) {
        SCOPED_TRACE(c.name);
        CIniFile file(&m_log);
        ASSERT_EQ(file.Init(Write(c.text)), c.loads ? 0 : -1);
        if (c.loads) {
            EXPECT_EQ(Render(file), c.content);
        }
    }
}

TEST_F(IniFileTest, LooksUpNamesWithoutCase)
{
    CIniFile file(&m_log);
    // The tab before "=" survives trimming, so the stored key is "KEY\t".
    ASSERT_EQ(file.Init(Write("[General]\nLogLevel=3\nName=MiXed\nkey\t=x\n")), 0);

    mp_int32 number = 0;
    EXPECT_EQ(file.GetIntValue("general", "loglevel", number), 0);
    EXPECT_EQ(number, 3);
    std::string text;
    EXPECT_EQ(file.GetStrValue("GENERAL", "name", text), 0);
    EXPECT_EQ(text, "MiXed");
    EXPECT_EQ(file.GetStrValue("General", "key", text), -1);  // the tab is part of the stored key
    EXPECT_EQ(file.GetStrValue("General", "key\t", text), 0);
}

TEST_F(IniFileTest, IntValueNeedsPlainDecimal)
{
    CIniFile file(&m_log);
    // The value keeps its leading blank, " 3", which str2num rejects.
    ASSERT_EQ(file.Init(Write("[General]\n  LogLevel = 3\nZero=0\n")), 0);

    std::string text;
    ASSERT_EQ(file.GetStrValue("General", "LogLevel", text), 0);
    EXPECT_EQ(text, " 3");
    mp_int32 number = 7;
    EXPECT_EQ(file.GetIntValue("General", "LogLevel", number), -1);
    // GetIntValue writes -1 even when it fails.
    EXPECT_EQ(number, -1);
    EXPECT_EQ(file.GetIntValue("General", "Zero", number), 0);
    EXPECT_EQ(number, 0);
}

TEST_F(IniFileTest, FailedLookupLeavesOutputAndSaysWhy)
{
    CIniFile file(&m_log);
    ASSERT_EQ(file.Init(Write("[General]\nLogLevel=3\n")), 0);
    m_log.Flush();

    mp_int32 number = 7;
    EXPECT_EQ(file.GetIntValue("Other", "LogLevel", number), -1);
    // The missing section fails before any conversion, so number keeps 7.
    EXPECT_EQ(number, 7);
    EXPECT_TRUE(HasEntry(m_log, ERR, "IniFile", "Get section failed. section=Other"));

    std::string text = "kept";
    EXPECT_EQ(file.GetStrValue("General", "Missing", text), -1);
    EXPECT_EQ(text, "kept");
    EXPECT_TRUE(HasEntry(m_log, INFO, "IniFile", "Get value of key failed. key=Missing"));

    EXPECT_EQ(file.GetStrValue(nullptr, "LogLevel", text), -1);
    EXPECT_TRUE(HasEntry(m_log, ERR, "IniFile", "Params is NULL. "));

    // Names of 1024 bytes or more are never found.
    EXPECT_EQ(file.GetSection(std::string(1024, 'G').c_str()), nullptr);
    EXPECT_NE(file.GetSection("general"), nullptr);
}

TEST_F(IniFileTest, MalformedFileReportsTheLine)
{
    // Each row pairs a malformed file with ERR lines that must appear. For "abc" the failure is
    // logged again at each level it passes through: the entry, the section, and then Init below.
    struct {
        std::string text;
        std::vector<std::string> lines;
    } const cases[] = {
        {"[S]\nabc\n",
         {"string format is error. string=abc", "add failed. text = abc", "Load section failed.section=S"}},
        {"[S]\na=1\n[s]\n", {"Load section failed.section=S"}},
        {"\xEF\xBB\xBF[S]\n", {"Search '[' faild, line.lineText=\xEF\xBB\xBF[S]"}},
        {"[S\n", {" Search ']' faild."}},
        {"[S]\n =v\n", {"Add szKeyTrim is null or length is zero. "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ConfigLogBuffer log;
        CIniFile file(&log);
        const std::string path = Write(c.text);
        ASSERT_EQ(file.Init(path), -1);
        for (const std::string& line : c.lines) {
            EXPECT_TRUE(HasEntry(log, ERR, "IniFile", line)) << line;
        }
        // Init adds its own line naming the path, whatever the cause.
        EXPECT_TRUE(HasEntry(log, ERR, "IniFile", "Init file failed! path=" + path));
        log.Flush();
    }
}

TEST_F(IniFileTest, PasswordIsNeverLogged)
{
    CIniFile file(&m_log);
    // Upper-casing turns IAMPasswd into the hidden key IAMPASSWD; IAMUser is logged by name only.
    ASSERT_EQ(file.Init(Write("[AdminNode]\nIAMPasswd=s3cr3t-value\nIAMUser=bob\n")), 0);

    EXPECT_TRUE(HasEntry(m_log, TRACE, "IniFile", "add value.ADMINNODE.IAMPASSWD=****"));
    EXPECT_TRUE(HasEntry(m_log, TRACE, "IniFile", "add value.ADMINNODE.IAMUSER"));
    // Neither value appears in any entry, masked or not.
    for (const ConfigLogEntry& entry : m_log.Entries()) {
        EXPECT_THAT(entry.text, ::testing::Not(HasSubstr("s3cr3t")));
        EXPECT_THAT(entry.text, ::testing::Not(HasSubstr("bob")));
    }
}

TEST_F(IniFileTest, RereadsOnlyWhenModificationTimeChanges)
{
    const std::string path = Write("[S]\nk=old\n");
    // Explicit times let the test choose whether a rewrite counts as a change.
    SetModifyTime(path, 1000000);
    CIniFile file(&m_log);
    ASSERT_EQ(file.Init(path), 0);

    // Same second: the change goes unnoticed.
    WriteWholeFile(path, "[S]\nk=new\n");
    SetModifyTime(path, 1000000);
    std::string text;
    ASSERT_EQ(file.GetStrValue("S", "k", text), 0);
    EXPECT_EQ(text, "old");

    // Only the new time triggers the reread.
    SetModifyTime(path, 1000001);
    ASSERT_EQ(file.GetStrValue("S", "k", text), 0);
    EXPECT_EQ(text, "new");

    // A file that broke keeps failing, and recovers once repaired.
    WriteWholeFile(path, "[S]\nbroken\n");
    // Each failed load stores no time, so both lookups reread the broken file and fail.
    SetModifyTime(path, 1000002);
    EXPECT_EQ(file.GetStrValue("S", "k", text), -1);
    EXPECT_TRUE(HasEntry(m_log, ERR, "IniFile", "Load conf fil failed. path =" + path));
    EXPECT_EQ(file.GetStrValue("S", "k", text), -1);
    WriteWholeFile(path, "[S]\nk=fixed\n");
    SetModifyTime(path, 1000003);
    ASSERT_EQ(file.GetStrValue("S", "k", text), 0);
    EXPECT_EQ(text, "fixed");

    // A file that disappears keeps what was read.
    std::remove(path.c_str());
    ASSERT_EQ(file.GetStrValue("S", "k", text), 0);
    EXPECT_EQ(text, "fixed");
}

TEST_F(IniFileTest, MissingFileLoadsEmpty)
{
    CIniFile file(&m_log);
    // An absent file loads with no sections rather than failing.
    ASSERT_EQ(file.Init(m_dir / "absent.ini"), 0);
    std::string text;
    EXPECT_EQ(file.GetStrValue("S", "k", text), -1);
    EXPECT_TRUE(HasEntry(m_log, ERR, "IniFile", "Get section failed. section=S"));
}

TEST_F(IniFileTest, WriteStrValueChangesMemoryOnly)
{
    const std::string path = Write("[S]\nk=old\n");
    CIniFile file(&m_log);
    ASSERT_EQ(file.Init(path), 0);

    // Names match in any case, and the file on disk keeps the old text.
    EXPECT_EQ(file.WriteStrValue("s", "K", "new"), 0);
    std::string text;
    ASSERT_EQ(file.GetStrValue("S", "k", text), 0);
    EXPECT_EQ(text, "new");
    EXPECT_EQ(ReadWholeFile(path), "[S]\nk=old\n");

    EXPECT_EQ(file.WriteStrValue("S", "absent", "v"), -1);  // never adds a key
    EXPECT_TRUE(HasEntry(m_log, ERR, "IniFile", "Set value failed, keyabsent valuev"));
    EXPECT_EQ(file.WriteStrValue("T", "k", "v"), -1);
    EXPECT_TRUE(HasEntry(m_log, ERR, "IniFile", "Get section failed.section=T"));
    EXPECT_EQ(file.WriteStrValue("S", "IAMPasswd", "hidden"), -1);
    // MaskSecret hides the value for the password key even in this failure message.
    EXPECT_TRUE(HasEntry(m_log, ERR, "IniFile", "Set value failed, keyIAMPasswd value****"));
}

TEST(IniFileStr2num, AcceptsOnlyCanonicalDecimal)
{
    // Accepts only digits with no leading zero up to INT_MAX. 2147483648 is one past it, and the
    // 20-digit text overflows long itself.
    const struct {
        const char* text;
        mp_int32 number;
    } cases[] = {
        {"0", 0},
        {"7", 7},
        {"10", 10},
        {"2147483647", INT_MAX},
        {"", -1},
        {"00", -1},
        {"007", -1},
        {"+5", -1},
        {"-1", -1},
        {" 5", -1},
        {"5 ", -1},
        {"1a", -1},
        {"2147483648", -1},
        {"4294967296", -1},
        {"99999999999999999999", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CIniFile::str2num(c.text), c.number) << '"' << c.text << '"';
    }
}

}  // namespace
