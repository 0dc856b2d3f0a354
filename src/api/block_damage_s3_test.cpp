// Block objects damaged in the bucket of an image that the exported functions
// wrote and opened: each read of a damaged block, whole or as a range that
// finds the object too short, fails with the CRC code and reports nothing
// read; the blocks that are whole still read back. On plain and LZ4 images,
// with and without a customer key (which radosgw enforces: the damage is
// stored with it).
#include "block_format.h"
#include "created_image_fixture.h"
#include "file_def.h"
#include "guarded_file.h"
#include "object_id.h"
#include "object_path.h"
#include "repo_layout.h"

#include <boost/uuid/string_generator.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

const char kDisk[] = "0d0a0a0e-0000-4000-8000-00000000000d";
// The block of each damage; block 0 stays whole.
constexpr uint64_t kWhole = 0;
constexpr uint64_t kOverwritten = 1;
constexpr uint64_t kCut = 2;
constexpr uint64_t kSwappedA = 3;
constexpr uint64_t kSwappedB = 4;
constexpr uint64_t kMarker = 5;
constexpr uint64_t kBlocks = 6;

struct Layout {
    const char* label;
    int compressed;
    bool keyed;
};

void PrintTo(const Layout& layout, std::ostream* os)
{
    *os << layout.label;
}

// A block's data: 64 KiB of random bytes, then text, so that the LZ4 form
// stores much less than a block and no two blocks are alike.
std::vector<char> BlockData(uint64_t index)
{
    std::vector<char> data(kBlock);
    std::mt19937 random(static_cast<uint32_t>(index) + 17);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = i < 65536 ? static_cast<char>(random()) : "damaged blocks "[(i + index) % 15];
    }
    return data;
}

class BlockDamageTest : public CreatedImageFixture, public ::testing::WithParamInterface<Layout> {
protected:
    void SetUp() override
    {
        CreatedImageFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        m_layout.isCompressed = GetParam().compressed;
        if (GetParam().keyed) {
            strcpy(m_info.storageInfo.s3StorageInfo.dek, m_key.c_str());
        }
        dvkHandle created = nullptr;
        ASSERT_EQ(Create({Disk(kDisk, uint64_t{kBlock} * kBlocks)}, &created), 0);
        char id[37] = {};
        ASSERT_EQ(dvkGetImageUUID(created, id, 36), 0);
        m_imageId = id;
        for (uint64_t index = 0; index < kBlocks; ++index) {
            std::vector<char> data = BlockData(index);
            dvkBlockInfo info{data.data(), kBlock, 0, 0};
            ASSERT_EQ(dvkWriteBlock(created, const_cast<char*>(kDisk), index, &info), 0) << index;
        }
        ASSERT_EQ(dvkCloseImage(created), 0);
        ASSERT_EQ(dvkClose(created), 0);
        ASSERT_EQ(dvkOpenImage(&m_handle, m_imagePath.data(), m_imageId.data(), &m_layout, &m_info), 0);
    }
    void TearDown() override
    {
        if (m_handle != nullptr) {
            dvkCloseImage(m_handle);
            dvkClose(m_handle);
        }
        CreatedImageFixture::TearDown();
    }

    // The path of the block's object, as the device registry reaches it.
    std::string ObjectPath(uint64_t index) const
    {
        const boost::uuids::string_generator parse;
        const ID id(RepoLayout::BlockName(parse(m_imageId), parse(std::string(kDisk)), index));
        return RepoLayout::DirPath(FullPath(), RepoLayout::kBlockStoreDir) + "/" + TXC::RelativeObjectName(id.c_str);
    }
    // Objects are read and stored through the library's own storage layer,
    // with the image's key: raw requests cannot carry a customer key that
    // radosgw accepts.
    std::string Load(uint64_t index) const
    {
        TXC::GuardedFile file(OBJECT_CACHE_DATA);
        file.SetDek(Key());
        uintmax_t size = 0;
        if (!file.Open(ObjectPath(index).c_str(), "r", nullptr) || !file.FileSize(size, "")) {
            ADD_FAILURE() << "cannot read the object of block " << index;
            return std::string();
        }
        std::string bytes(size, '\0');
        EXPECT_EQ(file.Read(bytes.data(), 1, bytes.size()), bytes.size());
        return bytes;
    }
    void Store(uint64_t index, const std::string& bytes) const
    {
        TXC::GuardedFile file(OBJECT_CACHE_DATA);
        file.SetDek(Key());
        ASSERT_TRUE(file.Open(ObjectPath(index).c_str(), "w", nullptr));
        ASSERT_EQ(file.Write(bytes.data(), 1, bytes.size()), bytes.size());
        ASSERT_TRUE(file.Close(FILE_CLOSE_STATUS_FINISH));
    }
    std::string Key() const
    {
        return GetParam().keyed ? m_key : std::string();
    }

