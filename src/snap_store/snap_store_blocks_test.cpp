// Writing, reading and querying blocks and metadata of snaps through the
// store, over a repository in a temporary directory.
#include "snap_store.h"

#include "block_format.h"
#include "crc32.h"
#include "repo_layout.h"
#include "snap_store_test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <list>
#include <string>
#include <vector>

namespace {


using StoreBlocksTest = StoreFixture;

// What reading a block back should find: the written data, the zero buffer, or no stored block at
// all.
enum Kind { kData, kZero, kNever };

// A block of data that compresses, different per index.
std::vector<char> DataBlock(uint64_t index)
{
    // Each byte is (i / 512 + index * 7) % 251, so bytes come in runs of 512 equal values. For
    // example, index 1 gives 7 for i 0 to 511 and then 8 from i 512, while index 36 starts at 252
    // % 251 = 1.
    std::vector<char> data(kBlock);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>((i / 512 + index * 7) % 251);
    }
    return data;
}

// Writes `data` as block `index` of the disk.
int WriteData(SnapStore& store, const boost::uuids::uuid& id, uint64_t index, std::vector<char>& data)
{
    // The block's buffer is the vector's storage and bufferSize is its length, so data must stay
    // alive until WriteBlock returns.
    BlockInfo info;
    info.blockId = index;
    info.blockDataBuffer = data.data();
    info.bufferSize = static_cast<uint32_t>(data.size());
    return store.WriteBlock(id, kStoreDisk, info, CleanRanges());
}

// Reads block `index` of the disk into `into`, whose size is the room.
int ReadData(SnapStore& store, const boost::uuids::uuid& id, uint64_t index, std::vector<char>& into)
{
    // bufferSize tells the store how much room into has. A failed read is expected to leave the
    // caller's bytes in place.
    BlockInfo info;
    info.blockId = index;
    info.blockDataBuffer = into.data();
    info.bufferSize = static_cast<uint32_t>(into.size());
    return store.ReadBlock(id, kStoreDisk, info);
}

// Each test runs once per layout listed in INSTANTIATE_TEST_SUITE_P, each time on a store of its
// own.
class StoreBlocksByLayoutTest : public StoreFixture, public ::testing::WithParamInterface<BackendType> {};

// Blocks 0 to 2 are data, a zero block and never written.
TEST_P(StoreBlocksByLayoutTest, BlocksReadBackWithTheirAttributes)
{
    SnapStore store;
    // Uses a local store rather than the fixture's m_store, so the test parameter chooses its
    // backend.
    store.Init(Repo(), GetParam(), "");
    // Three blocks on kStoreDisk, so indices 0 to 2 are in range: block 0 gets data, block 1 gets
    // zeros, and block 2 is never written.
    const boost::uuids::uuid id = CreateSnap({DiskInfo(3, kStoreDisk)}, 3, kNil, &store);

    std::vector<char> data = DataBlock(0);
    ASSERT_EQ(WriteData(store, id, 0, data), 0);
    EXPECT_EQ(StoredObjects(), 1u);

    std::vector<char> zeros(kBlock, 0);
    ASSERT_EQ(WriteData(store, id, 1, zeros), 0);
    EXPECT_EQ(StoredObjects(), 1u) << "a zero block stores no object";

    // Row i describes block i. readResult is what ReadBlock must return, and attributes holds the
    // flags GetBlockAttributes must report.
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
        // Filled with 'x' so a failed read can be seen to leave the buffer untouched.
        std::vector<char> read(kBlock, 'x');
        EXPECT_EQ(ReadData(store, id, index, read), c.readResult) << index;
        if (c.kind == kData) {
            EXPECT_TRUE(read == data) << index;
        } else if (c.kind == kZero) {
            EXPECT_TRUE(read == zeros) << index;
        } else {
            EXPECT_EQ(read, std::vector<char>(kBlock, 'x')) << "untouched";
            EXPECT_EQ(Detail(), "restore not backup data");
        }

        BlockAttributes attributes;
        // GetBlockAttributes answers for all three blocks, including the never-written one, which
        // reports both flags as zero.
        EXPECT_EQ(store.GetBlockAttributes(id, kStoreDisk, index, attributes), SUCCESS) << index;
        EXPECT_EQ(attributes.isZeroBlock, c.attributes.isZeroBlock) << index;
        EXPECT_EQ(attributes.hasDataBlock, c.attributes.hasDataBlock) << index;
    }

    // The plain write made this snap the owner and recorded the data's CRC.
    boost::uuids::uuid owner{};
    EXPECT_EQ(store.GetBlockSnapID(id, kStoreDisk, 0, owner), SUCCESS);
    EXPECT_EQ(owner, id);
    uint32_t crc = 0;
    EXPECT_EQ(store.GetBlockSnapCRC(id, kStoreDisk, 0, crc), SUCCESS);
    // Compared with the CRC of the raw data, so in the compressed layout too the recorded CRC is
    // that of the data as given.
    EXPECT_EQ(crc, TXC::Crc32(data.data(), data.size()));
    EXPECT_EQ(CloseSnap(id, false, 2, &store), SUCCESS);
}

