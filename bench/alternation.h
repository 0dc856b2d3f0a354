// Paired measurement for a shared machine: every iteration calls the
// library's operation and its raw references once each, in an order that
// alternates from one iteration to the next, so that both meet the same load
// and the ratio between them stays steady while the load moves.
#ifndef DVK_BENCH_ALTERNATION_H
#define DVK_BENCH_ALTERNATION_H

#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdint>
#include <string>

namespace bench {

// The wall-clock and CPU time spent in one kind of call. The CPU time is the
// calling thread's: the library does a call's work on the caller's thread,
// and other threads of a threaded run do not count in.
class CallTimes {
public:
    // Calls `op` (returning true on success) and adds its times; its result.
    template <class Op>
    bool Time(Op op)
    {
        const double real = Now(CLOCK_MONOTONIC);
        const double cpu = Now(CLOCK_THREAD_CPUTIME_ID);
        const bool ok = op();
        m_cpu += Now(CLOCK_THREAD_CPUTIME_ID) - cpu;
        m_real += Now(CLOCK_MONOTONIC) - real;
        return ok;
    }
    double Real() const { return m_real; }
    double Cpu() const { return m_cpu; }

private:
    static double Now(clockid_t clock)
    {
        timespec now{};
        clock_gettime(clock, &now);
        return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
    }
    double m_real = 0;  // ns
    double m_cpu = 0;   // ns
};

// A figure of one thread, averaged over the threads of a threaded run.
inline benchmark::Counter Counter(double value)
{
    return benchmark::Counter(value, benchmark::Counter::kAvgThreads);
}

inline double PerCallMicroseconds(const benchmark::State& state, double totalNs)
{
    return totalNs / static_cast<double>(state.iterations() > 0 ? state.iterations() : 1) / 1e3;
}

// Reports the library's wall-clock and CPU time per call in µs
// ("library_us", "library_cpu_us"). Figures of a threaded run are those of
// one thread, averaged over the threads.
inline void ReportLibrary(benchmark::State& state, const CallTimes& library)
{
    state.counters["library_us"] = Counter(PerCallMicroseconds(state, library.Real()));
    state.counters["library_cpu_us"] = Counter(PerCallMicroseconds(state, library.Cpu()));
}

// Reports a reference's times per call ("<name>_us", "<name>_cpu_us"), the
// library's throughput relative to it ("throughput_vs_<name>": its time
// over the library's) and the library's CPU relative to it ("cpu_vs_<name>":
// the library's CPU over its), from the library's calls paired with it.
inline void ReportReference(benchmark::State& state, const std::string& name, const CallTimes& library,
                            const CallTimes& reference)
{
    state.counters[name + "_us"] = Counter(PerCallMicroseconds(state, reference.Real()));
    state.counters[name + "_cpu_us"] = Counter(PerCallMicroseconds(state, reference.Cpu()));
    state.counters["throughput_vs_" + name] = Counter(library.Real() > 0 ? reference.Real() / library.Real() : 0);
    state.counters["cpu_vs_" + name] = Counter(reference.Cpu() > 0 ? library.Cpu() / reference.Cpu() : 0);
}

// Calls `first` and `second` once each, timing each into its times, in an
// order that alternates with the parity of `iteration`; false when one fails.
template <class First, class Second>
bool Alternate(uint64_t iteration, CallTimes& firstTimes, First first, CallTimes& secondTimes, Second second)
{
    return iteration % 2 == 0 ? firstTimes.Time(first) && secondTimes.Time(second)
                              : secondTimes.Time(second) && firstTimes.Time(first);
}

}  // namespace bench

#endif  // DVK_BENCH_ALTERNATION_H
