// Writing, reading and querying blocks and metadata of snaps through the
// store, over a repository in a temporary directory.
#include "snap_store.h"

#include "crc32.h"
#include "snap_store_test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <list>
#include <string>
#include <vector>

namespace {

const boost::uuids::uuid kNil{};
const boost::uuids::uuid kDisk = Uuid("d15c0000-0000-4000-8000-00000000000a");
constexpr uint32_t kBlock = 4194304;

using StoreBlocksTest = StoreFixture;

enum Kind { kData, kZero, kNever };

// A block of data that compresses, different per index.
std::vector<char> DataBlock(uint64_t index)
{
    std::vector<char> data(kBlock);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>((i / 512 + index * 7) % 251);
    }
    return data;
}

// The number of block objects stored in the repository.
size_t StoredObjects(const std::string& repo)
{
    size_t count = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(repo + "/FS_SS", ec)) {
        count += entry.is_regular_file() ? 1 : 0;
    }
    return count;
}

class StoreBlocksByLayoutTest : public StoreFixture, public ::testing::WithParamInterface<BackendType> {};

// Blocks 0 to 2 are data, a zero block and never written.
TEST_P(StoreBlocksByLayoutTest, BlocksReadBackWithTheirAttributes)
{
    SnapStore store;
    store.Init(Repo(), GetParam(), "");
    const boost::uuids::uuid id = CreateSnap({DiskInfo(3, kDisk)}, 3, kNil, &store);

    std::vector<char> data = DataBlock(0);
    BlockInfo write;
    write.blockId = 0;
    write.blockDataBuffer = data.data();
    write.bufferSize = kBlock;
    ASSERT_EQ(store.WriteBlock(id, kDisk, write, CleanRanges()), 0);
    EXPECT_EQ(StoredObjects(Repo()), 1u);

    std::vector<char> zeros(kBlock, 0);
    write.blockId = 1;
    write.blockDataBuffer = zeros.data();
    ASSERT_EQ(store.WriteBlock(id, kDisk, write, CleanRanges()), 0);
    EXPECT_EQ(StoredObjects(Repo()), 1u) << "a zero block stores no object";

    const struct {
        Kind kind;
        int readResult;
        BlockAttributes attributes;
    } cases[] = {
        {kData, 0, {0, 1}},
        {kZero, 0, {1, 1}},
        {kNever, BACKEND_BLOCK_NOT_BACKEDUP, {0, 0}},
    };
    for (uint64_t index = 0; index < 3; ++index) {
        const auto& c = cases[index];
        std::vector<char> read(kBlock, 'x');
        BlockInfo info;
        info.blockId = index;
        info.blockDataBuffer = read.data();
        info.bufferSize = kBlock;
        EXPECT_EQ(store.ReadBlock(id, kDisk, info), c.readResult) << index;
        if (c.kind == kData) {
            EXPECT_TRUE(read == data) << index;
        } else if (c.kind == kZero) {
            EXPECT_TRUE(read == zeros) << index;
        } else {
            EXPECT_EQ(read, std::vector<char>(kBlock, 'x')) << "untouched";
            EXPECT_EQ(Detail(), "restore not backup data");
        }

        BlockAttributes attributes;
        EXPECT_EQ(store.GetBlockAttributes(id, kDisk, index, attributes), SUCCESS) << index;
        EXPECT_EQ(attributes.isZeroBlock, c.attributes.isZeroBlock) << index;
        EXPECT_EQ(attributes.hasDataBlock, c.attributes.hasDataBlock) << index;
    }

    // The plain write made this snap the owner and recorded the data's CRC.
    boost::uuids::uuid owner{};
    EXPECT_EQ(store.GetBlockSnapID(id, kDisk, 0, owner), SUCCESS);
    EXPECT_EQ(owner, id);
    uint32_t crc = 0;
    EXPECT_EQ(store.GetBlockSnapCRC(id, kDisk, 0, crc), SUCCESS);
    EXPECT_EQ(crc, TXC::Crc32(data.data(), data.size()));
    EXPECT_EQ(CloseSnap(id, false, 2, &store), SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Layouts, StoreBlocksByLayoutTest, ::testing::Values(FileSpace, FileSpaceCompressed));

TEST_F(StoreBlocksTest, BadWritesAreRefusedWithTheirDetail)
{
    const boost::uuids::uuid id = CreateSnap({DiskInfo(2, kDisk)});
    std::vector<char> data = DataBlock(1);
    const struct {
        const char* name;
        char* buffer;
        uint32_t size;
        boost::uuids::uuid disk;
        const char* detail;
    } cases[] = {
        {"null data", nullptr, kBlock, kDisk, "back up invalid data"},
        {"no bytes", data.data(), 0, kDisk, "back up invalid data"},
        {"unknown disk", data.data(), kBlock, Uuid("d15c0000-0000-4000-8000-0000000000ee"), "back up invalid disk"},
    };
    for (const auto& c : cases) {
        BlockInfo info;
        info.blockDataBuffer = c.buffer;
        info.bufferSize = c.size;
        EXPECT_EQ(m_store->WriteBlock(id, c.disk, info, CleanRanges()), -1) << c.name;
        EXPECT_EQ(Detail(), c.detail) << c.name;
    }
    EXPECT_EQ(StoredObjects(Repo()), 0u);
    EXPECT_EQ(CloseSnap(id, false), SUCCESS);
}

TEST_F(StoreBlocksTest, SavingCloseKeepsWrittenBlocksWhileDestroyingTheStoreDiscardsThem)
{
    for (const bool save : {true, false}) {
        auto store = std::make_unique<SnapStore>();
        store->Init(Repo(), FileSpace, "");
        const boost::uuids::uuid id = CreateSnap({DiskInfo(2, kDisk)}, 3, kNil, store.get());
        std::vector<char> data = DataBlock(2);
        BlockInfo info;
        info.blockId = 1;
        info.blockDataBuffer = data.data();
        info.bufferSize = kBlock;
        ASSERT_EQ(store->WriteBlock(id, kDisk, info, CleanRanges()), 0);
        if (save) {
            ASSERT_EQ(CloseSnap(id, true, 2, store.get()), SUCCESS);
        }
        store.reset();

        ASSERT_EQ(m_store->Open(id, true, nullptr, "", 1, 0), SUCCESS) << save;
        BlockAttributes attributes;
        EXPECT_EQ(m_store->GetBlockAttributes(id, kDisk, 1, attributes), SUCCESS);
        EXPECT_EQ(attributes.hasDataBlock, save ? 1 : 0) << save;
        if (save) {
            std::vector<char> read(kBlock);
            info.blockDataBuffer = read.data();
            EXPECT_EQ(m_store->ReadBlock(id, kDisk, info), 0);
            EXPECT_TRUE(read == data);
        }
        EXPECT_EQ(CloseSnap(id, false), SUCCESS);
    }
}

TEST_F(StoreBlocksTest, MarkerCheckAnswersWhetherTheFileExists)
{
    const boost::uuids::uuid id = CreateSnap({DiskInfo(1, kDisk)});
    const std::string marker = SnapFile(id, ".sdk");
    EXPECT_EQ(m_store->CheckMDObject(id, marker), DOES_NOT_EXIST);
    WriteWholeFile(marker, "");
    EXPECT_EQ(m_store->CheckMDObject(id, marker), SUCCESS);
    EXPECT_EQ(CloseSnap(id, false), SUCCESS);
}

TEST_F(StoreBlocksTest, DiskListIsAppendedInDiskIdOrder)
{
    const boost::uuids::uuid low = Uuid("10000000-0000-4000-8000-000000000000");
    const boost::uuids::uuid high = Uuid("f0000000-0000-4000-8000-000000000000");
    const boost::uuids::uuid id = CreateSnap({DiskInfo(5, high), DiskInfo(7, low)});

    std::list<DiskInfo> disks{DiskInfo(1, kNil), DiskInfo(2, kNil)};
    EXPECT_EQ(m_store->GetDisksInfo(id, disks), 0);
    ASSERT_EQ(disks.size(), 4u);
    auto it = std::next(disks.begin(), 2);
    EXPECT_EQ(it->_GetId(), low);
    EXPECT_EQ(it->_GetNumBlock(), 7u);
    ++it;
    EXPECT_EQ(it->_GetId(), high);
    EXPECT_EQ(it->_GetNumBlock(), 5u);
    EXPECT_TRUE(Detail().empty());
    EXPECT_EQ(CloseSnap(id, false), SUCCESS);
}

TEST_F(StoreBlocksTest, DescriptionFilesAsTheImageCreationWritesThem)
{
    const boost::uuids::uuid id = CreateSnap({DiskInfo(1, kDisk)});
    SetTaskErrDetail("earlier");
    EXPECT_EQ(m_store->SaveOvf(id, ""), SUCCESS);
    EXPECT_TRUE(Detail().empty());
    EXPECT_EQ(ReadWholeFile(SnapFile(id, ".ovf")), std::string(8, '\0'));
    EXPECT_EQ(ReadWholeFile(Snap::GetCRCOvfName(Repo(), id)).size(), 4u);

    const std::list<std::string> descriptions{"{\"disk_id\":\"a\"}\n", "second <&>"};
    EXPECT_EQ(m_store->SaveDiskOvfList(id, descriptions, "DefaultVmName"), SUCCESS);
    std::list<std::string> loaded;
    std::string machine;
    EXPECT_EQ(m_store->LoadDiskOvfList(id, loaded, machine), SUCCESS);
    EXPECT_EQ(loaded, descriptions);
    EXPECT_EQ(machine, "DefaultVmName");
    EXPECT_EQ(CloseSnap(id, false), SUCCESS);
}

TEST_F(StoreBlocksTest, VersionsIndexAndBucketsOfARegisteredSnap)
{
    const boost::uuids::uuid id = CreateSnap({DiskInfo(1, kDisk)}, 2);
    EXPECT_EQ(m_store->SetWriteSnapVersion(id, 3), SUCCESS);
    EXPECT_EQ(m_store->SetSnapIndex(id, 6), SUCCESS);
    uint8_t version = 0;
    EXPECT_EQ(m_store->GetPrevSnapVersion(id, version), SUCCESS);
    EXPECT_EQ(version, 255);

    S3BucketsInfo buckets;
    buckets.virtulBucketSize = 3;
    EXPECT_EQ(m_store->InitBucketsInfo(id, buckets), SUCCESS);
    EXPECT_EQ(m_store->GetS3BucketsInfo().virtulBucketSize, 3);

    // The saving close writes the version set above.
    std::vector<char> data = DataBlock(3);
    BlockInfo info;
    info.blockDataBuffer = data.data();
    info.bufferSize = kBlock;
    ASSERT_EQ(m_store->WriteBlock(id, kDisk, info, CleanRanges()), 0);
    ASSERT_EQ(CloseSnap(id, true), SUCCESS);
    ASSERT_EQ(m_store->Open(id, true, nullptr, "", 1, 0), SUCCESS);
    EXPECT_EQ(m_store->GetReadSnapVersion(id, version), SUCCESS);
    EXPECT_EQ(version, 3);
    EXPECT_EQ(CloseSnap(id, false), SUCCESS);
}

}  // namespace
