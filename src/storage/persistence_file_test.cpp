#include "persistence_file.h"

#include "fault_io_device.h"
#include "file_system_io.h"
#include "io_device_manager.h"
#include "task_err_message.h"
#include "test_case_name.h"
#include "test_log_fixture.h"

#include <boost/crc.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using TXC::PersistenceFile;
using Header = TXC::PersistenceFileHeader;

const char kFileModule[] = "File";

// The header's CRC by an independent CRC-32.
uint64_t ReferenceCrc(const Header& header)
{
    boost::crc_32_type crc;
    crc.process_bytes(&header.position, 24);
    return crc.checksum();
}

Header MakeHeader(uint64_t position, uint64_t size, uint64_t version)
{
    Header header;
    header.position = position;
    header.size = size;
    header.version = version;
    header.crc = ReferenceCrc(header);
    return header;
}

std::string Bytes(const Header& header)
{
    return std::string(reinterpret_cast<const char*>(&header), sizeof(header));
}

std::string Hex(const std::string& bytes)
{
    std::string text;
    char digits[3];
    for (const char c : bytes) {
        std::snprintf(digits, sizeof(digits), "%02x", static_cast<unsigned char>(c));
        text += digits;
    }
    return text;
}

// The header in slot `slot` of a file's bytes.
Header SlotOf(const std::string& file, int slot)
{
    Header header;
    std::memcpy(&header, file.data() + slot * sizeof(Header), sizeof(Header));
    return header;
}

std::string Detail()
{
    return TaskErrMessage::GetInstance()->GetErrorMessage().msgList[0];
}

class PersistenceFileTest : public LogFixture {
protected:
    void SetUp() override
    {
        LogFixture::SetUp();
        TaskErrMessage::GetInstance()->CleanErrorMessage();
    }
    std::string Path() const
    {
        return m_dir / "record";
    }
    std::string Content() const
    {
        return ReadWholeFile(Path());
    }
    // Commits a record through a new object, as the record store does.
    void Commit(const std::string& record, PFVersion version = LATEST_VERSION) const
    {
        PersistenceFile file(Path().c_str(), !fs::exists(Path()), version);
        TXC::GuardedFile* out = file.GetFileForWrite(record.size());
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(out->Write(record.data(), 1, record.size()), record.size());
        ASSERT_TRUE(file.FlushVersion());
    }
    // The record a new object opened with `version` reads; nullopt when it
    // finds none.
    std::optional<std::string> ReadBack(PFVersion version) const
    {
        PersistenceFile file(Path().c_str(), false, version);
        TXC::GuardedFile* in = file.GetFileForRead();
        if (in == nullptr) {
            return std::nullopt;
        }
        std::string record(file.GetSize(), '\0');
        EXPECT_EQ(in->Read(record.data(), 1, record.size()), record.size());
        return record;
    }
};

TEST_F(PersistenceFileTest, FirstCommitLaysOutBothHeadersByteForByte)
{
    const std::string record(100, 'r');
    Commit(record);
    const std::string file = Content();
    ASSERT_EQ(file.size(), 1124u);
    // Slot 0: the empty header; its CRC is that of 24 zero bytes.
    EXPECT_EQ(Hex(file.substr(0, 40)), "91f3c814402482dc" + std::string(48, '0') + "20cac1a300000000");
    // Slot 1: version 1 of 100 bytes at 1024.
    EXPECT_EQ(Hex(file.substr(512, 40)),
              "91f3c814402482dc"
              "0004000000000000"
              "6400000000000000"
              "0100000000000000"
              "2daa478200000000");
    EXPECT_EQ(file.substr(40, 472), std::string(472, '\0'));
    EXPECT_EQ(file.substr(552, 472), std::string(472, '\0'));
    EXPECT_EQ(file.substr(1024), record);
    EXPECT_EQ(PersistenceFile::HeaderCrc(SlotOf(file, 1)), 0x8247AA2Du);
    EXPECT_EQ(PersistenceFile::HeaderCrc(Header()), 0xA3C1CA20u);
}

TEST_F(PersistenceFileTest, HeaderCrcMatchesAReferenceCrc)
{
    for (const Header& header : {MakeHeader(1024, 100, 1), MakeHeader(0xFFFFFFFFFFFFFFFFULL, 1, 1ULL << 40),
                                 MakeHeader(123456789, 987654321, 42)}) {
        EXPECT_EQ(PersistenceFile::HeaderCrc(header), header.crc);
    }
}

// Records of 100, 150, 90 and 120 bytes, each committed by a new object.
struct WorkedStep {
    size_t size;
    uint64_t position;
    int slot;
    size_t fileLength;
};

