/*
 * Checks thread-local state: the request id, the per-thread map TSP_CHAINDB_CHKERR, and
 * TaskErrMessage. The test expects TaskErrMessage to be one shared instance that keeps a detail
 * per thread but a flag shared by all. Values are set on fresh std::threads so that each thread's
 * state stays apart from the main thread's.
 */
#include "request_id.h"

#include "task_err_message.h"
#include "thread_local.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(RequestId, EachThreadKeepsItsOwn)
{
    std::thread([] {
        EXPECT_EQ(*TSP_RequestID.get(), 0u);
        // The second reset overwrites the first in the same block rather than allocating another.
        TSP_RequestID.reset(0x123456789ULL);
        TSP_RequestID.reset(42);  // one block, the last value
        EXPECT_EQ(*TSP_RequestID.get(), 42u);
        const mp_uint64* first = TSP_RequestID.get();
        TSP_RequestID.reset(43);
        // Same pointer after a reset, so a caller holding get()'s result sees later resets.
        EXPECT_EQ(TSP_RequestID.get(), first);
        EXPECT_EQ(*first, 43u);
    }).join();

    // Threads without an id of their own all read the same zero, and
    // many such threads at once leave it zero.
    std::vector<std::thread> threads;
    // Counts a thread that reads a non-zero id before its own reset, or a value other than its own
    // after it. It is atomic because four threads add to it.
    std::atomic<int> nonZero{0};
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&nonZero, i] {
            for (int n = 0; n < 1000; ++n) {
                if (*TSP_RequestID.get() != 0) {
                    ++nonZero;
                }
            }
            // The ids differ (100 to 103), so reading another thread's value would be counted.
            TSP_RequestID.reset(static_cast<mp_uint64>(i) + 100);
            if (*TSP_RequestID.get() != static_cast<mp_uint64>(i) + 100) {
                ++nonZero;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(nonZero, 0);
}

TEST(ThreadLocalMap, OneMapPerThread)
{
    // The main thread's map gets a key first. A new thread that then sees an empty map shows the
    // maps are not shared.
    TSP_CHAINDB_CHKERR.value()["key"] = "main";
    std::thread([] {
        EXPECT_TRUE(TSP_CHAINDB_CHKERR.value().empty());
        TSP_CHAINDB_CHKERR.value()["key"] = "other";  // freed when the thread ends
    }).join();
    EXPECT_EQ(TSP_CHAINDB_CHKERR.value().at("key"), "main");
    EXPECT_EQ(&TSP_CHAINDB_CHKERR.value(), &TSP_CHAINDB_CHKERR.value());
}

TEST(TaskErrMessage, EmptySlotGivesTheDefaultDetail)
{
    TaskErrMessage* holder = TaskErrMessage::GetInstance();
    ASSERT_NE(holder, nullptr);
    // Cleaning first makes the test independent of what earlier tests left in this thread's slot.
    holder->CleanErrorMessage();  // on an empty slot: nothing happens
    EXPECT_TRUE(holder->EmptyMsg());
    // An empty slot yields the default three-field message and leaves the slot empty.
    EXPECT_EQ(holder->GetErrorMessage().msgList, (std::vector<std::string>{"Internal error", "", ""}));
    EXPECT_TRUE(holder->EmptyMsg());
}

TEST(TaskErrMessage, DetailsArePerThreadAndReplaced)
{
    TaskErrMessage* holder = TaskErrMessage::GetInstance();
    holder->SetTaskDetail(ErrObject("first", "a", ""));
    // A second detail replaces the first instead of being appended.
    holder->SetTaskDetail(ErrObject("Open bucket failed", "bucket1", ""));
    EXPECT_FALSE(holder->EmptyMsg());
    EXPECT_EQ(holder->GetErrorMessage().msgList, (std::vector<std::string>{"Open bucket failed", "bucket1", ""}));

    std::thread([holder] {
        EXPECT_TRUE(holder->EmptyMsg());
        holder->SetTaskDetail(ErrObject(std::vector<std::string>{"only"}));
        EXPECT_EQ(holder->GetErrorMessage().msgList, std::vector<std::string>{"only"});
    }).join();
    EXPECT_EQ(holder->GetErrorMessage().msgList[0], "Open bucket failed");

    holder->CleanErrorMessage();
    EXPECT_TRUE(holder->EmptyMsg());
}

TEST(TaskErrMessage, OneHolderForAllThreadsAndAStickyFlag)
{
    std::vector<TaskErrMessage*> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = TaskErrMessage::GetInstance(); });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (TaskErrMessage* p : seen) {
        EXPECT_EQ(p, TaskErrMessage::GetInstance());
    }
    TaskErrMessage* holder = TaskErrMessage::GetInstance();
    EXPECT_FALSE(holder->GetArrearOrInsufficientBalance());
    // Set on another thread and read on this one: the flag is shared, unlike the detail.
    std::thread([holder] { holder->SetArrearOrInsufficientBalance(true); }).join();
    EXPECT_TRUE(holder->GetArrearOrInsufficientBalance());

    holder->SetTaskDetail(ErrObject("x", "", ""));
    // After DeleteTaskDetail, GetInstance must return a holder with no detail and the flag
    // cleared.
    TaskErrMessage::DeleteTaskDetail();
    TaskErrMessage* fresh = TaskErrMessage::GetInstance();
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(fresh->EmptyMsg());
    EXPECT_FALSE(fresh->GetArrearOrInsufficientBalance());
}

}  // namespace
