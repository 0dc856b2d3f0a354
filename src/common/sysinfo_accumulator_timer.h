// The system resource sampler: every cycle measures processor, memory,
// network bandwidth and root-partition use with shell commands and publishes
// the four readings as accumulators of the scope "sysinfo" in the statistics
// registry. It runs on an event loop's steady timer: the first cycle 30
// seconds after construction, each further one CollectSysInfoInterval + 10
// seconds after the previous one ended.
#ifndef DVK_COMMON_SYSINFO_ACCUMULATOR_TIMER_H
#define DVK_COMMON_SYSINFO_ACCUMULATOR_TIMER_H

#include "mp_types.h"
#include "statistics_reporter.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>

// Scope of the sampler's accumulators.
extern const char* const SYSINFO_SCOPE;

class SysInfoAccumulatorTimer {
public:
    // Reads the interval once and arms the first cycle on `loop`.
    explicit SysInfoAccumulatorTimer(boost::asio::io_context& loop);
    virtual ~SysInfoAccumulatorTimer() = default;
    SysInfoAccumulatorTimer(const SysInfoAccumulatorTimer&) = delete;
    SysInfoAccumulatorTimer& operator=(const SysInfoAccumulatorTimer&) = delete;

    // One cycle: the four probes, four new accumulators holding the readings
    // (count 1), the previous cycle's four removed from the registry, and the
    // timer armed for the next cycle. When the registry gives no accumulator
    // the sampler stops for good.
    void Call_func();

    // One probe each. The reading is 0 when the command prints nothing or a
    // first line of another shape, with ERR lines saying so.
    void CalculateCpuRate(double& rate);        // tenths of a percent, 0 to 1000
    void CalculateMemoryRate(double& rate);     // tenths of a percent, 0 to 999
    void CalculateBandwidthRate(double& rate);  // capped at 1000
    void CalculateRootPartition(double& rate);  // percent, 0 to 100

    // Whether the whole value matches the pattern (Perl syntax).
    static bool MatchRegex(mp_string value, mp_string pattern);

private:
    void ArmTimer(mp_int64 seconds);

    mp_int64 m_interval;
    boost::asio::steady_timer m_timer;
    std::shared_ptr<Accumulator> cpuAcc;
    std::shared_ptr<Accumulator> memoryAcc;
    std::shared_ptr<Accumulator> bandwidthAcc;
    std::shared_ptr<Accumulator> rootpartitionAcc;
};

#endif  // DVK_COMMON_SYSINFO_ACCUMULATOR_TIMER_H
