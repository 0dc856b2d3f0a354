/*
 * Tests the delay counters and their per-request registry through the public functions only. A
 * parameterised suite runs each delay sequence through both groups of a Performance and checks
 * minimum, maximum, total, count, average and the ERR lines. A table test does the same for the
 * six data-process steps. The registry tests read the lines that LogFixture collects to check
 * TRACE, INFO and ERR text, and remove every id they registered before returning. The last test
 * records from eight threads at once and checks only what the lock-free counters promise: exact
 * totals and counts, bounded extremes.
 */
#include "performance.h"

#include "request_id.h"
#include "test_log_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

// The messages of the lines of one level that the counters wrote.
std::vector<std::string> Messages(const std::vector<LogRecord>& records, const std::string& level)
{
    // Keeps the records in the order they were logged; the INFO and ERR expectations compare
    // ordered lists.
    std::vector<std::string> messages;
    for (const LogRecord& record : records) {
        if (record.module == "Performance" && record.level == level) {
            messages.push_back(record.message);
        }
    }
    return messages;
}

// One group of counters of Performance: how to record into it and read it.
struct DelayGroup {
    const char* name;
    // Member pointers let one test body record into and read either group of the same Performance.
    void (Performance::*add)(int64_t);
    uint64_t (Performance::*min)() const;
    uint64_t (Performance::*max)() const;
    uint64_t (Performance::*total)() const;
    uint64_t (Performance::*count)() const;
    uint64_t (Performance::*average)() const;
};

// The untouched-group check picks "the other row" by comparing add pointers, so it relies on there
// being exactly these two rows.
const DelayGroup kGroups[] = {
    {"Read", &Performance::AddReadDelay, &Performance::GetReadMinDelay, &Performance::GetReadMaxDelay,
     &Performance::GetReadTotalDelay, &Performance::GetReadTotalCounts, &Performance::GetReadAverageDelay},
    {"Write", &Performance::AddWriteDelay, &Performance::GetWriteMinDelay, &Performance::GetWriteMaxDelay,
     &Performance::GetWriteTotalDelay, &Performance::GetWriteTotalCounts, &Performance::GetWriteAverageDelay},
};

// Lets gtest print a parameter by its name in failure messages instead of as raw bytes.
void PrintTo(const DelayGroup& group, std::ostream* out)
{
    *out << group.name;
}

struct DelaySequence {
    const char* name;
    std::vector<int64_t> delays;
    uint64_t min, max, total, count, average;
    std::vector<std::string> errors;  // the ERR lines written
};

// Plain gives 18 / 3 = 6. {-7, 2} counts 7, so the total is 9 and the average 9 / 2 = 4. {4, 0}
// leaves the minimum at 0, and {4, 0, 6} then makes 6 the minimum with an average of 10 / 3 = 3.
// Here an ERR line comes with each delay above 3600000000 that becomes the new maximum; an exact
// 3600000000, or 3600000002 after 3600000005, writes none. The most negative int64 has magnitude
// 2^63, which still fits the unsigned counters.
const DelaySequence kSequences[] = {
    {"Nothing", {}, 0, 0, 0, 0, 0, {}},
    {"Plain", {5, 3, 10}, 3, 10, 18, 3, 6, {}},
    {"NegativeCountsAsItsMagnitude", {-7, 2}, 2, 7, 9, 2, 4, {}},
    {"ZeroIsCountedAndEmptiesTheMinimum", {4, 0}, 0, 4, 4, 2, 2, {}},
    {"AfterZeroTheNextDelayIsTheMinimum", {4, 0, 6}, 6, 6, 10, 3, 3, {}},
    {"AnHourIsPlausible", {3600000000}, 3600000000, 3600000000, 3600000000, 1, 3600000000, {}},
    {"AboveAnHourIsLoggedAsANewMaximum",
     {3600000001, 3600000005, 3600000002},
     3600000001,
     3600000005,
     10800000008,
     3,
     3600000002,
     {"The request delay[3600000001] is incrrect.", "The request delay[3600000005] is incrrect."}},
    {"TheMostNegativeDelay",
     {std::numeric_limits<int64_t>::min()},
     9223372036854775808ULL,
     9223372036854775808ULL,
     9223372036854775808ULL,
     1,
     9223372036854775808ULL,
     {"The request delay[9223372036854775808] is incrrect."}},
};

