// The stage clock of one operation: each lap books the time since the
// previous lap, or since the start, as a sample of its stage's statistics.
#ifndef DVK_DEDUPE_DEDUPE_STAGE_CLOCK_H
#define DVK_DEDUPE_DEDUPE_STAGE_CLOCK_H

#include "dedupe_defs.h"
#include "dedupe_stats.h"

namespace Dedupe {

class StageClock {
public:
    // Starts the clock; the samples go to `stats`.
    explicit StageClock(Stats& stats) : m_stats(stats) {}
    StageClock(const StageClock&) = delete;
    StageClock& operator=(const StageClock&) = delete;

    // Books the time since the previous lap under `stage`.
    void Lap(FullStats Stats::*stage)
    {
        const TimePoint now;
        m_stats.AddSample(stage, now - m_lap);
        m_lap = now;
    }
    // The last lap: also books the time since the start under `total`.
    void Finish(FullStats Stats::*stage, FullStats Stats::*total)
    {
        Lap(stage);
        m_stats.AddSample(total, m_lap - m_start);
    }

private:
    Stats& m_stats;
    const TimePoint m_start;
    TimePoint m_lap = m_start;
};

}  // namespace Dedupe

#endif  // DVK_DEDUPE_DEDUPE_STAGE_CLOCK_H
