// The configuration writer's model of its files: parsing, duplicates across
// files, changes to the model and the written form.
#include "config_writer.h"

#include "config_test_util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ::testing::ElementsAreArray;

// This is the module name the writer's log entries are checked against.
const char* const kModule = "ConfigWriter";

// One line per section header and entry: "[name]", then
// "section.key=value {comment|comment}".
std::vector<std::string> Render(const ConfigItems& items)
{
    std::vector<std::string> lines;
    for (const auto& [name, entries] : items) {
        lines.push_back("[" + name + "]");
        for (const ConfigWriteValue& entry : entries) {
            std::string comments;
            // Comments are joined with "|". A blank line's empty comment still shows as an empty
            // part, as in "{; first comment|}".
            for (size_t i = 0; i < entry.getComments().size(); ++i) {
                comments += (i == 0 ? "" : "|") + entry.getComments()[i];
            }
            lines.push_back(entry.getSectionName() + "." + entry.getKeyName() + "=" + entry.getValue() + " {" +
                            comments + "}");
            // The parser never sets a value type, so every parsed entry must keep the default
            // string type.
            EXPECT_EQ(entry.getValueType(), CONFIG_ITEM_VALUE_TYPE_STRING);
        }
    }
    return lines;
}

using ConfigWriterModelTest = ConfigFixture;

// One parse case: the file text, the expected code, and either the rendered model or the ERR
// message that names the failing line.
struct ParseRow {
    const char* name;
    std::string text;
    WRITE_CONFIG_RC_E rc;
    std::vector<std::string> model;  // when rc is 0
    std::string error;               // the ERR line when rc is not 0
};

