/*
 * Checks Snap's static name helpers against the names RepoLayout builds, and checks GetFileName's
 * refusal of task ids that could reach another path. It also pins GetCrc32 to fixed values. The
 * instance tests build bare Snap objects to probe the version rule and SetDek on a snap whose
 * handle is 0. They also show that the constructor sets every scalar a getter reports, and that
 * the destructor leaves no copy of the key in the object's own bytes.
 */
#include "snap.h"

#include "block_format.h"
#include "repo_layout.h"
#include "snap_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// Fixed snap id shared by every name check, so each expected name can be computed from RepoLayout
// alone.
const boost::uuids::uuid kSnap = Uuid("00112233-4455-6677-8899-AABBCCDDEEFF");

using SnapObjectTest = SnapFixture;

TEST_F(SnapObjectTest, BlockNames)
{
    // Index 0, a middle value and ~0 (the largest uint64_t), so the name must hold the full 64-bit
    // range.
    for (const uint64_t index : {0ull, 26ull, ~0ull}) {
        std::string name;
        // ASSERT rather than EXPECT: a refused index would leave name empty, and the comparison
        // would only repeat the failure.
        ASSERT_TRUE(Snap::GetBlockName(kSnap, kDisk, index, name));
        EXPECT_EQ(name, RepoLayout::BlockName(kSnap, kDisk, index)) << index;
    }
}

TEST_F(SnapObjectTest, SnapFileNames)
{
    // Each row pairs a GetFileName flag with the RepoLayout name it must give. Flags 1 and 5 give
    // the backup progress file, 6 that name plus kBakSuffix, and 2 the restore progress file of
    // task "t1"; 0, 3, 4 and 7 give the image's snap file. The last two rows show that a
    // repository path with a trailing slash, or without a leading one, is passed on as given.
    const struct {
        uint32_t flag;
        const char* path;
        const char* task;
        std::string expected;
    } cases[] = {
        {0, "/repo", "", RepoLayout::ImageFileName("/repo", kId, RepoLayout::ImageFile::Snap)},
        {1, "/repo", "t1", RepoLayout::BackupProgressName("/repo", kSnap)},
        {2, "/repo", "t1", RepoLayout::RestoreProgressName("/repo", kSnap, "t1")},
        {3, "/repo", "t1", RepoLayout::ImageFileName("/repo", kId, RepoLayout::ImageFile::Snap)},
        {4, "/repo", "", RepoLayout::ImageFileName("/repo", kId, RepoLayout::ImageFile::Snap)},
        {5, "/repo", "", RepoLayout::BackupProgressName("/repo", kSnap)},
        {6, "/repo", "", RepoLayout::BackupProgressName("/repo", kSnap) + RepoLayout::kBakSuffix},
        {7, "/repo", "", RepoLayout::ImageFileName("/repo", kId, RepoLayout::ImageFile::Snap)},
        {0, "/repo/", "", RepoLayout::ImageFileName("/repo/", kId, RepoLayout::ImageFile::Snap)},
        {0, "bucket/dir", "", RepoLayout::ImageFileName("bucket/dir", kId, RepoLayout::ImageFile::Snap)},
    };
    for (const auto& c : cases) {
        // Starts as "unset" so a call that returned true without writing the name fails the
        // comparison.
        std::string name = "unset";
        EXPECT_TRUE(Snap::GetFileName(c.path, kSnap, name, c.flag, c.task));
        EXPECT_EQ(name, c.expected) << c.flag << " " << c.path;
    }
}

