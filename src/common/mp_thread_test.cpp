/*
 * Unit tests for CMpThread and CThreadAutoLock. Lock state is checked with TryLock from a second
 * thread, because a -2 result must come from a thread that does not hold the mutex. Timed tests
 * use atomics to order the holder, releaser and caller threads without extra locks.
 */
#include "mp_thread.h"

#include "mp_time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Returns its argument so the joined result proves `arg` reached the thread.
void* ReturnArgument(void* arg)
{
    return arg;
}

TEST(CMpThread, CreateRunsAJoinableThreadWithTheGivenStack)
{
    thread_id_t id{};
    int marker = 0;
    ASSERT_EQ(CMpThread::Create(&id, ReturnArgument, &marker, 512 * 1024), 0);
    void* result = nullptr;
    EXPECT_EQ(CMpThread::WaitForEnd(&id, &result), 0);
    EXPECT_EQ(result, &marker);

    // Below the system minimum: refused before any thread exists.
    EXPECT_EQ(CMpThread::Create(&id, ReturnArgument, nullptr, 16), -1);
    EXPECT_EQ(CMpThread::WaitForEnd(nullptr, &result), -1);
}

TEST(CMpThread, LockOperationsAndTryLockResults)
{
    EXPECT_EQ(CMpThread::InitLock(nullptr), -1);
    EXPECT_EQ(CMpThread::Lock(nullptr), -1);
    EXPECT_EQ(CMpThread::Unlock(nullptr), -1);
    EXPECT_EQ(CMpThread::DestroyLock(nullptr), -1);

    thread_lock_t lock;
    ASSERT_EQ(CMpThread::InitLock(&lock), 0);
    ASSERT_EQ(CMpThread::Lock(&lock), 0);
    mp_int32 other = 0;
    std::thread([&] { other = CMpThread::TryLock(&lock); }).join();
    EXPECT_EQ(other, -2);
    EXPECT_EQ(CMpThread::Unlock(&lock), 0);
    std::thread([&] {
        other = CMpThread::TryLock(&lock);
        if (other == 0) {
            CMpThread::Unlock(&lock);
        }
    }).join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(CMpThread::DestroyLock(&lock), 0);
}

TEST(CMpThread, TimedLock)
{
    // A static initializer stands in for InitLock, so the test needs no DestroyLock.
    thread_lock_t lock = PTHREAD_MUTEX_INITIALIZER;
    EXPECT_EQ(CMpThread::TimedLock(&lock, 0), 0);
    CMpThread::Unlock(&lock);

    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        CMpThread::Lock(&lock);
        held = true;
        while (!release) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        CMpThread::Unlock(&lock);
    });
    // Waits until the holder really owns the mutex before expecting -2.
    while (!held) {
        std::this_thread::yield();
    }
    // A timeout of 0 makes one attempt and returns at once.
    EXPECT_EQ(CMpThread::TimedLock(&lock, 0), -2);
    // 20 ms passes while the holder keeps the mutex, so every retry fails.
    EXPECT_EQ(CMpThread::TimedLock(&lock, 20), -2);
    // Released while the caller is still retrying: taken.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        release = true;
    });
    // With 5000 ms the interval is 50 ms; the release at about 30 ms lets a later retry take the
    // mutex well before the timeout.
    EXPECT_EQ(CMpThread::TimedLock(&lock, 5000), 0);
    CMpThread::Unlock(&lock);
    releaser.join();
    holder.join();
}

TEST(CMpThread, RetryIntervalAndTimeout)
{
    const struct {
        mp_uint32 timeout;
        mp_uint32 interval;
    } cases[] = {{0, 1}, {50, 1}, {199, 1}, {250, 2}, {1000, 10}, {4294967295u, 42949672}};
    for (const auto& c : cases) {
        EXPECT_EQ(CMpThread::CalcRetryInterval(c.timeout), c.interval) << c.timeout;
    }
    const mp_uint64 now = CMpTime::GetTimeUsec();
    EXPECT_FALSE(CMpThread::IsTimeout(now, 60000));
    EXPECT_TRUE(CMpThread::IsTimeout(now - 2000000, 1000));
    // Elapsed time is never below zero, so a zero timeout has always passed.
    EXPECT_TRUE(CMpThread::IsTimeout(now, 0));
    // Large timeouts are computed in 64 bits: 4294967 s have not passed.
    EXPECT_FALSE(CMpThread::IsTimeout(now, 4294967295u));
    // A start in the future (the clock was set back) counts as timed out.
    EXPECT_TRUE(CMpThread::IsTimeout(now + 3600000000ULL, 1000));
}

TEST(CMpThread, CondAndThreadId)
{
    EXPECT_EQ(CMpThread::InitCond(nullptr), -1);
    EXPECT_EQ(CMpThread::DestroyCond(nullptr), -1);
    thread_cond_t cond;
    EXPECT_EQ(CMpThread::InitCond(&cond), 0);
    EXPECT_EQ(CMpThread::DestroyCond(&cond), 0);

    EXPECT_EQ(CMpThread::GetThreadId(), static_cast<mp_uint64>(pthread_self()));
    mp_uint64 other = 0;
    std::thread([&] { other = CMpThread::GetThreadId(); }).join();
    // Handles from two live threads must differ.
    EXPECT_NE(other, CMpThread::GetThreadId());
}

TEST(CThreadAutoLock, HoldsTheMutexForItsScope)
{
    thread_lock_t lock = PTHREAD_MUTEX_INITIALIZER;
    const auto tryFromOtherThread = [&lock] {
        mp_int32 result = 0;
        std::thread([&] {
            result = CMpThread::TryLock(&lock);
            if (result == 0) {
                CMpThread::Unlock(&lock);
            }
        }).join();
        return result;
    };
    {
        CThreadAutoLock guard(&lock);
        EXPECT_EQ(tryFromOtherThread(), -2);
    }
    EXPECT_EQ(tryFromOtherThread(), 0);
    // Built with null, it neither locks nor unlocks.
    CThreadAutoLock noLock(nullptr);  // a no-op at both ends
}

}  // namespace