// Both layouts must behave alike for reads, attributes, owner and CRC.
INSTANTIATE_TEST_SUITE_P(Layouts, StoreBlocksByLayoutTest, ::testing::Values(FileSpace, FileSpaceCompressed));

TEST_F(StoreBlocksTest, BadWritesAreRefusedWithTheirDetail)
{
    // A two-block disk. The block ids in the cases stay at BlockInfo's default.
    const boost::uuids::uuid id = CreateSnap({DiskInfo(2, kStoreDisk)});
    std::vector<char> data = DataBlock(1);
    const struct {
        const char* name;
        char* buffer;
        uint32_t size;
        boost::uuids::uuid disk;
        const char* detail;
    } cases[] = {
        {"null data", nullptr, kBlock, kStoreDisk, "back up invalid data"},
        {"no bytes", data.data(), 0, kStoreDisk, "back up invalid data"},
        {"unknown disk", data.data(), kBlock, Uuid("d15c0000-0000-4000-8000-0000000000ee"), "back up invalid disk"},
    };
    // Each bad write returns -1 and sets its own detail. The disk uuid in the last case is not
    // among the snap's disks.
    for (const auto& c : cases) {
        BlockInfo info;
        info.blockDataBuffer = c.buffer;
        info.bufferSize = c.size;
        EXPECT_EQ(m_store->WriteBlock(id, c.disk, info, CleanRanges()), -1) << c.name;
        EXPECT_EQ(Detail(), c.detail) << c.name;
    }
    // None of the refused writes stored an object.
    EXPECT_EQ(StoredObjects(), 0u);
    EXPECT_EQ(CloseSnap(id, false), SUCCESS);
}

TEST_F(StoreBlocksTest, SavingCloseKeepsWrittenBlocksWhileDestroyingTheStoreDiscardsThem)
{
    // One pass closes the snap with saving before the store is destroyed. The other destroys the
    // store with the snap still open.
    for (const bool save : {true, false}) {
        auto store = std::make_unique<SnapStore>();
        store->Init(Repo(), FileSpace, "");
        const boost::uuids::uuid id = CreateSnap({DiskInfo(2, kStoreDisk)}, 3, kNil, store.get());
        std::vector<char> data = DataBlock(2);
        ASSERT_EQ(WriteData(*store, id, 1, data), 0);
        if (save) {
            ASSERT_EQ(CloseSnap(id, true, 2, store.get()), SUCCESS);
        }
        store.reset();

        // The snap is opened again from the repository through the fixture's store.
        ASSERT_EQ(m_store->Open(id, true, nullptr, "", 1, 0), SUCCESS) << save;
        BlockAttributes attributes;
        EXPECT_EQ(m_store->GetBlockAttributes(id, kStoreDisk, 1, attributes), SUCCESS);
        // The written block survives only when the close saved it; destroying the store keeps
        // nothing.
        EXPECT_EQ(attributes.hasDataBlock, save ? 1 : 0) << save;
        if (save) {
            std::vector<char> read(kBlock);
            EXPECT_EQ(ReadData(*m_store, id, 1, read), 0);
            EXPECT_TRUE(read == data);
        }
        EXPECT_EQ(CloseSnap(id, false), SUCCESS);
    }
}

TEST_F(StoreBlocksTest, MarkerCheckAnswersWhetherTheFileExists)
{
    const boost::uuids::uuid id = CreateSnap({DiskInfo(1, kStoreDisk)});
    // The marker path comes from the repository layout. The check only asks whether a file exists
    // there.
    const std::string marker = RepoLayout::MarkerName(Repo(), id);
    EXPECT_EQ(m_store->CheckMDObject(id, marker), DOES_NOT_EXIST);
    // An empty file is enough for SUCCESS.
    WriteWholeFile(marker, "");
    EXPECT_EQ(m_store->CheckMDObject(id, marker), SUCCESS);
    EXPECT_EQ(CloseSnap(id, false), SUCCESS);
}

