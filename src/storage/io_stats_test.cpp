/*
 * Unit tests that pin the on-disk layout of the older statistics struct and check the record's
 * equality, accumulation, saturation and reset rules. Counted builds a record with a distinct,
 * predictable value in every counter pair, and the Append and Reset tests start from it.
 */
#include "io_stats.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <string>

namespace {

// The layout of ".metadata" files on storage.
static_assert(sizeof(TXC::IOStats) == 88);
// The 88 bytes are open plus its seven reserved bytes (8 in all), followed by five 16-byte pairs
// starting at offset 8. Changing any field's size or order moves these offsets, so files read as
// raw memory would no longer match.
static_assert(offsetof(TXC::IOStats, open) == 0 && offsetof(TXC::IOStats, read) == 8 &&
              offsetof(TXC::IOStats, write) == 24 && offsetof(TXC::IOStats, remove) == 40 &&
              offsetof(TXC::IOStats, total) == 56 && offsetof(TXC::IOStats, cur_task) == 72);
static_assert(offsetof(TXC::BytesAndMilisecs, bytes) == 0 && offsetof(TXC::BytesAndMilisecs, ms) == 8);

// Bytes run from base+1 to base+5 and ms from 11 to 15 in field order, so the sum of two records
// shows which fields were added.
TXC::IOStatsJson Counted(int64_t base)
{
    TXC::IOStatsJson stats;
    stats.read = {base + 1, 11};
    stats.write = {base + 2, 12};
    stats.remove = {base + 3, 13};
    stats.total = {base + 4, 14};
    stats.cur_task = {base + 5, 15};
    return stats;
}

TEST(IOStatsJson, EqualityComparesTotalWriteAndRemoveOnly)
{
    const TXC::IOStatsJson stats = Counted(0);
    TXC::IOStatsJson other = stats;
    other.read = {99, 99};
    other.cur_task = {99, 99};
    other.reCalcSize = true;
    other.trasnsactions.push_back({"snap", 1});
    EXPECT_TRUE(stats == other);

    // Each compared pair has only its ms changed, which shows that milliseconds count toward
    // equality and not just bytes.
    for (TXC::BytesAndMilisecs TXC::IOStatsJson::*field :
         {&TXC::IOStatsJson::total, &TXC::IOStatsJson::write, &TXC::IOStatsJson::remove}) {
        TXC::IOStatsJson changed = stats;
        (changed.*field).ms += 1;
        EXPECT_FALSE(stats == changed);
    }
}

TEST(IOStatsJson, AppendAddsCountersAndLeavesFlagAndListAlone)
{
    TXC::IOStatsJson stats = Counted(100);
    stats.reCalcSize = true;
    stats.trasnsactions.push_back({"kept", 7});
    TXC::IOStatsJson other = Counted(0);
    other.trasnsactions.push_back({"ignored", 1});

    stats.Append(other);
    // Counted(100) plus Counted(0) gives read 101+1 = 102 with ms 11+11 = 22, and cur_task 105+5 =
    // 110 with ms 15+15 = 30.
    EXPECT_EQ(stats.read.bytes, 102);
    EXPECT_EQ(stats.read.ms, 22u);
    EXPECT_EQ(stats.write.bytes, 104);
    EXPECT_EQ(stats.remove.bytes, 106);
    EXPECT_EQ(stats.total.bytes, 108);
    EXPECT_EQ(stats.cur_task.bytes, 110);
    EXPECT_EQ(stats.cur_task.ms, 30u);
    EXPECT_TRUE(stats.reCalcSize);
    ASSERT_EQ(stats.trasnsactions.size(), 1u);
    EXPECT_EQ(stats.trasnsactions[0].id, "kept");

    TXC::IOStats legacy;
    legacy.open = true;
    legacy.total = {-8, 1};
    legacy.cur_task = {5, 2};
    stats.Append(legacy);
    // The legacy total adds -8 bytes to 108, giving 100, and 1 ms to 28, giving 29. Read stays at
    // 102 because the legacy read pair is zero.
    EXPECT_EQ(stats.total.bytes, 100);
    EXPECT_EQ(stats.total.ms, 29u);
    EXPECT_EQ(stats.cur_task.bytes, 115);
    EXPECT_EQ(stats.read.bytes, 102);
}

// Stored counters may hold any value; adding to them must not overflow.
TEST(IOStatsJson, SumsOfStoredCountersStopAtTheEndsOfTheRange)
{
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    struct Case {
        int64_t a;
        int64_t b;
        int64_t sum;
        int64_t difference;
    };
    // Each row holds the two operands and the expected saturated sum and difference. For -2 and
    // max the sum fits, but the difference falls one below min and clamps to min. For -1 and min
    // the difference is exactly max.
    const Case cases[] = {
        {9223372036854775804, 4194304, kMax, 9223372036854775804 - 4194304},  // a 4 MiB write on a stored total
        {kMin, -1, kMin, kMin + 1},
        {kMin, kMin, kMin, 0},
        {kMax, kMax, kMax, 0},
        {0, kMin, kMin, kMax},
        {-1, kMin, kMin, kMax},
        {-2, kMax, kMax - 2, kMin},
        {5, -7, -2, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + ", " + std::to_string(c.b));
        EXPECT_EQ(TXC::SaturatingAdd(c.a, c.b), c.sum);
        EXPECT_EQ(TXC::SaturatingSub(c.a, c.b), c.difference);
        TXC::IOStatsJson stats;
        stats.total.bytes = c.a;
        TXC::IOStatsJson delta;
        delta.total.bytes = c.b;
        // Append must give the same saturated sum as SaturatingAdd, since BytesAndMilisecs::Append
        // sends bytes through it.
        stats.Append(delta);
        EXPECT_EQ(stats.total.bytes, c.sum);
    }
    // min has no positive counterpart, so its absolute value clamps to max.
    EXPECT_EQ(TXC::SaturatingAbs(kMin), kMax);
    EXPECT_EQ(TXC::SaturatingAbs(-5), 5);
    EXPECT_EQ(TXC::SaturatingAbs(kMax), kMax);
}

TEST(IOStatsJson, ResetZeroesCountersOnly)
{
    TXC::IOStatsJson stats = Counted(1);
    stats.reCalcSize = true;
    stats.trasnsactions.push_back({"kept", 7});
    stats.Reset();
    const TXC::BytesAndMilisecs zero;
    for (const TXC::BytesAndMilisecs& pair : {stats.read, stats.write, stats.remove, stats.total, stats.cur_task}) {
        EXPECT_TRUE(pair == zero);
    }
    // Reset does not clear the flag or the list, so they are checked separately.
    EXPECT_TRUE(stats.reCalcSize);
    EXPECT_EQ(stats.trasnsactions.size(), 1u);
}

}  // namespace
