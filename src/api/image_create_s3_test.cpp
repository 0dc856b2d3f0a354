// dvkCreateImage, dvkWriteBlock and the saving close of a created image on
// the S3 test server.
#include "block_format.h"
#include "block_map_buffer_pool.h"
#include "crc32.h"
#include "created_image_fixture.h"
#include "dvk_image_handle.h"
#include "fragment_snap.h"
#include "image_create.h"
#include "image_read.h"
#include "repo_layout.h"

#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace {

// Two disk ids shared by the tests; each is created as a disk of the image under test.
const char kDiskA[] = "0a1b2c3d-0000-4000-8000-00000000000a";
const char kDiskB[] = "0a1b2c3d-0000-4000-8000-00000000000b";

boost::uuids::uuid Id(const char* text)
{
    return boost::uuids::string_generator()(text);
}

// Views the opaque handle as the object dvkCreateImage made, to inspect fields the C interface
// hides.
const dvkImageHandle& Handle(dvkHandle handle)
{
    return *static_cast<const dvkImageHandle*>(handle);
}

class CreateImageTest : public CreatedImageFixture {
protected:
    // The keys of the repository, the image's and its blocks'.
    std::vector<std::string> RepoKeys() const
    {
        return Keys();
    }
};

TEST_F(CreateImageTest, WritesSnapDescriptionsAndEmptyMarker)
{
    dvkHandle handle = nullptr;
    // A 10-byte disk takes one block, and a 4194305-byte disk takes two because it is one byte
    // past a whole 4 MiB block; the block counts checked below are 1 and 2.
    ASSERT_EQ(Create({Disk(kDiskA, 10), Disk(kDiskB, 4194305)}, &handle), 0);
    ASSERT_NE(handle, nullptr);
    const dvkImageHandle& created = Handle(handle);
    const std::string id = to_string(created.snapId);
    EXPECT_EQ(created.fullPath, FullPath());
    EXPECT_TRUE(created.isCreated);
    EXPECT_NE(created.requestID, 0u);
    EXPECT_EQ(created.snapId.version(), boost::uuids::uuid::version_random_number_based);

    EXPECT_TRUE(Present(RepoLayout::ImageFileName("repo", id, RepoLayout::ImageFile::Snap)));
    // The marker exists and is empty: its name alone carries meaning.
    EXPECT_EQ(Fetch(RepoLayout::MarkerName("repo", created.snapId)), "");

    // A separate store opens the image from storage, so the checks that follow see what was
    // written, not what the creating store holds in memory.
    const std::unique_ptr<SnapStore> stored = OpenStored(created.snapId);
    ASSERT_NE(stored, nullptr);
    std::list<std::string> descriptions;
    std::string machineName;
    ASSERT_EQ(stored->LoadDiskOvfList(created.snapId, descriptions, machineName), SUCCESS);
    // Descriptions keep input order, give each size as a decimal string, and use the disk id as
    // the disk name as well.
    EXPECT_EQ(descriptions,
              (std::list<std::string>{
                  "{\"disk_id\":\"0a1b2c3d-0000-4000-8000-00000000000a\",\"disk_name\":\"0a1b2c3d-0000-4000-8000-"
                  "00000000000a\",\"disk_size\":\"10\"}\n",
                  "{\"disk_id\":\"0a1b2c3d-0000-4000-8000-00000000000b\",\"disk_name\":\"0a1b2c3d-0000-4000-8000-"
                  "00000000000b\",\"disk_size\":\"4194305\"}\n"}));
    EXPECT_EQ(machineName, "DefaultVmName");
    std::string machine = "x";
    ASSERT_EQ(stored->LoadOvf(created.snapId, machine), SUCCESS);
    // The machine description is stored empty; starting from "x" shows that LoadOvf really
    // overwrote it.
    EXPECT_EQ(machine, "");
    std::list<DiskInfo> disks;
    ASSERT_EQ(stored->GetDisksInfo(created.snapId, disks), 0);
    ASSERT_EQ(disks.size(), 2u);
    EXPECT_EQ(disks.front()._GetNumBlock(), 1u);
    EXPECT_EQ(disks.back()._GetNumBlock(), 2u);
    EXPECT_TRUE(ApiLogged("DEBUG", "Begin Create Image. "));
    EXPECT_EQ(dvkClose(handle), 0);
}

