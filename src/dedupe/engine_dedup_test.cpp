// The deduplication engine adapter over a stand-in facade that records what
// reaches it: which backend call becomes which facade call, the fixed
// answers, the block record's sizes and the close sizes; then the adapter
// installed as the backend's deduplication engine. The backend keeps its
// factory and instance for the process: every test runs in a process of its
// own.
#include "engine_dedup.h"

#include "backend_ss.h"
#include "backend_test_util.h"
#include "dedupe_call_recorder_test_util.h"
#include "dedupe_facade.h"
#include "dedupe_stats.h"
#include "engine_dedup_factory.h"
#include "repo_layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The four sizes in field order. The close checks read only the third (compressed) and the fourth
// (metadata).
Dedupe::SizesStats Sizes(uint64_t data, uint64_t deduped, uint64_t compressed, uint64_t metadata)
{
    Dedupe::SizesStats sizes;
    sizes.dataSize = data;
    sizes.dedupedSize = deduped;
    sizes.compressedSize = compressed;
    sizes.metadataSize = metadata;
    return sizes;
}

// The facade's calls recorded; the process-wide instance is refused while
// `refuseAlloc` is set.
class FakeFacade : public DedupeFacade, public DedupeCallRecorder {
public:
    // The adapter's source of the facade.
    static DedupeFacade* AllocDedupeSS()
    {
        // Every call is counted, failed ones too, so a test can prove how often Init asked for the
        // facade, or that it never did.
        ++allocations;
        // Every engine in the process receives the same static instance, including the ones the
        // backend builds through the installed factory.
        return refuseAlloc ? nullptr : &instance;
    }

    EngineRetCode OpenHandle(const std::string& path, const std::string& scope, int32_t& handle, bool compress) override
    {
        return DedupeCallRecorder::OpenHandle(path, scope, handle, compress);
    }
    EngineRetCode CloseHandle(int32_t handle, Dedupe::Stats* stats) override
    {
        // The record is filled before the call is recorded and before the result is chosen. This
        // lets a close fail after filling sizes, which the "failed after filling" case relies on.
        if (fillStats) {
            fillStats(*stats);
        }
        return Record("CloseHandle", handle);
    }
    EngineRetCode Write(int32_t handle, const std::string& name, const char* data, uint32_t size) override
    {
        return DedupeCallRecorder::Write(handle, name, data, size);
    }
    EngineRetCode Write(int32_t handle, const std::string& name, const char* data, uint32_t size,
                        const std::string& hint, const CleanRanges& ranges) override
    {
        return DedupeCallRecorder::Write(handle, name, data, size, hint, ranges);
    }
    EngineRetCode Read(int32_t handle, const std::string& name, char* buffer, uint32_t& size) override
    {
        return DedupeCallRecorder::Read(handle, name, buffer, size);
    }
    EngineRetCode Check(int32_t handle, const std::string& name) override
    {
        return DedupeCallRecorder::Check(handle, name);
    }
    EngineRetCode Delete(int32_t handle, const std::string& name) override
    {
        return DedupeCallRecorder::Delete(handle, name);
    }
    EngineRetCode CleanIndexData(int32_t handle) override
    {
        return DedupeCallRecorder::CleanIndexData(handle);
    }
    EngineRetCode ReviseChainSize(int32_t handle, uint32_t type, const std::string& snapId) override
    {
        return Record("ReviseChainSize", handle, type, snapId);
    }
    EngineRetCode SaveMetaData(int32_t handle) override
    {
        return DedupeCallRecorder::SaveMetaData(handle);
    }
    EngineRetCode SaveMetaDataV2(int32_t handle, uint64_t deleteSize, const std::string& snapId) override
    {
        return DedupeCallRecorder::SaveMetaDataV2(handle, deleteSize, snapId);
    }
    EngineRetCode DeleteFlashedSnapFromMD(int32_t handle, const std::string& snapId) override
    {
        return DedupeCallRecorder::DeleteFlashedSnapFromMD(handle, snapId);
    }
    EngineRetCode RestoreTaskSize(const int32_t& handle, bool reset) override
    {
        return DedupeCallRecorder::RestoreTaskSize(handle, reset);
    }

    // Static so that AllocDedupeSS, a plain function pointer without state, can hand it out. Each
    // test resets it in SetUp.
    static FakeFacade instance;
    static int allocations;
    static bool refuseAlloc;

