// Progress, replication, size and redundant-copy operations of the store on
// registered snaps over a temporary repository.
#include "snap_store.h"

#include "repo_layout.h"
#include "snap_def.h"
#include "snap_id_converter.h"
#include "snap_store_test_util.h"

#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// This id is never registered. It serves the unregistered rows and the lookups that must fail.
const boost::uuids::uuid kUnknown = Uuid("5a5a5a5a-0000-4000-8000-000000000001");
// This id receives the replicated snap bytes. No CreateSnap call makes it, so its file appears
// only through CreateNew.
const boost::uuids::uuid kImportId = Uuid("1a2b3c4d-0000-4000-8000-000000000042");

class StoreProgressTest : public StoreFixture {
protected:
    // A saved image of one disk of 4 blocks, opened for restore task "t1";
    // its id.
    boost::uuids::uuid OpenForRestore(uint64_t writeVersion = 3)
    {
        const boost::uuids::uuid id = CreateSnap({DiskInfo(4, kDisk)}, writeVersion);
        EXPECT_EQ(CloseSnap(id, true), SUCCESS);
        EXPECT_EQ(m_store->Open(id, false, nullptr, "t1", 1, kTaskStateRestore), SUCCESS);
        return id;
    }
    std::set<std::string> SnapDirFiles() const
    {
        std::set<std::string> names;
        // The error code absorbs a missing snaps directory, so the set comes back empty instead of
        // the call throwing.
        std::error_code ec;
        for (const auto& entry :
             std::filesystem::directory_iterator(RepoLayout::DirPath(Repo(), RepoLayout::kSnapsDir), ec)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }
};

// The progress queries for a registered snap, an unregistered id, a disk
// the snap lacks and a task without maps.
TEST_F(StoreProgressTest, ProgressQueryTable)
{
    const boost::uuids::uuid id = OpenForRestore();
    // Block 1 is marked for task t1, and blocks 2 and 3 for the remote restore. Before the loop,
    // t1 therefore counts one block and the remote count is two.
    ASSERT_TRUE(m_store->UpdateBlockForRestore(id, kDisk, 1, "t1"));
    ASSERT_TRUE(m_store->UpdateBlockForRemoteRestore(id, kDisk, 2));
    ASSERT_TRUE(m_store->UpdateBlockForRemoteRestore(id, kDisk, 3));
    // In the missing-disk row, the remote check still reports true and the remote count is the
    // largest uint64_t value. The t2 row keeps the registered row's remote answers because neither
    // remote query takes a task.
    const struct {
        const char* label;
        boost::uuids::uuid snap;
        boost::uuids::uuid disk;
        const char* task;
        bool marked;    // UpdateBlockForRestore of block 0
        bool restored;  // CheckBlockIsRestored of block 1
        uint64_t restoredNum;
        bool remoteRestored;  // CheckBlockIsRestoredFromRemote of block 2
        uint64_t remoteNum;
    } cases[] = {
        {"registered", id, kDisk, "t1", true, true, 1, true, 2},
        {"unregistered", kUnknown, kDisk, "t1", false, false, 0, false, 0},
        {"missing disk", id, kOtherDisk, "t1", false, false, 0, true, 18446744073709551615ull},
        {"missing task map", id, kDisk, "t2", false, false, 0, true, 2},
    };
    // On each row the queries run before the marking, so the registered row still sees one
    // restored block. Its marking of block 0 then raises t1's count to the two checked after the
    // loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(m_store->CheckBlockIsRestored(c.disk, c.snap, 1, c.task), c.restored);
        EXPECT_EQ(m_store->GetRestoredBlocksNum(c.disk, c.snap, c.task), c.restoredNum);
        EXPECT_EQ(m_store->CheckBlockIsRestoredFromRemote(c.disk, c.snap, 2), c.remoteRestored);
        EXPECT_EQ(m_store->GetRemoteRestoreProgressBlocksNum(c.snap, c.disk), c.remoteNum);
        EXPECT_EQ(m_store->UpdateBlockForRestore(c.snap, c.disk, 0, c.task), c.marked);
    }
    EXPECT_EQ(m_store->GetRestoredBlocksNum(kDisk, id, "t1"), 2u);
}

