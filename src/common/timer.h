// Monotonic stopwatches for operation timings.
#ifndef DVK_COMMON_TIMER_H
#define DVK_COMMON_TIMER_H

#include <chrono>
#include <cstdint>

namespace TXC {

// A captured instant of the steady clock.
struct TimePoint {
    TimePoint() : value(std::chrono::steady_clock::now()) {}
    std::chrono::steady_clock::time_point value;
};

// a - b in whole microseconds, truncated toward zero.
inline int64_t operator-(const TimePoint& a, const TimePoint& b)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(a.value - b.value).count();
}

inline bool operator>(const TimePoint& a, const TimePoint& b)
{
    return a.value > b.value;
}

inline bool operator<(const TimePoint& a, const TimePoint& b)
{
    return a.value < b.value;
}

// A stopwatch started when it is made.
class Timer {
public:
    int64_t DurationAsMicroSeconds() const
    {
        return TimePoint() - m_t0;
    }
    // Milliseconds since the start, truncated.
    int64_t Duration() const
    {
        return DurationAsMicroSeconds() / 1000;
    }

private:
    TimePoint m_t0;
};

}  // namespace TXC

#endif  // DVK_COMMON_TIMER_H
