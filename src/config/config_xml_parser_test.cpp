/*
 * Exercises CConfigXmlParser against a real file in a temporary directory. The fixture writes
 * kDocument with a fixed modification time and initialises a parser on it. Each test then drives
 * lookups, typed getters or SetValue, capturing what the parser prints to stdout so messages can
 * be compared exactly. The expectations fix several behaviours. Reloads depend only on the
 * modification time. A save writes the whole held document beside the file and replaces the file
 * only once the text is complete and would parse again. A failed load keeps the last good document
 * in use.
 */
#include "config_xml_parser.h"

#include "config_test_util.h"
#include "test_temp_dir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The one failure code expected from every refused lookup, conversion, load and change below.
const mp_int32 FAILED = ERROR_COMMON_READ_CONFIG_FAILED;

// Each General key tests one rule. Name has two attributes, and the first is read. Dup repeats,
// and the later one is found. NoAttr carries only text, and the numeric values feed the conversion
// table. The second General section and the Parent/Child nesting test which section a lookup
// reaches.
const char* const kDocument = R"(<?xml version="1.0" encoding="UTF-8"?>
<Config>
    <General>
        <LogLevel value="2"/>
        <Name other="a" value="b">text</Name>
        <Dup value="first"/>
        <Dup value="second"/>
        <NoAttr>text</NoAttr>
        <Flag value="true"/>
        <Two value="2"/>
        <Mixed value="12abc"/>
        <Padded value="  -7"/>
        <Huge value="99999999999"/>
        <Tiny value="-99999999999"/>
        <Fraction value="0.1"/>
        <Word value="abc"/>
    </General>
    <General>
        <Later value="never read"/>
    </General>
    <Parent>
        <Child>
            <Key value="deep"/>
            <Empty/>
        </Child>
    </Parent>
</Config>
)";

// Every TEST_F starts from kDocument loaded into m_parser with modification time 1000, so a later
// write with 2000 or 3000 counts as a change.
class ConfigXmlParserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fixed time 1000 lets tests make the file look changed or unchanged by choosing the
        // time they write next.
        WriteFile(kDocument, 1000);
        // ASSERT in SetUp stops the test body from running against a parser that never loaded.
        ASSERT_EQ(0, m_parser.Init(m_path));
    }
    // Writes the file and gives it a modification time of its own.
    void WriteFile(const std::string& text, time_t mtime) const
    {
        WriteWholeFile(m_path, text);
        SetModifyTime(m_path, mtime);
    }
    // The result of `call` and what it printed.
    static std::pair<mp_int32, std::string> Printed(const std::function<mp_int32()>& call)
    {
        // Capture must start before the call and end after it, so that only the call's own output
        // is collected.
        CaptureStdout();
        const mp_int32 result = call();
        return {result, GetCapturedStdout()};
    }
    // A two-level lookup that must succeed. The "untouched" default makes a success that never
    // wrote the value visible, and the section and key are streamed into any failure message.
    std::string Lookup(const std::string& section, const std::string& key)
    {
        std::string value = "untouched";
        EXPECT_EQ(0, m_parser.GetValueString(section, key, value)) << section << "." << key;
        return value;
    }

    TempDir m_dir;
    const std::string m_path = m_dir / "config.xml";
    CConfigXmlParser m_parser;
};

