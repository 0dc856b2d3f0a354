// A counting semaphore; the deduplication handles bound their concurrent
// operations with it.
#ifndef DVK_COMMON_COUNTING_SEMAPHORE_H
#define DVK_COMMON_COUNTING_SEMAPHORE_H

#include <condition_variable>
#include <cstdint>
#include <mutex>

class Semaphore {
public:
    explicit Semaphore(uint32_t initial_count) : count_(initial_count) {}
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Adds one and wakes one waiter.
    void post()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++count_;
        condition_.notify_one();
    }

    // Blocks while the count is 0, then takes one.
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        condition_.wait(lock, [this] { return count_ > 0; });
        --count_;
    }

private:
    uint32_t count_;
    std::mutex mutex_;
    std::condition_variable condition_;
};

#endif  // DVK_COMMON_COUNTING_SEMAPHORE_H
