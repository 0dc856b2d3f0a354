// The deduplication storage facade over a handle table that records what
// reaches it. The instance, the parameters and the cache are built once per
// process: every test runs in a process of its own.
#include "dedupe_ss.h"

#include "config_test_util.h"
#include "dedupe_cache.h"
#include "dedupe_call_recorder_test_util.h"
#include "repo_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The handle table's calls recorded.
class RecordingTable : public DedupeCallRecorder {
public:
    RecordingTable()
    {
        result = DEDUPE_CRC_ERROR;  // an answer no check gives
    }

    // Keeps only whether a stats pointer came, shown as 1, and the wait the facade chose, so the
    // expected record is "CloseHandle 5 1 600".
    EngineRetCode CloseHandle(int32_t handle, Dedupe::Stats* stats, int waitSeconds)
    {
        return Record("CloseHandle", handle, stats != nullptr, waitSeconds);
    }
    // Writes through `progress` so the test can see the pointer reach the table.
    EngineRetCode Defrag(int32_t handle, int* progress)
    {
        *progress = 50;
        return Record("Defrag", handle);
    }
    EngineRetCode DefragAbort(int32_t handle)
    {
        return Record("DefragAbort", handle);
    }
    // Answers with `revises` whatever was recorded, so a test can drive both answers of
    // ReviseChainSize.
    bool ReviseStatsTotalBytes(int32_t handle, uint32_t operateType, const std::string& snapId)
    {
        Record("ReviseStatsTotalBytes", handle, operateType, snapId);
        return revises;
    }
    // Hands back its own member, so forwarding can be checked by address.
    Dedupe::Stats* GetStats(int32_t handle)
    {
        Record("GetStats", handle);
        return &stats;
    }

    bool revises = true;
    Dedupe::Stats stats;
};

using Facade = BasicDedupeSS<RecordingTable>;

// Writes a configuration with pool counts 16, 17 and 18 before any allocation; the estimate test
// multiplies these counts.
class DedupeSSTest : public ConfigFixture {
protected:
    void SetUp() override
    {
        ConfigFixture::SetUp();
        WriteConf("vadozu.conf", "[DedupeEngine]\nCacheMaxBlocks=16\nCacheMaxContainers=17\nCacheMaxBuffers=18\n");
    }

    // Counts records of `level` from module DedupeSS whose message starts with `prefix`; rfind at
    // position 0 is a starts-with test.
    int CountStarting(const std::string& level, const std::string& prefix) const
    {
        const std::vector<LogRecord> records = Records();
        return static_cast<int>(std::count_if(records.begin(), records.end(), [&](const LogRecord& record) {
            return record.level == level && record.module == "DedupeSS" && record.message.rfind(prefix, 0) == 0;
        }));
    }
    // The first message of any level or module starting with `prefix`; empty when none does.
    std::string Line(const std::string& prefix) const
    {
        for (const LogRecord& record : Records()) {
            if (record.message.rfind(prefix, 0) == 0) {
                return record.message;
            }
        }
        return "";
    }
};

// Two threads race to allocate: both must get the same pointer, the estimate is logged once, and
// the cache reports itself already built.
TEST_F(DedupeSSTest, ConcurrentAllocationsBuildOneInstance)
{
    Facade* seen[2] = {nullptr, nullptr};
    std::thread first([&] { seen[0] = Facade::AllocDedupeSS(); });
    std::thread second([&] { seen[1] = Facade::AllocDedupeSS(); });
    first.join();
    second.join();
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(Facade::AllocDedupeSS(), seen[0]);
    EXPECT_EQ(CountStarting("INFO", " total size of DedupeCache="), 1) << "Dump and the estimate ran once";
    EXPECT_EQ(Dedupe::Cache::Init(16, 17, 18), DEDUPE_ALREADY_INITIALIZED) << "the cache was built";
    EXPECT_EQ(Dedupe::Cache::CloseHandle(1), ENGINE_STATUS_SUCCESS);
}