// A save that fails is reported as failed; one that works writes the file.
TEST_F(StoreProgressTest, ProgressSavesReportTheSnapsAnswer)
{
    const boost::uuids::uuid id = CreateSnap({DiskInfo(4, kDisk)});
    ASSERT_TRUE(m_store->UpdateBlockForBackup(id, kDisk, 1));
    EXPECT_TRUE(m_store->UpdateSnapFileForBackup(id));
    // From here on, opens on paths matching the backup progress name fail with an I/O error.
    m_backend->FailOnPath(FaultBackend::kOpen, ".snap.progress", BACKEND_ERROR_IO_ERROR);
    // The detail is cleared first, so the check after the failed save shows that the failure left
    // a detail of its own.
    BackendSS::CleanErrMessage();
    EXPECT_FALSE(m_store->UpdateSnapFileForBackup(id));
    EXPECT_FALSE(Detail().empty());
    // After the failed save, loading from the redo progress still succeeds. The earlier successful
    // save supplies block 1, which reads as backed up and not as a zero block.
    EXPECT_EQ(m_store->LoadRedoProcessSnap(id, SAVE_BACKUP_PROGRESS), SUCCESS);
    EXPECT_EQ(m_store->CheckBlockIsBackuped(kDisk, id, 1, false, false), SUCCESS);
    EXPECT_EQ(m_store->CheckBlockIsZeroBlock(kDisk, id, 1), FAILURE);
    EXPECT_EQ(m_store->CheckIsNilAndDeleteBlock(kDisk, id, 0), SUCCESS);
    EXPECT_EQ(CloseSnap(id, true), SUCCESS);

    const boost::uuids::uuid restored = OpenForRestore();
    // An empty task id is refused for the restore progress file. Task t1 writes the file named
    // from both the snap and the task.
    EXPECT_FALSE(m_store->UpdateSnapFileForRestore(restored, ""));
    EXPECT_TRUE(m_store->UpdateSnapFileForRestore(restored, "t1"));
    EXPECT_TRUE(Exists(RepoLayout::RestoreProgressName(Repo(), restored, "t1")));
}

// Task ids that would name other paths: FAILURE or false, and the files
// they would name stay.
TEST_F(StoreProgressTest, TaskIdValidationTable)
{
    const boost::uuids::uuid id = OpenForRestore();
    // These paths are what the refused task ids could name: a directory named as the snap id plus
    // an underscore, a directory and a file outside the snaps directory, and a decoy at an empty
    // task's progress name.
    std::filesystem::create_directories(RepoLayout::DirPath(Repo(), RepoLayout::kSnapsDir) + "/" + to_string(id) + "_");
    std::filesystem::create_directories(Repo() + "/x");
    WriteWholeFile(Repo() + "/x.snap", "outside");
    WriteWholeFile(RepoLayout::RestoreProgressName(Repo(), id, ""), "decoy");
    // The listing is taken after the decoys exist, so every row compares against the same set.
    const std::set<std::string> before = SnapDirFiles();
    // The rows are an empty id, parent-directory steps, an embedded slash, a bare parent
    // reference, a 256-character id and an embedded newline. Each call must refuse before touching
    // any file.
    const std::string tasks[] = {"", "../x", "/../../x", "a/b", "..", std::string(256, 't'), "a\nb"};
    for (const std::string& task : tasks) {
        SCOPED_TRACE("task id '" + task + "'");
        EXPECT_EQ(m_store->ForceDeleteRestoreSnapFile(id, task), FAILURE);
        EXPECT_FALSE(m_store->UpdateSnapFileForRestore(id, task));
        EXPECT_FALSE(m_store->UpdateBlockForRestore(id, kDisk, 0, task));
        EXPECT_EQ(SnapDirFiles(), before);
        EXPECT_TRUE(Exists(Repo() + "/x.snap"));
    }
    // A task whose files are gone: nothing to do.
    EXPECT_EQ(m_store->ForceDeleteRestoreSnapFile(id, "t1"), SUCCESS);
    // An unregistered snap id with a valid task also returns SUCCESS.
    EXPECT_EQ(m_store->ForceDeleteRestoreSnapFile(kUnknown, "t1"), SUCCESS);
    ASSERT_TRUE(m_store->UpdateSnapFileForRestore(id, "t1"));
    EXPECT_TRUE(Exists(RepoLayout::RestoreProgressName(Repo(), id, "t1")));
    // DeleteRestoreSnapFile takes no task id, yet it removes t1's progress file together with its
    // CRC companion.
    m_store->DeleteRestoreSnapFile(id);
    EXPECT_FALSE(Exists(RepoLayout::RestoreProgressName(Repo(), id, "t1")));
    EXPECT_FALSE(Exists(RepoLayout::RestoreProgressName(Repo(), id, "t1") + RepoLayout::kCrcSuffix));
}