    // Empty by default, in which case CloseHandle leaves the record untouched.
    std::function<void(Dedupe::Stats&)> fillStats;
};

FakeFacade FakeFacade::instance;
int FakeFacade::allocations = 0;
bool FakeFacade::refuseAlloc = false;

class EngineDedupTest : public ServiceFixture {
protected:
    void SetUp() override
    {
        ServiceFixture::SetUp();
        // Assigning a fresh object clears the recorded calls, the chosen result and fillStats left
        // over from an earlier test.
        FakeFacade::instance = FakeFacade();
        FakeFacade::allocations = 0;
        FakeFacade::refuseAlloc = false;
    }
    FakeFacade& Facade()
    {
        return FakeFacade::instance;
    }

    // Not initialised on construction: each test calls Init itself, or leaves it out to see the
    // refusals.
    EngineDedup m_engine{&FakeFacade::AllocDedupeSS};
};

// This handle appears as "5" in the expected call strings below.
const int32_t kHandle = 5;
// A result only the facade gives in these tests.
const EngineRetCode kFacadeResult = DEDUPE_IO_ERROR;

// One backend call and what it must produce: facadeCall is the single recorded line, or nullptr
// for a constant answer.
struct MappingCase {
    const char* label;
    std::function<EngineRetCode(EngineDedup&)> call;
    const char* facadeCall;  // what reaches the facade; null: nothing
    EngineRetCode result;    // kFacadeResult: the facade's, unchanged
};

// A block record of 3 bytes "abc" named "blk".
BlockInfo Block(std::string& data)
{
    BlockInfo block;
    block.blockName = "blk";
    // The record points into the caller's string, so the string must outlive it. Each case keeps
    // both as locals in the same lambda.
    block.blockDataBuffer = data.data();
    block.bufferSize = static_cast<uint32_t>(data.size());
    return block;
}

