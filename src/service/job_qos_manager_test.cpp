#include "job_qos_manager.h"

#include "test_case_name.h"
#include "test_log_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// A consumer timeout long enough never to be reached by a grant from the
// balance, and one below -1, which gives up at the first time test.
constexpr int kNoHurry = 60;
constexpr int kAtOnce = -2;

// One step of a limiter's life, and its counters afterwards.
struct QosStep {
    enum Kind { kTick, kConsume, kFrequency, kStop, kStart } kind;
    double amount;  // tokens to consume, or the new frequency
    int timeout;
    bool granted;  // the result of a kConsume
    double produced;
    double consumed;
    double speed;
};

QosStep Tick(double produced, double consumed, double speed)
{
    return {QosStep::kTick, 0, 0, false, produced, consumed, speed};
}

QosStep Consume(double amount, int timeout, bool granted, double produced, double consumed, double speed)
{
    return {QosStep::kConsume, amount, timeout, granted, produced, consumed, speed};
}

QosStep Frequency(uint32_t frequency, double produced, double consumed, double speed)
{
    return {QosStep::kFrequency, static_cast<double>(frequency), 0, false, produced, consumed, speed};
}

QosStep Stop(double produced, double consumed, double speed)
{
    return {QosStep::kStop, 0, 0, false, produced, consumed, speed};
}

QosStep Start(double produced, double consumed, double speed)
{
    return {QosStep::kStart, 0, 0, false, produced, consumed, speed};
}

struct QosCase {
    const char* label;
    double rate;
    uint32_t frequency;
    std::vector<QosStep> steps;
};

std::ostream& operator<<(std::ostream& out, const QosCase& c)
{
    return out << c.label;
}

const QosCase kQosCases[] = {
    {"OnePeriodAtFrequencyOne", 300, 1,
     {
         Tick(300, 0, 0),
         Consume(100, kNoHurry, true, 300, 100, 0),
         Tick(400, 100, 100),  // the 200 left over are dropped, 300 added
         Tick(400, 100, 0),    // idle: never more than one period's worth
     }},
    {"QuarterTicksAndOneDropPerPeriod", 300, 4,
     {
         Frequency(0, 0, 0, 0),  // ignored
         Tick(75, 0, 0),
         Tick(150, 0, 0),
         Tick(225, 0, 0),
         Tick(300, 0, 0),
         Consume(200, kNoHurry, true, 300, 200, 0),
         Tick(275, 200, 200),
     }},
    {"LoweredFrequencyEndsThePeriodsAndCapsAtThreePeriods", 300, 4,
     {
         Tick(75, 0, 0),
         Tick(150, 0, 0),
         Tick(225, 0, 0),
         Tick(300, 0, 0),
         Frequency(2, 300, 0, 0),  // four ticks counted: the fifth never closes a period
         Tick(450, 0, 0),
         Tick(600, 0, 0),
         Tick(750, 0, 0),
         Tick(900, 0, 0),
         Tick(900, 0, 0),  // the addition is taken back
     }},
    {"CountersWrapAtTwoMillion", 400000, 1,
     {
         Tick(400000, 0, 0),
         Consume(400000, kNoHurry, true, 400000, 400000, 0),
         Tick(800000, 400000, 400000),
         Consume(400000, kNoHurry, true, 800000, 800000, 400000),
         Tick(1200000, 800000, 400000),
         Consume(400000, kNoHurry, true, 1200000, 1200000, 400000),
         Tick(1600000, 1200000, 400000),
         Consume(400000, kNoHurry, true, 1600000, 1600000, 400000),
         Tick(2000000, 1600000, 400000),  // not above the wrap yet
         Consume(400000, kNoHurry, true, 2000000, 2000000, 400000),
         Tick(400000, 2000000, 400000),  // the produced counter wraps
         // The balance is taken across the wrap, and the consumed counter wraps too.
         Consume(300000, kNoHurry, true, 400000, 300000, 400000),
         // The period's consumption is measured across the wrap.
         Tick(700000, 300000, 300000),
     }},
    {"NothingIsDroppedWhileOnlyTheProducedCounterWrapped", 300000, 1,
     {
         Tick(300000, 0, 0),
         Consume(300000, kNoHurry, true, 300000, 300000, 0),
         Tick(600000, 300000, 300000),
         Consume(300000, kNoHurry, true, 600000, 600000, 300000),
         Tick(900000, 600000, 300000),
         Consume(300000, kNoHurry, true, 900000, 900000, 300000),
         Tick(1200000, 900000, 300000),
         Consume(300000, kNoHurry, true, 1200000, 1200000, 300000),
         Tick(1500000, 1200000, 300000),
         Consume(300000, kNoHurry, true, 1500000, 1500000, 300000),
         Tick(1800000, 1500000, 300000),
         Consume(300000, kNoHurry, true, 1800000, 1800000, 300000),
         Tick(100000, 1800000, 300000),
         Tick(400000, 1800000, 0),  // the 100000 left over stay
         Consume(600000, kNoHurry, true, 400000, 400000, 0),
     }},
    {"ATimedOutConsumerKeepsWhatItTook", 300, 1,
     {
         Consume(100, kAtOnce, false, 0, 0, 0),  // nothing there
         Tick(300, 0, 0),
         Consume(100, kAtOnce, false, 300, 100, 0),  // granted in full, still too late
         Consume(500, kAtOnce, false, 300, 300, 0),  // takes all there is
         Consume(0, kAtOnce, true, 300, 300, 0),
         Consume(-5, kAtOnce, true, 300, 300, 0),
     }},
    {"AStoppedLimiterNeitherTicksNorLimits", 300, 1,
     {
         Tick(300, 0, 0),
         Stop(300, 0, 0),
         Tick(300, 0, 0),
         Consume(1e9, -1, true, 300, 0, 0),
         Start(300, 0, 0),
         Tick(300, 0, 0),  // the counters survived: the second tick ends a period
     }},
};