TEST_F(ConfigWriterModelTest, ParsesFilesIntoTheModel)
{
    // This value checks that a line far longer than usual is kept whole.
    const std::string longValue(5000, 'v');
    // Trace of the first row. "; first comment" and the blank line gather in pending and become
    // the comments of the "[General]" header entry. "; second comment" goes to LogLevel, whose key
    // and value are trimmed. The last blank line, "; last comment" and the empty read at end of
    // file stay in pending and are dropped.
    const ParseRow rows[] = {
        {"seven-line example: trailing comments dropped",
         "; first comment\n\n[General]\n; second comment\n  LogLevel   =   2   \n\n; last comment\n",
         WRITE_CONFIG_OK,
         {"[General]", "General.= {; first comment|}", "General.LogLevel=2 {; second comment}"},
         ""},
        {"carriage-return line ends", "; first\r\n\r\n[General]\r\nLogLevel=2\r\n", WRITE_CONFIG_OK,
         {"[General]", "General.= {; first|}", "General.LogLevel=2 {}"}, ""},
        {"last line without a line end", "[S]\nk=v", WRITE_CONFIG_OK, {"[S]", "S.= {}", "S.k=v {}"}, ""},
        {"empty file", "", WRITE_CONFIG_OK, {}, ""},
        {"only comments", "; a\n\n;b\n", WRITE_CONFIG_OK, {}, ""},
        {"'=' inside the value, empty value, tabs trimmed", "[S]\na=b=c\nempty=\n\tt\t=\tx y\t\n", WRITE_CONFIG_OK,
         {"[S]", "S.= {}", "S.a=b=c {}", "S.empty= {}", "S.t=x y {}"}, ""},
        {"'#' with '=' is an item", "[S]\n#k=v\n", WRITE_CONFIG_OK, {"[S]", "S.= {}", "S.#k=v {}"}, ""},
        {"section name trimmed, text after ']' ignored, empty name", "[ A ] tail\n[]\nk=v\n", WRITE_CONFIG_OK,
         {"[A]", "A.= {}", "[]", ".= {}", ".k=v {}"}, ""},
        {"names differing in case are different", "[general]\nk=1\nK=2\n[General]\nk=3\n", WRITE_CONFIG_OK,
         {"[general]", "general.= {}", "general.k=1 {}", "general.K=2 {}", "[General]", "General.= {}",
          "General.k=3 {}"},
         ""},
        {"one key in two sections", "[A]\nk=1\n;c\n[B]\nk=2\n", WRITE_CONFIG_OK,
         {"[A]", "A.= {}", "A.k=1 {}", "[B]", "B.= {;c}", "B.k=2 {}"}, ""},
        {"lines of any length", "[S]\nk=" + longValue + "\n", WRITE_CONFIG_OK,
         {"[S]", "S.= {}", "S.k=" + longValue + " {}"}, ""},
        {"'#' without '='", "[S]\n#x\n", WRITE_CONFIG_FORMAT_ERROR, {}, "Item line(#x) no sign '='. Line no:2"},
        {"item before any section", "; c\nk=v\n[S]\n", WRITE_CONFIG_FORMAT_ERROR, {},
         "This config has not begin with section. Line no:2"},
        {"key repeated in a section", "[S]\na=1\n a = 2\n", WRITE_CONFIG_FORMAT_ERROR, {},
         "Item(a) key has exist. Line no:3"},
        {"section repeated", "[General]\nk=1\n[ General ]\n", WRITE_CONFIG_FORMAT_ERROR, {},
         "Section(General) has exist. Line no:3"},
        {"item line beginning with '='", "[S]\n =v\n", WRITE_CONFIG_FORMAT_ERROR, {},
         "Item line(=v) key is empty. Line no:2"},
        {"section line without ']'", "\n[General\n", WRITE_CONFIG_FORMAT_ERROR, {},
         "Section line([General) no sign ']'. Line no:2"},
    };
    for (const ParseRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row rewrites the same file, so no row sees another row's text.
        WriteConf("parsed.ini", row.text);
        ConfigItems items;
        ConfigLogBuffer log;
        EXPECT_EQ(ConfigWriterImpl::readConfigFile(ConfPath("parsed.ini"), items, log), row.rc);
        if (row.rc == WRITE_CONFIG_OK) {
            EXPECT_THAT(Render(items), ElementsAreArray(row.model));
            // A successful parse writes nothing to the log.
            EXPECT_TRUE(log.Entries().empty());
        } else {
            EXPECT_TRUE(HasEntry(log, ERR, kModule, row.error));
            // Section errors begin with "Section", and that decides which of readLine's two
            // messages the row expects.
            const bool sectionLine = row.error.rfind("Section", 0) == 0;
            EXPECT_TRUE(HasEntry(log, ERR, kModule, sectionLine ? "Read section error." : "Read item line error."));
            // readConfigFile adds its own line on top of readLine's message.
            EXPECT_TRUE(HasEntry(log, ERR, kModule, "Read line error."));
        }
    }
}

TEST_F(ConfigWriterModelTest, FilesThatCannotBeRead)
{
    ConfigLogBuffer log;
    ConfigItems items;
    const std::string missing = ConfPath("missing.ini");
    EXPECT_EQ(ConfigWriterImpl::readConfigFile(missing, items, log), WRITE_CONFIG_FILE_NOT_EXIST);
    EXPECT_TRUE(HasEntry(log, ERR, kModule, "Config file(" + missing + ") does not exist or can't read."));

    // A directory opens but breaks off at the first read.
    EXPECT_EQ(ConfigWriterImpl::readConfigFile(ConfDir(), items, log), WRITE_CONFIG_LAST_RC);
    EXPECT_TRUE(HasEntry(log, ERR, kModule, "Config file read failed."));
    // Nothing is parsed, because the very first read fails.
    EXPECT_TRUE(items.empty());
}

// Parses text through a file in a fresh temporary directory, expecting success, and returns the
// model.
ConfigItems ParseText(const std::string& text)
{
    ConfigItems items;
    ConfigLogBuffer log;
    TempDir dir;
    WriteWholeFile(dir / "f.ini", text);
    EXPECT_EQ(ConfigWriterImpl::readConfigFile(dir / "f.ini", items, log), WRITE_CONFIG_OK) << text;
    return items;
}

struct DuplicateRow {
    const char* name;
    std::vector<std::string> files;
    bool duplicate;
    std::string error;
};

