// The handle table under many threads: opens, operations and closes of the
// same domains at once, and the index emptied while blocks use it.
#include "dedupe_handles_manager.h"

#include "dedupe_handles_manager_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace Dedupe {
namespace {

class HandlesManagerThreadsTest : public TableFixture {};

// Every opener gets the one number of its path while the domain is open;
// an operation either runs on an open domain or is refused, never reaches
// a closed one.
TEST_F(HandlesManagerThreadsTest, OpensOperationsAndClosesOfOneDomain)
{
    StartTable("MaxNumberOfHandles=16\nMaxThreads=8\n");
    constexpr int kThreads = 6;
    constexpr int kRounds = 8;
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                int32_t handle = -1;
                ASSERT_EQ(m_table->OpenHandle(PathOf(t % 2), "", handle, false), ENGINE_STATUS_SUCCESS);
                const EngineRetCode saved = m_table->SaveMetaData(handle);
                ASSERT_EQ(saved, ENGINE_STATUS_SUCCESS);
                ASSERT_TRUE(m_table->ReviseStatsTotalBytes(handle, 1, "snap"));
                ASSERT_EQ(m_table->CloseHandle(handle, nullptr, 600), ENGINE_STATUS_SUCCESS);
                // The number may be stale by now: refused, not run.
                const EngineRetCode late = m_table->SaveMetaData(handle);
                ASSERT_TRUE(late == ENGINE_STATUS_SUCCESS || late == DEDUPE_INVALID_HANDLE) << late;
                if (late == DEDUPE_INVALID_HANDLE) {
                    ++refused;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_TRUE(m_table->TEST_OpenPaths().empty());
    EXPECT_EQ(m_table->TEST_FreeIndexes().size(), 16U);
    EXPECT_GT(refused.load(), 0);
}

// Blocks look up and add index entries while the domain's index is
// emptied again and again through the table.
TEST_F(HandlesManagerThreadsTest, IndexCleanUpBesideItsUsers)
{
    StartTable("MaxNumberOfHandles=16\nMaxThreads=8\n");
    int32_t handle = -1;
    ASSERT_EQ(m_table->OpenHandle(PathOf(0), "", handle, false), ENGINE_STATUS_SUCCESS);
    DedupeIndex& index = DomainOf(handle).TEST_Index();
    std::atomic<bool> done{false};
    std::vector<std::thread> users;
    for (int t = 0; t < 3; ++t) {
        users.emplace_back([&, t] {
            Entry entry;
            entry.blockId.m_id[0] = static_cast<char>(t + 1);
            for (uint64_t i = 0; !done; ++i) {
                entry.H = i % 64;
                ASSERT_EQ(index.AddEntries({entry}), 0);
                std::vector<BlockId> hints;
                ASSERT_EQ(index.findEntries({entry.H, entry.H + 1}, hints), 0);
            }
        });
    }
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(m_table->CleanIndexData(handle), ENGINE_STATUS_SUCCESS);
    }
    done = true;
    for (std::thread& user : users) {
        user.join();
    }
    EXPECT_EQ(m_table->CloseHandle(handle, nullptr, 600), ENGINE_STATUS_SUCCESS);
}

}  // namespace
}  // namespace Dedupe
