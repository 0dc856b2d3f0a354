// The statistics-metadata requests of a domain carried to its three stores,
// and the clean-up of its index.
#include "dedupe_handle.h"

#include "dedupe_domain_test_util.h"
#include "repo_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace Dedupe {
namespace {

namespace fs = std::filesystem;

class MetadataTest : public DomainFixture {
protected:
    // Each test starts from a started domain fixture whose path becomes the handle's domain path,
    // so CleanIndexData looks for the index under the fixture's own directory.
    void SetUp() override
    {
        DomainFixture::SetUp();
        Start();
        m_handle.TEST_Info().path = Domain();
    }

    // The fake stores, the one named `failing` answering failure.
    void UseStores(const std::string& failing)
    {
        // The fake stores are reset for each case, so the call log compared below holds only this
        // case's calls and only the named store fails.
        m_stores = FakeStores();
        m_stores.dataFails = failing == "data";
        m_stores.blocksFail = failing == "blocks";
        m_stores.containersFail = failing == "containers";
        const StoreFactory factory = FakeStoreFactory(m_stores);
        // m_owned keeps the created stores alive for the case while the handle's info only borrows
        // the raw pointers, as HandleInfo never deletes its stores; clearing it first drops the
        // previous case's stores.
        m_owned.clear();
        for (const StoreKind kind : {StoreKind::Data, StoreKind::Blocks, StoreKind::Containers}) {
            m_owned.push_back(factory(kind, "", ""));
        }
        m_handle.TEST_Info().dataOBM = m_stores.data;
        m_handle.TEST_Info().blockOBM = m_stores.blocks;
        m_handle.TEST_Info().containerOBM = m_stores.containers;
    }

    std::vector<std::string> ErrLines()
    {
        // Only this module's ERR messages logged since the last NewRecords call, so the failure
        // texts can be compared exactly.
        std::vector<std::string> lines;
        for (const LogRecord& record : NewRecords()) {
            if (record.level == "ERR" && record.module == kModule) {
                lines.push_back(record.message);
            }
        }
        return lines;
    }

