// Backup progress with its redo, and restore progress per task, over a
// temporary repository.
#include "snap.h"

#include "repo_layout.h"
#include "snap_write_fixture.h"

#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <limits>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {


class SnapProgressTest : public SnapWriteTest {
protected:
    std::string ProgressFile(boost::uuids::uuid id) const
    {
        return RepoLayout::BackupProgressName(Repo(), id);
    }
    std::string SnapFile(boost::uuids::uuid id) const
    {
        return RepoLayout::ImageFileName(Repo(), id, RepoLayout::ImageFile::Snap);
    }
    std::string TaskFile(boost::uuids::uuid id, const std::string& task) const
    {
        return RepoLayout::RestoreProgressName(Repo(), id, task);
    }
    bool ObjectExists(boost::uuids::uuid owner, uint64_t index) const
    {
        return std::filesystem::exists(StoredFile(owner, index));
    }
    // The element `index` of the first disk section of a saved file, in the
    // width its header gives.
    static std::string ElementBytes(const std::string& file, uint64_t index)
    {
        const size_t width = static_cast<uint8_t>(file.at(23));
        return file.substr(48 + index * width, width);
    }
    static boost::uuids::uuid OwnerOf(const std::string& element)
    {
        boost::uuids::uuid owner;
        memcpy(owner.data, element.data(), 16);
        return owner;
    }
};

// A confirmation records the owner and the bucket of the block's name; a
// second one changes nothing. The progress file shows both.
TEST_F(SnapProgressTest, ConfirmingABlockTwiceKeepsOwnerAndBucket)
{
    std::unique_ptr<Snap> snap = Create();
    ASSERT_NE(snap, nullptr);
    const boost::uuids::uuid id = snap->GetSnapId();
    S3BucketsInfo buckets;
    buckets.bucketsList = {{0, 400}, {1, 400}, {2, 400}};
    buckets.virtulBucketSize = 100;
    ASSERT_EQ(snap->InitBucketsInfo(buckets), SUCCESS);

    for (uint64_t i = 0; i < 8; ++i) {
        ASSERT_TRUE(snap->UpdateBlockForBackup(id, kDisk, i)) << i;
    }
    ASSERT_EQ(snap->SaveSnap(SAVE_BACKUP_PROGRESS, ""), SUCCESS);
    const std::string once = ReadWholeFile(ProgressFile(id));
    std::set<unsigned> bucketsSeen;
    for (uint64_t i = 0; i < 8; ++i) {
        const std::string element = ElementBytes(once, i);
        EXPECT_EQ(OwnerOf(element), id) << i;
        const uint8_t bucket = static_cast<uint8_t>(element[21]);
        EXPECT_EQ(bucket, snap->GetBucketNum(Name(id, i))) << i;
        bucketsSeen.insert(bucket);
    }
    EXPECT_GT(bucketsSeen.size(), 1u);  // the names spread over the buckets

    for (uint64_t i = 0; i < 8; ++i) {
        ASSERT_TRUE(snap->UpdateBlockForBackup(id, kDisk, i)) << i;
    }
    ASSERT_EQ(snap->SaveSnap(SAVE_BACKUP_PROGRESS, ""), SUCCESS);
    EXPECT_EQ(ReadWholeFile(ProgressFile(id)), once);

    // Neither an unknown disk nor an index beyond the disk changes anything.
    EXPECT_FALSE(snap->UpdateBlockForBackup(id, kOtherDisk, 0));
    EXPECT_FALSE(snap->UpdateBlockForBackup(kForeign, kDisk, 8));
    ASSERT_EQ(snap->SaveSnap(SAVE_BACKUP_PROGRESS, ""), SUCCESS);
    EXPECT_EQ(ReadWholeFile(ProgressFile(id)), once);
    // The working maps are not the progress maps.
    EXPECT_TRUE(snap->GetDisksMap().at(kDisk)->IsNilBlock(0));
}