void PrintTo(const DelaySequence& sequence, std::ostream* out)
{
    *out << sequence.name;
}

// Combines the log capture with a (group, sequence) parameter.
class DelayCounters : public LogFixture, public ::testing::WithParamInterface<std::tuple<DelayGroup, DelaySequence>> {
};

TEST_P(DelayCounters, SequenceGivesMinMaxTotalAndCount)
{
    const DelayGroup& group = std::get<0>(GetParam());
    const DelaySequence& sequence = std::get<1>(GetParam());
    // A fresh object per case, so every counter starts at 0.
    Performance counters;
    for (int64_t delay : sequence.delays) {
        (counters.*group.add)(delay);
    }
    EXPECT_EQ((counters.*group.min)(), sequence.min);
    EXPECT_EQ((counters.*group.max)(), sequence.max);
    EXPECT_EQ((counters.*group.total)(), sequence.total);
    EXPECT_EQ((counters.*group.count)(), sequence.count);
    EXPECT_EQ((counters.*group.average)(), sequence.average);
    // An empty expected list asserts that the sequence wrote no ERR line at all.
    EXPECT_EQ(Messages(Records(), "ERR"), sequence.errors);

    // The other group of the record is untouched.
    const DelayGroup& other = group.add == kGroups[0].add ? kGroups[1] : kGroups[0];
    EXPECT_EQ((counters.*other.count)(), 0u);
    EXPECT_EQ((counters.*other.total)(), 0u);
}