// A cache built before the first allocation (by one that failed later) does
// not fail the next one.
TEST_F(DedupeSSTest, CacheBuiltBeforeCountsAsBuilt)
{
    // Builds the parameters and the cache by hand, as an allocation that failed after Cache::Init
    // would leave them; AllocDedupeSS must then take 21 as success.
    ASSERT_NE(DedupeParams::Alloc(), nullptr);
    ASSERT_EQ(Dedupe::Cache::Init(16, 16, 16), ENGINE_STATUS_SUCCESS);
    EXPECT_NE(Facade::AllocDedupeSS(), nullptr);
}

TEST_F(DedupeSSTest, EstimateOfTheCache)
{
    ASSERT_NE(Facade::AllocDedupeSS(), nullptr);
    // Expected sizes from the facade's formula under the parameters this configuration leaves
    // unset; only the pool headers' sizes come from the types.
    const uint64_t block = 81920 + 32 + 48 + sizeof(Dedupe::Cache::BlockPool::PoolItem);
    const uint64_t container = 73728 + sizeof(Dedupe::Cache::ContainerPool::PoolItem);
    const uint64_t buffer = 4194304 + sizeof(Dedupe::Cache::DataBufferPool::PoolItem);
    EXPECT_EQ(Line(" total size of Block Item="), " total size of Block Item=" + std::to_string(block));
    EXPECT_EQ(Line(" total size of Container Item="), " total size of Container Item=" + std::to_string(container));
    EXPECT_EQ(Line(" total size of DataBuffer Item="), " total size of DataBuffer Item=" + std::to_string(buffer));
    // The counts 16, 17 and 18 come from the configuration written in SetUp.
    EXPECT_EQ(Line(" total size of DedupeCache="),
              " total size of DedupeCache=" + std::to_string(16 * block + 17 * container + 18 * buffer));
}

// One row per checked operation: the call, the single record it must leave, and its refusal code.
struct Forward {
    std::string operation;
    std::function<EngineRetCode(Facade*)> call;
    std::string reaches;    // what the table records
    EngineRetCode refusal;  // the answer through an instance that is not the allocated one
};