// The expected results map the lookup rule. Name yields "a" because the attribute named other
// comes first. Dup yields "second" because the last matching key wins. Later fails because only
// the first General section is searched. Section names match case-sensitively, and the root
// element is no section. Only a missing key inside a found section prints a message, and the
// three-level message has no trailing newline.
TEST_F(ConfigXmlParserTest, LookupsFindTheFirstAttributeOfTheLastKeyOfTheFirstSection)
{
    const struct {
        std::vector<std::string> path;  // sections, then the key
        mp_int32 result;
        const char* value;
        const char* printed;
    } cases[] = {
        {{"General", "LogLevel"}, 0, "2", ""},
        {{"General", "Name"}, 0, "a", ""},
        {{"General", "Dup"}, 0, "second", ""},
        {{"General", "NoAttr"}, FAILED, "untouched", "Section Name \"General\" Key \"NoAttr\" is not exist.\n"},
        {{"General", "Missing"}, FAILED, "untouched", "Section Name \"General\" Key \"Missing\" is not exist.\n"},
        {{"General", "Later"}, FAILED, "untouched", "Section Name \"General\" Key \"Later\" is not exist.\n"},
        {{"general", "LogLevel"}, FAILED, "untouched", ""},
        {{"Config", "General"}, FAILED, "untouched", ""},
        {{"Parent", "Child", "Key"}, 0, "deep", ""},
        {{"Parent", "Child", "Empty"},
         FAILED,
         "untouched",
         "Parent section name \"Parent\", child section name \"Child\", key \"Empty\" is not exist."},
        {{"Parent", "Other", "Key"}, FAILED, "untouched", ""},
        {{"Other", "Child", "Key"}, FAILED, "untouched", ""},
    };
    for (const auto& c : cases) {
        std::string value = "untouched";
        const auto [result, printed] = Printed([&] {
            // The path length picks the overload: two names are section and key, three are parent,
            // child and key.
            return c.path.size() == 2 ? m_parser.GetValueString(c.path[0], c.path[1], value)
                                      : m_parser.GetValueString(c.path[0], c.path[1], c.path[2], value);
        });
        // The trace names the case by its first two names, which is enough to tell the rows apart.
        SCOPED_TRACE(c.path[0] + "/" + c.path[1]);
        EXPECT_EQ(c.result, result);
        EXPECT_EQ(c.value, value);
        EXPECT_EQ(c.printed, printed);
    }
}

