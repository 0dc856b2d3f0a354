/*
 * Exercises FileSystemObj through stores built on the temporary directory, and on mocked or
 * failure-injecting devices. The path tests read back the path each object hands to its device.
 * The transfer tests check bytes on disk, return counts, log lines and the task error detail. The
 * durability tests read the list of paths a recording device synced. The retry tests script a
 * device that reports a missing directory at the first write, then check the order of recreation,
 * sync and reopen. Every object comes from a store's Get, so each store is built before the
 * objects it hands out.
 */
#include "file_system_obj.h"

#include "fault_io_device.h"
#include "file_system_manager.h"
#include "mock_io_device.h"
#include "repo_layout.h"
#include "task_err_message.h"
#include "test_case_name.h"
#include "test_log_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <ostream>
#include <string>
#include <vector>

namespace {

using ::testing::_;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::StrEq;
using ::testing::Throw;

namespace fs = std::filesystem;

using TXC::CFileSystemManagerForVADOZU;
using TXC::SharedStorageObj;

// Its sizeof is 19: the 18 characters plus the terminating NUL. The NUL is stored too, so reads
// back into a zeroed buffer compare as C strings.
const char kData[] = "block object bytes";
// Module name that every expected log line is matched under.
const char kModule[] = "ObjectStore";

class FileSystemObjTest : public LogFixture {
protected:
    // A light store below the temporary directory.
    CFileSystemManagerForVADOZU& Store()
    {
        return m_store;
    }
    std::string StorePath() const
    {
        return m_dir / RepoLayout::kBlockStoreDir;
    }
    std::string Detail() const
    {
        // First entry of the task error detail, where failed operations put the device's words or
        // an exception's text.
        return TaskErrMessage::GetInstance()->GetErrorMessage().msgList[0];
    }

    // Built with update false, so it keeps no statistics, as LightStoreKeepsNoStatistics shows. As
    // a member it is made anew for each test.
    CFileSystemManagerForVADOZU m_store{m_dir / RepoLayout::kBlockStoreDir, false, m_dir.Path(), OBJECT_NO_CACHE_DATA};
};

// Every path an object reaches goes through the device's Exists, where the
// mock records it.
struct PathCase {
    // Shown as the case's name in test output through PrintTo and CaseName.
    const char* label;
    const char* storePath;
    const char* name;
    uint8_t bucket;
    // Path that Exists must hand to the device: the store path, with the bucket suffix where one
    // applies, then the name's first two characters as a folder, then the name.
    const char* objectPath;
};

// Lets gtest print a failing parameter by its label instead of its bytes.
void PrintTo(const PathCase& c, std::ostream* os)
{
    *os << c.label;
}

class ObjectPathTest : public FileSystemObjTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(ObjectPathTest, NameAndBucketGiveThePath)
{
    const PathCase& c = GetParam();
    const auto device = std::make_shared<NiceMock<MockIODevice>>();
    std::string reached;
    // Records the last path Exists was asked about and answers true. Exists(false) returning true
    // therefore also shows the call reached the device.
    ON_CALL(*device, Exists(_)).WillByDefault([&reached](const char* name) {
        reached = name;
        return true;
    });
    // Both prefixes the table uses get a unit with the same mock, so every case's path lands in
    // `reached`.
    const MockStorageUnit objectStorage("host:/", device);
    const MockStorageUnit fileSystem("/fs", device);

