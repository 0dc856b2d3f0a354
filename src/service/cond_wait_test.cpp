/*
 * Tests the quota gates through the thread-keyed free functions. The cases cover draws against a
 * set maximum and units already held, timeouts with their WARN line, a missing record, and the
 * record of request id 0. They also cover a return on one thread releasing a waiter on another,
 * returns at zero, and two records that share one id.
 */
#include "cond_wait.h"

#include "request_id.h"
#include "test_case_name.h"
#include "test_log_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Far beyond any wait of these tests: a call still running then hangs.
constexpr auto kHang = 30s;

class QuotaTest : public LogFixture {
protected:
    void SetUp() override
    {
        LogFixture::SetUp();
        // The free functions find the record by this thread's request id, so the id must be set
        // before any draw.
        TSP_RequestID.reset(kRequest);
    }
    void TearDown() override
    {
        // Back to 0, so the next test on this thread does not start out under kRequest.
        TSP_RequestID.reset(0);
        LogFixture::TearDown();
    }
    static constexpr uint64_t kRequest = 0x5a17c0de;
};

// A gate with a maximum and units already held, and a draw with a wait.
struct GateCase {
    const char* label;
    uint64_t max;  // given to SetMaxCount; only its low 32 bits count
    int held;
    time_t maxSec;
    bool drawn;
    int minSeconds;  // the draw takes at least this long
};

void PrintTo(const GateCase& c, std::ostream* out)
{
    *out << c.label;
}

// Each row fills the product gate with `held` units, then draws once more, waiting up to maxSec.
// With a maximum of 1024 and 1023 held there is room; with 1024 held the draw waits a full second
// and fails. The last row passes 2^32 + 2, which keeps only 2, so two held units fill the gate.
const GateCase kGateCases[] = {
    {"RoomLeft", 1024, 1023, 1, true, 0},
    {"FullGivesUpAfterItsWait", 1024, 1024, 1, false, 1},
    {"MaximumZeroRefusesEveryDraw", 0, 0, 1, false, 1},
    {"ZeroWaitGivesUpAtTheNextWholeSecond", 2, 2, 0, false, 0},
    {"NegativeWaitGivesUpAtOnce", 2, 2, -1, false, 0},
    {"OnlyTheLow32BitsOfAMaximumCount", (uint64_t{1} << 32) + 2, 2, -1, false, 0},
};

class QuotaGate : public QuotaTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(QuotaGate, DrawAgainstHeldUnits)
{
    const GateCase& c = GetParam();
    InitLogger(INFO);  // a wait of 0 s retries without sleeping, with a DEBUG line each time
    CondWaitAndNotify record(kRequest);
    record.SetMaxCount(c.max, 1024);
    for (int i = 0; i < c.held; ++i) {
        // A wait of -1 succeeds at once while there is room.
        ASSERT_TRUE(IncrementProductMemCount(-1)) << "unit " << i;
    }
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(IncrementProductMemCount(c.maxSec), c.drawn);
    const auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::seconds(c.minSeconds));
    // The upper bound is twice the wait plus 10 s, with a negative wait counted as 0; it catches a
    // draw that never gives up.
    EXPECT_LT(elapsed, std::chrono::seconds(2 * std::max<time_t>(c.maxSec, 0) + 10)) << "the wait did not end";
    EXPECT_EQ(Logged("WARN", "COND_WAIT", "Get counter timeout:" + std::to_string(c.maxSec)), !c.drawn);
    EXPECT_TRUE(IncrementBackupMemCount(-1)) << "the other gate is separate";
}

INSTANTIATE_TEST_SUITE_P(Gates, QuotaGate, ::testing::ValuesIn(kGateCases),
                         CaseName<GateCase>);

TEST_F(QuotaTest, WithoutARecordEveryDrawFails)
{
    EXPECT_FALSE(IncrementProductMemCount(1));
    EXPECT_FALSE(IncrementBackupMemCount(1));
    DecrementProductMemCount();
    DecrementBackupMemCount();
    // Each of the four calls writes only the lookup's ERR line, showing the id in hex without a
    // prefix.
    for (const LogRecord& record : Records()) {
        EXPECT_EQ(record.level, "ERR");
        EXPECT_EQ(record.module, "COND_WAIT");
        EXPECT_EQ(record.message, "The request id[5a17c0de] is not exist.");
    }
    EXPECT_EQ(Records().size(), 4u);
}

TEST_F(QuotaTest, AThreadWithoutRequestIdUsesRecordZero)
{
    CondWaitAndNotify zero(0);
    zero.SetMaxCount(1, 1);
    // A new thread has never set its request id, so it uses record 0; with a maximum of 1, the
    // second draw fails at once.
    std::thread([] {
        EXPECT_TRUE(IncrementProductMemCount(-1));
        EXPECT_FALSE(IncrementProductMemCount(-1));
    }).join();
}

TEST_F(QuotaTest, AReturnFromAnotherThreadLetsAWaiterThrough)
{
    CondWaitAndNotify record(kRequest);
    // 1024 is the default maximum, so the backup gate is now full.
    for (int i = 0; i < 1024; ++i) {
        ASSERT_TRUE(IncrementBackupMemCount(-1));
    }
    std::future<bool> waiter = std::async(std::launch::async, [] {
        // The request id is per thread, so the waiter sets its own.
        TSP_RequestID.reset(kRequest);
        return IncrementBackupMemCount(20);
    });
    std::this_thread::sleep_for(100ms);  // most likely waiting by now; either way it must get the unit
    DecrementBackupMemCount();
    ASSERT_EQ(waiter.wait_for(kHang), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
    EXPECT_FALSE(Logged("WARN", "COND_WAIT", "Get counter timeout:"));
}

TEST_F(QuotaTest, AReturnAtZeroStaysAtZero)
{
    CondWaitAndNotify record(kRequest);
    record.SetMaxCount(1, 1);
    // Two returns before any draw leave the count at 0, so a maximum of 1 still admits exactly one
    // draw.
    DecrementProductMemCount();
    DecrementProductMemCount();
    EXPECT_TRUE(IncrementProductMemCount(-1));
    EXPECT_FALSE(IncrementProductMemCount(-1));
    EXPECT_TRUE(Logged("TRACE", "COND_WAIT", "DecrementCount m_Count:0"));
}

TEST_F(QuotaTest, TheLaterRecordOfAnIdIsUsedAndEitherEndsTheEntry)
{
    auto earlier = std::make_unique<CondWaitAndNotify>(kRequest);
    earlier->SetMaxCount(0, 0);
    auto later = std::make_unique<CondWaitAndNotify>(kRequest);
    EXPECT_TRUE(IncrementProductMemCount(-1));  // the earlier one would refuse
    // Destroying the earlier record erases the entry by id. That entry now named the later record,
    // so the next lookup fails.
    earlier.reset();
    EXPECT_FALSE(IncrementProductMemCount(-1));
    EXPECT_TRUE(Logged("ERR", "COND_WAIT", "The request id[5a17c0de] is not exist."));
    EXPECT_TRUE(Logged("TRACE", "COND_WAIT", "CondWaitAndNotify requestId:5a17c0de"));
}

}  // namespace
