// Defragmentation passes running while writes and deletes go on in the same
// domain, over real stores, containers, the object cache and the index:
// nothing deadlocks, and every block still alive reads back unchanged.
#include "deadlock_watchdog_test_util.h"
#include "dedupe_configured_test_util.h"
#include "dedupe_handle_domain_test_util.h"
#include "failed_ops_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Dedupe {
namespace {

constexpr size_t kSize = 262144;  // a quarter MiB per block keeps the run short
constexpr int kGroups = 4;        // each one kept block among kVictimsPerGroup deleted ones
constexpr int kVictimsPerGroup = 4;
constexpr int kChurners = 2;
constexpr int kRounds = 4;

// A container qualifies for compaction once a group's victims are gone.
constexpr char kThreeSlotsLowThreshold[] = "NumberOpenContainers=3\nMinSizeToDefrag=1048576\n";
using DefragLoadTest = Configured<OpenDomainFixture, kThreeSlotsLowThreshold>;

std::string Named(const std::string& kind, int a, int b)
{
    return kind + "-" + std::to_string(a) + "-" + std::to_string(b);
}

TEST_F(DefragLoadTest, PassesBesideWritesAndDeletesLoseNothing)
{
    // Live and doomed bytes share containers, so the passes move live data
    // while the other threads write beside it and refer to it.
    std::vector<std::pair<std::string, Bytes>> kept;
    std::vector<std::string> victims;
    unsigned seed = 1;
    for (int g = 0; g < kGroups; ++g) {
        kept.emplace_back(Named("kept", g, 0), RandomBlock(seed++, kSize));
        ASSERT_EQ(Write(kept.back().first, kept.back().second), ENGINE_STATUS_SUCCESS);
        for (int v = 0; v < kVictimsPerGroup; ++v) {
            victims.push_back(Named("victim", g, v));
            ASSERT_EQ(Write(victims.back(), RandomBlock(seed++, kSize)), ENGINE_STATUS_SUCCESS);
        }
    }

    FailedOps failed;
    std::atomic<bool> stop{false};
    std::atomic<int> passes{0};

    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (const std::string& name : victims) {
            failed.Expect(m_handle->Delete(1, name) == ENGINE_STATUS_SUCCESS, "delete " + name);
        }
    });
    std::vector<std::vector<std::pair<std::string, Bytes>>> written(kChurners);
    for (int t = 0; t < kChurners; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                const Bytes keep = RandomBlock(1000 + t * kRounds + r, kSize);
                const std::string keepName = Named("new", t, r);
                const std::string tempName = Named("temp", t, r);
                failed.Expect(Write(keepName, keep) == ENGINE_STATUS_SUCCESS, "write " + keepName);
                failed.Expect(Write(tempName, RandomBlock(2000 + t * kRounds + r, kSize)) == ENGINE_STATUS_SUCCESS,
                              "write " + tempName);
                failed.Expect(m_handle->Delete(1, tempName) == ENGINE_STATUS_SUCCESS, "delete " + tempName);
                failed.Expect(Read(keepName, kSize) == keep, "read " + keepName);
                written[t].emplace_back(keepName, keep);
                // A duplicate refers to a kept block's segments, which a pass
                // may be moving at that very moment.
                const Bytes& bytes = kept[(t + r) % kGroups].second;
                failed.Expect(Write(Named("copy", t, r), bytes) == ENGINE_STATUS_SUCCESS, "write " + Named("copy", t, r));
                written[t].emplace_back(Named("copy", t, r), bytes);
            }
        });
    }
    std::thread defrag([&] {
        while (!stop.load()) {
            int progress = -1;
            const EngineRetCode rv = m_handle->Defrag(&progress);
            failed.Expect(rv == ENGINE_STATUS_SUCCESS, "defrag pass " + std::to_string(rv));
            failed.Expect(progress >= -1 && progress <= 100, "defrag progress " + std::to_string(progress));
            ++passes;
        }
    });

    {
        // A lock cycle hangs the threads for good: give up on them then.
        const DeadlockWatchdog watchdog("defragmentation, writes and deletes deadlocked");
        for (std::thread& thread : threads) {
            thread.join();
        }
        stop = true;
        defrag.join();
    }

    EXPECT_EQ(failed.Get(), std::vector<std::string>{}) << "the operations that failed";
    EXPECT_GE(passes.load(), 1);
    // A last pass takes whatever the others left listed.
    int progress = 0;
    EXPECT_EQ(m_handle->Defrag(&progress), ENGINE_STATUS_SUCCESS);
    EXPECT_TRUE(m_handle->TEST_DefragList().empty());
    EXPECT_EQ(m_handle->TEST_DefragIndex(), 0U);
    // The passes gave back what they reclaimed, and reclaimed something:
    // the containers no longer hold every byte ever written.
    EXPECT_EQ(m_handle->TEST_ChainInfo().chainSize, ContainersDataSize());
    const uint64_t everWritten = (kGroups * (1 + kVictimsPerGroup) + kChurners * kRounds * 2) * kSize;
    EXPECT_LT(ContainersDataSize(), everWritten);

    for (const auto& more : written) {
        kept.insert(kept.end(), more.begin(), more.end());
    }
    const auto expectStored = [&] {
        for (const auto& [name, bytes] : kept) {
            EXPECT_EQ(Read(name, kSize), bytes) << name;
        }
        for (const std::string& name : victims) {
            EXPECT_EQ(ReadCode(name), DEDUPE_NOT_FOUND) << name;
        }
    };
    expectStored();
    // The compacted containers, not the cache, hold the bytes.
    DropCache();
    expectStored();
}

}  // namespace
}  // namespace Dedupe
