// Block reads and queries of an image opened through the registry, on a
// file-system repository whose block objects the backend wrote.
#include "fragment_snap.h"

#include "fragment_snap_manager_test_util.h"
#include "fragment_snap_test_util.h"
#include "fragment_test_util.h"
#include "object_id.h"
#include "object_path.h"
#include "repo_layout.h"
#include "test_image_util.h"

#include <gtest/gtest.h>

#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Id under which each test writes its snap file and opens the image through the registry; TearDown
// closes it by this id.
const boost::uuids::uuid kReadSnapId = Uuid("7c1d2e3f-4a5b-4c6d-8e7f-901a2b3c4d5e");
// Block count of kDisk in the image that OpenImage writes, so valid indexes run from 0 to 299 and
// an index of 300 is one past the end.
const uint64_t kBlocks = 300;
const uint64_t kNilBlock = 3;
// The test expects a read of this index to come back as a zero block, with no backend object
// behind it.
const uint64_t kZeroBlock = 7;
// Block 255 gets a stored object; as 16 hex digits its index is 00000000000000FF, which ends its
// object name.
const uint64_t kDataBlock = 255;
// Also given an object, and read only as a range starting at offset 1048000.
const uint64_t kRangeBlock = 1;

// Parameter of FragmentSnapReadTest: the layout and snap version the image is written in, with
// `name` giving the test name suffix.
struct LayoutCase {
    const char* name;
    BackendType layout;
    uint8_t version;
};

// Lets gtest print a LayoutCase by its name in failure messages instead of as raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os)
{
    *os << c.name;
}

class ImageFixture : public FragmentFixture {
protected:
    void SetUp() override
    {
        FragmentFixture::SetUp();
        USE_POOL(80, 8);
    }
    void TearDown() override
    {
        // Only an image the registry still holds is closed here, so a test that never opened it,
        // or failed before opening, skips the close. A failing close is reported as a test
        // failure.
        if (m_registry.GetFragmentSnap(Repo(), kReadSnapId, DEFAULT_SNAP) != nullptr) {
            EXPECT_EQ(m_registry.Close(Repo(), kReadSnapId, FILE_CLOSE_STATUS_FINISH, nullptr, nullptr, DEFAULT_SNAP),
                      BACKEND_SUCCESS);
        }
        FragmentFixture::TearDown();
    }
    // Writes the image in `layout` (its blocks through a handle of that
    // layout) and opens it through the registry.
    std::shared_ptr<FragmentSnap> OpenImage(BackendType layout, uint8_t version)
    {
        // One disk, kDisk, with kBlocks blocks. The description stays in m_file so tests can
        // compare with its elements and rewrite the file.
        m_file = std::make_unique<TestSnapFile>(kReadSnapId, layout, version, std::vector<TestSnapDisk>{{kDisk, kBlocks}});
        int32_t writer = 0;
        // The blocks are stored through a handle of the image's own layout, so the compressed
        // layout decides the stored size that the read reports later.
        EXPECT_EQ(BackendSS::GetInstance()->OpenHandle(Repo(), "", layout, writer, false), BACKEND_SUCCESS);
        // Only these two blocks get objects; every other index in the image is read without an
        // object behind it.
        for (uint64_t index : {kRangeBlock, kDataBlock}) {
            StoreTestBlock(writer, *m_file, 0, kDisk, index);
        }
        uint64_t total = 0;
        uint64_t task = 0;
        // The totals returned by CloseHandle are not used here.
        BackendSS::GetInstance()->CloseHandle(writer, total, task);
        // The snap file is written only after both blocks are stored, and always before the
        // registry opens the image.
        m_file->Write(m_handle, FragmentSnap::GetFileName(Repo(), kReadSnapId, SNAP));
        EXPECT_EQ(m_registry.Open(kReadSnapId, Repo(), layout, "", false, DEFAULT_SNAP), BACKEND_SUCCESS);
        // Null when the open failed, which each test checks with ASSERT_NE before using it.
        return m_registry.GetFragmentSnap(Repo(), kReadSnapId, DEFAULT_SNAP);
    }

    TestRegistry m_registry;
    std::unique_ptr<TestSnapFile> m_file;
};

// A read record with every field the read may set holding a sentinel.
struct ReadRecord {
    // Each BlockInfo field a read may set starts with a distinct value, and the buffer is filled
    // with 0xAB. A check can then tell whether the read wrote a field, and which value it wrote.
    explicit ReadRecord(uint64_t index, uint32_t size = kTestBlockSize) : data(size, '\xAB')
    {
        info.blockId = index;
        // The buffer pointer refers to this record's own `data`, so the record must outlive any
        // read into it.
        info.blockDataBuffer = data.data();
        info.bufferSize = size;
        info.blockRealSize = 12345;
        info.bucketNum = 77;
        info.snapVersion = 99;
        info.blockPart0RealSize = 1111;
        info.blockPart1RealSize = 2222;
        info.blockPart2RealSize = 3333;
    }
    std::vector<char> data;
    BlockInfo info;
};