// Refused creations leave the bucket as it was.
TEST_F(CreateImageTest, RefusedDisksWriteNothing)
{
    // Each case is refused at a different step: parsing the disk ids, the block sum overflowing,
    // and the storage's answer about space.
    const struct {
        const char* label;
        std::vector<dvkDiskInfo> disks;
        int result;
        const char* message;
    } cases[] = {
        {"second id not a UUID", {Disk(kDiskA, 10), Disk("disk-2", 10), Disk(kDiskB, 10)},
         EC_VADOZU_INVALID_PARAMETER, "the diskCounts is not same as the diskInfo"},
        {"size near 2^64", {Disk(kDiskA, std::numeric_limits<unsigned long long>::max() - 4194302)},
         EC_VADOZU_NO_ENOUGH_SPACE, "the free storage space is not enough."},
        {"more than the storage holds", {Disk(kDiskA, uint64_t{1} << 61)}, EC_VADOZU_NO_ENOUGH_SPACE,
         "the free storage space is not enough."},
    };
    for (const auto& c : cases) {
        // A sentinel that no success would write, so the check below shows *handle untouched.
        dvkHandle handle = reinterpret_cast<dvkHandle>(0x1);
        EXPECT_EQ(Create(c.disks, &handle), c.result) << c.label;
        EXPECT_EQ(handle, reinterpret_cast<dvkHandle>(0x1)) << c.label;
        EXPECT_TRUE(ApiLogged("ERR", c.message)) << c.label;
    }
    EXPECT_TRUE(RepoKeys().empty()) << RepoKeys().front();
}

TEST_F(CreateImageTest, NullArgumentsAreRefusedFirst)
{
    std::vector<dvkDiskInfo> disks = {Disk(kDiskA, 10)};
    dvkHandle handle = nullptr;
    // Each null is refused by a different check: handle and disksInfo in createImage itself, and
    // imagePath in the task and parameter check, whose line is the one expected.
    EXPECT_EQ(dvkCreateImage(nullptr, m_imagePath.data(), &m_layout, disks.data(), 1, &m_info),
              EC_VADOZU_NULL_POINTER);
    EXPECT_EQ(dvkCreateImage(&handle, m_imagePath.data(), &m_layout, nullptr, 1, &m_info), EC_VADOZU_NULL_POINTER);
    EXPECT_EQ(dvkCreateImage(&handle, nullptr, &m_layout, disks.data(), 1, &m_info), EC_VADOZU_NULL_POINTER);
    EXPECT_TRUE(ApiLogged("ERR", "init  task or param error."));
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(RepoKeys().empty());
}

// The space rule against the bucket's quota: the bucket is empty before the
// creation, so available and capacity are both the quota.
struct SpaceCase {
    const char* label;
    uint64_t quota;  // 0: none, 2^60 bytes of capacity
    int percent;
    bool room;
};

// Lets the test output name a case by its label instead of by its bytes.
void PrintTo(const SpaceCase& c, std::ostream* out)
{
    *out << c.label;
}

class SpaceRuleTest : public CreateImageTest, public ::testing::WithParamInterface<SpaceCase> {};

