// The process-wide registry of named statistic accumulators, grouped by scope
// text. A user holds its accumulator by shared pointer and adds to it while it
// works; the registry holds a second share so that every registered
// accumulator can be listed as an AccumulatorMsg sample.
//
// A scope of type ACCUMULATOR_SCOPE_CHAINID holds a serialised ChainID, which
// carries storage credentials: the registry treats scope texts as opaque bytes
// and never writes one to the log.
#ifndef DVK_COMMON_STATISTICS_REPORTER_H
#define DVK_COMMON_STATISTICS_REPORTER_H

#include "StatisticCommand.pb.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// Module word of the registry's log lines.
extern const char* const STATISTIC;

enum AccumulatorScopeType : int32_t {
    ACCUMULATOR_SCOPE_GENERAL_CONTEXT = 0,
    ACCUMULATOR_SCOPE_CHAINID = 1,  // the scope text is a serialised ChainID
    ACCUMULATOR_ID_MAX = 2,         // the number of kinds, not a kind
};

enum REGISTER_STATE : int32_t {
    REGISTERED_STATE = 1,
    UNREGISTERED_STATE = 2,
};

// One running statistic: its value, how often it changed and when it last
// changed (seconds since the epoch).
struct StatisticElement {
    StatisticElement();

    double value_;
    uint64_t timestamp_;
    uint64_t count_;
};

class Accumulator {
public:
    Accumulator(AccumulatorScopeType scopeType, const std::string& scope, const std::string& accumulatorName);
    virtual ~Accumulator() = default;
    Accumulator(const Accumulator&) = delete;
    Accumulator& operator=(const Accumulator&) = delete;

    // Adds the delta to the value; counts the change and stamps its time.
    virtual void IncrementValue(double delta_value);
    // Replaces the value; counts the change and stamps its time.
    virtual void SetValue(double new_value);
    // Replaces the change count; value and time stay.
    virtual void SetCount(uint64_t count);

    std::string GetAccumulatorName() const
    {
        return m_accumulatorName;
    }
    AccumulatorScopeType GetAccumulatorScopeType() const
    {
        return m_scopeType;
    }
    void SetAccumulatorState(REGISTER_STATE state)
    {
        m_registerState.store(state);
    }
    REGISTER_STATE GetAccumulatorState() const
    {
        return m_registerState.load();
    }

    // One sample; a scope type above ACCUMULATOR_SCOPE_CHAINID is sent as 0.
    AccumulatorMsg toAccumulatorMsg() const;

private:
    // Guards m_elem. Taken after the registry's mutex when the registry
    // samples; an accumulator never calls into the registry.
    mutable std::mutex m_mutex;
    const AccumulatorScopeType m_scopeType;
    const std::string m_scope;
    const std::string m_accumulatorName;
    std::atomic<REGISTER_STATE> m_registerState;
    StatisticElement m_elem;
};

class StatisticsReporter {
public:
    // The members of one scope, ordered by object identity: two accumulators
    // of the same name are two members.
    using AccumulatorSet = std::set<std::shared_ptr<Accumulator>>;
    // Scope text, in byte-wise ascending order, to its members.
    using AccumulatorMap = std::map<std::string, AccumulatorSet>;

    // The registry of the process, made on first use.
    static StatisticsReporter* getInstance();
    // Runs the system resource sampler on the calling thread, publishing
    // into getInstance's registry; does not return while it samples.
    static void InitSysInfoTimer();

    // A registry of its own; the library shares getInstance's one.
    StatisticsReporter() = default;
    StatisticsReporter(const StatisticsReporter&) = delete;
    StatisticsReporter& operator=(const StatisticsReporter&) = delete;

    // Marks the registry initialised; always true.
    bool Init();

    // A new accumulator registered under the scope, or null when the scope
    // text is empty or the accumulator cannot be made.
    std::shared_ptr<Accumulator> RegisterAccumulator(AccumulatorScopeType scopeType,
                                                     const std::string& accumulatorScope,
                                                     const std::string& accumulatorName);
    // Marks every accumulator of the scope unregistered and leaves them listed
    // until ReclaimAccumulators sweeps them out.
    void UnregisterAccumulator(const std::string& accumulatorScope);
    // Marks this accumulator unregistered and removes it, and its scope once
    // empty. An accumulator that is not a member of the scope is left alone.
    void UnregisterAccumulator(const std::string& accumulatorScope, std::shared_ptr<Accumulator> accumulator);

    // Appends one sample per registered accumulator, scopes in ascending order.
    void GetAccumulators(std::vector<AccumulatorMsg>& accMsgList) const;

    // Removes the unregistered accumulators of `accMap`, and scopes left
    // empty. Takes no lock: the caller guards the map.
    static void ReclaimAccumulators(AccumulatorMap& accMap);
    // The same sweep over the registry's own map, under its mutex.
    void ReclaimAccumulators();

private:
    std::atomic<bool> m_initialized{false};
    // Guards the map. Log lines are written while it is held, so the
    // logger's mutex always comes after it.
    mutable std::mutex m_mutex;
    AccumulatorMap m_accumulator_map;
};

#endif  // DVK_COMMON_STATISTICS_REPORTER_H