TEST_F(StoreBlocksTest, DiskListIsAppendedInDiskIdOrder)
{
    const boost::uuids::uuid low = Uuid("10000000-0000-4000-8000-000000000000");
    const boost::uuids::uuid high = Uuid("f0000000-0000-4000-8000-000000000000");
    // The disks are given high id first, but the list comes back in disk id order.
    const boost::uuids::uuid id = CreateSnap({DiskInfo(5, high), DiskInfo(7, low)});

    // The two entries already in the list are kept, and GetDisksInfo appends after them.
    std::list<DiskInfo> disks{DiskInfo(1, kNil), DiskInfo(2, kNil)};
    EXPECT_EQ(m_store->GetDisksInfo(id, disks), 0);
    ASSERT_EQ(disks.size(), 4u);
    // Skips the two entries that were placed in the list before the call.
    auto it = std::next(disks.begin(), 2);
    EXPECT_EQ(it->_GetId(), low);
    EXPECT_EQ(it->_GetNumBlock(), 7u);
    ++it;
    EXPECT_EQ(it->_GetId(), high);
    EXPECT_EQ(it->_GetNumBlock(), 5u);
    // A successful listing sets no detail.
    EXPECT_TRUE(Detail().empty());
    EXPECT_EQ(CloseSnap(id, false), SUCCESS);
}

TEST_F(StoreBlocksTest, DescriptionFilesAsTheImageCreationWritesThem)
{
    const boost::uuids::uuid id = CreateSnap({DiskInfo(1, kStoreDisk)});
    // The successful save clears a detail left from earlier.
    SetTaskErrDetail("earlier");
    EXPECT_EQ(m_store->SaveOvf(id, ""), SUCCESS);
    EXPECT_TRUE(Detail().empty());
    // With an empty description the image file holds eight zero bytes, and its CRC side file holds
    // four bytes.
    EXPECT_EQ(ReadWholeFile(RepoLayout::ImageFileName(Repo(), id, RepoLayout::ImageFile::Ovf)), std::string(8, '\0'));
    EXPECT_EQ(ReadWholeFile(Snap::GetCRCOvfName(Repo(), id)).size(), 4u);

    // A newline and the characters <, & and > must survive the save and load unchanged, along with
    // the machine name.
    const std::list<std::string> descriptions{"{\"disk_id\":\"a\"}\n", "second <&>"};
    EXPECT_EQ(m_store->SaveDiskOvfList(id, descriptions, "DefaultVmName"), SUCCESS);
    std::list<std::string> loaded;
    std::string machine;
    EXPECT_EQ(m_store->LoadDiskOvfList(id, loaded, machine), SUCCESS);
    EXPECT_EQ(loaded, descriptions);
    EXPECT_EQ(machine, "DefaultVmName");
    EXPECT_EQ(CloseSnap(id, false), SUCCESS);
}

// The write version given to Open belongs to the snap it opens from the
// repository; a further open of the registered snap leaves it alone.
TEST_F(StoreBlocksTest, OpenGivesItsWriteVersionOnlyToASnapItOpens)
{
    // Created with write version 3 and closed with saving, so the snap then exists only in the
    // repository.
    const boost::uuids::uuid id = CreateSnap({DiskInfo(1, kStoreDisk)}, 3);
    ASSERT_EQ(CloseSnap(id, true), SUCCESS);
    // The first Open loads the snap from the repository with version 2. The second finds it
    // already registered, and its 3 is not used.
    ASSERT_EQ(m_store->Open(id, true, nullptr, "", 2, 0), SUCCESS);
    ASSERT_EQ(m_store->Open(id, true, nullptr, "", 3, 0), SUCCESS);
    uint8_t version = 0;
    EXPECT_EQ(m_store->GetPrevSnapVersion(id, version), SUCCESS);
    // Nothing has set the previous version, so it reads back as kSnapVersionUnset.
    EXPECT_EQ(version, kSnapVersionUnset);

    // A saving close writes the version into the snap file.
    m_store->SetReadOnly(id, false);
    // There are two closes here to match the two opens above.
    ASSERT_EQ(CloseSnap(id, true), SUCCESS);
    ASSERT_EQ(CloseSnap(id, true), SUCCESS);
    ASSERT_EQ(m_store->Open(id, true, nullptr, "", 1, 0), SUCCESS);
    EXPECT_EQ(m_store->GetReadSnapVersion(id, version), SUCCESS);
    // The saved version is 2, from the open that actually loaded the snap, not the later 3.
    EXPECT_EQ(version, 2);
    EXPECT_EQ(CloseSnap(id, false), SUCCESS);
}

