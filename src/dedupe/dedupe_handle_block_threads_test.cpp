// Writes, reads, checks and deletes of one domain from eight threads at once:
// every block reads back, and the chain size and the statistics count every
// operation, none lost to another.
#include "dedupe_handle_domain_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace Dedupe {
namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 4;
constexpr int kShared = 3;        // contents every thread writes under names of its own
constexpr size_t kSize = 262144;  // bytes per block: a quarter MiB keeps the run short

class BlockThreadsTest : public OpenDomainFixture {
protected:
    std::string EngineConf() const override
    {
        return "NumberOpenContainers=3\n";
    }
};

std::string SharedName(int thread, int round)
{
    return "shared-" + std::to_string(thread) + "-" + std::to_string(round);
}

TEST_F(BlockThreadsTest, MixedOperationsKeepEveryBlockAndEveryCount)
{
    std::vector<Bytes> shared;
    for (int i = 0; i < kShared; ++i) {
        shared.push_back(RandomBlock(100 + i, kSize));
    }
    std::atomic<int> failures{0};
    const auto expect = [&](bool ok) {
        if (!ok) {
            ++failures;
        }
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                // Deleted again below: no other thread ever meets its content.
                const std::string own = "own-" + std::to_string(t) + "-" + std::to_string(r);
                const Bytes ownData = RandomBlock(1000 + t * kRounds + r, kSize);
                const Bytes& sharedData = shared[(t + r) % kShared];
                expect(Write(SharedName(t, r), sharedData) == ENGINE_STATUS_SUCCESS);
                expect(Write(own, ownData) == ENGINE_STATUS_SUCCESS);
                expect(Read(own, kSize) == ownData);
                expect(Read(SharedName(t, r), kSize) == sharedData);
                expect(m_handle->Check(t, SharedName(t, r)) == ENGINE_STATUS_SUCCESS);
                expect(m_handle->Delete(t, own) == ENGINE_STATUS_SUCCESS);
                expect(ReadCode(own) == DEDUPE_NOT_FOUND);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    ASSERT_EQ(failures, 0);

    const Stats& stats = m_handle->TEST_Info().stats;
    constexpr uint64_t writes = 2 * kThreads * kRounds;
    EXPECT_EQ(AccCount(stats.writeTotal), writes);
    EXPECT_EQ(AccCount(stats.write_08), writes);
    EXPECT_EQ(AccCount(stats.readCrc), writes);
    EXPECT_EQ(AccCount(stats.readOpenBlock), writes);
    EXPECT_EQ(stats.write.dataSize, writes * kSize);
    // Deletes free nothing until a pass: every stored byte stays booked.
    EXPECT_EQ(m_handle->TEST_ChainInfo().chainSize, stats.write.compressedSize);
    EXPECT_EQ(m_handle->TEST_ChainInfo().chainSize, ContainersDataSize());
    // The shared contents were stored about once each, not once per name.
    EXPECT_LT(stats.write.dedupedSize, stats.write.dataSize);

    DropCache();
    for (int t = 0; t < kThreads; ++t) {
        for (int r = 0; r < kRounds; ++r) {
            EXPECT_EQ(Read(SharedName(t, r), kSize), shared[(t + r) % kShared]) << SharedName(t, r);
        }
    }
}

}  // namespace
}  // namespace Dedupe