// The image needs 3 blocks: 12582912 bytes.
TEST_P(SpaceRuleTest, QuotaDecides)
{
    const SpaceCase& c = GetParam();
    // The configuration is rewritten before the creation, so the space check reads this case's
    // reserve.
    Configure(ReservedSpacePercent(c.percent));
    kyx_test_set_bucket_quota(c.quota);
    dvkHandle handle = nullptr;
    const int result = Create({Disk(kDiskA, 10), Disk(kDiskB, 4194305)}, &handle);
    if (c.room) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(dvkClose(handle), 0);
        return;
    }
    EXPECT_EQ(result, EC_VADOZU_NO_ENOUGH_SPACE);
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(ApiLogged("ERR", "the free storage space is not enough."));
    // The detail line carries the quota as the available space, since the bucket is empty before
    // the creation, and the 12582912 bytes needed.
    const std::string detail = "Storage space is not enough. available=" + std::to_string(c.quota) +
                               ", neederSpace=12582912.";
    EXPECT_TRUE(ApiLogged("ERR", detail)) << detail;
    EXPECT_TRUE(RepoKeys().empty());
}

// With quota as both capacity and available space at 99 percent: 1258291200 / 100 * 99 =
// 1245708288, and adding 12582912 gives exactly 1258291200, so there is room. For 1258291100:
// 12582911 * 99 = 1245708189, and adding 12582912 gives 1258291101, one byte over.
INSTANTIATE_TEST_SUITE_P(Quota, SpaceRuleTest,
                         ::testing::Values(SpaceCase{"no quota", 0, 1, true},
                                           SpaceCase{"percent 0, exactly the need", 12582912, 0, true},
                                           SpaceCase{"percent 0, one byte short", 12582911, 0, false},
                                           SpaceCase{"reserve and need exactly", 1258291200, 99, true},
                                           SpaceCase{"reserve and need one hundredth short", 1258291100, 99, false},
                                           SpaceCase{"quota below the need", kBlock, 1, false}),
                         CaseName<SpaceCase>);

// ---- dvkWriteBlock

class WriteBlockTest : public CreateImageTest {
protected:
    void SetUp() override
    {
        CreateImageTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // Every WriteBlockTest starts with a created image of disk A (one block) and disk B (two
        // blocks).
        ASSERT_EQ(Create({Disk(kDiskA, 10), Disk(kDiskB, 4194305)}, &m_handle), 0);
        m_data.resize(kBlock);
        for (size_t i = 0; i < m_data.size(); ++i) {
            // A pattern that is not all zeros, so a data block can be told apart from a zero
            // block.
            m_data[i] = static_cast<char>(i * 7 % 253);
        }
    }
    void TearDown() override
    {
        // Tests that close the handle themselves set m_handle to null before this runs.
        dvkClose(m_handle);
        CreateImageTest::TearDown();
    }

    dvkHandle m_handle = nullptr;
    std::vector<char> m_data;
};

