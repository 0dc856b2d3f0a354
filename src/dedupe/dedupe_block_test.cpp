// The block metadata object over a real blocks store in a temporary
// directory. The parameters are read once per process: every test runs in a
// process of its own.
#include "dedupe_block.h"

#include "block_format.h"
#include "crc32.h"
#include "dedupe_test_util.h"
#include "dedupe_log.h"
#include "fault_io_device.h"
#include "request_id.h"
#include "task_err_message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace Dedupe {
namespace {

uint32_t U32At(const std::string& bytes, size_t offset)
{
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof(value));
    return value;
}

uint64_t U64At(const std::string& bytes, size_t offset)
{
    uint64_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof(value));
    return value;
}

void PutU32At(std::string& bytes, size_t offset, uint32_t value)
{
    std::memcpy(&bytes[offset], &value, sizeof(value));
}

// Renews the header CRC after a header field was changed on purpose.
void Reseal(std::string& bytes)
{
    PutU32At(bytes, 0, TXC::Crc32(bytes.data() + 4, 572));
}

BlockId IdOf(unsigned char first)
{
    char bytes[BlockId::kSize];
    for (size_t i = 0; i < sizeof(bytes); ++i) {
        bytes[i] = static_cast<char>(first + i);
    }
    BlockId id;
    id.Set(bytes);
    return id;
}

// A block whose every field holds a value of its own, so that a field stored
// in the wrong place or left out shows.
void FillThreeSegments(Block& block)
{
    block.SetId(IdOf(0x01));
    block.SetName("disk-1/block-7");
    block.m_header.blockCrc = 0xC0C0C0C0;
    block.m_header.blockSize = 30000;
    block.m_header.containerIdsIndex = 1;
    block.m_pContainerIds[0] = 0x1F;
    block.m_pSizeInContainers[0] = 30000;
    for (uint32_t k = 0; k < block.m_header.nIndexHs; ++k) {
        block.m_pIndexHs[k] = 0x1111111111111111ULL * (k + 1);
    }
    for (uint32_t i = 0; i < 3; ++i) {
        SegmentMD& seg = block.m_pSegmentMds[i];
        seg.offset = 10000 * i;
        seg.size = 10000;
        seg.containerId = 0x1F;
        std::memset(seg.H, 0xA0 + i, sizeof(seg.H));
    }
    block.m_header.segmentIndex = 3;
}

