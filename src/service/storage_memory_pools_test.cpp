/*
 * Tests the storage pools against a configuration written for each test (product limit 3, backup
 * limit 2), with a request id set so that quota lookups have a key. The tests check that limits
 * come from the configuration, that a getter refused by the quota takes no block, that each buffer
 * carries and returns a unit of its own kind, and that stray returns log exactly one ERR line
 * while leaving both the pool and the quota as they were. Errors() narrows the captured log to the
 * ERR lines of two modules.
 */
#include "storage_memory_pools.h"

#include "block_memory_pool.h"
#include "cond_wait.h"
#include "config_test_util.h"
#include "request_id.h"
#include "test_case_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The quota records are keyed by this id, and the ERR text prints it in hexadecimal as 7e57.
constexpr uint64_t kRequest = 0x7e57;

// The process-wide pools are made once per process, with the limits of the
// configuration then: every test runs in a process of its own.
class StoragePoolsTest : public ConfigFixture {
protected:
    void SetUp() override
    {
        ConfigFixture::SetUp();
        // This must be written before any pool exists, because a pool reads its limit only when it
        // is first made.
        WriteConf("txcconf.ini",
                  "[MicroService]\nProductStorageMemoryPoolBlockNum=3\nBackupStorageMemoryPoolBlockNum=2\n");
        TSP_RequestID.reset(kRequest);
    }
    void TearDown() override
    {
        // Clears the id so that no later quota lookup finds this test's request.
        TSP_RequestID.reset(0);
        ConfigFixture::TearDown();
    }
    // The ERR lines of the pools and the quotas.
    std::vector<std::string> Errors() const
    {
        std::vector<std::string> errors;
        for (const LogRecord& record : Records()) {
            if (record.level == "ERR" && (record.module == "C4MBlockFactory" || record.module == "COND_WAIT")) {
                errors.push_back(record.message);
            }
        }
        return errors;
    }
};

TEST_F(StoragePoolsTest, LimitsComeFromTheConfigurationAndLengthsFromThePool)
{
    const std::shared_ptr<MemoryPool> product = GetProductStorageMemoryPool();
    const std::shared_ptr<MemoryPool> backup = GetBackupStorageMemoryPool();
    ASSERT_TRUE(product);
    ASSERT_TRUE(backup);
    EXPECT_EQ(GetProductStorageMemoryPool(), product);
    EXPECT_EQ(product->GetBufferLen(), 4194304u);
    EXPECT_EQ(product->GetMemPoolType(), MEM_POOL_TYPE_PRODUCT);
    EXPECT_EQ(backup->GetBufferLen(), 4210768u);
    EXPECT_EQ(backup->GetMemPoolType(), MEM_POOL_TYPE_BACKUP);

    std::vector<MemoryPool::CBlock*> blocks;
    // Takes exactly the configured limit of two blocks, so that the third Get must return null.
    for (int i = 0; i < 2; ++i) {
        blocks.push_back(backup->Get(-1));
        ASSERT_NE(blocks.back(), nullptr);
    }
    EXPECT_EQ(backup->Get(-1), nullptr) << "a limit of 2";
    for (MemoryPool::CBlock* block : blocks) {
        block->Free();
    }
}

TEST_F(StoragePoolsTest, AGetterWithoutQuotaLeavesThePoolUntouched)
{
    // No CondWaitAndNotify has been made for kRequest, so both getters are refused at the quota
    // step, and each refusal logs one "not exist" line.
    EXPECT_EQ(GetProductStorageBufferTimeout(), nullptr);
    EXPECT_EQ(GetBackupStorageBuffer(), nullptr);
    EXPECT_EQ(Errors(), (std::vector<std::string>{"The request id[7e57] is not exist.",
                                                   "The request id[7e57] is not exist."}));
    const std::shared_ptr<MemoryPool> backup = GetBackupStorageMemoryPool();
    // Both backup blocks are still free, which shows that the refused getters never reached the
    // pool.
    MemoryPool::CBlock* a = backup->Get(-1);
    MemoryPool::CBlock* b = backup->Get(-1);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr) << "the failed getter took a block";
    backup->Put(a);
    backup->Put(b);
}

// A buffer comes with a unit of its own gate and gives that unit back.
TEST_F(StoragePoolsTest, BuffersCarryTheirQuotaUnits)
{
    CondWaitAndNotify quota(kRequest);
    // Allows one unit at each gate, as the failed Increment calls after each getter confirm.
    quota.SetMaxCount(1, 1);
    char* product = GetProductStorageBufferTimeout();
    ASSERT_NE(product, nullptr);
    EXPECT_FALSE(IncrementProductMemCount(-1));
    char* backup = GetBackupStorageBuffer();
    ASSERT_NE(backup, nullptr);
    EXPECT_FALSE(IncrementBackupMemCount(-1));

    // Returning the backup buffer frees only the backup unit. The test then takes that unit and
    // gives it back to restore the count.
    PutBuffer2MemoryPool(backup);
    EXPECT_FALSE(IncrementProductMemCount(-1)) << "a backup buffer gave back a product unit";
    EXPECT_TRUE(IncrementBackupMemCount(-1));
    DecrementBackupMemCount();
    PutBuffer2MemoryPool(product);
    EXPECT_TRUE(IncrementProductMemCount(-1));
    DecrementProductMemCount();

    // Once the product buffer has been returned, the pool is expected to hand that same address
    // out again.
    char* again = GetProductStorageBuffer();
    EXPECT_EQ(again, product);
    PutBuffer2MemoryPool(again);
    EXPECT_TRUE(Errors().empty());
}