// Combine yields 2 groups x 8 sequences = 16 cases, named for example "Read_Plain".
INSTANTIATE_TEST_SUITE_P(Groups, DelayCounters,
                         ::testing::Combine(::testing::ValuesIn(kGroups), ::testing::ValuesIn(kSequences)),
                         [](const ::testing::TestParamInfo<std::tuple<DelayGroup, DelaySequence>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// Each recording operation of the data-processing steps feeds its own row.
TEST(DataProcessCounters, EachStepHasItsRow)
{
    struct Row {
        void (DataProcessPerformance::*add)(int64_t);
        uint64_t (DataProcessPerformance::*average)() const;
    };
    const Row rows[] = {
        {&DataProcessPerformance::AddApplyMemDelay, &DataProcessPerformance::GetApplyMemAverageDelay},
        {&DataProcessPerformance::AddCompressionDelay, &DataProcessPerformance::GetCompressionAverageDelay},
        {&DataProcessPerformance::AddCopyDataDelay, &DataProcessPerformance::GetDataCopyAverageDelay},
        {&DataProcessPerformance::AddBlockDelay, &DataProcessPerformance::GetBlockAverageDelay},
        {&DataProcessPerformance::AddBlockReadDelay, &DataProcessPerformance::GetBlockReadAverageDelay},
        {&DataProcessPerformance::AddBlockWriteDelay, &DataProcessPerformance::GetBlockWriteAverageDelay},
    };
    DataProcessPerformance steps;
    for (const Row& row : rows) {
        EXPECT_EQ((steps.*row.average)(), 0u);  // no division by a count of 0
    }
    for (size_t i = 0; i < std::size(rows); ++i) {
        // Row i gets base (i + 1) * 10 and then -(base + 2), which counts as base + 2. That is a
        // total of 2 * base + 2 over a count of 2, so the average is base + 1; row 0, for
        // instance, gets 10 and 12 for 11.
        const int64_t base = static_cast<int64_t>(i + 1) * 10;
        (steps.*rows[i].add)(base);
        (steps.*rows[i].add)(-(base + 2));
    }
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ((steps.*rows[i].average)(), (i + 1) * 10 + 1) << "row " << i;
    }
    // Row 3 is the block row: base 40, so 40 and 42 over two recordings.
    EXPECT_EQ(steps.GetBlockTotalCount(), 2u);
    EXPECT_EQ(steps.GetBlockTotalDelay(), 40u + 42u);
}

class PerformanceRegistry : public LogFixture {};

TEST_F(PerformanceRegistry, AddingAnIdTwiceKeepsItsRecord)
{
    AddTaskPerformance(0xab12);
    DravikPerformance& record = GetDravikPerformance(0xab12);
    record.GetProductStoragePerformance().AddReadDelay(8);
    // A second registration of a live id is refused and must not reset the counters already
    // recorded.
    AddTaskPerformance(0xab12);
    EXPECT_EQ(&GetDravikPerformance(0xab12), &record);
    EXPECT_EQ(record.GetProductStoragePerformance().GetReadTotalDelay(), 8u);
    // Only the first add writes a TRACE line; the refused one writes the ERR line instead.
    EXPECT_EQ(Messages(Records(), "TRACE"), std::vector<std::string>{"Add request id[ab12] ."});
    EXPECT_EQ(Messages(Records(), "ERR"), std::vector<std::string>{"The request id[ab12] is exist."});
    // Both lines carry the id they are about in the request-id field.
    for (const std::string& line : Lines()) {
        // The request-id field holds the id the line is about, zero-padded to eight hex digits,
        // rather than the calling thread's id.
        EXPECT_NE(line.find("][0x0000ab12]["), std::string::npos) << line;
    }
    RemoveTaskPerformance(0xab12);
}

TEST_F(PerformanceRegistry, MissesShareOneFallBackRecord)
{
    AddTaskPerformance(0x30);
    AddTaskPerformance(0x4);
    // 0x77 was never registered, so this returns the fall-back record.
    DravikPerformance& missed = GetDravikPerformance(0x77);
    EXPECT_EQ(&GetDravikPerformance(0x78), &missed);
    // Another thread missing with another id gets the very same object, so the fall-back is shared
    // across threads, not kept per thread.
    std::thread([&missed] { EXPECT_EQ(&GetDravikPerformance(0x7a), &missed); }).join();
    EXPECT_NE(&GetDravikPerformance(0x30), &missed);
    missed.GetBackupStoragePerformance().AddWriteDelay(5);
    // A delay recorded through one miss is seen through any other miss, so the fall-back counters
    // mix unrelated requests.
    EXPECT_EQ(GetDravikPerformance(0x79).GetBackupStoragePerformance().GetWriteTotalCounts(), 1u);

    const std::vector<std::string> info = Messages(Records(), "INFO");
    // Asserted first so that the two-element slice below stays in range.
    ASSERT_GE(info.size(), 2u);
    // A miss lists the registered ids at INFO; 4 comes before 30 here even though 0x30 was
    // registered first.
    EXPECT_EQ(std::vector<std::string>(info.begin(), info.begin() + 2),
              (std::vector<std::string>{"The request id[4] is exist.", "The request id[30] is exist."}));
    const std::vector<std::string> errors = Messages(Records(), "ERR");
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front(), "The request id[77] is not exist.");

    RemoveTaskPerformance(0x30);
    RemoveTaskPerformance(0x4);
}

TEST_F(PerformanceRegistry, RemovalDestroysTheRecord)
{
    AddTaskPerformance(0x51);
    DravikPerformance& record = GetDravikPerformance(0x51);
    RemoveTaskPerformance(0x51);
    // The old reference is only compared by address after removal; the lookup now misses and
    // returns the fall-back record.
    EXPECT_NE(&GetDravikPerformance(0x51), &record);
    // Removing an id that is no longer registered writes an ERR line but no TRACE line.
    RemoveTaskPerformance(0x51);
    EXPECT_EQ(Messages(Records(), "TRACE"),
              (std::vector<std::string>{"Add request id[51] .", "Remove request id[51] ."}));
    const std::vector<std::string> errors = Messages(Records(), "ERR");
    // One ERR line comes from the lookup miss after removal, the other from the second removal.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors.back(), "The request id[51] is not exist.");
}

