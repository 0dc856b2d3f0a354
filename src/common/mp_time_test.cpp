/*
 * Unit tests for CMpTime and several small helpers: the TXC timer, the counting semaphore, system
 * utilities and sensitive data masking. Timing checks measure with the steady clock so wall-clock
 * changes do not affect them. The signal test installs a handler without SA_RESTART, signals the
 * sleeping thread until the sleep ends, then restores the previous handler.
 */
#include "mp_time.h"

#include "counting_semaphore.h"
#include "sensitive_info.h"
#include "system_util.h"
#include "timer.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <regex>
#include <thread>

namespace {

using SteadyClock = std::chrono::steady_clock;

// Steady time in whole milliseconds, truncated.
int64_t MillisecondsSince(SteadyClock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
}

TEST(CMpTime, DoSleepWaitsTheGivenTime)
{
    const auto start = SteadyClock::now();
    EXPECT_EQ(CMpTime::DoSleep(30), 0);
    // A lower bound only, because a sleep may last longer than asked.
    EXPECT_GE(MillisecondsSince(start), 30);
    EXPECT_EQ(CMpTime::DoSleep(0), 0);
}

void IgnoreSignal(int) {}

TEST(CMpTime, DoSleepEndsEarlyOnASignal)
{
    struct sigaction action {};
    action.sa_handler = IgnoreSignal;  // no SA_RESTART: select returns EINTR
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    std::atomic<bool> done{false};
    const pthread_t sleeper = pthread_self();
    std::thread sender([&] {
        // The signal is sent over and over until done, so one that arrives before select starts
        // does not leave the sleep running for the full 10 s.
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!done) {
                // pthread_kill targets the sleeping thread itself, not just any thread of the
                // process.
                pthread_kill(sleeper, SIGUSR1);
            }
        }
    });
    const auto start = SteadyClock::now();
    const mp_int32 result = CMpTime::DoSleep(10000);
    done = true;
    sender.join();
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(result, -1);
    // Far below the 10000 ms asked for, which shows the sleep ended early.
    EXPECT_LT(MillisecondsSince(start), 5000);
}

TEST(CMpTime, ClockReadings)
{
    EXPECT_EQ(CMpTime::Now(nullptr), 0);
    mp_time now = 0;
    const time_t before = time(nullptr);
    EXPECT_EQ(CMpTime::Now(&now), now);
    EXPECT_GE(now, before);
    EXPECT_LE(now, time(nullptr));

    struct tm broken {};
    EXPECT_EQ(CMpTime::LocalTimeR(nullptr, &broken), nullptr);
    EXPECT_EQ(CMpTime::LocalTimeR(&now, nullptr), nullptr);
    EXPECT_EQ(CMpTime::LocalTimeR(&now, &broken), &broken);

    struct timeval tv {};
    EXPECT_EQ(CMpTime::GetTimeOfDay(tv), 0);
    const mp_uint64 usec = CMpTime::GetTimeUsec();
    const mp_uint64 tvUsec = static_cast<mp_uint64>(tv.tv_sec) * 1000000 + static_cast<mp_uint64>(tv.tv_usec);
    EXPECT_GE(usec, tvUsec);
    // Both readings come from the wall clock; allowing 5 s leaves room for a slow machine.
    EXPECT_LT(usec - tvUsec, 5000000u);

    struct timespec mono {};
    clock_gettime(CLOCK_MONOTONIC, &mono);
    EXPECT_LE(CMpTime::GetTimeSec() - static_cast<mp_uint64>(mono.tv_sec), 1u);
}