    CFileSystemManagerForVADOZU store(c.storePath, false, "", OBJECT_NO_CACHE_DATA);
    // Get builds the object from the case's name and bucket; the ASSERT stops the case on a null
    // object.
    const SharedStorageObj object = store.Get(c.name, c.bucket);
    ASSERT_TRUE(object);
    EXPECT_TRUE(object->Exists(false));
    EXPECT_EQ(reached, c.objectPath);
}

// Bucket 0 leaves the path alone. Any other bucket adds two lowercase hex digits after the "bkt"
// segment: 1 gives 01, 171 gives ab, 255 gives ff. The folder is the name's first two characters,
// or fewer: "a" gives "a/a" and the empty name gives "//".
INSTANTIATE_TEST_SUITE_P(
    Table, ObjectPathTest,
    ::testing::Values(PathCase{"name", "/fs/FS_SS", "abcdef", 0, "/fs/FS_SS/ab/abcdef"},
                      PathCase{"one character", "/fs/FS_SS", "a", 0, "/fs/FS_SS/a/a"},
                      PathCase{"empty name", "/fs/FS_SS", "", 0, "/fs/FS_SS//"},
                      PathCase{"bucket 0", "host:/bkt/FS_SS", "ab12", 0, "host:/bkt/FS_SS/ab/ab12"},
                      PathCase{"bucket 1", "host:/bkt/FS_SS", "ab12", 1, "host:/bkt01/FS_SS/ab/ab12"},
                      PathCase{"bucket 3", "host:/bkt/FS_SS", "ab12", 3, "host:/bkt03/FS_SS/ab/ab12"},
                      PathCase{"bucket 171", "host:/bkt/FS_SS", "ab12", 171, "host:/bktab/FS_SS/ab/ab12"},
                      PathCase{"bucket 255", "host:/bkt/FS_SS", "ab12", 255, "host:/bktff/FS_SS/ab/ab12"},
                      // No ":/": a file system has no buckets.
                      PathCase{"bucket on file system", "/fs/FS_SS", "ab12", 3, "/fs/FS_SS/ab/ab12"}),
    CaseName<PathCase>);

TEST_F(FileSystemObjTest, BucketOnFileSystemPathIsLoggedAndDropped)
{
    // Bucket 3 on a path without ":/" is logged as a format error and ignored. The object still
    // lives at the bucketless path, as the write below proves.
    const SharedStorageObj object = Store().Get("ab12", 3);
    ASSERT_TRUE(object);
    EXPECT_TRUE(Logged("ERR", kModule, "path format err, path=" + StorePath() + "/ab/ab12, bucketNum=3"));
    bool useVpp = true;
    ASSERT_EQ(object->Write(kData, sizeof(kData), useVpp), sizeof(kData));
    EXPECT_EQ(ReadWholeFile(StorePath() + "/ab/ab12"), std::string(kData, sizeof(kData)));
}

TEST_F(FileSystemObjTest, WriteReadSizeAndRemoveOnFileSystem)
{
    const SharedStorageObj object = Store().Get("abcdef", 0);
    bool useVpp = true;
    ASSERT_EQ(object->Write(kData, sizeof(kData), useVpp), sizeof(kData));
    // Write clears useVpp on this store.
    EXPECT_FALSE(useVpp);
    EXPECT_TRUE(object->Exists(false));
    EXPECT_EQ(object->FileExists(false), true);

    uintmax_t size = 0;
    // FileSize counts the stored NUL too, so 19.
    ASSERT_TRUE(object->FileSize(size));
    EXPECT_EQ(size, sizeof(kData));

    char buffer[64] = {};
    // Asked for 64 bytes, Read returns only the 19 the object holds.
    EXPECT_EQ(object->Read(buffer, sizeof(buffer), useVpp), sizeof(kData));
    EXPECT_STREQ(buffer, kData);
    char range[4] = {};
    // Offset 6 is where "object" starts in kData, so three bytes give "obj". The fourth byte of
    // range stays zero as the terminator.
    EXPECT_EQ(object->ReadNoCache(6, range, 3, useVpp), 3u);
    EXPECT_STREQ(range, "obj");

    EXPECT_TRUE(object->Remove());
    EXPECT_FALSE(Exists(StorePath() + "/ab/abcdef"));
    // FileExists answers false once the file is gone, even when asked with expect true.
    EXPECT_EQ(object->FileExists(true), false);
    // Already gone: counts as removed.
    EXPECT_TRUE(object->Remove());
    EXPECT_TRUE(Logged("WARN", kModule, " Does not exists, path=" + StorePath() + "/ab/abcdef"));
}

TEST_F(FileSystemObjTest, WriteOfNothingLeavesAnEmptyObject)
{
    const SharedStorageObj object = Store().Get("abcdef", 0);
    bool useVpp = false;
    // A zero-length write reports 0 bytes yet still creates the file, empty.
    EXPECT_EQ(object->Write(kData, 0, useVpp), 0u);
    EXPECT_TRUE(Exists(StorePath() + "/ab/abcdef"));
    EXPECT_EQ(ReadWholeFile(StorePath() + "/ab/abcdef"), "");
}

TEST_F(FileSystemObjTest, AppendExtendsTheObject)
{
    const SharedStorageObj object = Store().Get("abcdef", 0);
    // The first Append makes the object; the second adds after it.
    EXPECT_EQ(object->Append("12", 2), 2u);
    EXPECT_EQ(object->Append("34", 2), 2u);
    EXPECT_EQ(ReadWholeFile(StorePath() + "/ab/abcdef"), "1234");
}

TEST_F(FileSystemObjTest, WriteAtReplacesItsRangeOnlyAndNeedsTheObject)
{
    const SharedStorageObj object = Store().Get("abcdef", 0);
    // WriteAt never creates the object. On a missing file it fails with an open error and leaves
    // no file behind.
    EXPECT_EQ(object->WriteAt(0, "12", 2), 0u);
    EXPECT_FALSE(Exists(StorePath() + "/ab/abcdef"));
    EXPECT_TRUE(Logged("ERR", kModule, " OpenError, path=" + StorePath() + "/ab/abcdef"));

    bool useVpp = false;
    ASSERT_EQ(object->Write("123456", 6, useVpp), 6u);
    // Replaces bytes 2 and 3 only; the length stays 6.
    EXPECT_EQ(object->WriteAt(2, "ab", 2), 2u);
    EXPECT_EQ(ReadWholeFile(StorePath() + "/ab/abcdef"), "12ab56");
    // Starting at 5, "xyz" overwrites the last byte and extends the object from 6 to 8 bytes.
    EXPECT_EQ(object->WriteAt(5, "xyz", 3), 3u);
    EXPECT_EQ(ReadWholeFile(StorePath() + "/ab/abcdef"), "12ab5xyz");
}

TEST_F(FileSystemObjTest, ReadOfMissingObjectFailsWithTheDevicesWords)
{
    const SharedStorageObj object = Store().Get("abcdef", 0);
    char buffer[8];
    bool useVpp = false;
    EXPECT_EQ(object->Read(buffer, sizeof(buffer), useVpp), 0u);
    // The device's words for the failure become the task error detail.
    EXPECT_EQ(Detail(), "No such file or directory");
    EXPECT_TRUE(
        Logged("ERR", kModule, " ReadError, path=" + StorePath() + "/ab/abcdef, errno=No such file or directory"));
    // ReadNoCache and FileSize fail on the missing object too, with 0 and false.
    EXPECT_EQ(object->ReadNoCache(0, buffer, sizeof(buffer), useVpp), 0u);
    uintmax_t size = 0;
    EXPECT_FALSE(object->FileSize(size));
}

TEST_F(FileSystemObjTest, RenameMovesWithinTheStoreButNeverOntoAnotherObject)
{
    const SharedStorageObj first = Store().Get("abcdef", 0);
    const SharedStorageObj second = Store().Get("cdefgh", 0);
    bool useVpp = false;
    ASSERT_EQ(first->Write("1", 1, useVpp), 1u);
    ASSERT_EQ(second->Write("2", 1, useVpp), 1u);

    // Renaming onto an existing object fails. The first object keeps its content, as the read
    // below shows.
    EXPECT_FALSE(first->Rename("cdefgh"));
    EXPECT_TRUE(Logged("ERR", kModule, " New path already exists, path=" + StorePath() + "/cd/cdefgh"));
    char byte = 0;
    ASSERT_EQ(first->Read(&byte, 1, useVpp), 1u);
    EXPECT_EQ(byte, '1');

    // Into a subdirectory that exists: renaming makes no directories.
    ASSERT_TRUE(first->Rename("cdxyz"));
    EXPECT_EQ(ReadWholeFile(StorePath() + "/cd/cdxyz"), "1");
    EXPECT_FALSE(Exists(StorePath() + "/ab/abcdef"));
    // The object now reads from its new name.
    ASSERT_EQ(first->Read(&byte, 1, useVpp), 1u);
}

// A name is made durable by a sync of the folder that holds it, the one of
// the object's last rename.
TEST_F(FileSystemObjTest, SyncNameSyncsTheFolderOfTheCurrentName)
{
    // Records each path the device syncs below the temporary directory, and can be told to fail a
    // sync.
    const auto faults = std::make_shared<IOFaults>();
    const FaultStorageUnit unit(m_dir.Path(), faults);
    const SharedStorageObj object = Store().Get("abcdef", 0);
    bool useVpp = false;
    ASSERT_EQ(object->Write("1", 1, useVpp), 1u);
    ASSERT_EQ(Store().Get("cdefgh", 0)->Write("2", 1, useVpp), 1u);  // makes the folder "cd"
    ASSERT_TRUE(object->Rename("cdxyz"));
    // Drops the syncs from the writes and the rename, so only SyncName's remain.
    faults->Clear();
    EXPECT_TRUE(object->SyncName());
    // Only the folder of the current name, "cd", is synced, not "ab" where the object was first
    // written.
    EXPECT_EQ(faults->Synced(), std::vector<std::string>{StorePath() + "/cd"});

    // A folder the store never made cannot be synced.
    const SharedStorageObj nowhere = Store().Get("zzabc", 0);
    // Nothing was ever written under "zz", so syncing that folder fails with the device's words.
    EXPECT_FALSE(nowhere->SyncName());
    EXPECT_EQ(Detail(), "No such file or directory");
    EXPECT_TRUE(Logged("ERR", kModule, " SyncError, directory of path=" + StorePath() + "/zz/zzabc"));
}

// A write into folders that do not exist yet makes them, each durable in
// the folder that holds it before the object is written there: a crash
// cannot take the object's name with a folder's.
TEST_F(FileSystemObjTest, FoldersAWriteMakesAreDurableBeforeItsObject)
{
    const auto faults = std::make_shared<IOFaults>();
    const FaultStorageUnit unit(m_dir.Path(), faults);
    bool useVpp = false;
    ASSERT_EQ(Store().Get("abcdef", 0)->Write("1", 1, useVpp), 1u);
    // The temporary directory is synced after the store directory is made in it, and the store
    // directory after "ab" is made in it. The object comes last.
    EXPECT_EQ(faults->Synced(), (std::vector<std::string>{m_dir.Path(), StorePath(), StorePath() + "/ab/abcdef"}));
    faults->Clear();
    ASSERT_EQ(Store().Get("abxyz", 0)->Write("2", 1, useVpp), 1u);
    // "ab" already exists, so only the object itself is synced.
    EXPECT_EQ(faults->Synced(), std::vector<std::string>{StorePath() + "/ab/abxyz"}) << "the folder is there";

    // A folder whose name cannot be made durable takes no object.
    faults->FailNth(IOFaults::kSync, "/" + std::string(RepoLayout::kBlockStoreDir));
    // Making "cd" needs a sync of the store directory. With that sync failing, the write returns 0
    // and no object file is created.
    EXPECT_EQ(Store().Get("cdefgh", 0)->Write("3", 1, useVpp), 0u);
    EXPECT_FALSE(fs::exists(StorePath() + "/cd/cdefgh"));
}

TEST_F(FileSystemObjTest, LightStoreKeepsNoStatistics)
{
    const SharedStorageObj object = Store().Get("abcdef", 0);
    bool useVpp = false;
    ASSERT_EQ(object->Write(kData, sizeof(kData), useVpp), sizeof(kData));
    TXC::IOStatsJson stats;
    // Preset to 99 to show that GetStats overwrites the caller's figures rather than adding to
    // them.
    stats.total.bytes = 99;
    EXPECT_EQ(Store().GetStats(stats), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(stats.total.bytes, 0);
    EXPECT_EQ(stats.write.bytes, 0);
    // Each statistics call still reports success on a store that keeps none.
    EXPECT_EQ(Store().EndSaveManager(), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(Store().SaveMetaDataV2(1, "snap"), ENGINE_STATUS_SUCCESS);
    EXPECT_TRUE(Store().ReviseStatsTotalBytes(1, "snap"));
}

TEST_F(FileSystemObjTest, RemoveObjsRemovesEachFromItsBucketAndKeepsTheCallersNames)
{
    bool useVpp = false;
    for (const char* name : {"aa11", "bb22", "cc33"}) {
        // Each object gets a one-byte file under its own two-letter folder.
        ASSERT_EQ(Store().Get(name, 0)->Write("x", 1, useVpp), 1u);
    }
    std::vector<std::string> names{"aa11", "cc33"};
    // One bucket for two names is refused before anything is removed, so aa11 is still there.
    EXPECT_FALSE(Store().RemoveObjs({0}, names, 3));  // one bucket for two objects
    EXPECT_TRUE(Exists(StorePath() + "/aa/aa11"));

    // With one bucket per name, aa11 and cc33 are removed and the unnamed bb22 stays.
    EXPECT_TRUE(Store().RemoveObjs({0, 0}, names, 3));
    // The caller's list comes back unchanged.
    EXPECT_EQ(names, (std::vector<std::string>{"aa11", "cc33"}));
    EXPECT_FALSE(Exists(StorePath() + "/aa/aa11"));
    EXPECT_TRUE(Exists(StorePath() + "/bb/bb22"));
    EXPECT_FALSE(Exists(StorePath() + "/cc/cc33"));
}

TEST_F(FileSystemObjTest, KeyReachesTheDevicesOfReadWriteAndTestsOnly)
{
    const auto device = std::make_shared<NiceMock<MockIODevice>>();
    const MockStorageUnit unit("host:/", device);
    CFileSystemManagerForVADOZU store("host:/bkt/FS_SS", false, "", OBJECT_NO_CACHE_DATA);
    // Set before Get, so the object handed out carries the key.
    store.SetDek("00ff");
    const SharedStorageObj object = store.Get("abcdef", 0);

    ON_CALL(*device, Open(_, _, _)).WillByDefault(Return(true));
    // Defaults that let Write and Append go through against the mock: opening, loading and closing
    // succeed, and Write reports every item written.
    ON_CALL(*device, Loaded()).WillByDefault(Return(true));
    ON_CALL(*device, Write(_, _, _)).WillByDefault([](const void*, size_t, size_t count) { return count; });
    ON_CALL(*device, Close(_)).WillByDefault(Return(true));
    EXPECT_CALL(*device, SetDek("00ff")).Times(2);  // Write, Exists
    EXPECT_CALL(*device, SetDek("")).Times(1);      // Append
    bool useVpp = false;
    EXPECT_EQ(object->Write("ab", 2, useVpp), 2u);
    // Its answer is not checked; only the key it sets counts.
    object->Exists(true);
    EXPECT_EQ(object->Append("cd", 2), 2u);
    ::testing::Mock::VerifyAndClearExpectations(device.get());

    std::string key;
    // ReadNoCache passes the key as an argument instead of through SetDek. The lambda captures
    // that key and reports 4 bytes read.
    EXPECT_CALL(*device, ReadNoCache(_, _, 0, _, 4, _)).WillOnce([&key](auto, const std::string& k, auto, auto, auto,
                                                                        size_t& read) {
        key = k;
        read = 4;
        return true;
    });
    char buffer[4];
    EXPECT_EQ(object->ReadNoCache(0, buffer, 4, useVpp), 4u);
    EXPECT_EQ(key, "00ff");
}

// The storage cannot tell whether the object is there.
TEST_F(FileSystemObjTest, RemoveWithoutAnswerFromTheStorageFails)
{
    const auto device = std::make_shared<NiceMock<MockIODevice>>();
    const MockStorageUnit unit("host:/", device);
    CFileSystemManagerForVADOZU store("host:/bkt/FS_SS", false, "", OBJECT_NO_CACHE_DATA);
    // An indeterminate answer means the storage could not tell, and Remove then never calls the
    // device's Remove.
    EXPECT_CALL(*device, FileExists(StrEq("host:/bkt/FS_SS/ab/abcdef")))
        .WillOnce(Return(boost::logic::tribool(boost::logic::indeterminate)));
    EXPECT_CALL(*device, Remove(_)).Times(0);
    EXPECT_FALSE(store.Get("abcdef", 0)->Remove());
    EXPECT_TRUE(Logged("WARN", kModule, " Network connection problem, path=host:/bkt/FS_SS/ab/abcdef"));
}

TEST_F(FileSystemObjTest, ExistsAnswersTheUnexpectedWhenTheDeviceThrows)
{
    const auto device = std::make_shared<NiceMock<MockIODevice>>();
    const MockStorageUnit unit("host:/", device);
    CFileSystemManagerForVADOZU store("host:/bkt/FS_SS", false, "", OBJECT_NO_CACHE_DATA);
    ON_CALL(*device, Exists(_)).WillByDefault(Throw(std::runtime_error("listing broke")));
    ON_CALL(*device, FileExists(_)).WillByDefault(Throw(std::runtime_error("head broke")));
    const SharedStorageObj object = store.Get("abcdef", 0);
    // When the device throws, Exists answers the opposite of what was expected: false for true,
    // true for false. The exception's text becomes the detail.
    EXPECT_FALSE(object->Exists(true));
    EXPECT_TRUE(object->Exists(false));
    EXPECT_EQ(Detail(), "listing broke");
    // FileExists answers indeterminate on a throw, whatever is expected.
    EXPECT_TRUE(boost::logic::indeterminate(object->FileExists(true)));
    EXPECT_EQ(Detail(), "head broke");
}

// A device that reports the object's directory missing at the write.
class WriteRetryTest : public FileSystemObjTest {
protected:
    void SetUp() override
    {
        FileSystemObjTest::SetUp();
        // Defaults for everything except Write and the not-exist check, which each test scripts.
        // Opening, flushing, closing and directory syncs succeed, and every error reads as a
        // missing file.
        ON_CALL(*m_device, Open(_, _, _)).WillByDefault(Return(true));
        ON_CALL(*m_device, Flush(true)).WillByDefault(Return(0));
        ON_CALL(*m_device, Close(_)).WillByDefault(Return(true));
        ON_CALL(*m_device, SyncDirectory(_)).WillByDefault(Return(true));
        ON_CALL(*m_device, GetErrorInfo()).WillByDefault(Return("No such file or directory"));
    }

    // Declared before m_unit and m_remote, because members are built in declaration order. The
    // unit gets a built device, and the store is made after the unit exists.
    const std::shared_ptr<NiceMock<MockIODevice>> m_device = std::make_shared<NiceMock<MockIODevice>>();
    const MockStorageUnit m_unit{"host:/", m_device};
    CFileSystemManagerForVADOZU m_remote{"host:/bkt/FS_SS", false, "", OBJECT_NO_CACHE_DATA};
    // Full path of object "abcdef" in bucket 0 of m_remote, the path every expected log line
    // names.
    const char* const m_path = "host:/bkt/FS_SS/ab/abcdef";
};

TEST_F(WriteRetryTest, SucceedsAfterExactlyOneDirectoryRecreation)
{
    // Each expectation below must be met in the order written.
    const ::testing::InSequence order;
    // The first write stores none of the 5 items.
    EXPECT_CALL(*m_device, Write(_, 1, 5)).WillOnce(Return(0));
    EXPECT_CALL(*m_device, GetNotExistError()).WillOnce(Return(true));
    EXPECT_CALL(*m_device, CreateDirectory(StrEq("host:/bkt/FS_SS/ab"))).WillOnce(Return(true));
    // The directory's name is durable before anything is stored in it.
    EXPECT_CALL(*m_device, SyncDirectory(StrEq("host:/bkt/FS_SS"))).WillOnce(Return(true));
    // Reopens the same path with mode "w" once the directory is back.
    EXPECT_CALL(*m_device, Reset(StrEq(m_path), StrEq("w")));
    EXPECT_CALL(*m_device, Write(_, 1, 5)).WillOnce(Return(5));
    bool useVpp = false;
    EXPECT_EQ(m_remote.Get("abcdef", 0)->Write("12345", 5, useVpp), 5u);
    EXPECT_TRUE(Logged("DEBUG", kModule, std::string(" Write retry, directory recreated. path=") + m_path));
}

TEST_F(WriteRetryTest, RecreatedDirectoryThatCannotBeSyncedFailsTheWrite)
{
    EXPECT_CALL(*m_device, Write(_, 1, 5)).WillOnce(Return(0));
    EXPECT_CALL(*m_device, GetNotExistError()).WillOnce(Return(true));
    EXPECT_CALL(*m_device, CreateDirectory(_)).WillOnce(Return(true));
    // The parent sync fails, so the file is never reopened. The write fails with both the retry
    // and the write error logged.
    EXPECT_CALL(*m_device, SyncDirectory(StrEq("host:/bkt/FS_SS"))).WillOnce(Return(false));
    EXPECT_CALL(*m_device, Reset(_, _)).Times(0);
    bool useVpp = false;
    EXPECT_EQ(m_remote.Get("abcdef", 0)->Write("12345", 5, useVpp), 0u);
    EXPECT_TRUE(Logged("ERR", kModule,
                       "Retry fail, what=Sync of the parent directory failed: No such file or directory, "
                       "path=host:/bkt/FS_SS/ab"));
    EXPECT_TRUE(Logged("ERR", kModule, std::string(" WriteError, path=") + m_path));
}

TEST_F(WriteRetryTest, SecondShortWriteFails)
{
    // Both the first write and the retried one are short. There is no second retry, and nothing is
    // flushed.
    EXPECT_CALL(*m_device, Write(_, 1, 5)).Times(2).WillRepeatedly(Return(0));
    EXPECT_CALL(*m_device, GetNotExistError()).WillOnce(Return(true));
    EXPECT_CALL(*m_device, CreateDirectory(_)).WillOnce(Return(true));
    EXPECT_CALL(*m_device, Flush(_)).Times(0);
    bool useVpp = false;
    EXPECT_EQ(m_remote.Get("abcdef", 0)->Write("12345", 5, useVpp), 0u);
    EXPECT_TRUE(
        Logged("ERR", kModule, std::string(" WriteError, path=") + m_path + ", errno=No such file or directory"));
    EXPECT_EQ(Detail(), "No such file or directory");
}

TEST_F(WriteRetryTest, NoRetryWhenTheDirectoryIsThereOrCannotBeMade)
{
    // Each write stores 2 of 5. For the Write, the directory is still there, so there is no retry.
    // For the Append, it is missing but cannot be made, so there is no reopen either.
    EXPECT_CALL(*m_device, Write(_, 1, 5)).Times(2).WillRepeatedly(Return(2));
    EXPECT_CALL(*m_device, GetNotExistError()).WillOnce(Return(false)).WillOnce(Return(true));
    EXPECT_CALL(*m_device, CreateDirectory(_)).WillOnce(Return(false));
    EXPECT_CALL(*m_device, Reset(_, _)).Times(0);
    bool useVpp = false;
    EXPECT_EQ(m_remote.Get("abcdef", 0)->Write("12345", 5, useVpp), 0u);
    // Append goes through the same retry path as Write.
    EXPECT_EQ(m_remote.Get("abcdef", 0)->Append("12345", 5), 0u);
    EXPECT_TRUE(Logged("ERR", kModule,
                       "Retry fail, what=Not a directory, create directories failed!, path=host:/bkt/FS_SS/ab"));
    EXPECT_TRUE(Logged("ERR", kModule, std::string(" AppendError, path=") + m_path));
}

TEST_F(WriteRetryTest, FailedSyncFailsTheWrite)
{
    // All bytes go out, but the sync reports -1, which fails the write.
    EXPECT_CALL(*m_device, Write(_, 1, 5)).WillOnce(Return(5));
    EXPECT_CALL(*m_device, Flush(true)).WillOnce(Return(-1));
    bool useVpp = false;
    EXPECT_EQ(m_remote.Get("abcdef", 0)->Write("12345", 5, useVpp), 0u);
    EXPECT_TRUE(Logged("ERR", kModule, std::string(" FlushError, path=") + m_path));
}

}  // namespace