// Each row runs alone against a cleared call list. Rows whose facadeCall is not null must return
// exactly the facade's result.
const MappingCase kMappingCases[] = {
    {"OpenHandle passes compression, not updateSize",
     [](EngineDedup& e) {
         // updateSize false with compression true, and the reverse in the next row: only the
         // trailing compression flag, 1 or 0, changes the recorded call.
         int32_t handle = 0;
         return e.OpenHandle("/repo/dom", "scope", false, handle, true);
     },
     "OpenHandle /repo/dom scope 1", kFacadeResult},
    {"OpenHandle uncompressed",
     [](EngineDedup& e) {
         int32_t handle = 0;
         return e.OpenHandle("/repo/dom", "scope", true, handle, false);
     },
     "OpenHandle /repo/dom scope 0", kFacadeResult},
    {"WriteBlock",
     [](EngineDedup& e) {
         std::string data = "abc";
         BlockInfo block = Block(data);
         return e.WriteBlock(kHandle, block);
     },
     "Write 5 blk abc 3", kFacadeResult},
    {"WriteBlock with hint",
     [](EngineDedup& e) {
         std::string data = "abc";
         BlockInfo block = Block(data);
         // Each range is recorded as its two numbers joined by '+', one after another, each
         // followed by ';'.
         const CleanRanges ranges = {CleanRange{0, 1}, CleanRange{2, 1}};
         return e.WriteBlock(kHandle, "hint-blk", ranges, block);
     },
     "WriteHint 5 blk abc 3 hint-blk 0+1;2+1;", kFacadeResult},
    {"ReadBlock",
     [](EngineDedup& e) {
         // The recorded call shows 4096, which is the record's room passed as the size.
         std::string data(4096, '\0');
         BlockInfo block = Block(data);
         return e.ReadBlock(kHandle, block);
     },
     "Read 5 blk 4096", kFacadeResult},
    {"CheckBlock bucket 0", [](EngineDedup& e) { return e.CheckBlock(kHandle, "blk", 0); }, "Check 5 blk",
     kFacadeResult},
    {"CheckBlock bucket 200", [](EngineDedup& e) { return e.CheckBlock(kHandle, "blk", 200); }, "Check 5 blk",
     kFacadeResult},
    {"DeleteBlock bucket 0", [](EngineDedup& e) { return e.DeleteBlock(kHandle, "blk", 0); }, "Delete 5 blk",
     kFacadeResult},
    {"DeleteBlock bucket 9", [](EngineDedup& e) { return e.DeleteBlock(kHandle, "blk", 9); }, "Delete 5 blk",
     kFacadeResult},
    {"SaveMetaData", [](EngineDedup& e) { return e.SaveMetaData(kHandle); }, "SaveMetaData 5", kFacadeResult},
    {"SaveMetaDataV2", [](EngineDedup& e) { return e.SaveMetaDataV2(kHandle, 99, "snap-1"); },
     "SaveMetaDataV2 5 99 snap-1", kFacadeResult},
    {"DeleteFlashedSnapFromMD", [](EngineDedup& e) { return e.DeleteFlashedSnapFromMD(kHandle, "snap-1"); },
     "DeleteFlashedSnapFromMD 5 snap-1", kFacadeResult},
    {"RestoreTaskSize", [](EngineDedup& e) { return e.RestoreTaskSize(kHandle, true); }, "RestoreTaskSize 5 1",
     kFacadeResult},
    {"CleanIndexData", [](EngineDedup& e) { return e.CleanIndexData(kHandle); }, "CleanIndexData 5", kFacadeResult},
    {"ReviseChainSize", [](EngineDedup& e) { return e.ReviseChainSize(kHandle, 2, "snap-1"); },
     "ReviseChainSize 5 2 snap-1", kFacadeResult},
    // Fixed answers: nothing reaches the facade.
    {"BlockSize leaves the size",
     [](EngineDedup& e) {
         // Preset so the row can show that the size comes back unchanged.
         uint64_t size = 1234;
         const EngineRetCode rc = e.BlockSize(kHandle, "blk", size, 0);
         EXPECT_EQ(size, 1234u);
         return rc;
     },
     nullptr, ENGINE_STATUS_FAILURE},
    {"DeleteObjs leaves the list",
     [](EngineDedup& e) {
         std::vector<std::string> objs = {"a", "b"};
         const EngineRetCode rc = e.DeleteObjs(kHandle, objs, {0, 1}, 3);
         EXPECT_EQ(objs, (std::vector<std::string>{"a", "b"}));
         return rc;
     },
     nullptr, ENGINE_STATUS_UNKNOWN},
    {"RemoveSnapIDFromChainSizeFile",
     [](EngineDedup& e) { return e.RemoveSnapIDFromChainSizeFile(kHandle, "snap-1", 10, true, false); }, nullptr,
     ENGINE_STATUS_SUCCESS},
    {"AddTaskSizeToChainSizeFile", [](EngineDedup& e) { return e.AddTaskSizeToChainSizeFile(kHandle, "s", 10); },
     nullptr, ENGINE_STATUS_SUCCESS},
    {"FlushBlock", [](EngineDedup& e) { return e.FlushBlock(kHandle); }, nullptr, ENGINE_STATUS_NOT_IMPLEMENTED},
    {"ReclaimBlock", [](EngineDedup& e) { return e.ReclaimBlock(kHandle); }, nullptr, ENGINE_STATUS_NOT_IMPLEMENTED},
    {"CreateRedundantFilePath", [](EngineDedup& e) { return e.CreateRedundantFilePath("/repo"); }, nullptr,
     ENGINE_STATUS_SUCCESS},
    {"BackupMetadataJson", [](EngineDedup& e) { return e.BackupMetadataJson("/repo"); }, nullptr,
     ENGINE_STATUS_SUCCESS},
    {"SetDek",
     [](EngineDedup& e) {
         // SetDek returns nothing, so the lambda returns kFacadeResult itself. The row then passes
         // only if no call reached the facade.
         e.SetDek(kHandle, "00112233445566778899aabbccddeeff");
         return kFacadeResult;
     },
     nullptr, kFacadeResult},
};

TEST_F(EngineDedupTest, EachCallReachesItsFacadeCallOrAnswersItsFixedResult)
{
    ASSERT_EQ(m_engine.Init(), ENGINE_STATUS_SUCCESS);
    // Set once for the whole loop; every forwarding row must return it.
    Facade().result = kFacadeResult;
    for (const MappingCase& row : kMappingCases) {
        SCOPED_TRACE(row.label);
        Facade().calls.clear();

        // row.call receives the initialised engine, so forwarding rows reach the instance.
        EXPECT_EQ(row.call(m_engine), row.result);
        EXPECT_EQ(Facade().calls,
                  row.facadeCall != nullptr ? std::vector<std::string>{row.facadeCall} : std::vector<std::string>{});
    }
}