// Runs once for each LayoutCase listed in INSTANTIATE_TEST_SUITE_P below.
class FragmentSnapReadTest : public ImageFixture, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(FragmentSnapReadTest, ReadTable)
{
    const LayoutCase& c = GetParam();
    const std::shared_ptr<FragmentSnap> snap = OpenImage(c.layout, c.version);
    ASSERT_NE(snap, nullptr);

    // Never backed up: 10, nothing touched.
    ReadRecord nil(kNilBlock);
    EXPECT_EQ(snap->ReadBlock(kDisk, nil.info), BACKEND_BLOCK_NOT_BACKEDUP);
    EXPECT_EQ(nil.data, std::vector<char>(kTestBlockSize, '\xAB'));
    // The 12345 sentinel survives, so a failed read leaves the real size alone.
    EXPECT_EQ(nil.info.blockRealSize, 12345U);
    EXPECT_TRUE(nil.info.blockName.empty());

    // A zero block: zeros, no backend access, the real size left as it was.
    ReadRecord zero(kZeroBlock);
    EXPECT_EQ(snap->ReadBlock(kDisk, zero.info), BACKEND_SUCCESS);
    EXPECT_EQ(zero.data, std::vector<char>(kTestBlockSize, '\0'));
    EXPECT_EQ(zero.info.blockRealSize, 12345U);
    EXPECT_TRUE(zero.info.blockName.empty());

    // A data block: its object, named from owner, disk and index.
    const BlockElement stored = m_file->ElementOf(0, kDataBlock);
    ReadRecord data(kDataBlock);
    ASSERT_EQ(snap->ReadBlock(kDisk, data.info), BACKEND_SUCCESS);
    EXPECT_TRUE(data.data == TestBlockData(kDataBlock));
    EXPECT_EQ(data.info.blockName, TestBlockName(kReadSnapId, kDisk, kDataBlock));
    // The last 22 characters are "_disk/" (6 characters) followed by 255 as 16 hex digits.
    EXPECT_EQ(data.info.blockName.substr(data.info.blockName.size() - 22), "_disk/00000000000000FF");
    // The sentinel 99 is replaced by the image's own version.
    EXPECT_EQ(data.info.snapVersion, c.version);
    // The sentinel 77 becomes 0.
    EXPECT_EQ(data.info.bucketNum, 0U);
    // Sizes the element does not store (versions 0 and 1) go to the backend as 0.
    const bool sized = c.version >= 2;
    EXPECT_EQ(data.info.blockPart0RealSize, c.version >= 3 ? stored.m_blockPart0Size : 0U);
    EXPECT_EQ(data.info.blockPart2RealSize, c.version >= 3 ? stored.m_blockPart2Size : 0U);
    // The backend reports the stored size.
    EXPECT_EQ(data.info.blockRealSize, sized ? stored.m_saveSize : kTestBlockSize);
    // Only the compressed layout stores the block in fewer bytes than kTestBlockSize.
    EXPECT_EQ(data.info.blockRealSize < kTestBlockSize, c.layout == FileSpaceCompressed);

    // A range inside a block.
    ReadRecord range(kRangeBlock, 5000);
    range.info.offset = 1048000;
    range.info.isOffsetRead = true;
    ASSERT_EQ(snap->ReadBlock(kDisk, range.info), BACKEND_SUCCESS);
    const std::vector<char> whole = TestBlockData(kRangeBlock);
    // Compares the range with the same bytes cut from the block's full test data.
    EXPECT_TRUE(std::equal(range.data.begin(), range.data.end(), whole.begin() + 1048000));

    // A disk the image does not have, an index at the block count.
    ReadRecord unknown(kDataBlock);
    // The two calls report an unknown disk with different codes: ReadBlock gives BACKEND_FAILURE,
    // while GetBlockElement gives BACKEND_NOT_EXIST.
    EXPECT_EQ(snap->ReadBlock(kOtherDisk, unknown.info), BACKEND_FAILURE);
    BlockElement element;
    EXPECT_EQ(snap->GetBlockElement(kOtherDisk, kDataBlock, element), BACKEND_NOT_EXIST);
    // Index 300 equals kBlocks, one past the last block, so it fails and leaves the buffer
    // untouched.
    ReadRecord beyond(kBlocks);
    EXPECT_EQ(snap->ReadBlock(kDisk, beyond.info), BACKEND_FAILURE);
    EXPECT_EQ(beyond.data, std::vector<char>(kTestBlockSize, '\xAB'));
}