// Each row parses its texts into one file list. The path given with each file plays no part in the
// comparison.
TEST_F(ConfigWriterModelTest, ItemsInTwoFiles)
{
    const DuplicateRow rows[] = {
        {"one file", {"[General]\nLogLevel=1\n"}, false, ""},
        {"one section, different keys", {"[General]\nLogLevel=1\n", "[General]\nLogCount=2\n"}, false, ""},
        {"one key, different sections", {"[General]\nLogLevel=1\n", "[Other]\nLogLevel=1\n"}, false, ""},
        {"one key, sections differing in case", {"[General]\nLogLevel=1\n", "[general]\nLogLevel=1\n"}, false, ""},
        {"same key in General of both",
         {"[General]\nLogCount=3\nLogLevel=1\n", "[Other]\nx=1\n[General]\nLogLevel=2\n"},
         true,
         "Config item(General.LogLevel) duplicate."},
        {"first and third of three files",
         {"[A]\nk=1\n", "[B]\nk=1\n", "[C]\nc=1\n[A]\nk=2\n"},
         true,
         "Config item(A.k) duplicate."},
    };
    for (const DuplicateRow& row : rows) {
        SCOPED_TRACE(row.name);
        ConfigItemsInFile files;
        for (const std::string& text : row.files) {
            files.emplace_back(ParseText(text), "path");
        }
        ConfigLogBuffer log;
        EXPECT_EQ(ConfigWriterImpl::hasDuplicateItemInFile(files, log), row.duplicate);
        if (row.duplicate) {
            EXPECT_TRUE(HasEntry(log, ERR, kModule, row.error));
        }
    }
}

struct ChangeRow {
    const char* name;
    const char* section;
    const char* key;
    bool addWhenMissing;
    WRITE_CONFIG_RC_E rc;
    std::vector<std::string> model;
};

TEST_F(ConfigWriterModelTest, ChangesToOneFile)
{
    // The ";c" line becomes a comment of "m", so changes to m must keep it.
    const std::string text = "[A]\nk=1\n;c\nm=2\n[B]\nk=3\n";
    const std::vector<std::string> unchanged = {"[A]",    "A.= {}", "A.k=1 {}", "A.m=2 {;c}",
                                                "[B]",    "B.= {}", "B.k=3 {}"};
    const ChangeRow rows[] = {
        {"first section of the name, comments kept", "A", "m", false, WRITE_CONFIG_OK,
         {"[A]", "A.= {}", "A.k=1 {}", "A.m=new {;c}", "[B]", "B.= {}", "B.k=3 {}"}},
        {"key of another section", "B", "k", false, WRITE_CONFIG_OK,
         {"[A]", "A.= {}", "A.k=1 {}", "A.m=2 {;c}", "[B]", "B.= {}", "B.k=new {}"}},
        {"key in another case", "A", "K", false, WRITE_CONFIG_ITEM_NOT_EXIST, unchanged},
        {"section in another case", "a", "k", false, WRITE_CONFIG_ITEM_NOT_EXIST, unchanged},
        {"missing key", "A", "x", false, WRITE_CONFIG_ITEM_NOT_EXIST, unchanged},
        {"missing section", "C", "x", false, WRITE_CONFIG_ITEM_NOT_EXIST, unchanged},
        {"missing key added", "A", "x", true, WRITE_CONFIG_OK,
         {"[A]", "A.= {}", "A.k=1 {}", "A.m=2 {;c}", "A.x=new {}", "[B]", "B.= {}", "B.k=3 {}"}},
        {"missing section added", "C", "x", true, WRITE_CONFIG_OK,
         {"[A]", "A.= {}", "A.k=1 {}", "A.m=2 {;c}", "[B]", "B.= {}", "B.k=3 {}", "[C]", "C.= {}", "C.x=new {}"}},
    };
    for (const ChangeRow& row : rows) {
        SCOPED_TRACE(row.name);
        ConfigItems items = ParseText(text);
        // Rows that expect WRITE_CONFIG_ITEM_NOT_EXIST must leave the model exactly as parsed.
        // Names must match in case.
        EXPECT_EQ(ConfigWriterImpl::changeConfigItem(items, row.section, row.key, "new", row.addWhenMissing), row.rc);
        EXPECT_THAT(Render(items), ElementsAreArray(row.model));
    }

    // An empty key names the header entry: applied, and nothing written changes.
    ConfigLogBuffer log;
    ConfigItems items = ParseText(text);
    EXPECT_EQ(ConfigWriterImpl::changeConfigItem(items, "A", "", "new", false), WRITE_CONFIG_OK);
    ASSERT_EQ(ConfigWriterImpl::writeConfigFile(ConfPath("out.ini"), items, log), WRITE_CONFIG_OK);
    // The written text shows that the header entry's value is never written.
    EXPECT_EQ(ReadWholeFile(ConfPath("out.ini")), "[A]\nk=1\n;c\nm=2\n[B]\nk=3\n");
}

