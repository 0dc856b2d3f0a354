/*
 * Tests accumulators on their own and registries that each test builds for itself. A table of
 * steps checks the rules for value, count and timestamp. Threads check that additions are not lost
 * under the lock. The registry tests cover refusals, both unregister paths, reclaiming, listing
 * order and the exact log lines written, which they read through LogFixture's Lines(). Tests use a
 * private StatisticsReporter rather than getInstance, so listings and log counts come only from
 * their own calls.
 */
#include "statistics_reporter.h"

#include "BasicTypes.pb.h"
#include "request_id.h"
#include "test_log_fixture.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

// The samples of a registry, in listing order.
std::vector<AccumulatorMsg> Samples(const StatisticsReporter& registry)
{
    // The vector starts empty, so only this registry's samples are returned.
    std::vector<AccumulatorMsg> samples;
    registry.GetAccumulators(samples);
    return samples;
}

// "scope/name" of every sample, in listing order.
std::vector<std::string> Listing(const StatisticsReporter& registry)
{
    std::vector<std::string> listing;
    for (const AccumulatorMsg& sample : Samples(registry)) {
        // Joining each sample as "scope/name" lets a test check both membership and listing order
        // with one vector comparison.
        listing.push_back(sample.accumulatorscope() + "/" + sample.accumulatorname());
    }
    return listing;
}

TEST(AccumulatorTest, UpdatesFollowTheTable)
{
    enum Op { INCREMENT, SET_VALUE, SET_COUNT };
    // Each row holds an operation, its argument, and the value and count expected after it. For
    // example, SET_COUNT 1 leaves value 7.0 with count 1, and then INCREMENT -3 gives 4.0 with
    // count 2.
    const struct {
        Op op;
        double argument;
        double value;
        uint64_t count;
    } steps[] = {
        {INCREMENT, 2.5, 2.5, 1}, {INCREMENT, 2.5, 5.0, 2}, {SET_VALUE, 7, 7.0, 3},
        {SET_COUNT, 1, 7.0, 1},   {INCREMENT, -3, 4.0, 2},  {SET_VALUE, 0, 0.0, 3},
    };
    // Read before construction, so it is a lower bound for the fresh timestamp.
    const uint64_t before = static_cast<uint64_t>(std::time(nullptr));
    Accumulator accumulator(ACCUMULATOR_SCOPE_CHAINID, "scope", "read bytes");
    const AccumulatorMsg fresh = accumulator.toAccumulatorMsg();
    EXPECT_EQ(0.0, fresh.value());
    EXPECT_EQ(0u, fresh.count());
    EXPECT_GE(fresh.timestamp(), before);
    EXPECT_LE(fresh.timestamp(), static_cast<uint64_t>(std::time(nullptr)));

    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << "step " << (&step - steps));
        // The timestamp before the step. SetCount must leave it exactly equal, and a value change
        // must not move it backwards. Equality is allowed because the clock counts whole seconds.
        const uint64_t stampBefore = accumulator.toAccumulatorMsg().timestamp();
        switch (step.op) {
        case INCREMENT:
            accumulator.IncrementValue(step.argument);
            break;
        case SET_VALUE:
            accumulator.SetValue(step.argument);
            break;
        case SET_COUNT:
            accumulator.SetCount(static_cast<uint64_t>(step.argument));
            break;
        }
        const AccumulatorMsg sample = accumulator.toAccumulatorMsg();
        EXPECT_EQ(step.value, sample.value());
        EXPECT_EQ(step.count, sample.count());
        if (step.op == SET_COUNT) {
            EXPECT_EQ(stampBefore, sample.timestamp());
        } else {
            EXPECT_GE(sample.timestamp(), stampBefore);
        }
    }
    EXPECT_EQ("read bytes", accumulator.GetAccumulatorName());
    EXPECT_EQ(REGISTERED_STATE, accumulator.GetAccumulatorState());
}

