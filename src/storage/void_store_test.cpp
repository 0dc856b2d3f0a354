/*
 * Checks the null store only through the StorageObj and StorageObjectManager interfaces. Transfers
 * report the full size and leave the buffer and the accelerator flag untouched, and tests echo the
 * expectation. The manager's operations return their fixed codes, and the one ERR line is looked
 * up in the captured log.
 */
#include "void_store.h"

#include "test_log_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace {

class VoidStoreTest : public LogFixture {
protected:
    TXC::VoidManager m_manager;
};

TEST_F(VoidStoreTest, TransfersAnswerTheSizeAndTouchNothing)
{
    const TXC::SharedStorageObj object = m_manager.Get("any/name", 3);
    ASSERT_NE(object, nullptr);
    // A 4 MiB buffer, so any write into it would show in the final comparison.
    constexpr size_t kBlock = 4194304;
    std::vector<char> buffer(kBlock, 'x');
    // Runs with both flag values; the flag must come back as it went in.
    for (bool useVpp : {false, true}) {
        bool flag = useVpp;
        EXPECT_EQ(object->Read(buffer.data(), kBlock, flag), kBlock);
        EXPECT_EQ(object->ReadNoCache(17, buffer.data(), kBlock, flag), kBlock);
        EXPECT_EQ(object->Write(buffer.data(), kBlock, flag), kBlock);
        EXPECT_EQ(flag, useVpp);
    }
    EXPECT_EQ(object->Append(buffer.data(), 12), 12u);
    // The buffer is still all 'x', so neither Read nor ReadNoCache wrote into it.
    EXPECT_EQ(std::vector<char>(kBlock, 'x'), buffer);
}

TEST_F(VoidStoreTest, TestsAnswerWhatTheCallerExpects)
{
    // An empty name with bucket 0 still yields an object.
    const TXC::SharedStorageObj object = m_manager.Get("", 0);
    object->SetDek("00ff");
    for (bool expect : {false, true}) {
        EXPECT_EQ(object->Exists(expect), expect);
        const boost::logic::tribool exists = object->FileExists(expect);
        EXPECT_FALSE(boost::logic::indeterminate(exists));
        EXPECT_EQ(static_cast<bool>(exists), expect);
    }
    // Starts at 99 so that the reset to 0 is visible.
    uintmax_t size = 99;
    EXPECT_TRUE(object->FileSize(size));
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(object->Rename("new/name"));
    EXPECT_TRUE(object->Remove());
}

TEST_F(VoidStoreTest, StatisticsOperationsKeepNothing)
{
    TXC::IOStatsJson stats;
    // Every field gets a value other than its default, so the reset shows in each one.
    stats.total = {5, 5};
    stats.remove = {6, 6};
    stats.reCalcSize = true;
    stats.trasnsactions.push_back({"snap", 1});
    EXPECT_EQ(m_manager.GetStats(stats), ENGINE_STATUS_SUCCESS);
    EXPECT_TRUE(stats == TXC::IOStatsJson());
    EXPECT_FALSE(stats.reCalcSize);
    EXPECT_TRUE(stats.trasnsactions.empty());

    // Saving fails wherever a caller would rely on something having been kept.
    const struct {
        const char* operation;
        std::function<EngineRetCode(TXC::VoidManager&)> call;
        EngineRetCode result;
    } rows[] = {
        {"SaveMetaData", [](TXC::VoidManager& m) { return m.SaveMetaData(); }, ENGINE_STATUS_SUCCESS},
        {"SaveMetaDataV2", [](TXC::VoidManager& m) { return m.SaveMetaDataV2(10, "snap"); }, ENGINE_STATUS_FAILURE},
        {"DeleteFlashedSnapFromMD", [](TXC::VoidManager& m) { return m.DeleteFlashedSnapFromMD("snap"); },
         ENGINE_STATUS_FAILURE},
        {"RestoreTaskSize", [](TXC::VoidManager& m) { return m.RestoreTaskSize(true); }, ENGINE_STATUS_SUCCESS},
        {"EndSaveManager", [](TXC::VoidManager& m) { return m.EndSaveManager(); }, ENGINE_STATUS_SUCCESS},
    };
    // The operation's name goes with any failure.
    for (const auto& row : rows) {
        EXPECT_EQ(row.call(m_manager), row.result) << row.operation;
    }

    std::vector<std::string> objects{"ab/abcdef"};
    EXPECT_FALSE(m_manager.RemoveObjs({1, 2}, objects, 3));
    // The failed removal must not consume or change the list it was given.
    EXPECT_EQ(objects, std::vector<std::string>{"ab/abcdef"});

    EXPECT_FALSE(m_manager.ReviseStatsTotalBytes(7, "snap"));
    // The $ anchor ensures nothing follows the 7 on that line.
    const std::regex line =
        LineRegex("ERR", R"(VoidManager\]\[[^\]]*)", "ReviseStatsTotalBytes failed, operateType:7$");
    const std::vector<std::string> lines = Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& text) {
        return std::regex_search(text, line);
    }));
}

}  // namespace
