// The buffer pool on pools of its own, outside the process-wide one.
#include "block_map_buffer_pool.h"

#include "test_log_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The pool's constructor is protected, so this public default constructor lets each test build a
// pool of its own, apart from Instance().
class TestPool : public BlockMapBufferPool {
public:
    TestPool() = default;
};

using ItemPtr = std::shared_ptr<BlockMapBufferItem>;

// Owners are compared by address only.
int g_ownerA;
int g_ownerB;
int g_ownerC;
// Only the addresses of these ints are used, as the owner tokens handed to the pool; their values
// are never read.
void* const kA = &g_ownerA;
void* const kB = &g_ownerB;
void* const kC = &g_ownerC;

class BufferPoolTest : public LogFixture {
protected:
    // A failed Initialize is recorded as a non-fatal expectation, and the pool is returned either
    // way.
    static std::unique_ptr<TestPool> MakePool(uint32_t sizeKB, uint32_t number)
    {
        auto pool = std::make_unique<TestPool>();
        EXPECT_TRUE(pool->Initialize(sizeKB, number));
        return pool;
    }
    // Loads `length` bytes of `fill` into a buffer allocated for `owner`.
    static ItemPtr Load(BlockMapBufferPool& pool, void* owner, uint32_t length, char fill)
    {
        // The fill goes straight into the buffer, and LoadFinish moves it to StatusLoaded. The
        // length must not exceed the buffer length; 1025 bytes on a 1 KiB buffer fails.
        ItemPtr item = pool.AllocBufferItem(owner);
        EXPECT_NE(item, nullptr);
        memset(item->GetData(), fill, length);
        EXPECT_TRUE(item->LoadFinish(length));
        return item;
    }
    // One element read, as a fragment does right after it loads.
    static int ReadOne(const ItemPtr& item, const void* owner)
    {
        // The length is in/out. The call returns 0 on success, kReadExpired after a takeover and
        // kReadOutOfRange past the loaded bytes, and it is non-zero while the buffer is still
        // loading.
        char byte = 0;
        uint32_t length = 1;
        return item->Read(owner, 0, &byte, length);
    }
};

TEST_F(BufferPoolTest, InitializeRefusesZeroSizesAndAllocatesNothing)
{
    const struct {
        uint32_t sizeKB;
        uint32_t number;
    } cases[] = {{0, 3600}, {80, 0}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sizeKB) + " KiB x " + std::to_string(c.number));
        TestPool pool;
        EXPECT_FALSE(pool.Initialize(c.sizeKB, c.number));
        EXPECT_EQ(pool.GetBufferItemSizeKB(), 0U);
        EXPECT_EQ(pool.GetBufferItemNumber(), 0U);
        EXPECT_EQ(pool.GetFreeItemCount(), 0U);
        // Never initialised: a request fails at once instead of waiting.
        EXPECT_EQ(pool.AllocBufferItem(kA), nullptr);
    }
    // The log text is matched exactly as the pool writes it.
    EXPECT_TRUE(Logged("ERR", "BlockMapBufferPool",
                           "Invalid parameter. bufferItemSizeKB:0, bufferItemNumber3600"));
    EXPECT_TRUE(
        Logged("ERR", "BlockMapBufferPool", "Invalid parameter. bufferItemSizeKB:80, bufferItemNumber0"));
}

TEST_F(BufferPoolTest, InitializeOnceWithTheDefaultsKeepsTheFirstSizes)
{
    TestPool pool;
    // 80 KiB × 3600 means one allocation of 81920 × 3600 = 294,912,000 bytes, and every buffer
    // starts out in the free queue.
    ASSERT_TRUE(pool.Initialize(80, 3600));
    EXPECT_EQ(pool.GetFreeItemCount(), 3600U);
    // The second call with other sizes still answers true, but it changes nothing.
    EXPECT_TRUE(pool.Initialize(4, 2));
    EXPECT_TRUE(Logged("DEBUG", "BlockMapBufferPool", "BlockMapBufferPool already initialized"));
    EXPECT_EQ(pool.GetBufferItemSizeKB(), 80U);
    EXPECT_EQ(pool.GetBufferItemNumber(), 3600U);
    EXPECT_EQ(pool.GetFreeItemCount(), 3600U);
    // The first buffers handed out are 0, 1, ... of 81920 bytes each, back to
    // back.
    ItemPtr first = pool.AllocBufferItem(kA);
    ItemPtr second = pool.AllocBufferItem(kB);
    EXPECT_EQ(first->GetIndex(), 0U);
    EXPECT_EQ(second->GetIndex(), 1U);
    EXPECT_EQ(first->GetBufferLength(), 81920U);
    // Buffer 1 starts 80 × 1024 = 81920 bytes after buffer 0 inside the single allocation.
    EXPECT_EQ(second->GetData() - first->GetData(), 81920);
}