TEST_F(DedupeSSTest, OperationsForwardUnchangedOnlyFromTheInstance)
{
    Facade* facade = Facade::AllocDedupeSS();
    ASSERT_NE(facade, nullptr);
    const std::string data = "abc";
    int32_t opened = 0;
    uint32_t size = 9;
    char buffer[9] = {};
    int progress = 0;
    // Arguments differ from row to row so each record shows they arrived unchanged; the hint write
    // passes two clean ranges and a size of 2, so only "ab" is recorded.
    const std::vector<Forward> table = {
        {"OpenHandle", [&](Facade* f) { return f->OpenHandle("/d", "scope", opened, true); },
         "OpenHandle /d scope 1", DEDUPE_NOT_INITIALIZED},
        {"CloseHandle", [&](Facade* f) { return f->CloseHandle(5, &facade->TEST_Table().stats); },
         "CloseHandle 5 1 600", DEDUPE_NOT_INITIALIZED},
        {"Write", [&](Facade* f) { return f->Write(5, "b1", data.data(), 3); }, "Write 5 b1 abc 3",
         DEDUPE_NOT_INITIALIZED},
        {"Write", [&](Facade* f) { return f->Write(5, "b1", data.data(), 2, "h0", {{0, 1}, {4, 2}}); },
         "WriteHint 5 b1 ab 2 h0 0+1;4+2;", DEDUPE_NOT_INITIALIZED},
        {"Read", [&](Facade* f) { return f->Read(5, "b2", buffer, size); }, "Read 5 b2 9", DEDUPE_NOT_INITIALIZED},
        {"Check", [&](Facade* f) { return f->Check(5, "b3"); }, "Check 5 b3", DEDUPE_NOT_INITIALIZED},
        {"Delete", [&](Facade* f) { return f->Delete(5, "b4"); }, "Delete 5 b4", DEDUPE_NOT_INITIALIZED},
        {"Defrag", [&](Facade* f) { return f->Defrag(5, &progress); }, "Defrag 5", DEDUPE_NOT_INITIALIZED},
        {"DefragAbort", [&](Facade* f) { return f->DefragAbort(5); }, "DefragAbort 5", DEDUPE_NOT_INITIALIZED},
        {"CleanIndexData", [&](Facade* f) { return f->CleanIndexData(5); }, "CleanIndexData 5",
         DEDUPE_NOT_INITIALIZED},
        {"SaveMetaData", [&](Facade* f) { return f->SaveMetaData(5); }, "SaveMetaData 5", ENGINE_STATUS_FAILURE},
        {"SaveMetaDataV2", [&](Facade* f) { return f->SaveMetaDataV2(5, 1ULL << 40, "s1"); },
         "SaveMetaDataV2 5 1099511627776 s1", ENGINE_STATUS_FAILURE},
        {"DeleteFlashedSnapFromMD", [&](Facade* f) { return f->DeleteFlashedSnapFromMD(5, "s2"); },
         "DeleteFlashedSnapFromMD 5 s2", ENGINE_STATUS_FAILURE},
        {"RestoreTaskSize", [&](Facade* f) { return f->RestoreTaskSize(5, true); }, "RestoreTaskSize 5 1",
         ENGINE_STATUS_FAILURE},
    };
    // A copy of the allocated instance: same type, another address, so every checked call on it is
    // refused; its table is a copy whose record starts empty.
    Facade foreign(*facade);
    for (const Forward& forward : table) {
        SCOPED_TRACE(forward.reaches);
        std::vector<std::string>& calls = facade->TEST_Table().calls;
        calls.clear();
        // DEDUPE_CRC_ERROR back means the table's answer passed through untouched.
        EXPECT_EQ(forward.call(facade), DEDUPE_CRC_ERROR) << "the table's answer unchanged";
        EXPECT_EQ(calls, std::vector<std::string>{forward.reaches});

        calls.clear();
        const std::string refused =
            " DedupeSS::" + forward.operation + "() of a non-singletone instance of DedupeSS is called";
        // The log keeps earlier rows' messages, so the count is compared before and after.
        const size_t before = CountLogged("ERR", "DedupeSS", refused);
        EXPECT_EQ(forward.call(&foreign), forward.refusal);
        // A refused call may reach neither the allocated instance's table nor the copy's.
        EXPECT_TRUE(calls.empty());
        EXPECT_TRUE(foreign.TEST_Table().calls.empty());
        EXPECT_EQ(CountLogged("ERR", "DedupeSS", refused), before + 1);
    }
    // Out-values the recorder writes: each shows that a reference or pointer argument reached the
    // table as the caller's own.
    EXPECT_EQ(opened, RecordingTable::kOpenedHandle);
    EXPECT_EQ(buffer[0], 'r');
    EXPECT_EQ(size, 1U);
    EXPECT_EQ(progress, 50);
}

// A call through a null pointer is undefined before it reaches the facade,
// so the check every operation makes first is asked directly.
TEST_F(DedupeSSTest, NullInstanceIsRefused)
{
    Facade* facade = Facade::AllocDedupeSS();
    ASSERT_NE(facade, nullptr);
    // A null instance gets its own message and counts as not allocated; the allocated pointer
    // passes.
    EXPECT_TRUE(Facade::DedupSSNotAllocated("DedupeSS::Write()", nullptr));
    EXPECT_EQ(CountLogged("ERR", "DedupeSS", " DedupeSS::Write() of a NULL DedupeSS instance is called"), 1U);
    EXPECT_FALSE(Facade::DedupSSNotAllocated("DedupeSS::Write()", facade));
}

