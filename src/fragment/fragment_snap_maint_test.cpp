// Maintenance of a fragment snap on a file-system repository: metadata and
// block deletion, the aborted open, block checks and the statistics calls.
#include "fragment_snap.h"

#include "fragment_snap_test_util.h"
#include "maintenance_test_util.h"
#include "repo_layout.h"
#include "test_image_util.h"

#include <gtest/gtest.h>

#include <boost/uuid/uuid_io.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <string>
#include <vector>

namespace {

// kSnapId names the image under test. kOwner is a second snap whose blocks an image can reference,
// so names built from the owner can be told apart from names built from the image.
const boost::uuids::uuid kSnapId = Uuid("6a7b8c9d-0e1f-4a2b-8c3d-4e5f60718293");
const boost::uuids::uuid kOwner = Uuid("0f1e2d3c-4b5a-4968-8776-655443322110");


// Adds the snap file's path and probes of the backend's handles to the maintenance fixture.
class FragmentMaintTest : public MaintenanceFixture {
protected:
    std::string SnapPath() const
    {
        return FragmentSnap::GetFileName(Repo(), kSnapId, SNAP);
    }
    // The number the backend gives the next handle; handles are never
    // numbered twice, so the difference of two probes counts the handles
    // opened between them.
    int32_t NextHandle() const
    {
        // The probe opens and closes a handle of its own, so it uses up one number too; callers
        // subtract 1 for it.
        int32_t handle = 0;
        uint64_t total = 0;
        uint64_t task = 0;
        EXPECT_EQ(BackendSS::GetInstance()->OpenHandle(Repo(), "", FileSpace, handle, false), BACKEND_SUCCESS);
        BackendSS::GetInstance()->CloseHandle(handle, total, task);
        return handle;
    }
    // Setting an empty key succeeds only on a handle the backend still holds, which turns it into
    // a test of whether a handle is open.
    static bool HandleOpen(int32_t handle)
    {
        return BackendSS::GetInstance()->SetDek(handle, "") == BACKEND_SUCCESS;
    }
    static void Touch(const std::string& name)
    {
        // One byte is written so that the file exists and is not empty.
        std::ofstream(name) << "x";
    }

};

// Removal runs in the fixed order of the six metadata files and stops at the first file that
// cannot be removed. The earlier files stay removed and the later ones stay in place, and a file
// already missing counts as removed.
TEST_F(FragmentMaintTest, DeleteSnapMDRemovesTheSixFilesInOrder)
{
    const BackendFileFlag flags[] = {SNAP, SNAP_CRC, OVF, OVF_CRC, DISKSOVF, DISKSOVF_CRC};
    const auto present = [&] {
        std::vector<bool> result;
        for (const BackendFileFlag flag : flags) {
            result.push_back(std::filesystem::exists(FragmentSnap::GetFileName(Repo(), kSnapId, flag)));
        }
        return result;
    };
    // Neither file exists: nothing to do.
    EXPECT_TRUE(FragmentSnapMaintenance::DeleteSnapMD(kSnapId, Repo()));

    // Files the removal must not touch.
    const std::string kept[] = {FragmentSnap::GetFileName(Repo(), kSnapId, RF_SNAP),
                                FragmentSnap::GetSnapPosFileName(Repo(), kSnapId, PREV_SNAP)};
    std::filesystem::create_directories(RepoLayout::DirPath(Repo(), RepoLayout::kRedundantDir));
    for (const std::string& name : kept) {
        Touch(name);
    }
    for (const BackendFileFlag flag : flags) {
        Touch(FragmentSnap::GetFileName(Repo(), kSnapId, flag));
    }
    // The ".ovf" cannot be removed: a directory that is not empty stands in
    // its place.
    const std::string ovf = FragmentSnap::GetFileName(Repo(), kSnapId, OVF);
    std::filesystem::remove(ovf);
    // A directory with an entry cannot be removed as a file, and unlike a missing file its failure
    // is not taken as success.
    std::filesystem::create_directories(ovf + "/inner");
    EXPECT_FALSE(FragmentSnapMaintenance::DeleteSnapMD(kSnapId, Repo()));
    // SNAP and SNAP_CRC come before OVF, so only those two are gone; OVF_CRC, DISKSOVF and
    // DISKSOVF_CRC were never reached.
    EXPECT_EQ(present(), (std::vector<bool>{false, false, true, true, true, true}));
    EXPECT_TRUE(Logged("ERR", "FragmentSnap", "Remove failed. name: " + ovf));

    std::filesystem::remove_all(ovf);
    // Once the OVF path is removable again, a second call passes over the two files already gone
    // and removes the rest.
    EXPECT_TRUE(FragmentSnapMaintenance::DeleteSnapMD(kSnapId, Repo()));
    EXPECT_EQ(present(), std::vector<bool>(6, false));
    for (const std::string& name : kept) {
        EXPECT_TRUE(std::filesystem::exists(name)) << name;
    }
}

TEST_F(FragmentMaintTest, DeleteBlockCountsTheSizeAndTakesMissingObjectsAsDeleted)
{
    TestSnapFile file(kSnapId, FileSpace, 3, {{kDisk, 20}});
    StoreTestBlock(m_handle, file, 0, kDisk, 11);
    file.Write(m_handle, SnapPath());
    FragmentSnap snap;
    ASSERT_EQ(snap.Open(kSnapId, Repo(), FileSpace, "", false, DEFAULT_SNAP), BACKEND_SUCCESS);

    // Pairs what the backend answers a deletion with what DeleteBlock returns for it. A missing
    // object and a block never backed up count as deleted, while a storage error comes back as a
    // backend failure code.
    const struct {
        const char* name;
        EngineRetCode answer;
        BackEndRetCode result;
    } cases[] = {
        {"deleted", ENGINE_STATUS_SUCCESS, BACKEND_SUCCESS},
        {"already gone", ENGINE_STATUS_NOT_EXIST, BACKEND_SUCCESS},
        {"never backed up", ENGINE_STATUS_BLOCK_NOT_BACKEDUP, BACKEND_SUCCESS},
        {"storage failure passed on", FS_IO_ERROR, BACKEND_ERROR_IO_ERROR},
    };
    uint64_t expectedSize = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_spy->AnswerDeletes(c.answer);
        const size_t before = m_spy->Deletes().size();
        BlockInfoInSnap block;
        block.blockId = 11;
        block.blockSnapId = kSnapId;
        block.blockBucket = 4;
        block.blockRealSize = 1000;
        EXPECT_EQ(snap.DeleteBlock(kDisk, block), c.result);
        expectedSize += 1000;  // counted whatever the backend answers
        EXPECT_EQ(snap.GetDeleteSize(), expectedSize);
        const auto deletes = m_spy->Deletes();
        ASSERT_EQ(deletes.size(), before + 1);
        // The object's name is built from the block's owning snap, the disk and the block id, and
        // the block's bucket reaches the backend unchanged.
        EXPECT_EQ(deletes.back().first, TestBlockName(kSnapId, kDisk, 11));
        EXPECT_EQ(deletes.back().second, 4);
    }
    EXPECT_EQ(snap.Close(FILE_CLOSE_STATUS_FINISH), BACKEND_SUCCESS);
}