// One transition of a buffer, from a prepared state, on a pool of one buffer.
struct Transition {
    const char* name;
    BlockMapBufferItem::Status from;
    // Runs the event on the pool's only buffer (owned by A unless free).
    std::function<bool(BlockMapBufferPool&, ItemPtr&)> event;
    bool result;
    BlockMapBufferItem::Status to;
    void* ownerAfter;
    // This is the free-queue count after the event: 1 after a successful release on the one-buffer
    // pool, otherwise 0.
    size_t freeAfter;
};

TEST_F(BufferPoolTest, StateTransitions)
{
    using S = BlockMapBufferItem;
    // Each row runs on a fresh pool of a single 1 KiB buffer. So 1024 is the largest load
    // LoadFinish accepts, and a takeover for B can only pick A's buffer.
    const Transition table[] = {
        {"free, allocated for A", S::StatusFree,
         [](BlockMapBufferPool& pool, ItemPtr& item) {
             item = pool.AllocBufferItem(kA);
             return item != nullptr;
         },
         true, S::StatusLoading, kA, 0},
        {"loading, load finished", S::StatusLoading,
         [](BlockMapBufferPool&, ItemPtr& item) { return item->LoadFinish(1024); }, true, S::StatusLoaded, kA, 0},
        {"loading, load longer than the buffer", S::StatusLoading,
         [](BlockMapBufferPool&, ItemPtr& item) { return item->LoadFinish(1025); }, false, S::StatusLoading, kA, 0},
        {"loading, released by A after a failed load", S::StatusLoading,
         [](BlockMapBufferPool& pool, ItemPtr& item) { return pool.ReleaseBufferItem(item, kA); }, true, S::StatusFree,
         nullptr, 1},
        {"loading, released by B", S::StatusLoading,
         [](BlockMapBufferPool& pool, ItemPtr& item) { return pool.ReleaseBufferItem(item, kB); }, false,
         S::StatusLoading, kA, 0},
        {"loading, new owner refused", S::StatusLoading,
         [](BlockMapBufferPool&, ItemPtr& item) { return item->SetOwner(kB); }, false, S::StatusLoading, kA, 0},
        {"loading, read by A", S::StatusLoading,
         [](BlockMapBufferPool&, ItemPtr& item) { return ReadOne(item, kA) == 0; }, false, S::StatusLoading, kA, 0},
        {"loaded, read by A", S::StatusLoaded,
         [](BlockMapBufferPool&, ItemPtr& item) { return ReadOne(item, kA) == 0 && item->GetTime() != 0; }, true,
         S::StatusLoaded, kA, 0},
        {"loaded, taken over for B", S::StatusLoaded,
         [](BlockMapBufferPool& pool, ItemPtr& item) { return pool.AllocBufferItem(kB) == item; }, true,
         S::StatusLoading, kB, 0},
        {"loaded, released by A", S::StatusLoaded,
         [](BlockMapBufferPool& pool, ItemPtr& item) { return pool.ReleaseBufferItem(item, kA); }, true, S::StatusFree,
         nullptr, 1},
        {"loaded, released by B", S::StatusLoaded,
         [](BlockMapBufferPool& pool, ItemPtr& item) { return pool.ReleaseBufferItem(item, kB); }, false,
         S::StatusLoaded, kA, 0},
        {"loaded, released with no owner", S::StatusLoaded,
         [](BlockMapBufferPool& pool, ItemPtr& item) { return pool.ReleaseBufferItem(item, nullptr); }, false,
         S::StatusLoaded, kA, 0},
    };
    for (const Transition& t : table) {
        SCOPED_TRACE(t.name);
        std::unique_ptr<TestPool> pool = MakePool(1, 1);
        ItemPtr item;
        // For StatusFree the item stays null, and the event must set it. Loading means allocated
        // for A, and Loaded additionally finishes a 1024-byte load.
        if (t.from != S::StatusFree) {
            item = pool->AllocBufferItem(kA);
            ASSERT_NE(item, nullptr);
            if (t.from == S::StatusLoaded) {
                ASSERT_TRUE(item->LoadFinish(1024));
            }
        }
        EXPECT_EQ(t.event(*pool, item), t.result);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->GetStatus(), t.to);
        // A free buffer has no owner, so rows ending in StatusFree expect CheckOwner(nullptr) to
        // hold.
        EXPECT_TRUE(item->CheckOwner(t.ownerAfter));
        EXPECT_EQ(pool->GetFreeItemCount(), t.freeAfter);
        if (t.to == S::StatusFree) {
            // A release resets the read time to 0, the value a buffer that has never been read
            // shows.
            EXPECT_EQ(item->GetTime(), 0U);
        }
    }
}