TEST_F(PersistenceFileTest, WorkedExamplePlacesSlotsAndTruncates)
{
    const WorkedStep steps[] = {
        {100, 1024, 1, 1124},  // file initialised first
        {150, 1124, 0, 1274},  // no room before version 1; cut to the record's end
        {90, 1024, 1, 1274},   // 100 free bytes before version 2; not cut
        {120, 1114, 0, 1234},  // no room before version 3; version 2 is gone
    };
    uint64_t version = 0;
    std::string previous;
    for (const WorkedStep& step : steps) {
        ++version;
        SCOPED_TRACE(version);
        const std::string record(step.size, static_cast<char>('a' + version));
        Commit(record);
        const std::string file = Content();
        EXPECT_EQ(file.size(), step.fileLength);
        const Header header = SlotOf(file, step.slot);
        EXPECT_EQ(header.version, version);
        EXPECT_EQ(header.position, step.position);
        EXPECT_EQ(header.size, step.size);
        EXPECT_EQ(ReadBack(LATEST_VERSION), record);
        if (version > 1) {
            EXPECT_EQ(ReadBack(OLDEST_VERSION), previous);
        }
        previous = record;
    }
}

// One slot's content in the adoption table.
struct Slot {
    enum Kind { VALID, EMPTY, INVALID } kind;
    uint64_t version;
};

struct AdoptionCase {
    const char* label;
    Slot slot0;
    Slot slot1;
    bool opens;
    int latest;  // slot adopted by LATEST_VERSION; -1: no record
    int oldest;
};

void PrintTo(const AdoptionCase& c, std::ostream* os)
{
    *os << c.label;
}

class AdoptionTest : public PersistenceFileTest, public ::testing::WithParamInterface<AdoptionCase> {
protected:
    // Slot 0 names 10 bytes at 1024, slot 1 names 20 bytes at 1034.
    static constexpr uint64_t kSizes[2] = {10, 20};

    void Build() const
    {
        const AdoptionCase& c = GetParam();
        std::string file;
        for (int slot = 0; slot < 2; ++slot) {
            const Slot& s = slot == 0 ? c.slot0 : c.slot1;
            Header header = s.kind == Slot::EMPTY ? MakeHeader(0, 0, 0)
                                                  : MakeHeader(1024 + 10 * slot, kSizes[slot], s.version);
            if (s.kind == Slot::INVALID) {
                header.crc ^= 1;
            }
            file += Bytes(header);
        }
        file += std::string(10, '0') + std::string(20, '1');
        WriteWholeFile(Path(), file);
    }
    void ExpectAdopted(PFVersion version, int slot) const
    {
        SCOPED_TRACE(testing::Message() << version);
        PersistenceFile file(OBJECT_CACHE_DATA);
        EXPECT_FALSE(file.Loaded());
        EXPECT_EQ(file.Reset(Path().c_str(), false, version), GetParam().opens);
        if (slot < 0) {
            EXPECT_EQ(file.GetVersion(), 0u);
            EXPECT_EQ(file.GetFileForRead(), nullptr);
            return;
        }
        const Slot& s = slot == 0 ? GetParam().slot0 : GetParam().slot1;
        EXPECT_EQ(file.GetVersion(), s.version);
        EXPECT_EQ(file.GetSize(), kSizes[slot]);
        TXC::GuardedFile* in = file.GetFileForRead();
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(in->Tell(), 1024 + 10 * slot);
    }
};

TEST_P(AdoptionTest, VersionChoiceAdoptsTheSlot)
{
    Build();
    ExpectAdopted(LATEST_VERSION, GetParam().latest);
    ExpectAdopted(OLDEST_VERSION, GetParam().oldest);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AdoptionTest,
    ::testing::Values(AdoptionCase{"lower then higher", {Slot::VALID, 2}, {Slot::VALID, 3}, true, 1, 0},
                      AdoptionCase{"higher then lower", {Slot::VALID, 4}, {Slot::VALID, 3}, true, 0, 1},
                      AdoptionCase{"same version", {Slot::VALID, 3}, {Slot::VALID, 3}, true, 0, 1},
                      AdoptionCase{"valid then invalid", {Slot::VALID, 2}, {Slot::INVALID, 3}, true, 0, 0},
                      AdoptionCase{"empty then invalid", {Slot::EMPTY, 0}, {Slot::INVALID, 3}, true, -1, -1},
                      AdoptionCase{"invalid then valid", {Slot::INVALID, 4}, {Slot::VALID, 3}, true, 1, 1},
                      AdoptionCase{"empty then version 1", {Slot::EMPTY, 0}, {Slot::VALID, 1}, true, 1, 1},
                      AdoptionCase{"empty then empty", {Slot::EMPTY, 0}, {Slot::EMPTY, 0}, true, -1, -1},
                      AdoptionCase{"invalid then invalid", {Slot::INVALID, 2}, {Slot::INVALID, 3}, false, -1, -1}),
    CaseName<AdoptionCase>);

// A file of versions 2 (slot 0) and 3 (slot 1) with one byte of a header changed.
struct DamageCase {
    const char* label;
    int slot;
    size_t offset;    // in the header
    uint8_t value;    // xor-ed into the byte
    const char* line;  // logged for the damaged header; null: it stays valid
};

