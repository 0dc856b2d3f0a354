// The statistics record of one open deduplication domain: the four
// accumulators of the process's statistics registry that its store accesses
// feed, five groups of byte totals, and the timing of each stage of the
// block write and read pipelines (microseconds per sample).
//
// Several operations of one domain run at once, so stages and write totals
// are fed through AddSample and AddWrite, which serialise on the record's
// own lock. The fields themselves are read and set directly only while no
// operation runs on the domain (its open and close).
#ifndef DVK_DEDUPE_DEDUPE_STATS_H
#define DVK_DEDUPE_DEDUPE_STATS_H

#include "statistics_reporter.h"
#include "timer.h"

#include <boost/accumulators/accumulators.hpp>
#include <boost/accumulators/statistics/count.hpp>
#include <boost/accumulators/statistics/max.hpp>
#include <boost/accumulators/statistics/mean.hpp>
#include <boost/accumulators/statistics/min.hpp>
#include <boost/accumulators/statistics/moment.hpp>
#include <boost/accumulators/statistics/stats.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace Dedupe {

// Count, mean, second moment, minimum and maximum of double samples. Empty:
// count 0, minimum the largest finite double, maximum its negative.
using FullStats = boost::accumulators::accumulator_set<
    double, boost::accumulators::features<boost::accumulators::tag::count, boost::accumulators::tag::mean,
                                          boost::accumulators::tag::moment<2>, boost::accumulators::tag::min,
                                          boost::accumulators::tag::max>>;

uint64_t AccCount(const FullStats& stats);
// Sum over count: NaN for an empty set.
double AccMean(const FullStats& stats);
// The mean of the squares (not the variance): NaN for an empty set.
double AccVar(const FullStats& stats);
double AccMax(const FullStats& stats);
double AccMin(const FullStats& stats);

// Byte totals of one kind of traffic.
struct SizesStats {
    SizesStats()
    {
        Reset();
    }
    void Reset();

    uint64_t dataSize;        // block data handed in
    uint64_t dedupedSize;     // of that, found as duplicates
    uint64_t compressedSize;  // stored after compression
    uint64_t metadataSize;    // metadata objects
};

class Stats {
public:
    // Null accumulators, zero totals, empty stages.
    Stats();
    // A copy by Set: `task` stays zero.
    Stats(const Stats& other);
    // Set: the record's own `task` stays.
    Stats& operator=(const Stats& other);
    ~Stats() = default;

    // Empties the totals (but `task`) and the stages; the accumulators stay.
    void Reset();
    // Copies the totals (but `task`), shares the accumulators, copies the stages.
    void Set(const Stats& other);

    // A non-empty scope registers "read bytes", "read millisec", "write bytes"
    // and "write millisec" under it (a new accumulator each, also for a name
    // the scope already holds). An empty scope points all four at one private
    // accumulator: feeders never find a null one.
    void RegisterGuiStatistics(const std::string& scope);
    // Removes the four from the registry under a non-empty scope; the record
    // keeps pointing at them.
    void UnregisterGuiStatistics(const std::string& scope);

    // One DEBUG line "Totals:" with one "\n  <label> = <value>" per total
    // (read, write, remove, global) and per stage item.
    void Dump() const;
    // The record as compact JSON text with a final "\n" (keys sorted, every
    // number cut to unsigned 32 bits) into `buffer`. A text that does not
    // leave room for its terminator and one byte more gives the empty string;
    // a null buffer, a size of 0 or one beyond the bounded copy's limit leaves
    // the buffer as it was.
    void GetJson(char* buffer, uint64_t size) const;

    // One sample of a stage, in microseconds.
    void AddSample(FullStats Stats::*stage, int64_t microseconds);
    // One block write: its size, the bytes of it found as duplicates and the
    // bytes its new data took in containers.
    void AddWrite(uint64_t dataSize, uint64_t dedupedSize, uint64_t compressedSize);
    // One read or write of an object of the domain's stores, timed from
    // `start` to `end`: the microseconds (0 when the clock did not advance)
    // go to the "millisec" accumulator, the bytes moved to the "bytes" one.
    // The accumulators must be registered; they lock themselves.
    void AddGuiRead(const TXC::TimePoint& start, const TXC::TimePoint& end, uint64_t bytes) const;
    void AddGuiWrite(const TXC::TimePoint& start, const TXC::TimePoint& end, uint64_t bytes) const;

    std::shared_ptr<Accumulator> guiReadBytes;
    std::shared_ptr<Accumulator> guiReadMs;
    std::shared_ptr<Accumulator> guiWriteBytes;
    std::shared_ptr<Accumulator> guiWriteMs;

    SizesStats write;
    SizesStats read;
    SizesStats remove;
    SizesStats global;  // the domain's stores, filled at close
    SizesStats task;    // the current task in the domain's stores, filled at close

    FullStats readOpenBlock;
    FullStats readOpenContainer;
    FullStats readReadSegments;
    FullStats readCrc;
    FullStats writeTotal;
    FullStats write_01;
    FullStats write_02;
    FullStats write_03;
    FullStats write_03_01;
    FullStats write_03_02;
    FullStats write_03_03;
    FullStats write_04;
    FullStats write_05;
    FullStats write_06;
    FullStats write_06_01;
    FullStats write_06_02;
    FullStats write_06_02_01;
    FullStats write_06_02_02;
    FullStats write_06_02_02a;
    FullStats write_06_02_02b;
    FullStats write_06_02_02c;
    FullStats write_06_02_03;
    FullStats write_06_03;
    FullStats write_06_03_01;
    FullStats write_06_03_02;
    FullStats write_06_03_03;
    FullStats write_06_04;
    FullStats write_07;
    FullStats write_08;
    FullStats write_09;
    FullStats write_10;
    FullStats writeFinalizeNewData;

private:
    mutable std::mutex m_mutex;  // serialises feeders, copies and read-outs
};

// Undoes a registration of a record's accumulators unless released: the
// guard of a domain open that may fail. `scope` must outlive the guard.
class StatsGuard {
public:
    StatsGuard(Stats* stats, const std::string& scope) : m_stats(stats), m_scope(scope) {}
    ~StatsGuard();
    StatsGuard(const StatsGuard&) = delete;
    StatsGuard& operator=(const StatsGuard&) = delete;

    void release()
    {
        m_stats = nullptr;
    }

private:
    Stats* m_stats;
    const std::string& m_scope;
};

}  // namespace Dedupe

#endif  // DVK_DEDUPE_DEDUPE_STATS_H
