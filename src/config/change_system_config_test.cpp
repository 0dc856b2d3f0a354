/*
 * Tests the configuration-change holder through its public calls: document-to-item conversion with
 * the ERR lines it logs, the node table's attempt counts, merging of sets, and comparison with the
 * values in force. Documents are parsed from JSON text and copies are compared as compact JSON.
 * The holder is one process-wide object, so the node-table and merge tests see what earlier tests
 * left in it.
 */
#include "change_system_config.h"

#include "config_test_util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

Json::Value Parse(const std::string& text)
{
    Json::CharReaderBuilder builder;
    Json::Value value;
    std::string errors;
    std::istringstream in(text);
    // A parse failure is recorded but the value is still returned, so the case goes on.
    if (!Json::parseFromStream(builder, in, &value, &errors)) {
        ADD_FAILURE() << "not JSON: " << text << ": " << errors;
    }
    return value;
}

// Compact JSON text, keys in name order.
std::string Text(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    // No indentation gives one line, as in {"a":1}; object keys come out in name order.
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

using Item = std::tuple<std::string, std::string, std::string, CONFIG_ITEM_VALUE_TYPE>;

// Flattens writer items into tuples so rows can be compared with EXPECT_EQ and printed.
std::vector<Item> Items(const std::vector<ConfigWriteValue>& values)
{
    std::vector<Item> items;
    for (const ConfigWriteValue& value : values) {
        // Items made from a document carry no comments.
        EXPECT_TRUE(value.getComments().empty());
        items.emplace_back(value.getSectionName(), value.getKeyName(), value.getValue(), value.getValueType());
    }
    return items;
}

class ChangeSystemConfigTest : public ConfigFixture {
protected:
    // Every writer line must be an ERR with request id 0; they are returned in written order.
    std::vector<LogRecord> WriterErrors() const
    {
        std::vector<LogRecord> errors;
        for (const LogRecord& line : Records()) {
            if (line.module == "ConfigWriter") {
                EXPECT_EQ("ERR", line.level);
                EXPECT_EQ(0u, line.requestId);
                errors.push_back(line);
            }
        }
        return errors;
    }
};

// Rows also check the log: each bad document writes exactly one ERR line, each good one none.
TEST_F(ChangeSystemConfigTest, DocumentValuesBecomeWriterItems)
{
    const auto INT = CONFIG_ITEM_VALUE_TYPE_INT;
    const auto STRING = CONFIG_ITEM_VALUE_TYPE_STRING;
    const struct {
        const char* document;
        std::vector<Item> items;
        const char* error;  // the one ERR line expected, or nullptr
    } cases[] = {
        {R"({"configs":{"General":{"LogCount":3,"LogPath":"x"}}})",
         {{"General", "LogCount", "3", INT}, {"General", "LogPath", "x", STRING}},
         nullptr},
        {R"({"configs":{"b":{"y":"1","x":2},"a":{"z":""}},"isInitSyncConfig":true})",
         {{"a", "z", "", STRING}, {"b", "x", "2", INT}, {"b", "y", "1", STRING}},
         nullptr},
        {R"({"configs":{"S":{"k":5.0}}})", {{"S", "k", "5", INT}}, nullptr},
        {R"({"configs":{"S":{"k":0}}})", {{"S", "k", "0", INT}}, nullptr},
        {R"({"configs":{"S":{"k":4294967295}}})", {{"S", "k", "4294967295", INT}}, nullptr},
        {R"({"configs":{}})", {}, nullptr},
        {R"({"configs":{"S":{}}})", {}, nullptr},
        {R"({"configs":{"S":{"a":"1","k":4294967296}}})", {}, "k not is string or int. config:4294967296"},
        {R"({"configs":{"S":{"k":5.5}}})", {}, "k not is string or int. config:5.5"},
        {R"({"configs":{"S":{"k":true}}})", {}, "k not is string or int. config:true"},
        {R"({"configs":{"S":{"k":null}}})", {}, "k not is string or int. config:null"},
        {R"({"configs":{"S":{"k":-1}}})", {}, "k not is string or int. config:-1"},
        {R"({"configs":{"S":{"k":{}}}})", {}, "k not is string or int. config:{}"},
        {R"({"configs":{"A":{"k":1},"B":2}})", {}, "B not is json object."},
        {R"({"configs":"General"})", {}, "configs not is json object."},
        {R"({"configs":[]})", {}, "configs not is json object."},
        {R"({"config":{}})", {}, "configs not is json object."},
        {R"([{"configs":{}}])", {}, "configs not is json object."},
        {R"("configs")", {}, "configs not is json object."},
        {"null", {}, "configs not is json object."},
    };
    // The log holds all lines since the test began, so each row looks only at lines past this
    // mark.
    size_t errorsBefore = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        // Whatever the list held before is dropped.
        std::vector<ConfigWriteValue> values{{"old", "old", "old", CONFIG_ITEM_VALUE_TYPE_STRING}};
        // The list starts with an "old" item, which the call must drop.
        ChangeSystemConfig::getConfigValue(Parse(c.document), values);
        EXPECT_EQ(c.items, Items(values));
        const std::vector<LogRecord> errors = WriterErrors();
        // The lines this row wrote, after the mark.
        const std::vector<LogRecord> fresh(errors.begin() + static_cast<long>(errorsBefore), errors.end());
        if (c.error == nullptr) {
            EXPECT_THAT(fresh, IsEmpty());
        } else {
            // Exactly one new ERR line, naming the bad key or section.
            EXPECT_THAT(fresh, ElementsAre(Line("ERR", c.error, "ConfigWriter")));
        }
        errorsBefore = errors.size();
    }
}