class QosArithmetic : public ::testing::TestWithParam<QosCase> {};

TEST_P(QosArithmetic, CountersFollowEachStep)
{
    const QosCase& c = GetParam();
    JobQosManager::SetProduceFrequency(c.frequency);
    JobQosManager limiter("arithmetic");  // outside the registry: only these steps tick it
    limiter.SetJobQos(c.rate);
    limiter.StartQosLimit();
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const QosStep& step = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        switch (step.kind) {
        case QosStep::kTick:
            limiter.ProduceQos();
            break;
        case QosStep::kConsume:
            EXPECT_EQ(limiter.ConsumeQos(step.amount, step.timeout), step.granted);
            break;
        case QosStep::kFrequency:
            JobQosManager::SetProduceFrequency(static_cast<uint32_t>(step.amount));
            break;
        case QosStep::kStop:
            limiter.StopQosLimit();
            break;
        case QosStep::kStart:
            limiter.StartQosLimit();
            break;
        }
        EXPECT_EQ(limiter.GetProduceQos(), step.produced);
        EXPECT_EQ(limiter.GetConsumeQos(), step.consumed);
        EXPECT_EQ(limiter.GetSpeed(), step.speed);
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, QosArithmetic, ::testing::ValuesIn(kQosCases),
                         CaseName<QosCase>);

class QosRegistry : public LogFixture {};

TEST_F(QosRegistry, ANewLimiterDoesNotLimit)
{
    JobQosManager* limiter = JobQosManager::GetJobQosManager("fresh");
    EXPECT_EQ(limiter->GetJobQos(), 300);
    EXPECT_EQ(limiter->GetSpeed(), 0);
    EXPECT_TRUE(limiter->ConsumeQos(1e12, -1));
    limiter->StartQosLimit();
    EXPECT_TRUE(limiter->ConsumeQos(0, -1));  // nothing asked, nothing to wait for
    EXPECT_TRUE(limiter->ConsumeQos(-1, -1));
}

