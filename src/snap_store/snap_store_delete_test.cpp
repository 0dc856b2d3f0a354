// Deleting images through the store: the road of the image functions'
// delete, deletion inside a chain, and the clean-up of aborted snaps.
#include "snap_store.h"

#include "block_format.h"
#include "repo_layout.h"
#include "snap_store_test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <list>
#include <string>
#include <vector>

namespace {


// Tests the store's delete paths against a temporary repository provided by StoreFixture.
// CreateImage builds an image through a second SnapStore, so the fixture's m_store never holds it
// registered; each test either opens the image itself or relies on it being unregistered. Write
// fills one block, and MetadataFiles names the six files that must exist before deletion and be
// gone after it. The results checked are stored-object counts, file existence, the task detail and
// the backend's chain size revisions.
class StoreDeleteTest : public StoreFixture {
protected:
    // Writes a data block (or a zero block) into a registered snap.
    void Write(const boost::uuids::uuid& id, uint64_t index, bool zero, SnapStore* store = nullptr)
    {
        // A data block carries index + 1 at every 4096th byte so that blocks differ; for index 2
        // those bytes are 3. A zero block stays all zero, and the image test shows it stores no
        // object.
        std::vector<char> data(kBlock, 0);
        if (!zero) {
            for (size_t i = 0; i < data.size(); i += 4096) {
                data[i] = static_cast<char>(index + 1);
            }
        }
        BlockInfo info;
        info.blockId = index;
        info.blockDataBuffer = data.data();
        info.bufferSize = kBlock;
        // Without a store argument, the block goes to the fixture's m_store.
        SnapStore& target = store != nullptr ? *store : *m_store;
        ASSERT_EQ(target.WriteBlock(id, kStoreDisk, info, CleanRanges()), 0);
    }
    // The six metadata files that the image functions' delete removes.
    std::vector<std::string> MetadataFiles(const boost::uuids::uuid& id) const
    {
        using RepoLayout::ImageFile;
        std::vector<std::string> files;
        for (const ImageFile file : {ImageFile::Snap, ImageFile::SnapCrc, ImageFile::Ovf, ImageFile::OvfCrc,
                                     ImageFile::DisksOvf, ImageFile::DisksOvfCrc}) {
            files.push_back(RepoLayout::ImageFileName(Repo(), id, file));
        }
        return files;
    }
    // An image as the image functions create it: blocks (data, zero, data),
    // its descriptions and its marker, closed with saving.
    boost::uuids::uuid CreateImage()
    {
        // A separate store: once it has closed with saving, the fixture's m_store holds no
        // registration of this id.
        SnapStore store;
        store.Init(Repo(), FileSpace, "");
        const boost::uuids::uuid id = CreateSnap({DiskInfo(3, kStoreDisk)}, 3, kNil, &store);
        EXPECT_EQ(store.SetDek(id, ""), SUCCESS);
        EXPECT_EQ(store.SaveOvf(id, ""), SUCCESS);
        EXPECT_EQ(store.SaveDiskOvfList(id, {"disk"}, "DefaultVmName"), SUCCESS);
        Write(id, 0, false, &store);
        Write(id, 1, true, &store);
        Write(id, 2, false, &store);
        // An empty marker file, which CheckMDObject later checks.
        WriteWholeFile(RepoLayout::MarkerName(Repo(), id), "");
        EXPECT_EQ(CloseSnap(id, true, 2, &store), SUCCESS);
        return id;
    }
};

TEST_F(StoreDeleteTest, TheImageDeleteRoadRemovesDataAndMetadata)
{
    const boost::uuids::uuid id = CreateImage();
    // Two objects, for blocks 0 and 2; the zero block 1 stored none.
    ASSERT_EQ(StoredObjects(), 2u);
    for (const std::string& file : MetadataFiles(id)) {
        ASSERT_TRUE(Exists(file)) << file;
    }

    SnapStore store;
    store.Init(Repo(), FileSpace, "");
    uint64_t chainSize = 0;
    // The store that created the image is gone, so this new store opens the image to register it
    // before any block call.
    ASSERT_EQ(store.Open(id, true, &chainSize, "", 1, 0), SUCCESS);
    ASSERT_EQ(store.SetDek(id, ""), SUCCESS);
    ASSERT_EQ(store.CheckMDObject(id, RepoLayout::MarkerName(Repo(), id)), SUCCESS);
    std::list<DiskInfo> disks;
    ASSERT_EQ(store.GetDisksInfo(id, disks), 0);
    ASSERT_EQ(disks.size(), 1u);

    std::vector<uint64_t> deleted;
    for (const DiskInfo& disk : disks) {
        for (uint64_t index = 0; index < disk._GetNumBlock(); ++index) {
            // A block is deleted only when the snap says so; with no neighbours loaded, that is
            // every block with a stored object.
            if (store.ShouldDeleteBlock(id, disk._GetId(), index, kNil)) {
                EXPECT_EQ(store.DeleteBlock(id, disk._GetId(), index, kNil), SUCCESS) << index;
                deleted.push_back(index);
            }
        }
    }
    EXPECT_EQ(deleted, (std::vector<uint64_t>{0, 2})) << "the zero block has no object to delete";
    EXPECT_EQ(StoredObjects(), 0u);
    // Two data blocks are marked for deletion, so the size is 2 × kBlock bytes.
    EXPECT_EQ(store.GetShouldDeleteSize(id), 2u * kBlock);
    // Deleting a block that is already gone must still succeed.
    for (const uint64_t index : deleted) {
        EXPECT_EQ(store.DeleteBlock(id, kStoreDisk, index, kNil), SUCCESS) << "already gone: " << index;
    }

    EXPECT_TRUE(store.DeleteSnapMD(id, &chainSize));
    // Operate type 2 closes without a chain size revision, which the empty Revisions check below
    // confirms.
    EXPECT_EQ(store.Close(id, false, &chainSize, nullptr, Full, "", 2, SnapCommParams()), SUCCESS);
    for (const std::string& file : MetadataFiles(id)) {
        EXPECT_FALSE(Exists(file)) << file;
    }
    EXPECT_TRUE(m_backend->Revisions().empty());
}

// A chain A <- B <- C: B owns blocks 1 and 2 and names A's block 0; C
// rewrote blocks 0 and 2. Deleting B keeps what a loaded neighbour names.
TEST_F(StoreDeleteTest, BlocksNamedByANeighbourAreKept)
{
    const std::list<DiskInfo> disks{DiskInfo(3, kStoreDisk)};
    const boost::uuids::uuid a = CreateSnap(disks);
    Write(a, 0, false);
    Write(a, 1, false);
    ASSERT_EQ(CloseSnap(a, true), SUCCESS);
    boost::uuids::uuid b{};
    boost::uuids::uuid c{};
    // Builds B on A and then C on B, each incremental; B writes blocks 1 and 2, and C writes
    // blocks 0 and 2.
    for (auto* step : {&b, &c}) {
        SnapType kind = Incremental;
        const boost::uuids::uuid prev = step == &b ? a : b;
        ASSERT_EQ(m_store->CreateNew(disks, *step, prev, TaskID(), kind, true, nullptr, true, 3, SnapCommParams()), 0);
        ASSERT_EQ(kind, Incremental);
        for (const uint64_t index : step == &b ? std::vector<uint64_t>{1, 2} : std::vector<uint64_t>{0, 2}) {
            Write(*step, index, false);
        }
        ASSERT_EQ(CloseSnap(*step, true), SUCCESS);
    }

    const struct {
        boost::uuids::uuid prev;
        boost::uuids::uuid next;
        std::vector<bool> deletable;  // per block 0..2
    } cases[] = {
        {kNil, kNil, {true, true, true}},  // no neighbour loaded: every stored block goes
        {a, kNil, {false, true, true}},    // A still names its block 0
        {kNil, c, {true, false, true}},    // C still names B's block 1
        {a, c, {false, false, true}},
    };
    // B is reopened for each case because CloseSnap releases it, so each case loads its neighbours
    // into a new registration.
    for (const auto& k : cases) {
        ASSERT_EQ(m_store->Open(b, true, nullptr, "", 1, 0), SUCCESS);
        ASSERT_TRUE(m_store->LoadSnaps(b, k.prev, k.next, nullptr));
        for (uint64_t index = 0; index < 3; ++index) {
            EXPECT_EQ(m_store->ShouldDeleteBlock(b, kStoreDisk, index, kNil), k.deletable[index])
                << index << " prev " << !k.prev.is_nil() << " next " << !k.next.is_nil();
        }
        ASSERT_EQ(CloseSnap(b, false), SUCCESS);
    }

    // With both neighbours loaded: sizes they record, and what B alone wrote.
    ASSERT_EQ(m_store->Open(b, true, nullptr, "", 1, 0), SUCCESS);
    ASSERT_TRUE(m_store->LoadSnaps(b, a, c, nullptr));
    uint64_t size = 0;
    // The second id names the owner of the block asked about: B for B's own block 1, and A for
    // block 0, which B only names.
    EXPECT_TRUE(m_store->GetBlockSizeFromOtherSnap(b, b, kStoreDisk, 1, size)) << "C names B's block 1";
    EXPECT_EQ(size, kBlock);
    EXPECT_TRUE(m_store->GetBlockSizeFromOtherSnap(b, a, kStoreDisk, 0, size)) << "A names its block 0";
    EXPECT_FALSE(m_store->GetBlockSizeFromOtherSnap(b, b, kStoreDisk, 2, size)) << "nobody else names B's block 2";
    uint64_t bytes = 0;
    uint64_t blocks = 0;
    // B wrote blocks 1 and 2, and C names block 1, so only block 2 counts: one block of kBlock
    // bytes.
    EXPECT_TRUE(m_store->GetCurrentSnapBlocksWrittenTotalSize(b, bytes, blocks));
    EXPECT_EQ(bytes, kBlock);
    EXPECT_EQ(blocks, 1u);
    ASSERT_EQ(CloseSnap(b, false), SUCCESS);
}

TEST_F(StoreDeleteTest, OpenFailuresOtherThanATruncatedSnapFileAreReturnedAsTheyAre)
{
    const boost::uuids::uuid id = CreateImage();
    // SUCCESS is in the list too, because only EOF_REACHED starts a clean-up.
    for (const SnapStoreRetCode status : {SUCCESS, FAILURE, CORRUPTED, DOES_NOT_EXIST, BLOCK_DOES_NOT_EXIST,
                                          NOT_ENOUGH_MEM, IO_ERROR, PROGRESS_DOES_NOT_EXIST, CRC_ERROR}) {
        EXPECT_EQ(m_store->OpenSnapFailHandler(status, id, nullptr, true), status);
    }
    // Nothing was deleted: both objects and all metadata files remain.
    EXPECT_EQ(StoredObjects(), 2u);
    for (const std::string& file : MetadataFiles(id)) {
        EXPECT_TRUE(Exists(file)) << file;
    }
}

TEST_F(StoreDeleteTest, ATruncatedSnapFileIsCleanedUpByItsJournal)
{
    const boost::uuids::uuid id = CreateSnap({DiskInfo(3, kStoreDisk)});
    Write(id, 0, false);
    Write(id, 2, false);
    // Blocks 0 and 2 are marked in the block map so that the saved journal records them for the
    // clean-up.
    ASSERT_EQ(m_store->SetBitInBlockMap(id, kStoreDisk, 0), 0);
    ASSERT_EQ(m_store->SetBitInBlockMap(id, kStoreDisk, 2), 0);
    ASSERT_EQ(m_store->SaveJournalFile(id), SUCCESS);
    ASSERT_EQ(StoredObjects(), 2u);

    // EOF_REACHED drives the journal clean-up, and its success is reported as DOES_NOT_EXIST.
    EXPECT_EQ(m_store->OpenSnapFailHandler(EOF_REACHED, id, nullptr, true), DOES_NOT_EXIST);
    EXPECT_EQ(StoredObjects(), 0u);
    EXPECT_FALSE(Exists(SnapFile(id)));
    EXPECT_FALSE(Exists(RepoLayout::JournalName(Repo(), id)));
    // The store's own registration is untouched by the clean-up.
    EXPECT_EQ(CloseSnap(id, false), SUCCESS);
}

TEST_F(StoreDeleteTest, AFailedAbortedDeleteClosesWithoutChainSizeRevision)
{
    const std::list<DiskInfo> disks{DiskInfo(2, kStoreDisk)};
    // Deleted by its snap file: no journal.
    const boost::uuids::uuid clean = CreateSnap(disks);
    Write(clean, 0, false);
    ASSERT_EQ(CloseSnap(clean, true), SUCCESS);
    // A journal that ends early makes the deletion fail.
    const boost::uuids::uuid broken = CreateSnap(disks);
    ASSERT_EQ(CloseSnap(broken, true), SUCCESS);
    const std::string journal = RepoLayout::JournalName(Repo(), broken);
    // A one-byte journal replaces whatever the close left behind.
    WriteWholeFile(journal, std::string(1, '\1'));

    // With operate type 0 and a successful deletion, the close records exactly one revision, whose
    // first value is 0.
    EXPECT_EQ(m_store->DeleteAbortedSnap(clean, nullptr, "", 0, true), SUCCESS);
    ASSERT_EQ(m_backend->Revisions().size(), 1u);
    EXPECT_EQ(m_backend->Revisions()[0].first, 0u);
    EXPECT_EQ(StoredObjects(), 0u);

    // DeleteAborted fails on the broken journal, so the close is made with operate type 2 and adds
    // no revision.
    EXPECT_EQ(m_store->DeleteAbortedSnap(broken, nullptr, "", 0, true), FAILURE);
    EXPECT_EQ(m_backend->Revisions().size(), 1u) << "the close was asked with operate type 2";
    // On failure the task detail is left set, yet the journal is still removed.
    EXPECT_FALSE(Detail().empty());
    EXPECT_FALSE(Exists(journal));
}

TEST_F(StoreDeleteTest, UnregisteredIdsDeleteNothing)
{
    const boost::uuids::uuid id = CreateImage();
    // m_store never opened the image, so each call returns its default and both objects stay.
    EXPECT_FALSE(m_store->ShouldDeleteBlock(id, kStoreDisk, 0, kNil));
    EXPECT_EQ(m_store->DeleteBlock(id, kStoreDisk, 0, kNil), FAILURE);
    EXPECT_FALSE(m_store->DeleteBlocks(id, kStoreDisk, {0, 2}, 3, kNil));
    EXPECT_EQ(StoredObjects(), 2u);
}

}  // namespace
