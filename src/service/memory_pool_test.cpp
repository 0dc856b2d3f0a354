/*
 * Tests MemoryPool through its public calls. A waiter at the limit receives the block another
 * thread returns, and returned blocks are reused first in, first out with their bytes kept. Get
 * gives up after its wait, and stray returns are refused without changing the count. Free drops
 * queued blocks, so later Gets allocate zeroed ones. LogFixture supplies Logged and Records to
 * check the pool's log lines.
 */
#include "memory_pool.h"

#include "test_log_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Bound on waiting for the async Get, so a pool that never wakes its waiter fails the test instead
// of hanging it.
constexpr auto kPoolHang = 30s;

bool AllBytesAre(const MemoryPool::CBlock* block, char value)
{
    return std::all_of(block->m_Buffer, block->m_Buffer + sizeof(block->m_Buffer),
                       [value](char c) { return c == value; });
}

class MemoryPoolTest : public LogFixture {};

TEST_F(MemoryPoolTest, AWaiterReceivesTheBlockPutByAnotherThread)
{
    MemoryPool pool(1, kBlockSize, MEM_POOL_TYPE_PRODUCT);
    MemoryPool::CBlock* first = pool.Get(5);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->m_Pool, &pool);
    // The buffer is CBlock's first member, so the buffer and block addresses are the same.
    EXPECT_EQ(static_cast<void*>(first->m_Buffer), static_cast<void*>(first));
    EXPECT_TRUE(AllBytesAre(first, 0));
    memset(first->m_Buffer, 'x', sizeof(first->m_Buffer));

    // With a limit of 1 and first out, this Get must wait until first->Free puts it back.
    std::future<MemoryPool::CBlock*> waiter = std::async(std::launch::async, [&pool] { return pool.Get(20); });
    std::this_thread::sleep_for(100ms);  // most likely waiting by now; either way it must get the block
    first->Free();
    ASSERT_EQ(waiter.wait_for(kPoolHang), std::future_status::ready);
    MemoryPool::CBlock* second = waiter.get();
    EXPECT_EQ(second, first);
    EXPECT_TRUE(AllBytesAre(second, 'x')) << "a reused block keeps its bytes";
    EXPECT_TRUE(pool.Put(second));
}

TEST_F(MemoryPoolTest, ReturnedBlocksComeBackFirstInFirstOut)
{
    MemoryPool pool(3, kBlockBound, MEM_POOL_TYPE_BACKUP);
    MemoryPool::CBlock* a = pool.Get(1);
    MemoryPool::CBlock* b = pool.Get(1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(a, b);
    EXPECT_TRUE(pool.Put(a));
    // Returning b by its buffer address queues it behind a, so the next two Gets yield a, then b's
    // buffer.
    EXPECT_TRUE(pool.PutBuffer(b->m_Buffer));
    EXPECT_EQ(pool.Get(1), a);
    EXPECT_EQ(pool.GetBuffer(1), b->m_Buffer);
    EXPECT_TRUE(pool.Put(a));
    EXPECT_TRUE(pool.Put(b));
}

TEST_F(MemoryPoolTest, AtTheLimitGetGivesUpAfterItsWait)
{
    MemoryPool pool(1, kBlockSize, MEM_POOL_TYPE_PRODUCT);
    MemoryPool::CBlock* held = pool.Get(1);
    ASSERT_NE(held, nullptr);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(pool.Get(1), nullptr);
    const auto elapsed = Clock::now() - start;
    // Get(1) with nothing returned waits between 1 and about 2 seconds; 12 s leaves room for a
    // slow machine.
    EXPECT_GE(elapsed, 1s);
    EXPECT_LT(elapsed, 12s) << "the wait did not end";
    EXPECT_TRUE(Logged("WARN", "C4MBlockFactory", "Get memory timeout ."));
    EXPECT_TRUE(Logged("DEBUG", "C4MBlockFactory", "Gt memory wait condition ."));
    EXPECT_TRUE(pool.Put(held));
}

// Returns that would let two users share one buffer, or count a block back
// that never left, are refused; the pool hands out and counts as before.
TEST_F(MemoryPoolTest, StrayReturnsChangeNothing)
{
    MemoryPool pool(2, kBlockSize, MEM_POOL_TYPE_PRODUCT);
    MemoryPool other(1, kBlockSize, MEM_POOL_TYPE_PRODUCT);
    MemoryPool::CBlock* a = pool.Get(1);
    MemoryPool::CBlock* foreign = other.Get(1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(foreign, nullptr);
    char stack[64] = {};

    EXPECT_FALSE(pool.Put(nullptr));
    EXPECT_FALSE(pool.PutBuffer(nullptr));
    EXPECT_TRUE(Records().empty()) << "null is ignored quietly";
    EXPECT_TRUE(pool.Put(a));
    // A second return of a, now queued, is refused; accepted, it would queue a twice and the next
    // two Gets would hand it out twice.
    EXPECT_FALSE(pool.Put(a));
    EXPECT_FALSE(pool.Put(foreign));
    EXPECT_FALSE(pool.PutBuffer(stack));
    EXPECT_TRUE(Logged("ERR", "C4MBlockFactory", "Put a block that is already back in the memory pool, ignored."));
    EXPECT_TRUE(Logged("ERR", "C4MBlockFactory", "Put a block that this memory pool did not hand out, ignored."));

    MemoryPool::CBlock* b = pool.Get(1);
    MemoryPool::CBlock* c = pool.Get(1);
    EXPECT_EQ(b, a);
    EXPECT_NE(c, nullptr);
    EXPECT_NE(c, b) << "one buffer handed out twice";
    // A negative wait gives up at the first test, so with b and c out of a limit of 2 this returns
    // null at once. Had a refused return lowered the count, a third block would come back.
    EXPECT_EQ(pool.Get(-1), nullptr) << "a refused return counted a block back";
    EXPECT_TRUE(pool.Put(b));
    EXPECT_TRUE(pool.Put(c));
    EXPECT_TRUE(other.Put(foreign));
}

TEST_F(MemoryPoolTest, FreeDropsTheQueuedBlocks)
{
    MemoryPool pool(1, kBlockSize, MEM_POOL_TYPE_PRODUCT);
    MemoryPool::CBlock* used = pool.Get(1);
    ASSERT_NE(used, nullptr);
    memset(used->m_Buffer, 'y', sizeof(used->m_Buffer));
    EXPECT_TRUE(pool.Put(used));
    pool.Free();
    // Free deleted the queued block and erased it from m_Blocks, so its address is unknown to the
    // pool.
    EXPECT_FALSE(pool.Put(used)) << "the freed block is no longer the pool's";
    MemoryPool::CBlock* fresh = pool.Get(1);
    ASSERT_NE(fresh, nullptr);
    // With the queue empty, Get allocates a new zero-filled block rather than reusing the 'y'
    // bytes.
    EXPECT_TRUE(AllBytesAre(fresh, 0)) << "a new block";
    EXPECT_TRUE(pool.Put(fresh));
}

}  // namespace
