// Questions about single blocks of a snap, the rewrite of a block's object
// without a map change, sizes from chain neighbours, what a snap wrote
// itself and the chain indexes of blocks that older snaps own.
#include "snap.h"

#include "crc32.h"
#include "repo_layout.h"
#include "snap_write_fixture.h"

#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {


// Tests the per-block queries of a snap over the SnapWriteTest fixture. Tables of owner kinds are
// built by writing blocks, marking one restored or writing under a foreign owner. Each query is
// then checked for its result code, its output and whatever it must leave untouched. MarkRestored
// sets a block's owner in the map, and WriteAs stores data under another snap's id so neighbour
// lookups have an owner to match. Sentinel values such as 7, 99, 1 and kForeign placed in output
// variables show whether a query wrote them.
class SnapQueriesTest : public SnapWriteTest {
protected:
    // Marks a block as restored, as a restore-progress map does.
    static void MarkRestored(Snap& snap, uint64_t index)
    {
        // The test below expects a restored block to keep the CRC of its earlier write, so only
        // the owner changes here.
        ASSERT_EQ(snap.GetDisksMap().at(kDisk)->UpdateBlockName(index, RestoredBlockSnapId()), 0);
    }
    // Stores `size` bytes of data for a block under another snap's name, as
    // a replicated write does.
    static void WriteAs(Snap& snap, boost::uuids::uuid owner, uint64_t index, uint32_t size)
    {
        std::vector<char> data = DataBlock(size);
        BlockInfo info = Record(index, data);
        // The data is written with owner as the named snap, which SizeFromNeighbours later matches
        // neighbours against.
        ASSERT_EQ(snap.WriteBlock(kDisk, info, {}, owner, true), 0);
    }
};

// Owner kinds: the attributes, owner and recorded CRC of each.
TEST_F(SnapQueriesTest, BlockQueryTable)
{
    // Four blocks: block 0 holds data, block 1 zeros, block 2 is never written, and block 3 holds
    // data and is then marked restored.
    std::unique_ptr<Snap> snap = Create(FileSpace, 3, true, 4);
    ASSERT_NE(snap, nullptr);
    const std::vector<char> data = DataBlock();
    ASSERT_EQ(Write(*snap, 0, data), 0);
    ASSERT_EQ(Write(*snap, 1, std::vector<char>(kBlockSize, 0)), 0);
    ASSERT_EQ(Write(*snap, 3, data), 0);
    MarkRestored(*snap, 3);

    // Each row gives an owner kind with its expected owner, attribute flags and CRC. The zero
    // row's CRC is the fixed value this test expects the map to record for a zero block.
    const struct {
        uint64_t index;
        boost::uuids::uuid owner;
        int isZeroBlock;
        int hasDataBlock;
        uint32_t crc;
    } cases[] = {
        {0, snap->GetSnapId(), 0, 1, TXC::Crc32(data.data(), data.size())},
        {1, ZeroBlockSnapId(), 1, 1, 0x1147406A},
        {2, boost::uuids::uuid{}, 0, 0, 0},
        {3, RestoredBlockSnapId(), 0, 1, TXC::Crc32(data.data(), data.size())},
    };
    for (const auto& c : cases) {
        BlockAttributes attributes;
        // Both fields start at 7, so each expected 0 or 1 proves the query wrote the field.
        attributes.isZeroBlock = 7;
        attributes.hasDataBlock = 7;
        EXPECT_EQ(snap->GetBlockAttributes(kDisk, c.index, attributes), SUCCESS) << c.index;
        EXPECT_EQ(attributes.isZeroBlock, c.isZeroBlock) << c.index;
        EXPECT_EQ(attributes.hasDataBlock, c.hasDataBlock) << c.index;
        // owner and crc start at values no row expects, so a query that skips its write fails the
        // check.
        boost::uuids::uuid owner = kForeign;
        EXPECT_EQ(snap->GetBlockSnapID(kDisk, c.index, owner), SUCCESS) << c.index;
        EXPECT_EQ(owner, c.owner) << c.index;
        uint32_t crc = 1;
        EXPECT_EQ(snap->GetBlockSnapCRC(kDisk, c.index, crc), SUCCESS) << c.index;
        EXPECT_EQ(crc, c.crc) << c.index;
    }

    // A disk the snap lacks, or an index beyond the disk: the answers are
    // left alone.
    const struct {
        boost::uuids::uuid disk;
        uint64_t index;
    } unknown[] = {{kOtherDisk, 0}, {kDisk, 4}, {kDisk, ~0ull}};
    // Each entry must fail all three queries, each with its own code and task detail, and leave
    // every output at its sentinel.
    for (const auto& u : unknown) {
        BlockAttributes attributes;
        attributes.isZeroBlock = 7;
        EXPECT_EQ(snap->GetBlockAttributes(u.disk, u.index, attributes), FAILURE) << u.index;
        EXPECT_EQ(attributes.isZeroBlock, 7) << u.index;
        boost::uuids::uuid owner = kForeign;
        EXPECT_EQ(snap->GetBlockSnapID(u.disk, u.index, owner), FAILURE) << u.index;
        EXPECT_EQ(Detail(), "restore invalid disk");
        EXPECT_EQ(owner, kForeign) << u.index;
        uint32_t crc = 1;
        EXPECT_EQ(snap->GetBlockSnapCRC(u.disk, u.index, crc), DOES_NOT_EXIST) << u.index;
        EXPECT_EQ(Detail(), "disk not back up");
        EXPECT_EQ(crc, 1u) << u.index;
    }
    // A lookup must not insert a map for a disk the snap lacks.
    EXPECT_EQ(snap->GetDisksMap().size(), 1u) << "no disk was added by a lookup";
    Close(std::move(snap), false);
}

