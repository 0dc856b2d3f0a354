// Pools whose memory cannot be had: the sanitizer's allocator, configured by
// the test's environment, refuses every block. Other builds skip these tests.
#include "block_memory_pool.h"
#include "cond_wait.h"
#include "config_test_util.h"
#include "request_id.h"
#include "storage_memory_pools.h"

#include <gtest/gtest.h>

namespace {

constexpr uint64_t kRequest = 0x90;

class NoMemoryTest : public ConfigFixture {
protected:
    void SetUp() override
    {
#if !defined(__SANITIZE_ADDRESS__)
        GTEST_SKIP() << "needs the sanitizer's allocator limit";
#endif
        ConfigFixture::SetUp();
        WriteConf("txcconf.ini", "[BackupNode]\nReadBlockBufTotalSizeOn32GMem=2\nReadBlockBufTotalSize=2\n");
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

// Without its buffers the read-buffer pool stays empty and its calls fail;
// the host process goes on. Each Get tries the build again.
TEST_F(NoMemoryTest, AReadBufferPoolThatCannotBeBuiltFailsItsCalls)
{
    EXPECT_EQ(CBlockMemoryPool::Get(), nullptr);
    EXPECT_EQ(CountLogged("ERR", "C4MBlockFactory", "malloc: 2 fail"), 1u);
    EXPECT_TRUE(Logged("TRACE", "C4MBlockFactory", "posix_memalign failed"));
    char stray[16] = {};
    CBlockMemoryPool::Put(stray);
    EXPECT_EQ(CBlockMemoryPool::Get(), nullptr);
    EXPECT_EQ(CountLogged("ERR", "C4MBlockFactory", "malloc: 2 fail"), 2u);
}

}  // namespace