bool SameHeader(const BlockHeader& a, const BlockHeader& b)
{
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

bool SameArrays(const Block& a, const Block& b)
{
    const uint32_t nC = a.m_header.nContainers;
    return nC == b.m_header.nContainers && a.m_header.nIndexHs == b.m_header.nIndexHs &&
           std::memcmp(a.m_pContainerIds.get(), b.m_pContainerIds.get(), 8 * nC) == 0 &&
           std::memcmp(a.m_pSizeInContainers.get(), b.m_pSizeInContainers.get(), 4 * nC) == 0 &&
           std::memcmp(a.m_pIndexHs.get(), b.m_pIndexHs.get(), 8 * a.m_header.nIndexHs) == 0 &&
           std::memcmp(a.m_pSegmentMds.get(), b.m_pSegmentMds.get(), 40 * 3) == 0;
}

class BlockTest : public BlockStoreFixture {
protected:
    // Saves the block of FillThreeSegments and returns the object's bytes.
    std::string SaveThreeSegments()
    {
        Block block;
        FillThreeSegments(block);
        EXPECT_EQ(block.SaveBlockMd(m_info), ENGINE_STATUS_SUCCESS);
        return ReadWholeFile(ObjectPath(block.GetId()));
    }

    void Store(const std::string& bytes)
    {
        WriteWholeFile(ObjectPath(IdOf(0x01)), bytes);
    }

    // The names of the objects of the store.
    std::vector<std::string> StoredNames() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(StorePath())) {
            if (entry.is_regular_file()) {
                names.push_back(entry.path().filename().string());
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    static std::string Detail()
    {
        return TaskErrMessage::GetInstance()->EmptyMsg() ? ""
                                                         : TaskErrMessage::GetInstance()->GetErrorMessage().msgList[0];
    }
};

TEST_F(BlockTest, SavedObjectFollowsTheFormatAndLoadsBack)
{
    Start();
    Block written;
    FillThreeSegments(written);
    ASSERT_EQ(written.SaveBlockMd(m_info), ENGINE_STATUS_SUCCESS);

    const std::string bytes = ReadWholeFile(ObjectPath(written.GetId()));
    ASSERT_EQ(bytes.size(), 776U);
    EXPECT_EQ(U32At(bytes, 0), TXC::Crc32(bytes.data() + 4, 572));
    EXPECT_EQ(U32At(bytes, 4), TXC::Crc32(bytes.data() + 576, 200));
    EXPECT_EQ(U32At(bytes, 8), 0xC0C0C0C0U);
    EXPECT_EQ(U32At(bytes, 12), 30000U);
    EXPECT_EQ(U32At(bytes, 16), 3U);     // segmentIndex
    EXPECT_EQ(U32At(bytes, 20), 1U);     // containerIdsIndex
    EXPECT_EQ(U32At(bytes, 24), 4U);     // nContainers
    EXPECT_EQ(U32At(bytes, 28), 4U);     // nIndexHs
    EXPECT_EQ(U32At(bytes, 32), 2048U);  // nSegmentMD
    EXPECT_EQ(bytes.substr(36, 20), std::string(IdOf(0x01).m_id, 20));
    EXPECT_EQ(bytes.substr(56, 15), std::string("disk-1/block-7", 15));
    EXPECT_EQ(bytes.substr(71, 497), std::string(497, '\0'));  // the rest of the name field
    EXPECT_EQ(U64At(bytes, 568), 0U);                          // reserved01, reserved02
    EXPECT_EQ(U64At(bytes, 576), 0x1FU);                       // container slot 0
    EXPECT_EQ(U64At(bytes, 584), 0U);                          // slot 1
    EXPECT_EQ(U32At(bytes, 608), 30000U);                      // size in container 0
    EXPECT_EQ(U64At(bytes, 624), 0x1111111111111111ULL);       // fingerprint 0
    EXPECT_EQ(U64At(bytes, 648), 0x4444444444444444ULL);       // fingerprint 3
    EXPECT_EQ(U32At(bytes, 656 + 40), 10000U);                 // segment 1's offset
    EXPECT_EQ(U64At(bytes, 656 + 80 + 8), 0x1FU);              // segment 2's container
    EXPECT_EQ(static_cast<unsigned char>(bytes[656 + 80 + 16]), 0xA2);

    Block loaded;
    ASSERT_EQ(loaded.LoadBlockMd(written.GetId(), m_info), ENGINE_STATUS_SUCCESS);
    EXPECT_TRUE(SameHeader(loaded.m_header, written.m_header));
    EXPECT_TRUE(SameArrays(loaded, written));
    EXPECT_TRUE(BlockExist(m_info, written.GetId()));
    EXPECT_FALSE(BlockExist(m_info, IdOf(0x02)));

    // A stored block is never written over, and the refused save leaves
    // nothing behind.
    written.m_header.segmentIndex = 1;
    EXPECT_EQ(written.SaveBlockMd(m_info), DEDUPE_IO_ERROR);
    EXPECT_EQ(ReadWholeFile(ObjectPath(written.GetId())), bytes);
    EXPECT_EQ(StoredNames(), std::vector<std::string>{written.GetId().ToString()});
}

// The object is written under a temporary name, synced, renamed and its name
// synced, in this order: a crash at any step leaves the block's name as it
// was. A step that fails fails the save and takes its object away again.
TEST_F(BlockTest, SaveReachesTheNameOnlyWholeAndSynced)
{
    Start();
    const auto faults = std::make_shared<IOFaults>();
    const FaultStorageUnit unit(m_dir.Path(), faults);
    Block block;
    FillThreeSegments(block);
    const std::string temporary = ObjectPath(block.GetId()) + kBlockTemporarySuffix;
    ASSERT_EQ(block.SaveBlockMd(m_info), ENGINE_STATUS_SUCCESS);
    const std::string folder = std::filesystem::path(temporary).parent_path().string();
    // First the folders that the write made in the empty directory, each in
    // the folder that holds it.
    const std::filesystem::path store = std::filesystem::path(folder).parent_path();
    EXPECT_EQ(faults->Synced(), (std::vector<std::string>{store.parent_path().parent_path(), store.parent_path(),
                                                          store, temporary, folder}));
    // The rename is the last step under the temporary name, and the sync of
    // the folder follows it.
    const std::vector<IOFaults::Kind> temporarySteps = faults->Calls(kBlockTemporarySuffix);
    ASSERT_FALSE(temporarySteps.empty());
    EXPECT_EQ(temporarySteps.back(), IOFaults::kRename);
    const std::vector<IOFaults::Kind> steps = faults->Calls("");
    const auto rename = std::find(steps.begin(), steps.end(), IOFaults::kRename);
    EXPECT_NE(std::find(rename, steps.end(), IOFaults::kSync), steps.end());
    EXPECT_EQ(StoredNames(), std::vector<std::string>{block.GetId().ToString()});

    const struct {
        const char* label;
        IOFaults::Kind kind;
        const char* suffix;
        int nth;
    } failures[] = {
        {"write", IOFaults::kWrite, kBlockTemporarySuffix, 1},
        {"sync of the object", IOFaults::kSync, kBlockTemporarySuffix, 1},
        {"rename", IOFaults::kRename, kBlockTemporarySuffix, 1},
        {"sync of the folder", IOFaults::kSync, folder.c_str(), 1},
    };
    for (const auto& failure : failures) {
        std::filesystem::remove(ObjectPath(block.GetId()));
        faults->Clear();
        faults->FailNth(failure.kind, failure.suffix, failure.nth);
        EXPECT_EQ(block.SaveBlockMd(m_info), DEDUPE_IO_ERROR) << failure.label;
        EXPECT_EQ(StoredNames(), std::vector<std::string>{}) << failure.label;
    }
}

// Every damage of a stored object is refused, with the calling thread's task
// error detail where there is one, and leaves the loading block as it was.
TEST_F(BlockTest, DamagedObjectsAreRefused)
{
    Start();
    const std::string good = SaveThreeSegments();
    const auto flip = [](size_t offset) {
        return [offset](std::string& bytes) { bytes[offset] = static_cast<char>(bytes[offset] ^ 0x01); };
    };
    const auto cut = [](size_t length) { return [length](std::string& bytes) { bytes.resize(length); }; };
    const struct {
        const char* label;
        std::function<void(std::string&)> damage;
        EngineRetCode expected;
        const char* detail;
    } cases[] = {
        {"header CRC, first byte", flip(0), DEDUPE_CRC_ERROR, "CRC mismatch."},
        {"header CRC, last byte", flip(3), DEDUPE_CRC_ERROR, "CRC mismatch."},
        {"metadata CRC", flip(4), DEDUPE_CRC_ERROR, "CRC mismatch."},
        {"segmentIndex", flip(16), DEDUPE_CRC_ERROR, "CRC mismatch."},
        {"name", flip(60), DEDUPE_CRC_ERROR, "CRC mismatch."},
        {"name bytes after the NUL", flip(500), DEDUPE_CRC_ERROR, "CRC mismatch."},
        {"reserved02", flip(575), DEDUPE_CRC_ERROR, "CRC mismatch."},
        {"container id", flip(576), DEDUPE_CRC_ERROR, "CRC mismatch."},
        {"fingerprint", flip(640), DEDUPE_CRC_ERROR, "CRC mismatch."},
        {"segment record", flip(700), DEDUPE_CRC_ERROR, "CRC mismatch."},
        {"last byte", flip(775), DEDUPE_CRC_ERROR, "CRC mismatch."},
        // Short, but by its damaged header not so short as a write cut
        // short leaves: a block, with references of its own.
        {"cut inside the arrays, header CRC",
         [&](std::string& bytes) {
             flip(0)(bytes);
             cut(700)(bytes);
         },
         DEDUPE_CRC_ERROR, "CRC mismatch."},
    };
    for (const auto& c : cases) {
        std::string bytes = good;
        c.damage(bytes);
        Store(bytes);
        Block block;
        block.SetName("kept");
        block.m_pContainerIds[0] = 7;
        const BlockHeader before = block.m_header;
        TaskErrMessage::GetInstance()->CleanErrorMessage();

        bool cutShort = true;
        EXPECT_EQ(block.LoadBlockMd(IdOf(0x01), m_info, &cutShort), c.expected) << c.label;
        EXPECT_FALSE(cutShort) << c.label;
        EXPECT_EQ(Detail(), c.detail) << c.label;
        EXPECT_TRUE(SameHeader(block.m_header, before)) << c.label;
        EXPECT_EQ(block.m_pContainerIds[0], 7U) << c.label;
        // A damaged block keeps its name.
        EXPECT_TRUE(BlockExist(m_info, IdOf(0x01))) << c.label;
        EXPECT_FALSE(RemoveBlockLeftover(m_info, IdOf(0x01))) << c.label;
        EXPECT_EQ(ReadWholeFile(ObjectPath(IdOf(0x01))), bytes) << c.label;
    }

    // A sound object stored under another block's name: taken over, a
    // delete would drop that block's index entries and references.
    const std::string elsewhere = ObjectPath(IdOf(0x02));
    std::filesystem::create_directories(std::filesystem::path(elsewhere).parent_path());
    WriteWholeFile(elsewhere, good);
    Block other;
    const BlockHeader before = other.m_header;
    TaskErrMessage::GetInstance()->CleanErrorMessage();
    EXPECT_EQ(other.LoadBlockMd(IdOf(0x02), m_info), DEDUPE_IO_ERROR);
    EXPECT_EQ(Detail(), "IO Error");
    EXPECT_TRUE(SameHeader(other.m_header, before));
    EXPECT_TRUE(Logged("ERR", "DedupeSS",
                       " object of block " + IdOf(0x01).ToString() + " stored as block " + IdOf(0x02).ToString()));

    std::filesystem::remove(ObjectPath(IdOf(0x01)));
    Block block;
    bool cutShort = true;
    EXPECT_EQ(block.LoadBlockMd(IdOf(0x01), m_info, &cutShort), DEDUPE_NOT_FOUND);
    EXPECT_FALSE(cutShort) << "absent";
    EXPECT_TRUE(Logged("ERR", "DedupeSS", "blockMDfile not exit,blockId= " + IdOf(0x01).ToString()));
}

// An object under a block's name that ends before the bytes its start
// declares is what a write of earlier versions, which wrote the object in
// place, left when it was cut short: never acknowledged, it is no block. It
// loads as a missing one, does not hold the name against a write, and is
// what RemoveBlockLeftover takes away; only the store's size tells, never a
// read that came back short.
TEST_F(BlockTest, ObjectsThatAWriteCutShortLeftAreNone)
{
    Start();
    const std::string good = SaveThreeSegments();
    for (const size_t length : {0, 1, 575, 576, 700, 775}) {
        Store(good.substr(0, length));
        Block block;
        const BlockHeader before = block.m_header;
        TaskErrMessage::GetInstance()->CleanErrorMessage();
        bool cutShort = false;
        EXPECT_EQ(block.LoadBlockMd(IdOf(0x01), m_info, &cutShort), DEDUPE_NOT_FOUND) << length;
        EXPECT_TRUE(cutShort) << length;
        EXPECT_EQ(Detail(), "") << length;
        EXPECT_TRUE(SameHeader(block.m_header, before)) << length;
        EXPECT_FALSE(BlockExist(m_info, IdOf(0x01))) << length;
        EXPECT_TRUE(RemoveBlockLeftover(m_info, IdOf(0x01))) << length;
        EXPECT_FALSE(std::filesystem::exists(ObjectPath(IdOf(0x01)))) << length;
    }
    EXPECT_TRUE(Logged("WARN", "DedupeSS", " blockMDfile cut short by an interrupted write, counts as none"));

    // A save takes the name over from such an object. The write that left
    // it stored references that no block names now: the domain is to be
    // recounted.
    EXPECT_FALSE(m_info.recountNeeded);
    Store(good.substr(0, 700));
    Block block;
    FillThreeSegments(block);
    ASSERT_EQ(block.SaveBlockMd(m_info), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(ReadWholeFile(ObjectPath(IdOf(0x01))), good);
    EXPECT_EQ(StoredNames(), std::vector<std::string>{IdOf(0x01).ToString()});
    EXPECT_TRUE(m_info.recountNeeded);

    // Reads that fail are no evidence of a short object.
    const auto faults = std::make_shared<IOFaults>();
    const FaultStorageUnit unit(m_dir.Path(), faults);
    faults->FailNth(IOFaults::kRead, IdOf(0x01).ToString(), 1);
    faults->FailNth(IOFaults::kRead, IdOf(0x01).ToString(), 2);
    EXPECT_EQ(block.LoadBlockMd(IdOf(0x01), m_info), DEDUPE_IO_ERROR);
    EXPECT_TRUE(BlockExist(m_info, IdOf(0x01)));
    EXPECT_EQ(ReadWholeFile(ObjectPath(IdOf(0x01))), good);
}

// A store that cannot tell whether the object is there (a stat that failed
// with EIO, ENOMEM or EACCES) makes no absent block: the object is not read,
// holds its name against a write and is never taken for a leftover, sound or
// cut short.
TEST_F(BlockTest, ExistenceThatCannotBeToldIsNoAbsence)
{
    Start();
    const std::string good = SaveThreeSegments();
    const auto faults = std::make_shared<IOFaults>();
    const FaultStorageUnit unit(m_dir.Path(), faults);
    faults->SetFileExists([](const std::string& path, boost::logic::tribool stored) {
        return IOFaults::EndsWith(path, IdOf(0x01).ToString()) ? boost::logic::tribool(boost::logic::indeterminate)
                                                               : stored;
    });
    for (const std::string& stored : {good, good.substr(0, 700)}) {
        Store(stored);
        Block block;
        const BlockHeader before = block.m_header;
        TaskErrMessage::GetInstance()->CleanErrorMessage();
        bool cutShort = true;
        EXPECT_EQ(block.LoadBlockMd(IdOf(0x01), m_info, &cutShort), DEDUPE_IO_ERROR) << stored.size();
        EXPECT_FALSE(cutShort) << stored.size();
        EXPECT_EQ(Detail(), "IO Error") << stored.size();
        EXPECT_TRUE(SameHeader(block.m_header, before)) << stored.size();
        EXPECT_TRUE(BlockExist(m_info, IdOf(0x01))) << stored.size();
        EXPECT_FALSE(RemoveBlockLeftover(m_info, IdOf(0x01))) << stored.size();
        EXPECT_EQ(ReadWholeFile(ObjectPath(IdOf(0x01))), stored) << stored.size();
    }
    EXPECT_TRUE(Logged("ERR", "DedupeSS", " blockMDfile existence unknown, blockId= " + IdOf(0x01).ToString()));
}

// A stored object whose counts do not fit the loading block is refused
// before anything is copied; one written with smaller capacities loads, and
// the slots it does not have read 0.
TEST_F(BlockTest, CapacitiesAndCountsDecideWhatLoads)
{
    Start();
    const struct {
        const char* label;
        uint32_t writerContainers, writerHs, writerSegmentMin;
        uint32_t readerContainers, readerHs, readerSegmentMin;
        int32_t storedSegmentIndex;     // set after the save, header resealed; 3 keeps the object
        int32_t storedContainerIdsIndex;
        EngineRetCode expected;
    } cases[] = {
        {"same capacities", 4, 4, 2048, 4, 4, 2048, 3, 1, ENGINE_STATUS_SUCCESS},
        {"more container slots stored", 8, 4, 2048, 4, 4, 2048, 3, 1, DEDUPE_GENERAL_ERROR},
        {"fewer container slots stored", 4, 4, 2048, 8, 4, 2048, 3, 1, ENGINE_STATUS_SUCCESS},
        {"more fingerprints stored", 4, 8, 2048, 4, 4, 2048, 3, 1, DEDUPE_GENERAL_ERROR},
        {"fewer fingerprints stored", 4, 2, 2048, 4, 4, 2048, 3, 1, ENGINE_STATUS_SUCCESS},
        {"more segment slots stored", 4, 4, 1024, 4, 4, 2048, 3, 1, DEDUPE_GENERAL_ERROR},
        {"fewer segment slots stored", 4, 4, 4096, 4, 4, 2048, 3, 1, ENGINE_STATUS_SUCCESS},
        // Counts in use that contradict the object's own capacities: damaged.
        {"negative segmentIndex", 4, 4, 2048, 4, 4, 2048, -1, 1, DEDUPE_IO_ERROR},
        {"segmentIndex above the stored slots", 4, 4, 4096, 4, 4, 2048, 1025, 1, DEDUPE_IO_ERROR},
        {"segmentIndex above the slots", 4, 4, 2048, 4, 4, 2048, 2049, 1, DEDUPE_IO_ERROR},
        {"negative containerIdsIndex", 4, 4, 2048, 4, 4, 2048, 3, -1, DEDUPE_IO_ERROR},
        {"containerIdsIndex above the slots", 4, 4, 2048, 4, 4, 2048, 3, 5, DEDUPE_IO_ERROR},
    };
    for (const auto& c : cases) {
        const auto writerParams = MakeParams(c.writerContainers, c.writerHs, c.writerSegmentMin);
        Block writer(writerParams.get());
        FillThreeSegments(writer);
        std::filesystem::remove(ObjectPath(writer.GetId()));
        ASSERT_EQ(writer.SaveBlockMd(m_info), ENGINE_STATUS_SUCCESS) << c.label;
        std::string bytes = ReadWholeFile(ObjectPath(writer.GetId()));
        PutU32At(bytes, 16, static_cast<uint32_t>(c.storedSegmentIndex));
        PutU32At(bytes, 20, static_cast<uint32_t>(c.storedContainerIdsIndex));
        Reseal(bytes);
        Store(bytes);

        const auto readerParams = MakeParams(c.readerContainers, c.readerHs, c.readerSegmentMin);
        Block reader(readerParams.get());
        // A block reused without Reset: slots the object does not have must
        // not keep what they held.
        for (uint32_t k = 0; k < c.readerContainers; ++k) {
            reader.m_pContainerIds[k] = 0xEE;
            reader.m_pSizeInContainers[k] = 0xEE;
        }
        for (uint32_t k = 0; k < c.readerHs; ++k) {
            reader.m_pIndexHs[k] = 0xEE;
        }
        const BlockHeader before = reader.m_header;
        TaskErrMessage::GetInstance()->CleanErrorMessage();

        ASSERT_EQ(reader.LoadBlockMd(writer.GetId(), m_info), c.expected) << c.label;
        if (c.expected != ENGINE_STATUS_SUCCESS) {
            EXPECT_EQ(Detail(), c.expected == DEDUPE_IO_ERROR ? "IO Error" : "") << c.label;
            EXPECT_TRUE(SameHeader(reader.m_header, before)) << c.label;
            EXPECT_EQ(reader.m_pContainerIds[0], 0xEEU) << c.label;
            continue;
        }
        // The block keeps its own capacities.
        EXPECT_EQ(reader.m_header.nContainers, c.readerContainers) << c.label;
        EXPECT_EQ(reader.m_header.nIndexHs, c.readerHs) << c.label;
        EXPECT_EQ(reader.m_header.nSegmentMD, kBlockSize / c.readerSegmentMin) << c.label;
        EXPECT_EQ(reader.m_header.segmentIndex, 3) << c.label;
        EXPECT_EQ(reader.m_pContainerIds[0], 0x1FU) << c.label;
        for (uint32_t k = 1; k < c.readerContainers; ++k) {
            EXPECT_EQ(reader.m_pContainerIds[k], 0U) << c.label << ", slot " << k;
            EXPECT_EQ(reader.m_pSizeInContainers[k], 0U) << c.label << ", slot " << k;
        }
        for (uint32_t k = 0; k < c.readerHs; ++k) {
            const uint64_t expected = k < c.writerHs ? 0x1111111111111111ULL * (k + 1) : 0;
            EXPECT_EQ(reader.m_pIndexHs[k], expected) << c.label << ", fingerprint " << k;
        }
        EXPECT_EQ(std::memcmp(reader.m_pSegmentMds.get(), writer.m_pSegmentMds.get(), 3 * sizeof(SegmentMD)), 0)
            << c.label;
    }
    EXPECT_TRUE(Logged("ERR", "DedupeSS", " 4<8? 4<4? 2048<2048?"));
}

// A block cut into the smallest segments fills its whole segment table: the
// object of 2048 records loads back whole.
TEST_F(BlockTest, ObjectOfAFullSegmentTableLoads)
{
    Start();
    Block block;
    FillThreeSegments(block);
    ASSERT_EQ(block.m_header.nSegmentMD, 2048U);
    for (uint32_t i = 0; i < block.m_header.nSegmentMD; ++i) {
        SegmentMD& seg = block.m_pSegmentMds[i];
        seg.offset = 2048 * i;
        seg.size = 2048;
        seg.containerId = 0x1F;
        std::memcpy(seg.H, &i, sizeof(i));
    }
    block.m_header.segmentIndex = 2048;
    ASSERT_EQ(block.SaveBlockMd(m_info), ENGINE_STATUS_SUCCESS);

    Block loaded;
    ASSERT_EQ(loaded.LoadBlockMd(block.GetId(), m_info), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(loaded.m_header.segmentIndex, 2048);
    EXPECT_EQ(std::memcmp(loaded.m_pSegmentMds.get(), block.m_pSegmentMds.get(), 2048 * sizeof(SegmentMD)), 0);
}

// A name field without a terminator, under a right header CRC, still loads
// as a name of at most 511 characters.
TEST_F(BlockTest, LoadedNameIsAlwaysTerminated)
{
    Start();
    std::string bytes = SaveThreeSegments();
    std::fill(bytes.begin() + 56, bytes.begin() + 568, 'n');
    Reseal(bytes);
    Store(bytes);
    Block block;
    ASSERT_EQ(block.LoadBlockMd(IdOf(0x01), m_info), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(std::string(block.m_header.blockName), std::string(511, 'n'));
}

TEST_F(BlockTest, ResetClearsAllButCapacitiesAndSegmentRecords)
{
    Start();
    Block block;
    FillThreeSegments(block);
    block.Reset();
    BlockHeader cleared;
    cleared.nContainers = 4;
    cleared.nIndexHs = 4;
    cleared.nSegmentMD = 2048;
    EXPECT_TRUE(SameHeader(block.m_header, cleared));
    for (uint32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(block.m_pContainerIds[k], 0U);
        EXPECT_EQ(block.m_pSizeInContainers[k], 0U);
        EXPECT_EQ(block.m_pIndexHs[k], 0U);
    }
    EXPECT_EQ(block.m_pSegmentMds[2].offset, 20000U);
}

TEST_F(BlockTest, SetNameKeepsTheFirst511Characters)
{
    Start();
    Block block;
    std::string longName(600, 'x');
    longName[510] = 'L';
    block.SetName(longName);
    EXPECT_EQ(std::string(block.m_header.blockName), longName.substr(0, 511));

    // A shorter name leaves nothing of the longer one behind its terminator.
    block.SetName("short");
    EXPECT_EQ(std::string(block.m_header.blockName), "short");
    EXPECT_EQ(std::string(block.m_header.blockName + 6, 505), std::string(505, '\0'));

    block.SetName("");
    EXPECT_EQ(block.m_header.blockName[0], '\0');
}

TEST_F(BlockTest, CheckCrcComparesTheRebuiltData)
{
    Start();
    std::vector<unsigned char> data(50000);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<unsigned char>(i * 7 + i / 251);
    }
    Block written;
    written.SetId(IdOf(0x01));
    ASSERT_EQ(written.SegmentBlock(data.data(), static_cast<uint32_t>(data.size()), nullptr, {}),
              ENGINE_STATUS_SUCCESS);
    ASSERT_EQ(written.SaveBlockMd(m_info), ENGINE_STATUS_SUCCESS);
    Block loaded;
    ASSERT_EQ(loaded.LoadBlockMd(IdOf(0x01), m_info), ENGINE_STATUS_SUCCESS);

    EXPECT_EQ(loaded.CheckCrc(data.data()), ENGINE_STATUS_SUCCESS);
    data[49999] ^= 0x80;
    EXPECT_EQ(loaded.CheckCrc(data.data()), DEDUPE_CRC_ERROR);
    EXPECT_TRUE(Logged("ERR", "DedupeSS", "crc check failed expected " + std::to_string(loaded.m_header.blockCrc)));
}

TEST_F(BlockTest, SaveAndLoadFeedTheTransferAccumulators)
{
    Start();
    m_info.stats.guiReadBytes = std::make_shared<Accumulator>(ACCUMULATOR_SCOPE_GENERAL_CONTEXT, "", "read bytes");
    m_info.stats.guiWriteBytes = std::make_shared<Accumulator>(ACCUMULATOR_SCOPE_GENERAL_CONTEXT, "", "write bytes");
    Block block;
    FillThreeSegments(block);
    ASSERT_EQ(block.SaveBlockMd(m_info), ENGINE_STATUS_SUCCESS);
    ASSERT_EQ(block.LoadBlockMd(block.GetId(), m_info), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(m_info.stats.guiWriteBytes->toAccumulatorMsg().value(), 776.0);
    EXPECT_EQ(m_info.stats.guiReadBytes->toAccumulatorMsg().value(), 776.0);
    EXPECT_EQ(m_info.stats.guiReadBytes->toAccumulatorMsg().count(), 1U);
}

// With DedupeLog on, a save and a delete leave their operation-log lines,
// the delete of a missing object included.
TEST_F(BlockTest, OperationLogLines)
{
    Start("DedupeLog=1\n");
    TSP_RequestID.reset(0x2A);
    Block block;
    FillThreeSegments(block);
    ASSERT_EQ(block.SaveBlockMd(m_info), ENGINE_STATUS_SUCCESS);
    ASSERT_EQ(DeleteBlock(m_info, block.GetId()), ENGINE_STATUS_SUCCESS);
    EXPECT_FALSE(BlockExist(m_info, block.GetId()));
    EXPECT_EQ(DeleteBlock(m_info, block.GetId()), ENGINE_STATUS_SUCCESS);
    deleteDedupeLogFilePoint();
    TSP_RequestID.reset(0);

    const std::string bid = block.GetId().ToString();
    std::vector<std::string> lines;
    for (const std::string& line : SplitLines(ReadWholeFile(LogDir() + "/TXC_Dedupe.log"))) {
        lines.push_back(line.substr(line.find("] ") + 2));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "WriteBlock, rid=2a, bid=" + bid + ", cids=1f,0,0,0\r",
                         "DeleteBlock, rid=2a, bid=" + bid + "\r",
                         "DeleteBlock, rid=2a, bid=" + bid + "\r",
                     }));
}

// A block whose store gives no object is neither written nor read.
TEST_F(BlockTest, StoreWithoutObjectsFailsCleanly)
{
    Start();
    m_info.blockOBM = nullptr;
    Block block;
    FillThreeSegments(block);
    EXPECT_EQ(block.SaveBlockMd(m_info), DEDUPE_IO_ERROR);
    EXPECT_EQ(block.LoadBlockMd(block.GetId(), m_info), DEDUPE_IO_ERROR);
    EXPECT_TRUE(BlockExist(m_info, block.GetId()));
    EXPECT_EQ(DeleteBlock(m_info, block.GetId()), DEDUPE_GENERAL_ERROR);
}

// A directory where the object belongs: the store can neither write, read
// nor remove it, and each operation says so.
TEST_F(BlockTest, StoreFailuresAreReported)
{
    Start();
    Block block;
    FillThreeSegments(block);
    std::filesystem::create_directories(ObjectPath(block.GetId()) + "/in-the-way");
    TaskErrMessage::GetInstance()->CleanErrorMessage();

    EXPECT_EQ(block.SaveBlockMd(m_info), DEDUPE_IO_ERROR);
    EXPECT_TRUE(Logged("ERR", "DedupeSS", " Rename failed, id=" + block.GetId().ToString()));
    bool cutShort = true;
    EXPECT_EQ(block.LoadBlockMd(block.GetId(), m_info, &cutShort), DEDUPE_IO_ERROR);
    EXPECT_FALSE(cutShort);
    EXPECT_EQ(Detail(), "IO Error");
    EXPECT_EQ(DeleteBlock(m_info, block.GetId()), DEDUPE_GENERAL_ERROR);
    EXPECT_TRUE(Logged("ERR", "DedupeSS", " Remove failed, id=" + block.GetId().ToString()));
    EXPECT_TRUE(std::filesystem::is_directory(ObjectPath(block.GetId())));
}

// Counts that do not fit the block's own room are never written.
TEST_F(BlockTest, SaveRefusesCountsBeyondTheBlocksRoom)
{
    Start();
    for (const int32_t segmentIndex : {-1, 2049}) {
        Block block;
        FillThreeSegments(block);
        block.m_header.segmentIndex = segmentIndex;
        EXPECT_EQ(block.SaveBlockMd(m_info), DEDUPE_GENERAL_ERROR) << segmentIndex;
        EXPECT_FALSE(std::filesystem::exists(ObjectPath(block.GetId()))) << segmentIndex;
    }
    for (const int32_t containerIdsIndex : {-1, 5}) {
        Block block;
        FillThreeSegments(block);
        block.m_header.containerIdsIndex = containerIdsIndex;
        EXPECT_EQ(block.SaveBlockMd(m_info), DEDUPE_GENERAL_ERROR) << containerIdsIndex;
        EXPECT_FALSE(std::filesystem::exists(ObjectPath(block.GetId()))) << containerIdsIndex;
    }
}

TEST_F(BlockTest, BlockWithoutParametersIsNotUsable)
{
    Start();
    Block block(nullptr);
    EXPECT_FALSE(block.Allocated());
    block.Reset();
    EXPECT_EQ(block.SaveBlockMd(m_info), ENGINE_STATUS_ALLOC_FAILED);
    EXPECT_EQ(block.LoadBlockMd(IdOf(0x01), m_info), DEDUPE_ALLOC_FAILED);
    unsigned char byte = 0;
    EXPECT_EQ(block.SegmentBlock(&byte, 1, nullptr, {}), DEDUPE_ALLOC_FAILED);
    EXPECT_TRUE(Logged("ERR", "DedupeSS", " Alocation failed!"));
}

}  // namespace
}  // namespace Dedupe
