// Many threads on few keys of the object cache: concurrent openers of one
// key share one load, and exclusive changers are serialised against each
// other and against shared readers, with no deadlock; items reused for new
// ids bring no lock order of their earlier ids along.
#include "dedupe_cache.h"

#include "dedupe_cache_test_util.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <utility>
#include <vector>

namespace Dedupe {
namespace {

constexpr int kThreads = 8;
constexpr int kKeys = 4;

class CacheThreadsTest : public CacheFixture {
protected:
    // Runs `work` on kThreads threads and waits for them; a deadlock fails
    // the test instead of hanging it.
    template <class Work>
    void RunThreads(Work work)
    {
        std::vector<std::future<void>> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.push_back(std::async(std::launch::async, work, t));
        }
        for (std::future<void>& thread : threads) {
            ASSERT_EQ(thread.wait_for(std::chrono::minutes(2)), std::future_status::ready) << "deadlock";
        }
    }
};

// All eight threads hold their block at once: each of the four keys is
// loaded by exactly one of them.
TEST_F(CacheThreadsTest, SharedOpenersOfOneKeyLoadItOnce)
{
    ASSERT_EQ(Cache::Init(kKeys, kKeys, 2), ENGINE_STATUS_SUCCESS);
    for (uint32_t k = 0; k < kKeys; ++k) {
        SaveBlock(BlockIdOf(k));
    }
    std::atomic<int> holding{0};
    RunThreads([&](int t) {
        const BlockId id = BlockIdOf(t % kKeys);
        Cache::OpenBlock block(m_info, id, false);
        EXPECT_EQ(block.Status(), ENGINE_STATUS_SUCCESS);
        EXPECT_TRUE(block.GetBlock() != nullptr && block.GetBlock()->GetId() == id);
        ++holding;
        while (holding.load() < kThreads) {
            std::this_thread::yield();
        }
    });
    const Cache::CacheCounters counters = Cache::GetBlockStats();
    EXPECT_EQ(counters.counters[Cache::BLOCK_MISS].load(), kKeys);
    EXPECT_EQ(counters.counters[Cache::BLOCK_HIT].load(), kThreads);
}

// Changers add references under the exclusive lock and save; readers read
// the segments under the shared one. Every reference taken is stored: no
// change was lost to another changer.
TEST_F(CacheThreadsTest, ExclusiveChangersAndSharedReaders)
{
    constexpr int kRounds = 24;
    ASSERT_EQ(Cache::Init(kKeys, kKeys, kKeys), ENGINE_STATUS_SUCCESS);
    std::array<std::vector<SegmentMD>, kKeys> segments;
    for (int k = 0; k < kKeys; ++k) {
        segments[k] = SaveContainer(kId + k, 1, k * 65536);
    }
    std::array<std::atomic<int>, kKeys> added{};
    RunThreads([&](int t) {
        for (int round = 0; round < kRounds; ++round) {
            const int k = (t + round) % kKeys;
            if ((t + round / kKeys) % 2 == 0) {
                Cache::OpenContainer changer(m_info, kId + k, UPDATE, true);
                ASSERT_EQ(changer.Status(), ENGINE_STATUS_SUCCESS);
                Container* container = changer.GetContainer();
                ASSERT_EQ(container->IncRefCount(segments[k][0].size, segments[k][0].H), ENGINE_STATUS_SUCCESS);
                ASSERT_EQ(container->SaveContainerMD(m_info), ENGINE_STATUS_SUCCESS);
                ++added[k];
            } else {
                Cache::OpenContainer reader(m_info, kId + k, READ, false);
                ASSERT_EQ(reader.Status(), ENGINE_STATUS_SUCCESS);
                EXPECT_TRUE(ReadsBack(*reader.GetContainer(), segments[k]));
            }
        }
    });
    for (int k = 0; k < kKeys; ++k) {
        const auto stored = NewContainer(kId + k);
        ASSERT_EQ(stored->LoadContainerMD(m_info, LATEST_VERSION), ENGINE_STATUS_SUCCESS);
        EXPECT_GT(added[k].load(), 0);
        EXPECT_EQ(stored->m_segments[0].refCount, 1U + added[k].load()) << "container " << k;
    }
    EXPECT_EQ(Cache::CloseHandle(m_info.handle), ENGINE_STATUS_SUCCESS) << "every item was given back";
}

// A write holds its new block while it opens a stored one; a later write
// does the same with two other ids whose items are the earlier two swapped.
// The ids differ, so there is no lock cycle: a lock-order checker (the
// ThreadSanitizer build) must not find one through the reused items.
TEST_F(CacheThreadsTest, ReusedItemsCarryNoLockOrderOfTheirEarlierIds)
{
    ASSERT_EQ(Cache::Init(2, 1, 1), ENGINE_STATUS_SUCCESS);
    SaveBlock(BlockIdOf(2));
    SaveBlock(BlockIdOf(4));
    // The writer's block and the stored block, in the order they were held.
    const auto writeBeside = [this](uint32_t written, uint32_t stored) {
        std::pair<const Block*, const Block*> items;
        std::thread([&] {
            Cache::NewBlock writer(m_info, BlockIdOf(written));
            ASSERT_EQ(writer.Status(), ENGINE_STATUS_SUCCESS);
            Cache::OpenBlock opened(m_info, BlockIdOf(stored), false);
            ASSERT_EQ(opened.Status(), ENGINE_STATUS_SUCCESS);
            items = {writer.GetBlock(), opened.GetBlock()};
            // The writer's item goes back first: the next key takes the
            // stored block's item, the one after it the writer's.
            EXPECT_EQ(writer.Delete(false), ENGINE_STATUS_SUCCESS);
        }).join();
        return items;
    };
    const auto first = writeBeside(1, 2);
    const auto second = writeBeside(3, 4);
    EXPECT_EQ(second.first, first.second);
    EXPECT_EQ(second.second, first.first);
}

}  // namespace
}  // namespace Dedupe