TEST_F(StoreBlocksTest, VersionsIndexAndBucketsOfARegisteredSnap)
{
    const boost::uuids::uuid id = CreateSnap({DiskInfo(1, kStoreDisk)}, 2);
    // Both setters act on the registered snap and answer SUCCESS; index 6 is not read back here.
    EXPECT_EQ(m_store->SetWriteSnapVersion(id, 3), SUCCESS);
    EXPECT_EQ(m_store->SetSnapIndex(id, 6), SUCCESS);
    uint8_t version = 0;
    EXPECT_EQ(m_store->GetPrevSnapVersion(id, version), SUCCESS);
    // A freshly created snap reports 255 as its previous version.
    EXPECT_EQ(version, 255);

    S3BucketsInfo buckets;
    buckets.virtulBucketSize = 3;
    // InitBucketsInfo also updates the store's own copy, which GetS3BucketsInfo returns.
    EXPECT_EQ(m_store->InitBucketsInfo(id, buckets), SUCCESS);
    EXPECT_EQ(m_store->GetS3BucketsInfo().virtulBucketSize, 3);

    // The saving close writes the version set above.
    std::vector<char> data = DataBlock(3);
    // A data block is written before the saving close.
    ASSERT_EQ(WriteData(*m_store, id, 0, data), 0);
    ASSERT_EQ(CloseSnap(id, true), SUCCESS);
    ASSERT_EQ(m_store->Open(id, true, nullptr, "", 1, 0), SUCCESS);
    EXPECT_EQ(m_store->GetReadSnapVersion(id, version), SUCCESS);
    // After reopening, the read version is the 3 set above, not the 2 the snap was created with.
    EXPECT_EQ(version, 3);
    EXPECT_EQ(CloseSnap(id, false), SUCCESS);
}

TEST_F(StoreBlocksTest, BlockChecksAndTheirDetails)
{
    const boost::uuids::uuid id = CreateSnap({DiskInfo(3, kStoreDisk)});
    std::vector<char> data = DataBlock(4);
    ASSERT_EQ(WriteData(*m_store, id, 0, data), 0);

    std::vector<unsigned char> buffer(kBlock);
    EXPECT_EQ(m_store->CheckBlock(id, kStoreDisk, 0), SUCCESS);
    EXPECT_EQ(m_store->CheckBlockCRC(id, kStoreDisk, 0, buffer.data(), kBlock), SUCCESS);
    // Block 2 was never written, yet the check answers SUCCESS.
    EXPECT_EQ(m_store->CheckBlock(id, kStoreDisk, 2), SUCCESS);
    EXPECT_EQ(Detail(), "data not back up") << "a never-written block passes with its detail";

    // A failure that nothing below explained gets the check's own detail.
    const boost::uuids::uuid otherDisk = Uuid("d15c0000-0000-4000-8000-0000000000ee");
    // The snap's check leaves no detail for an unknown disk, so WithCheckDetail adds "internal
    // error". The replicated check takes the same path.
    EXPECT_EQ(m_store->CheckBlock(id, otherDisk, 0), DOES_NOT_EXIST);
    EXPECT_EQ(Detail(), "internal error");
    EXPECT_EQ(m_store->CheckReplicatedBlock(id, id, otherDisk, 0, 0), DOES_NOT_EXIST);
    EXPECT_EQ(Detail(), "internal error");
    // The full check names its own reason.
    EXPECT_EQ(m_store->CheckBlockCRC(id, otherDisk, 0, buffer.data(), kBlock), DOES_NOT_EXIST);
    EXPECT_EQ(Detail(), "disk not back up");

    // A replicated block is looked up under the caller's owner.
    EXPECT_EQ(m_store->CheckReplicatedBlock(id, Uuid("0bad0000-0000-4000-8000-000000000000"), kStoreDisk, 0, 0),
              BLOCK_DOES_NOT_EXIST);
    // With the snap's own id as the owner, the block from the plain write is found.
    EXPECT_EQ(m_store->CheckReplicatedBlock(id, id, kStoreDisk, 0, 0), SUCCESS);

    // Removing the block store directory leaves the map in place but the stored object gone. Both
    // checks then report BLOCK_DOES_NOT_EXIST, and some detail is set.
    std::filesystem::remove_all(RepoLayout::DirPath(Repo(), RepoLayout::kBlockStoreDir));
    EXPECT_EQ(m_store->CheckBlock(id, kStoreDisk, 0), BLOCK_DOES_NOT_EXIST);
    EXPECT_FALSE(Detail().empty());
    EXPECT_EQ(m_store->CheckBlockCRC(id, kStoreDisk, 0, buffer.data(), kBlock), BLOCK_DOES_NOT_EXIST);
    EXPECT_EQ(CloseSnap(id, false), SUCCESS);
}

