// The snap's side-file operations on snaps made by the factories: the files
// they name and what a snap's own state adds.
#include "snap.h"

#include "repo_layout.h"
#include "snap_files_test_util.h"

#include <boost/uuid/uuid.hpp>

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

namespace {

// A second disk id, distinct from kDisk, so a created snap has two journal sections.
const boost::uuids::uuid kSecondDisk = Uuid("ff000000-0000-0000-0000-000000000001");

class SnapSideFilesTest : public SnapFilesFixture {
protected:
    std::unique_ptr<Snap> Create()
    {
        // kDisk gets 3 blocks and kSecondDisk gets 2, matching the 3-byte and 2-byte journal
        // sections checked below.
        return Snap::CreateNew({DiskInfo(3, kDisk), DiskInfo(2, kSecondDisk)}, Repo(), FileSpace, "snap-test", true,
                               nullptr, nullptr, 3, boost::uuids::uuid{}, false, SnapCommParams());
    }
    std::unique_ptr<Snap> Open(boost::uuids::uuid id)
    {
        std::unique_ptr<Snap> snap;
        // EXPECT rather than ASSERT, so a failed open returns null and the caller's ASSERT_NE
        // stops the test.
        EXPECT_EQ(Snap::Open(id, Repo(), FileSpace, snap, "snap-test", nullptr, 0, "", false), SUCCESS);
        return snap;
    }
    std::string File(const Snap& snap, RepoLayout::ImageFile file) const
    {
        // The path RepoLayout gives for one of the snap's image files in the fixture's repository.
        return RepoLayout::ImageFileName(Repo(), snap.GetSnapId(), file);
    }
};

TEST_F(SnapSideFilesTest, JournalMarksOfACreatedSnapAreSavedAndDeleted)
{
    const std::unique_ptr<Snap> snap = Create();
    ASSERT_NE(snap, nullptr);
    EXPECT_EQ(snap->SetBitInBlockMap(kDisk, 2), 0);
    // Index 3 is one past the last block of the 3-block disk.
    EXPECT_EQ(snap->SetBitInBlockMap(kDisk, 3), -1);
    EXPECT_EQ(snap->SetBitInBlockMap(kSecondDisk, 0), 0);
    ASSERT_EQ(snap->SaveJournalFile(), SUCCESS);
    const std::string journal = RepoLayout::JournalName(Repo(), snap->GetSnapId());
    // A 4-byte count, then per disk 24 bytes before one byte per block: 4 + 24 + 3 + 24 + 2 = 57.
    EXPECT_EQ(ReadWholeFile(journal).size(), 4u + 24 + 3 + 24 + 2);
    // The count is 2, stored little-endian.
    EXPECT_EQ(ReadWholeFile(journal).substr(0, 4), std::string("\x02\0\0\0", 4));
    // Only the marked block 2 of kDisk is non-zero.
    EXPECT_EQ(ReadWholeFile(journal).substr(4 + 24, 3), std::string("\0\0\x31", 3));

    EXPECT_EQ(snap->DeleteJournalFile(), SUCCESS);
    EXPECT_FALSE(Exists(journal));
    // Deleting a journal that is already gone still succeeds.
    EXPECT_EQ(snap->DeleteJournalFile(), SUCCESS);
}

TEST_F(SnapSideFilesTest, AnUnknownDiskIsRefusedWithItsDetail)
{
    const std::unique_ptr<Snap> snap = Create();
    ASSERT_NE(snap, nullptr);
    EXPECT_EQ(snap->SetBitInBlockMap(Uuid("00000000-0000-0000-0000-000000000042"), 0), -1);
    EXPECT_EQ(Detail(), "invalid disk");
    EXPECT_TRUE(Logged("ERR", "SnapStore", "SetBitInBlockMap failed, disk id not found."));
}

// An opened snap holds no journals although it has disks: its journal file
// counts the sections it holds, and loads again.
TEST_F(SnapSideFilesTest, AnOpenedSnapSavesAJournalFileThatLoads)
{
    boost::uuids::uuid id{};
    {
        const std::unique_ptr<Snap> created = Create();
        ASSERT_NE(created, nullptr);
        id = created->GetSnapId();
        // The created snap saves a journal before the opened snap reads it back.
        created->SetBitInBlockMap(kDisk, 1);
        ASSERT_EQ(created->SaveJournalFile(), SUCCESS);
    }
    const std::unique_ptr<Snap> opened = Open(id);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->GetNumDisks(), 2u);
    ASSERT_EQ(opened->LoadJournalFile(), SUCCESS);
    // After loading, the snap holds a journal for kDisk and accepts marks on it.
    EXPECT_EQ(opened->SetBitInBlockMap(kDisk, 2), 0);  // the loaded journal is the snap's own