// Each row fixes all four conversions of one value. "true", "0.1" and "abc" give 0 as a boolean,
// so the boolean follows the integer reading. "12abc" stops at the first non-digit and "  -7"
// skips blanks and keeps its sign. The 11-digit values clamp to INT_MAX and INT_MIN as 32-bit
// integers but stay exact as 64-bit ones.
TEST_F(ConfigXmlParserTest, TypedGettersConvertLikeTheCLibrary)
{
    const struct {
        const char* key;
        mp_bool boolean;
        mp_int32 int32;
        mp_int64 int64;
        mp_float real;
    } cases[] = {
        {"LogLevel", 1, 2, 2, 2.0f},
        {"Flag", 0, 0, 0, 0.0f},  // the text true is no number
        {"Two", 1, 2, 2, 2.0f},
        {"Mixed", 1, 12, 12, 12.0f},
        {"Padded", 1, -7, -7, -7.0f},
        {"Huge", 1, INT_MAX, 99999999999LL, 99999999999.0f},
        {"Tiny", 1, INT_MIN, -99999999999LL, -99999999999.0f},
        {"Fraction", 0, 0, 0, 0.1f},
        {"Word", 0, 0, 0, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // The -1 sentinels show whether each getter wrote its out value.
        mp_bool boolean = -1;
        mp_int32 int32 = -1;
        mp_int64 int64 = -1;
        mp_float real = -1;
        EXPECT_EQ(0, m_parser.GetValueBool("General", c.key, boolean));
        EXPECT_EQ(0, m_parser.GetValueInt32("General", c.key, int32));
        EXPECT_EQ(0, m_parser.GetValueInt64("General", c.key, int64));
        EXPECT_EQ(0, m_parser.GetValueFloat("General", c.key, real));
        EXPECT_EQ(c.boolean, boolean);
        EXPECT_EQ(c.int32, int32);
        EXPECT_EQ(c.int64, int64);
        EXPECT_EQ(c.real, real);
    }

    // A failed lookup leaves the out value alone; the three-level forms convert too.
    mp_bool boolean = -1;
    mp_int32 int32 = -1;
    mp_int64 int64 = -1;
    mp_float real = -1;
    // The failure messages are captured only to keep them off the console; just the untouched out
    // values are checked.
    CaptureStdout();
    EXPECT_EQ(FAILED, m_parser.GetValueBool("General", "Missing", boolean));
    EXPECT_EQ(FAILED, m_parser.GetValueInt32("Parent", "Child", "Missing", int32));
    EXPECT_EQ(FAILED, m_parser.GetValueInt64("Nowhere", "Missing", int64));
    EXPECT_EQ(FAILED, m_parser.GetValueFloat("Parent", "Nowhere", "Key", real));
    (void)GetCapturedStdout();
    EXPECT_EQ(-1, boolean);
    EXPECT_EQ(-1, int32);
    EXPECT_EQ(-1, int64);
    EXPECT_EQ(-1.0f, real);
    // Time 2000 differs from the loaded 1000, so the next getter reloads. None of the element or
    // attribute names match kDocument, showing that the root's name is not checked and the first
    // attribute is read whatever its name.
    WriteFile("<C><P><S><K v=\"42\"/></S></P></C>", 2000);
    EXPECT_EQ(0, m_parser.GetValueBool("P", "S", "K", boolean));
    EXPECT_EQ(0, m_parser.GetValueInt32("P", "S", "K", int32));
    EXPECT_EQ(0, m_parser.GetValueInt64("P", "S", "K", int64));
    EXPECT_EQ(0, m_parser.GetValueFloat("P", "S", "K", real));
    EXPECT_EQ(1, boolean);
    EXPECT_EQ(42, int32);
    EXPECT_EQ(42, int64);
    EXPECT_EQ(42.0f, real);
}

TEST_F(ConfigXmlParserTest, LookupsFollowAnOutsideRewrite)
{
    // Nothing was written since SetUp, so the file still has the loaded time 1000.
    EXPECT_EQ(0, m_parser.HasFileChanged());
    WriteFile("<Config><General><LogLevel value=\"4\"/></General></Config>", 2000);
    EXPECT_EQ(1, m_parser.HasFileChanged());
    // The lookup reloads the changed file, after which HasFileChanged reports no change again.
    EXPECT_EQ("4", Lookup("General", "LogLevel"));
    EXPECT_EQ(0, m_parser.HasFileChanged());

    // The same modification time hides a rewrite: the time is the only sign looked at.
    WriteFile("<Config><General><LogLevel value=\"5\"/></General></Config>", 2000);
    // Time 2000 equals the time of the last load, so no reload happens and the old value is
    // returned.
    EXPECT_EQ("4", Lookup("General", "LogLevel"));
}

// SetValue writes into the first matching key and the first attribute, while lookups read the last
// matching key. That split is why Dup still reads "second" after the change.
TEST_F(ConfigXmlParserTest, SetValueChangesTheFirstKeyAndSavesTheDocument)
{
    EXPECT_EQ(0, m_parser.SetValue("General", "Dup", "changed"));
    EXPECT_EQ(0, m_parser.SetValue("General", "Name", "renamed"));
    EXPECT_EQ(0, m_parser.SetValue("Parent", "Child", "Key", "deeper"));
    // The save stores the saved file's time as the loaded one, so the parser does not see its own
    // write as outside.
    EXPECT_EQ(0, m_parser.HasFileChanged());  // its own save does not count as a change

    EXPECT_EQ("second", Lookup("General", "Dup"));  // the later one still wins the lookup
    EXPECT_EQ("renamed", Lookup("General", "Name"));
    std::string deep;
    EXPECT_EQ(0, m_parser.GetValueString("Parent", "Child", "Key", deep));
    EXPECT_EQ("deeper", deep);

    // The file holds the whole document, indented, with each attribute keeping its name.
    const std::string saved = ReadWholeFile(m_path);
    // The saved text is re-indented (eight spaces at this depth), and the second Dup and the
    // unread second General section survive.
    EXPECT_NE(std::string::npos, saved.find("<Dup value=\"changed\"/>\n        <Dup value=\"second\"/>"));
    EXPECT_NE(std::string::npos, saved.find("<Name other=\"renamed\" value=\"b\">text</Name>"));
    EXPECT_NE(std::string::npos, saved.find("<Later value=\"never read\"/>"));
    // A fresh parser proves the change reached the disk, not just the held document.
    CConfigXmlParser reader;
    ASSERT_EQ(0, reader.Init(m_path));
    std::string value;
    EXPECT_EQ(0, reader.GetValueString("Parent", "Child", "Key", value));
    EXPECT_EQ("deeper", value);

    // A change works on the document last read: an outside rewrite since is overwritten.
    WriteFile("<Config><General><LogLevel value=\"9\"/></General></Config>", 3000);
    EXPECT_EQ(0, m_parser.SetValue("General", "LogLevel", "3"));
    EXPECT_EQ("3", Lookup("General", "LogLevel"));
    EXPECT_NE(std::string::npos, ReadWholeFile(m_path).find("<Dup value=\"changed\"/>"));
}

// Each row is a change the parser refuses, with its exact output. Missing sections print
// "GetChildElement failed." only in the two-level form and nothing in the three-level form. Only
// the two-level key message lacks a newline.
TEST_F(ConfigXmlParserTest, SetValueRefusals)
{
    const struct {
        std::vector<std::string> path;  // sections, then the key
        const char* printed;
    } cases[] = {
        {{"General", "NoAttr"}, "attribute can not be find, Key is NoAttr."},
        {{"General", "Missing"}, "attribute can not be find, Key is Missing."},
        {{"General", "Later"}, "attribute can not be find, Key is Later."},
        {{"Nowhere", "Key"}, "GetChildElement failed.\n"},
        {{"Parent", "Child", "Empty"}, "attribute can not be find, Key is Empty"},
        {{"Parent", "Child", "Missing"}, "attribute can not be find, Key is Missing"},
        {{"Parent", "Nowhere", "Key"}, ""},
        {{"Nowhere", "Child", "Key"}, ""},
    };
    // Compared after the loop to prove that no refused change touched the file.
    const std::string before = ReadWholeFile(m_path);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path[0] + "/" + c.path[1]);
        const auto [result, printed] = Printed([&] {
            return c.path.size() == 2 ? m_parser.SetValue(c.path[0], c.path[1], "x")
                                      : m_parser.SetValue(c.path[0], c.path[1], c.path[2], "x");
        });
        EXPECT_EQ(FAILED, result);
        EXPECT_EQ(c.printed, printed);
    }
    EXPECT_EQ(before, ReadWholeFile(m_path));

    // Once the file is gone, lookups answer from the held document but changes are refused.
    std::filesystem::remove(m_path);
    // With the file gone its time cannot be read, which does not count as a change, so the held
    // document still answers.
    EXPECT_EQ("2", Lookup("General", "LogLevel"));
    // A change first checks that the file exists and prints its path when it does not.
    const auto [result, printed] = Printed([&] { return m_parser.SetValue("General", "LogLevel", "3"); });
    EXPECT_EQ(FAILED, result);
    EXPECT_EQ("Config file is not exist, path is \"" + m_path + "\".\n", printed);
}

