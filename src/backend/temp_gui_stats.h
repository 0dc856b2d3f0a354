// The read and write accumulators of one storage-service handle: bytes moved
// and milliseconds spent, which the statistics registry reports per chain.
#ifndef DVK_BACKEND_TEMP_GUI_STATS_H
#define DVK_BACKEND_TEMP_GUI_STATS_H

#include "statistics_reporter.h"

#include <cstdint>
#include <memory>
#include <string>

// A non-empty scope registers "read bytes", "read millisec", "write bytes"
// and "write millisec" under it and unregisters them when the record goes.
// An empty scope registers nothing: the four share one private accumulator.
struct TempGUIStats {
    explicit TempGUIStats(const std::string& scope);
    ~TempGUIStats();
    TempGUIStats(const TempGUIStats&) = delete;
    TempGUIStats& operator=(const TempGUIStats&) = delete;

    // One transfer; an accumulator the registry did not make is skipped.
    void AddRead(uint64_t bytes, int64_t ms);
    void AddWrite(uint64_t bytes, int64_t ms);

    const std::string ac;  // the accumulator scope
    std::shared_ptr<Accumulator> guiReadBytes;
    std::shared_ptr<Accumulator> guiReadMs;
    std::shared_ptr<Accumulator> guiWriteBytes;
    std::shared_ptr<Accumulator> guiWriteMs;
};

#endif  // DVK_BACKEND_TEMP_GUI_STATS_H