TEST_F(FragmentMaintTest, DeleteBlockRemovesTheStoredObject)
{
    TestSnapFile file(kSnapId, FileSpace, 3, {{kDisk, 20}});
    StoreTestBlock(m_handle, file, 0, kDisk, 11);
    file.Write(m_handle, SnapPath());
    FragmentSnap snap;
    ASSERT_EQ(snap.Open(kSnapId, Repo(), FileSpace, "", false, DEFAULT_SNAP), BACKEND_SUCCESS);
    ASSERT_EQ(snap.CheckBlock(kDisk, 11), BACKEND_SUCCESS);
    BlockInfoInSnap block;
    block.blockId = 11;
    block.blockSnapId = kSnapId;
    block.blockBucket = file.ElementOf(0, 11).m_bucketIdx;
    EXPECT_EQ(snap.DeleteBlock(kDisk, block), BACKEND_SUCCESS);
    // With its object gone, the quick check of the block no longer passes.
    EXPECT_NE(snap.CheckBlock(kDisk, 11), BACKEND_SUCCESS);
    // Its second deletion finds nothing, which is what a deletion wants.
    EXPECT_EQ(snap.DeleteBlock(kDisk, block), BACKEND_SUCCESS);
    EXPECT_EQ(snap.Close(FILE_CLOSE_STATUS_FINISH), BACKEND_SUCCESS);
}