// The block's object, damaged after the image was written: a read of the
// whole block (also as a range of all of it) answers BACKEND_CRC_ERROR, also
// where the element records no stored size (version 1).
TEST_P(FragmentSnapReadTest, DamagedObjectIsRefusedWithTheCrcCode)
{
    const LayoutCase& c = GetParam();
    const std::shared_ptr<FragmentSnap> snap = OpenImage(c.layout, c.version);
    ASSERT_NE(snap, nullptr);
    const ID id(TestBlockName(kReadSnapId, kDisk, kDataBlock));
    // Where the backend keeps the block's object: the block store directory plus the object's
    // relative name.
    const std::string object = RepoLayout::DirPath(Repo(), RepoLayout::kBlockStoreDir) + "/" + TXC::RelativeObjectName(id.c_str);
    const std::string stored = ReadWholeFile(object);
    // Ensures the object exists and has bytes to damage.
    ASSERT_FALSE(stored.empty());
    std::string inverted = stored;
    for (char& byte : inverted) {
        byte = static_cast<char>(~byte);
    }
    // Two kinds of damage are tried in turn: every bit inverted at full length, and the object cut
    // to half its length.
    for (const std::string& damaged : {inverted, stored.substr(0, stored.size() / 2)}) {
        WriteWholeFile(object, damaged);
        ReadRecord whole(kDataBlock);
        // The streamed size shows which damage failed.
        EXPECT_EQ(snap->ReadBlock(kDisk, whole.info), BACKEND_CRC_ERROR) << damaged.size();
        ReadRecord range(kDataBlock);
        // No offset is set, so this range read starts at the record's default offset.
        range.info.isOffsetRead = true;
        EXPECT_EQ(snap->ReadBlock(kDisk, range.info), BACKEND_CRC_ERROR) << damaged.size();
    }
    // The same bytes again read back.
    WriteWholeFile(object, stored);
    ReadRecord again(kDataBlock);
    // Restoring the original bytes makes the same image readable again, so the damage alone caused
    // the CRC errors above.
    ASSERT_EQ(snap->ReadBlock(kDisk, again.info), BACKEND_SUCCESS);
    EXPECT_TRUE(again.data == TestBlockData(kDataBlock));
}

class FragmentSnapCrcTest : public ImageFixture {};

// An element that holds no CRC (0, as a write without CRCs leaves it): a
// plain object of the recorded size is read without a CRC check.
TEST_F(FragmentSnapCrcTest, ElementWithoutACrcIsReadWithoutTheCheck)
{
    const std::shared_ptr<FragmentSnap> snap = OpenImage(FileSpace, 3);
    ASSERT_NE(snap, nullptr);
    BlockElement element = m_file->ElementOf(0, kDataBlock);
    // Clears only the CRC; the stored size and the owner stay as they were.
    element.m_BlockCRC32 = 0;
    m_file->SetElement(0, kDataBlock, element);
    m_file->Write(m_handle, FragmentSnap::GetFileName(Repo(), kReadSnapId, SNAP));  // before its fragment is loaded
    const ID id(TestBlockName(kReadSnapId, kDisk, kDataBlock));
    const std::string object = RepoLayout::DirPath(Repo(), RepoLayout::kBlockStoreDir) + "/" + TXC::RelativeObjectName(id.c_str);
    std::string other = ReadWholeFile(object);
    // Flipping the first byte keeps the object's size unchanged.
    other[0] = static_cast<char>(~other[0]);
    WriteWholeFile(object, other);
    ReadRecord whole(kDataBlock);
    ASSERT_EQ(snap->ReadBlock(kDisk, whole.info), BACKEND_SUCCESS);
    // The damaged bytes are returned as they are, which shows no CRC check ran.
    EXPECT_EQ(std::string(whole.data.begin(), whole.data.end()), other);
}