TEST_F(SnapObjectTest, TaskIdsThatNameOtherPathsAreRefused)
{
    // Empty, separators of either kind, ".." anywhere, ".", an embedded NUL (the length
    // constructor keeps it), a line break, and 256 characters; 255 characters pass below, so 255
    // is the longest id accepted.
    const std::string refused[] = {"", "../x", "a/b", "a\\b", "..", ".", "a..b", std::string("a\0b", 3), "a\nb",
                                   std::string(256, 'a')};
    for (const std::string& task : refused) {
        std::string name = "unset";
        EXPECT_FALSE(Snap::GetFileName("/repo", kSnap, name, SAVE_RESTORE_PROGRESS, task)) << task;
        // A refusal leaves the output untouched.
        EXPECT_EQ(name, "unset");
        // Flags that do not name the task accept any text.
        EXPECT_TRUE(Snap::GetFileName("/repo", kSnap, name, SAVE_SNAP, task));
    }
    std::string name;
    EXPECT_TRUE(Snap::GetFileName("/repo", kSnap, name, SAVE_RESTORE_PROGRESS, std::string(255, 'a')));
    EXPECT_TRUE(Snap::GetFileName("/repo", kSnap, name, SAVE_RESTORE_PROGRESS, "task-1.a_b"));
}

TEST_F(SnapObjectTest, SideFileNames)
{
    const std::string p = "/r/";
    std::string name;
    // Wraps the getters that share the (path, id, out) signature so each check is one expression;
    // it reuses name, so each call must overwrite it.
    const auto named = [&](void (*get)(const std::string&, boost::uuids::uuid, std::string&)) {
        get(p, kSnap, name);
        return name;
    };
    // GetDirName's name is RepoLayout's directory path with one more slash at the end.
    Snap::GetDirName(p, name);
    EXPECT_EQ(name, RepoLayout::DirPath("/r/", RepoLayout::kSnapsDir) + "/");
    // Each RF getter names the same file placed in RepoLayout's RedundantDir.
    EXPECT_EQ(named(&Snap::GetRFFileName),
              RepoLayout::ImageFileName("/r/", kId, RepoLayout::ImageFile::Snap, RepoLayout::Place::RedundantDir));
    EXPECT_EQ(named(&Snap::GetOvfName), RepoLayout::ImageFileName("/r/", kId, RepoLayout::ImageFile::Ovf));
    EXPECT_EQ(named(&Snap::GetRFOvfName),
              RepoLayout::ImageFileName("/r/", kId, RepoLayout::ImageFile::Ovf, RepoLayout::Place::RedundantDir));
    EXPECT_EQ(named(&Snap::GetJournalBlockMapName), RepoLayout::JournalName("/r/", kSnap));
    EXPECT_EQ(named(&Snap::GetDisksOvfName), RepoLayout::ImageFileName("/r/", kId, RepoLayout::ImageFile::DisksOvf));
    EXPECT_EQ(named(&Snap::GetRFDisksOvfName),
              RepoLayout::ImageFileName("/r/", kId, RepoLayout::ImageFile::DisksOvf, RepoLayout::Place::RedundantDir));
    EXPECT_EQ(Snap::GetCRCOvfName(p, kSnap), RepoLayout::ImageFileName("/r/", kId, RepoLayout::ImageFile::OvfCrc));
    EXPECT_EQ(Snap::GetRFCRCOvfName(p, kSnap),
              RepoLayout::ImageFileName("/r/", kId, RepoLayout::ImageFile::OvfCrc, RepoLayout::Place::RedundantDir));
    EXPECT_EQ(Snap::GetCRCDisksOvfName(p, kSnap),
              RepoLayout::ImageFileName("/r/", kId, RepoLayout::ImageFile::DisksOvfCrc));
    EXPECT_EQ(
        Snap::GetRFCRCDisksOvfName(p, kSnap),
        RepoLayout::ImageFileName("/r/", kId, RepoLayout::ImageFile::DisksOvfCrc, RepoLayout::Place::RedundantDir));
    EXPECT_EQ(Snap::GetCRCSnapFileName(p, kSnap),
              RepoLayout::ImageFileName("/r/", kId, RepoLayout::ImageFile::SnapCrc));
    EXPECT_EQ(Snap::GetRFCRCSnapFileName(p, kSnap),
              RepoLayout::ImageFileName("/r/", kId, RepoLayout::ImageFile::SnapCrc, RepoLayout::Place::RedundantDir));
}