TEST(AccumulatorTest, ConcurrentAdditionsAreNotLost)
{
    // Empty scope and name are fine for a bare accumulator; only RegisterAccumulator refuses an
    // empty scope.
    Accumulator accumulator(ACCUMULATOR_SCOPE_GENERAL_CONTEXT, "", "");
    const int threads = 4;
    const int perThread = 20000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&accumulator, t] {
            for (int i = 0; i < perThread; ++i) {
                // Thread 0 resets the count on every round. SetCount touches only the count, so
                // the value must still total 4 × 20000 = 80000, which a double holds exactly.
                if (t == 0) {
                    accumulator.SetCount(0);  // races with the additions, must not tear them
                }
                accumulator.IncrementValue(1.0);
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(static_cast<double>(threads * perThread), accumulator.toAccumulatorMsg().value());
}

TEST(AccumulatorTest, ScopeTypesAboveChainIdAreSampledAsZero)
{
    const struct {
        AccumulatorScopeType type;
        uint64_t sampled;
    } cases[] = {
        {ACCUMULATOR_SCOPE_GENERAL_CONTEXT, 0},
        {ACCUMULATOR_SCOPE_CHAINID, 1},
        {ACCUMULATOR_ID_MAX, 0},
    };
    for (const auto& c : cases) {
        // A temporary accumulator is enough, because only its sample is checked.
        const AccumulatorMsg sample = Accumulator(c.type, "s", "n").toAccumulatorMsg();
        EXPECT_EQ(c.sampled, sample.accumulatorscopetype()) << c.type;
        EXPECT_EQ("s", sample.accumulatorscope());
        EXPECT_EQ("n", sample.accumulatorname());
    }
}

class StatisticsReporterTest : public LogFixture {
protected:
    StatisticsReporter m_registry;
};

TEST_F(StatisticsReporterTest, TheProcessHasOneRegistry)
{
    // Both calls must give the same pointer, and Init keeps returning true when it is repeated.
    EXPECT_EQ(StatisticsReporter::getInstance(), StatisticsReporter::getInstance());
    EXPECT_TRUE(StatisticsReporter::getInstance()->Init());
    EXPECT_TRUE(StatisticsReporter::getInstance()->Init());
}

TEST_F(StatisticsReporterTest, EmptyScopeIsRefusedWithAWarning)
{
    // The successful registration writes a DEBUG line and the refusal writes a WARN line, so the
    // warning is the second of the two.
    ASSERT_NE(nullptr, m_registry.RegisterAccumulator(ACCUMULATOR_SCOPE_CHAINID, "chain", "read bytes"));
    EXPECT_EQ(nullptr, m_registry.RegisterAccumulator(ACCUMULATOR_SCOPE_CHAINID, "", "read bytes"));
    EXPECT_EQ(std::vector<std::string>{"chain/read bytes"}, Listing(m_registry));

    const auto lines = Lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_TRUE(std::regex_match(
        lines[1], LineRegex("WARN", R"(StatisticSS\]\[StatisticsReporter::RegisterAccumulator\(\),\d+)",
                            RegexQuote("accumulatorScope is null, it forbids to be registered."))))
        << lines[1];
}

TEST_F(StatisticsReporterTest, SameNameTwiceGivesTwoAccumulators)
{
    const auto first = m_registry.RegisterAccumulator(ACCUMULATOR_SCOPE_CHAINID, "chain", "read bytes");
    const auto second = m_registry.RegisterAccumulator(ACCUMULATOR_SCOPE_CHAINID, "chain", "read bytes");
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    // Two distinct objects. Members are ordered by pointer, so the test sums 3 + 4 = 7 rather than
    // relying on which sample comes first.
    EXPECT_NE(first, second);
    first->IncrementValue(3);
    second->IncrementValue(4);

    const auto samples = Samples(m_registry);
    ASSERT_EQ(2u, samples.size());
    EXPECT_EQ(7.0, samples[0].value() + samples[1].value());
    for (const auto& line : Lines()) {
        EXPECT_TRUE(std::regex_match(line, LineRegex("DEBUG", R"(StatisticSS\]\[[^\]]*)",
                                                     RegexQuote("register an accumulator,  name=read bytes"))))
            << line;
    }
}

TEST_F(StatisticsReporterTest, UnregisteringOneByOneRemovesTheScopeWhenEmpty)
{
    const auto first = m_registry.RegisterAccumulator(ACCUMULATOR_SCOPE_CHAINID, "chain", "read bytes");
    const auto second = m_registry.RegisterAccumulator(ACCUMULATOR_SCOPE_CHAINID, "chain", "write bytes");
    const auto other = m_registry.RegisterAccumulator(ACCUMULATOR_SCOPE_CHAINID, "other", "read bytes");

    // Not a member of "chain": neither the other scope's accumulator nor a private one is touched.
    m_registry.UnregisterAccumulator("chain", other);
    // Built outside the registry, so it shares the scope text and name but is not a member.
    auto privateOne = std::make_shared<Accumulator>(ACCUMULATOR_SCOPE_CHAINID, "chain", "read bytes");
    m_registry.UnregisterAccumulator("chain", privateOne);
    // An unknown scope returns before the membership check.
    m_registry.UnregisterAccumulator("never registered", first);
    EXPECT_EQ(REGISTERED_STATE, other->GetAccumulatorState());
    EXPECT_EQ(REGISTERED_STATE, privateOne->GetAccumulatorState());
    EXPECT_EQ(REGISTERED_STATE, first->GetAccumulatorState());
    // None of the three misses removed anything.
    EXPECT_EQ(3u, Samples(m_registry).size());

    // A single unregister removes the member at once, with no reclaim needed.
    m_registry.UnregisterAccumulator("chain", first);
    EXPECT_EQ(UNREGISTERED_STATE, first->GetAccumulatorState());
    EXPECT_EQ((std::vector<std::string>{"chain/write bytes", "other/read bytes"}), Listing(m_registry));

    // The last member of "chain" is gone, so the scope itself is erased.
    m_registry.UnregisterAccumulator("chain", second);
    EXPECT_EQ(std::vector<std::string>{"other/read bytes"}, Listing(m_registry));

    // The callers' shares keep their objects alive and usable.
    first->IncrementValue(1);
    // Still counts after being unregistered, because the registry no longer lists it.
    EXPECT_EQ(1.0, first->toAccumulatorMsg().value());

    const auto lines = Lines();
    ASSERT_EQ(5u, lines.size());  // three registrations, two removals; the misses log nothing
    EXPECT_TRUE(std::regex_match(lines[3], LineRegex("DEBUG", R"(StatisticSS\]\[[^\]]*)",
                                                     RegexQuote("accumulator read bytes of scope XXXXXX unregistered"))))
        << lines[3];
}

TEST_F(StatisticsReporterTest, UnregisteringAScopeKeepsItListedUntilReclaimed)
{
    const auto read = m_registry.RegisterAccumulator(ACCUMULATOR_SCOPE_CHAINID, "chain", "read bytes");
    const auto write = m_registry.RegisterAccumulator(ACCUMULATOR_SCOPE_CHAINID, "chain", "write bytes");
    const auto kept = m_registry.RegisterAccumulator(ACCUMULATOR_SCOPE_GENERAL_CONTEXT, "sysinfo", "cpu utilization");

    // An unknown scope returns with no log line.
    m_registry.UnregisterAccumulator("never registered");
    m_registry.UnregisterAccumulator("chain");
    EXPECT_EQ(UNREGISTERED_STATE, read->GetAccumulatorState());
    EXPECT_EQ(UNREGISTERED_STATE, write->GetAccumulatorState());
    EXPECT_EQ(REGISTERED_STATE, kept->GetAccumulatorState());
    // Marked members stay listed until a sweep.
    EXPECT_EQ(3u, Samples(m_registry).size());

    m_registry.ReclaimAccumulators();
    EXPECT_EQ(std::vector<std::string>{"sysinfo/cpu utilization"}, Listing(m_registry));

    const auto lines = Lines();
    // Three registration lines plus one scope-unregister line. The unknown scope added none.
    ASSERT_EQ(4u, lines.size());
    EXPECT_TRUE(std::regex_match(lines[3], LineRegex("DEBUG", R"(StatisticSS\]\[[^\]]*)",
                                                     RegexQuote("unregistered accumulator of scope: XXXXXX"))))
        << lines[3];
}

TEST(StatisticsReclaimTest, SweepsOnlyUnregisteredAndEmptiedScopes)
{
    auto marked = std::make_shared<Accumulator>(ACCUMULATOR_SCOPE_CHAINID, "a", "x");
    auto live = std::make_shared<Accumulator>(ACCUMULATOR_SCOPE_CHAINID, "a", "y");
    auto alone = std::make_shared<Accumulator>(ACCUMULATOR_SCOPE_CHAINID, "b", "z");
    marked->SetAccumulatorState(UNREGISTERED_STATE);
    alone->SetAccumulatorState(UNREGISTERED_STATE);
    // The map is built by hand, since the static overload needs no registry. "c" is empty from the
    // start.
    StatisticsReporter::AccumulatorMap map{{"a", {marked, live}}, {"b", {alone}}, {"c", {}}};

    StatisticsReporter::ReclaimAccumulators(map);
    // "a" keeps live, while "b" loses its only member and is dropped along with "c".
    ASSERT_EQ(1u, map.size());
    EXPECT_EQ(StatisticsReporter::AccumulatorSet{live}, map.at("a"));
}

TEST_F(StatisticsReporterTest, ScopesAreListedInByteOrderAfterExistingSamples)
{
    // Registered out of order. Byte order puts uppercase before lowercase, and puts a scope whose
    // first byte is above every ASCII letter last.
    for (const char* scope : {"\xC3\xA9t\xC3\xA9", "alpha", "Zeta", "Alpha"}) {
        m_registry.RegisterAccumulator(ACCUMULATOR_SCOPE_GENERAL_CONTEXT, scope, "n");
    }
    // Two existing entries show that GetAccumulators appends instead of clearing.
    std::vector<AccumulatorMsg> samples(2);
    samples[0].set_accumulatorname("first");
    samples[1].set_accumulatorname("second");
    m_registry.GetAccumulators(samples);

    ASSERT_EQ(6u, samples.size());
    EXPECT_EQ("first", samples[0].accumulatorname());
    EXPECT_EQ("second", samples[1].accumulatorname());
    const std::vector<std::string> expected{"Alpha", "Zeta", "alpha", "\xC3\xA9t\xC3\xA9"};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i], samples[i + 2].accumulatorscope());
    }
}