TEST_F(EngineDedupTest, WithoutFacadeNothingIsCalledAndTheFacadesRefusalComesBack)
{
    // Never initialised, as the backend's engines for path operations are.
    for (const MappingCase& row : kMappingCases) {
        SCOPED_TRACE(row.label);
        const std::string name = row.label;
        EngineRetCode refused = row.result;
        if (row.facadeCall != nullptr) {
            // This test picks the refusal from the label's prefix: labels starting with "Save",
            // "DeleteFlashed" or "RestoreTaskSize" expect ENGINE_STATUS_FAILURE, and all other
            // forwarding rows expect DEDUPE_NOT_INITIALIZED. Renaming a label changes its
            // expectation.
            const bool statistics = name.rfind("Save", 0) == 0 || name.rfind("DeleteFlashed", 0) == 0 ||
                                    name.rfind("RestoreTaskSize", 0) == 0;
            // Constant-answer rows keep row.result, because they never depend on the facade.
            refused = statistics ? ENGINE_STATUS_FAILURE : DEDUPE_NOT_INITIALIZED;
        }
        EXPECT_EQ(row.call(m_engine), refused);
    }
    // Both start at 5, so coming back as 0 shows they were written from an empty record rather
    // than left alone.
    uint64_t total = 5;
    uint64_t task = 5;
    EXPECT_EQ(m_engine.CloseHandle(kHandle, total, task), DEDUPE_NOT_INITIALIZED);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(task, 0u);
    EXPECT_TRUE(Facade().calls.empty());
    // Zero shows that no call asked the source for a facade behind Init's back.
    EXPECT_EQ(FakeFacade::allocations, 0);
}

TEST_F(EngineDedupTest, BlockRecordCarriesTheSizeHandedInAndNoDeviceAnswer)
{
    ASSERT_EQ(m_engine.Init(), ENGINE_STATUS_SUCCESS);
    const std::vector<std::function<EngineRetCode(BlockInfo&)>> calls = {
        [&](BlockInfo& block) { return m_engine.WriteBlock(kHandle, block); },
        [&](BlockInfo& block) { return m_engine.WriteBlock(kHandle, "hint", CleanRanges{}, block); },
        [&](BlockInfo& block) { return m_engine.ReadBlock(kHandle, block); },
    };
    // Both a success and an error are tried, to show that the record's fields are overwritten
    // whatever the facade answers.
    for (const EngineRetCode facadeResult : {ENGINE_STATUS_SUCCESS, kFacadeResult}) {
        Facade().result = facadeResult;
        for (size_t i = 0; i < calls.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "call " << i << ", facade " << facadeResult);
            std::string data(4096, 'd');
            BlockInfo block = Block(data);
            // Both fields are preset to values the adapter must replace: 17 becomes the 4096
            // handed in, and true becomes false.
            block.blockRealSize = 17;
            block.useVpp = true;

            EXPECT_EQ(calls[i](block), facadeResult);
            EXPECT_EQ(block.blockRealSize, 4096u);
            EXPECT_FALSE(block.useVpp);
        }
    }
}