    void Damage()
    {
        std::string overwritten = Load(kOverwritten);
        for (char& byte : overwritten) {
            byte = static_cast<char>(~byte);
        }
        Store(kOverwritten, overwritten);
        const std::string cut = Load(kCut);
        Store(kCut, cut.substr(0, cut.size() / 2));
        const std::string a = Load(kSwappedA);
        Store(kSwappedA, Load(kSwappedB));
        Store(kSwappedB, a);
        Store(kMarker, std::string(kZeroBlockMarker, kZeroBlockMarkerSize));
    }

    const std::string m_key = std::string(32, 'a') + std::string(32, '7');  // hex text of a 32-byte key
    std::string m_imageId;
    dvkHandle m_handle = nullptr;
};

TEST_P(BlockDamageTest, DamagedBlocksFailWithTheCrcCodeWholeBlocksRead)
{
    ASSERT_NO_FATAL_FAILURE(Damage());
    char* disk = const_cast<char*>(kDisk);
    std::vector<char> buffer(2 * kBlock, 0x5A);
    for (const uint64_t index : {kOverwritten, kCut, kSwappedA, kSwappedB, kMarker}) {
        SCOPED_TRACE("block " + std::to_string(index));
        dvkBlockInfo info{buffer.data(), kBlock, 7, 9};
        EXPECT_EQ(dvkReadBlock(m_handle, disk, index, &info), EC_VADOZU_GET_BLOCK_CRC_FAILED);
        EXPECT_EQ(info.realSize, 7u);
        EXPECT_EQ(info.blockCount, 9u);

        info = dvkBlockInfo{buffer.data(), kBlock, 7, 9};
        EXPECT_EQ(dvkReadBlocks(m_handle, disk, index, 1, &info), EC_VADOZU_GET_BLOCK_CRC_FAILED);
        EXPECT_EQ(info.blockCount, 9u);

        unsigned int length = 7;
        EXPECT_EQ(dvkRead(m_handle, disk, index * kBlock, buffer.data(), kBlock, &length),
                  EC_VADOZU_GET_BLOCK_CRC_FAILED);
        EXPECT_EQ(length, 7u);
    }
    // A run that reaches a damaged block reports the whole blocks before it.
    dvkBlockInfo run{buffer.data(), 2 * kBlock, 0, 0};
    EXPECT_EQ(dvkReadBlocks(m_handle, disk, kWhole, 2, &run), EC_VADOZU_GET_BLOCK_CRC_FAILED);
    EXPECT_EQ(run.blockCount, 1u);

    // A range fetches only what it covers, and must get all of it: from the
    // marker it gets 128 bytes; from the plain object cut in half, the bytes
    // before the cut.
    unsigned int length = 7;
    EXPECT_EQ(dvkRead(m_handle, disk, kMarker * kBlock + 4096, buffer.data(), 4096, &length),
              EC_VADOZU_GET_BLOCK_CRC_FAILED);
    if (GetParam().compressed == 0) {
        EXPECT_EQ(dvkRead(m_handle, disk, kCut * kBlock + kBlock / 2 - 2048, buffer.data(), 4096, &length),
                  EC_VADOZU_GET_BLOCK_CRC_FAILED);
        EXPECT_EQ(length, 7u);
        ASSERT_EQ(dvkRead(m_handle, disk, kCut * kBlock + 100, buffer.data(), 4096, &length), 0);
        EXPECT_EQ(length, 4096u);
        const std::vector<char> cut = BlockData(kCut);
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 4096, cut.begin() + 100));
    }
    EXPECT_EQ(length, GetParam().compressed == 0 ? 4096u : 7u);

    // The whole block reads back, whole or as a range.
    const std::vector<char> whole = BlockData(kWhole);
    dvkBlockInfo info{buffer.data(), kBlock, 0, 0};
    ASSERT_EQ(dvkReadBlock(m_handle, disk, kWhole, &info), 0);
    EXPECT_TRUE(std::equal(whole.begin(), whole.end(), buffer.begin()));
    ASSERT_EQ(dvkRead(m_handle, disk, kWhole * kBlock, buffer.data(), kBlock, &length), 0);
    EXPECT_TRUE(std::equal(whole.begin(), whole.end(), buffer.begin()));
    EXPECT_TRUE(ApiLogged("ERR", "Read block failed, ret 14"));
}

INSTANTIATE_TEST_SUITE_P(Layouts, BlockDamageTest,
                         ::testing::Values(Layout{"Plain", 0, false}, Layout{"Lz4", 1, false},
                                           Layout{"PlainWithKey", 0, true}, Layout{"Lz4WithKey", 1, true}),
                         [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.label); });

}  // namespace