void PrintTo(const DamageCase& c, std::ostream* os)
{
    *os << c.label;
}

class DamageTest : public PersistenceFileTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamageTest, DamagedHeaderLeavesTheOtherVersion)
{
    const DamageCase& c = GetParam();
    const std::string records[] = {std::string(100, '1'), std::string(150, '2'), std::string(90, '3')};
    for (const std::string& record : records) {
        Commit(record);
    }
    std::string file = Content();
    file[c.slot * 512 + c.offset] = static_cast<char>(file[c.slot * 512 + c.offset] ^ c.value);
    WriteWholeFile(Path(), file);

    // Damage to slot 0 leaves version 3, damage to slot 1 version 2, for
    // either choice.
    const std::string& other = c.slot == 0 ? records[2] : records[1];
    for (const PFVersion version : {LATEST_VERSION, OLDEST_VERSION}) {
        SCOPED_TRACE(testing::Message() << version);
        TaskErrMessage::GetInstance()->CleanErrorMessage();
        PersistenceFile opened(Path().c_str(), false, version);
        EXPECT_TRUE(opened.Loaded());
        if (c.line == nullptr) {
            // Reserved bytes are not checked.
            EXPECT_EQ(opened.GetVersion(), version == LATEST_VERSION ? 3u : 2u);
            EXPECT_TRUE(TaskErrMessage::GetInstance()->EmptyMsg());
            continue;
        }
        EXPECT_EQ(opened.GetVersion(), c.slot == 0 ? 3u : 2u);
        if (std::string(c.line) == " crc mismatch") {
            EXPECT_EQ(Detail(), "CRC mismatch.");
        } else {
            EXPECT_TRUE(TaskErrMessage::GetInstance()->EmptyMsg());
        }
        EXPECT_TRUE(Logged("ERR", kFileModule, c.line));
        EXPECT_EQ(ReadBack(version), other);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DamageTest,
                         ::testing::Values(DamageCase{"magic", 0, 0, 0x01, " magic mismatch"},
                                           DamageCase{"position", 0, 9, 0x01, " crc mismatch"},
                                           DamageCase{"size", 1, 16, 0x80, " crc mismatch"},
                                           DamageCase{"version", 0, 24, 0x02, " crc mismatch"},
                                           DamageCase{"crc low half", 1, 33, 0x10, " crc mismatch"},
                                           // The low half still matches.
                                           DamageCase{"crc high half", 0, 36, 0x01, " crc mismatch"},
                                           DamageCase{"reserved", 0, 300, 0xFF, nullptr}),
                         CaseName<DamageCase>);

// A file cut short at a chosen length, after versions 1 (slot 1, at 1024)
// and 2 (slot 0, at 1124): a header counts only while its record lies whole
// within the file.
struct CutCase {
    const char* label;
    size_t length;
    bool opens;
    uint64_t latest;  // version adopted by LATEST_VERSION
};

void PrintTo(const CutCase& c, std::ostream* os)
{
    *os << c.label;
}

class CutTest : public PersistenceFileTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(CutTest, ShortFileAdoptsWhatIsWhole)
{
    const CutCase& c = GetParam();
    Commit(std::string(100, '1'));
    Commit(std::string(150, '2'));
    fs::resize_file(Path(), c.length);

    PersistenceFile file(Path().c_str(), false, LATEST_VERSION);
    EXPECT_EQ(file.Reset(Path().c_str(), false, LATEST_VERSION), c.opens);
    EXPECT_EQ(file.GetVersion(), c.latest);
    TXC::GuardedFile* in = file.GetFileForRead();
    ASSERT_EQ(in != nullptr, c.latest != 0);
    if (in != nullptr) {
        std::string record(file.GetSize(), '\0');
        ASSERT_EQ(in->Read(record.data(), 1, record.size()), record.size());
        EXPECT_EQ(record, std::string(record.size(), static_cast<char>('0' + c.latest)));
    }
    // Whatever was left, the next version is committed and readable.
    Commit("next");
    EXPECT_EQ(ReadBack(LATEST_VERSION), "next");
}

INSTANTIATE_TEST_SUITE_P(Table, CutTest,
                         ::testing::Values(CutCase{"empty", 0, false, 0}, CutCase{"inside slot 0", 300, false, 0},
                                           CutCase{"slot 0 only", 512, false, 0},
                                           CutCase{"inside slot 1", 700, false, 0},
                                           CutCase{"headers only", 1024, false, 0},
                                           CutCase{"inside version 2", 1200, true, 1},
                                           CutCase{"whole", 1274, true, 2}),
                         CaseName<CutCase>);

TEST_F(PersistenceFileTest, ZeroLengthFileFailsToOpenButTakesAFirstVersion)
{
    WriteWholeFile(Path(), "");
    PersistenceFile file(Path().c_str(), false, LATEST_VERSION);
    EXPECT_TRUE(file.Loaded());
    EXPECT_EQ(file.GetVersion(), 0u);
    size_t shortReads = 0;
    for (const LogRecord& record : Records()) {
        shortReads += record.message == " bytes=0, expected=512" ? 1 : 0;
    }
    EXPECT_EQ(shortReads, 2u);
    EXPECT_TRUE(Logged("ERR", kFileModule, " reading both headers failed!, filename=" + Path() + ", newFile=0"));
    EXPECT_TRUE(Logged("ERR", kFileModule, " Reset failed!, filename=" + Path() + ", newFile=0"));

    TXC::GuardedFile* out = file.GetFileForWrite(4);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->Write("data", 1, 4), 4u);
    ASSERT_TRUE(file.FlushVersion());
    EXPECT_EQ(file.GetVersion(), 1u);
    const std::string content = Content();
    EXPECT_EQ(Bytes(SlotOf(content, 0)), Bytes(MakeHeader(0, 0, 0)));
    EXPECT_EQ(Bytes(SlotOf(content, 1)), Bytes(MakeHeader(1024, 4, 1)));
    EXPECT_EQ(content.substr(1024), "data");
}