TEST_F(PerformanceRegistry, IdZeroStandsForTheThreadsRequestOnLookupsOnly)
{
    AddTaskPerformance(0);  // an ordinary id for registration
    // The empty ERR list at the end shows this is not a miss: with no request id set on the
    // thread, 0 finds the record registered under 0.
    DravikPerformance& zero = GetDravikPerformance(0);  // this thread has no request id
    std::thread([&zero] {
        // Sets only this thread's request id, so a lookup of 0 here resolves to 0x9a.
        TSP_RequestID.reset(0x9a);
        AddTaskPerformance(0x9a);
        EXPECT_EQ(&GetDravikPerformance(0), &GetDravikPerformance(0x9a));
        EXPECT_NE(&GetDravikPerformance(0), &zero);
        RemoveTaskPerformance(0x9a);
    }).join();
    // Back on the main thread, 0 still resolves to record 0, so the substitution follows the
    // calling thread.
    EXPECT_EQ(&GetDravikPerformance(0), &zero);
    RemoveTaskPerformance(0);
    EXPECT_TRUE(Messages(Records(), "ERR").empty());
}

// Eight threads record into one record at once: totals and counts are exact,
// and the extremes are values that were recorded.
TEST(PerformanceThreads, TotalsAreExactUnderEightThreads)
{
    constexpr int kThreads = 8;
    constexpr int kPerThread = 20000;
    // Registered before any thread starts, so no thread's lookup falls back.
    AddTaskPerformance(0x8);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Each thread sets its own request id so that GetDravikPerformance(0) resolves to 0x8.
            TSP_RequestID.reset(0x8);
            DravikPerformance& record = GetDravikPerformance(0);
            for (int i = 1; i <= kPerThread; ++i) {
                record.GetProductStoragePerformance().AddReadDelay(i);
                record.GetBackupStoragePerformance().AddWriteDelay(-(t + 1));
                record.GetDataProcessPerformance().AddBlockDelay(t);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    DravikPerformance& record = GetDravikPerformance(0x8);
    const Performance& product = record.GetProductStoragePerformance();
    EXPECT_EQ(product.GetReadTotalCounts(), uint64_t{kThreads} * kPerThread);
    // Each thread adds 1 to 20000, which sums to 200010000; eight threads give 1600080000.
    EXPECT_EQ(product.GetReadTotalDelay(), uint64_t{kThreads} * kPerThread * (kPerThread + 1) / 2);
    // Extremes are only bounded, because two racing updates may keep the less extreme value.
    EXPECT_GE(product.GetReadMinDelay(), 1u);
    EXPECT_LE(product.GetReadMaxDelay(), uint64_t{kPerThread});
    const Performance& backup = record.GetBackupStoragePerformance();
    EXPECT_EQ(backup.GetWriteTotalCounts(), uint64_t{kThreads} * kPerThread);
    // Thread t records magnitude t + 1; the values 1 to 8 sum to 36, and 36 x 20000 = 720000.
    EXPECT_EQ(backup.GetWriteTotalDelay(), uint64_t{kPerThread} * kThreads * (kThreads + 1) / 2);
    const DataProcessPerformance& steps = record.GetDataProcessPerformance();
    EXPECT_EQ(steps.GetBlockTotalCount(), uint64_t{kThreads} * kPerThread);
    // Thread t records t; the values 0 to 7 sum to 28, and 28 x 20000 = 560000. Thread 0's zeros
    // still add to the count.
    EXPECT_EQ(steps.GetBlockTotalDelay(), uint64_t{kPerThread} * kThreads * (kThreads - 1) / 2);
    // Removed only after every thread has joined, as the header requires.
    RemoveTaskPerformance(0x8);
}

}  // namespace