TEST_F(FragmentMaintTest, DeleteBlocksMakesOneBatchCall)
{
    TestSnapFile(kSnapId, FileSpace, 3, {{kDisk, 20}}).Write(m_handle, SnapPath());
    FragmentSnap snap;
    ASSERT_EQ(snap.Open(kSnapId, Repo(), FileSpace, "", false, DEFAULT_SNAP), BACKEND_SUCCESS);

    // An empty list still reaches the backend as one batch with no names and no buckets.
    EXPECT_TRUE(snap.DeleteBlocks(kDisk, {}, 3));
    ASSERT_EQ(m_spy->Batches().size(), 1U);
    EXPECT_TRUE(m_spy->Batches()[0].names.empty());
    EXPECT_TRUE(m_spy->Batches()[0].buckets.empty());

    BlockInfoInSnap first;
    first.blockId = 1;
    first.blockSnapId = kSnapId;
    first.blockBucket = 2;
    first.blockRealSize = 100;
    BlockInfoInSnap second;
    second.blockId = 0x1A;
    second.blockSnapId = kOwner;
    second.blockBucket = 7;
    second.blockRealSize = 50;
    // The second block is owned by kOwner, so its name is built from kOwner rather than from the
    // image's snap id. Names and buckets keep the order of the list.
    EXPECT_TRUE(snap.DeleteBlocks(kDisk, {first, second}, 1));
    const auto batches = m_spy->Batches();
    ASSERT_EQ(batches.size(), 2U);
    EXPECT_EQ(batches[1].names,
              (std::vector<std::string>{TestBlockName(kSnapId, kDisk, 1), TestBlockName(kOwner, kDisk, 0x1A)}));
    EXPECT_EQ(batches[1].buckets, (std::vector<uint8_t>{2, 7}));
    EXPECT_EQ(batches[1].snapVersion, 1);
    EXPECT_EQ(m_spy->Deletes().size(), 0U);
    // 100 + 50 bytes from the two blocks; the empty batch added nothing.
    EXPECT_EQ(snap.GetDeleteSize(), 150U);

    // A refused batch is false; its sizes count all the same.
    m_spy->AnswerBatches(FS_IO_ERROR);
    EXPECT_FALSE(snap.DeleteBlocks(kDisk, {first}, 3));
    EXPECT_EQ(m_spy->Batches().size(), 3U);
    // The 150 counted before plus 100 for the refused block gives 250.
    EXPECT_EQ(snap.GetDeleteSize(), 250U);
    EXPECT_EQ(snap.Close(FILE_CLOSE_STATUS_FINISH), BACKEND_SUCCESS);
}

