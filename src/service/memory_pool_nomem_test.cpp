// Pools whose memory cannot be had: the process may not take a single 4 MiB
// block. Its allocator refuses (sanitizer builds, configured by the test's
// environment) or its address space is limited here.
#include "block_memory_pool.h"
#include "cond_wait.h"
#include "config_test_util.h"
#include "request_id.h"
#include "storage_memory_pools.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>

namespace {

constexpr uint64_t kRequest = 0x90;

#if !defined(__SANITIZE_ADDRESS__)
// Limits the address space to what the process has plus 2 MiB.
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
    const struct rlimit limit = {size + (rlim_t{2} << 20), size + (rlim_t{2} << 20)};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
}
#endif

class NoMemoryTest : public ConfigFixture {
protected:
    void SetUp() override
    {
        ConfigFixture::SetUp();
        WriteConf("txcconf.ini", "[BackupNode]\nReadBlockBufTotalSizeOn32GMem=2\nReadBlockBufTotalSize=2\n");
        // The configuration reader and the pools are made while memory can
        // still be had.
        ASSERT_TRUE(GetProductStorageMemoryPool());
        ASSERT_TRUE(GetBackupStorageMemoryPool());
#if !defined(__SANITIZE_ADDRESS__)
        LimitAddressSpace();
#endif
        TSP_RequestID.reset(kRequest);
    }
};

// The getter drew its quota unit and then got no block: the unit goes back.
TEST_F(NoMemoryTest, AGetterThatGetsNoBlockGivesItsQuotaUnitBack)
{
    CondWaitAndNotify quota(kRequest);
    quota.SetMaxCount(1, 1);
    EXPECT_EQ(GetProductStorageBufferTimeout(), nullptr);
    EXPECT_EQ(GetBackupStorageBuffer(), nullptr);
    EXPECT_TRUE(IncrementProductMemCount(-1));
    EXPECT_TRUE(IncrementBackupMemCount(-1));
}

// Without its buffers the read-buffer pool ends the process, as the service
// it serves cannot work without them.
TEST_F(NoMemoryTest, AReadBufferPoolThatCannotBeBuiltEndsTheProcess)
{
    EXPECT_EXIT(CBlockMemoryPool::Get(), ::testing::KilledBySignal(SIGKILL), "");
    EXPECT_TRUE(Logged("ERR", "C4MBlockFactory", "malloc: 2 fail"));
    EXPECT_TRUE(Logged("TRACE", "C4MBlockFactory", "posix_memalign failed"));
}

}  // namespace
