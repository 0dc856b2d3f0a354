// A block's element filled in around a write that leaves the map alone:
// the owner first, the stored size, bucket and CRC read back after the
// data, the part sizes from a chain neighbour naming the same owner.
#include "snap.h"

#include "crc32.h"
#include "snap_write_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

const uint64_t kIndex = 2;

// The element fields the three steps fill in.
struct Fields {
    boost::uuids::uuid owner;
    uint32_t crc;
    uint32_t size;
    uint8_t bucket;
    uint32_t index;
    uint32_t part0, part1, part2;
};

Fields Of(const BlockElement& e)
{
    return {e.m_BlockName, e.m_BlockCRC32,      e.m_saveSize,       e.m_bucketIdx,
            e.m_snapIndex, e.m_blockPart0Size, e.m_blockPart1Size, e.m_blockPart2Size};
}

void ExpectFields(const BlockElement& element, const Fields& expected, const std::string& where)
{
    const Fields actual = Of(element);
    EXPECT_EQ(actual.owner, expected.owner) << where;
    EXPECT_EQ(actual.crc, expected.crc) << where;
    EXPECT_EQ(actual.size, expected.size) << where;
    EXPECT_EQ(actual.bucket, expected.bucket) << where;
    EXPECT_EQ(actual.index, expected.index) << where;
    EXPECT_EQ(actual.part0, expected.part0) << where;
    EXPECT_EQ(actual.part1, expected.part1) << where;
    EXPECT_EQ(actual.part2, expected.part2) << where;
}

using SnapBlockMapUpdatesTest = SnapWriteTest;

// The three steps on one element: owner, owner index and bucket before the
// data; stored size, bucket and CRC after it; part sizes last.
TEST_F(SnapBlockMapUpdatesTest, StepSequence)
{
    const std::vector<char> shortData = DataBlock(1000, 1);
    const std::vector<char> fullData = DataBlock(kBlockSize, 2);
    const struct {
        const char* name;
        BackendType layout;
        uint8_t version;
        bool doCrc;
        // Where the data comes from: stored by this snap after the first
        // step, or written earlier by the owner snap, loaded as neighbour.
        bool ownerWroteIt;
        const std::vector<char>& data;
    } cases[] = {
        {"plain, CRC of a short block", FileSpace, 3, true, false, shortData},
        {"plain, no CRC", FileSpace, 3, false, false, shortData},
        {"plain, version 2", FileSpace, 2, true, false, fullData},
        {"whole-block LZ4", FileSpaceCompressed, 2, true, false, fullData},
        {"LZ4 in parts", FileSpaceCompressed, 3, true, true, fullData},
        {"LZ4 in parts, no CRC", FileSpaceCompressed, 3, false, true, fullData},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BlockElement ownerElement;  // the owner snap's own element of the block
        boost::uuids::uuid owner = kOwner;
        if (c.ownerWroteIt) {
            std::unique_ptr<Snap> first = Create(c.layout, c.version, true, 4);
            ASSERT_NE(first, nullptr);
            ASSERT_EQ(Write(*first, kIndex, c.data), 0);
            ownerElement = Element(*first, kIndex);
            owner = Close(std::move(first), true);
        }
        std::unique_ptr<Snap> snap = Create(c.layout, c.version, c.doCrc, 4);
        ASSERT_NE(snap, nullptr);
        if (c.ownerWroteIt) {
            ASSERT_TRUE(snap->LoadSnaps(owner, boost::uuids::uuid{}, nullptr));
        }

        ASSERT_EQ(snap->UpdateBlockMapBeforeWriteBlock(kDisk, owner, 256, 5, kIndex, false), 0);
        ExpectFields(Element(*snap, kIndex), {owner, 0, 0, 0, 5, 0, 0, 0}, "owner recorded");

        uint32_t storedSize = ownerElement.m_saveSize;
        if (!c.ownerWroteIt) {
            ASSERT_EQ(snap->WriteBlockNotUpdateSnap(kDisk, kIndex,
                                                    reinterpret_cast<const unsigned char*>(c.data.data()),
                                                    static_cast<uint32_t>(c.data.size()), c.version),
                      SUCCESS);
            storedSize = static_cast<uint32_t>(std::filesystem::file_size(StoredFile(owner, kIndex)));
        }
        ASSERT_EQ(snap->UpdateBlockDataSizeAndBucketNum(kDisk, owner, kIndex, 0), 0);
        // The CRC the write takes: of the data it was given, a short block's
        // too, however large the buffer it is read back into.
        const uint32_t crc = c.doCrc ? TXC::Crc32(c.data.data(), c.data.size()) : 0;
        ExpectFields(Element(*snap, kIndex), {owner, crc, storedSize, 0, 5, 0, 0, 0}, "size, bucket and CRC");

        ASSERT_EQ(snap->UpdateBlockCompressedSize(kDisk, owner, kIndex), SUCCESS);
        ExpectFields(Element(*snap, kIndex),
                     {owner, crc, storedSize, 0, 5, ownerElement.m_blockPart0Size, ownerElement.m_blockPart1Size,
                      ownerElement.m_blockPart2Size},
                     "part sizes");
        if (c.ownerWroteIt) {
            EXPECT_NE(ownerElement.m_blockPart0Size, 0u) << "the owner stored the block in parts";
        }
        Close(std::move(snap), false);
    }
}