// The snap file of an interrupted write: its block count comes from the
// file's length, whatever the disk head says.
TEST_F(FragmentMaintTest, AbortedOpenTakesTheBlockCountFromTheFileSize)
{
    // A row's length is what the snap file is cut to, and kHeadSize is the head's length. With
    // 64-byte elements, kHeadSize + 1000 * 64 + 63 bytes hold 1000 whole elements and 63 stray
    // bytes, so 1000 blocks. Rows that fail before a handle is opened (no file, a short file, a
    // type the backend refuses) open none; rows that fail later must close the one they opened.
    const struct {
        const char* name;
        uint64_t length;     // 0: no file
        uint8_t elementSize; // the header's byte; 0 leaves the version's
        BackendType type;
        BackEndRetCode result;
        int handlesOpened;
        uint64_t blocks;  // when opened
    } cases[] = {
        {"no file", 0, 0, FileSpace, BACKEND_FAILURE, 0, 0},
        {"shorter than the head", kHeadSize - 1, 0, FileSpace, BACKEND_EOF_REACHED, 0, 0},
        {"the head alone", kHeadSize, 0, FileSpace, BACKEND_SUCCESS, 1, 0},
        {"a partly written last element", kHeadSize + 1000 * 64 + 10, 0, FileSpace, BACKEND_SUCCESS, 1, 1000},
        {"a last element short of one byte", kHeadSize + 1000 * 64 + 63, 0, FileSpace, BACKEND_SUCCESS, 1, 1000},
        {"element size beyond an element", kHeadSize + 1000 * 64, 200, FileSpace, BACKEND_FAILURE, 1, 0},
        {"element size without owner and CRC", kHeadSize + 1000 * 64, 16, FileSpace, BACKEND_FAILURE, 1, 0},
        {"backend refuses the layout", kHeadSize + 64, 0, static_cast<BackendType>(9), BACKEND_FAILURE, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts with no snap file, so it never reads one left by the row before.
        std::filesystem::remove(SnapPath());
        TestSnapFile file(kSnapId, FileSpace, 3, {{kDisk, 2000}});
        // 0 keeps the header's element size for version 3; any other value overwrites the header's
        // byte.
        if (c.elementSize != 0) {
            file.Head().elementSize = c.elementSize;
        }
        if (c.length != 0) {
            // Otherwise the file is written cut to the row's length, which in every row is shorter
            // than 2000 full elements.
            file.Write(m_handle, SnapPath(), c.length);
        }
        TestFragmentSnap snap;
        const int32_t before = NextHandle();
        EXPECT_EQ(snap.OpenforAborted(kSnapId, Repo(), c.type, "key"), c.result);
        // Two probes differ by the handles opened between them plus the one the first probe used,
        // hence the 1 taken off.
        EXPECT_EQ(NextHandle() - before - 1, c.handlesOpened);
        EXPECT_EQ(snap.IsOpen(), c.result == BACKEND_SUCCESS);
        if (c.result != BACKEND_SUCCESS) {
            if (c.handlesOpened != 0) {
                // A handle opened by a failed open must have been closed again.
                EXPECT_FALSE(HandleOpen(snap.Handle()));
            }
            continue;
        }
        EXPECT_TRUE(HandleOpen(snap.Handle()));
        std::list<DiskInfo> disks;
        snap.GetDisksInfo(disks);
        ASSERT_EQ(disks.size(), 1U);
        EXPECT_EQ(disks.front().m_id, kDisk);
        EXPECT_EQ(disks.front().m_numBlock, c.blocks);
        EXPECT_EQ(snap.GetBlocksCounts(kDisk), c.blocks);
        BlockElement element;
        if (c.blocks != 0) {
            // The last counted element is readable and holds what was written, and the index one
            // past it is refused.
            ASSERT_EQ(snap.GetBlockElement(kDisk, c.blocks - 1, element), BACKEND_SUCCESS);
            EXPECT_TRUE(ElementMatches(element, file.Stored(0, c.blocks - 1)));
        }
        EXPECT_NE(snap.GetBlockElement(kDisk, c.blocks, element), BACKEND_SUCCESS);

        // Open already: nothing changes, the file's new length included.
        std::filesystem::resize_file(SnapPath(), kHeadSize + 64 * 5);
        EXPECT_EQ(snap.OpenforAborted(kSnapId, Repo(), FileSpace, ""), BACKEND_SUCCESS);
        EXPECT_EQ(snap.GetBlocksCounts(kDisk), c.blocks);
        EXPECT_EQ(snap.Close(FILE_CLOSE_STATUS_FINISH), BACKEND_SUCCESS);
        // Close gives the image's handle back to the backend.
        EXPECT_FALSE(HandleOpen(snap.Handle()));
    }
}

TEST_F(FragmentMaintTest, BlockCountOfADiskTheSnapLacksIsZero)
{
    TestSnapFile(kSnapId, FileSpace, 3, {{kDisk, 20}}).Write(m_handle, SnapPath());
    FragmentSnap snap;
    ASSERT_EQ(snap.Open(kSnapId, Repo(), FileSpace, "", false, DEFAULT_SNAP), BACKEND_SUCCESS);
    EXPECT_EQ(snap.GetBlocksCounts(kDisk), 20U);
    // kDiskB is not among the image's disks.
    EXPECT_EQ(snap.GetBlocksCounts(kDiskB), 0U);
    EXPECT_EQ(snap.Close(FILE_CLOSE_STATUS_FINISH), BACKEND_SUCCESS);
}

// The three block checks over the kinds of block, in an image of each
// layout family. The aborted open loads either header on the file-space
// engine, which stores the blocks; it does not compare the stored layout.
TEST_F(FragmentMaintTest, BlockChecks)
{
    // Expected answers of CheckBlock, of CheckBlockCRC in each layout family, and of
    // CheckBlockPropertyBeforeRead. A block never backed up and a zero block pass both checks
    // because nothing is stored to check, while the property check names their kind.
    struct Row {
        const char* name;
        boost::uuids::uuid disk;
        uint64_t block;
        BackEndRetCode check;
        BackEndRetCode crcFileSpace;
        BackEndRetCode crcDedupe;
        BackEndRetCode property;
    };
    const Row rows[] = {
        {"never backed up", kDisk, 3, BACKEND_SUCCESS, BACKEND_SUCCESS, BACKEND_SUCCESS, BACKEND_BLOCK_NOT_BACKEDUP},
        {"zero block", kDisk, 7, BACKEND_SUCCESS, BACKEND_SUCCESS, BACKEND_SUCCESS, BACKEND_ZERO_BLOCK},
        {"stored data", kDisk, 11, BACKEND_SUCCESS, BACKEND_SUCCESS, BACKEND_SUCCESS, BACKEND_SUCCESS},
        {"recorded CRC wrong", kDisk, 12, BACKEND_SUCCESS, BACKEND_FAILURE, BACKEND_FAILURE, BACKEND_SUCCESS},
        {"recorded CRC 0", kDisk, 14, BACKEND_SUCCESS, BACKEND_FAILURE, BACKEND_SUCCESS, BACKEND_SUCCESS},
        // The backend's own codes, passed on.
        {"object missing", kDisk, 1, BACKEND_FS_BLOCK_NOT_FOUND, BACKEND_FAILURE, BACKEND_FAILURE, BACKEND_SUCCESS},
        {"past the disk's end", kDisk, 20, BACKEND_FAILURE, BACKEND_FAILURE, BACKEND_FAILURE, BACKEND_FAILURE},
        {"disk not in the image", kDiskB, 11, BACKEND_FAILURE, BACKEND_FAILURE, BACKEND_FAILURE,
         BACKEND_FAILURE},
    };
    for (const uint16_t layout : {FileSpace, DeDupe}) {
        SCOPED_TRACE(layout == FileSpace ? "file-space image" : "deduplicated image");
        TestSnapFile file(kSnapId, layout, 3, {{kDisk, 20}});
        // Only blocks 11, 12 and 14 get stored objects.
        for (const uint64_t index : {11, 12, 14}) {
            StoreTestBlock(m_handle, file, 0, kDisk, index);
        }
        // Block 12's recorded CRC has its low bit flipped so it cannot match. Block 14's is set to
        // 0, which only a deduplicated image accepts without comparing.
        BlockElement wrong = file.ElementOf(0, 12);
        wrong.m_BlockCRC32 ^= 1;
        file.SetElement(0, 12, wrong);
        BlockElement zeroCrc = file.ElementOf(0, 14);
        zeroCrc.m_BlockCRC32 = 0;
        file.SetElement(0, 14, zeroCrc);
        file.Write(m_handle, SnapPath());
        FragmentSnap snap;
        // The open always names the file-space engine, whichever layout the header records.
        ASSERT_EQ(snap.OpenforAborted(kSnapId, Repo(), FileSpace, ""), BACKEND_SUCCESS);
        for (const Row& r : rows) {
            SCOPED_TRACE(r.name);
            EXPECT_EQ(snap.CheckBlock(r.disk, r.block), r.check);
            // A recorded CRC of 0 passes only in the deduplicated image; the file-space image
            // compares it and fails.
            EXPECT_EQ(snap.CheckBlockCRC(r.disk, r.block), layout == FileSpace ? r.crcFileSpace : r.crcDedupe);
            EXPECT_EQ(snap.CheckBlockPropertyBeforeRead(r.disk, r.block), r.property);
        }
        EXPECT_EQ(snap.Close(FILE_CLOSE_STATUS_FINISH), BACKEND_SUCCESS);
    }
}

// SaveMetaDataV2 reaches the backend only for snap versions of 2 and above with a file-space
// layout, compressed or not.
TEST_F(FragmentMaintTest, SaveMetaDataV2SkipsOldVersionsAndDeduplicatedLayouts)
{
    const struct {
        uint8_t version;
        uint16_t layout;
        bool called;
    } cases[] = {
        {0, FileSpace, false},          {1, FileSpace, false},          {1, FileSpaceCompressed, false},
        {2, FileSpace, true},           {3, FileSpace, true},           {3, FileSpaceCompressed, true},
        {3, DeDupe, false},             {3, DeDupeCompressed, false},   {2, DeDupe, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version) + ", layout " + std::to_string(c.layout));
        TestSnapFile(kSnapId, c.layout, c.version, {{kDisk, 4}}).Write(m_handle, SnapPath());
        FragmentSnap snap;
        ASSERT_EQ(snap.OpenforAborted(kSnapId, Repo(), FileSpace, ""), BACKEND_SUCCESS);
        // The spy counts the backend's save calls, so a skipped save shows as no new call.
        const int before = m_spy->SaveV2Calls();
        const bool saved = snap.SaveMetaDataV2(boost::uuids::to_string(kSnapId), 100);
        EXPECT_EQ(m_spy->SaveV2Calls() - before, c.called ? 1 : 0);
        // A skipped save still reports success.
        if (!c.called) {
            EXPECT_TRUE(saved);
        }
        EXPECT_EQ(snap.Close(FILE_CLOSE_STATUS_FINISH), BACKEND_SUCCESS);
    }
}