TEST_F(PersistenceFileTest, TwoEmptyHeadersOpenWithoutARecord)
{
    WriteWholeFile(Path(), Bytes(MakeHeader(0, 0, 0)) + Bytes(MakeHeader(0, 0, 0)));
    EXPECT_EQ(ReadBack(LATEST_VERSION), std::nullopt);
    EXPECT_TRUE(Logged("ERR", kFileModule, " m_position=0,m_size=0"));
    Commit("first");
    EXPECT_EQ(SlotOf(Content(), 1).version, 1u);
    EXPECT_EQ(ReadBack(LATEST_VERSION), "first");
}

TEST_F(PersistenceFileTest, EmptyRecordIsCommittedButNotRead)
{
    Commit("");
    const Header header = SlotOf(Content(), 1);
    EXPECT_EQ(header.version, 1u);
    EXPECT_EQ(header.position, 1024u);
    EXPECT_EQ(header.size, 0u);
    EXPECT_EQ(ReadBack(LATEST_VERSION), std::nullopt);
}

TEST_F(PersistenceFileTest, MissingFileFailsToOpen)
{
    PersistenceFile file(Path().c_str(), false, LATEST_VERSION);
    EXPECT_FALSE(file.Loaded());
    EXPECT_TRUE(Logged("ERR", kFileModule,
                       " fopen failed!, filename=" + Path() + ", newFile=0, err=No such file or directory"));
    EXPECT_EQ(Detail(), "No such file or directory");
    EXPECT_FALSE(fs::exists(Path()));
}

TEST_F(PersistenceFileTest, WritingOnTheOlderVersionReplacesTheNewer)
{
    // Versions 1 to 7 of growing sizes: 6 lies in slot 0, 7 in slot 1.
    for (size_t n = 1; n <= 7; ++n) {
        Commit(std::string(10 * n, static_cast<char>('0' + n)));
    }
    std::string file = Content();
    const Header six = SlotOf(file, 0);
    const Header seven = SlotOf(file, 1);
    ASSERT_EQ(six.version, 6u);
    ASSERT_EQ(seven.version, 7u);
    EXPECT_EQ(ReadBack(OLDEST_VERSION), std::string(60, '6'));

    Commit(std::string(50, 'n'), OLDEST_VERSION);
    file = Content();
    EXPECT_EQ(Bytes(SlotOf(file, 0)), Bytes(six));
    const Header replaced = SlotOf(file, 1);
    EXPECT_EQ(replaced.version, 7u);
    EXPECT_EQ(replaced.size, 50u);
    // Placed relative to version 6: in front of it when it fits, else behind.
    EXPECT_EQ(replaced.position, six.position - 1024 >= 50 ? 1024 : six.position + six.size);
    EXPECT_EQ(ReadBack(LATEST_VERSION), std::string(50, 'n'));
    EXPECT_EQ(ReadBack(OLDEST_VERSION), std::string(60, '6'));
}

// A record at a position inside the header slots never comes from this
// class; the next version must still land behind the headers and the record.
struct DamagedPositionCase {
    const char* label;
    uint64_t position;
    uint64_t size;
    size_t bytes;  // of the next version
    uint64_t placed;
};

void PrintTo(const DamagedPositionCase& c, std::ostream* os)
{
    *os << c.label;
}

class DamagedPositionTest : public PersistenceFileTest,
                            public ::testing::WithParamInterface<DamagedPositionCase> {};