// Returns that must neither hand one buffer to two users nor give back a
// quota unit twice. Each starts with one product buffer held and one more
// drawn and given back; then the stray return.
struct StrayReturn {
    const char* label;
    enum Kind { kNull, kTwice, kStackAddress, kOtherPoolsBlock, kReadBuffer } kind;
    const char* error;
};

// Lets gtest print a parameter as its label instead of as raw bytes.
void PrintTo(const StrayReturn& stray, std::ostream* out)
{
    *out << stray.label;
}

const StrayReturn kStrayReturns[] = {
    {"Null", StrayReturn::kNull, "Put a null memory pool buffer, ignored."},
    {"Twice", StrayReturn::kTwice, "Put a block that is already back in the memory pool, ignored."},
    {"StackAddress", StrayReturn::kStackAddress, "Put a buffer that no memory pool handed out, ignored."},
    {"OtherPoolsBlock", StrayReturn::kOtherPoolsBlock, "Put a buffer that no memory pool handed out, ignored."},
    {"ReadBuffer", StrayReturn::kReadBuffer, "Put a buffer that no memory pool handed out, ignored."},
};

class StrayReturns : public StoragePoolsTest, public ::testing::WithParamInterface<StrayReturn> {};

TEST_P(StrayReturns, AreIgnoredWithAnErrLine)
{
    // This configuration has no backup key and sets read-buffer sizes for CBlockMemoryPool. The
    // backup pool is never made in these tests, so a return searches only the product pool.
    WriteConf("txcconf.ini", "[BackupNode]\nReadBlockBufTotalSize=1\nReadBlockBufTotalSizeOn32GMem=1\n"
                             "[MicroService]\nProductStorageMemoryPoolBlockNum=3\n");
    CondWaitAndNotify quota(kRequest);
    // Three units are allowed; `held` and `returned` take two, and `returned` gives its unit back,
    // which leaves one unit out.
    quota.SetMaxCount(3, 3);
    char* held = GetProductStorageBufferTimeout();
    char* returned = GetProductStorageBufferTimeout();
    ASSERT_NE(held, nullptr);
    ASSERT_NE(returned, nullptr);
    PutBuffer2MemoryPool(returned);

    // This pool has the same length and type as the product pool but is a separate object, so its
    // buffer must still count as foreign.
    MemoryPool other(1, kBlockSize, MEM_POOL_TYPE_PRODUCT);
    char stack[64] = {};
    char* stray = nullptr;
    switch (GetParam().kind) {
    case StrayReturn::kNull:
        break;
    case StrayReturn::kTwice:
        stray = returned;
        break;
    case StrayReturn::kStackAddress:
        stray = stack;
        break;
    case StrayReturn::kOtherPoolsBlock:
        stray = other.GetBuffer(1);
        break;
    case StrayReturn::kReadBuffer:
        stray = CBlockMemoryPool::Get();
        ASSERT_NE(stray, nullptr);
        break;
    }
    // Exactly one stray return per case.
    PutBuffer2MemoryPool(stray);
    EXPECT_EQ(Errors(), std::vector<std::string>{GetParam().error});

    // The pool hands out two distinct buffers, and the quota holds exactly
    // the three units of the buffers out.
    char* first = GetProductStorageBufferTimeout();
    char* second = GetProductStorageBufferTimeout();
    // The first getter after the stray is expected to hand out `returned` again. A double return
    // would show up as `second` being that same address.
    EXPECT_EQ(first, returned);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first) << "one buffer handed out twice";
    // `held`, `first` and `second` now use all three units. A stray that had given a unit back
    // would let this Increment succeed.
    EXPECT_FALSE(IncrementProductMemCount(-1)) << "a quota unit was given back twice";
    for (char* buffer : {held, first, second}) {
        PutBuffer2MemoryPool(buffer);
    }
    // Buffers from other owners go back to those owners, not through PutBuffer2MemoryPool.
    if (GetParam().kind == StrayReturn::kOtherPoolsBlock) {
        other.PutBuffer(stray);
    } else if (GetParam().kind == StrayReturn::kReadBuffer) {
        CBlockMemoryPool::Put(stray);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, StrayReturns, ::testing::ValuesIn(kStrayReturns),
                         CaseName<StrayReturn>);

}  // namespace
