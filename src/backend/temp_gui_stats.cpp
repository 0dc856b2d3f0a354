/*
 * Builds the four transfer accumulators of a handle. With a scope, each accumulator comes from the
 * process-wide StatisticsReporter and is unregistered in the destructor. Without one, all four
 * point at one unregistered accumulator, so AddRead and AddWrite still work but add into the same
 * value.
 */
#include "temp_gui_stats.h"

namespace {

void Add(const std::shared_ptr<Accumulator>& accumulator, double delta)
{
    if (accumulator) {
        accumulator->IncrementValue(delta);
    }
}

}  // namespace

TempGUIStats::TempGUIStats(const std::string& scope) : ac(scope)
{
    if (ac.empty()) {
        const auto shared = std::make_shared<Accumulator>(ACCUMULATOR_SCOPE_GENERAL_CONTEXT, "", "");
        // Because the object is shared, reading 10 bytes in 1 ms and writing 20 in 2 ms leaves a
        // total of 33.
        guiReadBytes = guiReadMs = guiWriteBytes = guiWriteMs = shared;
        return;
    }
    StatisticsReporter* registry = StatisticsReporter::getInstance();
    guiReadBytes = registry->RegisterAccumulator(ACCUMULATOR_SCOPE_CHAINID, ac, "read bytes");
    guiReadMs = registry->RegisterAccumulator(ACCUMULATOR_SCOPE_CHAINID, ac, "read millisec");
    guiWriteBytes = registry->RegisterAccumulator(ACCUMULATOR_SCOPE_CHAINID, ac, "write bytes");
    guiWriteMs = registry->RegisterAccumulator(ACCUMULATOR_SCOPE_CHAINID, ac, "write millisec");
}

TempGUIStats::~TempGUIStats()
{
    if (ac.empty()) {
        return;
    }
    StatisticsReporter* registry = StatisticsReporter::getInstance();
    // Each accumulator is unregistered under the same scope it was registered with.
    for (const auto& accumulator : {guiReadBytes, guiReadMs, guiWriteBytes, guiWriteMs}) {
        registry->UnregisterAccumulator(ac, accumulator);
    }
}

void TempGUIStats::AddRead(uint64_t bytes, int64_t ms)
{
    Add(guiReadBytes, static_cast<double>(bytes));
    Add(guiReadMs, static_cast<double>(ms));
}

void TempGUIStats::AddWrite(uint64_t bytes, int64_t ms)
{
    Add(guiWriteBytes, static_cast<double>(bytes));
    Add(guiWriteMs, static_cast<double>(ms));
}
