/*
 * Drives the three item kinds through refreshValue with real INI files written to the fixture's
 * directory, one per priority. It checks the value chosen, the lines logged about it, the masking
 * of secret defaults, the answers a kind gives for the other kind, and the order of Configkey.
 * Load writes and opens the files, and Refresh hands them to an item as a ConfigFiles list. Most
 * tests run a table of cases under SCOPED_TRACE, so a failure names its case.
 */
#include "config_value.h"

#include "config_test_util.h"
#include "test_log_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace {

using FileValues = std::vector<std::optional<std::string>>;  // nullopt: the file lacks the key

// The logger has a file, so that no held line outlives a test.
class ConfigValueTest : public LogFixture {
protected:

    // One file per entry, in order of priority, each with section General.
    std::vector<std::unique_ptr<CIniFile>> Load(const FileValues& values)
    {
        std::vector<std::unique_ptr<CIniFile>> files;
        for (size_t i = 0; i < values.size(); ++i) {
            const std::string path = FilePath(i);
            // A file for nullopt still has section General but holds Other=1 instead, so the key
            // is absent while the file still loads.
            WriteWholeFile(path, "[General]\n" + (values[i] ? "Item=" + *values[i] : std::string("Other=1")) + "\n");
            // Each file is built with m_log, the buffer the tests also inspect.
            files.push_back(std::make_unique<CIniFile>(&m_log));
            EXPECT_EQ(files.back()->Init(path), 0);
        }
        return files;
    }

    void Refresh(ConfigValueBase& value, const FileValues& values, const std::string& key = "Item")
    {
        // The files live until Refresh returns, after refreshValue has read them.
        const auto files = Load(values);
        ConfigFiles pointers;
        for (const auto& file : files) {
            pointers.push_back(file.get());
        }
        value.refreshValue("General", key, pointers, m_log);
    }

    // The file of priority `index` that Load wrote.
    std::string FilePath(size_t index) const { return m_dir / ("f" + std::to_string(index) + ".ini"); }

    // Collects the lines of every Refresh in a test, so HasEntry searches all of them.
    ConfigLogBuffer m_log;
};

TEST_F(ConfigValueTest, FirstUsableFileDecides)
{
    const struct {
        const char* name;
        int minValue, maxValue, defaultValue;
        FileValues files;
        int expected;
    } cases[] = {
        {"no file", 0, 5, 2, {}, 2},
        {"no file holds the key", 0, 5, 2, {std::nullopt, std::nullopt}, 2},
        {"single value", 0, 5, 2, {"3"}, 3},
        {"lower bound", 0, 5, 2, {"0"}, 0},
        {"upper bound", 0, 5, 2, {"5"}, 5},
        {"first out of range wins over a later good one", 0, 5, 2, {"9", "3"}, 2},
        {"leading zero passed over", 0, 5, 2, {"03", "3"}, 3},
        {"leading blank passed over", 0, 5, 2, {" 3", "3"}, 3},
        {"signs and letters passed over", 0, 5, 2, {"+5", "-1", "x", "4"}, 4},
        {"empty text passed over", 0, 5, 2, {"", "1"}, 1},
        {"beyond int passed over", 0, 5, 2, {"2147483648", "1"}, 1},
        {"key only in the last file", 0, 5, 2, {std::nullopt, std::nullopt, std::nullopt, "4"}, 4},
        {"default outside its range", 1048576, 2097152, 10485760, {}, 10485760},
        {"value equal to such a default is refused", 1048576, 2097152, 10485760, {"10485760"}, 10485760},
        {"range top", 1048576, 2097152, 10485760, {"2097152"}, 2097152},
        {"just above the top is not clamped", 1048576, 2097152, 10485760, {"2097153"}, 10485760},
        {"single-value range", 2048, 2048, 2048, {"4096"}, 2048},
    };
    // Traces: {"9","3"} stops at 9, outside 0..5, giving default 2; {"03","3"} skips 03 as no
    // plain number and takes 3. A default of 10485760 outside 1048576..2097152 is returned
    // unchecked, while the same text in a file is refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IntConfigValue value(c.minValue, c.maxValue, c.defaultValue);
        Refresh(value, c.files);
        int number = 0;
        value.getValue(number);
        EXPECT_EQ(number, c.expected);
    }
}

