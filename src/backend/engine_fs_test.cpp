/*
 * Tests the engine against a storage service that each test owns. OwnServiceEngine hands out the
 * fixture's service, or null, and counts how often it is asked, so Init's retry can be checked.
 * Block tests call Init, open handles through OpenOk, write records and compare the object files
 * left on disk. The metadata, redundant-directory and statistics-backup tests use a plain EngineFS
 * with no Init, so they show that those calls do not need the service. One test puts a mocked IO
 * device under a metadata object to check how it gets closed.
 */
#include "engine_fs.h"

#include "block_test_util.h"
#include "full_file_system_manager.h"
#include "mock_io_device.h"
#include "repo_layout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace {

// Every block test writes and looks up this block name; StoredObject finds its object file through
// the ID made from it.
const char kBlockName[] = "image_snap/disk_disk/0000000000000007";

// An engine on a service of the test's own, so that each test starts with an
// empty handle table; `service` null stands for a service that cannot be had.
class OwnServiceEngine : public EngineFS {
public:
    // Counts each call in `asked`, so a test can see whether Init asked again. A null `service` is
    // how the tests make Init fail with ENGINE_STATUS_ALLOC_FAILED.
    FileSystemSS* GetInstance() override
    {
        ++asked;
        return service;
    }

    FileSystemSS* service = nullptr;
    int asked = 0;
};

class EngineFSTest : public BlockFixture {
protected:
    // MakeService has to run before the engine takes the pointer from m_service, or the engine
    // would keep a null service.
    void SetUp() override
    {
        BlockFixture::SetUp();
        MakeService();
        m_engine.service = m_service.get();
    }
    // Returns the number the service chose. A failed open is recorded but does not stop the test,
    // because it uses EXPECT and not ASSERT.
    int32_t OpenOk(OwnServiceEngine& engine, const std::string& repo, bool compress)
    {
        int32_t handle = 0;  // the number the backend asks for
        EXPECT_EQ(engine.OpenHandle(repo, "", false, handle, compress), ENGINE_STATUS_SUCCESS);
        return handle;
    }
    // Reads the whole object file that a write of kBlockName left under `repo`, so tests can
    // compare stored bytes and sizes.
    static std::string StoredObject(const std::string& repo)
    {
        return ReadWholeFile(ObjectFile(repo, ID(kBlockName).c_str));
    }

    OwnServiceEngine m_engine;
};