TEST_F(StoreBlocksTest, MetadataCheckComparesTheSideFiles)
{
    const boost::uuids::uuid id = CreateSnap({DiskInfo(1, kStoreDisk)});
    ASSERT_EQ(m_store->SaveOvf(id, "machine"), SUCCESS);
    // Once both description files are saved, the metadata check passes.
    ASSERT_EQ(m_store->SaveDiskOvfList(id, {"disk"}, "DefaultVmName"), SUCCESS);
    EXPECT_EQ(m_store->CheckMetadata(id), SUCCESS);

    // The image file is rewritten with one extra byte, so it no longer matches what was saved.
    WriteWholeFile(RepoLayout::ImageFileName(Repo(), id, RepoLayout::ImageFile::Ovf), std::string(8, '\0') + "x");
    EXPECT_NE(m_store->CheckMetadata(id), SUCCESS);
    EXPECT_EQ(CloseSnap(id, false), SUCCESS);
}

TEST_F(StoreBlocksTest, StoredSizesOfBlocks)
{
    const boost::uuids::uuid id = CreateSnap({DiskInfo(3, kStoreDisk)});
    std::vector<char> data = DataBlock(5);
    ASSERT_EQ(WriteData(*m_store, id, 0, data), 0);

    const struct {
        uint64_t index;
        uint64_t size;
    } sizes[] = {{0, kBlock}, {1, 0}};
    for (const auto& s : sizes) {
        // 99 acts as a sentinel: a successful call overwrites it, and for an unknown disk it must
        // stay 99.
        uint64_t size = 99;
        EXPECT_TRUE(m_store->GetBlockSize(id, kStoreDisk, s.index, size)) << s.index;
        EXPECT_EQ(size, s.size) << s.index;
    }
    const boost::uuids::uuid otherDisk = Uuid("d15c0000-0000-4000-8000-0000000000ee");
    uint64_t size = 99;
    EXPECT_FALSE(m_store->GetBlockSize(id, otherDisk, 0, size));
    EXPECT_EQ(size, 99u);

    // The range 0 to 3 covers the whole three-block disk.
    EXPECT_EQ(m_store->RetrieveBlockSize(id, kStoreDisk, 0, 3), SUCCESS);
    EXPECT_EQ(m_store->RetrieveBlockSize(id, otherDisk, 0, 3), FAILURE) << "false becomes FAILURE";
    EXPECT_EQ(m_store->FindZeroBlockSize(id), FAILURE) << "every data block has its size";
    EXPECT_EQ(CloseSnap(id, false), SUCCESS);
}

TEST_F(StoreBlocksTest, RewritingABlockKeepsItsElement)
{
    const boost::uuids::uuid id = CreateSnap({DiskInfo(2, kStoreDisk)});
    std::vector<char> first = DataBlock(6);
    ASSERT_EQ(WriteData(*m_store, id, 0, first), 0);

    std::vector<char> second = DataBlock(7);
    // Block 0 is already in the map, so its data is replaced. Block 1 never was, so that write
    // fails with the detail a read would give.
    EXPECT_EQ(m_store->WriteBlockNotUpdateSnap(id, kStoreDisk, 0, reinterpret_cast<unsigned char*>(second.data()), kBlock,
                                               3),
              SUCCESS);
    EXPECT_EQ(m_store->WriteBlockNotUpdateSnap(id, kStoreDisk, 1, reinterpret_cast<unsigned char*>(second.data()), kBlock,
                                               3),
              FAILURE);
    EXPECT_EQ(Detail(), "restore not backup data");

    std::vector<char> read(kBlock);
    // The read returns the new data while the element keeps the old CRC.
    EXPECT_EQ(ReadData(*m_store, id, 0, read), 0);
    EXPECT_TRUE(read == second);
    uint32_t crc = 0;
    EXPECT_EQ(m_store->GetBlockSnapCRC(id, kStoreDisk, 0, crc), SUCCESS);
    EXPECT_EQ(crc, TXC::Crc32(first.data(), first.size())) << "the element still describes the first data";
    EXPECT_EQ(CloseSnap(id, false), SUCCESS);
}