// The first step records a zero block with the all-0xFF owner, and keeps
// only the low 8 bits of the bucket; an element outside the map is refused.
TEST_F(SnapBlockMapUpdatesTest, OwnerBeforeTheData)
{
    std::unique_ptr<Snap> snap = Create(FileSpace, 3, true, 4);
    ASSERT_NE(snap, nullptr);
    const struct {
        uint32_t bucket;
        bool zero;
        uint8_t recordedBucket;
        boost::uuids::uuid recordedOwner;
    } cases[] = {
        {256, false, 0, kOwner},
        {259, false, 3, kOwner},
        {7, true, 7, ZeroBlockSnapId()},
    };
    for (const auto& c : cases) {
        std::vector<char> data = DataBlock(kBlockSize);
        ASSERT_EQ(Write(*snap, 1, data), 0);  // a written element: CRC, size and index set
        ASSERT_EQ(snap->UpdateBlockMapBeforeWriteBlock(kDisk, kOwner, c.bucket, 6, 1, c.zero), 0);
        ExpectFields(Element(*snap, 1), {c.recordedOwner, 0, 0, c.recordedBucket, 6, 0, 0, 0},
                     std::to_string(c.bucket));
    }
    EXPECT_EQ(snap->UpdateBlockMapBeforeWriteBlock(kDisk, kOwner, 0, 6, 4, false), -1);
    EXPECT_EQ(snap->UpdateBlockMapBeforeWriteBlock(kOtherDisk, kOwner, 0, 6, 0, false), -1);
    EXPECT_EQ(Detail(), "back up invalid disk");
    Close(std::move(snap), false);
}

// Once the element has a stored size, the second step changes nothing; a
// missing object fails it.
TEST_F(SnapBlockMapUpdatesTest, SizeStepAfterTheData)
{
    for (const bool doCrc : {false, true}) {
        std::unique_ptr<Snap> snap = Create(FileSpace, 3, doCrc, 4);
        ASSERT_NE(snap, nullptr);
        const boost::uuids::uuid owner = snap->GetSnapId();
        ASSERT_EQ(snap->UpdateBlockMapBeforeWriteBlock(kDisk, owner, 0, 5, 0, false), 0);
        // Without CRCs the size query's own failure comes back; with them the
        // failed read gives -1.
        uint64_t none = 0;
        const int queried = m_backend->GetObjectSize(snap->GetHandle(), Name(owner, 0), none, 0);
        ASSERT_GT(queried, 0);
        EXPECT_EQ(snap->UpdateBlockDataSizeAndBucketNum(kDisk, owner, 0, 0), doCrc ? -1 : queried) << doCrc;
        EXPECT_EQ(Element(*snap, 0).m_saveSize, 0u);

        const std::vector<char> data = DataBlock(3000);
        ASSERT_EQ(snap->WriteBlockNotUpdateSnap(kDisk, 0, reinterpret_cast<const unsigned char*>(data.data()), 3000,
                                                3),
                  SUCCESS);
        ASSERT_EQ(snap->UpdateBlockDataSizeAndBucketNum(kDisk, owner, 0, 0), 0);
        const BlockElement known = Element(*snap, 0);
        EXPECT_EQ(known.m_saveSize, 3000u);
        EXPECT_EQ(snap->UpdateBlockDataSizeAndBucketNum(kDisk, owner, 0, 9), 0);
        ExpectFields(Element(*snap, 0), Of(known), "a known size short-cuts the step");

        EXPECT_EQ(snap->UpdateBlockDataSizeAndBucketNum(kDisk, owner, 4, 0), -1) << "beyond the disk";
        EXPECT_EQ(snap->UpdateBlockDataSizeAndBucketNum(kOtherDisk, owner, 0, 0), -1);
        EXPECT_EQ(Detail(), "back up invalid disk");
        Close(std::move(snap), false);
    }
}

