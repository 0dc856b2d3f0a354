/*
 * Tests the statistics record end to end: the DEBUG dump read back from the log file, the JSON
 * text rendered into a buffer and parsed again, and the arithmetic of the accumulator wrappers.
 * They also cover copy, assignment and reset, registration with the process-wide
 * StatisticsReporter, and concurrent feeding. JsonOf and ParsedJsonOf wrap GetJson for the JSON
 * tests, and StatsLogTest adds helpers that find the dump in the log. Each registration test uses
 * its own scope name because the registry is a single instance shared by every test.
 */
#include "dedupe_stats.h"

#include "dedupe_handle_info.h"
#include "json_helper.h"
#include "test_log_fixture.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Dedupe {
namespace {

// 8192 bytes exceeds the longest text the tests produce (3216 characters) plus its two spare
// bytes, so GetJson always copies the whole text here.
std::string JsonOf(const Stats& stats)
{
    std::vector<char> buffer(8192, 'x');
    stats.GetJson(buffer.data(), buffer.size());
    return buffer.data();
}

// A parse failure is reported through EXPECT_TRUE, but the possibly empty root is still returned,
// so the caller's own checks fail too.
Json::Value ParsedJsonOf(const Stats& stats)
{
    Json::Value root;
    EXPECT_TRUE(JsonHelper::ParseJsonText(JsonOf(stats), root));
    return root;
}

class StatsLogTest : public LogFixture {
protected:
    // Whether a DEBUG line of the engine opens a dump.
    bool DumpLogged() const
    {
        // Matches a DEBUG line of this module whose function is Stats::Dump and which ends in
        // "Totals:", the first line of a dump record.
        for (const std::string& line : Lines()) {
            if (line.find("][DEBUG][DedupeSS][Dedupe::Stats::Dump(),") != std::string::npos &&
                line.size() >= 7 && line.compare(line.size() - 7, 7, "Totals:") == 0) {
                return true;
            }
        }
        return false;
    }

    // The text of the last "Totals:" message in the log.
    std::string LastDump() const
    {
        CLogger::GetInstance().SyncBeforeKill();
        const std::string log = ReadWholeFile(LogFile());
        // rfind picks the latest dump when the log holds several.
        const size_t start = log.rfind("Totals:");
        if (start == std::string::npos) {
            return "";
        }
        // Continuation lines start with two spaces and hold only labels and numbers, so the first
        // '[' after "Totals:" opens the next record's prefix.
        const size_t end = log.find('[', start);  // the next line, or the end
        std::string text = log.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Trailing newlines are dropped so the last split line is the last stage item, not an
        // empty string.
        while (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        return text;
    }
};

TEST_F(StatsLogTest, NewRecordDumpsZeroTotalsAndEmptyStages)
{
    const Stats stats;
    stats.Dump();
    EXPECT_TRUE(DumpLogged());
    const std::vector<std::string> lines = SplitLines(LastDump());
    // One header, 4 groups × 4 fields = 16 totals, and 32 stages × 5 items = 160 stage lines,
    // giving 177 lines.
    ASSERT_EQ(lines.size(), 1U + 16U + 160U);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6),
              (std::vector<std::string>{"Totals:", "  read.dataSize = 0", "  read.dedupedSize = 0",
                                        "  read.compressedSize = 0", "  read.metadataSize = 0",
                                        "  write.dataSize = 0"}));
    EXPECT_EQ(lines[16], "  global.metadataSize = 0");
    // An empty stage prints its NaN mean and second moment as "-nan". Its minimum and maximum are
    // ±DBL_MAX, printed with six significant digits.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 17, lines.begin() + 22),
              (std::vector<std::string>{"  readOpenBlock.count = 0", "  readOpenBlock.mean = -nan",
                                        "  readOpenBlock.var = -nan", "  readOpenBlock.min = 1.79769e+308",
                                        "  readOpenBlock.max = -1.79769e+308"}));
    // Index 22 = 1 + 16 + 5, the first line of the second stage.
    EXPECT_EQ(lines[22], "  readOpenContainer.count = 0");
    EXPECT_EQ(lines.back(), "  writeFinalizeNewData.max = -1.79769e+308");
}

