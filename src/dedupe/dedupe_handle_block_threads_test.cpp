// Writes, reads, checks and deletes of one domain from eight threads at once:
// every block reads back, and the chain size and the statistics count every
// operation, none lost to another.
#include "dedupe_configured_test_util.h"
#include "dedupe_handle_domain_test_util.h"
#include "failed_ops_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace Dedupe {
namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 4;
constexpr int kShared = 3;        // contents every thread writes under names of its own
constexpr size_t kSize = 262144;  // bytes per block: a quarter MiB keeps the run short

constexpr char kThreeSlots[] = "NumberOpenContainers=3\n";
using BlockThreadsTest = Configured<OpenDomainFixture, kThreeSlots>;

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
    FailedOps failed;

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                // Deleted again below: no other thread ever meets its content.
                const std::string own = "own-" + std::to_string(t) + "-" + std::to_string(r);
                const Bytes ownData = RandomBlock(1000 + t * kRounds + r, kSize);
                const Bytes& sharedData = shared[(t + r) % kShared];
                const std::string name = SharedName(t, r);
                failed.Expect(Write(name, sharedData) == ENGINE_STATUS_SUCCESS, "write " + name);
                failed.Expect(Write(own, ownData) == ENGINE_STATUS_SUCCESS, "write " + own);
                failed.Expect(Read(own, kSize) == ownData, "read " + own);
                failed.Expect(Read(name, kSize) == sharedData, "read " + name);
                failed.Expect(m_handle->Check(t, name) == ENGINE_STATUS_SUCCESS, "check " + name);
                failed.Expect(m_handle->Delete(t, own) == ENGINE_STATUS_SUCCESS, "delete " + own);
                failed.Expect(ReadCode(own) == DEDUPE_NOT_FOUND, "read deleted " + own);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    ASSERT_EQ(failed.Get(), std::vector<std::string>{}) << "the operations that failed";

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