// The link is swapped only after Init, so the parser's path later resolves to a device while the
// document it holds is still kDocument.
TEST_F(ConfigXmlParserTest, AFailedSaveIsReportedAndChangesNothing)
{
    // The file is reached through a link, which is turned to a device: only
    // a regular file is replaced.
    const std::string link = m_dir / "link.xml";
    std::filesystem::create_symlink(m_path, link);
    CConfigXmlParser parser;
    ASSERT_EQ(0, parser.Init(link));
    std::filesystem::remove(link);
    std::filesystem::create_symlink("/dev/full", link);

    const auto [result, printed] = Printed([&] { return parser.SetValue("General", "LogLevel", "3"); });
    EXPECT_EQ(FAILED, result);
    // The message carries the errno of the failed save, pinned exactly here.
    EXPECT_EQ("Save config xml file failed, errno=22.\n", printed);
    // The three-level form goes through the same save and fails the same way.
    EXPECT_EQ(FAILED, Printed([&] { return parser.SetValue("Parent", "Child", "Key", "x"); }).first);

    std::filesystem::remove(link);
    // With the link back, the target still has time 1000, so no reload happens and the lookups
    // below read the held document. This shows the failed changes were not kept in memory either.
    std::filesystem::create_symlink(m_path, link);
    std::string value;
    EXPECT_EQ(0, parser.GetValueString("General", "LogLevel", value));
    EXPECT_EQ("2", value);
    EXPECT_EQ(0, parser.GetValueString("Parent", "Child", "Key", value));
    EXPECT_EQ("deep", value);
    EXPECT_EQ(kDocument, ReadWholeFile(m_path));
}