// The callback passes each case's `name` to gtest as the test name suffix, for example
// ReadTable/FileSpaceV2.
INSTANTIATE_TEST_SUITE_P(Layouts, FragmentSnapReadTest,
                         ::testing::Values(LayoutCase{"FileSpaceV1", FileSpace, 1},
                                           LayoutCase{"FileSpaceV2", FileSpace, 2},
                                           LayoutCase{"FileSpaceV3", FileSpace, 3},
                                           LayoutCase{"FileSpaceCompressedV3", FileSpaceCompressed, 3}),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

class FragmentSnapQueryTest : public ImageFixture {};

TEST_F(FragmentSnapQueryTest, AttributesCrcAndElements)
{
    const std::shared_ptr<FragmentSnap> snap = OpenImage(FileSpace, 3);
    ASSERT_NE(snap, nullptr);
    // The expected attributes per kind: a nil block has neither flag, a zero block has both, and a
    // data block has only hasDataBlock.
    const struct {
        uint64_t index;
        int isZero;
        int hasData;
    } kinds[] = {{kNilBlock, 0, 0}, {kZeroBlock, 1, 1}, {kDataBlock, 0, 1}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.index);
        BlockAttributes attributes;
        ASSERT_EQ(snap->GetBlockAttributes(kDisk, k.index, attributes), BACKEND_SUCCESS);
        EXPECT_EQ(attributes.isZeroBlock, k.isZero);
        EXPECT_EQ(attributes.hasDataBlock, k.hasData);
        // The stored CRC, whatever the owner.
        uint32_t crc = 0;
        ASSERT_EQ(snap->GetBlockSnapCRC(kDisk, k.index, crc), BACKEND_SUCCESS);
        // Every kind, nil and zero included, reports the CRC its element stores.
        EXPECT_EQ(crc, m_file->ElementOf(0, k.index).m_BlockCRC32);
    }
    BlockAttributes untouched;
    // The sentinel 5 shows that a failed lookup leaves the attributes untouched.
    untouched.isZeroBlock = 5;
    EXPECT_EQ(snap->GetBlockAttributes(kOtherDisk, 0, untouched), BACKEND_FAILURE);
    EXPECT_EQ(untouched.isZeroBlock, 5);
    uint32_t crc = 0;
    // Index 300 is past the disk.
    EXPECT_EQ(snap->GetBlockSnapCRC(kDisk, kBlocks, crc), BACKEND_FAILURE);

    // Runs of raw elements and of attributes.
    EXPECT_EQ(snap->GetElementSize(), 64U);
    EXPECT_EQ(snap->GetSnapVersion(), 3U);
    EXPECT_EQ(snap->GetDataLayout(), FileSpace);
    // Room for 20 raw elements of 64 bytes each.
    std::vector<char> elements(20 * 64);
    std::vector<BlockMetaInfo> attributes(20);
    uint32_t count = 20;
    // Twenty blocks are asked for from 290, but only 290 to 299 exist, so `count` is lowered to
    // 10.
    ASSERT_EQ(snap->GetBlocksAttributes(kDisk, 290, attributes.data(), elements.data(), count), BACKEND_SUCCESS);
    EXPECT_EQ(count, 10U);
    EXPECT_EQ(attributes[3].blockAttributes.hasDataBlock, 0);  // block 293
    EXPECT_EQ(attributes[7].blockAttributes.isZeroBlock, 1);   // block 297
    count = 20;
    // Blocks 250 to 269; element 5 in the buffer is block 255, and it matches the raw bytes stored
    // for that block.
    ASSERT_EQ(snap->GetBlocksElement(kDisk, 250, elements.data(), count), BACKEND_SUCCESS);
    EXPECT_EQ(count, 20U);
    EXPECT_EQ(std::string(elements.data() + 5 * 64, 64), m_file->Stored(0, kDataBlock));
    count = 20;
    EXPECT_EQ(snap->GetBlocksElement(kOtherDisk, 0, elements.data(), count), BACKEND_NOT_EXIST);
    EXPECT_EQ(snap->GetBlocksAttributes(kOtherDisk, 0, attributes.data(), elements.data(), count), BACKEND_NOT_EXIST);
    // The attributes call for an unknown disk also logs this exact error text.
    EXPECT_TRUE(Logged("ERR", "FragmentSnap", "GetBlocksAttributes failed, disk id not found."));
}

TEST_F(FragmentSnapQueryTest, DisksAreListedInIdOrder)
{
    // Disk 0x20... is stored first, 0x10... second.
    TestSnapFile(kReadSnapId, FileSpace, 3, {{kDiskB, 20}, {kDisk, 10}})
        .Write(m_handle, FragmentSnap::GetFileName(Repo(), kReadSnapId, SNAP));
    ASSERT_EQ(m_registry.Open(kReadSnapId, Repo(), FileSpace, "", false, DEFAULT_SNAP), BACKEND_SUCCESS);
    // The list starts with an unrelated entry, and afterwards holds exactly the image's two disks,
    // so GetDisksInfo replaces its contents.
    std::list<DiskInfo> disks{DiskInfo(1, kOtherDisk)};
    ASSERT_EQ(m_registry.GetFragmentSnap(Repo(), kReadSnapId, DEFAULT_SNAP)->GetDisksInfo(disks), BACKEND_SUCCESS);
    ASSERT_EQ(disks.size(), 2U);
    // Listed by id, kDisk first, although the file stores kDiskB first.
    EXPECT_EQ(disks.front().m_id, kDisk);
    EXPECT_EQ(disks.front().m_numBlock, 10U);
    EXPECT_EQ(disks.back().m_id, kDiskB);
    EXPECT_EQ(disks.back().m_numBlock, 20U);
}

}  // namespace
