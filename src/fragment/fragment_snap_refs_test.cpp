// Reference sizes of an opened image, and the stored sizes and owner snap
// indexes of an image being written, on a file-system repository.
#include "fragment_snap.h"

#include "fragment_snap_test_util.h"
#include "maintenance_test_util.h"
#include "snap_file_format.h"
#include "test_image_util.h"

#include <gtest/gtest.h>

#include <boost/uuid/uuid_io.hpp>

#include <map>
#include <string>
#include <vector>

namespace {

const boost::uuids::uuid kRefsSnapId = Uuid("b1000000-0000-4000-8000-000000000001");
const boost::uuids::uuid kImageA = Uuid("b1000000-0000-4000-8000-00000000000a");
const boost::uuids::uuid kImageB = Uuid("b1000000-0000-4000-8000-00000000000b");
const boost::uuids::uuid kImageC = Uuid("b1000000-0000-4000-8000-00000000000c");
const boost::uuids::uuid kOtherB = Uuid("b1000000-0000-4000-8000-0000000000b2");
const boost::uuids::uuid kShortA = Uuid("b1000000-0000-4000-8000-0000000000a5");
const boost::uuids::uuid kAbsentImage = Uuid("b1000000-0000-4000-8000-0000000000ff");

constexpr uint32_t kUnsetIndex = 77;

// A snap being written, its write map in reach.
class WritingSnap : public FragmentSnap {
public:
    uint32_t SnapIndex(uint64_t index) const
    {
        return m_writer.TEST_WriteMap()->GetBlockSnapIndex(index);
    }
    uint32_t Size(uint64_t index) const
    {
        return m_writer.TEST_WriteMap()->GetBlockSize(index);
    }
};

class RefsTest : public MaintenanceFixture {
protected:
    // Reopens `snap` as the image kRefsSnapId being written on kDisk, its write
    // map holding `elements`.
    void StartWriting(WritingSnap& snap, const std::vector<BlockElement>& elements) const
    {
        ASSERT_EQ(snap.RedoWriteOpen(kRefsSnapId, Repo(), FileSpace, "", DiskInfo(elements.size(), kDisk), false, 255, 3),
                  BACKEND_SUCCESS);
        MapSegment(snap, elements);
    }
    // The same for a disk of two segments, written from its first block on
    // into a fresh snap file: `first` is appended, and the write map holds
    // `second`, from block first.size() on.
    void StartSecondSegment(WritingSnap& snap, const std::vector<BlockElement>& first,
                            const std::vector<BlockElement>& second) const
    {
        const DiskInfo disk(first.size() + second.size(), kDisk);
        TestSnapFile(kRefsSnapId, FileSpace, 3, {{kDisk, disk.m_numBlock}})
            .Write(m_handle, FragmentSnap::GetFileName(Repo(), kRefsSnapId, SNAP));
        ASSERT_EQ(snap.RedoWriteOpen(kRefsSnapId, Repo(), FileSpace, "", disk, false, 255, 3), BACKEND_SUCCESS);
        BreakPointInfo start;
        start.breakBlockId = 0;
        ASSERT_EQ(snap.UpdateSnapOffsetAndPartNum(kDisk, start), BACKEND_SUCCESS);
        ASSERT_NO_FATAL_FAILURE(MapSegment(snap, first));
        ASSERT_EQ(snap.SaveSegmentSnap(kDisk, 0), BACKEND_SUCCESS);
        ASSERT_NO_FATAL_FAILURE(MapSegment(snap, second));
    }
    static void MapSegment(WritingSnap& snap, const std::vector<BlockElement>& elements)
    {
        std::vector<uint8_t> bytes(elements.size() * SnapElementSize(3));
        EncodeBlockElements(elements.data(), elements.size(), 3, bytes.data());
        ASSERT_EQ(snap.InitWriteBlocksMap(kDisk, bytes.data(), elements.size(), 3, elements.size()), BACKEND_SUCCESS);
    }
    static BlockElement Element(const boost::uuids::uuid& owner, uint32_t size = 1)
    {
        BlockElement element;
        element.m_BlockName = owner;
        element.m_saveSize = size;
        element.m_snapIndex = kUnsetIndex;
        return element;
    }
    // Stores a block object owned by kRefsSnapId; its stored size.
    uint32_t StoreBlock(uint64_t index) const
    {
        std::vector<char> data = TestBlockData(index);
        BlockInfo info;
        info.blockName = TestBlockName(kRefsSnapId, kDisk, index);
        info.blockDataBuffer = data.data();
        info.bufferSize = kTestBlockSize;
        info.snapVersion = 3;
        EXPECT_EQ(BackendSS::GetInstance()->WriteObject(m_handle, info), BACKEND_SUCCESS);
        return info.blockRealSize;
    }

};

TEST_F(RefsTest, ReferenceSizesRunUpTheChainNumbering)
{
    // Owner index 3: 60 + 40 bytes over two disks; index 5: 50 bytes. The
    // nil and zero blocks carry sizes that must not count.
    TestSnapFile file(kRefsSnapId, FileSpace, 3, {{kDisk, 4}, {kDiskB, 2}});
    const struct {
        size_t disk;
        uint64_t block;
        char owner;
        uint32_t index;
        uint32_t size;
    } blocks[] = {{0, 0, '.', 3, 500}, {0, 1, 'X', 3, 60}, {0, 2, '0', 3, 999},
                  {0, 3, '.', 5, 1},   {1, 0, 'X', 3, 40}, {1, 1, 'Y', 5, 50}};
    for (const auto& b : blocks) {
        BlockElement element = TestSnapFile::Element(b.disk, b.block);
        element.m_BlockName = OwnerId(b.owner);
        element.m_snapIndex = b.index;
        element.m_saveSize = b.size;
        file.SetElement(b.disk, b.block, element);
    }
    file.Write(m_handle, FragmentSnap::GetFileName(Repo(), kRefsSnapId, SNAP));
    FragmentSnap snap;
    ASSERT_EQ(snap.Open(kRefsSnapId, Repo(), FileSpace, "", false, DEFAULT_SNAP), BACKEND_SUCCESS);

    using RefMap = std::map<boost::uuids::uuid, uint64_t>;
    const struct {
        const char* name;
        std::map<uint32_t, boost::uuids::uuid> numbering;
        RefMap refs;
    } cases[] = {
        {"every index numbered", {{3, kImageA}, {4, kImageB}, {5, kImageC}},
         {{kImageA, 100}, {kImageB, 100}, {kImageC, 150}}},
        {"an owner index not numbered still counts above it", {{4, kImageB}, {5, kImageC}},
         {{kImageB, 100}, {kImageC, 150}}},
        {"an image below every owner gets nothing", {{1, kImageA}}, {}},
        {"no numbering", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RefMap refs = {{kAbsentImage, 1}};
        uint64_t total = 0;
        EXPECT_EQ(snap.GetSnapRefInfo(c.numbering, refs, total), BACKEND_SUCCESS);
        EXPECT_EQ(refs, c.refs);
        EXPECT_EQ(total, 150U);
    }
    EXPECT_EQ(snap.Close(FILE_CLOSE_STATUS_FINISH), BACKEND_SUCCESS);

    // Version 1 elements hold no sizes: nothing is computed or cleared.
    TestSnapFile(kRefsSnapId, FileSpace, 1, {{kDisk, 4}}).Write(m_handle, FragmentSnap::GetFileName(Repo(), kRefsSnapId, SNAP));
    FragmentSnap old;
    ASSERT_EQ(old.Open(kRefsSnapId, Repo(), FileSpace, "", false, DEFAULT_SNAP), BACKEND_SUCCESS);
    RefMap refs = {{kAbsentImage, 1}};
    uint64_t total = 7;
    EXPECT_EQ(old.GetSnapRefInfo({{3, kImageA}}, refs, total), BACKEND_SUCCESS);
    EXPECT_EQ(refs, (RefMap{{kAbsentImage, 1}}));
    EXPECT_EQ(total, 7U);
    EXPECT_EQ(old.Close(FILE_CLOSE_STATUS_FINISH), BACKEND_SUCCESS);
}

// Lost blocks, whose owner the numbering does not know, get the index of
// the image that wrote them: walking back from the newest image, the one
// after the first older image that names another owner for the block.
TEST_F(RefsTest, SnapIndexesWalkBackThroughTheChain)
{
    // Block:      0  1  2  3  4  5
    // A:          P  O  .  .  .  .
    // B:          O  O  .  .  .  R
    // writing:    O  O  B  .  0  Q
    WriteOwnersImage(m_handle, Repo(), kImageA, {{kDisk, "PO...."}});
    WriteOwnersImage(m_handle, Repo(), kImageB, {{kDisk, "OO...R"}});
    WriteOwnersImage(m_handle, Repo(), kShortA, {{kDisk, "P"}});
    WriteOwnersImage(m_handle, Repo(), kOtherB, {{kDisk, "PP...R"}});
    const std::vector<BlockElement> elements = {Element(OwnerId('O')), Element(OwnerId('O')), Element(kImageB),
                                                Element(OwnerId('.')), Element(OwnerId('0')), Element(OwnerId('Q'))};
    const uint32_t u = kUnsetIndex;
    const struct {
        const char* name;
        std::map<uint32_t, boost::uuids::uuid> numbering;
        BackEndRetCode result;
        std::vector<uint32_t> indexes;
    } cases[] = {
        {"walk back to A", {{1, kImageA}, {2, kImageB}, {3, kImageC}}, BACKEND_SUCCESS, {2, 1, 2, u, u, 3}},
        // Neither image exists: opening one would fail.
        {"one image only: nothing opened", {{1, kAbsentImage}}, BACKEND_SUCCESS, {1, 1, 1, u, u, 1}},
        {"every owner numbered: nothing opened", {{1, OwnerId('O')}, {2, kAbsentImage}, {3, OwnerId('Q')}, {4, kImageB}},
         BACKEND_SUCCESS, {1, 1, 4, u, u, 3}},
        {"all found before the oldest, which is not opened", {{1, kAbsentImage}, {2, kOtherB}, {3, kImageC}},
         BACKEND_SUCCESS, {3, 3, 3, u, u, 3}},
        {"no numbering", {}, BACKEND_SUCCESS, {u, u, u, u, u, u}},
        {"an older image without the block", {{1, kShortA}, {2, kImageB}, {3, kImageC}}, BACKEND_FAILURE, {}},
        {"an older image that cannot be opened", {{1, kAbsentImage}, {2, kImageB}, {3, kImageC}}, BACKEND_NOT_EXIST, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WritingSnap snap;
        StartWriting(snap, elements);
        EXPECT_EQ(snap.RetrieveBlocksInfo(kDisk, 0, elements.size(), c.numbering), c.result);
        for (size_t i = 0; i < c.indexes.size(); ++i) {
            EXPECT_EQ(snap.SnapIndex(i), c.indexes[i]) << "block " << i;
        }
        EXPECT_TRUE(m_spy->SizeQueries().empty());
        EXPECT_EQ(snap.Close(FILE_CLOSE_STATUS_FINISH), BACKEND_SUCCESS);
    }
}

TEST_F(RefsTest, StoredSizesAreAskedOnlyWhereUnknown)
{
    const uint32_t stored0 = StoreBlock(0);
    const uint32_t stored4 = StoreBlock(4);
    // Block 1 has a size and no object; 2 is nil, 3 zero.
    const std::vector<BlockElement> elements = {Element(kRefsSnapId, 0), Element(kRefsSnapId, 123), Element(OwnerId('.'), 0),
                                                Element(OwnerId('0'), 0), Element(kRefsSnapId, 0)};
    const struct {
        const char* name;
        uint64_t start;
        uint64_t end;
        bool emptySizes;
        BackEndRetCode result;
        std::vector<uint32_t> sizes;
        std::vector<uint64_t> queried;
    } cases[] = {
        {"the whole map, end beyond it", 0, 100, false, BACKEND_SUCCESS, {stored0, 123, 0, 0, stored4}, {0, 4}},
        {"an end inside the map", 0, 1, false, BACKEND_SUCCESS, {stored0, 123, 0, 0, 0}, {0}},
        {"a start at the map's end", 5, 100, false, BACKEND_SUCCESS, {0, 123, 0, 0, 0}, {}},
        {"a size of 0 from the backend", 0, 100, true, BACKEND_FAILURE, {0, 123, 0, 0, 0}, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WritingSnap snap;
        StartWriting(snap, elements);
        m_spy->AnswerEmptySizes(c.emptySizes);
        const size_t before = m_spy->SizeQueries().size();
        EXPECT_EQ(snap.RetrieveBlocksInfo(kDisk, c.start, c.end, {}), c.result);
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            EXPECT_EQ(snap.Size(i), c.sizes[i]) << "block " << i;
        }
        const std::vector<std::string> queries = m_spy->SizeQueries();
        ASSERT_EQ(queries.size() - before, c.queried.size());
        for (size_t i = 0; i < c.queried.size(); ++i) {
            EXPECT_EQ(queries[before + i], TestBlockName(kRefsSnapId, kDisk, c.queried[i]));
        }
        EXPECT_EQ(snap.Close(FILE_CLOSE_STATUS_FINISH), BACKEND_SUCCESS);
    }

    // An object that is not there.
    WritingSnap snap;
    StartWriting(snap, {Element(kAbsentImage, 0)});
    m_spy->AnswerEmptySizes(false);
    EXPECT_EQ(snap.RetrieveBlocksInfo(kDisk, 0, 1, {}), BACKEND_FAILURE);
    EXPECT_EQ(snap.RetrieveBlocksInfo(kDiskB, 0, 1, {}), BACKEND_FAILURE);
    EXPECT_EQ(snap.Close(FILE_CLOSE_STATUS_FINISH), BACKEND_SUCCESS);

    // Reopened, with no write map yet.
    WritingSnap unmapped;
    ASSERT_EQ(unmapped.RedoWriteOpen(kRefsSnapId, Repo(), FileSpace, "", DiskInfo(5, kDisk), false, 255, 3),
              BACKEND_SUCCESS);
    EXPECT_EQ(unmapped.RetrieveBlocksInfo(kDisk, 0, 5, {}), BACKEND_FAILURE);
    EXPECT_EQ(unmapped.Close(FILE_CLOSE_STATUS_FINISH), BACKEND_SUCCESS);
}

// A later segment's map holds its blocks from the segment's first block on:
// block objects are named, and older images looked up, by the block's place
// on the disk, and blocks of segments already appended are refused.
TEST_F(RefsTest, LaterSegmentTakesDiskBlocks)
{
    // Block:      0  1  2 | 3  4  5
    // A:          .  O  .   .  P  .
    // B:          .  O  .   .  O  .
    // writing:    appended  S  O  .     (S: this image, size unknown)
    WriteOwnersImage(m_handle, Repo(), kImageA, {{kDisk, ".O..P."}});
    WriteOwnersImage(m_handle, Repo(), kImageB, {{kDisk, ".O..O."}});
    const uint32_t stored3 = StoreBlock(3);
    const std::vector<BlockElement> first = {Element(OwnerId('.'), 0), Element(OwnerId('O')),
                                             Element(OwnerId('.'), 0)};
    const std::vector<BlockElement> second = {Element(kRefsSnapId, 0), Element(OwnerId('O')), Element(OwnerId('.'), 0)};
    const std::map<uint32_t, boost::uuids::uuid> numbering = {{1, kImageA}, {2, kImageB}, {3, kImageC}};
    const uint32_t u = kUnsetIndex;
    const struct {
        const char* name;
        uint64_t start;
        uint64_t end;
        BackEndRetCode result;
        std::vector<uint32_t> sizes;    // of the segment's blocks 3, 4, 5
        std::vector<uint32_t> indexes;  // of the same
        std::vector<uint64_t> queried;  // blocks whose size the backend gave
    } cases[] = {
        // Block 4 is O in B and P in A: B wrote it. Block 3 is this image's.
        {"the segment, end beyond the disk", 3, 100, BACKEND_SUCCESS, {stored3, 1, 0}, {3, 2, u}, {3}},
        {"one block of it", 4, 5, BACKEND_SUCCESS, {0, 1, 0}, {u, 2, u}, {}},
        {"a start before the segment", 2, 6, BACKEND_FAILURE, {0, 1, 0}, {u, u, u}, {}},
        {"a start at the disk's end", 6, 100, BACKEND_SUCCESS, {0, 1, 0}, {u, u, u}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WritingSnap snap;
        ASSERT_NO_FATAL_FAILURE(StartSecondSegment(snap, first, second));
        const size_t before = m_spy->SizeQueries().size();
        EXPECT_EQ(snap.RetrieveBlocksInfo(kDisk, c.start, c.end, numbering), c.result);
        for (size_t i = 0; i < second.size(); ++i) {
            EXPECT_EQ(snap.Size(i), c.sizes[i]) << "block " << first.size() + i;
            EXPECT_EQ(snap.SnapIndex(i), c.indexes[i]) << "block " << first.size() + i;
        }
        const std::vector<std::string> queries = m_spy->SizeQueries();
        ASSERT_EQ(queries.size() - before, c.queried.size());
        for (size_t i = 0; i < c.queried.size(); ++i) {
            EXPECT_EQ(queries[before + i], TestBlockName(kRefsSnapId, kDisk, c.queried[i]));
        }
        EXPECT_EQ(snap.Close(FILE_CLOSE_STATUS_PAUSE), BACKEND_SUCCESS);
    }
}

}  // namespace