TEST_F(ChangeSystemConfigTest, NodeTableCountsFailedAttemptsUntilAChange)
{
    ChangeSystemConfig& change = ChangeSystemConfig::getInstance();
    Json::Value config;
    ChangeSystemConfig::NodeTable nodes;
    // Gives -1 when the copy has no count, as before the first set.
    const auto failureNum = [&](const std::string& node) {
        change.getSysConfigAndAlreadySendNodes(node, config, nodes);
        return config.isMember(SYS_CONFIG_KEY_FAILURE_NUM) ? config[SYS_CONFIG_KEY_FAILURE_NUM].asInt() : -1;
    };

    // Before any set: nothing, not even a count.
    EXPECT_EQ(-1, failureNum("n1"));
    // Expects that no earlier test has set the process-wide holder.
    EXPECT_TRUE(config.isNull());
    EXPECT_TRUE(nodes.empty());

    change.setSystemConfig(Parse(R"({"configs":{"General":{"LogCount":3}},"isInitSyncConfig":1})"));
    EXPECT_EQ(1, failureNum("n1"));  // never recorded
    // The count is stored as an unsigned JSON number.
    EXPECT_TRUE(config[SYS_CONFIG_KEY_FAILURE_NUM].isUInt());
    change.changeAlreadySendNodes("n1", false);  // not recorded: stays so
    EXPECT_EQ(1, failureNum("n1"));
    EXPECT_TRUE(nodes.empty());

    // Recording n1 gives it one attempt, the count a copy shows.
    change.addAlreadySendNode("n1");
    EXPECT_EQ(1, failureNum("n1"));
    change.changeAlreadySendNodes("n1", false);
    change.changeAlreadySendNodes("n1", false);
    // 1 from the add plus two failures.
    EXPECT_EQ(3, failureNum("n1"));
    ASSERT_EQ(1u, nodes.count("n1"));
    EXPECT_FALSE(nodes["n1"].alreadyChanged);
    // A change resets the count to 0 and marks the node changed.
    change.changeAlreadySendNodes("n1", true);
    EXPECT_EQ(0, failureNum("n1"));
    EXPECT_TRUE(nodes["n1"].alreadyChanged);
    change.addAlreadySendNode("n1");  // recorded again: reset
    EXPECT_EQ(1, failureNum("n1"));
    EXPECT_FALSE(nodes["n1"].alreadyChanged);
    // n1 now has 2; a node never recorded still reads 1.
    change.changeAlreadySendNodes("n1", false);

    // The count is put into each copy handed out, never into the stored document.
    EXPECT_EQ(1, failureNum("n2"));
    change.getSysConfigAndAlreadySendNodes("n1", config, nodes);
    // Re-added (1) and one failure (+1) gives 2; isInitSyncConfig 1 comes from the set above.
    EXPECT_EQ(R"({"configs":{"General":{"LogCount":3}},"failureNum":2,"isInitSyncConfig":1})", Text(config));
}

