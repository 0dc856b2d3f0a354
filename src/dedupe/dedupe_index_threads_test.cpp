// Lookups, adds and deletes from many threads while the index is cleaned
// (closed, removed and reopened) beside them.
#include "dedupe_index.h"

#include "config_test_util.h"
#include "dedupe_params.h"
#include "repo_layout.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace Dedupe {
namespace {

// Without a Conf section in the config file, this fixture runs on the default parameters.
class DedupeIndexThreadsTest : public ConfigFixture {
protected:
    void SetUp() override
    {
        ConfigFixture::SetUp();
        // Every line of this many-threads run would only slow it down.
        CLogger::GetInstance().SetLogConf(ERR, 5, 100, false);
        ASSERT_NE(DedupeParams::Alloc(), nullptr);
        std::filesystem::create_directories(RepoLayout::DirPath(Domain(), RepoLayout::kDedupeIndexDir));
    }
    std::string Domain() const
    {
        return m_dir / "domain";
    }
};

// The first byte holds the worker and the second the round; both fit a byte, since there are 4
// workers and 150 rounds.
BlockId IdOf(unsigned worker, unsigned round)
{
    BlockId id;
    id.m_id[0] = static_cast<char>(worker);
    id.m_id[1] = static_cast<char>(round);
    return id;
}

// Every operation must still succeed while Clean runs beside it, which it does only if cleaning
// never leaves the index closed to them.
TEST_F(DedupeIndexThreadsTest, CleaningNeverMeetsAnOperationInFlight)
{
    constexpr unsigned kWorkers = 4;
    constexpr unsigned kRounds = 150;
    constexpr unsigned kCleans = 15;
    DedupeIndex index;
    ASSERT_EQ(index.Open(Domain()), 0);

    std::atomic<unsigned> failures{0};
    std::atomic<unsigned> strangers{0};  // candidates that no worker ever added
    std::vector<std::thread> threads;
    for (unsigned worker = 0; worker < kWorkers; ++worker) {
        threads.emplace_back([&, worker]() {
            for (unsigned round = 0; round < kRounds; ++round) {
                // Values shared between workers, so that their lists mix.
                const std::vector<Entry> entries = {{round % 7, IdOf(worker, round)},
                                                    {100 + round % 5, IdOf(worker, round)}};
                std::vector<BlockId> hints;
                // Each call counts one failure when it returns nonzero.
                failures += index.AddEntries(entries) != 0;
                failures += index.findEntries({round % 7, 100 + round % 5, 1000}, hints) != 0;
                for (const BlockId& hint : hints) {
                    // Every id added has a worker number below kWorkers in its first byte, so any
                    // other first byte is a candidate no worker wrote.
                    strangers += static_cast<unsigned char>(hint.m_id[0]) >= kWorkers;
                }
                // Deleting on even rounds makes values shrink as well as grow.
                if (round % 2 == 0) {
                    failures += index.DeleteEntries(entries) != 0;
                }
            }
        });
    }
    threads.emplace_back([&]() {
        for (unsigned i = 0; i < kCleans; ++i) {
            // 15 cleanings, each followed by a yield so they interleave with the workers.
            failures += index.Clean(Domain()) != 0;
            std::this_thread::yield();
        }
    });
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0U);
    EXPECT_EQ(strangers.load(), 0U);

    // Still open, and emptied by one more cleaning.
    ASSERT_EQ(index.Clean(Domain()), 0);
    std::vector<BlockId> hints;
    EXPECT_EQ(index.findEntries({0, 1, 2, 3, 4, 5, 6, 100, 101, 102, 103, 104}, hints), 0);
    EXPECT_TRUE(hints.empty());
    // The index is still usable; `hints` is empty before this lookup, so a size of 1 counts only
    // the new id.
    EXPECT_EQ(index.AddEntries({{1, IdOf(0, 0)}}), 0);
    EXPECT_EQ(index.findEntries({1}, hints), 0);
    EXPECT_EQ(hints.size(), 1U);
}

}  // namespace
}  // namespace Dedupe