TEST_F(QosRegistry, OneLimiterPerNameUntilUnregistered)
{
    JobQosManager* first = JobQosManager::GetJobQosManager("backup-7");
    EXPECT_EQ(JobQosManager::GetJobQosManager("backup-7"), first);
    EXPECT_EQ(JobQosManager::GetJobQosManager(std::string("backup-7\0tail", 13)), first);  // names end at NUL
    JobQosManager* other = JobQosManager::GetJobQosManager("backup-8");
    EXPECT_NE(other, first);

    first->SetJobQos(50);
    first->StartQosLimit();
    JobQosManager::UnRegisterQos("no-such-job");
    JobQosManager::UnRegisterQos("backup-7");
    JobQosManager* second = JobQosManager::GetJobQosManager("backup-7");
    EXPECT_NE(second, first);
    EXPECT_EQ(second->GetJobQos(), 300);
    EXPECT_TRUE(second->ConsumeQos(1e12, -1));  // limit off
    EXPECT_EQ(first->GetJobQos(), 50);           // the old one stays usable
    EXPECT_EQ(JobQosManager::GetJobQosManager("backup-8"), other);

    std::vector<std::string> created;
    for (const LogRecord& record : Records()) {
        if (record.module == "JobQosManager" && record.level == "INFO" &&
            record.message.find("create a new") != std::string::npos) {
            created.push_back(record.message);
        }
    }
    EXPECT_EQ(created, (std::vector<std::string>{" create a new JobQosManagerbackup-7",
                                                  " create a new JobQosManagerbackup-8",
                                                  " create a new JobQosManagerbackup-7"}));
    EXPECT_TRUE(Logged("INFO", "JobQosManager", " qos = 50"));
}

// The producer thread at its default of one tick per second.
TEST(QosProducer, AConsumerOfThreePeriodsIsServedByThreeTicks)
{
    JobQosManager* limiter = JobQosManager::GetJobQosManager("three-periods");
    limiter->StartQosLimit();
    EXPECT_TRUE(limiter->ConsumeQos(900, -1));
    EXPECT_EQ(limiter->GetConsumeQos(), 900);
    EXPECT_EQ(limiter->GetSpeed(), 300);
}

TEST(QosProducer, ATimeoutOfZeroEndsAtTheFirstSecondBoundary)
{
    JobQosManager* limiter = JobQosManager::GetJobQosManager("no-patience");
    limiter->StartQosLimit();
    // At most one tick's worth came before the call; the others come a second
    // apart, so a second boundary lies before the last grant.
    EXPECT_FALSE(limiter->ConsumeQos(900, 0));
    EXPECT_GT(limiter->GetConsumeQos(), 0);
}

// Consumers on many threads share one limiter while the registry changes
// under the producer's walk: every token is granted exactly once.
TEST(QosProducer, ManyConsumersWhileTheRegistryChanges)
{
    constexpr int kConsumers = 4;
    constexpr int kCalls = 4;
    constexpr double kCost = 10000;
    JobQosManager::SetProduceFrequency(10);
    JobQosManager* limiter = JobQosManager::GetJobQosManager("shared");
    limiter->SetJobQos(200000);
    limiter->StartQosLimit();

    std::atomic<int> refused{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> churn;
    for (int t = 0; t < 2; ++t) {
        churn.emplace_back([t, &done] {
            for (int i = 0; i < 400 && !done; ++i) {
                const std::string name = "churn-" + std::to_string(t) + "-" + std::to_string(i % 8);
                JobQosManager::GetJobQosManager(name)->StartQosLimit();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                JobQosManager::UnRegisterQos(name);
            }
        });
    }
    std::vector<std::thread> consumers;
    for (int t = 0; t < kConsumers; ++t) {
        consumers.emplace_back([limiter, &refused] {
            for (int i = 0; i < kCalls; ++i) {
                if (!limiter->ConsumeQos(kCost, -1)) {
                    ++refused;
                }
            }
        });
    }
    for (std::thread& consumer : consumers) {
        consumer.join();
    }
    done = true;
    for (std::thread& thread : churn) {
        thread.join();
    }
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(limiter->GetConsumeQos(), kConsumers * kCalls * kCost);
}

}  // namespace
