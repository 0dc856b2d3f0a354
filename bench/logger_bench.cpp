// Logger throughput against raw fprintf to an open stream, for one and two
// threads with a 120-byte message, and the cost of a statement whose level
// is filtered out.
#include "log_proxy.h"
#include "logger.h"
#include "test_temp_dir.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

const std::string MESSAGE(120, 'm');

// One log directory for the whole run, removed at exit.
class BenchDir {
public:
    BenchDir()
    {
        CLogger::GetInstance().Init("vadozu.log", m_dir.Path(), INFO, 3, 100, false);
    }
    ~BenchDir()
    {
        CLogger::GetInstance().SyncBeforeKill();
    }
    const std::string& Path() const
    {
        return m_dir.Path();
    }

private:
    TempDir m_dir;
};

BenchDir& Dir()
{
    static BenchDir dir;
    return dir;
}

// The same message through a statement, written to the log file.
void BM_LogStatement(benchmark::State& state)
{
    (void)Dir();
    for (auto _ : state) {
        DVK_LOG_ID(INFO, "bench", 0x1234) << MESSAGE;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogStatement)->Threads(1)->Threads(2)->UseRealTime();

// Reference: a line of the same length through one locked stdio stream.
void BM_RawFprintf(benchmark::State& state)
{
    static FILE* file = nullptr;
    if (state.thread_index() == 0) {
        file = fopen((Dir().Path() + "/raw.log").c_str(), "a");
    }
    for (auto _ : state) {
        fprintf(file, "[2026-01-01 00:00:00.000000][%d][0x%08x][0x%08x][INFO][bench][BM_RawFprintf(),1]%s\n",
                static_cast<int>(getpid()), 0x1234u, 0x1234u, MESSAGE.c_str());
    }
    if (state.thread_index() == 0) {
        fclose(file);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawFprintf)->Threads(1)->Threads(2)->UseRealTime();

// A DEBUG statement while the level is INFO: nothing is streamed or written.
void BM_FilteredStatement(benchmark::State& state)
{
    (void)Dir();
    int value = 0;
    for (auto _ : state) {
        DVK_LOG_ID(DEBUG, "bench", 0x1234) << MESSAGE << ++value;
    }
    benchmark::DoNotOptimize(value);
}
BENCHMARK(BM_FilteredStatement);

}  // namespace