    FakeStores m_stores;
    std::vector<std::unique_ptr<TXC::StorageObjectManager>> m_owned;
    Handle m_handle;
};

// One row of the request table: `calls` lists each store call as "<store> <method> <arguments>",
// in the order the stores received them.
struct FanOutCase {
    const char* name;
    std::function<EngineRetCode(Handle&)> call;
    std::string failing;             // the store that answers failure, or ""
    std::vector<std::string> errors;  // ERR lines
    EngineRetCode result;
    std::vector<std::string> calls;  // in order
};

// ReviseStatsTotalBytes as 0 for true and 2 for false.
std::function<EngineRetCode(Handle&)> Revise(uint32_t operateType)
{
    // Handle 4 is the number that appears in the expected "handle:4" error prefix.
    return [operateType](Handle& handle) {
        return handle.ReviseStatsTotalBytes(4, operateType, "snap") ? ENGINE_STATUS_SUCCESS : ENGINE_STATUS_FAILURE;
    };
}

TEST_F(MetadataTest, RequestsGoToTheStoresInOrderAndStopAtTheFirstFailure)
{
    const auto save = [](Handle& h) { return h.SaveMetaData(4); };
    const auto saveV2 = [](Handle& h) { return h.SaveMetaDataV2(4, 1ULL << 40, "s1"); };
    const auto flashed = [](Handle& h) { return h.DeleteFlashedSnapFromMD(4, "s2"); };
    const auto restore = [](Handle& h) { return h.RestoreTaskSize(4, true); };
    // Save, flush and restore go blocks, containers, data; revise goes data, blocks, containers.
    // So a blocks failure on save records one call and one ERR line, a data failure on restore
    // records all three calls, a data failure on revise records only the data call, and 1ULL << 40
    // shows up as 1099511627776. Revise types 2 and 255 exceed the last accepted revision (1), so
    // no store is called and the ERR text ends in "is invalid."
    const std::vector<FanOutCase> cases = {
        {"save", save, "", {}, ENGINE_STATUS_SUCCESS,
         {"blocks SaveMetaData", "containers SaveMetaData", "data SaveMetaData"}},
        {"save, blocks fail", save, "blocks", {"save block failed."}, ENGINE_STATUS_FAILURE, {"blocks SaveMetaData"}},
        {"save v2, containers fail", saveV2, "containers", {"save container failed."}, ENGINE_STATUS_FAILURE,
         {"blocks SaveMetaDataV2 1099511627776 s1", "containers SaveMetaDataV2 1099511627776 s1"}},
        {"flashed, data fails", flashed, "data", {"save data failed."}, ENGINE_STATUS_FAILURE,
         {"blocks DeleteFlashedSnapFromMD s2", "containers DeleteFlashedSnapFromMD s2",
          "data DeleteFlashedSnapFromMD s2"}},
        {"restore", restore, "", {}, ENGINE_STATUS_SUCCESS,
         {"blocks RestoreTaskSize 1", "containers RestoreTaskSize 1", "data RestoreTaskSize 1"}},
        {"restore, blocks fail", restore, "blocks", {"restore block failed."}, ENGINE_STATUS_FAILURE,
         {"blocks RestoreTaskSize 1"}},
        {"restore, containers fail", restore, "containers", {"restore container failed."}, ENGINE_STATUS_FAILURE,
         {"blocks RestoreTaskSize 1", "containers RestoreTaskSize 1"}},
        {"restore, data fails", restore, "data", {"restore data failed."}, ENGINE_STATUS_FAILURE,
         {"blocks RestoreTaskSize 1", "containers RestoreTaskSize 1", "data RestoreTaskSize 1"}},
        {"revise", Revise(1), "", {}, ENGINE_STATUS_SUCCESS,
         {"data ReviseStatsTotalBytes 1 snap", "blocks ReviseStatsTotalBytes 1 snap",
          "containers ReviseStatsTotalBytes 1 snap"}},
        {"revise, data fails", Revise(0), "data", {"handle:4, operateType(0), set dataOBM failed."},
         ENGINE_STATUS_FAILURE, {"data ReviseStatsTotalBytes 0 snap"}},
        {"revise, blocks fail", Revise(1), "blocks", {"handle:4, operateType(1), set blockOBM failed."},
         ENGINE_STATUS_FAILURE, {"data ReviseStatsTotalBytes 1 snap", "blocks ReviseStatsTotalBytes 1 snap"}},
        {"revise, containers fail", Revise(1), "containers", {"handle:4, operateType(1), set containerOBM failed."},
         ENGINE_STATUS_FAILURE,
         {"data ReviseStatsTotalBytes 1 snap", "blocks ReviseStatsTotalBytes 1 snap",
          "containers ReviseStatsTotalBytes 1 snap"}},
        {"revise nothing", Revise(2), "", {"handle:4, operateType(2) is invalid."}, ENGINE_STATUS_FAILURE, {}},
        {"revise, error type", Revise(255), "", {"handle:4, operateType(255) is invalid."}, ENGINE_STATUS_FAILURE,
         {}},
    };
    for (const FanOutCase& c : cases) {
        SCOPED_TRACE(c.name);
        UseStores(c.failing);
        // Discards the records of earlier cases before the call, so ErrLines sees only this one.
        NewRecords();
        EXPECT_EQ(c.call(m_handle), c.result);
        EXPECT_EQ(m_stores.calls->Get(), c.calls);
        EXPECT_EQ(ErrLines(), c.errors);
    }
}

// No index directory is created here, so the existence check fails: only the two INFO lines are
// logged, with no DEBUG path line, and the clean creates no index directory either.
TEST_F(MetadataTest, CleaningWithoutAnIndexDoesNothing)
{
    NewRecords();
    EXPECT_EQ(m_handle.CleanIndexData(), ENGINE_STATUS_SUCCESS);
    std::vector<std::string> lines;
    for (const LogRecord& record : NewRecords()) {
        if (record.module == kModule) {
            lines.push_back(record.level + " " + record.message);
        }
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"INFO Clean Dedupe index data started",
                                               "INFO Clean Dedupe index data SUCCESSED"}));
    EXPECT_FALSE(fs::exists(InDomain(RepoLayout::kDedupeIndexDir)));
}

// Puts one entry with H 0x1234 for a block whose first id word is 7 into an open index and
// confirms a lookup finds it, so the clean has something to remove.
TEST_F(MetadataTest, CleaningEmptiesTheIndex)
{
    fs::create_directories(InDomain(RepoLayout::kDedupeIndexDir));
    ASSERT_EQ(m_handle.TEST_Index().Open(Domain()), 0);
    Entry entry;
    entry.H = 0x1234;
    entry.blockId.m_id[0] = 7;
    ASSERT_EQ(m_handle.TEST_Index().AddEntries({entry}), 0);
    std::vector<BlockId> hints;
    ASSERT_EQ(m_handle.TEST_Index().findEntries({0x1234}, hints), 0);
    ASSERT_EQ(hints.size(), 1U);

    // After the clean the same lookup succeeds with no hints, a database sits at the index path
    // again, and AddEntries works without a new Open, so the index is left open and empty.
    EXPECT_EQ(m_handle.CleanIndexData(), ENGINE_STATUS_SUCCESS);
    const std::string database = InDomain(RepoLayout::kDedupeIndexDir) + "/" + RepoLayout::kDedupeIndexName;
    EXPECT_TRUE(Logged("DEBUG", kModule, "Clean Dedupe index data.Path:" + database));
    EXPECT_TRUE(Logged("INFO", kModule, "Clean Dedupe index data SUCCESSED"));
    hints.clear();
    EXPECT_EQ(m_handle.TEST_Index().findEntries({0x1234}, hints), 0);
    EXPECT_TRUE(hints.empty());
    EXPECT_TRUE(fs::exists(database + "/CURRENT")) << "an empty database, open again";
    ASSERT_EQ(m_handle.TEST_Index().AddEntries({entry}), 0);
    m_handle.TEST_Index().Close();
}

}  // namespace
}  // namespace Dedupe