// Part sizes come from the next snap when it names the owner, else from the
// previous one, else they become 0; only a chain that stores blocks in parts
// records them.
TEST_F(SnapBlockMapUpdatesTest, PartSizesFromNeighbours)
{
    // A saved snap whose element of the block names kOwner with the parts.
    const auto neighbour = [&](BackendType layout, uint32_t base) {
        std::unique_ptr<Snap> snap = Create(layout, 3, true, 4);
        EXPECT_NE(snap, nullptr);
        const std::shared_ptr<BlockMap> map = snap->GetDisksMap().at(kDisk);
        EXPECT_EQ(snap->UpdateBlockMapBeforeWriteBlock(kDisk, kOwner, 0, 1, kIndex, false), 0);
        EXPECT_EQ(map->UpdataBlockPartSize(kIndex, base + 1, base + 2, base + 3), 0);
        return Close(std::move(snap), true);
    };
    const boost::uuids::uuid none{};
    const boost::uuids::uuid prev = neighbour(FileSpaceCompressed, 100);
    const boost::uuids::uuid next = neighbour(FileSpaceCompressed, 200);
    const boost::uuids::uuid plainPrev = neighbour(FileSpace, 300);
    const boost::uuids::uuid plainNext = neighbour(FileSpace, 400);
    const struct {
        BackendType layout;
        uint8_t version;
        boost::uuids::uuid prev;
        boost::uuids::uuid next;
        boost::uuids::uuid owner;
        uint32_t part0;  // part 1 and 2 follow it; 7: left as it was
    } cases[] = {
        {FileSpaceCompressed, 3, prev, next, kOwner, 201},
        {FileSpaceCompressed, 3, prev, none, kOwner, 101},
        {FileSpaceCompressed, 3, none, next, kOwner, 201},
        {FileSpaceCompressed, 3, prev, next, kOtherDisk, 0},
        {FileSpaceCompressed, 3, none, none, kOwner, 0},
        {FileSpace, 3, plainPrev, plainNext, kOwner, 7},
        {FileSpaceCompressed, 2, prev, next, kOwner, 7},
    };
    for (const auto& c : cases) {
        std::unique_ptr<Snap> snap = Create(c.layout, c.version, true, 4);
        ASSERT_NE(snap, nullptr);
        ASSERT_TRUE(snap->LoadSnaps(c.prev, c.next, nullptr));
        ASSERT_EQ(snap->GetDisksMap().at(kDisk)->UpdataBlockPartSize(kIndex, 7, 8, 9), 0);
        EXPECT_EQ(snap->UpdateBlockCompressedSize(kDisk, c.owner, kIndex), SUCCESS);
        const BlockElement e = Element(*snap, kIndex);
        const uint32_t step = c.part0 == 0 ? 0 : 1;
        EXPECT_EQ(e.m_blockPart0Size, c.part0) << c.layout << int(c.version) << " part0 " << c.part0;
        EXPECT_EQ(e.m_blockPart1Size, c.part0 + step) << c.part0;
        EXPECT_EQ(e.m_blockPart2Size, c.part0 + 2 * step) << c.part0;
        if (c.layout == FileSpaceCompressed && c.version == 3) {
            EXPECT_EQ(snap->UpdateBlockCompressedSize(kDisk, c.owner, 4), FAILURE) << "beyond the disk";
        }
        EXPECT_EQ(snap->UpdateBlockCompressedSize(kOtherDisk, c.owner, kIndex), FAILURE);
        Close(std::move(snap), false);
    }
}

}  // namespace