// The write that the store splits into steps: owner first, data without
// touching the map, then size, bucket and CRC from the stored object.
TEST_F(StoreBlocksTest, ElementFilledInAroundAWriteThatLeavesTheMap)
{
    const boost::uuids::uuid id = CreateSnap({DiskInfo(3, kStoreDisk)});
    const boost::uuids::uuid owner = Uuid("0a0a0000-0000-4000-8000-000000000001");
    // Owner, bucket 0 and owner index 5 are set for block 0 as a data block and for block 1 as a
    // zero block, before any data exists.
    ASSERT_EQ(m_store->UpdateBlockMapBeforeWriteBlock(id, kStoreDisk, owner, 0, 5, 0, false), 0);
    ASSERT_EQ(m_store->UpdateBlockMapBeforeWriteBlock(id, kStoreDisk, owner, 0, 5, 1, true), 0);
    boost::uuids::uuid recorded{};
    EXPECT_EQ(m_store->GetBlockSnapID(id, kStoreDisk, 0, recorded), SUCCESS);
    EXPECT_EQ(recorded, owner);
    BlockAttributes attributes;
    EXPECT_EQ(m_store->GetBlockAttributes(id, kStoreDisk, 1, attributes), SUCCESS);
    EXPECT_EQ(attributes.isZeroBlock, 1);

    std::vector<char> data = DataBlock(8);
    // The data is written without touching the map, so the element still has no size.
    ASSERT_EQ(m_store->WriteBlockNotUpdateSnap(id, kStoreDisk, 0, reinterpret_cast<unsigned char*>(data.data()), kBlock, 3),
              SUCCESS);
    uint64_t size = 0;
    EXPECT_TRUE(m_store->GetBlockSize(id, kStoreDisk, 0, size)) << "asked of storage while the element has none";
    EXPECT_EQ(size, kBlock);
    // The size and bucket are now taken into the element, after which no data block lacks a size.
    EXPECT_EQ(m_store->UpdateBlockDataSizeAndBucketNum(id, owner, kStoreDisk, 0, 0), 0);
    EXPECT_EQ(m_store->FindZeroBlockSize(id), FAILURE);
    uint32_t crc = 0;
    EXPECT_EQ(m_store->GetBlockSnapCRC(id, kStoreDisk, 0, crc), SUCCESS);
    // The recorded CRC is that of the data written by WriteBlockNotUpdateSnap.
    EXPECT_EQ(crc, TXC::Crc32(data.data(), data.size()));
    EXPECT_EQ(m_store->UpdateBlockCompressedSize(id, owner, kStoreDisk, 0), SUCCESS) << "nothing to do uncompressed";
    // Changes the element's snap index from 5 to 9.
    EXPECT_EQ(m_store->UpdateBlockMapSnapIndex(id, kStoreDisk, 0, 9), 0);

    const boost::uuids::uuid otherDisk = Uuid("d15c0000-0000-4000-8000-0000000000ee");
    // Each update for a disk the snap does not have fails, with -1 or FAILURE depending on its
    // result type.
    EXPECT_EQ(m_store->UpdateBlockMapBeforeWriteBlock(id, otherDisk, owner, 0, 5, 0, false), -1);
    EXPECT_EQ(Detail(), "back up invalid disk");
    EXPECT_EQ(m_store->UpdateBlockDataSizeAndBucketNum(id, owner, otherDisk, 0, 0), -1);
    EXPECT_EQ(m_store->UpdateBlockCompressedSize(id, owner, otherDisk, 0), FAILURE);
    EXPECT_EQ(m_store->UpdateBlockMapSnapIndex(id, otherDisk, 0, 9), -1);
    // Block index 3 is outside the three-block disk.
    EXPECT_EQ(m_store->UpdateBlockMapBeforeWriteBlock(id, kStoreDisk, owner, 0, 5, 3, false), -1) << "beyond the disk";
    EXPECT_EQ(CloseSnap(id, false), SUCCESS);
}

}  // namespace
