// A guard for tests whose threads could wait for each other for good: if it
// is not destroyed within the limit, it reports `failure` and ends the
// process, since the hung threads can never be joined.
#ifndef DVK_DEDUPE_DEADLOCK_WATCHDOG_TEST_UTIL_H
#define DVK_DEDUPE_DEADLOCK_WATCHDOG_TEST_UTIL_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

class DeadlockWatchdog {
public:
    explicit DeadlockWatchdog(std::string failure, std::chrono::seconds limit = std::chrono::seconds(30))
        : m_failure(std::move(failure)), m_thread([this, limit] { Watch(limit); })
    {
    }
    ~DeadlockWatchdog()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mu);
            m_done = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    DeadlockWatchdog(const DeadlockWatchdog&) = delete;
    DeadlockWatchdog& operator=(const DeadlockWatchdog&) = delete;

private:
    void Watch(std::chrono::seconds limit)
    {
        std::unique_lock<std::mutex> lock(m_mu);
        if (!m_cv.wait_for(lock, limit, [this] { return m_done; })) {
            ADD_FAILURE() << m_failure;
            _exit(1);
        }
    }

    const std::string m_failure;
    std::mutex m_mu;
    std::condition_variable m_cv;
    bool m_done = false;
    std::thread m_thread;  // last: it starts once the rest is built
};

#endif  // DVK_DEDUPE_DEADLOCK_WATCHDOG_TEST_UTIL_H