// What a redo learns of each kind of block that the interrupted run left.
TEST_F(SnapProgressTest, RedoCheckTable)
{
    std::unique_ptr<Snap> snap = Create();
    ASSERT_NE(snap, nullptr);
    const boost::uuids::uuid id = snap->GetSnapId();
    const std::vector<char> data = DataBlock(4096);
    ASSERT_EQ(Write(*snap, 0, data), 0);  // stored and confirmed
    ASSERT_TRUE(snap->UpdateBlockForBackup(id, kDisk, 0));
    ASSERT_EQ(Write(*snap, 1, data), 0);  // confirmed as a zero block, a leftover object of ours
    ASSERT_TRUE(snap->UpdateBlockForBackup(ZeroBlockSnapId(), kDisk, 1));
    ASSERT_EQ(Write(*snap, 2, data), 0);  // stored, never confirmed
    ASSERT_EQ(Write(*snap, 3, data), 0);  // confirmed, then its object vanished
    ASSERT_TRUE(snap->UpdateBlockForBackup(id, kDisk, 3));
    ASSERT_TRUE(std::filesystem::remove(StoredFile(id, 3)));
    ASSERT_TRUE(snap->UpdateBlockForBackup(kForeign, kDisk, 4));  // data in an older image
    ASSERT_TRUE(snap->SaveSnapForBackupProgress());

    // Before a redo load every disk is missing.
    EXPECT_EQ(snap->CheckBlockIsBackuped(kDisk, 0, false, false), FAILURE);
    ASSERT_EQ(snap->LoadRedoProcessSnap(id, SAVE_BACKUP_PROGRESS), SUCCESS);

    const struct {
        boost::uuids::uuid disk;
        uint64_t index;
        SnapStoreRetCode zero;
        SnapStoreRetCode stored;         // without asking storage
        SnapStoreRetCode storedChecked;  // asking storage
        SnapStoreRetCode leftover;
        bool objectAfter;
    } cases[] = {
        {kDisk, 0, FAILURE, SUCCESS, SUCCESS, SUCCESS, true},
        {kDisk, 1, SUCCESS, FAILURE, FAILURE, SUCCESS, false},
        {kDisk, 2, FAILURE, FAILURE, FAILURE, SUCCESS, false},
        {kDisk, 3, FAILURE, SUCCESS, FAILURE, SUCCESS, false},
        {kDisk, 4, FAILURE, FAILURE, FAILURE, SUCCESS, false},
        {kDisk, 5, FAILURE, FAILURE, FAILURE, SUCCESS, false},
        {kDisk, 8, FAILURE, FAILURE, FAILURE, FAILURE, false},
        {kOtherDisk, 0, FAILURE, FAILURE, FAILURE, FAILURE, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("block " + std::to_string(c.index) + " of " + to_string(c.disk));
        EXPECT_EQ(snap->CheckBlockIsZeroBlock(c.disk, c.index), c.zero);
        EXPECT_EQ(snap->CheckBlockIsBackuped(c.disk, c.index, false, false), c.stored);
        EXPECT_EQ(snap->CheckBlockIsBackuped(c.disk, c.index, true, false), c.storedChecked);
        EXPECT_EQ(snap->CheckIsNilAndDeleteBlock(c.disk, c.index), c.leftover);
        if (c.disk == kDisk && c.index < 8) {
            EXPECT_EQ(ObjectExists(id, c.index), c.objectAfter);
        }
    }
    EXPECT_EQ(snap->GetIsBackupBlockSize(), 0u);

    // Each sized check of a stored block adds the stored size its redo
    // element records: the snap file's records it, the progress file's not.
    const uint32_t size = Element(*snap, 0).m_saveSize;
    ASSERT_GT(size, 0u);
    EXPECT_EQ(snap->CheckBlockIsBackuped(kDisk, 0, true, true), SUCCESS);
    EXPECT_EQ(snap->GetIsBackupBlockSize(), 0u);
    ASSERT_EQ(snap->LoadRedoProcessSnap(id, SAVE_SNAP), SUCCESS);
    EXPECT_EQ(snap->CheckBlockIsBackuped(kDisk, 0, true, true), SUCCESS);
    EXPECT_EQ(snap->CheckBlockIsBackuped(kDisk, 0, true, true), SUCCESS);
    EXPECT_EQ(snap->CheckBlockIsBackuped(kDisk, 3, false, true), SUCCESS);  // no storage asked: nothing added
    EXPECT_EQ(snap->GetIsBackupBlockSize(), 2u * size);
}

// Which file each redo flag reads; a failed load leaves no redo maps.
TEST_F(SnapProgressTest, RedoFlagsNameTheirFiles)
{
    std::unique_ptr<Snap> snap = Create();
    ASSERT_NE(snap, nullptr);
    const boost::uuids::uuid id = snap->GetSnapId();
    // The snap file records block 2 as a zero block; the progress file
    // block 0 as stored; its ".bak" copy holds the progress at creation.
    std::vector<char> zeros(4096, 0);
    ASSERT_EQ(Write(*snap, 2, zeros), 0);
    ASSERT_TRUE(snap->UpdateBlockForBackup(id, kDisk, 0));
    ASSERT_TRUE(snap->SaveSnapForBackupProgress());
    ASSERT_TRUE(std::filesystem::exists(ProgressFile(id) + RepoLayout::kBakSuffix));

    const struct {
        uint32_t flag;
        SnapStoreRetCode block0Stored;
        SnapStoreRetCode block2Zero;
    } cases[] = {
        {SAVE_BACKUP_PROGRESS, SUCCESS, FAILURE},
        {SAVE_READ_BACKUP_PROGRESS, SUCCESS, FAILURE},
        {SAVE_READ_BACKUP_PROGRESS_BAK, FAILURE, FAILURE},
        {SAVE_SNAP, FAILURE, SUCCESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("flag " + std::to_string(c.flag));
        ASSERT_EQ(snap->LoadRedoProcessSnap(id, c.flag), SUCCESS);
        EXPECT_EQ(snap->CheckBlockIsBackuped(kDisk, 0, false, false), c.block0Stored);
        EXPECT_EQ(snap->CheckBlockIsZeroBlock(kDisk, 2), c.block2Zero);
    }

    // The progress file gone: FAILURE, and the maps of the last load are gone too.
    ASSERT_TRUE(std::filesystem::remove(ProgressFile(id)));
    EXPECT_EQ(snap->LoadRedoProcessSnap(id, SAVE_BACKUP_PROGRESS), FAILURE);
    EXPECT_EQ(snap->CheckBlockIsZeroBlock(kDisk, 2), FAILURE);
    EXPECT_EQ(snap->CheckIsNilAndDeleteBlock(kDisk, 5), FAILURE);
}

// A snap opened for an existing image gets the recorded progress as its
// progress maps, and the backup goes on from there. Saved again, both files
// keep every element of the earlier run byte for byte, its bucket numbers and
// stored sizes among them.
TEST_F(SnapProgressTest, RedoOnAnOpenedImageContinuesItsProgress)
{
    S3BucketsInfo buckets;
    buckets.bucketsList = {{0, 400}, {1, 400}, {2, 400}};
    buckets.virtulBucketSize = 100;
    std::unique_ptr<Snap> created = Create();
    ASSERT_NE(created, nullptr);
    const boost::uuids::uuid id = created->GetSnapId();
    ASSERT_EQ(created->InitBucketsInfo(buckets), SUCCESS);
    std::set<uint8_t> bucketsUsed;
    for (uint64_t i = 0; i < 6; ++i) {
        ASSERT_EQ(Write(*created, i, DataBlock(4096, static_cast<unsigned>(i))), 0) << i;
        ASSERT_TRUE(created->UpdateBlockForBackup(id, kDisk, i)) << i;
        bucketsUsed.insert(Element(*created, i).m_bucketIdx);
    }
    ASSERT_GT(bucketsUsed.size(), 1u);  // the names spread over the buckets
    ASSERT_TRUE(created->SaveSnapForBackupProgress());
    const std::string snapBefore = ReadWholeFile(SnapFile(id));
    const std::string progressBefore = ReadWholeFile(ProgressFile(id));
    created.reset();  // interrupted: no close, the progress file stays

    std::unique_ptr<Snap> snap = Open(id);
    ASSERT_NE(snap, nullptr);
    ASSERT_EQ(snap->InitBucketsInfo(buckets), SUCCESS);
    EXPECT_FALSE(snap->UpdateBlockForBackup(id, kDisk, 6));  // no progress maps yet
    ASSERT_EQ(snap->LoadRedoProcessSnap(id, SAVE_BACKUP_PROGRESS), SUCCESS);
    EXPECT_TRUE(snap->UpdateBlockForBackup(id, kDisk, 6));
    ASSERT_TRUE(snap->SaveSnapForBackupProgress());
    const std::string snapAfter = ReadWholeFile(SnapFile(id));
    const std::string progressAfter = ReadWholeFile(ProgressFile(id));
    EXPECT_EQ(snapAfter, snapBefore);
    ASSERT_EQ(progressAfter.size(), progressBefore.size());
    for (uint64_t i = 0; i < 6; ++i) {
        EXPECT_EQ(ElementBytes(progressAfter, i), ElementBytes(progressBefore, i)) << i;
    }
    EXPECT_EQ(OwnerOf(ElementBytes(progressAfter, 6)), id);
    EXPECT_EQ(static_cast<uint8_t>(ElementBytes(progressAfter, 6)[21]), snap->GetBucketNum(Name(id, 6)));
    // The redo maps hold what was recorded, not the later confirmation.
    EXPECT_EQ(snap->CheckBlockIsBackuped(kDisk, 0, false, false), SUCCESS);
    EXPECT_EQ(snap->CheckBlockIsBackuped(kDisk, 6, false, false), FAILURE);
}

// A restore task's life: open for the task, mark, save, reopen as a redo,
// count, remove its files; a second task beside it keeps its own.
TEST_F(SnapProgressTest, RestoreLifecycle)
{
    std::unique_ptr<Snap> created =
        Snap::CreateNew({DiskInfo(8, kDisk), DiskInfo(3, kOtherDisk)}, Repo(), FileSpace, "snap-test", true, nullptr,
                        nullptr, 1, boost::uuids::uuid{}, false, SnapCommParams());
    ASSERT_NE(created, nullptr);
    const boost::uuids::uuid id = Close(std::move(created), true);

    std::unique_ptr<Snap> snap;
    ASSERT_EQ(Snap::Open(id, Repo(), FileSpace, snap, "snap-test", nullptr, kTaskStateRestore, "task-a", false),
              SUCCESS);
    ASSERT_EQ(snap->LoadRestoreProcessSnapDisksMap(id, false, "task-b"), SUCCESS);

    EXPECT_TRUE(snap->UpdateBlockForRestore(kDisk, 1, "task-a"));
    EXPECT_TRUE(snap->UpdateBlockForRestore(kDisk, 5, "task-a"));
    EXPECT_TRUE(snap->UpdateBlockForRestore(kDisk, 5, "task-a"));  // twice: still one mark
    EXPECT_TRUE(snap->UpdateBlockForRestore(kOtherDisk, 2, "task-b"));
    const struct {
        boost::uuids::uuid disk;
        uint64_t index;
        const char* task;
    } refused[] = {
        {kDisk, 8, "task-a"},
        {kForeign, 0, "task-a"},
        {kDisk, 0, ""},
        {kDisk, 0, "task-c"},
    };
    for (const auto& r : refused) {
        EXPECT_FALSE(snap->UpdateBlockForRestore(r.disk, r.index, r.task)) << r.index << " " << r.task;
        EXPECT_FALSE(snap->CheckBlockIsRestored(r.disk, r.index, r.task)) << r.index << " " << r.task;
    }

    // Marks of one task are invisible to the other.
    EXPECT_TRUE(snap->CheckBlockIsRestored(kDisk, 1, "task-a"));
    EXPECT_FALSE(snap->CheckBlockIsRestored(kDisk, 2, "task-a"));
    EXPECT_FALSE(snap->CheckBlockIsRestored(kDisk, 1, "task-b"));
    EXPECT_TRUE(snap->CheckBlockIsRestored(kOtherDisk, 2, "task-b"));
    EXPECT_EQ(snap->GetRestoreProgressBlocksNum(kDisk, "task-a"), 2u);
    EXPECT_EQ(snap->GetRestoreProgressBlocksNum(kOtherDisk, "task-a"), 0u);
    EXPECT_EQ(snap->GetRestoreProgressBlocksNum(kOtherDisk, "task-b"), 1u);
    EXPECT_EQ(snap->GetRestoreProgressBlocksNum(kForeign, "task-b"), 0u);
    EXPECT_EQ(snap->GetRestoreProgressBlocksNum(kDisk, "task-c"), 0u);

    // The task file: the read version (1) with 24-byte elements, marks as
    // the restored owner, a CRC side file.
    EXPECT_FALSE(snap->SaveSnapForRestoreProgress(""));
    ASSERT_TRUE(snap->SaveSnapForRestoreProgress("task-a"));
    ASSERT_TRUE(snap->SaveSnapForRestoreProgress("task-b"));
    const std::string taskA = ReadWholeFile(TaskFile(id, "task-a"));
    ASSERT_EQ(taskA.size(), 24u + (24 + 8 * 24) + (24 + 3 * 24));
    EXPECT_EQ(taskA[22], 1);
    EXPECT_EQ(taskA[23], 24);
    EXPECT_EQ(OwnerOf(ElementBytes(taskA, 1)), RestoredBlockSnapId());
    EXPECT_EQ(OwnerOf(ElementBytes(taskA, 2)), boost::uuids::uuid{});
    ExpectCrcSideFile(TaskFile(id, "task-a"), TaskFile(id, "task-a") + RepoLayout::kCrcSuffix);
    snap.reset();

    // The redo finds the marks saved; a second save leaves ".bak" copies.
    ASSERT_EQ(Snap::Open(id, Repo(), FileSpace, snap, "snap-test", nullptr, kTaskStateRedoRestore, "task-a", false),
              SUCCESS);
    EXPECT_EQ(snap->GetRestoreProgressBlocksNum(kDisk, "task-a"), 2u);
    EXPECT_TRUE(snap->CheckBlockIsRestored(kDisk, 5, "task-a"));
    ASSERT_TRUE(snap->SaveSnapForRestoreProgress("task-a"));
    const std::string a = BaseName(TaskFile(id, "task-a"));
    const std::string b = BaseName(TaskFile(id, "task-b"));
    const std::set<std::string> taskAFiles = {a, a + RepoLayout::kBakSuffix, a + RepoLayout::kCrcSuffix,
                                              a + RepoLayout::kCrcSuffix + RepoLayout::kBakSuffix};
    for (const std::string& file : taskAFiles) {
        EXPECT_EQ(SnapDirFiles().count(file), 1u) << file;
    }

    // The snap removes its own task's four files; storage telling of one
    // that it is missing counts as removed, and so do files already gone.
    m_backend->FailOnPath(FaultBackend::kDelete, a + RepoLayout::kBakSuffix, BACKEND_NOT_EXIST);
    EXPECT_EQ(snap->DeleteRestoreSnapFile(), SUCCESS);
    EXPECT_EQ(SnapDirFiles().count(a + RepoLayout::kBakSuffix), 1u);
    EXPECT_EQ(snap->DeleteRestoreSnapFile(), SUCCESS);
    for (const std::string& file : taskAFiles) {
        EXPECT_EQ(SnapDirFiles().count(file), 0u) << file;
    }
    EXPECT_EQ(SnapDirFiles().count(b), 1u);
    EXPECT_EQ(snap->GetRestoreProgressBlocksNum(kDisk, "task-a"), 2u);  // the maps in memory stay
    snap.reset();

    // A removal that fails is the result; the other files still go.
    m_backend->FailOnPath(FaultBackend::kDelete, b + RepoLayout::kCrcSuffix, BACKEND_ERROR_IO_ERROR);
    EXPECT_EQ(Snap::ForceDeleteRestoreSnapFile(id, Repo(), FileSpace, "task-b"), IO_ERROR);
    EXPECT_EQ(SnapDirFiles().count(b), 0u);
    EXPECT_EQ(SnapDirFiles().count(b + RepoLayout::kCrcSuffix), 1u);
    EXPECT_EQ(Snap::ForceDeleteRestoreSnapFile(id, Repo(), FileSpace, "task-b"), SUCCESS);
    EXPECT_EQ(SnapDirFiles().count(b + RepoLayout::kCrcSuffix), 0u);
}

// A task id that is empty or could name another path names no file: the
// file it would name is left alone.
TEST_F(SnapProgressTest, UnsafeTaskIdsTouchNoFile)
{
    std::unique_ptr<Snap> created = Create();
    ASSERT_NE(created, nullptr);
    const boost::uuids::uuid id = Close(std::move(created), true);
    const std::string decoy = TaskFile(id, "");
    WriteWholeFile(decoy, "not a task file");
    // With a directory "<id>_" in place, the task id "/../../x/y" would
    // name a file outside "SNAPS_DIR".
    std::filesystem::create_directories(SnapsDir() + to_string(id) + "_");
    std::filesystem::create_directories(Repo() + "/x");
    const std::string outside = Repo() + "/x/y.snap";
    WriteWholeFile(outside, "outside");

    const std::string tasks[] = {"", "/../../x/y", "a\\b", ".."};
    for (const std::string& task : tasks) {
        SCOPED_TRACE("task id '" + task + "'");
        EXPECT_EQ(Snap::ForceDeleteRestoreSnapFile(id, Repo(), FileSpace, task), FAILURE);
        std::unique_ptr<Snap> snap;
        const SnapStoreRetCode opened =
            Snap::Open(id, Repo(), FileSpace, snap, "snap-test", nullptr, kTaskStateRestore, task, false);
        ASSERT_EQ(opened, SUCCESS);
        EXPECT_FALSE(snap->SaveSnapForRestoreProgress(task));
        EXPECT_EQ(snap->DeleteRestoreSnapFile(), FAILURE);
        EXPECT_TRUE(std::filesystem::exists(decoy));
        EXPECT_TRUE(std::filesystem::exists(outside));
    }
}

// A remote restore marks the snap's own maps; those marks never reach the
// snap file.
TEST_F(SnapProgressTest, RemoteRestoreMarks)
{
    std::unique_ptr<Snap> snap = Create();
    ASSERT_NE(snap, nullptr);
    const boost::uuids::uuid id = snap->GetSnapId();
    const std::string snapFile = ReadWholeFile(SnapFile(id));

    EXPECT_EQ(snap->GetRemoteRestoreProgressBlocksNum(id, kOtherDisk), 18446744073709551615ull);
    EXPECT_EQ(snap->GetRemoteRestoreProgressBlocksNum(id, kDisk), 0u);
    EXPECT_FALSE(snap->CheckBlockIsRestoredFromRemote(id, kDisk, 3));
    EXPECT_TRUE(snap->UpdateBlockForRemoteRestore(id, kDisk, 3));
    EXPECT_TRUE(snap->UpdateBlockForRemoteRestore(id, kDisk, 3));
    EXPECT_FALSE(snap->UpdateBlockForRemoteRestore(id, kDisk, 8));
    EXPECT_FALSE(snap->UpdateBlockForRemoteRestore(id, kOtherDisk, 0));
    EXPECT_TRUE(snap->CheckBlockIsRestoredFromRemote(id, kDisk, 3));
    EXPECT_FALSE(snap->CheckBlockIsRestoredFromRemote(id, kDisk, 8));
    EXPECT_TRUE(snap->CheckBlockIsRestoredFromRemote(id, kOtherDisk, 0));  // a disk it lacks counts as restored
    EXPECT_EQ(snap->GetRemoteRestoreProgressBlocksNum(id, kDisk), 1u);
    EXPECT_EQ(Element(*snap, 3).m_BlockName, RestoredBlockSnapId());

    EXPECT_FALSE(snap->SaveSnapForBackupProgress());
    EXPECT_EQ(ReadWholeFile(SnapFile(id)), snapFile);
}

}  // namespace