// A chain scope is a serialised ChainID carrying the storage credentials; no
// line of the registry may show it, whatever the thread's request id.
TEST_F(StatisticsReporterTest, ChainScopesNeverReachTheLog)
{
    ChainID chain;
    BrickData* brick = chain.add_brick_data();
    brick->add_path("s3://bucket");
    brick->add_username("ACCESSKEY7");
    brick->add_passwd("SECRETKEY9");
    // The serialised bytes are used directly as the scope text.
    const std::string scope = chain.SerializeAsString();

    // The thread's request id is set to a nonzero value. Every line must still show 0x00000000,
    // because the registry passes id 0 itself.
    TSP_RequestID.reset(0x1234abcd);
    const auto read = m_registry.RegisterAccumulator(ACCUMULATOR_SCOPE_CHAINID, scope, "read bytes");
    m_registry.RegisterAccumulator(ACCUMULATOR_SCOPE_CHAINID, scope, "write bytes");
    // read is erased here, so the scope call afterwards marks only the write accumulator.
    m_registry.UnregisterAccumulator(scope, read);
    m_registry.UnregisterAccumulator(scope);
    TSP_RequestID.reset(0);

    const auto lines = Lines();
    // The whole log file is searched, not just the parsed lines.
    const std::string log = ReadWholeFile(LogFile());
    for (const char* secret : {"ACCESSKEY7", "SECRETKEY9", "s3://bucket"}) {
        EXPECT_EQ(std::string::npos, log.find(secret)) << secret;
    }
    // Two registrations, then the single-member removal line, then the scope line.
    ASSERT_EQ(4u, lines.size());
    EXPECT_NE(std::string::npos, lines[2].find("of scope XXXXXX"));
    EXPECT_NE(std::string::npos, lines[3].find("of scope: XXXXXX"));
    for (const auto& line : lines) {
        EXPECT_NE(std::string::npos, line.find("][0x00000000][DEBUG][StatisticSS]")) << line;
    }
}

}  // namespace