TEST_F(WriteBlockTest, WriteCases)
{
    char otherDisk[] = "0a1b2c3d-0000-4000-8000-0000000000cc";
    char notADisk[] = "disk-b";
    char diskA[sizeof(kDiskA)];
    char diskB[sizeof(kDiskB)];
    strcpy(diskA, kDiskA);
    strcpy(diskB, kDiskB);
    // An opened image's handle: its store holds no image.
    dvkImageHandle openHandle;
    // The store is initialised on the same repository and given the created image's id, so only
    // the missing registration makes the write fail.
    openHandle.snapStore = std::make_shared<SnapStore>();
    openHandle.snapStore->Init(FullPath(), Layout(), "");
    openHandle.snapId = Handle(m_handle).snapId;

    // Indexes are checked against the disk's block count, so disk B's valid indexes are 0 and 1,
    // and 2 is the first refused one.
    const struct {
        const char* label;
        dvkHandle handle;
        char* disk;
        unsigned long long index;
        bool buffer;
        unsigned int length;
        int result;
        const char* message;
    } cases[] = {
        {"last index", m_handle, diskB, 1, true, kBlock, 0, nullptr},
        {"short block", m_handle, diskA, 0, true, 10, 0, nullptr},
        {"index == count", m_handle, diskB, 2, true, kBlock, EC_VADOZU_BLOCK_NOT_EXIST,
         "Block does not exist, block index = 2"},
        {"disk of another image", m_handle, otherDisk, 0, true, kBlock, EC_VADOZU_DISK_ID_NOT_EXIST,
         "disk does not exist, diskId = 0a1b2c3d-0000-4000-8000-0000000000cc"},
        {"null disk id", m_handle, nullptr, 0, true, kBlock, EC_VADOZU_INVALID_PARAMETER, "invalid disk UUID."},
        {"disk id not a UUID", m_handle, notADisk, 0, true, kBlock, EC_VADOZU_INVALID_PARAMETER,
         "invalid disk UUID."},
        {"null buffer", m_handle, diskA, 0, false, kBlock, EC_VADOZU_NULL_POINTER, "Invalid input params."},
        {"empty buffer", m_handle, diskA, 0, true, 0, EC_VADOZU_INVALID_PARAMETER, "invalid block length: 0"},
        {"more than a block", m_handle, diskA, 0, true, kBlock + 1, EC_VADOZU_INVALID_PARAMETER,
         "invalid block length: 4194305"},
        {"null handle", nullptr, diskA, 0, true, kBlock, EC_VADOZU_NULL_POINTER, "Invalid input params."},
        {"opened image's handle", &openHandle, diskA, 0, true, kBlock, EC_VADOZU_GET_DISK_INFO_FAILED,
         "Get disks info failed"},
    };
    for (const auto& c : cases) {
        const size_t keysBefore = RepoKeys().size();
        // realSize 7 and blockCount 9 are markers: a refused write must leave both as given, while
        // a success overwrites them.
        dvkBlockInfo info{c.buffer ? m_data.data() : nullptr, c.length, 7, 9};
        EXPECT_EQ(dvkWriteBlock(c.handle, c.disk, c.index, &info), c.result) << c.label;
        if (c.result == 0) {
            EXPECT_EQ(info.realSize, kBlock) << c.label;
            EXPECT_EQ(info.blockCount, 1u) << c.label;
            // A successful write stores exactly one new object; a refused one stores none.
            EXPECT_EQ(RepoKeys().size(), keysBefore + 1) << c.label;
            continue;
        }
        EXPECT_EQ(info.realSize, 7u) << c.label;
        EXPECT_EQ(info.blockCount, 9u) << c.label;
        EXPECT_EQ(RepoKeys().size(), keysBefore) << c.label;
        EXPECT_TRUE(ApiLogged("ERR", c.message)) << c.label;
    }
    char disk[sizeof(kDiskA)];
    strcpy(disk, kDiskA);
    // A null block info is refused separately, since the table always passes one.
    EXPECT_EQ(dvkWriteBlock(m_handle, disk, 0, nullptr), EC_VADOZU_NULL_POINTER);
}

// ---- Saving on close