// Rewriting the object of a block leaves its element alone; blocks without
// an object of their own are refused with nothing stored.
TEST_F(SnapQueriesTest, RewriteTable)
{
    // An older snap owns block 0. Over six blocks, the next snap writes block 1, zeros block 2,
    // leaves block 3 unwritten and marks block 4 restored.
    std::unique_ptr<Snap> first = Create(FileSpace, 3, true, 6);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(Write(*first, 0, DataBlock(4096, 1)), 0);
    const boost::uuids::uuid firstId = Close(std::move(first), true);
    std::unique_ptr<Snap> snap = CreateNext(firstId, FileSpace, 3, 6);
    ASSERT_NE(snap, nullptr);
    const boost::uuids::uuid id = snap->GetSnapId();
    ASSERT_EQ(Write(*snap, 1, DataBlock(4096, 2)), 0);
    ASSERT_EQ(Write(*snap, 2, std::vector<char>(4096, 0)), 0);
    ASSERT_EQ(Write(*snap, 4, DataBlock(4096, 3)), 0);
    MarkRestored(*snap, 4);

    const struct {
        const char* label;
        boost::uuids::uuid disk;
        uint64_t index;
        SnapStoreRetCode result;
        // For success rows, this names the snap whose object file must end up holding the new
        // bytes.
        boost::uuids::uuid object;  // whose object takes the data
        const char* detail;
    } cases[] = {
        {"owned by the older snap", kDisk, 0, SUCCESS, firstId, nullptr},
        {"owned by the snap", kDisk, 1, SUCCESS, id, nullptr},
        {"zero block", kDisk, 2, FAILURE, {}, nullptr},
        {"never written", kDisk, 3, FAILURE, {}, "restore not backup data"},
        {"marked restored", kDisk, 4, FAILURE, {}, nullptr},
        {"unknown disk", kOtherDisk, 0, FAILURE, {}, "restore invalid disk"},
        {"index at the block count", kDisk, 6, FAILURE, {}, "restore invalid disk"},
    };
    std::vector<char> fresh = DataBlock(4096, 9);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Clearing per case means each detail check sees only the message from this call.
        BackendSS::CleanErrMessage();
        // The set of object files before the call; a rewrite may replace an existing file but must
        // never add one.
        const std::set<std::string> objects = ObjectFiles();
        BlockElement before{};
        // Only in-range indexes of kDisk have an element to snapshot.
        if (c.disk == kDisk && c.index < 6) {
            before = Element(*snap, c.index);
        }
        EXPECT_EQ(snap->WriteBlockNotUpdateSnap(c.disk, c.index, reinterpret_cast<unsigned char*>(fresh.data()),
                                                static_cast<uint32_t>(fresh.size()), 3),
                  c.result);
        EXPECT_EQ(ObjectFiles(), objects) << "no object added";
        if (c.detail != nullptr) {
            EXPECT_EQ(Detail(), c.detail);
        }
        if (c.disk == kDisk && c.index < 6) {
            const BlockElement after = Element(*snap, c.index);
            // The element is compared byte for byte, so the rewrite may change nothing at all in
            // the map.
            EXPECT_EQ(memcmp(&before, &after, sizeof(before)), 0) << "element unchanged";
        }
        if (c.result == SUCCESS) {
            // On success, the owner's object file holds exactly the new bytes; for block 0 that is
            // the older snap's file.
            EXPECT_EQ(ReadWholeFile(StoredFile(c.object, c.index)), std::string(fresh.begin(), fresh.end()));
        }
    }

    // The engine is set to fail writes, and the older snap, reopened from its file, rewrites block
    // 0 to reach the backend failure path.
    m_backend->engineLog = std::make_shared<EngineLog>();
    m_backend->engineLog->writeResult = DEDUPE_IO_ERROR;
    std::unique_ptr<Snap> reopened = Open(firstId);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->WriteBlockNotUpdateSnap(kDisk, 0, reinterpret_cast<unsigned char*>(fresh.data()),
                                                static_cast<uint32_t>(fresh.size()), 3),
              FAILURE);
    EXPECT_EQ(Detail(), "Write a block failed.");
    Close(std::move(reopened), false);
    Close(std::move(snap), false);
}

