// Whole-file reads and writes, CRC side-file checks, copy, rename and delete
// through the redundant-file helpers, on the storage of the test program.
#include "redundant_file_matrix_test.h"

#include "config_test_util.h"
#include "redundant_file_handle.h"
#include "test_case_name.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <tuple>

namespace {

// Holds one repository and one handle per test. The log helpers only match lines tagged
// REDUNDANT_FILE_HANDLE, whatever bracketed text follows the tag, and they take the message
// literally.
class RedundantFileFixture : public ConfigFixture {
protected:
    // The repository goes first, so anything its destructor undoes is undone before the base
    // fixture tears down. For example, object storage unregisters the unit it registered.
    void TearDown() override
    {
        m_repository.reset();
        ConfigFixture::TearDown();
    }

    // Called from the parameterized SetUp. A skip or an ASSERT inside Open only returns from Open,
    // but gtest runs no test body after a fatal failure or a skip in SetUp.
    void OpenRepository(const StorageKind& kind)
    {
        m_repository = kind.make();
        m_repository->Open(ConfDir());
    }

    // Valid only after OpenRepository; before it the repository pointer is empty.
    std::string PathOf(const std::string& name) const
    {
        return m_repository->PathOf(name);
    }

    // Counts matching lines, not matches, so a message logged twice counts 2. CopyRenameAndDelete
    // relies on this to see that exactly one delete logged the absent file.
    size_t CountLines(const std::string& levelWord, const std::string& message) const
    {
        const std::regex line = LineRegex(levelWord, R"(REDUNDANT_FILE_HANDLE\]\[[^\]]*)", RegexQuote(message));
        size_t count = 0;
        for (const std::string& text : Lines()) {
            count += std::regex_search(text, line) ? 1 : 0;
        }
        return count;
    }
    bool Logged(const std::string& levelWord, const std::string& message) const
    {
        return CountLines(levelWord, message) > 0;
    }