TEST(CMpTime, TimeStringAndSecondsOfTheYear)
{
    EXPECT_EQ(CMpTime::GetTimeString(nullptr), "");
    // 365 days after the epoch, a fixed time whose text does not depend on today.
    const mp_time epochDay = 86400 * 365;
    struct tm local {};
    localtime_r(&epochDay, &local);
    char expected[64];
    // In the default "C" locale %X is %H:%M:%S, so this gives the same text as GetTimeString.
    strftime(expected, sizeof(expected), "%Y-%m-%d %H:%M:%S", &local);
    EXPECT_EQ(CMpTime::GetTimeString(&epochDay), expected);
    EXPECT_TRUE(std::regex_match(CMpTime::GetTimeString(&epochDay),
                                 std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));

    const time_t now = time(nullptr);
    localtime_r(&now, &local);
    // Allow an hour either way for a daylight-saving change since January.
    const double approx = local.tm_yday * 86400.0 + local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec;
    EXPECT_NEAR(CMpTime::GenSeconds(), approx, 3601.0);
}

TEST(TxcTimer, DifferencesInMicrosecondsTruncateTowardZero)
{
    TXC::TimePoint a;
    TXC::TimePoint b = a;
    // 1999999 ns is 1999.999 µs, so a difference truncated toward zero gives 1999 and -1999.
    b.value = a.value + std::chrono::nanoseconds(1999999);
    EXPECT_EQ(b - a, 1999);
    EXPECT_EQ(a - b, -1999);
    EXPECT_TRUE(b > a);
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(a < a);

    TXC::Timer timer;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int64_t micros = timer.DurationAsMicroSeconds();
    EXPECT_GE(micros, 5000);
    // Duration is compared to the microseconds divided by 1000.
    EXPECT_GE(timer.Duration(), micros / 1000);
}

TEST(SemaphoreTest, WaitBlocksUntilPost)
{
    Semaphore two(2);
    two.wait();
    // A starting count of 2 lets two waits pass without a post.
    two.wait();  // both pass at once

    Semaphore zero(0);
    std::atomic<bool> passed{false};
    std::thread waiter([&] {
        zero.wait();
        passed = true;
    });
    // After 20 ms the waiter must still be blocked on a count of 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(passed);
    zero.post();
    waiter.join();
    EXPECT_TRUE(passed);
}

TEST(SystemUtil, SleepEnvironmentAndErrorText)
{
    auto start = SteadyClock::now();
    txc_sleep(timespec{0, 20 * 1000 * 1000});
    EXPECT_GE(MillisecondsSince(start), 20);
    const long zero = 0;
    // The same helper also takes a plain long.
    txc_sleep(zero);

    unsetenv("DVK_TEST_UNSET_VARIABLE");
    // An unset variable gives an empty string.
    EXPECT_EQ(txc_getenv("DVK_TEST_UNSET_VARIABLE"), "");
    setenv("DVK_TEST_VARIABLE", "value=1", 1);
    // The value is returned whole, including its "=".
    EXPECT_EQ(txc_getenv("DVK_TEST_VARIABLE"), "value=1");

    EXPECT_EQ(txc_strerror(2), strerror(ENOENT));
    EXPECT_EQ(txc_strerror(123456), strerror(123456));
}

TEST(SensitiveInfo, CleanMemoryPwdOverwritesEveryByte)
{
    std::string secret = "abc";
    cleanMemoryPwd(secret);
    // Each of the three bytes must be overwritten and the length kept.
    EXPECT_EQ(secret, std::string(3, '\xCC'));
    std::string empty;
    cleanMemoryPwd(empty);
    EXPECT_TRUE(empty.empty());
}

TEST(SensitiveInfo, WiperReplacesMatchesAndChains)
{
    const std::string cmd = "mount -o username=bob,password=s3cret //h/s";
    const std::string masked =
        SensitiveInfoWiper(cmd)("password=[^ ,]*", "password=WIPED")("username=(\\w+)", "user=$1").toString();
    EXPECT_EQ(masked, "mount -o user=bob,password=WIPED //h/s");
    EXPECT_EQ(SensitiveInfoWiper("no match")("pwd=\\S+", "x").toString(), "no match");
}

}  // namespace