// The statistics calls go to the backend on the image's handle and answer
// what it answers: a closed handle fails each of them.
TEST_F(FragmentMaintTest, StatisticsCallsAnswerForTheImagesHandle)
{
    // Each case turns one call into a bool, so the same loops can run it before and after Close.
    const struct {
        const char* name;
        std::function<bool(FragmentSnap&)> call;
    } cases[] = {
        {"SaveMetaData", [](FragmentSnap& s) { return s.SaveMetaData(); }},
        {"RestoreTaskSize", [](FragmentSnap& s) { return s.RestoreTaskSize(false); }},
        {"ReviseChainSize", [](FragmentSnap& s) { return s.ReviseChainSize(0) == BACKEND_SUCCESS; }},
        {"DeleteFlashedSnapFromMD", [](FragmentSnap& s) { return s.DeleteFlashedSnapFromMD("flashed"); }},
    };
    TestSnapFile(kSnapId, FileSpace, 3, {{kDisk, 4}}).Write(m_handle, SnapPath());
    FragmentSnap snap;
    ASSERT_EQ(snap.OpenforAborted(kSnapId, Repo(), FileSpace, ""), BACKEND_SUCCESS);
    for (const auto& c : cases) {
        EXPECT_TRUE(c.call(snap)) << c.name << " on the open handle";
    }
    ASSERT_EQ(snap.Close(FILE_CLOSE_STATUS_FINISH), BACKEND_SUCCESS);
    for (const auto& c : cases) {
        // After Close the image's handle is gone, so each call is refused by the backend.
        EXPECT_FALSE(c.call(snap)) << c.name << " on the closed handle";
    }
}

