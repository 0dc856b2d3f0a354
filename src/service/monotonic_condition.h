// A POSIX mutex with a condition variable on the monotonic clock, for gates
// that make a caller wait a bounded number of seconds for a free unit. The
// wall clock may be set back or forward meanwhile without changing a wait.
#ifndef DVK_SERVICE_MONOTONIC_CONDITION_H
#define DVK_SERVICE_MONOTONIC_CONDITION_H

#include <pthread.h>

#include <ctime>

class MonotonicCondition {
public:
    MonotonicCondition();
    ~MonotonicCondition();
    MonotonicCondition(const MonotonicCondition&) = delete;
    MonotonicCondition& operator=(const MonotonicCondition&) = delete;

    // The result of initialising the mutex: 0, or an errno value.
    int InitResult() const
    {
        return m_initResult;
    }
    // 0, or an errno value.
    int Lock();
    int Unlock();
    // Wakes one waiter; the caller holds the mutex.
    void Signal();

    // With the mutex held: waits while `full()` holds, calling `onWait()`
    // before each wait. Each wait lasts until `maxSec` seconds after it
    // begins; the call gives up, false, at the first test more than `maxSec`
    // whole seconds after its start. So a caller that is never woken waits
    // between maxSec and about 2 x maxSec seconds, and a negative maxSec
    // gives up at the first test.
    template <class Full, class OnWait>
    bool WaitWhile(time_t maxSec, Full full, OnWait onWait)
    {
        const time_t start = Now().tv_sec;
        while (full()) {
            struct timespec deadline = Now();
            if (deadline.tv_sec - start > maxSec) {
                return false;
            }
            deadline.tv_sec += maxSec;
            onWait();
            // Signalled, timed out or woken spuriously: the loop tests again.
            pthread_cond_timedwait(&m_cond, &m_mutex, &deadline);
        }
        return true;
    }

private:
    static struct timespec Now();

    pthread_mutex_t m_mutex;
    pthread_condattr_t m_condAttr;
    pthread_cond_t m_cond;
    int m_initResult;
};

#endif  // DVK_SERVICE_MONOTONIC_CONDITION_H