// With no service, Init fails and logs it, and handle operations answer FS_NOT_INITIALIZED. Once a
// service exists, two Inits ask only once more: one failed ask plus one successful ask makes 2.
TEST_F(EngineFSTest, InitAsksForTheServiceUntilItHasOne)
{
    m_engine.service = nullptr;
    EXPECT_EQ(m_engine.Init(), ENGINE_STATUS_ALLOC_FAILED);
    EXPECT_TRUE(Logged("ERR", "EngineFS", "FileSystemSS::AllocFsSS failed"));
    int32_t handle = 0;
    EXPECT_EQ(m_engine.OpenHandle(Repo(), "", false, handle, false), FS_NOT_INITIALIZED);
    EXPECT_EQ(m_engine.CheckBlock(0, kBlockName, 0), FS_NOT_INITIALIZED);

    m_engine.service = m_service.get();
    EXPECT_EQ(m_engine.Init(), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(m_engine.Init(), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(m_engine.asked, 2);  // not again once it has one
    // The service's table is empty and 0 is the preferred number, so the first handle is 0.
    EXPECT_EQ(OpenOk(m_engine, Repo(), false), 0);
}

// Flush, reclaim and clean-index answer NOT_IMPLEMENTED whether or not Init ran, both for the open
// handle 0 and for numbers that were never opened.
TEST_F(EngineFSTest, OperationsOutsideTheLayoutAnswerNotImplementedForAnyHandle)
{
    for (const bool initialised : {false, true}) {
        if (initialised) {
            ASSERT_EQ(m_engine.Init(), ENGINE_STATUS_SUCCESS);
            OpenOk(m_engine, Repo(), false);
        }
        for (const int32_t handle : {-1, 0, 7, std::numeric_limits<int32_t>::max()}) {
            EXPECT_EQ(m_engine.FlushBlock(handle), ENGINE_STATUS_NOT_IMPLEMENTED) << handle;
            EXPECT_EQ(m_engine.ReclaimBlock(handle), ENGINE_STATUS_NOT_IMPLEMENTED) << handle;
            EXPECT_EQ(m_engine.CleanIndexData(handle), ENGINE_STATUS_NOT_IMPLEMENTED) << handle;
        }
    }
}

TEST_F(EngineFSTest, TheCompressionFlagReachesTheService)
{
    ASSERT_EQ(m_engine.Init(), ENGINE_STATUS_SUCCESS);
    std::vector<char> data = MakeBlock(Content::Mixed);
    for (const bool compress : {false, true}) {
        // Each flag gets its own repository, so the second write cannot overwrite the first object
        // file.
        const std::string repo = Repo() + (compress ? "/compressed" : "/plain");
        const int32_t handle = OpenOk(m_engine, repo, compress);
        BlockInfo block = WriteRecord(kBlockName, data, 3);
        ASSERT_EQ(m_engine.WriteBlock(handle, block), ENGINE_STATUS_SUCCESS);
        const std::string stored = StoredObject(repo);
        EXPECT_EQ(stored.size(), block.blockRealSize);
        // Mixed content compresses, so the object is smaller than the block exactly when
        // `compress` is true.
        EXPECT_EQ(stored.size() < data.size(), compress);

        // Sized to the whole block, so the read returns all of it for the byte comparison.
        std::vector<char> back(data.size());
        BlockInfo read = ReadRecord(block, back);
        ASSERT_EQ(m_engine.ReadBlock(handle, read), ENGINE_STATUS_SUCCESS);
        EXPECT_TRUE(back == data);
        uint64_t size = 0;
        EXPECT_EQ(m_engine.BlockSize(handle, kBlockName, size, 0), ENGINE_STATUS_SUCCESS);
        EXPECT_EQ(size, block.blockRealSize);
    }
}

// Two compressing handles store the same data; the hinted write passes a different name and two
// clean ranges. The test expects the same part sizes and an identical object file under kBlockName
// in both repositories.
TEST_F(EngineFSTest, AHintedWriteStoresWhatThePlainWriteStores)
{
    ASSERT_EQ(m_engine.Init(), ENGINE_STATUS_SUCCESS);
    std::vector<char> data = MakeBlock(Content::Mixed);
    const int32_t plain = OpenOk(m_engine, Repo() + "/a", true);
    const int32_t hinted = OpenOk(m_engine, Repo() + "/b", true);
    BlockInfo first = WriteRecord(kBlockName, data, 3);
    // Copied before the first write fills in the sizes, so both writes start from the same record.
    BlockInfo second = first;
    ASSERT_EQ(m_engine.WriteBlock(plain, first), ENGINE_STATUS_SUCCESS);
    ASSERT_EQ(m_engine.WriteBlock(hinted, "image0_snap/disk_disk/0000000000000007",
                                  CleanRanges{CleanRange(0, 1048576), CleanRange(3145728, 4096)}, second),
              ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(second.blockRealSize, first.blockRealSize);
    EXPECT_EQ(second.blockPart0RealSize, first.blockPart0RealSize);
    EXPECT_EQ(second.blockPart1RealSize, first.blockPart1RealSize);
    EXPECT_EQ(second.blockPart2RealSize, first.blockPart2RealSize);
    EXPECT_TRUE(StoredObject(Repo() + "/a") == StoredObject(Repo() + "/b"));
}

TEST_F(EngineFSTest, ServiceResultsComeBackUnchanged)
{
    ASSERT_EQ(m_engine.Init(), ENGINE_STATUS_SUCCESS);
    const int32_t handle = OpenOk(m_engine, Repo(), false);
    EXPECT_EQ(m_engine.CheckBlock(handle, kBlockName, 0), FS_BLOCK_NOT_FOUND);
    EXPECT_EQ(m_engine.DeleteBlock(handle, kBlockName, 0), ENGINE_STATUS_NOT_EXIST);
    EXPECT_EQ(m_engine.SaveMetaData(handle + 1), FS_INVALID_HANDLE);
    // Starting at 7 lets the test see that the close overwrites both sizes.
    uint64_t total = 7;
    uint64_t task = 7;
    EXPECT_EQ(m_engine.CloseHandle(handle, total, task), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(total, 0u);  // the light store keeps no sizes
    EXPECT_EQ(task, 0u);
    EXPECT_EQ(m_engine.CloseHandle(handle, total, task), FS_INVALID_HANDLE);
}

// A bare EngineFS with no Init handles metadata files end to end: open, write, close, check, stat,
// read, delete.
TEST_F(EngineFSTest, MetadataFilesNeedNoInit)
{
    EngineFS engine;
    std::string chainDB;
    ASSERT_EQ(engine.GetDBConnectionString(Repo(), chainDB), ENGINE_STATUS_SUCCESS);
    const std::string snap = RepoLayout::DirPath(Repo(), RepoLayout::kSnapsDir) + "/image.snap";
    uint32_t md = 0;
    ASSERT_EQ(engine.OpenMDObject(snap, "w", &md), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(md, 1u);
    // The stat of 10 and the read of "6789" from offset 6 check that 5 and 2 store all ten bytes.
    EXPECT_EQ(engine.WriteMDObject("0123456789", 5, 2, md), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(engine.CloseMDObject(md), ENGINE_STATUS_SUCCESS);
    // A second close of the same number also answers success.
    EXPECT_EQ(engine.CloseMDObject(md), ENGINE_STATUS_SUCCESS);

    EXPECT_EQ(engine.CheckMDObject(snap), ENGINE_STATUS_SUCCESS);
    struct stat st {};
    EXPECT_EQ(engine.StatMDObject(snap, &st), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(st.st_size, 10);
    char buffer[10] = {};
    size_t read = 0;
    // Takes the path directly with no open object; only 4 bytes remain after offset 6, so `read`
    // is 4 although 10 were asked.
    EXPECT_EQ(engine.ReadNoCache(snap.c_str(), 6, buffer, 10, read), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(std::string(buffer, read), "6789");
    ASSERT_EQ(engine.OpenMDObject(snap, "r", &md), ENGINE_STATUS_SUCCESS);
    // Asking for 4 and 3 goes past the ten stored bytes, so the read stops at EOF; 2 matches the
    // two whole 4-byte units that ten bytes hold.
    EXPECT_EQ(engine.ReadMDObject(buffer, 4, 3, md, read), ENGINE_STATUS_EOF_REACHED);
    EXPECT_EQ(read, 2u);
    EXPECT_EQ(engine.DeleteMDObject(snap), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(engine.CheckMDObject(snap), ENGINE_STATUS_NOT_EXIST);
}

// A metadata object is complete once closed: one opened for appending is
// closed finished, which joins what was appended, never paused in parts.
TEST_F(EngineFSTest, MetadataObjectsAreClosedFinished)
{
    using ::testing::_;
    // A NiceMock keeps unexpected calls quiet. Write returns its third argument, so every write
    // reports that it took its full length.
    auto device = std::make_shared<::testing::NiceMock<MockIODevice>>();
    // The path opened below starts with this prefix; the test expects that path to reach the mock
    // device.
    const MockStorageUnit unit("mdmock:/", device);
    ON_CALL(*device, CreateDirectory(_)).WillByDefault(::testing::Return(true));
    ON_CALL(*device, Open(_, _, _)).WillByDefault(::testing::Return(true));
    ON_CALL(*device, Loaded()).WillByDefault(::testing::Return(true));
    ON_CALL(*device, Write(_, _, _)).WillByDefault(::testing::ReturnArg<2>());
    ON_CALL(*device, Close(_)).WillByDefault(::testing::Return(true));
    // The object must never be closed as paused, and must be closed as finished at least once.
    EXPECT_CALL(*device, Close(FILE_CLOSE_STATUS_PAUSE)).Times(0);
    EXPECT_CALL(*device, Close(FILE_CLOSE_STATUS_FINISH)).Times(::testing::AtLeast(1));

    EngineFS engine;
    uint32_t md = 0;
    ASSERT_EQ(engine.OpenMDObject(RepoLayout::DirPath("mdmock:/unit", RepoLayout::kSnapsDir) + "/image.snap", "a", &md),
              ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(engine.WriteMDObject("0123456789", 5, 2, md), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(engine.CloseMDObject(md), ENGINE_STATUS_SUCCESS);
}

TEST_F(EngineFSTest, RedundantCopyDirectoryNeedsNoInit)
{
    EngineFS engine;
    EXPECT_EQ(engine.CreateRedundantFilePath(Repo()), ENGINE_STATUS_SUCCESS);
    EXPECT_TRUE(std::filesystem::is_directory(RepoLayout::DirPath(Repo(), RepoLayout::kRedundantDir)));
    // A regular file where a directory is needed, so creating the redundant directory under it has
    // to fail.
    WriteWholeFile(m_dir / "plain", "x");
    EXPECT_EQ(engine.CreateRedundantFilePath(m_dir / "plain"), ENGINE_STATUS_FAILURE);
}

TEST_F(EngineFSTest, StatisticsBackupNeedsNoInit)
{
    EngineFS engine;
    ASSERT_EQ(engine.CreateRedundantFilePath(Repo()), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(engine.BackupMetadataJson(Repo()), ENGINE_STATUS_FAILURE);  // no statistics files yet
    {
        // The block ends the full store's life before the backup runs; the test expects the store
        // to have left its .metadata.json on disk by then.
        TXC::FileSystemManager store(RepoLayout::DirPath(Repo(), RepoLayout::kBlockStoreDir), true, Repo(),
                                     OBJECT_NO_CACHE_DATA);
    }
    EXPECT_EQ(engine.BackupMetadataJson(Repo()), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(ReadWholeFile(RepoLayout::DirPath(Repo(), RepoLayout::kRedundantDir) + "/.metadata.json"),
              ReadWholeFile(RepoLayout::DirPath(Repo(), RepoLayout::kBlockStoreDir) + "/.metadata.json"));
}

}  // namespace