// The names in the directory of the file.
std::vector<std::string> Names(const std::string& directory)
{
    // Sorted so the comparison does not depend on the directory's iteration order.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A save that runs out of room part-way (the process's file-size limit stops
// it at 100 bytes) leaves the file whole: the new document is written beside
// it and takes its place only once it is complete.
TEST_F(ConfigXmlParserTest, ASaveCutShortLeavesTheFileWhole)
{
    // SIGXFSZ is ignored so that passing the size limit makes the write fail with EFBIG instead of
    // ending the process. The old handler and limit are restored before the lambda returns. If a
    // setup call fails, the lambda returns 0 without changing anything, and the FAILED expectation
    // then fails.
    const auto [result, printed] = Printed([&] {
        struct sigaction ignore {};
        struct sigaction previous {};
        ignore.sa_handler = SIG_IGN;
        struct rlimit limit {};
        if (sigaction(SIGXFSZ, &ignore, &previous) != 0 || getrlimit(RLIMIT_FSIZE, &limit) != 0) {
            return 0;
        }
        const struct rlimit saved = limit;
        // At 100 bytes, well short of kDocument, the write is cut short part-way through.
        limit.rlim_cur = 100;
        const bool limited = setrlimit(RLIMIT_FSIZE, &limit) == 0;
        const mp_int32 changed = limited ? m_parser.SetValue("General", "LogLevel", "3") : 0;
        (void)setrlimit(RLIMIT_FSIZE, &saved);
        (void)sigaction(SIGXFSZ, &previous, nullptr);
        return changed;
    });
    EXPECT_EQ(FAILED, result);
    EXPECT_EQ("Save config xml file failed, errno=" + std::to_string(EFBIG) + ".\n", printed);
    EXPECT_EQ(kDocument, ReadWholeFile(m_path));
    // Only config.xml remains, so the partly written file beside it was removed.
    EXPECT_EQ((std::vector<std::string>{"config.xml"}), Names(m_dir.Path()));
    // The held document also keeps the old value after the failed save.
    EXPECT_EQ("2", Lookup("General", "LogLevel"));
}

// A save through a link replaces the file the link names, which keeps its
// mode; the link stays a link.
TEST_F(ConfigXmlParserTest, ASaveReplacesTheLinkedFileWithItsMode)
{
    const std::string link = m_dir / "link.xml";
    // The relative target is resolved from the link's own directory, which is m_dir.
    std::filesystem::create_symlink("config.xml", link);
    // An unusual mode, so that a kept mode cannot be confused with a default one.
    ASSERT_EQ(0, chmod(m_path.c_str(), 0604));
    CConfigXmlParser parser;
    ASSERT_EQ(0, parser.Init(link));
    EXPECT_EQ(0, parser.SetValue("General", "LogLevel", "3"));

    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_NE(std::string::npos, ReadWholeFile(m_path).find("<LogLevel value=\"3\"/>"));
    struct stat st {};
    ASSERT_EQ(0, stat(m_path.c_str(), &st));
    // The mask drops the file-type bits and keeps the permission and special bits.
    EXPECT_EQ(0604u, st.st_mode & 07777);
    // No leftover file beside the replaced one, and the link itself was not replaced.
    EXPECT_EQ((std::vector<std::string>{"config.xml", "link.xml"}), Names(m_dir.Path()));
}

// tinyxml2 takes in a document with text after its root element, but prints
// that text where its own parser refuses it: such a document is not saved,
// and the file keeps what it holds.
TEST_F(ConfigXmlParserTest, ADocumentThatWouldNotLoadAgainIsNotSaved)
{
    const std::string text = "<Config><General><LogLevel value=\"2\"/></General></Config>x</c>";
    WriteFile(text, 2000);
    // The trailing text does not stop the load, so the value is found.
    ASSERT_EQ("2", Lookup("General", "LogLevel"));

    const auto [result, printed] = Printed([&] { return m_parser.SetValue("General", "LogLevel", "3"); });
    EXPECT_EQ(FAILED, result);
    // find() equal to 0 means the output starts with this message; the code after it is not
    // pinned.
    EXPECT_EQ(0u, printed.find("Config xml document would not load again, ret=")) << printed;
    EXPECT_EQ(text, ReadWholeFile(m_path));
    EXPECT_EQ("2", Lookup("General", "LogLevel"));
}

TEST_F(ConfigXmlParserTest, MalformedFilesGiveTheFailureCodeAndNoPartialAnswers)
{
    // The unclosed Oops element makes this document fail to parse.
    const std::string broken = "<Config><General><LogLevel value=\"7\"/></General><Oops></Config>";
    // A good document stays in use while the file does not parse.
    WriteFile(broken, 2000);
    // A failed reload keeps the good document from SetUp, so the lookup still answers "2" while
    // printing the load error.
    const auto [lookup, printed] = Printed([&] {
        std::string value;
        const mp_int32 result = m_parser.GetValueString("General", "LogLevel", value);
        // The two checks are folded into one code because Printed takes a call returning mp_int32.
        return result == 0 && value == "2" ? 0 : -1;
    });
    EXPECT_EQ(0, lookup);
    EXPECT_EQ(0u, printed.find("Load config xml file failed, ret="));
    // Load() itself reports the failure; only lookups fall back to the held document.
    EXPECT_EQ(FAILED, Printed([&] { return m_parser.Load(); }).first);

    // Never a good one: every lookup tries again and fails until the file is mended.
    CConfigXmlParser parser;
    // A parser that never loaded a good document has nothing to fall back on.
    const auto [init, initPrinted] = Printed([&] { return parser.Init(m_path); });
    EXPECT_EQ(FAILED, init);
    EXPECT_EQ(0u, initPrinted.find("Load config xml file failed, ret="));
    std::string value;
    // Every attempt prints the load error again, because a failed load records no time and so the
    // file keeps counting as changed.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto [result, again] = Printed([&] { return parser.GetValueString("General", "LogLevel", value); });
        EXPECT_EQ(FAILED, result);
        EXPECT_EQ(0u, again.find("Load config xml file failed, ret="));
    }
    EXPECT_EQ(FAILED, Printed([&] { return parser.SetValue("General", "LogLevel", "1"); }).first);
    // The same time 2000 still counts as a change, because no load ever succeeded to record a
    // time.
    WriteFile("<Config><General><LogLevel value=\"8\"/></General></Config>", 2000);
    EXPECT_EQ(0, parser.GetValueString("General", "LogLevel", value));
    EXPECT_EQ("8", value);
}

