// Named token-bucket rate limiters. A job fetches its limiter by name, sets
// its rate in tokens per second, switches the limit on and calls ConsumeQos
// with the cost of each piece of work; the call returns once the limiter has
// supplied that many tokens. What a token stands for is the callers' choice.
//
// One producer thread, started when the library is loaded and stopped when it
// is unloaded, ticks every registered limiter Frequency times per second: a
// tick adds m_Qos / Frequency tokens, and once per measuring period of
// Frequency ticks the tokens left over are dropped and the consumption of the
// period becomes GetSpeed.
//
// Both counters wrap at kQosWrap. While the produced counter has wrapped and
// the consumed one has not, the consumed one lies more than 3 x m_Qos ahead,
// and the balance is taken across the wrap.
//
// Locks: the registry mutex before a limiter's m_Mutex, never the reverse.
#ifndef DVK_SERVICE_JOB_QOS_MANAGER_H
#define DVK_SERVICE_JOB_QOS_MANAGER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class JobQosManager {
public:
    // Where both counters wrap to 0.
    static constexpr double kQosWrap = 2000000;
    // The rate of a new limiter, in tokens per second.
    static constexpr double kDefaultQos = 300;

    // The registered limiter of that name (compared up to the first NUL),
    // created and registered when there is none. A limiter lives until the
    // library is unloaded, registered or not.
    static JobQosManager* GetJobQosManager(const std::string& identity);
    // Takes the first limiter of that name out of the registry: it gets no
    // more ticks, but whoever holds it may go on using it.
    static void UnRegisterQos(const std::string& identity);
    // Ticks per second of the producer; 0 is ignored.
    static void SetProduceFrequency(uint32_t frequency);

    // A limiter outside the registry, with the limit off and rate kDefaultQos;
    // nothing ticks it but direct ProduceQos calls.
    explicit JobQosManager(const std::string& name);
    JobQosManager(const JobQosManager&) = delete;
    JobQosManager& operator=(const JobQosManager&) = delete;

    void SetJobQos(double qos);
    double GetJobQos() const;
    // Tokens consumed in the last complete measuring period.
    double GetSpeed() const;
    // The raw counters, wrapped as they stand.
    double GetProduceQos() const;
    double GetConsumeQos() const;

    // Neither wakes a waiter nor resets a counter.
    void StartQosLimit();
    void StopQosLimit();

    // Takes `require` tokens, waiting for ticks as needed. `timeout` is in
    // whole wall-clock seconds, -1 for none. True when all were granted or
    // the limit is off; false on time-out or when no tick came for 600
    // seconds. Tokens granted before a false result stay consumed.
    bool ConsumeQos(double require, int timeout);

    // One tick of this limiter, then every waiter is woken. The producer
    // calls it; a limiter outside the registry may be ticked by hand.
    void ProduceQos();

private:
    class ProducerThread;

    // The producer loop: ticks the registry, then sleeps 1000000 / Frequency
    // microseconds, until the library is unloaded.
    static void ThreadFun();

    // One grant step toward `require`, adding to `obtain`; m_Mutex held.
    void TryGetEnoughQos(double require, double& obtain);

    static std::mutex s_registryMutex;  // the registry and its walk
    static std::vector<std::unique_ptr<JobQosManager>> s_limiters;  // every limiter made, registered or not
    static std::vector<JobQosManager*> JobQosManagerArray;          // the registered ones, in order of creation
    static std::atomic<uint32_t> Frequency;
    static ProducerThread m_Thread;

    mutable std::mutex m_Mutex;  // every member below but m_Name
    std::condition_variable m_Cond;  // consumers waiting for a tick
    double m_ProduceQos = 0;
    double m_Qos = kDefaultQos;
    double m_ConsumeQos = 0;
    std::atomic<bool> m_Stoped{true};
    const std::string m_Name;
    int64_t m_ProduceTimes = 0;  // ticks in the current measuring period
    double m_Speed = 0;
    double m_LastConsumQos = 0;  // m_ConsumeQos when the period began
};

#endif  // DVK_SERVICE_JOB_QOS_MANAGER_H
