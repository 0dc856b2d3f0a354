// A pool whose memory cannot be had. The process may not take 4 GiB more:
// its allocator refuses (sanitizer builds, configured by the test's
// environment) or its address space is limited here.
#include "block_test_util.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

#if !defined(__SANITIZE_ADDRESS__)
// Limits the address space to what the process has plus 1 GiB.
void LimitAddressSpace()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    rlim_t size = 0;
    while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0) {
            size = std::stoull(line.substr(7)) * 1024;
        }
    }
    ASSERT_GT(size, 0u);
    const struct rlimit limit = {size + (rlim_t{1} << 30), size + (rlim_t{1} << 30)};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
}
#endif

class PoolWithoutMemoryTest : public BlockFixture {};

TEST_F(PoolWithoutMemoryTest, CompressedReadsGive4AndPlainOnesWork)
{
#if !defined(__SANITIZE_ADDRESS__)
    LimitAddressSpace();
#endif
    MakeService("[General]\nFileSystemUseMemPool=1\nFileSystemSSMemPoolSize=1000\n");
    std::vector<char> block = MakeBlock(Content::Mixed);
    std::vector<char> out(kBlockSize);
    const int32_t compressed = Open(true);
    for (const uint8_t snapVersion : {uint8_t{2}, uint8_t{3}}) {
        SCOPED_TRACE("snap version " + std::to_string(snapVersion));
        BlockInfo written = WriteRecord("block", block, snapVersion);
        ASSERT_EQ(m_service->Write(compressed, written), ENGINE_STATUS_SUCCESS);  // writes take no slot
        BlockInfo whole = ReadRecord(written, out);
        EXPECT_EQ(m_service->Read(compressed, whole), ENGINE_STATUS_ALLOC_FAILED);
        BlockInfo range = ReadRecord(written, out, 1000, true);
        range.bufferSize = 5000;
        EXPECT_EQ(m_service->Read(compressed, range), ENGINE_STATUS_ALLOC_FAILED);
    }
    EXPECT_TRUE(Logged("ERR", "MemPool", "FileSystemSSMemPool Initialize failed "));

    const int32_t plain = Open(false);
    BlockInfo written = WriteRecord("plain block", block, 3);
    ASSERT_EQ(m_service->Write(plain, written), ENGINE_STATUS_SUCCESS);
    BlockInfo whole = ReadRecord(written, out);
    EXPECT_EQ(m_service->Read(plain, whole), ENGINE_STATUS_SUCCESS);
    EXPECT_TRUE(out == block);
}

}  // namespace