TEST_F(ChangeSystemConfigTest, SetsMergeAndClearTheNodeTable)
{
    ChangeSystemConfig& change = ChangeSystemConfig::getInstance();
    Json::Value config;
    ChangeSystemConfig::NodeTable nodes;
    // This set clears any table the previous test left; LogCount 3 matches the value already
    // merged.
    change.setSystemConfig(Parse(R"({"configs":{"General":{"LogCount":3,"LogPath":"x"}},"isInitSyncConfig":true})"));
    change.addAlreadySendNode("n1");

    // Without sections nothing changes, the node table included.
    for (const char* document : {R"({"configs":{},"isInitSyncConfig":false})", R"({"isInitSyncConfig":false})",
                                 "null", R"({"configs":{"General":"x"}})", R"({"configs":[1]})", "[1]"}) {
        SCOPED_TRACE(document);
        change.setSystemConfig(Parse(document));
        change.getSysConfigAndAlreadySendNodes("n1", config, nodes);
        // Still only n1, added above.
        EXPECT_EQ(1u, nodes.size());
        EXPECT_EQ(R"({"configs":{"General":{"LogCount":3,"LogPath":"x"}},"failureNum":1,"isInitSyncConfig":true})",
                  Text(config));
    }
    // Of the rejected documents only those with a non-object "configs" or section log; an empty
    // one is silent.
    EXPECT_THAT(Records(), Contains(Line("ERR", "General not is json object.", "ConfigWriter")));

    // A set does not check value types: the array is stored as given, and only getConfigValue
    // would refuse it.
    change.setSystemConfig(Parse(R"({"configs":{"General":{"LogCount":"5"},"BackupNode":{"A":[1]}}})"));
    change.getSysConfigAndAlreadySendNodes("n1", config, nodes);
    EXPECT_TRUE(nodes.empty());
    // LogPath survives from the first set, and isInitSyncConfig becomes null because this document
    // lacks it.
    EXPECT_EQ(R"({"configs":{"BackupNode":{"A":[1]},"General":{"LogCount":"5","LogPath":"x"}},)"
              R"("failureNum":1,"isInitSyncConfig":null})",
              Text(config));
}

TEST_F(ChangeSystemConfigTest, VerifyInitConfigComparesWithTheValuesInForce)
{
    const auto INT = CONFIG_ITEM_VALUE_TYPE_INT;
    const auto STRING = CONFIG_ITEM_VALUE_TYPE_STRING;
    // The values the cases compare against: LogCount 4 and MicroServiceName dvk_copy.
    WriteConf("txcconf.ini", "[General]\nLogCount=4\nMicroServiceName=dvk_copy\n");
    // The last row shows that missing items compare equal to what the reader returns for them, -1
    // and an empty text.
    const struct {
        std::vector<ConfigWriteValue> items;
        bool differs;
    } cases[] = {
        {{}, false},
        {{{"General", "LogCount", "4", INT}}, false},
        {{{"General", "LogCount", "04", INT}}, true},
        {{{"General", "LogCount", "3", INT}}, true},
        {{{"General", "LogCount", uint64_t{4}, INT}, {"General", "MicroServiceName", "dvk_copy", STRING}}, false},
        {{{"General", "LogCount", "4", INT}, {"General", "MicroServiceName", "dvk_backup", STRING}}, true},
        {{{"General", "MicroServiceName", "dvk_copy ", STRING}}, true},
        {{{"General", "LogLevel", "2", INT}}, false},  // the default is in force
        {{{"General", "NoSuchKey", "-1", INT}, {"General", "NoSuchText", "", STRING}}, false},
    };
    for (const auto& c : cases) {
        // The row's index, since rows have no label.
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        EXPECT_EQ(c.differs, ChangeSystemConfig::verifyInitConfig(c.items));
    }
    // The missing integer key is reported by the reader as it reads it.
    EXPECT_THAT(Records(), Contains(Line("CRI", "Reading non-existed configuration item: {General,NoSuchKey}.")));
}

}  // namespace
