// The CRC of the redundant-file helpers and what only a file system refuses.
// Reads, writes, CRC checks, copy, rename and delete on every kind of storage
// are in redundant_file_matrix_test.cpp.
#include "redundant_file_handle.h"

#include "fault_io_device.h"
#include "test_log_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <regex>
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

class RedundantFileSystemTest : public LogFixture {
protected:
    bool Logged(const std::string& levelWord, const std::string& message) const
    {
        const std::regex line = LineRegex(levelWord, R"(REDUNDANT_FILE_HANDLE\]\[[^\]]*)", RegexQuote(message));
        for (const std::string& text : Lines()) {
            if (std::regex_search(text, line)) {
                return true;
            }
        }
        return false;
    }

    TXC::RedundantFileHandle m_handle;
};

// Object keys may extend one another; file-system paths may not.
TEST_F(RedundantFileSystemTest, NothingIsCreatedBelowAPlainFile)
{
    const std::string path = m_dir / "dir/file";
    ASSERT_TRUE(m_handle.WritFile(path, "0123456789", 10));
    const std::string below = path + "/below";
    EXPECT_FALSE(m_handle.WritFile(below, "x", 1));
    EXPECT_TRUE(Logged("ERR", "Open file failed.path=" + below + ", error = "));
    EXPECT_EQ(ReadWholeFile(path), "0123456789");
}

// A write counts once the file is closed: a close that fails fails it.
TEST_F(RedundantFileSystemTest, AFailedCloseFailsTheWrite)
{
    const std::string path = m_dir / "dir/file";
    auto faults = std::make_shared<IOFaults>();
    faults->FailNth(IOFaults::kClose, "dir/file");
    {
        const FaultStorageUnit unit(m_dir.Path(), faults);
        EXPECT_FALSE(m_handle.WritFile(path, "0123456789", 10));
    }
    EXPECT_TRUE(Logged("ERR", "guardedFile close error.path=" + path + ", error = "));
    EXPECT_TRUE(m_handle.WritFile(path, "0123456789", 10));
}

}  // namespace