// The stored size of a block from the loaded neighbours that name its
// owner: the next snap first, a neighbour too short for the block skipped.
TEST_F(SnapQueriesTest, SizeFromNeighbours)
{
    // prev has eight blocks, with kForeign owning block 0 (1000 bytes) and block 5 (3000 bytes).
    // next has only two blocks, with kForeign owning block 0 at 2000 bytes.
    std::unique_ptr<Snap> prev = Create(FileSpace, 3, true, 8);
    ASSERT_NE(prev, nullptr);
    WriteAs(*prev, kForeign, 0, 1000);
    WriteAs(*prev, kForeign, 5, 3000);
    const boost::uuids::uuid prevId = Close(std::move(prev), true);
    std::unique_ptr<Snap> next = Create(FileSpace, 3, true, 2);
    ASSERT_NE(next, nullptr);
    WriteAs(*next, kForeign, 0, 2000);
    const boost::uuids::uuid nextId = Close(std::move(next), true);

    const boost::uuids::uuid none{};
    // With both neighbours, block 0 comes from next (2000). Block 5 lies beyond next's two blocks,
    // so only prev answers (3000), and without prev it is not found. A wrong owner, an unknown
    // disk or no neighbours all fail.
    const struct {
        boost::uuids::uuid prev;
        boost::uuids::uuid next;
        boost::uuids::uuid owner;
        boost::uuids::uuid disk;
        uint64_t index;
        bool found;
        uint64_t size;
    } cases[] = {
        {prevId, nextId, kForeign, kDisk, 0, true, 2000},
        {prevId, none, kForeign, kDisk, 0, true, 1000},
        {none, nextId, kForeign, kDisk, 0, true, 2000},
        {prevId, nextId, kForeign, kDisk, 5, true, 3000},
        {none, nextId, kForeign, kDisk, 5, false, 0},
        {prevId, nextId, kOtherDisk, kDisk, 0, false, 0},
        {prevId, nextId, kForeign, kOtherDisk, 0, false, 0},
        {none, none, kForeign, kDisk, 0, false, 0},
    };
    for (const auto& c : cases) {
        // A fresh snap for each row makes LoadSnaps set only that row's neighbours.
        std::unique_ptr<Snap> snap = Create(FileSpace, 3, true, 8);
        ASSERT_NE(snap, nullptr);
        ASSERT_TRUE(snap->LoadSnaps(c.prev, c.next, nullptr));
        uint64_t size = 99;
        EXPECT_EQ(snap->GetBlockSizeFromOtherSnap(c.owner, c.disk, c.index, size), c.found) << c.index;
        // size must stay 99 whenever no neighbour answers.
        EXPECT_EQ(size, c.found ? c.size : 99u) << c.index;
        Close(std::move(snap), false);
    }
}