TEST_F(FragmentMaintTest, ChainSizeIsWhatAClosingHandleReports)
{
    // A stored block makes the chain's size more than nothing.
    TestSnapFile file(kSnapId, FileSpace, 3, {{kDisk, 20}});
    StoreTestBlock(m_handle, file, 0, kDisk, 11);
    int32_t handle = 0;
    // The reference is taken the way GetChainSize takes it: the total a handle reports when it is
    // closed.
    uint64_t reference = 0;
    uint64_t task = 0;
    ASSERT_EQ(BackendSS::GetInstance()->OpenHandle(Repo(), "", FileSpace, handle, false), BACKEND_SUCCESS);
    ASSERT_EQ(BackendSS::GetInstance()->CloseHandle(handle, reference, task), BACKEND_SUCCESS);

    // 7 marks the output, so a failed call can be seen to leave it untouched.
    uint64_t chainSize = 7;
    EXPECT_TRUE(FragmentSnapMaintenance::GetChainSize(Repo(), FileSpace, &chainSize));
    EXPECT_EQ(chainSize, reference);
    chainSize = 7;
    // A type the backend refuses fails at the open, before any size is written.
    EXPECT_FALSE(FragmentSnapMaintenance::GetChainSize(Repo(), static_cast<BackendType>(9), &chainSize));
    EXPECT_EQ(chainSize, 7U);
}

}  // namespace