TEST_F(BufferPoolTest, TakeoverLeavesTheFormerOwnerExpired)
{
    std::unique_ptr<TestPool> pool = MakePool(1, 1);
    ItemPtr a = Load(*pool, kA, 100, 'a');
    EXPECT_EQ(ReadOne(a, kA), 0);
    // The only buffer is loaded and no buffer is free, so B's request takes A's buffer: the same
    // pointer, now owned by B and back in StatusLoading.
    ItemPtr b = pool->AllocBufferItem(kB);
    ASSERT_EQ(b, a);
    // A's reads now answer kReadExpired, the value BlockMapFragment::GetBlockElement reacts to by
    // loading again.
    EXPECT_EQ(ReadOne(a, kA), BlockMapBufferItem::kReadExpired);
    EXPECT_TRUE(Logged("WARN", "BlockMapBufferItem", "The block map buffer is expired. "));
    // The former owner cannot release the buffer, so B's load is not cut short.
    EXPECT_FALSE(pool->ReleaseBufferItem(a, kA));
    EXPECT_TRUE(Logged("WARN", "BlockMapBufferPool",
                           "ReleaseBufferItem failed because item owner not "
                           "correct,param owner is:" +
                               std::to_string(reinterpret_cast<uintptr_t>(kA))));
    // B's load goes on undisturbed.
    EXPECT_TRUE(b->CheckOwner(kB));
    EXPECT_EQ(b->GetStatus(), BlockMapBufferItem::StatusLoading);
}

TEST_F(BufferPoolTest, TakeoverPicksTheBufferReadLeastRecentlyAndNeverReadFirst)
{
    std::unique_ptr<TestPool> pool = MakePool(1, 3);
    ItemPtr x = Load(*pool, kA, 10, 'x');
    ItemPtr y = Load(*pool, kB, 10, 'y');
    ItemPtr z = Load(*pool, kC, 10, 'z');
    // y is read first and x after a 10 µs pause, so their read times differ. z has never been
    // read, so its time is 0, the smallest possible.
    ASSERT_EQ(ReadOne(y, kB), 0);  // y is read first: the older time
    std::this_thread::sleep_for(std::chrono::microseconds(10));
    ASSERT_EQ(ReadOne(x, kA), 0);
    ASSERT_LT(y->GetTime(), x->GetTime());
    ASSERT_EQ(z->GetTime(), 0U);

    int d = 0;
    int e = 0;
    // Time 0 sorts before any read time, so the loaded but never-read z is the first one taken
    // over.
    EXPECT_EQ(pool->AllocBufferItem(&d), z);  // loaded but never read
    ASSERT_TRUE(z->LoadFinish(10));
    // Once z is reloaded and read by d, it no longer has the oldest time, so the next takeover
    // picks y, whose read time is older than x's.
    ASSERT_EQ(ReadOne(z, &d), 0);
    EXPECT_EQ(pool->AllocBufferItem(&e), y);  // then the older read
    EXPECT_TRUE(x->CheckOwner(kA));
}