// Only the blocks whose object no loaded neighbour names count as written
// by the snap; the totals are added to.
TEST_F(SnapQueriesTest, WhatTheSnapWroteItself)
{
    // first writes block 0 (1000 bytes). The next snap writes block 1 (2000 bytes) and a zero
    // block 2, then loads first as its previous snap.
    std::unique_ptr<Snap> first = Create(FileSpace, 3, true, 4);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(Write(*first, 0, DataBlock(1000)), 0);
    const boost::uuids::uuid firstId = Close(std::move(first), true);
    std::unique_ptr<Snap> snap = CreateNext(firstId, FileSpace, 3, 4);
    ASSERT_NE(snap, nullptr);
    ASSERT_EQ(Write(*snap, 1, DataBlock(2000)), 0);
    ASSERT_EQ(Write(*snap, 2, std::vector<char>(4096, 0)), 0);
    ASSERT_TRUE(snap->LoadSnaps(firstId, boost::uuids::uuid{}, nullptr));

    uint64_t bytes = 0;
    uint64_t blocks = 0;
    // Only block 1 counts: block 0 is named by the loaded neighbour, and the zero block is not
    // counted.
    EXPECT_TRUE(snap->GetCurrentSnapBlocksWrittenTotalSize(bytes, blocks));
    EXPECT_EQ(bytes, 2000u);
    EXPECT_EQ(blocks, 1u);
    // The second call adds the same totals again, because the outputs are never reset.
    EXPECT_TRUE(snap->GetCurrentSnapBlocksWrittenTotalSize(bytes, blocks));
    EXPECT_EQ(bytes, 4000u);
    EXPECT_EQ(blocks, 2u);
    Close(std::move(snap), false);

    // A default-constructed snap has no disk map, so the call fails and the totals stay at 4000.
    Snap empty;
    EXPECT_FALSE(empty.GetCurrentSnapBlocksWrittenTotalSize(bytes, blocks));
    EXPECT_EQ(Detail(), "this snap has no diskmap");
    EXPECT_EQ(bytes, 4000u);
}