class SaveOnCloseTest : public WriteBlockTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        // The layout is set before the base SetUp creates the image, so the created image takes
        // the parameter's layout.
        m_layout.isCompressed = GetParam();
        WriteBlockTest::SetUp();
    }

    // Writes a data block at 0 and a zero block at 1 of disk B; block 0 of
    // disk A stays unwritten.
    void WriteBlocks()
    {
        char disk[sizeof(kDiskB)];
        strcpy(disk, kDiskB);
        dvkBlockInfo data{m_data.data(), kBlock, 0, 0};
        ASSERT_EQ(dvkWriteBlock(m_handle, disk, 0, &data), 0);
        std::vector<char> zeros(kBlock, 0);
        dvkBlockInfo zero{zeros.data(), kBlock, 0, 0};
        ASSERT_EQ(dvkWriteBlock(m_handle, disk, 1, &zero), 0);
    }

    // What a store that opens the image from storage finds.
    void ExpectStored(const boost::uuids::uuid& id)
    {
        const std::unique_ptr<SnapStore> stored = OpenStored(id);
        ASSERT_NE(stored, nullptr);
        std::vector<char> read(kBlock, 1);
        BlockInfo_S block;
        block.blockId = 0;
        block.blockDataBuffer = read.data();
        block.bufferSize = kBlock;
        // The buffer starts as all ones, so a match afterwards shows that ReadBlock really copied
        // the data.
        ASSERT_EQ(stored->ReadBlock(id, Id(kDiskB), block), 0);
        EXPECT_TRUE(read == m_data);
        uint32_t crc = 0;
        ASSERT_EQ(stored->GetBlockSnapCRC(id, Id(kDiskB), 0, crc), SUCCESS);
        EXPECT_EQ(crc, TXC::Crc32(m_data.data(), m_data.size()));
        BlockInfo_S zero;
        zero.blockId = 1;
        zero.blockDataBuffer = read.data();
        zero.bufferSize = kBlock;
        ASSERT_EQ(stored->ReadBlock(id, Id(kDiskB), zero), 0);
        EXPECT_TRUE(std::all_of(read.begin(), read.end(), [](char c) { return c == 0; }));
        ASSERT_EQ(stored->GetBlockSnapCRC(id, Id(kDiskB), 1, crc), SUCCESS);
        // The zero block's CRC is compared with a fixed value, while the data block's CRC is
        // computed.
        EXPECT_EQ(crc, 0x1147406Au);
        BlockInfo_S never;
        never.blockDataBuffer = read.data();
        never.bufferSize = kBlock;
        // Block 0 of disk A was never written, so the stored image reports it as not backed up
        // rather than as zeros.
        EXPECT_EQ(stored->ReadBlock(id, Id(kDiskA), never), BACKEND_BLOCK_NOT_BACKEDUP);
    }
};

TEST_P(SaveOnCloseTest, CloseSavesTheWrittenBlocksOnce)
{
    ASSERT_NO_FATAL_FAILURE(WriteBlocks());
    dvkImageHandle& created = *static_cast<dvkImageHandle*>(m_handle);
    // Closing saves the block maps; a fresh store then reads the blocks back, and the CRC side
    // file must exist.
    EXPECT_EQ(closeCreatedImage(created), 0);
    ASSERT_NO_FATAL_FAILURE(ExpectStored(created.snapId));
    EXPECT_TRUE(Present(RepoLayout::ImageFileName("repo", created.snapId, RepoLayout::ImageFile::SnapCrc)));

    // A second close is refused because the first close already marked the handle's image closed.
    EXPECT_EQ(closeCreatedImage(created), EC_VADOZU_CLOSE_FAILED);
    EXPECT_TRUE(ApiLogged("ERR", "the image of this handle was closed before. snapID: " +
                                     to_string(created.snapId)));
    // Written after the close: nowhere to go.
    char disk[sizeof(kDiskA)];
    strcpy(disk, kDiskA);
    dvkBlockInfo info{m_data.data(), kBlock, 0, 0};
    // After the close the image is no longer in the handle's store, so the write fails at getting
    // the disk info.
    EXPECT_EQ(dvkWriteBlock(m_handle, disk, 0, &info), EC_VADOZU_GET_DISK_INFO_FAILED);
}

TEST_P(SaveOnCloseTest, ReleasingAnUnclosedHandleSavesIt)
{
    ASSERT_NO_FATAL_FAILURE(WriteBlocks());
    const boost::uuids::uuid id = Handle(m_handle).snapId;
    // dvkClose on a handle whose image was not closed before runs the saving close itself.
    EXPECT_EQ(dvkClose(m_handle), 0);
    m_handle = nullptr;
    ExpectStored(id);
}