TEST_F(StatsLogTest, DumpShowsTotalsAndSampledStages)
{
    Stats stats;
    stats.write.dataSize = 4194304;
    stats.global.compressedSize = 1523;
    stats.task.dataSize = 99;  // never shown
    // Samples 1 and 3 give mean 2, second moment (1 + 9) / 2 = 5, minimum 1 and maximum 3.
    stats.AddSample(&Stats::write_06_02_02b, 1);
    stats.AddSample(&Stats::write_06_02_02b, 3);
    // 1234567 prints with six significant digits as 1.23457e+06.
    stats.AddSample(&Stats::readCrc, 1234567);
    stats.Dump();
    const std::string text = LastDump();
    for (const char* line : {"\n  write.dataSize = 4194304\n", "\n  global.compressedSize = 1523\n",
                             "\n  write_06_02_02b.count = 2\n  write_06_02_02b.mean = 2\n  write_06_02_02b.var = 5\n"
                             "  write_06_02_02b.min = 1\n  write_06_02_02b.max = 3\n",
                             "\n  readCrc.mean = 1.23457e+06\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    }
    EXPECT_EQ(text.find("task"), std::string::npos);
}

TEST_F(StatsLogTest, DumpIsADebugLine)
{
    // Raising the level to INFO drops the DEBUG dump, so no dump line is found.
    InitLogger(INFO);
    Stats().Dump();
    EXPECT_FALSE(DumpLogged());
}

TEST(StatsJsonTest, NewRecordRendersEveryNumberAsZeroInKeyOrder)
{
    const std::string text = JsonOf(Stats());
    // An empty record renders every number as a one-digit "0". Mean and second moment are NaN and
    // the extremes are ±DBL_MAX, all outside JsonNumber's range.
    EXPECT_EQ(text.size(), 2208U);
    EXPECT_EQ(text.back(), '\n');
    const std::string start =
        "{\"global\":{\"compressedSize\":0,\"dataSize\":0,\"dedupedSize\":0,\"metadataSize\":0},\"read\":{\"";
    EXPECT_EQ(text.substr(0, start.size()), start);
    EXPECT_NE(text.find("\"readCrc\":{\"count\":0,\"max\":0,\"mean\":0,\"min\":0,\"var\":0}"), std::string::npos);

    // Keys in byte order: "read" sorts before "readCrc", and 'F' (70) < 'T' (84) < '_' (95) puts
    // "writeFinalizeNewData" before "writeTotal" before "write_01".
    const std::vector<std::string> keys = {
        "global",          "read",           "readCrc",         "readOpenBlock",   "readOpenContainer",
        "readReadSegments", "remove",        "write",           "writeFinalizeNewData", "writeTotal",
        "write_01",        "write_02",       "write_03",        "write_03_01",     "write_03_02",
        "write_03_03",     "write_04",       "write_05",        "write_06",        "write_06_01",
        "write_06_02",     "write_06_02_01", "write_06_02_02",  "write_06_02_02a", "write_06_02_02b",
        "write_06_02_02c", "write_06_02_03", "write_06_03",     "write_06_03_01",  "write_06_03_02",
        "write_06_03_03",  "write_06_04",    "write_07",        "write_08",        "write_09",
        "write_10",
    };
    // Each key must appear after the previous one. "global" passes against the start value 0
    // because it begins at offset 1, after '{'.
    size_t previous = 0;
    for (const std::string& key : keys) {
        const size_t at = text.find("\"" + key + "\":{");
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GT(at, previous) << key;
        previous = at;
    }
    Json::Value root;
    ASSERT_TRUE(JsonHelper::ParseJsonText(text, root));
    EXPECT_EQ(root.getMemberNames(), keys);
    EXPECT_EQ(root.isMember("task"), false);
}

TEST(StatsJsonTest, LargestNumbersWidenTheText)
{
    Stats stats;
    for (SizesStats* group : {&stats.read, &stats.write, &stats.remove, &stats.global}) {
        group->dataSize = group->dedupedSize = group->compressedSize = group->metadataSize = 4294967295U;
    }
    // One sample of -1 gives mean, min and max 4294967295; count and var 1.
    for (FullStats Stats::*stage :
         {&Stats::readOpenBlock,   &Stats::readOpenContainer, &Stats::readReadSegments, &Stats::readCrc,
          &Stats::writeTotal,      &Stats::write_01,          &Stats::write_02,         &Stats::write_03,
          &Stats::write_03_01,     &Stats::write_03_02,       &Stats::write_03_03,      &Stats::write_04,
          &Stats::write_05,        &Stats::write_06,          &Stats::write_06_01,      &Stats::write_06_02,
          &Stats::write_06_02_01,  &Stats::write_06_02_02,    &Stats::write_06_02_02a,  &Stats::write_06_02_02b,
          &Stats::write_06_02_02c, &Stats::write_06_02_03,    &Stats::write_06_03,      &Stats::write_06_03_01,
          &Stats::write_06_03_02,  &Stats::write_06_03_03,    &Stats::write_06_04,      &Stats::write_07,
          &Stats::write_08,        &Stats::write_09,          &Stats::write_10,         &Stats::writeFinalizeNewData}) {
        stats.AddSample(stage, -1);
    }
    // Each of 16 totals and 3 items of 32 stages grows from "0" to
    // "4294967295"; each count and var from "0" to "1". With every value at
    // 4294967295 the text would be 2208 + 176 x 9 = 3792 characters long.
    const std::string text = JsonOf(stats);
    // 112 values each grow by 9 characters, so the text is 2208 + 1008 = 3216 characters long.
    EXPECT_EQ(text.size(), 2208U + (16U + 3U * 32U) * 9U);
    EXPECT_NE(text.find("\"write_10\":{\"count\":1,\"max\":4294967295,\"mean\":4294967295,\"min\":4294967295,"
                        "\"var\":1}"),
              std::string::npos);
}

// Each case feeds a fresh record and reads one number back from the parsed text.
TEST(StatsJsonTest, NumbersAreCutToUnsigned32Bits)
{
    const struct {
        const char* name;
        std::function<void(Stats&)> feed;
        const char* key;
        const char* item;
        Json::UInt expected;
    } cases[] = {
        {"2^32 bytes", [](Stats& s) { s.write.dataSize = 4294967296ULL; }, "write", "dataSize", 0},
        {"2^32 + 1 bytes", [](Stats& s) { s.remove.metadataSize = 4294967297ULL; }, "remove", "metadataSize", 1},
        {"largest 32-bit total", [](Stats& s) { s.global.dedupedSize = 4294967295ULL; }, "global", "dedupedSize",
         4294967295U},
        {"mean 2.9", [](Stats& s) { s.write_01(2.9); }, "write_01", "mean", 2},
        {"mean -2.5", [](Stats& s) { s.write_01(-2.5); }, "write_01", "mean", 4294967294U},
        {"minimum -1.0", [](Stats& s) { s.write_02(-1.0); }, "write_02", "min", 4294967295U},
        {"maximum 2^32", [](Stats& s) { s.write_03(4294967296.0); }, "write_03", "max", 0},
        {"maximum beyond 64 bits", [](Stats& s) { s.write_03(1e19); }, "write_03", "max", 0},
        {"square beyond 64 bits", [](Stats& s) { s.write_04(4294967296.0); }, "write_04", "var", 0},
        {"empty mean (NaN)", [](Stats&) {}, "readCrc", "mean", 0},
        {"empty var (NaN)", [](Stats&) {}, "readCrc", "var", 0},
        {"empty minimum (1.79769e308)", [](Stats&) {}, "readCrc", "min", 0},
        {"empty maximum (-1.79769e308)", [](Stats&) {}, "readCrc", "max", 0},
        {"one sample", [](Stats& s) { s.AddSample(&Stats::readCrc, 7); }, "readCrc", "count", 1},
    };
    for (const auto& c : cases) {
        Stats stats;
        c.feed(stats);
        const Json::Value root = ParsedJsonOf(stats);
        // JsonNumber always builds a Json::UInt, so every item must read back as an unsigned
        // integer.
        ASSERT_TRUE(root[c.key][c.item].isUInt()) << c.name;
        EXPECT_EQ(root[c.key][c.item].asUInt(), c.expected) << c.name;
    }
}

TEST(StatsJsonTest, TextNeedsTwoBytesMoreThanItsLength)
{
    const Stats stats;
    const struct {
        uint64_t size;
        std::string expected;  // the buffer's text afterwards
    } cases[] = {
        {2208, ""},
        {2209, ""},
        {2210, JsonOf(stats)},
        {0, "untouched"},
        {0x80000000ULL, "untouched"},  // beyond the bounded copy's limit
    };
    for (const auto& c : cases) {
        std::vector<char> buffer(2300, '\0');
        std::strcpy(buffer.data(), "untouched");
        stats.GetJson(buffer.data(), c.size);
        EXPECT_EQ(std::string(buffer.data()), c.expected) << "size " << c.size;
    }
    // No buffer: nothing happens, whether the text would fit or not.
    stats.GetJson(nullptr, 4096);
    stats.GetJson(nullptr, 100);
}

TEST(StatsTest, SamplesOneAndThree)
{
    Stats stats;
    stats.AddSample(&Stats::write_06_04, 1);
    stats.AddSample(&Stats::write_06_04, 3);
    EXPECT_EQ(AccCount(stats.write_06_04), 2U);
    EXPECT_EQ(AccMean(stats.write_06_04), 2.0);
    // The mean of the squares (1 + 9) / 2, not the variance 1.
    EXPECT_EQ(AccVar(stats.write_06_04), 5.0);
    EXPECT_EQ(AccMin(stats.write_06_04), 1.0);
    EXPECT_EQ(AccMax(stats.write_06_04), 3.0);

    const FullStats empty;
    EXPECT_EQ(AccCount(empty), 0U);
    EXPECT_TRUE(std::isnan(AccMean(empty)));
    EXPECT_TRUE(std::isnan(AccVar(empty)));
    EXPECT_EQ(AccMin(empty), std::numeric_limits<double>::max());
    EXPECT_EQ(AccMax(empty), -std::numeric_limits<double>::max());
}

TEST(StatsTest, CopyAssignAndResetKeepTheirGroups)
{
    Stats source;
    // The empty scope makes all four pointers non-null and equal, so the comparisons below check
    // sharing without using the registry.
    source.RegisterGuiStatistics("");
    source.write.dataSize = 5;
    source.global.compressedSize = 6;
    source.task.dataSize = 7;
    source.AddSample(&Stats::write_01, 10);

    const struct {
        const char* name;
        std::function<std::unique_ptr<Stats>()> make;
        uint64_t task;
        uint64_t written;
        uint64_t samples;
    } cases[] = {
        {"copy-constructed", [&] { return std::make_unique<Stats>(source); }, 0, 5, 1},
        {"assigned",
         [&] {
             auto stats = std::make_unique<Stats>();
             stats->task.dataSize = 9;
             *stats = source;
             return stats;
         },
         9, 5, 1},
        {"assigned to itself",
         [&] {
             auto stats = std::make_unique<Stats>(source);
             stats->task.dataSize = 9;
             Stats& self = *stats;
             self = self;
             return stats;
         },
         9, 5, 1},
        {"reset",
         [&] {
             auto stats = std::make_unique<Stats>(source);
             stats->task.dataSize = 9;
             stats->Reset();
             return stats;
         },
         9, 0, 0},
    };
    for (const auto& c : cases) {
        const std::unique_ptr<Stats> stats = c.make();
        EXPECT_EQ(stats->task.dataSize, c.task) << c.name;
        EXPECT_EQ(stats->write.dataSize, c.written) << c.name;
        // The `global` total follows the same rule as `write`: 6 unless the record was reset.
        EXPECT_EQ(stats->global.compressedSize, c.written == 0 ? 0U : 6U) << c.name;
        EXPECT_EQ(AccCount(stats->write_01), c.samples) << c.name;
        // Both records feed the same accumulators.
        EXPECT_EQ(stats->guiReadBytes, source.guiReadBytes) << c.name;
        EXPECT_EQ(stats->guiWriteMs, source.guiWriteMs) << c.name;
    }
    // None of the cases changes the source's own `task`.
    EXPECT_EQ(source.task.dataSize, 7U);
}

// The accumulators listed under a scope, by name.
std::vector<std::string> Listed(const std::string& scope)
{
    std::vector<AccumulatorMsg> all;
    StatisticsReporter::getInstance()->GetAccumulators(all);
    std::vector<std::string> names;
    for (const AccumulatorMsg& msg : all) {
        if (msg.accumulatorscope() == scope) {
            EXPECT_EQ(msg.accumulatorscopetype(), static_cast<uint64_t>(ACCUMULATOR_SCOPE_CHAINID));
            names.push_back(msg.accumulatorname());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

const std::vector<std::string> kGuiNames = {"read bytes", "read millisec", "write bytes", "write millisec"};

TEST(StatsRegistrationTest, NamedScopeListsFourAccumulatorsPerRegistration)
{
    const std::string scope = "chain-registration";
    Stats stats;
    stats.RegisterGuiStatistics(scope);
    EXPECT_EQ(Listed(scope), kGuiNames);
    const std::shared_ptr<Accumulator> first = stats.guiWriteBytes;
    EXPECT_EQ(first->GetAccumulatorName(), "write bytes");
    EXPECT_EQ(stats.guiReadMs->GetAccumulatorName(), "read millisec");

    // A second registration adds four new accumulators under the same names, making eight, and
    // replaces the record's pointers.
    stats.RegisterGuiStatistics(scope);
    EXPECT_EQ(Listed(scope).size(), 8U);
    EXPECT_NE(stats.guiWriteBytes, first);

    // Only the second four, which the record points at now, are removed.
    stats.UnregisterGuiStatistics(scope);
    EXPECT_EQ(Listed(scope), kGuiNames);  // the first four were never unregistered
    ASSERT_NE(stats.guiWriteBytes, nullptr);
    EXPECT_EQ(stats.guiWriteBytes->GetAccumulatorState(), UNREGISTERED_STATE);
    stats.guiWriteBytes->IncrementValue(1);  // still usable after the scope let go
}

TEST(StatsRegistrationTest, EmptyScopeSharesOneUnlistedAccumulator)
{
    std::vector<AccumulatorMsg> before;
    StatisticsReporter::getInstance()->GetAccumulators(before);
    Stats stats;
    // The empty scope registers nothing, so the registry's count stays the same.
    stats.RegisterGuiStatistics("");
    ASSERT_NE(stats.guiReadBytes, nullptr);
    EXPECT_EQ(stats.guiReadMs, stats.guiReadBytes);
    EXPECT_EQ(stats.guiWriteBytes, stats.guiReadBytes);
    EXPECT_EQ(stats.guiWriteMs, stats.guiReadBytes);
    std::vector<AccumulatorMsg> after;
    StatisticsReporter::getInstance()->GetAccumulators(after);
    EXPECT_EQ(after.size(), before.size());
    // Unregistering an empty scope returns at once, so the accumulator keeps its registered state.
    stats.UnregisterGuiStatistics("");
    EXPECT_EQ(stats.guiReadBytes->GetAccumulatorState(), REGISTERED_STATE);
}

TEST(StatsRegistrationTest, StoreAccessesFeedTheirPairOfAccumulators)
{
    const std::string scope = "chain-store-access";
    Stats stats;
    stats.RegisterGuiStatistics(scope);
    const auto value = [](const std::shared_ptr<Accumulator>& accumulator) {
        return accumulator->toAccumulatorMsg().value();
    };
    TXC::TimePoint start;
    TXC::TimePoint end;
    // A span of 1500 microseconds between start and end.
    end.value = start.value + std::chrono::microseconds(1500);
    stats.AddGuiRead(start, end, 4096);
    stats.AddGuiWrite(start, end, 100);
    // A clock that did not advance counts no time.
    stats.AddGuiWrite(end, start, 50);
    stats.AddGuiWrite(start, start, 10);
    EXPECT_EQ(value(stats.guiReadMs), 1500.0);
    EXPECT_EQ(value(stats.guiReadBytes), 4096.0);
    EXPECT_EQ(value(stats.guiWriteMs), 1500.0);
    // Write bytes sum to 100 + 50 + 10 = 160, while write time stays 1500 because the reversed and
    // zero spans add 0.
    EXPECT_EQ(value(stats.guiWriteBytes), 160.0);
    stats.UnregisterGuiStatistics(scope);
}

TEST(StatsRegistrationTest, UnreleasedGuardUnregisters)
{
    // Both scope strings are declared outside the block, so they outlive the guards that hold
    // references to them.
    const std::string released = "chain-guard-released";
    const std::string unreleased = "chain-guard-unreleased";
    Stats a;
    Stats b;
    {
        a.RegisterGuiStatistics(released);
        StatsGuard guard(&a, released);
        guard.release();
        b.RegisterGuiStatistics(unreleased);
        // This guard is never released, so its destructor at the end of the block unregisters b's
        // four accumulators.
        StatsGuard failedOpen(&b, unreleased);
    }
    EXPECT_EQ(Listed(released), kGuiNames);
    EXPECT_TRUE(Listed(unreleased).empty());
    // a's accumulators are still registered after the test, because its guard was released; this
    // removes them.
    a.UnregisterGuiStatistics(released);
}

TEST(StatsThreadsTest, ConcurrentFeedersLoseNothing)
{
    constexpr int kThreads = 8;
    constexpr int kSamples = 10000;
    HandleInfo info;
    info.stats.RegisterGuiStatistics("");
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&info, t] {
            for (int i = 0; i < kSamples; ++i) {
                // Thread t feeds the sample t + 1, so the samples run from 1 to 8 and their mean
                // is (1 + ... + 8) / 8 = 4.5.
                info.stats.AddSample(&Stats::write_06_02, t + 1);
                info.stats.AddWrite(4096, 1024, 512);
                info.stats.guiWriteBytes->IncrementValue(1);
            }
        });
    }
    // A reader copying the record meanwhile sees whole samples only.
    for (int i = 0; i < 100; ++i) {
        const Stats copy(info.stats);
        // AddWrite raises all three sums under one lock, so every copy sees dataSize = 8 ×
        // compressedSize (4096 = 8 × 512).
        EXPECT_EQ(copy.write.dataSize, copy.write.compressedSize * 8);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(AccCount(info.stats.write_06_02), uint64_t{kThreads} * kSamples);
    EXPECT_EQ(AccMin(info.stats.write_06_02), 1.0);
    EXPECT_EQ(AccMax(info.stats.write_06_02), kThreads);
    EXPECT_EQ(AccMean(info.stats.write_06_02), (kThreads + 1) / 2.0);
    EXPECT_EQ(info.stats.write.dataSize, uint64_t{kThreads} * kSamples * 4096);
    EXPECT_EQ(info.stats.write.dedupedSize, uint64_t{kThreads} * kSamples * 1024);
    EXPECT_EQ(info.stats.write.compressedSize, uint64_t{kThreads} * kSamples * 512);
    // The accumulator's count is the number of increments, 8 × 10000 = 80000.
    EXPECT_EQ(info.stats.guiWriteBytes->toAccumulatorMsg().count(), uint64_t{kThreads} * kSamples);
}

}  // namespace
}  // namespace Dedupe