// Blocks owned by other snaps get their owner's chain index; those whose
// owner the chain does not know are listed per disk.
TEST_F(SnapQueriesTest, LostIndexTable)
{
    const boost::uuids::uuid known = Uuid("0a000000-0000-4000-8000-000000000001");
    const boost::uuids::uuid lost = Uuid("0b000000-0000-4000-8000-000000000002");
    // Two disks, of six and three blocks, so the lost lists are checked per disk.
    std::unique_ptr<Snap> snap =
        Snap::CreateNew({DiskInfo(6, kDisk), DiskInfo(3, kOtherDisk)}, Repo(), FileSpace, "snap-test", true, nullptr,
                        nullptr, 3, boost::uuids::uuid{}, false, SnapCommParams());
    ASSERT_NE(snap, nullptr);
    const boost::uuids::uuid id = snap->GetSnapId();
    // Each row gives a block's owner (nil, zero, this snap, a known snap or a lost snap) and the
    // chain index expected afterwards. Written blocks start at index 4, so 4 afterwards means the
    // index was left alone and 7 means it was set from the table.
    const struct {
        boost::uuids::uuid disk;
        uint64_t index;
        boost::uuids::uuid owner;  // nil: left never written
        bool zero;
        uint32_t indexAfter;
    } blocks[] = {
        {kDisk, 0, {}, false, 0},         {kDisk, 1, {}, true, 4},       {kDisk, 2, id, false, 4},
        {kDisk, 3, known, false, 7},      {kDisk, 4, lost, false, 4},    {kDisk, 5, known, false, 7},
        {kOtherDisk, 0, known, false, 7}, {kOtherDisk, 1, {}, false, 0}, {kOtherDisk, 2, id, false, 4},
    };
    for (const auto& b : blocks) {
        // Never-written rows are skipped, so their element stays at 0.
        if (!b.owner.is_nil() || b.zero) {
            ASSERT_EQ(snap->UpdateBlockMapBeforeWriteBlock(b.disk, b.owner, 0, 4, b.index, b.zero), 0);
        }
    }

    const boost::uuids::uuid elsewhere = Uuid("0c000000-0000-4000-8000-000000000003");
    // Prefilled entries: kDisk's stale list must be replaced, and the entry for a disk the snap
    // lacks must survive.
    LostBlockLists lists{{kDisk, {99}}, {elsewhere, {1}}};
    // Only known is in the chain; the second name matches no block.
    const SnapIndexByName indexes{{to_string(known), 7}, {to_string(Uuid("0d000000-0000-4000-8000-000000000004")), 8}};
    EXPECT_EQ(snap->GetLostIndexBlockIDs(lists, indexes), SUCCESS);
    // kOtherDisk gets no entry because none of its blocks is lost.
    const LostBlockLists expected{{kDisk, {4}}, {elsewhere, {1}}};
    EXPECT_EQ(lists, expected);
    for (const auto& b : blocks) {
        EXPECT_EQ(snap->GetDisksMap().at(b.disk)->GetBlockSnapIndex(b.index), b.indexAfter)
            << to_string(b.disk) << " " << b.index;
    }
    Close(std::move(snap), false);
}

// Whether a metadata file exists, with failures of the query mapped.
TEST_F(SnapQueriesTest, MetadataObjectCheck)
{
    // CheckMDObject is tried on the snap's own image file and on a missing file. The check is then
    // forced to fail with each backend code to show how that code is mapped.
    std::unique_ptr<Snap> snap = Create();
    ASSERT_NE(snap, nullptr);
    const std::string present = RepoLayout::ImageFileName(Repo(), snap->GetSnapId(), RepoLayout::ImageFile::Snap);
    const std::string absent = SnapsDir() + "absent.sdk";
    EXPECT_EQ(snap->CheckMDObject(present), SUCCESS);
    EXPECT_EQ(snap->CheckMDObject(absent), DOES_NOT_EXIST);
    const struct {
        BackEndRetCode backend;
        SnapStoreRetCode result;
    } cases[] = {
        {BACKEND_ERROR_IO_ERROR, IO_ERROR},   {BACKEND_FS_BLOCK_NOT_FOUND, DOES_NOT_EXIST},
        {BACKEND_NOT_EXIST, DOES_NOT_EXIST},  {BACKEND_CRC_ERROR, FAILURE},
        {BACKEND_ERROR_INVALID_HANDLE, FAILURE}, {BACKEND_FAILURE, FAILURE},
    };
    for (const auto& c : cases) {
        // Forces the backend's check on a matching path to return c.backend instead of looking at
        // the file.
        m_backend->FailOnPath(FaultBackend::kCheck, ".snap", c.backend);
        EXPECT_EQ(snap->CheckMDObject(present), c.result) << c.backend;
    }
    Close(std::move(snap), false);
}

// The chain-size revision reaches the store of the snap's handle; a snap
// without an open handle fails.
TEST_F(SnapQueriesTest, ChainSizeRevision)
{
    // A snap with one written block revises its chain size for both operate types.
    std::unique_ptr<Snap> snap = Create();
    ASSERT_NE(snap, nullptr);
    ASSERT_EQ(Write(*snap, 0, DataBlock(4096)), 0);
    for (const uint32_t operateType : {0u, 1u}) {
        EXPECT_EQ(snap->ReviseChainSize(operateType), SUCCESS) << operateType;
    }
    Close(std::move(snap), false);
    // Default-constructed, so it has no open handle and the backend refuses the revision.
    Snap unopened;
    EXPECT_EQ(unopened.ReviseChainSize(1), FAILURE);
}

}  // namespace