TEST_P(SaveOnCloseTest, FailedSaveIsReported)
{
    ASSERT_NO_FATAL_FAILURE(WriteBlocks());
    dvkImageHandle& created = *static_cast<dvkImageHandle*>(m_handle);
    // Injected put failures make the save fail; the injection is reset before the release so it
    // does not reach later calls.
    kyx_test_inject_status(KYX_TEST_CALL_PUT_OBJECT, 0, 100, KYX_STATUS_InternalError);
    EXPECT_EQ(closeCreatedImage(created), EC_VADOZU_CLOSE_FAILED);
    EXPECT_TRUE(ApiLogged("ERR", "save created image fail. snapID: " + to_string(created.snapId)));
    kyx_test_reset();
    // The image is gone from the store: releasing the handle saves nothing more.
    EXPECT_EQ(dvkClose(m_handle), 0);
    m_handle = nullptr;
}

TEST_P(SaveOnCloseTest, FailedSaveOnReleaseIsOnlyLogged)
{
    ASSERT_NO_FATAL_FAILURE(WriteBlocks());
    kyx_test_inject_status(KYX_TEST_CALL_PUT_OBJECT, 0, 100, KYX_STATUS_InternalError);
    // On release a failed save gives no code back, so dvkClose still returns 0 and only the ERR
    // line records the failure.
    EXPECT_EQ(dvkClose(m_handle), 0);
    m_handle = nullptr;
    kyx_test_reset();
    EXPECT_TRUE(ApiLogged("ERR", "save the created image on handle release fail."));
}

INSTANTIATE_TEST_SUITE_P(Layouts, SaveOnCloseTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // Names the instances after the layout: 1 is Compressed and 0 is
                             // Plain.
                             return std::string(info.param == 1 ? "Compressed" : "Plain");
                         });

// ---- The round trip: what was written through a created image's handle is
// what dvkOpenImage reads back once the image was closed.

class RoundTripTest : public CreateImageTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        m_layout.isCompressed = GetParam();
        CreateImageTest::SetUp();
    }

    // The CRC the open image records for a block.
    static uint32_t ReadSideCrc(dvkHandle opened, const char* disk, uint64_t index)
    {
        std::shared_ptr<FragmentSnap> snap;
        EXPECT_EQ(getFragmentSnapAndCheckHandle(opened, snap), 0);
        // crc starts at 1 so that a lookup that fails without writing it is not mistaken for a
        // result.
        uint32_t crc = 1;
        EXPECT_EQ(snap ? snap->GetBlockSnapCRC(Id(disk), index, crc) : -1, 0) << disk << " " << index;
        return crc;
    }
};