TEST_F(BufferPoolTest, ReadAtAndNearTheEndOfTheLoadedBytes)
{
    std::unique_ptr<TestPool> pool = MakePool(1, 1);
    ItemPtr item = pool->AllocBufferItem(kA);
    for (uint32_t i = 0; i < 1000; ++i) {
        item->GetData()[i] = static_cast<char>(i);
    }
    ASSERT_TRUE(item->LoadFinish(1000));

    std::vector<char> out(64, '#');
    uint32_t length = 64;
    // Offset 1000 equals the loaded length, so the read is refused and neither the length nor the
    // output is touched.
    EXPECT_EQ(item->Read(kA, 1000, out.data(), length), BlockMapBufferItem::kReadOutOfRange);
    EXPECT_EQ(length, 64U);
    EXPECT_EQ(out, std::vector<char>(64, '#'));

    // The request is for 64 bytes from offset 980, but only 1000 − 980 = 20 bytes are loaded. Read
    // shortens the length to 20 and copies just those, so out[20] keeps '#'.
    EXPECT_EQ(item->Read(kA, 980, out.data(), length), 0);
    EXPECT_EQ(length, 20U);
    for (uint32_t i = 0; i < 20; ++i) {
        EXPECT_EQ(out[i], static_cast<char>(980 + i));
    }
    EXPECT_EQ(out[20], '#');
}

TEST_F(BufferPoolTest, ReleasedBuffersAreReusedInReleaseOrder)
{
    std::unique_ptr<TestPool> pool = MakePool(1, 3);
    ItemPtr items[3];
    int owners[3];
    // Each buffer gets a distinct owner address, so each release is checked against its own owner.
    for (int i = 0; i < 3; ++i) {
        items[i] = Load(*pool, &owners[i], 8, 'r');
    }
    // A release appends to the back of the free queue and an allocation takes the front. So
    // releasing 2, 0, 1 hands them out again as 2, 0, 1.
    const int releaseOrder[] = {2, 0, 1};
    for (int i : releaseOrder) {
        ASSERT_TRUE(pool->ReleaseBufferItem(items[i], &owners[i]));
    }
    // One owner can serve all three requests, because each is met from the free queue and not by a
    // takeover.
    int next = 0;
    for (int i : releaseOrder) {
        EXPECT_EQ(pool->AllocBufferItem(&next), items[i]);
    }
}

// Every buffer is loading and the loads then fail: the waiting request must
// take a buffer from the free queue rather than wait for one to be loaded.
TEST_F(BufferPoolTest, WaitingRequestTakesABufferReleasedWhileLoading)
{
    // The wait below is detected through a WARN record of the pool, so WARN records must still be
    // logged.
    InitLogger(WARN);
    // Both buffers are taken for loading and never loaded. C's request then finds no free buffer
    // and no loaded one to take over, and it waits.
    std::unique_ptr<TestPool> pool = MakePool(1, 2);
    ItemPtr a = pool->AllocBufferItem(kA);
    ItemPtr b = pool->AllocBufferItem(kB);

    std::promise<ItemPtr> got;
    std::future<ItemPtr> result = got.get_future();
    std::thread waiter([&pool, &got] { got.set_value(pool->AllocBufferItem(kC)); });
    // Only once the request is waiting do the loads fail.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The loop polls for up to 10 s for the pool's record that the free queue was empty. Once that
    // record is logged, the waiter has gone on to the forced recycle.
    while (!Logged("WARN", "BlockMapBufferPool", "PopFromFreeItems failed, need force recycle") &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // A goes into the free queue first, so the waiting request must wake and take it instead of
    // waiting for a loaded buffer.
    EXPECT_TRUE(pool->ReleaseBufferItem(a, kA));
    EXPECT_TRUE(pool->ReleaseBufferItem(b, kB));

    if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Watchdog: the waiter would never return, and joining it would hang.
        std::cerr << "AllocBufferItem did not return after the buffers were released" << std::endl;
        // _exit ends the process at once, without destructors and without joining the stuck
        // thread.
        _exit(1);
    }
    waiter.join();
    const ItemPtr item = result.get();
    EXPECT_EQ(item, a);
    EXPECT_TRUE(item->CheckOwner(kC));
    EXPECT_EQ(item->GetStatus(), BlockMapBufferItem::StatusLoading);
}

}  // namespace