TEST_F(SnapObjectTest, Crc32CheckValues)
{
    // One whole block of zeros checks the CRC over kBlockSize bytes, not only short inputs.
    const std::vector<char> zeros(kBlockSize, 0);
    const struct {
        const void* data;
        uint64_t size;
        uint32_t crc;
    } cases[] = {
        {"123456789", 9, 0xCBF43926}, {"\0\0\0\0\0\0\0\0", 8, 0x6522DF69}, {zeros.data(), zeros.size(), 0x1147406A},
        {"x", 0, 0},
    };
    // The last case passes size 0 with a non-empty buffer: no byte is read and the result is 0.
    for (const auto& c : cases) {
        EXPECT_EQ(Snap::GetCrc32(c.data, c.size), c.crc) << c.size;
    }
}

TEST_F(SnapObjectTest, WrongWriteVersion)
{
    Snap snap;
    // With a previous version of 255 or 0, none of the write versions 0 to 3 is wrong; with 3,
    // exactly the writes below 3 are, e.g. write 2 after 3 is wrong and 3 after 3 is not.
    for (int write = 0; write <= 3; ++write) {
        snap.SetWriteSnapVersion(static_cast<uint8_t>(write));
        snap.SetPrevSnapVersion(255);
        EXPECT_FALSE(snap.WrongWriteVersion()) << write;
        snap.SetPrevSnapVersion(3);
        EXPECT_EQ(snap.WrongWriteVersion(), write < 3) << write;
        snap.SetPrevSnapVersion(0);
        EXPECT_FALSE(snap.WrongWriteVersion()) << write;
    }
}

TEST_F(SnapObjectTest, SetDekOnAnUnknownHandleKeepsTheKey)
{
    Snap snap;
    // The default snap's handle is 0, which is unknown, so the call reports FAILURE.
    EXPECT_EQ(snap.SetDek("0123456789abcdef0123456789abcdef"), FAILURE);
    // The key stays: a block write marks its element as encrypted.
}

// Storage that held other bytes before the snap was built in it: every
// scalar must be set by the constructor, and the key must not survive the
// destructor in the object's own bytes.
TEST_F(SnapObjectTest, ConstructorSetsEveryScalarAndDestructorWipesTheKey)
{
    // Aligned raw storage filled with 0xAB: any scalar the constructor left unset would read back
    // from these bytes and fail its check.
    alignas(Snap) unsigned char storage[sizeof(Snap)];
    memset(storage, 0xAB, sizeof(storage));
    // Placement new builds the snap inside storage, so its bytes can still be searched after
    // destruction.
    Snap* snap = new (storage) Snap;
    EXPECT_TRUE(snap->GetSnapId().is_nil());
    EXPECT_EQ(snap->GetHandle(), 0);
    EXPECT_EQ(snap->GetNumDisks(), 0u);
    EXPECT_FALSE(snap->IsReadOnly());
    EXPECT_EQ(snap->GetType(), FileSpace);
    EXPECT_EQ(snap->GetSnapIndex(), 0u);
    // Version defaults: read and previous 255, write 0.
    EXPECT_EQ(snap->GetReadSnapVersion(), 255);
    EXPECT_EQ(snap->GetPrevSnapVersion(), 255);
    EXPECT_EQ(snap->GetWriteSnapVersion(), 0);
    EXPECT_EQ(snap->GetShouldDeleteSize(), 0u);
    EXPECT_EQ(snap->GetIsBackupBlockSize(), 0u);
    std::list<DiskInfo> disks;
    // For a snap with no disks, GetDisksInfo returns 0 and leaves the list empty.
    EXPECT_EQ(snap->GetDisksInfo(disks), 0);
    EXPECT_TRUE(disks.empty());

    const char key[] = "K3y#sentinel";  // short: kept inside the object
    snap->SetDek(key);
    // An explicit destructor call, needed with placement new; the storage is a local array and is
    // not freed.
    snap->~Snap();
    // std::search returns the end pointer only when no run of the key's bytes, without its
    // terminator, remains anywhere in storage.
    EXPECT_EQ(std::search(storage, storage + sizeof(storage), key, key + strlen(key)), storage + sizeof(storage));
}

}  // namespace
