// A container's two objects: names, formats, saving, loading, checking and
// new ids, over real stores in a temporary directory.
#include "dedupe_container.h"

#include "dedupe_configured_test_util.h"
#include "dedupe_container_test_util.h"
#include "fault_io_device.h"
#include "persistence_file.h"

#include <gtest/gtest.h>
#include <lz4.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace Dedupe {
namespace {

namespace fs = std::filesystem;

using ContainerTest = ContainerFixture;

// Each mode is streamed and the text is compared. Only READ, UPDATE and WRITE print their own
// names; CHECK, CREATE and the out-of-range value 7 all print INVALID. The mode's integer is
// attached to a failure so that it names the case.
TEST(ContainerModeTest, TextForm)
{
    const std::pair<ContainerMode, const char*> cases[] = {
        {READ, "READ"},      {UPDATE, "UPDATE"},   {WRITE, "WRITE"},
        {CHECK, "INVALID"},  {CREATE, "INVALID"},  {static_cast<ContainerMode>(7), "INVALID"},
    };
    for (const auto& [mode, text] : cases) {
        std::ostringstream out;
        out << mode;
        EXPECT_EQ(out.str(), text) << static_cast<int>(mode);
    }
}

TEST_F(ContainerTest, IdNamesTheContainer)
{
    // A default container has an empty id text and an entry table of 2048 before any id is set.
    Container container;
    EXPECT_STREQ(container.m_containerIdStr, "");
    EXPECT_EQ(container.m_header.nSegments, 2048U);
    // SetId also writes the id as 16 upper-case hex digits into m_containerIdStr, which is the
    // form kIdText holds.
    container.SetId(kId);
    EXPECT_EQ(container.GetId(), kId);
    EXPECT_STREQ(container.m_containerIdStr, kIdText);

    // Naming a named container again is logged and still happens.
    container.SetId(0xABCDEF0123456789ULL);
    EXPECT_STREQ(container.m_containerIdStr, "ABCDEF0123456789");
    // The log line gives the old id and the new one in decimal: 31 is kId (hex 1F), and
    // 12379813738877118345 is 0xABCDEF0123456789.
    EXPECT_TRUE(Logged("ERR", kModule, "m_header.containerId = 31, containerId = 12379813738877118345"));

    // Reset keeps the text; the next id replaces it.
    container.Reset();
    // Reset clears the id to NullContainerId but leaves m_containerIdStr as it was. Until SetId
    // runs again, the text names an id the container no longer has.
    EXPECT_EQ(container.GetId(), NullContainerId);
    EXPECT_STREQ(container.m_containerIdStr, "ABCDEF0123456789");
    container.SetId(kId);
    EXPECT_STREQ(container.m_containerIdStr, kIdText);
}

TEST_F(ContainerTest, EmptyContainerSavesAHeaderAndNoData)
{
    const auto container = NewContainer();
    // With no segments added, the data save succeeds without making a data object, while the
    // metadata save writes a header alone.
    EXPECT_EQ(container->SaveDataFile(m_info), ENGINE_STATUS_SUCCESS);
    ASSERT_EQ(container->SaveContainerMD(m_info), ENGINE_STATUS_SUCCESS);
    EXPECT_TRUE(fs::exists(MdFile()));
    EXPECT_FALSE(fs::exists(DataFile()));

    // The header as read here: bytes 0-3 hold the CRC of bytes 4-39 and bytes 4-7 the CRC of the
    // entries. Then come the entry count at 8, the table size at 12 and the 64-bit id at 16. The
    // rest is deletedSpace, dataSize, data CRC and a zero word, all zero for an empty container.
    const std::string record = StoredRecord();
    ASSERT_EQ(record.size(), 40U);
    EXPECT_EQ(GetU32(record, 0), ZlibCrc(record, 4, 36));
    EXPECT_EQ(GetU32(record, 4), 0U);  // the CRC of no entries
    EXPECT_EQ(GetU32(record, 8), 0U);
    EXPECT_EQ(GetU32(record, 12), 2048U);
    EXPECT_EQ(GetU64(record, 16), kId);
    EXPECT_EQ(record.substr(24), std::string(16, '\0'));
    // Only the 40 record bytes count as written, because no data bytes went out.
    EXPECT_EQ(Accumulated(m_info.stats.guiWriteBytes), 40.0);

    // Without a data object the container does not count as existing.
    EXPECT_EQ(container->Check(m_info), DEDUPE_NOT_FOUND);

    const auto loaded = NewContainer();
    // A fresh container loads the record and then the absent data object. With dataSize 0 both
    // offsets stay 0, and only the 40 record bytes count as read.
    ASSERT_EQ(loaded->LoadContainerMD(m_info, LATEST_VERSION), ENGINE_STATUS_SUCCESS);
    ASSERT_EQ(loaded->LoadDataFile(m_info), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(loaded->m_dataFileOffset, 0U);
    EXPECT_EQ(loaded->m_dataFileOffsetStart, 0U);
    EXPECT_EQ(Accumulated(m_info.stats.guiReadBytes), 40.0);
}

TEST_F(ContainerTest, StoredLayoutOfTwoEntries)
{
    // A segment that compresses and one that does not, with compression on.
    const std::vector<char> block = MixedBlock();
    SegmentMD text = SegmentOf(block, 0, 6000);
    SegmentMD noise = SegmentOf(block, 65536, 5000);
    const auto container = NewContainer();
    // AddNew returns the stored size. Below 6000 means the LZ4 output was kept; exactly 5000 means
    // the raw bytes were.
    const uint32_t textStored = AddNew(*container, block, text, true);
    const uint32_t noiseStored = AddNew(*container, block, noise, true);
    ASSERT_LT(textStored, 6000U);
    ASSERT_EQ(noiseStored, 5000U);
    // Deleting sets the second entry's reference count to 0 and counts its stored bytes in
    // deletedSpace. The entry and its bytes still stay in the record and in the data object.
    ASSERT_EQ(container->DeleteSegment(noise), ENGINE_STATUS_SUCCESS);  // a dead entry is stored too
    Save(*container);
    EXPECT_EQ(container->Check(m_info), ENGINE_STATUS_SUCCESS);

    const std::string record = StoredRecord();
    const std::string data = ReadWholeFile(DataFile());
    // Each entry takes 36 bytes after the 40-byte header, so two entries make 112. The data object
    // holds both stored forms back to back.
    ASSERT_EQ(record.size(), 40U + 2 * 36);
    ASSERT_EQ(data.size(), textStored + noiseStored);
    EXPECT_EQ(GetU32(record, 0), ZlibCrc(record, 4, 36));
    // The entries' CRC covers everything from byte 40 to the end of the record.
    EXPECT_EQ(GetU32(record, 4), ZlibCrc(record, 40));
    EXPECT_EQ(GetU32(record, 8), 2U);
    EXPECT_EQ(GetU64(record, 16), kId);
    EXPECT_EQ(GetU32(record, 24), noiseStored);  // deletedSpace
    EXPECT_EQ(GetU32(record, 28), data.size());  // dataSize
    EXPECT_EQ(GetU32(record, 32), ZlibCrc(data));
    EXPECT_EQ(GetU32(record, 36), 0U);
    const struct {
        const SegmentMD& segment;
        uint32_t offset;
        uint32_t stored;
        uint32_t refCount;
    } entries[] = {{text, 0, textStored, 1}, {noise, textStored, noiseStored, 0}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // Entry i starts at 40 + 36*i and holds five fields: the offset into the data, the
        // original size, the stored size, the reference count and then the 20-byte fingerprint H.
        const size_t at = 40 + 36 * i;
        EXPECT_EQ(GetU32(record, at), entries[i].offset);
        EXPECT_EQ(GetU32(record, at + 4), entries[i].segment.size);
        EXPECT_EQ(GetU32(record, at + 8), entries[i].stored);
        EXPECT_EQ(GetU32(record, at + 12), entries[i].refCount);
        EXPECT_EQ(record.substr(at + 16, 20), std::string(entries[i].segment.H, 20));
    }
    // The compressed entry is a plain LZ4 block, the other the raw bytes.
    std::string restored(6000, '\0');
    // Decompressing with the stored size as the source length must give back exactly 6000 bytes.
    // This shows the data holds a bare LZ4 block with no framing around it.
    ASSERT_EQ(LZ4_decompress_safe(data.data(), restored.data(), static_cast<int>(textStored), 6000), 6000);
    EXPECT_EQ(restored, std::string(block.data(), 6000));
    EXPECT_EQ(data.substr(textStored), std::string(block.data() + 65536, 5000));
}

// Saves, reloads into a fresh container and reads back every segment of a
// block, with compression on and off.
class RoundTripTest : public ContainerFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(RoundTripTest, BlockComesBackByteExact)
{
    // The parameter turns compression on (true) or off (false) for every AddSegment call below.
    const bool useCompression = GetParam();
    const std::vector<char> block = MixedBlock();
    // Segments of varied sizes over the first 256 KiB; the last one repeats
    // the first one's bytes and so is stored once.
    std::vector<SegmentMD> segments;
    for (uint32_t offset = 0; offset < 262144;) {
        // Sizes grow with the offset and wrap every 14000. Offset 0 gives 2048; offset 2048 gives
        // 2048+292=2340; offset 4388 gives 2048+626=2674. The last size is cut to what is left of
        // 262144.
        const uint32_t size = std::min<uint32_t>(2048 + (offset / 7) % 14000, 262144 - offset);
        segments.push_back(SegmentOf(block, offset, size));
        offset += size;
    }
    // The source is the first 256 KiB of the block followed by a copy of the first segment. So the
    // extra segment at 262144 has the first segment's bytes and fingerprint.
    std::vector<char> source(block.begin(), block.begin() + 262144 + segments[0].size);
    std::copy(block.begin(), block.begin() + segments[0].size, source.begin() + 262144);
    segments.push_back(SegmentOf(source, 262144, segments[0].size));

    const auto container = NewContainer();
    uint32_t stored = 0;
    size_t compressed = 0;
    for (SegmentMD& segment : segments) {
        bool deduped = false;
        uint32_t size = 0;
        // AddSegment reports the stored size for each segment. A size of 0 adds nothing to stored
        // and is not counted as compressed.
        ASSERT_EQ(container->AddSegment(source.data(), segment, deduped, size, useCompression), ENGINE_STATUS_SUCCESS);
        EXPECT_EQ(segment.containerId, kId);
        stored += size;
        compressed += size != 0 && size < segment.size ? 1 : 0;
    }
    // The repeated segment gets no entry of its own, so the table holds one entry fewer than the
    // list, and dataSize is the sum of the reported sizes.
    EXPECT_EQ(container->m_header.segmentIndex, segments.size() - 1);
    EXPECT_EQ(container->m_header.dataSize, stored);
    if (useCompression) {
        EXPECT_GT(compressed, 0U);
        // With compression on, some entries must shrink but not all of them.
        EXPECT_LT(compressed, segments.size() - 1);  // random bytes are stored raw
    } else {
        EXPECT_EQ(compressed, 0U);
    }
    Save(*container);
    // The metadata record is 40 bytes plus 36 per entry, and the data object holds the stored
    // bytes. The write counter after the save and the read counter after the read-back both equal
    // their sum.
    const double recordSize = 40.0 + 36.0 * container->m_header.segmentIndex;
    EXPECT_EQ(Accumulated(m_info.stats.guiWriteBytes), stored + recordSize);
    ExpectReadBack(segments, source);
    EXPECT_EQ(Accumulated(m_info.stats.guiReadBytes), stored + recordSize);
}

INSTANTIATE_TEST_SUITE_P(Compression, RoundTripTest, ::testing::Bool());

// One damaged metadata record per case: what the load answers, its log
// line and task detail, and whether CheckContainerMD accepts the record.
TEST_F(ContainerTest, DamagedRecordsAreRefused)
{
    const std::string H0 = Fingerprint(1);
    const std::string H1 = Fingerprint(2);
    // The entries are {offset, size, stored size, reference count, fingerprint}, at offsets 0 and
    // 100 with stored sizes 100 and 50. That makes dataSize 150, and good() seals this into an
    // intact record.
    const std::vector<RecordEntry> two = {{0, 100, 100, 1, H0}, {100, 200, 50, 2, H1}};
    const auto good = [&] { return Sealed(Record(kId, two, 0, 150, 0)); };
    struct Case {
        const char* name;
        std::function<std::string()> record;
        EngineRetCode code;
        const char* logged;
        const char* detail;  // null: none recorded
        bool complete;       // what CheckContainerMD answers: it does not look for repeated segments
    };
    const Case cases[] = {
        {"intact", good, ENGINE_STATUS_SUCCESS, "load ok", nullptr, true},
        {"header byte changed",
         [&] {
             std::string record = good();
             // Byte 28 is in dataSize, inside the bytes the header CRC covers, so the header check
             // fails first.
             record[28] ^= 1;
             return record;
         },
         DEDUPE_CRC_ERROR, " Header CRC check failed, container id is: 31", "CRC mismatch.", false},
        {"entry byte changed",
         [&] {
             std::string record = good();
             // Byte 78 lies in the second entry. The header CRC does not cover it, but the
             // entries' CRC does.
             record[40 + 36 + 2] ^= 1;
             return record;
         },
         DEDUPE_CRC_ERROR, " Segments CRC check failed", "CRC mismatch.", false},
        {"shorter than its header says, header CRC intact",
         [&] {
             std::string record = good();
             // Cutting to 76 bytes keeps the header and one entry while the header still counts
             // two, so the log reports 76 bytes read against segIndex 2. In the next case, the
             // four extra bytes make 40+72+4=116.
             record.resize(40 + 36);
             return record;
         },
         DEDUPE_IO_ERROR, " readSize=76, segIndex=2", "IO Error", false},
        {"longer than its header says", [&] { return good() + "tail"; }, DEDUPE_IO_ERROR, " readSize=116, segIndex=2",
         "IO Error", false},
        {"more entries than the table holds",
         [&] {
             std::string record = Record(kId, {}, 0, 0, 0);
             // 2049 is one more than the 2048-entry table. Resealing after the count changes keeps
             // the header CRC valid, so the count check itself is reached.
             PutU32(record, 8, 2049);
             Seal(record);
             return record;
         },
         DEDUPE_GENERAL_ERROR, " nSegment=2049>2048", nullptr, false},
        {"too long to be read",
         [&] {
             // A record of 2049 real entries fails at the read itself, with an IO error, rather
             // than at the count check.
             return Sealed(Record(kId, std::vector<RecordEntry>(2049, {0, 1, 1, 1, H0}), 0, 0, 0));
         },
         DEDUPE_IO_ERROR, " Read failed, container id is: 31", "IO Error", false},
        {"one segment twice",
         [&] {
             // Both entries carry H0 and size 100, so the second is refused when the segments go
             // into the set. CheckContainerMD still accepts this record because it does not look
             // for repeats.
             return Sealed(Record(kId, {{0, 100, 100, 1, H0}, {100, 100, 60, 1, H0}}, 0, 160, 0));
         },
         DEDUPE_GENERAL_ERROR, " segment i=1 failed to be inserted into the set", nullptr, true},
        {"names another container", [&] { return Sealed(Record(kId + 1, two, 0, 150, 0)); }, DEDUPE_IO_ERROR,
         " record of container 32 stored as container 31", "IO Error", false},
        {"entry beyond the data buffer",
         [&] {
             // The entries end at 4194300 + 50 = 4194350, more than the 4194304 that the
             // no-entries case uses as its dataSize.
             return Sealed(Record(kId, {{0, 4194300, 4194300, 1, H0}, {4194300, 200, 50, 1, H1}}, 0, 4194350, 0));
         },
         DEDUPE_GENERAL_ERROR, " inconsistent record, container id is: 31, segIndex=2, dataSize=4194350", nullptr,
         false},
        {"entries not back to back",
         [&] {
             // The first entry ends at 100 but the second starts at 120, a 20-byte gap that
             // dataSize 170 covers.
             return Sealed(Record(kId, {{0, 100, 100, 1, H0}, {120, 200, 50, 2, H1}}, 0, 170, 0));
         },
         DEDUPE_GENERAL_ERROR, " inconsistent record, container id is: 31, segIndex=2, dataSize=170", nullptr, false},
        {"entries out of table order",
         [&] {
             // Both entries fit inside 150 bytes, but the second offset, 0, lies below the first,
             // 50. So the load checks order by table position, not just coverage.
             return Sealed(Record(kId, {{50, 100, 100, 1, H0}, {0, 200, 50, 2, H1}}, 0, 150, 0));
         },
         DEDUPE_GENERAL_ERROR, " inconsistent record, container id is: 31, segIndex=2, dataSize=150", nullptr, false},
        {"data size not the entries' sum", [&] { return Sealed(Record(kId, two, 0, 151, 0)); }, DEDUPE_GENERAL_ERROR,
         " inconsistent record, container id is: 31, segIndex=2, dataSize=151", nullptr, false},
        {"no entries but data", [&] { return Sealed(Record(kId, {}, 0, 4194304, 0)); }, DEDUPE_GENERAL_ERROR,
         " inconsistent record, container id is: 31, segIndex=0, dataSize=4194304", nullptr, false},
        {"deleted space above the dead entries' bytes",
         [&] {
             // The dead entry, with reference count 0, stores 100 bytes, so a deletedSpace of 101
             // exceeds it. Exactly 100, in the next case, loads.
             return Sealed(Record(kId, {{0, 100, 100, 0, H0}, {100, 200, 50, 2, H1}}, 101, 150, 0));
         },
         DEDUPE_GENERAL_ERROR, " inconsistent record, container id is: 31, segIndex=2, dataSize=150, deletedSpace=101",
         nullptr, false},
        {"deleted space the dead entries' bytes",
         [&] {
             return Sealed(Record(kId, {{0, 100, 100, 0, H0}, {100, 200, 50, 2, H1}}, 100, 150, 0));
         },
         ENGINE_STATUS_SUCCESS, "load ok", nullptr, true},
    };
    std::vector<std::pair<std::string, std::string>> logged;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Each case replaces the stored record. The task error message is cleared before each load
        // so that a detail left by an earlier case cannot match.
        StoreRecord(test.record());
        TaskErrMessage::GetInstance()->CleanErrorMessage();
        const auto container = NewContainer();
        EXPECT_EQ(container->LoadContainerMD(m_info, LATEST_VERSION), test.code);
        // Each load's expected log line is gathered here and checked all at once after the loop.
        logged.emplace_back(test.code == ENGINE_STATUS_SUCCESS ? "DEBUG" : "ERR", test.logged);
        if (test.detail != nullptr) {
            EXPECT_EQ(TaskDetail(), test.detail);
        } else {
            EXPECT_TRUE(TaskErrMessage::GetInstance()->EmptyMsg());
        }
        const TXC::SharedStorageObj record = m_containers->Get(std::string(kIdText) + ".md", 0);
        // CheckContainerMD is static and judges the stored object alone, without a loaded
        // container.
        EXPECT_EQ(Container::CheckContainerMD(kIdText, record), test.complete);
    }
    // Among CheckContainerMD's own log lines, these two are expected: the success for the intact
    // record and the failure for the 76-byte one, both under the hex id text.
    logged.emplace_back("INFO", "check succeed, container md file is completed, id :000000000000001F");
    logged.emplace_back("ERR", "000000000000001F.mdis not completed. readSize=76, segIndex=2");
    EXPECT_TRUE(AllLogged(logged));
    // An intact load rebuilds the container from the record.
    StoreRecord(good());
    const auto container = NewContainer();
    ASSERT_EQ(container->LoadContainerMD(m_info, LATEST_VERSION), ENGINE_STATUS_SUCCESS);
    // After an intact load, segmentIndex is the entry count and m_dataFileOffset is the record's
    // dataSize. m_dataFileOffsetStart stays 0 until the data object is loaded, and the second
    // entry's refCount of 2 comes over from the record.
    EXPECT_EQ(container->m_header.segmentIndex, 2U);
    EXPECT_EQ(container->m_header.nSegments, 2048U);
    EXPECT_EQ(container->m_dataFileOffset, 150U);
    EXPECT_EQ(container->m_dataFileOffsetStart, 0U);
    EXPECT_TRUE(container->Contains(200, H1.data()));
    EXPECT_EQ(container->m_segments[1].refCount, 2U);
}

// A container of the smallest segments fills its whole entry table: the
// record of 2048 entries loads back whole.
TEST_F(ContainerTest, RecordOfAFullTableLoads)
{
    std::vector<RecordEntry> entries;
    for (uint32_t i = 0; i < 2048; ++i) {
        // Entry i sits at i*2048, so the 2048 entries end at 4194304, which is also the record's
        // dataSize.
        entries.push_back({i * 2048, 2048, 2048, 1, Fingerprint(i)});
    }
    StoreRecord(Sealed(Record(kId, entries, 0, 2048 * 2048, 0)));
    const auto container = NewContainer();
    ASSERT_EQ(container->LoadContainerMD(m_info, LATEST_VERSION), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(container->m_header.segmentIndex, 2048U);
    EXPECT_EQ(container->m_dataFileOffset, 2048U * 2048);
    EXPECT_TRUE(container->Contains(2048, Fingerprint(2047).data()));
    // With every table entry used, no segment is left to write.
    EXPECT_EQ(container->GetSegmentsLeftToWrite(), 0U);
    EXPECT_TRUE(Container::CheckContainerMD(kIdText, m_containers->Get(std::string(kIdText) + ".md", 0)));
}

TEST_F(ContainerTest, MissingRecordIsAnIoError)
{
    const auto container = NewContainer();
    // With no record stored, the load fails as an IO error and reads no bytes.
    EXPECT_EQ(container->LoadContainerMD(m_info, LATEST_VERSION), DEDUPE_IO_ERROR);
    EXPECT_EQ(TaskDetail(), "IO Error");
    EXPECT_EQ(Accumulated(m_info.stats.guiReadBytes), 0.0);
}

TEST_F(ContainerTest, StoreOfAnotherKindCannotHoldMetadata)
{
    // With the data store in the metadata slot, both the save and the load refuse with a general
    // error and log the line below.
    m_info.containerOBM = m_data.get();
    const auto container = NewContainer();
    EXPECT_EQ(container->SaveContainerMD(m_info), DEDUPE_GENERAL_ERROR);
    EXPECT_EQ(container->LoadContainerMD(m_info, LATEST_VERSION), DEDUPE_GENERAL_ERROR);
    EXPECT_TRUE(Logged("ERR", kModule, "pfso is a null pointer"));
}

TEST_F(ContainerTest, DamagedNewestRecordFallsBackToTheOlderOne)
{
    const std::vector<char> block = MixedBlock();
    SegmentMD first = SegmentOf(block, 0, 3000);
    SegmentMD second = SegmentOf(block, 3000, 3000);
    SegmentMD third = SegmentOf(block, 6000, 3000);
    const auto writer = NewContainer();
    // Two saves make two metadata versions: the first with one entry, the second with two.
    AddNew(*writer, block, first);
    Save(*writer);
    AddNew(*writer, block, second);
    Save(*writer);

    // Version 2's header lies in slot 0; damage one byte of its record.
    std::string file = ReadWholeFile(MdFile());
    TXC::PersistenceFileHeader slot;
    // The persistence file's first slot header is read straight from the file's bytes; position is
    // where that version's record starts.
    std::memcpy(&slot, file.data(), sizeof(slot));
    ASSERT_EQ(slot.version, 2U);
    // Offset 50 is inside the record's first entry (bytes 40-75), so the entries' CRC fails on the
    // next load.
    file[slot.position + 50] ^= 1;
    WriteWholeFile(MdFile(), file);

    const auto container = NewContainer();
    EXPECT_EQ(container->LoadContainerMD(m_info, LATEST_VERSION), DEDUPE_CRC_ERROR);
    // Reset and SetId restore the id before the second load, which reads the older version holding
    // only the first segment.
    container->Reset();
    container->SetId(kId);
    ASSERT_EQ(container->LoadContainerMD(m_info, OLDEST_VERSION), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(container->m_MdVersion, OLDEST_VERSION);
    EXPECT_EQ(container->m_header.segmentIndex, 1U);
    ASSERT_EQ(container->LoadDataFile(m_info), ENGINE_STATUS_SUCCESS);

    // A container loaded from OLDEST_VERSION writes its next record as LATEST_VERSION, over the
    // damaged one, and logs that the older version is kept.
    AddNew(*container, block, third);
    Save(*container);
    EXPECT_EQ(container->m_MdVersion, LATEST_VERSION);
    EXPECT_TRUE(Logged("DEBUG", kModule, "Container MD: 31 save ok, keep Container md version : OLDEST_VERSION"));

    // The damaged version was replaced; the one loaded from stays the older.
    EXPECT_EQ(TXC::PersistenceFile(MdFile().c_str(), false, LATEST_VERSION).GetVersion(), 2U);
    // The newest record now has 2 entries, first and third, while the older one keeps its 1.
    EXPECT_EQ(GetU32(StoredRecord(), 8), 2U);
    EXPECT_EQ(GetU32(StoredRecord(OLDEST_VERSION), 8), 1U);
    // The data only the damaged record described was written over.
    ExpectReadBack({first, third}, block);
}

// The data object against its record: what LoadDataFile answers.
TEST_F(ContainerTest, DataObjectIsCheckedAgainstItsRecord)
{
    const std::vector<char> block = MixedBlock();
    // The data object is 10000 bytes taken from the block. Entries of 4000 and 6000 stored bytes
    // add up to the dataSize of 10000 that every case records.
    const std::string data(block.data() + 60000, 10000);
    std::string flipped = data;
    flipped[5000] ^= 1;
    // The data CRC goes into reserved00, header bytes 32-35. A zero there means no CRC is kept, so
    // the flipped byte then passes.
    const uint32_t crc = ZlibCrc(data);
    const std::vector<RecordEntry> entries = {{0, 4000, 4000, 1, Fingerprint(1)}, {4000, 6000, 6000, 1, Fingerprint(2)}};
    struct Case {
        const char* name;
        uint32_t dataSize;
        uint32_t reserved00;
        const std::string* stored;  // null: no data object
        EngineRetCode code;
        const char* logged;
        uint32_t savedUpTo;  // m_dataFileOffsetStart after a load
    };
    const std::string longer = data + "tail";
    const std::string shorter = data.substr(0, 9999);
    const Case cases[] = {
        {"intact", 10000, crc, &data, ENGINE_STATUS_SUCCESS, nullptr, 10000},
        {"a byte changed", 10000, crc, &flipped, DEDUPE_CRC_ERROR,
         " CheckContainerCRC mismatch cid=000000000000001F", 0},
        {"a byte changed, no CRC kept", 10000, 0, &flipped, ENGINE_STATUS_SUCCESS, nullptr, 10000},
        // Bytes past the data end are not read; the next save writes over them.
        {"longer than the data", 10000, crc, &longer, ENGINE_STATUS_SUCCESS, nullptr, 10000},
        {"shorter than the data", 10000, crc, &shorter, DEDUPE_IO_ERROR,
         " Fread read=9999, expected=10000, filename=000000000000001F.dat", 0},
        {"missing", 10000, crc, nullptr, DEDUPE_IO_ERROR, " Fread read=0, expected=10000", 0},
    };
    std::vector<std::pair<std::string, std::string>> logged;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        StoreRecord(Sealed(Record(kId, entries, 0, test.dataSize, test.reserved00)));
        // The old data object is removed so that the missing case really has none; the folder is
        // made again before any write.
        fs::remove(DataFile());
        if (test.stored != nullptr) {
            fs::create_directories(fs::path(DataFile()).parent_path());
            WriteWholeFile(DataFile(), *test.stored);
        }
        TaskErrMessage::GetInstance()->CleanErrorMessage();
        const auto container = NewContainer();
        ASSERT_EQ(container->LoadContainerMD(m_info, LATEST_VERSION), ENGINE_STATUS_SUCCESS);
        EXPECT_EQ(container->LoadDataFile(m_info), test.code);
        // m_dataFileOffsetStart is 10000 after each good load and 0 after each failed one.
        EXPECT_EQ(container->m_dataFileOffsetStart, test.savedUpTo);
        if (test.logged != nullptr) {
            logged.emplace_back("ERR", test.logged);
        }
        if (test.code == ENGINE_STATUS_SUCCESS) {
            EXPECT_EQ(container->m_dataFileOffset, 10000U);
            // On success the first 10000 bytes land in the fixture's m_buffer and match the stored
            // bytes, even when the object is longer.
            EXPECT_EQ(std::string(m_buffer.data(), 10000), test.stored->substr(0, 10000));
        }
    }
    EXPECT_TRUE(AllLogged(logged));
    // The mismatch is in the operation log although DedupeLog is off.
    EXPECT_EQ(OpLines(), std::vector<std::string>{"CheckContainerCRC, rid=0, cid=000000000000001F.dat, expect=" +
                                                  std::to_string(crc) + ", found=" +
                                                  std::to_string(ZlibCrc(flipped)) + "\r"});
}

// A data save whose metadata save never came leaves bytes past the data end
// that the stored record does not describe. The next writer puts its bytes
// at their place over them, without writing the committed bytes again: its
// save cut short midway leaves the committed segment readable.
TEST_F(ContainerTest, DataSavedWithoutItsRecordIsWrittenOverInPlace)
{
    const auto faults = std::make_shared<IOFaults>();
    // Writes and syncs go through a fault-injecting storage unit over the test directory, so a
    // chosen one can fail.
    const FaultStorageUnit unit(m_dir.Path(), faults);
    const std::vector<char> block = MixedBlock();
    SegmentMD first = SegmentOf(block, 65536, 3000);
    SegmentMD lost = SegmentOf(block, 70000, 2000);
    SegmentMD next = SegmentOf(block, 80000, 1000);
    const auto writer = NewContainer();
    AddNew(*writer, block, first);
    Save(*writer);
    AddNew(*writer, block, lost);
    // The data object now holds 5000 bytes while the stored record still describes 3000.
    ASSERT_EQ(writer->SaveDataFile(m_info), ENGINE_STATUS_SUCCESS);  // and then the process ends

    const auto container = NewContainer();
    // The reloaded container ends its data at 3000, the record's dataSize, so the 2000 unrecorded
    // bytes lie past its end.
    ASSERT_EQ(container->LoadContainerMD(m_info, LATEST_VERSION), ENGINE_STATUS_SUCCESS);
    ASSERT_EQ(container->LoadDataFile(m_info), ENGINE_STATUS_SUCCESS);
    AddNew(*container, block, next);
    // The injected write failure makes the data save fail with an IO error, and the committed
    // first segment still reads back whole.
    faults->FailNth(IOFaults::kWrite, ".dat", 1, true);
    EXPECT_EQ(container->SaveDataFile(m_info), DEDUPE_IO_ERROR);
    ExpectReadBack({first}, block);

    Save(*container);
    const std::string stored = ReadWholeFile(DataFile());
    // After the final save, the next segment's 1000 bytes sit at offset 3000, right after the
    // first segment, where the lost bytes were.
    EXPECT_EQ(stored.substr(0, 4000),
              std::string(block.data() + 65536, 3000) + std::string(block.data() + 80000, 1000));
    ExpectReadBack({first, next}, block);
}

// The save that makes one of a new container's objects syncs the folder
// that holds it, so that a block naming the container never outlives its
// names in a crash; a save that adds to an object that is there, and one of
// a loaded container, syncs no folder. A folder sync that fails fails the
// save and is made again by the next one.
TEST_F(ContainerTest, NamesOfNewObjectsAreSyncedOnceAndAgainAfterAFailure)
{
    const auto faults = std::make_shared<IOFaults>();
    const FaultStorageUnit unit(m_dir.Path(), faults);
    // Objects sit in a "00" subfolder of each store's directory; these are the folders whose syncs
    // are watched.
    const std::string dataFolder = DataDir() + "/00";
    const std::string mdFolder = ContainersDir() + "/00";
    const std::vector<char> block = MixedBlock();
    SegmentMD first = SegmentOf(block, 65536, 3000);
    SegmentMD second = SegmentOf(block, 80000, 1000);
    SegmentMD third = SegmentOf(block, 90000, 500);
    const auto container = NewContainer();
    AddNew(*container, block, first);

    // The first data save fails at the folder sync. The retry syncs the data file and then the
    // folder again, because the folder's sync never completed.
    faults->FailNth(IOFaults::kSync, dataFolder);
    EXPECT_EQ(container->SaveDataFile(m_info), DEDUPE_IO_ERROR);
    faults->Clear();
    ASSERT_EQ(container->SaveDataFile(m_info), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(faults->Synced(), (std::vector<std::string>{DataFile(), dataFolder})) << "written whole again";

    faults->FailNth(IOFaults::kSync, mdFolder);
    // The same happens for metadata: the retry syncs the md file twice and then its folder.
    EXPECT_EQ(container->SaveContainerMD(m_info), DEDUPE_IO_ERROR);
    faults->Clear();
    ASSERT_EQ(container->SaveContainerMD(m_info), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(faults->Synced(), (std::vector<std::string>{MdFile(), MdFile(), mdFolder}));

    faults->Clear();
    AddNew(*container, block, second);
    Save(*container);
    // A later save of objects that already exist syncs only the files, never a folder.
    EXPECT_EQ(faults->Synced(), (std::vector<std::string>{DataFile(), MdFile(), MdFile()})) << "no new name";

    const auto loaded = NewContainer();
    ASSERT_EQ(loaded->LoadContainerMD(m_info, LATEST_VERSION), ENGINE_STATUS_SUCCESS);
    ASSERT_EQ(loaded->LoadDataFile(m_info), ENGINE_STATUS_SUCCESS);
    AddNew(*loaded, block, third);
    faults->Clear();
    Save(*loaded);
    // A loaded container's objects already exist, so its save syncs no folder either.
    EXPECT_EQ(faults->Synced(), (std::vector<std::string>{DataFile(), MdFile(), MdFile()})) << "loaded: no new name";
    ExpectReadBack({first, second, third}, block);
}

TEST_F(ContainerTest, DataLoadNeedsATableAndABuffer)
{
    const auto container = NewContainer();
    // With no data buffer, the data load refuses with a general error and the log line below.
    container->m_pDataBuffer = nullptr;
    EXPECT_EQ(container->LoadDataFile(m_info), DEDUPE_GENERAL_ERROR);
    EXPECT_TRUE(Logged("ERR", kModule, " Data buffer is missing"));
}

using OpLogContainerTest = Configured<ContainerFixture, kDedupeLog>;

TEST_F(OpLogContainerTest, DataSavesAppendOnlyWhatIsNew)
{
    // Request id 0x2A shows up in the operation lines as rid=2a and is reset to 0 at the end.
    TSP_RequestID.reset(0x2A);
    const std::vector<char> block = MixedBlock();
    SegmentMD first = SegmentOf(block, 65536, 3000);
    SegmentMD second = SegmentOf(block, 70000, 2000);
    const auto container = NewContainer();
    AddNew(*container, block, first, true);
    ASSERT_EQ(container->SaveDataFile(m_info), ENGINE_STATUS_SUCCESS);
    const double written = Accumulated(m_info.stats.guiWriteBytes);
    // The first save writes exactly the 3000 stored bytes.
    EXPECT_EQ(written, 3000.0);

    // Nothing new: nothing written, no line, the data CRC stays.
    const uint32_t crc = container->m_header.reserved00;
    // After a data save, reserved00 holds the CRC of the whole data object.
    EXPECT_EQ(crc, ZlibCrc(ReadWholeFile(DataFile())));
    // A save with nothing new writes no bytes and leaves the CRC as it was.
    ASSERT_EQ(container->SaveDataFile(m_info), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(Accumulated(m_info.stats.guiWriteBytes), written);
    EXPECT_EQ(container->m_header.reserved00, crc);

    AddNew(*container, block, second, true);
    Save(*container);
    const std::string data = ReadWholeFile(DataFile());
    EXPECT_EQ(data, std::string(block.data() + 65536, 3000) + std::string(block.data() + 70000, 2000));
    EXPECT_EQ(container->m_header.reserved00, ZlibCrc(data));
    // Each data save logs the data end before and after it. prev=3000, now=5000 shows that the
    // second save appended only the second segment's 2000 bytes. The md line gives the entry
    // count.
    EXPECT_EQ(OpLines(), (std::vector<std::string>{
                             "WriteContainer, rid=2a, cid=000000000000001F.dat, prev=0, now=3000\r",
                             "WriteContainer, rid=2a, cid=000000000000001F.dat, prev=3000, now=5000\r",
                             "WriteContainer, rid=2a, cid=000000000000001F.md, segments=2\r",
                         }));
    TSP_RequestID.reset(0);
}

// A data save cut short leaves part of its bytes behind the committed data;
// the next save writes the same range at the same place, and the committed
// bytes are never written again.
TEST_F(ContainerTest, FailedDataSaveIsWrittenAgainAtItsPlace)
{
    // FaultStore wraps the real data store. Setting m_halfWriteAt makes a write stop partway
    // through.
    FaultStore data(*m_data);
    m_info.dataOBM = &data;
    const std::vector<char> block = MixedBlock();
    SegmentMD first = SegmentOf(block, 65536, 3000);
    SegmentMD second = SegmentOf(block, 70000, 2000);
    const auto container = NewContainer();
    AddNew(*container, block, first);
    ASSERT_EQ(container->SaveDataFile(m_info), ENGINE_STATUS_SUCCESS);
    AddNew(*container, block, second);

    data.m_halfWriteAt = true;
    EXPECT_EQ(container->SaveDataFile(m_info), DEDUPE_IO_ERROR);
    EXPECT_TRUE(Logged("ERR", kModule, " Write data failed, container is: 31"));
    // Half of the second segment's 2000 bytes, 1000, were written after the committed 3000.
    EXPECT_EQ(ReadWholeFile(DataFile()),
              std::string(block.data() + 65536, 3000) + std::string(block.data() + 70000, 1000));
    data.m_halfWriteAt = false;
    Save(*container);

    // The retry writes all 2000 bytes again from offset 3000 over the half, giving 5000 bytes in
    // all.
    EXPECT_EQ(ReadWholeFile(DataFile()), std::string(block.data() + 65536, 3000) + std::string(block.data() + 70000, 2000));
    ExpectReadBack({first, second}, block);
}

// Configuring the fixture with this text turns the data CRC check off.
constexpr char kNoContainerCrc[] = "UseContainerCRC=0\n";
using NoCrcContainerTest = Configured<ContainerFixture, kNoContainerCrc>;

TEST_F(NoCrcContainerTest, DataIsNotCheckedAndAStaleCrcIsDropped)
{
    // A container stored with a data CRC while the check was on.
    const std::vector<char> block = MixedBlock();
    const std::string data(block.data() + 65536, 4000);
    SegmentMD first = SegmentOf(block, 65536, 4000);
    // The record keeps a data CRC taken while the check was on.
    StoreRecord(Sealed(Record(kId, {{0, 4000, 4000, 1, std::string(first.H, 20)}}, 0, 4000, ZlibCrc(data))));
    fs::create_directories(fs::path(DataFile()).parent_path());
    std::string damaged = data;
    damaged[10] ^= 1;
    WriteWholeFile(DataFile(), damaged);

    const auto container = NewContainer();
    ASSERT_EQ(container->LoadContainerMD(m_info, LATEST_VERSION), ENGINE_STATUS_SUCCESS);
    // With the check off, the damaged data loads without any CRC comparison.
    EXPECT_EQ(container->LoadDataFile(m_info), ENGINE_STATUS_SUCCESS);
    // The sound bytes are put back before the next save.
    WriteWholeFile(DataFile(), data);

    // New data without a new CRC: the old one, which covers less, goes, so
    // that a reader with the check on does not refuse sound data.
    SegmentMD second = SegmentOf(block, 80000, 1000);
    AddNew(*container, block, second, true);
    Save(*container);
    // Header bytes 32-35, the data CRC, read as zero after the save.
    EXPECT_EQ(GetU32(StoredRecord(), 32), 0U);
}

TEST_F(ContainerTest, CheckNeedsBothObjects)
{
    const struct {
        bool md;
        bool data;
        EngineRetCode code;
    } cases[] = {
        {false, false, DEDUPE_NOT_FOUND},
        {true, false, DEDUPE_NOT_FOUND},
        {false, true, DEDUPE_NOT_FOUND},
        {true, true, ENGINE_STATUS_SUCCESS},
    };
    for (const auto& test : cases) {
        // The trace names each case as two digits: md first, then data.
        SCOPED_TRACE(std::to_string(test.md) + std::to_string(test.data));
        // Each case starts from empty folders and writes placeholder bytes for whichever objects
        // it wants to exist.
        fs::remove_all(ContainersDir() + "/00");
        fs::remove_all(DataDir() + "/00");
        fs::create_directories(ContainersDir() + "/00");
        fs::create_directories(DataDir() + "/00");
        if (test.md) {
            WriteWholeFile(MdFile(), "md");
        }
        if (test.data) {
            WriteWholeFile(DataFile(), "data");
        }
        // Check succeeds only when both objects exist. ContainerExist follows the metadata object
        // alone, whichever value its last argument has.
        EXPECT_EQ(NewContainer()->Check(m_info), test.code);
        EXPECT_EQ(ContainerExist(m_info, kId, false), test.md);
        EXPECT_EQ(ContainerExist(m_info, kId, true), test.md);
    }
}

// GetNewContainerId against a store whose existence answers come in turn.
TEST_F(ContainerTest, NewIdsAreFreeOnesOrNone)
{
    struct Case {
        const char* name;
        std::vector<bool> answers;  // one per existence test, the last one repeated
        bool passExpect;            // the store answers the opposite of what it is asked to expect
        size_t tests;
        bool found;
    };
    const Case cases[] = {
        {"first draw free", {false}, false, 1, true},
        {"third draw free", {true, true, false}, false, 3, true},
        {"three draws exist", {true}, false, 3, false},
        {"store cannot answer", {}, true, 3, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        FaultStore containers(*m_containers);
        size_t asked = 0;
        // Each existence test takes the next answer and holds at the last one once the list is
        // used up. In passExpect mode the store instead answers the opposite of expect, so no
        // answer list is read.
        containers.m_exists = [&](bool expect) {
            const size_t turn = std::min(asked++, test.answers.empty() ? 0 : test.answers.size() - 1);
            return test.passExpect ? !expect : test.answers[turn];
        };
        m_info.containerOBM = &containers;
        // GetNewContainerId draws at most three ids. It returns the first one whose test says
        // absent, or NullContainerId after three draws that fail.
        const uint64_t id = GetNewContainerId(m_info);
        EXPECT_EQ(asked, test.tests);
        ASSERT_EQ(containers.m_names.size(), test.tests);
        for (const std::string& name : containers.m_names) {
            // Every name tried is 16 upper-case hex digits plus .md, and the zero id is never
            // drawn.
            EXPECT_TRUE(std::regex_match(name, std::regex("[0-9A-F]{16}\\.md"))) << name;
            EXPECT_NE(name, "0000000000000000.md");
        }
        if (test.found) {
            char expected[20];
            // The id returned is the one named in the last existence test.
            snprintf(expected, sizeof(expected), "%016llX.md", static_cast<unsigned long long>(id));
            EXPECT_EQ(containers.m_names.back(), expected);
        } else {
            EXPECT_EQ(id, NullContainerId);
        }
    }
    m_info.containerOBM = m_containers.get();
    // Against the real metadata store, a new id is found.
    EXPECT_NE(GetNewContainerId(m_info), NullContainerId);
}

}  // namespace
}  // namespace Dedupe
