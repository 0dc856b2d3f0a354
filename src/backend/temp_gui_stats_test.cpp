/*
 * Checks TempGUIStats against the process-wide StatisticsReporter. A scoped record must register
 * exactly four named accumulators, which sum over the calls and vanish when the record is
 * destroyed. An empty scope must register none.
 */
#include "temp_gui_stats.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Name to value of every registered accumulator.
std::map<std::string, double> Registered()
{
    std::vector<AccumulatorMsg> samples;
    StatisticsReporter::getInstance()->GetAccumulators(samples);
    std::map<std::string, double> values;
    for (const AccumulatorMsg& sample : samples) {
        // Keyed by name only, so the expected maps hold only while no other accumulator is
        // registered.
        values[sample.accumulatorname()] = sample.value();
    }
    return values;
}

TEST(TempGUIStats, ScopeRegistersFourAccumulatorsUntilTheRecordGoes)
{
    {
        TempGUIStats stats("chain-1");
        stats.AddRead(4096, 3);
        stats.AddRead(100, 1);
        stats.AddWrite(7, 2);
        const std::map<std::string, double> expected{
            {"read bytes", 4196}, {"read millisec", 4}, {"write bytes", 7}, {"write millisec", 2}};
        EXPECT_EQ(Registered(), expected);
    }
    EXPECT_TRUE(Registered().empty());
}

TEST(TempGUIStats, EmptyScopeRegistersNothingAndSharesOnePrivateAccumulator)
{
    TempGUIStats stats("");
    EXPECT_TRUE(Registered().empty());
    stats.AddRead(10, 1);
    stats.AddWrite(20, 2);
    EXPECT_EQ(stats.guiReadBytes, stats.guiWriteMs);
    // 10 + 1 + 20 + 2 = 33, because all four pointers share one accumulator.
    EXPECT_EQ(stats.guiReadBytes->toAccumulatorMsg().value(), 33);
}

}  // namespace
