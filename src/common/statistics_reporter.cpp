/*
 * Keeps a process-wide map from scope text to sets of shared accumulators, each of which guards
 * its own value, change count and timestamp with its own mutex. Callers register an accumulator,
 * keep their share and update it directly, while GetAccumulators turns every listed member into an
 * AccumulatorMsg. Unregistering a whole scope only marks its members, which stay listed until
 * ReclaimAccumulators sweeps out marked members and emptied scopes. Unregistering a single member
 * marks it and removes it at once. The registry's mutex is always taken before an accumulator's.
 */
#include "statistics_reporter.h"

#include "log_proxy.h"

#include <ctime>
#include <iterator>
#include <new>

const char* const STATISTIC = "StatisticSS";

namespace {

// Whole seconds from the C clock; a fresh element and every value change are stamped with it.
uint64_t NowSeconds()
{
    return static_cast<uint64_t>(std::time(nullptr));
}

}  // namespace

// A sample taken before any update still carries a real time, its construction time, with value 0
// and count 0.
StatisticElement::StatisticElement() : value_(0.0), timestamp_(NowSeconds()), count_(0) {}

Accumulator::Accumulator(AccumulatorScopeType scopeType, const std::string& scope,
                         const std::string& accumulatorName)
    : m_scopeType(scopeType), m_scope(scope), m_accumulatorName(accumulatorName), m_registerState(REGISTERED_STATE)
{
}

void Accumulator::IncrementValue(double delta_value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Value 2.5 with count 1, after IncrementValue(2.5), becomes value 5.0 with count 2.
    m_elem.value_ += delta_value;
    ++m_elem.count_;
    m_elem.timestamp_ = NowSeconds();
}

void Accumulator::SetValue(double new_value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_elem.value_ = new_value;
    ++m_elem.count_;
    m_elem.timestamp_ = NowSeconds();
}

// The timestamp is left as it is, so a sample's time still shows the last value change.
void Accumulator::SetCount(uint64_t count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_elem.count_ = count;
}

AccumulatorMsg Accumulator::toAccumulatorMsg() const
{
    // The element is copied under the lock and the message is built afterwards, which keeps the
    // lock short and the value, count and time consistent with each other.
    StatisticElement elem;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        elem = m_elem;
    }
    AccumulatorMsg msg;
    msg.set_accumulatorname(m_accumulatorName);
    msg.set_accumulatorscope(m_scope);
    // ACCUMULATOR_ID_MAX (2), or any other type above ACCUMULATOR_SCOPE_CHAINID, is sent as 0.
    msg.set_accumulatorscopetype(m_scopeType > ACCUMULATOR_SCOPE_CHAINID ? 0 : static_cast<uint64_t>(m_scopeType));
    msg.set_value(elem.value_);
    msg.set_count(elem.count_);
    msg.set_timestamp(elem.timestamp_);
    return msg;
}

StatisticsReporter* StatisticsReporter::getInstance()
{
    // A function-local static, so it is built once, on the first call, and every caller gets the
    // same pointer.
    static StatisticsReporter instance;
    return &instance;
}

bool StatisticsReporter::Init()
{
    m_initialized = true;
    return true;
}

std::shared_ptr<Accumulator> StatisticsReporter::RegisterAccumulator(AccumulatorScopeType scopeType,
                                                                     const std::string& accumulatorScope,
                                                                     const std::string& accumulatorName)
{
    // The request is refused before anything is allocated, and the map is left unchanged.
    if (accumulatorScope.empty()) {
        DVK_LOG_ID(WARN, STATISTIC, 0) << "accumulatorScope is null, it forbids to be registered.";
        return nullptr;
    }
    std::shared_ptr<Accumulator> accumulator;
    // If allocation throws, the caller gets null and an ERR line, and the map stays untouched.
    try {
        accumulator = std::make_shared<Accumulator>(scopeType, accumulatorScope, accumulatorName);
    } catch (const std::bad_alloc&) {
        DVK_LOG_ID(ERR, STATISTIC, 0) << "Create accumulator failed.";
        return nullptr;
    }

    // The lock is taken only after construction. operator[] creates the scope's set on first use.
    // The set is keyed by pointer, so registering the same name twice gives two members.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_accumulator_map[accumulatorScope].insert(accumulator);
    DVK_LOG_ID(DEBUG, STATISTIC, 0) << "register an accumulator,  name=" << accumulatorName;
    return accumulator;
}

void StatisticsReporter::UnregisterAccumulator(const std::string& accumulatorScope)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_accumulator_map.find(accumulatorScope);
    if (it == m_accumulator_map.end()) {
        return;
    }
    if (it->second.empty()) {
        DVK_LOG_ID(ERR, STATISTIC, 0) << "iterator it is end.";
        return;
    }
    // Members are only marked, never erased here, so they stay listed until ReclaimAccumulators
    // runs. The log line masks the scope.
    for (const std::shared_ptr<Accumulator>& accumulator : it->second) {
        accumulator->SetAccumulatorState(UNREGISTERED_STATE);
    }
    DVK_LOG_ID(DEBUG, STATISTIC, 0) << "unregistered accumulator of scope: XXXXXX";
}

void StatisticsReporter::UnregisterAccumulator(const std::string& accumulatorScope,
                                               std::shared_ptr<Accumulator> accumulator)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_accumulator_map.find(accumulatorScope);
    // Membership is checked by pointer. An unknown scope, an accumulator from another scope, or
    // one that was never registered all return quietly, without marking and without a log line.
    if (it == m_accumulator_map.end() || it->second.count(accumulator) == 0) {
        return;
    }
    DVK_LOG_ID(DEBUG, STATISTIC, 0) << "accumulator " << accumulator->GetAccumulatorName()
                                    << " of scope XXXXXX unregistered";
    // The member is marked before it is erased, so a caller still holding a share sees it as
    // unregistered.
    accumulator->SetAccumulatorState(UNREGISTERED_STATE);
    it->second.erase(accumulator);
    // The scope is dropped as soon as its last member goes, so no empty set stays listed.
    if (it->second.empty()) {
        m_accumulator_map.erase(it);
    }
}

void StatisticsReporter::GetAccumulators(std::vector<AccumulatorMsg>& accMsgList) const
{
    // Each toAccumulatorMsg takes an accumulator's mutex while the registry's mutex is held.
    // Samples are appended after whatever the vector already contains.
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& [scope, accumulators] : m_accumulator_map) {
        for (const std::shared_ptr<Accumulator>& accumulator : accumulators) {
            accMsgList.push_back(accumulator->toAccumulatorMsg());
        }
    }
}

void StatisticsReporter::ReclaimAccumulators(AccumulatorMap& accMap)
{
    for (auto scope = accMap.begin(); scope != accMap.end();) {
        AccumulatorSet& accumulators = scope->second;
        for (auto it = accumulators.begin(); it != accumulators.end();) {
            // erase returns the next iterator, so the loop never steps through one that has been
            // invalidated.
            it = (*it)->GetAccumulatorState() == UNREGISTERED_STATE ? accumulators.erase(it) : std::next(it);
        }
        // A scope goes as soon as its set is empty, including a set that was already empty before
        // the sweep.
        scope = accumulators.empty() ? accMap.erase(scope) : std::next(scope);
    }
}

void StatisticsReporter::ReclaimAccumulators()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ReclaimAccumulators(m_accumulator_map);
}
