/*
 * Exercises SaveJournalFile, LoadJournalFile and DeleteJournalFile against the repository that
 * SnapFilesFixture provides, comparing whole files byte for byte with layouts built by Bytes and
 * Section. Round trips check that sections come out in disk-id order and load back with the same
 * marks. A table of damaged files, run as a parameterized test, checks each error code, how many
 * sections survive and that numDisks stays untouched. Other tests inject backend failures through
 * m_backend and check the mapped codes, the log lines and that no object stays open.
 */
#include "snap_journal_file.h"

#include "repo_layout.h"
#include "snap_files_test_util.h"
#include "test_case_name.h"

#include <boost/uuid/uuid.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

namespace {

// Each disk appears both as text, for Uuid(), and as the 16 raw bytes the file holds for it; the
// golden comparisons below match the two forms.
const std::string kDiskText = "0f0e0d0c-0b0a-0908-0706-050403020100";
const std::string kDiskBytes("\x0f\x0e\x0d\x0c\x0b\x0a\x09\x08\x07\x06\x05\x04\x03\x02\x01\x00", 16);
const std::string kOtherText = "ff000000-0000-0000-0000-000000000001";
// kOtherBytes begins with 0xff and kDiskBytes with 0x0f, so the kOther disk sorts after kDisk
// whatever the insertion order.
const std::string kOtherBytes("\xff\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01", 16);

// Copies the value's bytes in host order, the same raw form the save writes for its counts.
template <class T>
std::string Bytes(T value)
{
    std::string bytes(sizeof(value), '\0');
    memcpy(&bytes[0], &value, sizeof(value));
    return bytes;
}

// One disk section: block count, disk id, one byte per block.
std::string Section(const std::string& diskBytes, const std::string& marks)
{
    // E.g. a section for kDiskBytes with three marks is 8 + 16 + 3 = 27 bytes.
    return Bytes<uint64_t>(marks.size()) + diskBytes + marks;
}

class JournalFileTest : public SnapFilesFixture {
protected:
    std::string File() const
    {
        // The journal name is built from one fixed snap id, so every test in the suite reads and
        // writes the same path.
        return RepoLayout::JournalName(Repo(), Uuid("00112233-4455-6677-8899-aabbccddeeff"));
    }
    static std::shared_ptr<JournalBlockMap> Journal(const std::string& diskText, uint64_t nBlocks)
    {
        // A journal of nBlocks blocks for the disk, with nothing marked until SetBlockBit is
        // called.
        return JournalBlockMap::AllocBlockMap(nBlocks, Uuid(diskText));
    }
    SnapStoreRetCode Load(JournalMap& journals, uint32_t& numDisks) const
    {
        return SnapFiles::LoadJournalFile(m_handle, File(), journals, numDisks);
    }
};

// kOther is inserted first, but the map is ordered by id, so the file puts the kDisk section
// first.
TEST_F(JournalFileTest, TheFileHoldsEachDiskInIdOrder)
{
    JournalMap journals;
    journals[Uuid(kOtherText)] = Journal(kOtherText, 2);
    journals[Uuid(kDiskText)] = Journal(kDiskText, 3);
    ASSERT_EQ(journals[Uuid(kDiskText)]->SetBlockBit(1), 0);
    ASSERT_EQ(journals[Uuid(kOtherText)]->SetBlockBit(0), 0);
    ASSERT_EQ(SnapFiles::SaveJournalFile(m_handle, File(), journals), SUCCESS);
    // Expected size is 4 + 27 + 26 = 57 bytes, with block 1 of three marked for kDisk and block 0
    // of two marked for kOther.
    EXPECT_EQ(ReadWholeFile(File()), Bytes<uint32_t>(2) + Section(kDiskBytes, std::string("\0\x31\0", 3)) +
                                         Section(kOtherBytes, std::string("\x31\0", 2)));

    JournalMap loaded;
    // Seven is a sentinel: a successful load must replace it with the file's count.
    uint32_t numDisks = 7;
    ASSERT_EQ(Load(loaded, numDisks), SUCCESS);
    EXPECT_EQ(numDisks, 2u);
    ASSERT_EQ(loaded.size(), 2u);
    const JournalBlockMap& disk = *loaded.at(Uuid(kDiskText));
    EXPECT_EQ(disk._GetSize(), 3u);
    EXPECT_FALSE(disk.IsBlockBitSet(0));
    EXPECT_TRUE(disk.IsBlockBitSet(1));
    EXPECT_FALSE(disk.IsBlockBitSet(2));
    EXPECT_TRUE(loaded.at(Uuid(kOtherText))->IsBlockBitSet(0));
    // Both the save and the load must have released their objects.
    EXPECT_EQ(m_backend->OpenObjects(), 0u);
}

// The example of one disk of 3 blocks with block 1 marked: 31 bytes.
TEST_F(JournalFileTest, GoldenBytesOfOneDisk)
{
    JournalMap journals;
    journals[Uuid(kDiskText)] = Journal(kDiskText, 3);
    journals[Uuid(kDiskText)]->SetBlockBit(1);
    ASSERT_EQ(SnapFiles::SaveJournalFile(m_handle, File(), journals), SUCCESS);
    // A 4-byte count of 1, an 8-byte block count of 3, the 16-byte id and three mark bytes: 4 + 8
    // + 16 + 3 = 31.
    EXPECT_EQ(ReadWholeFile(File()), std::string("\x01\0\0\0"
                                                 "\x03\0\0\0\0\0\0\0"
                                                 "\x0f\x0e\x0d\x0c\x0b\x0a\x09\x08\x07\x06\x05\x04\x03\x02\x01\x00"
                                                 "\0\x31\0",
                                                 31));
}

// A snap that holds no journals (one opened rather than created) counts the
// sections it writes, so its file loads again.
TEST_F(JournalFileTest, NoJournalsGiveFourZeroBytesThatLoadAsNoDisks)
{
    ASSERT_EQ(SnapFiles::SaveJournalFile(m_handle, File(), JournalMap()), SUCCESS);
    EXPECT_EQ(ReadWholeFile(File()), std::string(4, '\0'));
    JournalMap loaded;
    // A non-zero sentinel shows that the load sets numDisks to the file's zero count.
    uint32_t numDisks = 3;
    EXPECT_EQ(Load(loaded, numDisks), SUCCESS);
    EXPECT_EQ(numDisks, 0u);
    EXPECT_TRUE(loaded.empty());
}

// One damaged file together with the load result it must give.
struct CorruptCase {
    const char* label;
    std::string content;  // empty: no file
    SnapStoreRetCode expected;
    size_t sectionsKept;  // loaded before the failure
};

// Lets gtest print a case by its label instead of by its bytes.
void PrintTo(const CorruptCase& c, std::ostream* os)
{
    *os << c.label;
}

// A complete first section with two marked blocks; the cases below cut it, or cut what follows it.
const std::string kFirst = Section(kDiskBytes, "\x31\x31");

// In "count beyond the sections" the count says two but only one section follows, so kDisk loads
// and the second read hits the end. A block count of 2147483647 passes the limit, but with only
// one mark byte left the load gives EOF_REACHED; 2147483648 is over the limit and gives FAILURE.
const CorruptCase kCorruptCases[] = {
    {"missing file", "", DOES_NOT_EXIST, 0},
    {"count cut", std::string("\x01\0", 2), EOF_REACHED, 0},
    {"count beyond the sections", Bytes<uint32_t>(2) + kFirst, EOF_REACHED, 1},
    {"block count cut", Bytes<uint32_t>(2) + kFirst + std::string(5, '\0'), EOF_REACHED, 1},
    {"disk id cut", Bytes<uint32_t>(2) + kFirst + Bytes<uint64_t>(1) + "\xff", EOF_REACHED, 1},
    {"marks cut", Bytes<uint32_t>(2) + kFirst + Bytes<uint64_t>(3) + kOtherBytes + "\x31", EOF_REACHED, 1},
    {"block count beyond the file", Bytes<uint32_t>(1) + Bytes<uint64_t>(2147483647) + kDiskBytes + "\x31",
     EOF_REACHED, 0},
    {"block count above the limit", Bytes<uint32_t>(1) + Bytes<uint64_t>(2147483648ULL) + kDiskBytes, FAILURE, 0},
};

class JournalCorruptTest : public JournalFileTest, public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(JournalCorruptTest, RefusedKeepingTheSectionsBefore)
{
    const CorruptCase& c = GetParam();
    // Empty content means no file is written at all, which gives DOES_NOT_EXIST.
    if (!c.content.empty()) {
        WriteWholeFile(File(), c.content);
    }
    JournalMap loaded;
    // Nine is a sentinel: any failed load must leave numDisks unchanged.
    uint32_t numDisks = 9;
    EXPECT_EQ(Load(loaded, numDisks), c.expected);
    EXPECT_EQ(loaded.size(), c.sectionsKept);
    EXPECT_EQ(numDisks, 9u);
    // The error paths must still close the object.
    EXPECT_EQ(m_backend->OpenObjects(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Files, JournalCorruptTest, ::testing::ValuesIn(kCorruptCases), CaseName<CorruptCase>);

TEST_F(JournalFileTest, ABlockCountAboveTheLimitIsLogged)
{
    // The same content as the "block count above the limit" case, checked here for its log line.
    WriteWholeFile(File(), Bytes<uint32_t>(1) + Bytes<uint64_t>(2147483648ULL) + kDiskBytes);
    JournalMap loaded;
    uint32_t numDisks = 0;
    EXPECT_EQ(Load(loaded, numDisks), FAILURE);
    EXPECT_TRUE(Logged("ERR", "SnapStore", "m_nBlocks( 2147483648) overflowed."));
}

// A disk already held keeps its journal; so does the first of two sections
// of one disk. Bytes after the counted sections are not read, and only the
// byte 0x31 marks a block.
TEST_F(JournalFileTest, HeldAndRepeatedDisksKeepTheFirstJournal)
{
    // The count is 3, covering kDisk twice and then kOther; the trailing text lies beyond the
    // counted sections. The second byte of the first section is 0x01, which does not mark its
    // block.
    WriteWholeFile(File(), Bytes<uint32_t>(3) + Section(kDiskBytes, std::string("\x31\x01", 2)) +
                               Section(kDiskBytes, "\x31\x31\x31") + Section(kOtherBytes, "\x31") + "trailing");
    JournalMap loaded;
    // kOther is held before the load with five blocks, so the file's one-block section for it must
    // not replace it.
    const std::shared_ptr<JournalBlockMap> held = Journal(kOtherText, 5);
    loaded[Uuid(kOtherText)] = held;
    uint32_t numDisks = 0;
    ASSERT_EQ(Load(loaded, numDisks), SUCCESS);
    EXPECT_EQ(numDisks, 3u);
    ASSERT_EQ(loaded.size(), 2u);
    // The very same shared pointer, not a journal rebuilt from the file.
    EXPECT_EQ(loaded.at(Uuid(kOtherText)), held);
    const JournalBlockMap& disk = *loaded.at(Uuid(kDiskText));
    // The size of 2 and the marks come from the first kDisk section, not from the three-block
    // repeat.
    EXPECT_EQ(disk._GetSize(), 2u);
    EXPECT_TRUE(disk.IsBlockBitSet(0));
    EXPECT_FALSE(disk.IsBlockBitSet(1));
    EXPECT_TRUE(Logged("WARN", "SnapStore", "LoadJournalFile blockMap has loaded: " + kDiskText));
    EXPECT_TRUE(Logged("WARN", "SnapStore", "LoadJournalFile blockMap has loaded: " + kOtherText));
}

// The close stores the file on object storage: a save whose close fails failed.
TEST_F(JournalFileTest, AFailedCloseFailsASaveAndALoad)
{
    JournalMap journals;
    journals[Uuid(kDiskText)] = Journal(kDiskText, 3);
    // The save turns a failed close into FAILURE, while the load below maps the same backend error
    // to IO_ERROR.
    m_backend->Fail(MDOp::Close, File(), BACKEND_ERROR_IO_ERROR, 1);
    EXPECT_EQ(SnapFiles::SaveJournalFile(m_handle, File(), journals), FAILURE);
    EXPECT_TRUE(Logged("ERR", "SnapStore", "CloseMDObject failed. fileName = " + File()));

    m_backend->Fail(MDOp::Close, File(), BACKEND_ERROR_IO_ERROR, 1);
    JournalMap loaded;
    uint32_t numDisks = 0;
    EXPECT_EQ(Load(loaded, numDisks), IO_ERROR);
    EXPECT_EQ(m_backend->OpenObjects(), 0u);
}

TEST_F(JournalFileTest, AFailedWriteStopsTheSave)
{
    JournalMap journals;
    journals[Uuid(kDiskText)] = Journal(kDiskText, 3);
    // BACKEND_ERROR_NO_SPACE maps to NOT_ENOUGH_MEM, and the open object is still released.
    m_backend->Fail(MDOp::Write, File(), BACKEND_ERROR_NO_SPACE);
    EXPECT_EQ(SnapFiles::SaveJournalFile(m_handle, File(), journals), NOT_ENOUGH_MEM);
    EXPECT_EQ(m_backend->OpenObjects(), 0u);
    // A failed open returns at once with the mapped IO_ERROR.
    m_backend->Fail(MDOp::Open, File(), BACKEND_ERROR_IO_ERROR);
    EXPECT_EQ(SnapFiles::SaveJournalFile(m_handle, File(), journals), IO_ERROR);
}

TEST_F(JournalFileTest, DeletingAMissingFileSucceeds)
{
    // Written first so that the first delete removes a real file and the second finds none.
    WriteWholeFile(File(), std::string(4, '\0'));
    EXPECT_EQ(SnapFiles::DeleteJournalFile(m_handle, File()), SUCCESS);
    EXPECT_FALSE(Exists(File()));
    EXPECT_EQ(SnapFiles::DeleteJournalFile(m_handle, File()), SUCCESS);
    // Any other backend error is reported and logged.
    m_backend->Fail(MDOp::Delete, File(), BACKEND_ERROR_IO_ERROR);
    EXPECT_EQ(SnapFiles::DeleteJournalFile(m_handle, File()), IO_ERROR);
    EXPECT_TRUE(Logged("ERR", "SnapStore", "DeleteMDObject failed. fileName = " + File()));
}

}  // namespace