    std::unique_ptr<TestRepository> m_repository;
    TXC::RedundantFileHandle m_handle;
};

// Stops a test where the object device still behaves otherwise than a file
// system; `gap` says how. What the test checked before still counts.
#define SKIP_GAP_ON_OBJECT_STORAGE(kind, gap) \
    do {                                      \
        if ((kind).objectStorage) {           \
            GTEST_SKIP() << (gap);            \
        }                                     \
    } while (0)

// Object reads through the direct buffer fetch the whole object and fail
// when it is longer than the bytes asked for.
const char kNoPrefixRead[] = "object storage reads no prefix of a longer object";
// An object opens for reading whether it exists or not; only the read fails.
const char kMissingObjectOpens[] = "object storage opens a missing object for reading";

// Runs each test once for the storage kind of the test program. The base SetUp comes first because
// the repository is opened in its ConfDir().
class RedundantFileTest : public RedundantFileFixture, public ::testing::WithParamInterface<StorageKind> {
protected:
    void SetUp() override
    {
        RedundantFileFixture::SetUp();
        OpenRepository(GetParam());
    }
};

// The 4 bytes of a side file holding `crc`.
std::string SideFile(uint32_t crc)
{
    // Copies the value in host byte order. On a little-endian host, 0x08ACB04E becomes the bytes
    // 4E B0 AC 08, and CheckCRCFile must read them back the same way.
    std::string bytes(sizeof(crc), '\0');
    memcpy(bytes.data(), &crc, sizeof(crc));
    return bytes;
}

// One row sets up the covered file and the side file, then states whether CheckCRCFile accepts
// them and which log line explains a refusal.
struct CrcCheckCase {
    const char* label;
    const char* covered;  // content of the covered file; null: no such file
    std::string side;     // content of the side file
    // Needed apart from `side`: the "missing side file" row has empty content and no file, while a
    // present side file may be empty too.
    bool sidePresent;
    bool passes;
    const char* level;  // the line that tells why it failed; the covered path follows `line`
    const char* line;
    const char* objectStorageGap;  // why object storage skips the row; null: it holds there too
};

// Makes gtest print a row as its label instead of dumping its bytes.
void PrintTo(const CrcCheckCase& row, std::ostream* os)
{
    *os << row.label;
}

const uint32_t kCrcOfData = 0x08ACB04E;  // CRC-32 of "snap file data"

// Rows that pass log nothing, so their level and line stay empty. The log writes CRCs in
// lower-case hex without leading zeros: 0x08ACB04E shows as 8acb04e, and an empty file's CRC as 0.
// A stored 0 passes over any existing content, but the last row shows it does not cover an absent
// file.
const CrcCheckCase kCrcCheckCases[] = {
    {"matching CRC", "snap file data", SideFile(kCrcOfData), true, true, "", "", nullptr},
    {"stored zero", "snap file data", SideFile(0), true, true, "", "", nullptr},
    {"stored zero over empty file", "", SideFile(0), true, true, "", "", nullptr},
    {"empty file with a CRC", "", SideFile(kCrcOfData), true, false, "ERR",
     " Check CRC redundant file  failed. original: 8acb04e,Current:0", nullptr},
    {"one byte changed", "snap file dbta", SideFile(kCrcOfData), true, false, "ERR",
     " Check CRC redundant file  failed. original: 8acb04e,Current:", nullptr},
    {"short side file", "snap file data", SideFile(kCrcOfData).substr(0, 3), true, false, "ERR",
     " Read CRC redundant file  failed. name: ", nullptr},
    {"long side file counts its first 4 bytes", "snap file data", SideFile(kCrcOfData) + "junk", true, true, "", "",
     kNoPrefixRead},
    {"long side file with the CRC behind", "snap file data", "junk" + SideFile(kCrcOfData), true, false, "ERR",
     " Check CRC redundant file  failed. original: ", kNoPrefixRead},
    {"missing side file", "snap file data", "", false, false, "ERR", " Read CRC redundant file  failed. name: ",
     kMissingObjectOpens},
    // A side file storing 0 vouches for no file that is not there.
    {"missing covered file", nullptr, SideFile(0), true, false, "ERR", " Redundant file  check size  failed. name: ",
     nullptr},
};

using CrcCheckParam = std::tuple<StorageKind, CrcCheckCase>;

// Its parameter pairs the storage kind with one table row, so every row runs against the program's
// storage.
class CrcCheckTest : public RedundantFileFixture, public ::testing::WithParamInterface<CrcCheckParam> {
protected:
    void SetUp() override
    {
        RedundantFileFixture::SetUp();
        OpenRepository(std::get<0>(GetParam()));
    }
};

// Rewraps the row with the combined index so CaseName gets a TestParamInfo of its own type. The
// name is the storage label, an underscore and that case name.
std::string StorageAndCaseName(const ::testing::TestParamInfo<CrcCheckParam>& info)
{
    const ::testing::TestParamInfo<CrcCheckCase> row(std::get<1>(info.param), info.index);
    return std::string(std::get<0>(info.param).label) + "_" + CaseName(row);
}

TEST_P(CrcCheckTest, SideFileDecides)
{
    const CrcCheckCase& row = std::get<1>(GetParam());
    // Only rows that name a gap can skip, and only on object storage; on a file system every row
    // runs in full.
    if (row.objectStorageGap != nullptr) {
        SKIP_GAP_ON_OBJECT_STORAGE(std::get<0>(GetParam()), row.objectStorageGap);
    }
    const std::string covered = PathOf("snap");
    const std::string side = PathOf("snap.crc");
    // A null `covered` leaves the covered file absent instead of empty.
    if (row.covered != nullptr) {
        ASSERT_NO_FATAL_FAILURE(m_repository->Put("snap", row.covered));
    }
    if (row.sidePresent) {
        ASSERT_NO_FATAL_FAILURE(m_repository->Put("snap.crc", row.side));
    }
    EXPECT_EQ(m_handle.CheckCRCFile(covered, side), row.passes);
    // Lines ending in "name: " carry the covered path. For "missing covered file" the expected
    // text is the size-check line followed by PathOf("snap").
    if (!row.passes) {
        const std::string line = row.line;
        const bool namesCovered = line.find("name: ") != std::string::npos;
        EXPECT_TRUE(Logged(row.level, namesCovered ? line + covered : line));
    }
    // A missing covered file fails before the side file is opened.
    EXPECT_EQ(Logged("ERR", "Read RedeundantFile file : " + side + " is not existed."), !row.sidePresent);
}

// Combine crosses the single storage of this program with every row of kCrcCheckCases.
INSTANTIATE_TEST_SUITE_P(RedundantFile, CrcCheckTest,
                         ::testing::Combine(::testing::Values(kStorageUnderTest), ::testing::ValuesIn(kCrcCheckCases)),
                         StorageAndCaseName);

// Three bytes end before the four the side file must hold. This test has no skip, so the DEBUG
// end-of-file line is expected on every storage kind.
TEST_P(RedundantFileTest, ShortSideFileReportsTheEndOfFile)
{
    ASSERT_NO_FATAL_FAILURE(m_repository->Put("snap", "snap file data"));
    ASSERT_NO_FATAL_FAILURE(m_repository->Put("snap.crc", "abc"));
    EXPECT_FALSE(m_handle.CheckCRCFile(PathOf("snap"), PathOf("snap.crc")));
    EXPECT_TRUE(Logged("DEBUG", "fread - eof reached"));
}

TEST_P(RedundantFileTest, ReadAndWriteWholeFiles)
{
    const std::string path = PathOf("dir/file");
    // Writes "dir/file" with no earlier setup for "dir".
    EXPECT_TRUE(m_handle.WritFile(path, "0123456789", 10));
    EXPECT_EQ(m_repository->Get("dir/file"), "0123456789");

    char buffer[16] = {};
    // A read of 0 bytes succeeds on an existing file.
    EXPECT_TRUE(m_handle.ReadFile(path, buffer, 0));
    // Asking for exactly the 10 stored bytes succeeds.
    EXPECT_TRUE(m_handle.ReadFile(path, buffer, 10));
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    // One byte more than the file holds fails and logs the end of file.
    EXPECT_FALSE(m_handle.ReadFile(path, buffer, 11));
    EXPECT_TRUE(Logged("DEBUG", "fread - eof reached"));
    // The read of a missing file fails on every storage kind. Only its log line differs, so the
    // skip comes after this check.
    EXPECT_FALSE(m_handle.ReadFile(PathOf("missing"), buffer, 1));
    SKIP_GAP_ON_OBJECT_STORAGE(GetParam(), kMissingObjectOpens);
    EXPECT_TRUE(Logged("ERR", "Read RedeundantFile file : " + PathOf("missing") + " is not existed."));
}

TEST_P(RedundantFileTest, ReadsTheFirstBytesOfAFile)
{
    ASSERT_NO_FATAL_FAILURE(m_repository->Put("file", "0123456789"));
    // The skip follows the Put, so the upload is still checked on object storage; there a 4-byte
    // read of a 10-byte object fails.
    SKIP_GAP_ON_OBJECT_STORAGE(GetParam(), kNoPrefixRead);
    char buffer[16] = {};
    EXPECT_TRUE(m_handle.ReadFile(PathOf("file"), buffer, 4));
    EXPECT_EQ(std::string(buffer, 4), "0123");
}

TEST_P(RedundantFileTest, CopyRenameAndDelete)
{
    const std::string source = PathOf("source");
    const std::string destination = PathOf("destination");
    const std::string missing = PathOf("missing");
    ASSERT_NO_FATAL_FAILURE(m_repository->Put("source", "new"));
    ASSERT_NO_FATAL_FAILURE(m_repository->Put("destination", "old"));

    // Both failures on a missing source must leave the existing destination at "old".
    EXPECT_FALSE(m_handle.CopyFile(missing, destination));
    EXPECT_TRUE(Logged("ERR", " Copy file SourceFile lost skiped, file " + missing + " is not existed."));
    EXPECT_FALSE(m_handle.RenameFile(missing, destination));
    EXPECT_TRUE(Logged("ERR", "Tmple file: " + missing + " not exsit, Failed"));
    EXPECT_EQ(m_repository->Get("destination"), "old");

    // The copy overwrites the existing destination and keeps the source.
    EXPECT_TRUE(m_handle.CopyFile(source, destination));
    EXPECT_EQ(m_repository->Get("destination"), "new");
    EXPECT_EQ(m_repository->Get("source"), "new");

    const std::string renamed = PathOf("renamed");
    // After the rename only the new name holds the content.
    EXPECT_TRUE(m_handle.RenameFile(source, renamed));
    EXPECT_FALSE(m_repository->Exists("source"));
    EXPECT_EQ(m_repository->Get("renamed"), "new");

    EXPECT_TRUE(m_handle.DeleteFileByPath(renamed));
    EXPECT_FALSE(m_repository->Exists("renamed"));
    // Deleting an absent file still succeeds. The count of 1 shows that only this second delete
    // logged the absence.
    EXPECT_TRUE(m_handle.DeleteFileByPath(renamed));
    EXPECT_EQ(CountLines("INFO", "file not exists name: " + renamed), 1u);
    // Deleting "renamed" touched no other file.
    EXPECT_TRUE(m_repository->Exists("destination"));
}

// One instantiation per test program; the storage label names the tests.
INSTANTIATE_TEST_SUITE_P(RedundantFile, RedundantFileTest, ::testing::Values(kStorageUnderTest), StorageName);

}  // namespace
