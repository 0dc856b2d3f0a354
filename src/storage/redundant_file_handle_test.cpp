#include "redundant_file_handle.h"

#include "test_case_name.h"
#include "test_log_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>

namespace {

TEST(RedundantFileHandle, Crc32Vectors)
{
    const struct {
        std::string data;
        uint32_t crc;
    } vectors[] = {
        {"", 0},
        {"123456789", 0xCBF43926},
        {std::string(24, '\0'), 0xA3C1CA20},
        {std::string(4194304, '\0'), 0x1147406A},
    };
    TXC::RedundantFileHandle handle;
    for (const auto& vector : vectors) {
        EXPECT_EQ(handle.GetCrc32(vector.data.data(), vector.data.size()), vector.crc) << vector.data.size();
    }
}

// The 4 bytes of a side file holding `crc`.
std::string SideFile(uint32_t crc)
{
    std::string bytes(sizeof(crc), '\0');
    memcpy(bytes.data(), &crc, sizeof(crc));
    return bytes;
}

class RedundantFileTest : public LogFixture {
protected:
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

    TXC::RedundantFileHandle m_handle;
};

struct CrcCheckCase {
    const char* label;
    const char* covered;  // content of the covered file; null: no such file
    std::string side;     // content of the side file
    bool sidePresent;
    bool passes;
    const char* level;  // the line that tells why it failed; the covered path follows `line`
    const char* line;
};

void PrintTo(const CrcCheckCase& row, std::ostream* os)
{
    *os << row.label;
}

const uint32_t kCrcOfData = 0x08ACB04E;  // CRC-32 of "snap file data"

const CrcCheckCase kCrcCheckCases[] = {
    {"matching CRC", "snap file data", SideFile(kCrcOfData), true, true, "", ""},
    {"stored zero", "snap file data", SideFile(0), true, true, "", ""},
    {"stored zero over empty file", "", SideFile(0), true, true, "", ""},
    {"empty file with a CRC", "", SideFile(kCrcOfData), true, false, "ERR",
     " Check CRC redundant file  failed. original: 8acb04e,Current:0"},
    {"one byte changed", "snap file dbta", SideFile(kCrcOfData), true, false, "ERR",
     " Check CRC redundant file  failed. original: 8acb04e,Current:"},
    {"short side file", "snap file data", SideFile(kCrcOfData).substr(0, 3), true, false, "ERR",
     " Read CRC redundant file  failed. name: "},
    {"long side file counts its first 4 bytes", "snap file data", SideFile(kCrcOfData) + "junk", true, true, "", ""},
    {"long side file with the CRC behind", "snap file data", "junk" + SideFile(kCrcOfData), true, false, "ERR",
     " Check CRC redundant file  failed. original: "},
    {"missing side file", "snap file data", "", false, false, "ERR", " Read CRC redundant file  failed. name: "},
    {"missing covered file", nullptr, SideFile(0), true, false, "ERR", " Redundant file  check size  failed. name: "},
};

class CrcCheckTest : public RedundantFileTest, public ::testing::WithParamInterface<CrcCheckCase> {};

TEST_P(CrcCheckTest, SideFileDecides)
{
    const CrcCheckCase& row = GetParam();
    const std::string covered = m_dir / "snap";
    const std::string side = m_dir / "snap.crc";
    if (row.covered != nullptr) {
        WriteWholeFile(covered, row.covered);
    }
    if (row.sidePresent) {
        WriteWholeFile(side, row.side);
    }
    EXPECT_EQ(m_handle.CheckCRCFile(covered, side), row.passes);
    if (!row.passes) {
        const std::string line = row.line;
        const bool namesCovered = line.find("name: ") != std::string::npos;
        EXPECT_TRUE(Logged(row.level, namesCovered ? line + covered : line));
    }
    // A missing covered file fails before the side file is opened.
    EXPECT_EQ(Logged("ERR", "Read RedeundantFile file : " + side + " is not existed."), !row.sidePresent);
}

INSTANTIATE_TEST_SUITE_P(RedundantFile, CrcCheckTest, ::testing::ValuesIn(kCrcCheckCases),
                         CaseName<CrcCheckCase>);

TEST_F(RedundantFileTest, ShortSideFileReportsTheEndOfFile)
{
    WriteWholeFile(m_dir / "snap", "snap file data");
    WriteWholeFile(m_dir / "snap.crc", "abc");
    EXPECT_FALSE(m_handle.CheckCRCFile(m_dir / "snap", m_dir / "snap.crc"));
    EXPECT_TRUE(Logged("DEBUG", "fread - eof reached"));
}

TEST_F(RedundantFileTest, ReadAndWriteWholeFiles)
{
    const std::string path = m_dir / "dir/file";
    EXPECT_TRUE(m_handle.WritFile(path, "0123456789", 10));
    EXPECT_EQ(ReadWholeFile(path), "0123456789");

    char buffer[16] = {};
    EXPECT_TRUE(m_handle.ReadFile(path, buffer, 0));
    EXPECT_TRUE(m_handle.ReadFile(path, buffer, 4));
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_FALSE(m_handle.ReadFile(path, buffer, 11));
    EXPECT_TRUE(Logged("DEBUG", "fread - eof reached"));
    EXPECT_FALSE(m_handle.ReadFile(m_dir / "missing", buffer, 1));
    EXPECT_TRUE(Logged("ERR", "Read RedeundantFile file : " + (m_dir / "missing") + " is not existed."));

    // Below a plain file nothing can be created.
    const std::string below = path + "/below";
    EXPECT_FALSE(m_handle.WritFile(below, "x", 1));
    EXPECT_TRUE(Logged("ERR", "Open file failed.path=" + below + ", error = "));
}

// Copy, rename and delete on a file-system repository.
TEST_F(RedundantFileTest, CopyRenameAndDelete)
{
    const std::string source = m_dir / "source";
    const std::string destination = m_dir / "destination";
    const std::string missing = m_dir / "missing";
    WriteWholeFile(source, "new");
    WriteWholeFile(destination, "old");

    EXPECT_FALSE(m_handle.CopyFile(missing, destination));
    EXPECT_TRUE(Logged("ERR", " Copy file SourceFile lost skiped, file " + missing + " is not existed."));
    EXPECT_FALSE(m_handle.RenameFile(missing, destination));
    EXPECT_TRUE(Logged("ERR", "Tmple file: " + missing + " not exsit, Failed"));
    EXPECT_EQ(ReadWholeFile(destination), "old");

    EXPECT_TRUE(m_handle.CopyFile(source, destination));
    EXPECT_EQ(ReadWholeFile(destination), "new");
    EXPECT_EQ(ReadWholeFile(source), "new");

    const std::string renamed = m_dir / "renamed";
    EXPECT_TRUE(m_handle.RenameFile(source, renamed));
    EXPECT_FALSE(std::filesystem::exists(source));
    EXPECT_EQ(ReadWholeFile(renamed), "new");

    EXPECT_TRUE(m_handle.DeleteFileByPath(renamed));
    EXPECT_FALSE(std::filesystem::exists(renamed));
    EXPECT_TRUE(m_handle.DeleteFileByPath(renamed));
    EXPECT_EQ(CountLines("INFO", "file not exists name: " + renamed), 1u);
    EXPECT_TRUE(std::filesystem::exists(destination));
}

}  // namespace