    const std::unique_ptr<Snap> other = Open(id);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(other->SaveJournalFile(), SUCCESS);
    // A freshly opened snap holds no journals, so its file is just a zero count.
    EXPECT_EQ(ReadWholeFile(RepoLayout::JournalName(Repo(), id)), std::string(4, '\0'));
    EXPECT_EQ(other->LoadJournalFile(), SUCCESS);
    // Loading that empty file drops the snap's disk count to 0.
    EXPECT_EQ(other->GetNumDisks(), 0u);
}

TEST_F(SnapSideFilesTest, DescriptionFilesLieBesideTheSnapFile)
{
    const std::unique_ptr<Snap> snap = Create();
    ASSERT_NE(snap, nullptr);
    ASSERT_EQ(snap->SaveOvf(""), SUCCESS);
    // Even an empty description gives an 8-byte file, and its CRC side file holds 4 bytes.
    EXPECT_EQ(ReadWholeFile(File(*snap, RepoLayout::ImageFile::Ovf)), std::string(8, '\0'));
    EXPECT_EQ(ReadWholeFile(File(*snap, RepoLayout::ImageFile::OvfCrc)), std::string("\x69\xDF\x22\x65", 4));

    const std::list<std::string> disks = {"{\"disk_id\":\"1\"}\n", "{\"disk_id\":\"2\"}\n"};
    ASSERT_EQ(snap->SaveDiskOvfList(disks, "DefaultVmName"), SUCCESS);
    EXPECT_TRUE(Exists(File(*snap, RepoLayout::ImageFile::DisksOvf)));
    EXPECT_EQ(ReadWholeFile(File(*snap, RepoLayout::ImageFile::DisksOvfCrc)).size(), 4u);

    const std::unique_ptr<Snap> opened = Open(snap->GetSnapId());
    ASSERT_NE(opened, nullptr);
    // Starting non-empty shows that the load overwrites ovf.
    std::string ovf = "before";
    EXPECT_EQ(opened->LoadOvf(ovf), SUCCESS);
    EXPECT_EQ(ovf, "");
    std::list<std::string> loaded;
    std::string vmName;
    EXPECT_EQ(opened->LoadDiskOvfList(loaded, vmName), SUCCESS);
    EXPECT_EQ(loaded, disks);
    EXPECT_EQ(vmName, "DefaultVmName");
}

TEST_F(SnapSideFilesTest, DeleteBakFilesLeavesTheSnapFileAndItsSideFile)
{
    const std::unique_ptr<Snap> snap = Create();
    ASSERT_NE(snap, nullptr);
    // Each save copies the current files aside first; the test then expects .bak copies of the
    // snap file, its CRC file, the progress file and its CRC file.
    ASSERT_EQ(snap->SaveSnap(SAVE_SNAP, ""), SUCCESS);
    ASSERT_EQ(snap->SaveSnap(SAVE_BACKUP_PROGRESS, ""), SUCCESS);
    using RepoLayout::kBakSuffix;
    using RepoLayout::kCrcSuffix;
    const std::string snapFile = File(*snap, RepoLayout::ImageFile::Snap);
    const std::string crcFile = File(*snap, RepoLayout::ImageFile::SnapCrc);
    const std::string progress = RepoLayout::BackupProgressName(Repo(), snap->GetSnapId());
    for (const std::string& name :
         {snapFile + kBakSuffix, crcFile + kBakSuffix, progress + kBakSuffix, progress + kCrcSuffix + kBakSuffix}) {
        EXPECT_TRUE(Exists(name)) << name;
    }
    snap->DeleteBakFiles();
    // The backend records the deletions in this order.
    EXPECT_EQ(m_backend->Deleted(),
              (std::vector<std::string>{snapFile + kBakSuffix, crcFile + kBakSuffix, progress, progress + kCrcSuffix,
                                        progress + kBakSuffix, progress + kCrcSuffix + kBakSuffix}));
    // The snap file and its CRC side file survive, while the progress file is gone.
    EXPECT_TRUE(Exists(snapFile));
    EXPECT_TRUE(Exists(crcFile));
    EXPECT_FALSE(Exists(progress));
    EXPECT_FALSE(Logged("ERR", "SnapStore", "Remove failed."));
}

}  // namespace