TEST_P(DamagedPositionTest, NextVersionNeverOverwritesTheHeaders)
{
    const DamagedPositionCase& c = GetParam();
    std::string file = Bytes(MakeHeader(0, 0, 0)) + Bytes(MakeHeader(c.position, c.size, 1));
    file.resize(std::max<size_t>(file.size(), c.position + c.size), 'x');
    WriteWholeFile(Path(), file);

    Commit(std::string(c.bytes, 'n'));
    const std::string after = Content();
    EXPECT_TRUE(Logged("ERR", kFileModule, " m_position=" + std::to_string(c.position)));
    EXPECT_EQ(Bytes(SlotOf(after, 1)), Bytes(SlotOf(file, 1)));
    const Header next = SlotOf(after, 0);
    EXPECT_EQ(next.version, 2u);
    EXPECT_EQ(next.position, c.placed);
    EXPECT_EQ(after.substr(c.position, c.size), file.substr(c.position, c.size));
    if (c.bytes != 0) {
        EXPECT_EQ(ReadBack(LATEST_VERSION), std::string(c.bytes, 'n'));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedPositionTest,
                         ::testing::Values(DamagedPositionCase{"inside slot 0", 100, 50, 200, 1024},
                                           DamagedPositionCase{"inside slot 1", 600, 100, 10, 1024},
                                           DamagedPositionCase{"reaching the record area", 1000, 100, 10, 1100},
                                           DamagedPositionCase{"empty next version", 100, 50, 0, 1024}),
                         CaseName<DamagedPositionCase>);

// A header whose record does not lie wholly within the file. The next
// version goes behind the adopted record, so adopting it would stretch the
// file to wherever the header points: it is refused like a damaged header,
// and version 1 (slot 1, "good" at 1024) is adopted in its place.
struct OutOfFileCase {
    const char* label;
    uint64_t position;  // of version 2, in slot 0
    uint64_t size;
    bool refused;
};

void PrintTo(const OutOfFileCase& c, std::ostream* os)
{
    *os << c.label;
}

class OutOfFileTest : public PersistenceFileTest, public ::testing::WithParamInterface<OutOfFileCase> {};

TEST_P(OutOfFileTest, RecordPastTheEndIsRefused)
{
    const OutOfFileCase& c = GetParam();
    const std::string file =
        Bytes(MakeHeader(c.position, c.size, 2)) + Bytes(MakeHeader(1024, 4, 1)) + "good" + std::string(10, 'x');
    WriteWholeFile(Path(), file);
    for (const PFVersion version : {LATEST_VERSION, OLDEST_VERSION}) {
        SCOPED_TRACE(testing::Message() << version);
        TaskErrMessage::GetInstance()->CleanErrorMessage();
        PersistenceFile opened(Path().c_str(), false, version);
        EXPECT_EQ(opened.GetVersion(), c.refused || version == OLDEST_VERSION ? 1u : 2u);
        if (c.refused) {
            EXPECT_EQ(Detail(), "Record out of the file.");
        } else {
            EXPECT_TRUE(TaskErrMessage::GetInstance()->EmptyMsg());
        }
    }
    const std::string line = " record out of the file, position=" + std::to_string(c.position) +
                             ", size=" + std::to_string(c.size) + ", fileSize=1038";
    EXPECT_EQ(Logged("ERR", kFileModule, line), c.refused);
    EXPECT_EQ(Content(), file) << "an open changes no byte";
    if (!c.refused) {
        return;
    }
    // The next version follows version 1 and replaces the refused header.
    Commit("next");
    const std::string after = Content();
    EXPECT_EQ(after.size(), 1032u);
    EXPECT_EQ(Bytes(SlotOf(after, 0)), Bytes(MakeHeader(1028, 4, 2)));
    EXPECT_EQ(ReadBack(LATEST_VERSION), "next");
    EXPECT_EQ(ReadBack(OLDEST_VERSION), "good");
}

INSTANTIATE_TEST_SUITE_P(
    Table, OutOfFileTest,
    ::testing::Values(OutOfFileCase{"ending at the end", 1028, 10, false},
                      OutOfFileCase{"one byte past the end", 1028, 11, true},
                      OutOfFileCase{"a tebibyte long", 1024, 1ULL << 40, true},
                      OutOfFileCase{"starting past the end", 1ULL << 40, 0, true},
                      OutOfFileCase{"position plus size past 2^64", std::numeric_limits<uint64_t>::max() - 5, 10,
                                    true}),
    CaseName<OutOfFileCase>);

// A file of 513 bytes whose one whole header names a record of a tebibyte:
// it holds no record, and the next version starts the file over instead of
// stretching it to the end of that record.
TEST_F(PersistenceFileTest, ShortFileIsNotStretchedToItsHeadersRecord)
{
    WriteWholeFile(Path(), Bytes(MakeHeader(1024, 1ULL << 40, 2)) + "x");
    {
        PersistenceFile opened(Path().c_str(), false, LATEST_VERSION);
        EXPECT_EQ(opened.GetVersion(), 0u);
        EXPECT_EQ(opened.GetFileForRead(), nullptr);
    }
    EXPECT_EQ(fs::file_size(Path()), 513u);
    Commit("next");
    EXPECT_EQ(fs::file_size(Path()), 1028u);
    EXPECT_EQ(ReadBack(LATEST_VERSION), "next");
}

// Version 2^64 - 1 has no successor: 0 would read as older than the versions
// it follows. The commit is refused and the file keeps its bytes; a commit on
// top of the older version can still replace the last one.
TEST_F(PersistenceFileTest, LastVersionTakesNoSuccessor)
{
    const uint64_t last = std::numeric_limits<uint64_t>::max();
    const std::string file = Bytes(MakeHeader(1024, 4, last - 1)) + Bytes(MakeHeader(1028, 4, last)) + "old!new!";
    WriteWholeFile(Path(), file);
    {
        PersistenceFile opened(Path().c_str(), false, LATEST_VERSION);
        ASSERT_EQ(opened.GetVersion(), last);
        EXPECT_EQ(opened.GetFileForWrite(4), nullptr);
        EXPECT_EQ(opened.GetVersion(), last);
    }
    EXPECT_TRUE(Logged("ERR", kFileModule, " no version follows m_version=18446744073709551615"));
    EXPECT_EQ(Detail(), "Version limit reached.");
    EXPECT_EQ(Content(), file);
    EXPECT_EQ(ReadBack(LATEST_VERSION), "new!");

    Commit("over", OLDEST_VERSION);
    EXPECT_EQ(Bytes(SlotOf(Content(), 1)), Bytes(MakeHeader(1028, 4, last)));
    EXPECT_EQ(ReadBack(LATEST_VERSION), "over");
    EXPECT_EQ(ReadBack(OLDEST_VERSION), "old!");
}

// A commit reaches stable storage in two steps: its record is synced before
// its header is written, and the header after; a failing sync fails the
// commit, and one that fails before the header leaves the slots untouched.
TEST_F(PersistenceFileTest, CommitSyncsItsRecordBeforeItWritesItsHeader)
{
    enum Failing { kNone, kRecordSync, kHeaderSync };
    struct Step {
        std::string record;
        Failing failing;
    };
    const Step steps[] = {
        {"first", kNone},                     // into a new file
        {"second, behind the first", kNone},  // the file grows
        {"third", kRecordSync},               // before the start of the second
        {"fourth", kHeaderSync},              // behind the second
        {"fifth", kNone},                     // after the failures
    };
    const auto faults = std::make_shared<IOFaults>();
    const FaultStorageUnit unit(m_dir / "synced", faults);
    fs::create_directories(m_dir / "synced");
    const std::string path = m_dir / "synced/record";
    for (const Step& step : steps) {
        SCOPED_TRACE(step.record);
        const std::string slots = fs::exists(path) ? ReadWholeFile(path).substr(0, 2 * sizeof(Header)) : "";
        PersistenceFile file(path.c_str(), !fs::exists(path), LATEST_VERSION);
        TXC::GuardedFile* out = file.GetFileForWrite(step.record.size());
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(out->Write(step.record.data(), 1, step.record.size()), step.record.size());
        faults->Clear();
        if (step.failing != kNone) {
            faults->FailNth(IOFaults::kSync, "/record", step.failing == kRecordSync ? 1 : 2);
        }
        EXPECT_EQ(file.FlushVersion(), step.failing == kNone);
        using K = IOFaults;
        const std::vector<IOFaults::Kind> commit = {K::kSync, K::kSeek, K::kWrite, K::kSync};
        EXPECT_EQ(faults->Calls("/record"),
                  step.failing == kRecordSync ? std::vector<IOFaults::Kind>{K::kSync} : commit);
        if (step.failing == kRecordSync) {
            EXPECT_TRUE(ReadWholeFile(path).substr(0, 2 * sizeof(Header)) == slots) << "no header written";
        }
    }
    EXPECT_TRUE(Logged("ERR", kFileModule, " flush failed"));
}

TEST(PFVersionTest, StreamOutput)
{
    const std::pair<int, const char*> cases[] = {
        {0, "LATEST_VERSION"}, {1, "OLDEST_VERSION"}, {7, "UNKNOWN"}, {-1, "UNKNOWN"}};
    for (const auto& [value, word] : cases) {
        std::ostringstream out;
        out << static_cast<PFVersion>(value) << "|";
        EXPECT_EQ(out.str(), std::string("Container md version : ") + word + "|");
    }
}

// File-system devices for the paths below a prefix that store only the first
// `budget` bytes written, as when the machine stops in the middle of a
// commit: later writes, truncations and flushes have no effect.
class StoppingUnit {
public:
    explicit StoppingUnit(std::string prefix) : m_prefix(std::move(prefix))
    {
        IODeviceInfo unit;
        unit.path_prefix = m_prefix;
        IODeviceManager::GetInstance().RegisterIODevice(
            unit, [this](const IODeviceInfo& info, OBJECT_TYPE) { return std::make_shared<Device>(info, *this); });
    }
    ~StoppingUnit()
    {
        IODeviceManager::GetInstance().UnregisterIODevice(m_prefix);
    }
    StoppingUnit(const StoppingUnit&) = delete;
    StoppingUnit& operator=(const StoppingUnit&) = delete;

    void StopAfter(size_t budget)
    {
        m_budget = budget;
        m_stopped = false;
    }
    void Unlimited()
    {
        StopAfter(SIZE_MAX);
    }

private:
    class Device : public FileSystemIO {
    public:
        Device(const IODeviceInfo& info, StoppingUnit& unit) : FileSystemIO(info), m_unit(unit) {}
        size_t Write(const void* data, size_t size, size_t count) override
        {
            const size_t bytes = m_unit.m_stopped ? 0 : std::min(size * count, m_unit.m_budget);
            m_unit.m_budget -= bytes;
            m_unit.m_stopped = bytes < size * count;
            return bytes == 0 ? 0 : FileSystemIO::Write(data, 1, bytes) / size;
        }
        int Truncate(long length) override
        {
            return m_unit.m_stopped ? -1 : FileSystemIO::Truncate(length);
        }

    private:
        StoppingUnit& m_unit;
    };

    const std::string m_prefix;
    size_t m_budget = SIZE_MAX;
    bool m_stopped = false;
};

// A commit stopped after chosen numbers of its bytes: a newest-version
// reader finds either the version the writer started from or the new one,
// whole; and the file takes a further version.
struct StopCase {
    const char* label;
    std::vector<size_t> before;  // sizes of the versions already committed
    size_t size;                 // of the interrupted one
};

void PrintTo(const StopCase& c, std::ostream* os)
{
    *os << c.label;
}

class StopTest : public PersistenceFileTest, public ::testing::WithParamInterface<StopCase> {
protected:
    std::string Path() const
    {
        return m_dir / "stopping/record";
    }
    void CommitWhole(const std::string& record) const
    {
        PersistenceFile file(Path().c_str(), !fs::exists(Path()), LATEST_VERSION);
        TXC::GuardedFile* out = file.GetFileForWrite(record.size());
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(out->Write(record.data(), 1, record.size()), record.size());
        ASSERT_TRUE(file.FlushVersion());
    }
    // The record a newest-version reader finds, or "<none>".
    std::string Newest() const
    {
        PersistenceFile file(Path().c_str(), false, LATEST_VERSION);
        TXC::GuardedFile* in = file.GetFileForRead();
        if (in == nullptr) {
            return "<none>";
        }
        std::string record(file.GetSize(), '\0');
        return in->Read(record.data(), 1, record.size()) == record.size() ? record : "<short>";
    }

    StoppingUnit m_unit{m_dir / "stopping"};
};

TEST_P(StopTest, StoppedCommitLosesNothingCommitted)
{
    const StopCase& c = GetParam();
    fs::create_directories(m_dir / "stopping");
    const std::string update(c.size, 'u');
    // The empty headers of a new file, the new record, then its header,
    // whose fields end at byte 36: the zeros after them are in the slot
    // already, so the new version counts from there on.
    const size_t recordEnd = (c.before.empty() ? 1024 : 0) + c.size;
    const size_t commitBytes = recordEnd + 512;
    std::vector<size_t> budgets = {0, 1, 511, 512, 513, 1023};
    for (const size_t inRecord : {size_t{0}, size_t{1}, c.size / 2, c.size - 1, c.size, c.size + 1}) {
        budgets.push_back(recordEnd - c.size + inRecord);
    }
    for (const size_t inHeader : {8, 16, 35, 36, 37, 100, 511, 512}) {
        budgets.push_back(recordEnd + inHeader);
    }
    for (const size_t budget : budgets) {
        if (budget > commitBytes) {
            continue;
        }
        SCOPED_TRACE(budget);
        fs::remove(Path());
        m_unit.Unlimited();
        std::string last = "<none>";
        for (size_t i = 0; i < c.before.size(); ++i) {
            last = std::string(c.before[i], static_cast<char>('a' + i));
            CommitWhole(last);
        }
        m_unit.StopAfter(budget);
        {
            PersistenceFile file(Path().c_str(), !fs::exists(Path()), LATEST_VERSION);
            TXC::GuardedFile* out = file.GetFileForWrite(c.size);
            if (out != nullptr && out->Write(update.data(), 1, c.size) == c.size) {
                (void)file.FlushVersion();
            }
        }
        m_unit.Unlimited();
        ASSERT_EQ(Newest(), budget >= recordEnd + 36 ? update : last);
        CommitWhole("after");
        ASSERT_EQ(Newest(), "after");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, StopTest,
    ::testing::Values(StopCase{"first version", {}, 30},
                      StopCase{"second version behind the first", {100}, 150},
                      StopCase{"third version in front of the second", {100, 150}, 90},
                      StopCase{"fourth version cutting the file", {100, 150, 90}, 120}),
    CaseName<StopCase>);

// File-system devices for the paths below a prefix that keep what the disk
// holds of the file: its bytes when it was opened, then after each sync; and
// what the disk held when a header write began (a write into the slots).
class DurableUnit {
public:
    explicit DurableUnit(std::string prefix) : m_prefix(std::move(prefix))
    {
        IODeviceInfo unit;
        unit.path_prefix = m_prefix;
        IODeviceManager::GetInstance().RegisterIODevice(
            unit, [this](const IODeviceInfo& info, OBJECT_TYPE) { return std::make_shared<Device>(info, *this); });
    }
    ~DurableUnit()
    {
        IODeviceManager::GetInstance().UnregisterIODevice(m_prefix);
    }
    DurableUnit(const DurableUnit&) = delete;
    DurableUnit& operator=(const DurableUnit&) = delete;

    const std::string& AtHeaderWrite() const
    {
        return m_atHeaderWrite;
    }

private:
    class Device : public FileSystemIO {
    public:
        Device(const IODeviceInfo& info, DurableUnit& unit) : FileSystemIO(info), m_unit(unit) {}
        bool Open(const char* name, const char* mode, DVKFileHandle* handle) override
        {
            m_name = name;
            m_unit.m_durable = ReadWholeFile(m_name);
            return FileSystemIO::Open(name, mode, handle);
        }
        size_t Write(const void* data, size_t size, size_t count) override
        {
            if (Tell() < static_cast<long>(Header::kRecordArea)) {
                m_unit.m_atHeaderWrite = m_unit.m_durable;
            }
            return FileSystemIO::Write(data, size, count);
        }

    protected:
        int SyncFile() override
        {
            const int rc = FileSystemIO::SyncFile();
            if (rc == 0) {
                m_unit.m_durable = ReadWholeFile(m_name);
            }
            return rc;
        }

    private:
        DurableUnit& m_unit;
        std::string m_name;
    };

    const std::string m_prefix;
    std::string m_durable;
    std::string m_atHeaderWrite;
};

// The byte that every byte of `record` is, or '?'.
char FillOf(const std::string& record)
{
    return !record.empty() && std::all_of(record.begin(), record.end(), [&](char c) { return c == record[0]; })
               ? record[0]
               : '?';
}

// A machine that stops while version N is committed: its disk holds what
// the writer had forced when it began the header write, and the page of the
// headers may have reached the disk before any other page. Records of 4000
// bytes alternate between 1024 (odd versions, header in slot 1: the headers'
// page holds the record's start) and 5024 (even versions, slot 0: wholly
// beyond that page), so that version N takes the place of version N-2. A
// newest-version reader finds N-1, or N with N's own bytes; never N-2's.
TEST_F(PersistenceFileTest, StopInACommitNeverBringsBackTheVersionTwoBefore)
{
    constexpr size_t kRecord = 4000;  // 3072 or more: the one placed second lies beyond the headers' page
    constexpr size_t kPage = 4096;
    const DurableUnit unit(m_dir / "durable");
    fs::create_directories(m_dir / "durable");
    const std::string path = m_dir / "durable/record";
    const auto fill = [](uint64_t version) { return static_cast<char>('a' + version); };
    for (uint64_t version = 1; version <= 4; ++version) {
        {
            const std::string record(kRecord, fill(version));
            PersistenceFile file(path.c_str(), version == 1, LATEST_VERSION);
            TXC::GuardedFile* out = file.GetFileForWrite(kRecord);
            ASSERT_NE(out, nullptr);
            ASSERT_EQ(out->Write(record.data(), 1, kRecord), kRecord);
            ASSERT_TRUE(file.FlushVersion());
        }
        if (version < 3) {
            continue;
        }
        SCOPED_TRACE(version);
        const std::string onDisk = unit.AtHeaderWrite();
        ASSERT_GE(onDisk.size(), kPage);
        std::string headersFirst = onDisk;
        headersFirst.replace(0, kPage, ReadWholeFile(path), 0, kPage);
        const struct {
            const char* label;
            const std::string& image;
            bool headerOnDisk;
        } images[] = {{"nothing of the header write", onDisk, false}, {"the headers' page first", headersFirst, true}};
        for (const auto& image : images) {
            SCOPED_TRACE(image.label);
            WriteWholeFile(Path(), image.image);
            PersistenceFile stopped(Path().c_str(), LATEST_VERSION);
            TXC::GuardedFile* in = stopped.GetFileForRead();
            ASSERT_NE(in, nullptr);
            std::string record(stopped.GetSize(), '\0');
            ASSERT_EQ(in->Read(record.data(), 1, record.size()), record.size());
            const uint64_t adopted = stopped.GetVersion();
            EXPECT_TRUE(adopted == version - 1 || (image.headerOnDisk && adopted == version)) << adopted;
            EXPECT_EQ(FillOf(record), fill(adopted)) << "version " << adopted;
            EXPECT_NE(FillOf(record), fill(version - 2));
        }
    }
}

}  // namespace