TEST_F(EngineDedupTest, OutputsComeFromTheFacade)
{
    ASSERT_EQ(m_engine.Init(), ENGINE_STATUS_SUCCESS);
    int32_t handle = 0;
    EXPECT_EQ(m_engine.OpenHandle("/repo/dom", "scope", true, handle, false), ENGINE_STATUS_SUCCESS);
    // The handle comes from the facade, not from the adapter.
    EXPECT_EQ(handle, FakeFacade::kOpenedHandle);

    std::string data(4096, '\0');
    BlockInfo block = Block(data);
    EXPECT_EQ(m_engine.ReadBlock(handle, block), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(block.bufferSize, 1u);  // the size the facade set
    EXPECT_EQ(data[0], 'r');
    // The stored size is the room the read was given.
    EXPECT_EQ(block.blockRealSize, 4096u);
}

struct CloseCase {
    const char* label;
    std::function<void(Dedupe::Stats&)> fill;  // what the facade puts in the record
    EngineRetCode facadeResult;
    uint64_t total;
    uint64_t task;
};

// Worked sums: "closed" gives 1000 + 24 = 1024 and 300 + 8 = 308, with the write sizes ignored;
// "failed after filling" gives 0 + 64 = 64 and a task of 0.
const CloseCase kCloseCases[] = {
    {"refused before filling", nullptr, DEDUPE_NOT_INITIALIZED, 0, 0},
    {"closed",
     [](Dedupe::Stats& stats) {
         // Only the compressed data and the metadata count.
         stats.global = Sizes(50000, 7000, 1000, 24);
         stats.task = Sizes(6000, 500, 300, 8);
         stats.write = Sizes(1, 1, 1, 1);
     },
     ENGINE_STATUS_SUCCESS, 1024, 308},
    {"failed after filling", [](Dedupe::Stats& stats) { stats.global.metadataSize = 64; }, DEDUPE_IO_ERROR, 64, 0},
};

TEST_F(EngineDedupTest, CloseReportsCompressedAndMetadataSizesWhateverTheResult)
{
    ASSERT_EQ(m_engine.Init(), ENGINE_STATUS_SUCCESS);
    for (const CloseCase& row : kCloseCases) {
        SCOPED_TRACE(row.label);
        Facade().fillStats = row.fill;
        Facade().result = row.facadeResult;
        Facade().calls.clear();
        // Preset to 99 so that every row, the refused one included, must overwrite both outputs.
        uint64_t total = 99;
        uint64_t task = 99;

        // The result comes back unchanged, and exactly one CloseHandle reaches the facade per row.
        EXPECT_EQ(m_engine.CloseHandle(kHandle, total, task), row.facadeResult);
        EXPECT_EQ(total, row.total);
        EXPECT_EQ(task, row.task);
        EXPECT_EQ(Facade().calls, std::vector<std::string>{"CloseHandle 5"});
    }
}

TEST_F(EngineDedupTest, InitTakesTheFacadeOnceAndRetriesAfterAFailure)
{
    FakeFacade::refuseAlloc = true;
    // A refused source gives ENGINE_STATUS_ALLOC_FAILED, logs an error, and leaves block calls
    // refused.
    EXPECT_EQ(m_engine.Init(), ENGINE_STATUS_ALLOC_FAILED);
    EXPECT_TRUE(Logged("ERR", "EngineFS", "DedupeSS::AllocDedupeSS failed"));
    EXPECT_EQ(m_engine.CheckBlock(kHandle, "blk", 0), DEDUPE_NOT_INITIALIZED);

    FakeFacade::refuseAlloc = false;
    EXPECT_EQ(m_engine.Init(), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(m_engine.Init(), ENGINE_STATUS_SUCCESS);
    // Two requests: the refused one and the first success. The third Init returned without asking.
    EXPECT_EQ(FakeFacade::allocations, 2);
    EXPECT_EQ(m_engine.CheckBlock(kHandle, "blk", 0), ENGINE_STATUS_SUCCESS);
}

TEST_F(EngineDedupTest, MetadataFilesArePlainFilesBesideTheStore)
{
    // The metadata calls go to the inherited file handler, which needs no Init and no facade.
    const std::string path = RepoLayout::DirPath(Repo(), RepoLayout::kSnapsDir) + "/snap-1.snap";
    uint32_t md = 0;
    ASSERT_EQ(m_engine.OpenMDObject(path, "w", &md), ENGINE_STATUS_SUCCESS);
    const std::string content = "snap file";
    EXPECT_EQ(m_engine.WriteMDObject(content.data(), 1, content.size(), md), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(m_engine.CloseMDObject(md), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(ReadWholeFile(path), content);

    EXPECT_EQ(m_engine.CheckMDObject(path), ENGINE_STATUS_SUCCESS);
    char part[4] = {};
    size_t read = 0;
    // Offset 5 into "snap file" with 4 bytes of room reads "file".
    EXPECT_EQ(m_engine.ReadNoCache(path.c_str(), 5, part, sizeof(part), read), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(std::string(part, read), "file");
    EXPECT_EQ(m_engine.DeleteMDObject(path), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(m_engine.CheckMDObject(path), ENGINE_STATUS_NOT_EXIST);
    EXPECT_TRUE(Facade().calls.empty());
}

// The backend makes its deduplication engines with the installed factory.
class BackendDedupTest : public EngineDedupTest {
protected:
    void SetUp() override
    {
        EngineDedupTest::SetUp();
        // Installed before GetInstance, so the backend's deduplicating layouts get engines over
        // FakeFacade's instance.
        SetEngineDedupFactory([]() {
            return std::unique_ptr<BackEndEngineInterface>(new (std::nothrow) EngineDedup(&FakeFacade::AllocDedupeSS));
        });
        m_backend = BackendSS::GetInstance();
        ASSERT_NE(m_backend, nullptr);
    }
    void TearDown() override
    {
        // The backend goes first, then the factory is cleared, so no installed factory outlives
        // the backend in the process.
        BackendSS::DeleteBackEndSS();
        SetEngineDedupFactory(nullptr);
        EngineDedupTest::TearDown();
    }

    BackendSS* m_backend = nullptr;
};

TEST_F(BackendDedupTest, DeduplicatingLayoutsOpenTheAdapter)
{
    int32_t plain = 0;
    int32_t compressed = 0;
    ASSERT_EQ(m_backend->OpenHandle("/repo/dom", "scope", DeDupe, plain, false), BACKEND_SUCCESS);
    ASSERT_EQ(m_backend->OpenHandle("/repo/dom", "scope", DeDupeCompressed, compressed, false), BACKEND_SUCCESS);
    // 1 and 2 are the backend's own handles. The facade sees its handle from OpenHandle, which
    // shows as 77 in the calls below.
    EXPECT_EQ(plain, 1);
    EXPECT_EQ(compressed, 2);
    EXPECT_EQ(Facade().calls,
              (std::vector<std::string>{"OpenHandle /repo/dom scope 0", "OpenHandle /repo/dom scope 1"}));
    Facade().calls.clear();

    std::string data = "abc";
    BlockInfo block = Block(data);
    EXPECT_EQ(m_backend->WriteObject(plain, block), BACKEND_SUCCESS);
    uint64_t size = 8;
    // Backend translations: ENGINE_STATUS_FAILURE becomes BACKEND_FAILURE, ENGINE_STATUS_UNKNOWN
    // becomes BACKEND_ERROR_UNDEFINED, and DEDUPE_NOT_FOUND becomes BACKEND_NOT_EXIST.
    // GetObjectSize and DeleteObjs never reach the facade.
    EXPECT_EQ(m_backend->GetObjectSize(plain, "blk", size, 0), BACKEND_FAILURE);
    std::vector<std::string> objs = {"blk"};
    EXPECT_EQ(m_backend->DeleteObjs(plain, objs, {0}, 3), BACKEND_ERROR_UNDEFINED);
    Facade().result = DEDUPE_NOT_FOUND;
    EXPECT_EQ(m_backend->CheckObject(plain, "blk", 0), BACKEND_NOT_EXIST);
    Facade().result = ENGINE_STATUS_SUCCESS;

    Facade().fillStats = [](Dedupe::Stats& stats) {
        stats.global = Sizes(0, 0, 4000, 96);
        stats.task = Sizes(0, 0, 1000, 24);
    };
    uint64_t total = 0;
    uint64_t task = 0;
    EXPECT_EQ(m_backend->CloseHandle(plain, total, task), BACKEND_SUCCESS);
    // 4000 + 96 = 4096 and 1000 + 24 = 1024, passed through the backend unchanged.
    EXPECT_EQ(total, 4096u);
    EXPECT_EQ(task, 1024u);
    EXPECT_EQ(Facade().calls, (std::vector<std::string>{"Write 77 blk abc 3", "Check 77 blk", "CloseHandle 77"}));
}

TEST_F(BackendDedupTest, NoFactoryRefusesTheLayout)
{
    SetEngineDedupFactory(nullptr);
    int32_t handle = 0;
    // Without a factory the backend has no engine to build, so it refuses the layout before any
    // facade call.
    EXPECT_EQ(m_backend->OpenHandle("/repo/dom", "scope", DeDupe, handle, false), BACKEND_FAILURE);
    EXPECT_TRUE(Logged("ERR", "BackEndSS", "EngineDedup::alloc memory for engine failed"));
    EXPECT_TRUE(Facade().calls.empty());
}

TEST_F(BackendDedupTest, FacadeThatCannotBeBuiltRefusesTheOpen)
{
    FakeFacade::refuseAlloc = true;
    int32_t handle = 0;
    // ENGINE_STATUS_ALLOC_FAILED from Init reaches the caller as BACKEND_ERROR_NO_SPACE, and the
    // handle is left untouched at 0.
    EXPECT_EQ(m_backend->OpenHandle("/repo/dom", "scope", DeDupe, handle, false), BACKEND_ERROR_NO_SPACE);
    EXPECT_TRUE(Logged("ERR", "BackEndSS", "EngineDedup::Init failed"));
    EXPECT_EQ(handle, 0);
}

}  // namespace