TEST_P(RoundTripTest, OpenReadsWhatWasWritten)
{
    // Disk A: one block, written short. Disk B: data, zero, never written.
    dvkHandle created = nullptr;
    // Disk B has exactly three blocks, so index 2 exists but is never written.
    ASSERT_EQ(Create({Disk(kDiskA, 10), Disk(kDiskB, 3 * uint64_t{kBlock})}, &created), 0);
    std::vector<char> data(kBlock);
    for (size_t i = 0; i < data.size(); ++i) {
        // The first 64 KiB are varied bytes and the rest repeats a short text, which the
        // compressed layout can store in fewer bytes, as the realSize check below expects.
        data[i] = i < 65536 ? static_cast<char>(i * 31 % 251) : "round trip "[i % 11];
    }
    const std::vector<char> zeros(kBlock, 0);
    char shortBlock[] = "0123456789";
    char diskA[sizeof(kDiskA)];
    char diskB[sizeof(kDiskB)];
    strcpy(diskA, kDiskA);
    strcpy(diskB, kDiskB);
    dvkBlockInfo written{data.data(), kBlock, 0, 0};
    ASSERT_EQ(dvkWriteBlock(created, diskB, 0, &written), 0);
    written = {const_cast<char*>(zeros.data()), kBlock, 0, 0};
    ASSERT_EQ(dvkWriteBlock(created, diskB, 1, &written), 0);
    written = {shortBlock, 10, 0, 0};
    ASSERT_EQ(dvkWriteBlock(created, diskA, 0, &written), 0);
    const std::string id = to_string(Handle(created).snapId);
    // The CRCs as the create side recorded them.
    SnapStore& store = *Handle(created).snapStore;
    // The create side's CRCs are read before the close, while the handle's store still holds the
    // image, and are compared later with the read side's.
    uint32_t crcs[2] = {};
    ASSERT_EQ(store.GetBlockSnapCRC(Handle(created).snapId, Id(kDiskB), 0, crcs[0]), SUCCESS);
    ASSERT_EQ(store.GetBlockSnapCRC(Handle(created).snapId, Id(kDiskA), 0, crcs[1]), SUCCESS);
    EXPECT_EQ(crcs[0], TXC::Crc32(data.data(), data.size()));

    EXPECT_EQ(dvkCloseImage(created), 0);
    // The second close is refused, and the release after it saves nothing more.
    EXPECT_EQ(dvkCloseImage(created), EC_VADOZU_CLOSE_FAILED);
    EXPECT_EQ(dvkClose(created), 0);

    // The start of this process set up no buffer pool for the read side.
    ASSERT_TRUE(BlockMapBufferPool::Instance()->Initialize(4, 16));
    dvkHandle opened = nullptr;
    std::string idText = id;
    ASSERT_EQ(dvkOpenImage(&opened, m_imagePath.data(), idText.data(), &m_layout, &m_info), 0);

    std::vector<char> read(kBlock, 1);
    dvkBlockInfo info{read.data(), kBlock, 0, 0};
    ASSERT_EQ(dvkReadBlock(opened, diskB, 0, &info), 0);
    EXPECT_TRUE(read == data);
    // Only the compressed layout reports fewer stored bytes than a block for this data.
    EXPECT_EQ(info.realSize < kBlock, GetParam() == 1) << info.realSize;
    EXPECT_EQ(ReadSideCrc(opened, kDiskB, 0), crcs[0]);

    info = {read.data(), kBlock, 0, 0};
    ASSERT_EQ(dvkReadBlock(opened, diskB, 1, &info), 0);
    EXPECT_TRUE(read == zeros);
    EXPECT_EQ(ReadSideCrc(opened, kDiskB, 1), 0x1147406Au);

    std::fill(read.begin(), read.end(), 1);
    info = {read.data(), kBlock, 0, 0};
    // A block that was never written reads as not backed up and leaves the buffer untouched, which
    // the first byte still being 1 shows.
    EXPECT_EQ(dvkReadBlock(opened, diskB, 2, &info), EC_VADOZU_BLOCK_NOT_BACKEDUP);
    EXPECT_EQ(read[0], 1);

    info = {read.data(), kBlock, 0, 0};
    ASSERT_EQ(dvkReadBlock(opened, diskA, 0, &info), 0);
    EXPECT_EQ(std::string(read.data(), 10), "0123456789");
    EXPECT_EQ(ReadSideCrc(opened, kDiskA, 0), crcs[1]);
    // The layouts keep a short block differently: compressed pads it to a whole zero-filled block,
    // with a CRC over the whole block, while plain keeps its 10 bytes.
    if (GetParam() == 1) {
        // Stored padded to a whole block.
        EXPECT_TRUE(std::all_of(read.begin() + 10, read.end(), [](char c) { return c == 0; }));
        EXPECT_EQ(crcs[1], TXC::Crc32(read.data(), kBlock));
    } else {
        EXPECT_EQ(info.realSize, 10u);
        EXPECT_EQ(crcs[1], TXC::Crc32(shortBlock, 10));
    }

    // An opened image's handle cannot write.
    written = {data.data(), kBlock, 0, 0};
    // An opened image's handle is refused at getting the disk info, just as in the write cases.
    EXPECT_EQ(dvkWriteBlock(opened, diskB, 2, &written), EC_VADOZU_GET_DISK_INFO_FAILED);
    EXPECT_EQ(dvkCloseImage(opened), 0);
    EXPECT_EQ(dvkClose(opened), 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, RoundTripTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == 1 ? "Compressed" : "Plain");
                         });

}  // namespace