// The nil id and the zero-block id pass through unchanged. Converting a converted id with the same
// namespace gives the source back, and converting the namespace with itself gives nil. The third
// argument is 7 in every row.
TEST_F(StoreProgressTest, SnapIdConverterTable)
{
    const boost::uuids::uuid source = Uuid("00112233-4455-6677-8899-aabbccddeeff");
    const boost::uuids::uuid space = Uuid("0f0f0f0f-f0f0-0f0f-f0f0-0f0f0f0f0f0f");
    const struct {
        const char* label;
        boost::uuids::uuid u1;
        boost::uuids::uuid u2;
        boost::uuids::uuid expected;
    } cases[] = {
        {"nil stays nil", boost::uuids::uuid{}, space, boost::uuids::uuid{}},
        {"zero-block id stays", ZeroBlockSnapId(), space, ZeroBlockSnapId()},
        {"byte by byte", source, space, Uuid("0f1e2d3c-b4a5-6978-7869-a5b4c3d2e1f0")},
        {"back again", Uuid("0f1e2d3c-b4a5-6978-7869-a5b4c3d2e1f0"), space, source},
        {"the namespace itself", space, space, boost::uuids::uuid{}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(snapIdConverter(c.u1, c.u2, 7), c.expected) << c.label;
    }
}

// A replication target through the store: registered from the received
// bytes, its maps loaded and handed out, saved in its write version.
TEST_F(StoreProgressTest, ReplicationTarget)
{
    const boost::uuids::uuid id = CreateSnap({DiskInfo(4, kDisk), DiskInfo(2, kOtherDisk)});
    ASSERT_TRUE(m_store->UpdateBlockForBackup(id, kDisk, 1));
    // GetSnapSize gives the byte length that GetSnapMap then fills, so the buffer is sized from
    // it.
    uint64_t size = 0;
    ASSERT_EQ(m_store->GetSnapSize(id, size), SUCCESS);
    std::vector<unsigned char> bytes(size);
    ASSERT_EQ(m_store->GetSnapMap(id, size, bytes.data()), SUCCESS);
    ASSERT_EQ(CloseSnap(id, true), SUCCESS);

    // Bytes that do not describe their own length, and an id already
    // registered, write nothing.
    EXPECT_EQ(m_store->CreateNew(kImportId, true, FileSpace, size - 1, bytes.data(), false), FAILURE);
    EXPECT_FALSE(Exists(SnapFile(kImportId)));
    // Reopening the saved source registers it again, so the next CreateNew under its id meets the
    // registered check.
    EXPECT_EQ(m_store->Open(id, false, nullptr, "", 1, 0), SUCCESS);
    // The file is read before the refused create and compared after it, showing that the
    // registered snap's file was not rewritten.
    const std::string registeredFile = ReadWholeFile(SnapFile(id));
    std::vector<unsigned char> other = bytes;
    other[48] ^= 1;  // an owner byte: another map of the same length
    EXPECT_EQ(m_store->CreateNew(id, true, FileSpace, size, other.data(), false), FAILURE);
    EXPECT_EQ(ReadWholeFile(SnapFile(id)), registeredFile);

    BackendSS::CleanErrMessage();
    // The import is registered with the compressed file-space type, unlike the source, and its
    // file then holds exactly the received bytes.
    ASSERT_EQ(m_store->CreateNew(kImportId, true, FileSpaceCompressed, size, bytes.data(), false), SUCCESS);
    EXPECT_TRUE(Detail().empty());
    EXPECT_EQ(ReadWholeFile(SnapFile(kImportId)), std::string(bytes.begin(), bytes.end()));
    // With an empty disk string, maps for both of the image's disks are expected.
    ASSERT_EQ(m_store->InitBlockMapForRep(kImportId, ""), SUCCESS);
    std::map<boost::uuids::uuid, BlockMap*> maps;
    ASSERT_EQ(m_store->copyDisksMapForRep(kImportId, maps), SUCCESS);
    ASSERT_EQ(maps.size(), 2u);
    BlockMap* map = nullptr;
    ASSERT_TRUE(m_store->GetReplicateBlock(kImportId, kDisk, map));
    // The pointer GetReplicateBlock hands out is the same map that copyDisksMapForRep placed in
    // the caller's map.
    EXPECT_EQ(map, maps.at(kDisk));
    EXPECT_FALSE(m_store->GetReplicateBlock(kImportId, kUnknown, map));
    std::vector<unsigned char> meta{1, 2};
    // Reading metadata from the import with the source as the reference fails here and leaves the
    // caller's vector at its two prior bytes.
    EXPECT_EQ(m_store->ReadBlockMetaDataForRep(kImportId, id, kDisk, 0, meta), FAILURE);
    EXPECT_EQ(meta.size(), 2u);

    BackendSS::CleanErrMessage();
    // A string that is not a uuid fails before any snap is looked up, and it leaves no error
    // detail.
    EXPECT_EQ(m_store->SaveSnapForRep("xyz"), FAILURE);
    EXPECT_TRUE(Detail().empty());
    ASSERT_EQ(m_store->SaveSnapForRep(to_string(kImportId)), SUCCESS);
    const std::string saved = ReadWholeFile(SnapFile(kImportId));
    // The expected length is 24 + (24 + 4 * 24) + (24 + 2 * 24) = 24 + 120 + 72 = 216 bytes: a
    // leading 24, then for each disk 24 plus 24 per block, with 4 and 2 blocks.
    ASSERT_EQ(saved.size(), 24u + (24 + 4 * 24) + (24 + 2 * 24));
    EXPECT_EQ(saved[22], 1);  // the replica's write version
    // The type byte is the compressed type passed to CreateNew. The version byte is 1 even though
    // the source was created with write version 3.
    EXPECT_EQ(saved[20], FileSpaceCompressed);
    EXPECT_EQ(CloseSnap(kImportId, false), SUCCESS);
    EXPECT_EQ(CloseSnap(id, false), SUCCESS);
}

// Chain-size removal opens a handle of its own, except on a deduplicating
// layout, which keeps no such records.
TEST_F(StoreProgressTest, ChainSizeRemovalOnItsOwnHandle)
{
    // Opening and closing a backend handle shows the next handle number the backend gives out.
    // Each probe uses up one number.
    const auto nextHandle = [&] {
        int32_t handle = 0;
        EXPECT_EQ(m_backend->OpenHandle(Repo(), "", FileSpace, handle, false), BACKEND_SUCCESS);
        uint64_t total = 0;
        uint64_t task = 0;
        m_backend->CloseHandle(handle, total, task);
        return handle;
    };
    const int32_t first = nextHandle();
    // This is a second store on the same repository with the deduplicating layout.
    SnapStore dedupe;
    dedupe.Init(Repo(), DeDupe, "");
    EXPECT_EQ(dedupe.RemoveSnapIDFromChainSizeFile("x", 0, false, false), SUCCESS);
    EXPECT_EQ(nextHandle(), first + 1);  // none opened meanwhile
    EXPECT_EQ(m_store->RemoveSnapIDFromChainSizeFile("x", 0, false, false), SUCCESS);
    // The file-space store opened one handle of its own between the probes. After the probe at
    // first + 1, the next probe therefore gets first + 3.
    EXPECT_EQ(nextHandle(), first + 3);
}

// The redundant copies need no registered snap.
TEST_F(StoreProgressTest, RedundantCopiesOfAnUnregisteredImage)
{
    const boost::uuids::uuid id = CreateSnap({DiskInfo(4, kDisk)});
    // The OVF texts are saved while the snap is still registered, before the close.
    ASSERT_EQ(m_store->SaveOvf(id, "<m/>"), SUCCESS);
    ASSERT_EQ(m_store->SaveDiskOvfList(id, {"<d/>"}, "vm"), SUCCESS);
    ASSERT_EQ(CloseSnap(id, true), SUCCESS);
    // The redundant directory has to exist before a copy can be generated into it.
    ASSERT_TRUE(m_store->CreateRedundantFilePath());
    EXPECT_EQ(m_store->GenerateRedundantFile(id), SUCCESS);
    EXPECT_TRUE(
        Exists(RepoLayout::ImageFileName(Repo(), id, RepoLayout::ImageFile::Snap, RepoLayout::Place::RedundantDir)));
    EXPECT_EQ(m_store->DeleteRedundantFile(id), SUCCESS);
    EXPECT_FALSE(
        Exists(RepoLayout::ImageFileName(Repo(), id, RepoLayout::ImageFile::Snap, RepoLayout::Place::RedundantDir)));
    // An id with no image on disk has nothing to copy, so the call fails.
    EXPECT_EQ(m_store->GenerateRedundantFile(kUnknown), FAILURE);
}

}  // namespace