TEST_F(ConfigValueTest, EveryUnusableFileTextIsSaidWithTheValueTaken)
{
    // The fixed middle of every unusable-text line, between the file name and the value taken.
    const std::string refused = ", which is no plain decimal number from 0 to 5; use ";
    const struct {
        const char* name;
        FileValues files;
        std::vector<std::string> said;  // the WARN lines about file texts, in order
    } cases[] = {
        {"letters", {"abc"}, {"\"abc\" in " + FilePath(0) + refused + "the default value: 2"}},
        {"negative", {"-5"}, {"\"-5\" in " + FilePath(0) + refused + "the default value: 2"}},
        {"above the range", {"100000000"}, {"\"100000000\" in " + FilePath(0) + refused + "the default value: 2"}},
        {"empty text", {""}, {"\"\" in " + FilePath(0) + refused + "the default value: 2"}},
        {"passed over for a later file's value",
         {"abc", std::nullopt, "4"},
         {"\"abc\" in " + FilePath(0) + refused + "the value 4 of " + FilePath(2)}},
        {"each unusable text up to the deciding one",
         {"x", "9", "3"},
         {"\"x\" in " + FilePath(0) + refused + "the default value: 2",
          "\"9\" in " + FilePath(1) + refused + "the default value: 2"}},
        {"usable value", {"3"}, {}},
        {"no file holds the key", {std::nullopt}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A log per case, so only this case's lines are compared.
        ConfigLogBuffer log;
        IntConfigValue value(0, 5, 2);
        const auto files = Load(c.files);
        ConfigFiles pointers;
        for (const auto& file : files) {
            pointers.push_back(file.get());
        }
        value.refreshValue("General", "Item", pointers, log);
        std::vector<std::string> said;
        for (const ConfigLogEntry& entry : log.Entries()) {
            const std::string prefix = "Config item General.Item has the value ";
            // Only the unusable-text lines begin with this prefix; the absent-key and TRACE lines
            // are left out.
            if (entry.text.compare(0, prefix.size(), prefix) == 0) {
                EXPECT_EQ(entry.level, WARN);
                // These lines are marked to be kept until written, as IntConfigValue::refreshValue
                // logs them with CONFIG_LOG_KEPT.
                EXPECT_TRUE(entry.keepUntilLogged);
                said.push_back(entry.text.substr(prefix.size()));
            }
        }
        EXPECT_EQ(said, c.said);
    }
}

TEST_F(ConfigValueTest, TextAndAddressRules)
{
    const struct {
        const char* name;
        bool address;
        FileValues files;
        std::string expected;
    } cases[] = {
        {"text default", false, {}, "dflt"},
        {"text from the first file holding it", false, {std::nullopt, "b", "c"}, "b"},
        {"empty text is a value", false, {"", "b"}, ""},
        {"text verbatim", false, {" x ;y=z "}, " x ;y=z "},
        {"address", true, {"10.0.0.1"}, "10.0.0.1"},
        {"address found inside the text", true, {"10.0.0.255"}, "10.0.0.255"},
        {"address after leading text", true, {"x10.0.0.1"}, "x10.0.0.1"},
        {"no address", true, {"999.999.999.999"}, "127.0.0.1"},
        {"host name", true, {"backup-host"}, "127.0.0.1"},
        {"invalid first file gives the default", true, {"nope", "10.0.0.1"}, "127.0.0.1"},
        {"address from a later file", true, {std::nullopt, "10.1.2.3"}, "10.1.2.3"},
        {"address default", true, {}, "127.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both kinds are held as StringConfigValue, so the loop reaches the overriding
        // refreshValue through one pointer type.
        std::unique_ptr<StringConfigValue> value = c.address ? std::make_unique<IPStringConfigValue>("127.0.0.1")
                                                             : std::make_unique<StringConfigValue>("dflt");
        Refresh(*value, c.files);
        std::string text;
        value->getValue(text);
        EXPECT_EQ(text, c.expected);
    }
}

TEST_F(ConfigValueTest, LogsHowTheValueWasChosen)
{
    IntConfigValue level(0, 5, 2);
    Refresh(level, {});
    EXPECT_TRUE(HasEntry(m_log, WARN, "ConfigValue",
                         "Config item General.Item is not exist in config file, use the default value: 2"));
    // The same item is refreshed three times, and each refresh writes new files over the old
    // names.
    Refresh(level, {"9"});
    EXPECT_TRUE(HasEntry(m_log, WARN, "ConfigValue",
                         "Config item General.Item has the value \"9\" in " + FilePath(0) +
                             ", which is no plain decimal number from 0 to 5; use the default value: 2"));
    Refresh(level, {"4"});
    EXPECT_TRUE(HasEntry(m_log, TRACE, "ConfigValue", "The new value for General.Item is:4"));

    // The IP item logs its chosen value at INFO, the number item at TRACE.
    IPStringConfigValue address("127.0.0.1");
    Refresh(address, {"host"});
    EXPECT_TRUE(HasEntry(m_log, WARN, "ConfigValue",
                         "The value for General.Item in file is invalid,use the default value:127.0.0.1."));
    Refresh(address, {"10.0.0.1"});
    EXPECT_TRUE(HasEntry(m_log, INFO, "ConfigValue", "The new value for General.Item is:10.0.0.1"));
}

TEST_F(ConfigValueTest, SecretDefaultIsMasked)
{
    StringConfigValue secret("hunter2");
    Refresh(secret, {}, "IAMPasswd");
    EXPECT_TRUE(HasEntry(m_log, WARN, "ConfigValue",
                         "Config item General.IAMPasswd is not exist in config file, use the default value: ****"));
    // The secret must appear in no line at all, not only in the absent-key line.
    for (const ConfigLogEntry& entry : m_log.Entries()) {
        EXPECT_EQ(entry.text.find("hunter2"), std::string::npos) << entry.text;
    }
    // Secret keys are recognised by name; IAMUser is not one.
    EXPECT_TRUE(IsSecretConfigKey("DBPasswd"));
    EXPECT_TRUE(IsSecretConfigKey("OpenstackIAMUserPassword"));
    EXPECT_TRUE(IsSecretConfigKey("SK"));
    EXPECT_FALSE(IsSecretConfigKey("IAMUser"));
}

TEST_F(ConfigValueTest, KindsAnswerForTheOtherKind)
{
    IntConfigValue number(1, 30, 30);
    StringConfigValue text("x");
    std::string textOut = "junk";
    int numberOut = 0;
    // Each kind answers a read for the other kind with the base defaults, "" for text and -1 for a
    // number, even though textOut held junk.
    number.getValue(textOut);
    text.getValue(numberOut);
    EXPECT_EQ(textOut, "");
    EXPECT_EQ(numberOut, -1);
    EXPECT_EQ(number.getType(), CONFIG_READER_ITEM_VALUE_INT);
    EXPECT_EQ(text.getType(), CONFIG_READER_ITEM_VALUE_STRING);
    EXPECT_EQ(IPStringConfigValue("1.2.3.4").getType(), CONFIG_READER_ITEM_VALUE_STRING);
    EXPECT_EQ(number.getMinValue(), 1);
    EXPECT_EQ(number.getMaxValue(), 30);
    // Only the number kind overrides the range getters; text items report -1 for both.
    EXPECT_EQ(text.getMinValue(), -1);
    EXPECT_EQ(text.getMaxValue(), -1);

    // Fresh values read 0 and "" until a refresh; a clone refreshes alone.
    number.getValue(numberOut);
    EXPECT_EQ(numberOut, 0);
    // The clone is recomputed alone, as a reload needs while readers hold the original, which
    // still reads 0.
    std::unique_ptr<ConfigValueBase> copy = number.clone();
    copy->setToDefaultValue();
    copy->getValue(numberOut);
    EXPECT_EQ(numberOut, 30);
    number.getValue(numberOut);
    EXPECT_EQ(numberOut, 0);
}

TEST(ConfigkeyTest, OrdersBySectionThenKeyWithCase)
{
    // The section decides first: A < B even though z > a.
    EXPECT_TRUE(Configkey("A", "z") < Configkey("B", "a"));
    EXPECT_TRUE(Configkey("S", "a") < Configkey("S", "b"));
    EXPECT_TRUE(Configkey("General", "x") < Configkey("general", "x"));  // 'G' < 'g'
    EXPECT_FALSE(Configkey("S", "k") < Configkey("S", "k"));
}

}  // namespace