TEST_F(DedupeSSTest, ReviseChainSizeTranslatesTheAnswer)
{
    Facade* facade = Facade::AllocDedupeSS();
    ASSERT_NE(facade, nullptr);
    // With `revises` true the bool becomes 0 after one recorded call.
    EXPECT_EQ(facade->ReviseChainSize(5, 3, "snap"), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(facade->TEST_Table().calls, std::vector<std::string>{"ReviseStatsTotalBytes 5 3 snap"});
    facade->TEST_Table().revises = false;
    EXPECT_EQ(facade->ReviseChainSize(5, 3, "snap"), ENGINE_STATUS_FAILURE);
    EXPECT_EQ(CountStarting("ERR", " handle=5, operateType=3"), 1);
    // Copied after the two calls, so its record holds both; the refusal adds none to either.
    Facade foreign(*facade);
    EXPECT_EQ(foreign.ReviseChainSize(5, 3, "snap"), DEDUPE_NOT_INITIALIZED);
    EXPECT_EQ(facade->TEST_Table().calls.size(), 2U);
    EXPECT_EQ(foreign.TEST_Table().calls.size(), 2U) << "the copy's record, taken before, is unchanged";
}

TEST_F(DedupeSSTest, UncheckedOperationsAndDeletion)
{
    Facade* facade = Facade::AllocDedupeSS();
    ASSERT_NE(facade, nullptr);
    // No instance check and no copy: the table's own object comes back.
    EXPECT_EQ(facade->GetStats(4), &facade->TEST_Table().stats);
    EXPECT_EQ(facade->CreateRedundantFilePath(m_dir / "x"), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(facade->BackupMetadataJson(m_dir / "y"), ENGINE_STATUS_SUCCESS);
    // The two stubs leave the file system alone.
    EXPECT_FALSE(std::filesystem::exists(m_dir / "x"));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "y"));
    // Deletion is refused; the same instance comes back and still forwards.
    EXPECT_EQ(Facade::DeleteDedupeSS(facade), DEDUPE_NOT_IMPLEMENTED);
    EXPECT_EQ(Facade::AllocDedupeSS(), facade);
    EXPECT_EQ(facade->Check(5, "b"), DEDUPE_CRC_ERROR) << "the instance still works";
}

// The engine's facade over the engine's table and a real domain.
TEST_F(DedupeSSTest, EngineFacadeOpensAndClosesADomain)
{
    // DedupeSS is a different instantiation from Facade, so it builds a singleton of its own.
    DedupeSS* facade = DedupeSS::AllocDedupeSS();
    ASSERT_NE(facade, nullptr);
    const std::string domain = m_dir / "domain";
    int32_t handle = -1;
    ASSERT_EQ(facade->OpenHandle(domain, "chain", handle, true), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(handle, 0);
    int32_t shared = -1;
    // Opening the same domain and chain again gives the same handle, which then takes one close
    // per open; a third close and later calls get DEDUPE_INVALID_HANDLE.
    ASSERT_EQ(facade->OpenHandle(domain, "chain", shared, true), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(shared, handle);
    EXPECT_EQ(facade->SaveMetaData(handle), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(facade->RestoreTaskSize(handle, true), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(facade->CleanIndexData(handle), ENGINE_STATUS_SUCCESS);
    // The table does not revise type 2, so the facade turns its false into 2.
    EXPECT_EQ(facade->ReviseChainSize(handle, 2, "snap"), ENGINE_STATUS_FAILURE) << "no revision of type 2";
    EXPECT_NE(facade->GetStats(handle), nullptr);
    Dedupe::Stats stats;
    EXPECT_EQ(facade->CloseHandle(shared, &stats), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(facade->CloseHandle(handle, &stats), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(facade->CloseHandle(handle, &stats), DEDUPE_INVALID_HANDLE);
    EXPECT_EQ(facade->SaveMetaData(handle), DEDUPE_INVALID_HANDLE);
    // After the closes the chain info file holds 24 bytes; only its size is checked.
    EXPECT_EQ(ReadWholeFile(domain + "/" + RepoLayout::kDedupeChainInfoName).size(), 24U);
}

}  // namespace