TEST(ConfigXmlParserStartTest, WithoutAFileNothingIsAnswered)
{
    TempDir dir;
    const std::string path = dir / "late.xml";
    CConfigXmlParser parser;
    std::string value = "untouched";
    // With no path yet there is no time to compare, so no change is reported.
    EXPECT_EQ(0, parser.HasFileChanged());
    EXPECT_EQ(FAILED, parser.GetValueString("General", "LogLevel", value));
    CaptureStdout();
    // Only SetValue prints for a missing file, here with the empty path it holds before Init.
    EXPECT_EQ(FAILED, parser.SetValue("General", "LogLevel", "1"));
    // The failed Init still keeps the path, which the later lookups use once the file appears.
    EXPECT_EQ(FAILED, parser.Init(path));
    EXPECT_EQ("Config file is not exist, path is \"\".\nConfig file is not exist, path is \"" + path + "\".\n",
              GetCapturedStdout());
    EXPECT_EQ(FAILED, parser.GetValueString("General", "LogLevel", value));

    // Once the file exists a change still needs a lookup first, which loads it.
    WriteWholeFile(path, "<Config><General><LogLevel value=\"1\"/></General></Config>");
    // SetValue does not load the file itself; it needs the held document that a lookup loads
    // first.
    EXPECT_EQ(FAILED, parser.SetValue("General", "LogLevel", "2"));
    EXPECT_EQ(0, parser.GetValueString("General", "LogLevel", value));
    EXPECT_EQ("1", value);
    EXPECT_EQ(0, parser.SetValue("General", "LogLevel", "2"));
    EXPECT_EQ(0, parser.GetValueString("General", "LogLevel", value));
    EXPECT_EQ("2", value);
    // GetInstance returns the same object on every call.
    EXPECT_EQ(&CConfigXmlParser::GetInstance(), &CConfigXmlParser::GetInstance());
}

}  // namespace