TEST_F(ConfigWriterModelTest, WritesTheNormalForm)
{
    // This text touches every rule of the written form: leading comments, a white-space line, a
    // section name with padding and a tail, a padded comment, padded keys and values, a '#' key,
    // an empty value, and a trailing comment.
    const ConfigItems items =
        ParseText("; head\n\t\n[ General ]  tail\n  ; note  \n LogLevel =  2 \n#k = v\n\n[B]\nx=\n; trailing\n");
    ConfigLogBuffer log;
    const std::string path = ConfPath("out.ini");
    WriteWholeFile(path, std::string(10000, 'x'));  // an existing file is replaced whole
    ASSERT_EQ(ConfigWriterImpl::writeConfigFile(path, items, log), WRITE_CONFIG_OK);
    // Leading comments and blank lines are kept, and every line is trimmed. Section tails and the
    // spaces around '=' are gone. The trailing comment is dropped, because no entry follows it.
    EXPECT_EQ(ReadWholeFile(path), "; head\n\n[General]\n; note\nLogLevel=2\n#k=v\n\n[B]\nx=\n");
    // The file has two sections, General and B.
    EXPECT_TRUE(HasEntry(log, DEBUG, kModule, "Config file section number: 2"));
    // The written form reads back as the same model.
    EXPECT_EQ(Render(ParseText(ReadWholeFile(path))), Render(items));

    // The parent directory does not exist, so the file cannot be opened for writing.
    const std::string unwritable = ConfPath("missing/out.ini");
    EXPECT_EQ(ConfigWriterImpl::writeConfigFile(unwritable, items, log), WRITE_CONFIG_WRITE_ERROR);
    EXPECT_TRUE(HasEntry(log, ERR, kModule, "Config file(" + unwritable + ") does not exist or can't write."));
}

TEST(ConfigWriteValueTest, ConstructorsAndClear)
{
    // This value is the largest std::uint64_t, and it must come back in full decimal.
    ConfigWriteValue number("General", "LogLevel", std::uint64_t{18446744073709551615u}, CONFIG_ITEM_VALUE_TYPE_INT,
                            0, 5);
    EXPECT_EQ(number.getValue(), "18446744073709551615");
    EXPECT_EQ(number.getValueType(), CONFIG_ITEM_VALUE_TYPE_INT);
    EXPECT_EQ(ConfigWriteValue("S", "k", 0, CONFIG_ITEM_VALUE_TYPE_INT).getValue(), "0");

    // A string value given with the integer type keeps that type until clear().
    ConfigWriteValue text("S", "k", "v", CONFIG_ITEM_VALUE_TYPE_INT);
    text.addComment("; c");
    text.addComment("");
    EXPECT_EQ(text.getComments(), (std::vector<std::string>{"; c", ""}));
    // The copy must keep its own fields and comments after the original is cleared.
    const ConfigWriteValue copy = text;
    text.clear();
    EXPECT_EQ(text.getSectionName() + text.getKeyName() + text.getValue(), "");
    EXPECT_TRUE(text.getComments().empty());
    // clear() also puts the type back to string.
    EXPECT_EQ(text.getValueType(), CONFIG_ITEM_VALUE_TYPE_STRING);
    EXPECT_EQ(copy.getSectionName() + copy.getKeyName() + copy.getValue(), "Skv");
    EXPECT_EQ(copy.getComments().size(), 2u);
}

}  // namespace
