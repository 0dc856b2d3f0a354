// Configuration reads against a plain std::map look-up of the same size, on
// one and two threads, and while another thread reloads the files in a loop.
#include "config_items.h"
#include "config_reader.h"
#include "logger.h"
#include "path.h"
#include "test_temp_dir.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>

namespace {

// A root whose configuration sets a few items; the reader is built once.
class BenchRoot {
public:
    // The directory, the file, the root path and the log settings are all in place before
    // instance() builds the reader.
    BenchRoot()
    {
        std::filesystem::create_directories(m_dir / "conf");
        std::ofstream(ConfFile()) << "[General]\nLogLevel=3\nMicroServiceName=dvk_backup\n[BackupNode]\nS3Timeout=200\n";
        CPath::GetInstance().SetRootPath(m_dir.Path());
        CLogger::GetInstance().SetLogConf(CRIT, 3, 100, false);  // reloads log nothing
        m_reader = ConfigReaderImpl::instance();
    }
    ~BenchRoot()
    {
        // Paired with instance() in the constructor. It runs at process exit, since the root is a
        // function-local static.
        ConfigReaderImpl::destroy();
    }
    std::string ConfFile() const
    {
        return m_dir / "conf/txcconf.ini";
    }
    ConfigReaderImpl* Reader() const
    {
        return m_reader;
    }

private:
    TempDir m_dir;
    ConfigReaderImpl* m_reader = nullptr;
};

// Built on the first call; calling it ahead of a timed loop keeps this setup out of the timing.
BenchRoot& Root()
{
    static BenchRoot root;
    return root;
}

void BM_ConfigGetInt(benchmark::State& state)
{
    Root();
    const std::string section = "BackupNode";
    const std::string key = "S3Timeout";
    for (auto _ : state) {
        benchmark::DoNotOptimize(ConfigReader::getInt(section, key, true));
    }
}
BENCHMARK(BM_ConfigGetInt)->Threads(1)->Threads(2);

void BM_ConfigGetString(benchmark::State& state)
{
    Root();
    const std::string section = "General";
    const std::string key = "MicroServiceName";
    for (auto _ : state) {
        benchmark::DoNotOptimize(ConfigReader::getString(section, key, true));
    }
}
BENCHMARK(BM_ConfigGetString)->Threads(1)->Threads(2);

// Reads while a further thread reloads the configuration without pause.
void BM_ConfigGetIntDuringReloads(benchmark::State& state)
{
    // The flag and the thread are static, so all threads of a run share one reloader. The flag is
    // reset at each start because the statics outlive the one-thread run that precedes the
    // two-thread run.
    static std::atomic<bool> stop{false};
    static std::thread reloader;
    // Only thread 0 starts the reloader, before the loop, so reads begin with reloads already
    // running.
    if (state.thread_index() == 0) {
        stop = false;
        reloader = std::thread([] {
            const std::vector<std::string> paths = {Root().ConfFile()};
            while (!stop) {
                Root().Reader()->refresh(paths);
            }
        });
    }
    const std::string section = "BackupNode";
    const std::string key = "S3Timeout";
    for (auto _ : state) {
        benchmark::DoNotOptimize(ConfigReader::getInt(section, key, true));
    }
    // Thread 0 stops and joins the reloader after its loop, so no reload carries into the next
    // run.
    if (state.thread_index() == 0) {
        stop = true;
        reloader.join();
    }
}
// Wall-clock time includes any time readers lose while reloads run.
BENCHMARK(BM_ConfigGetIntDuringReloads)->Threads(1)->Threads(2)->UseRealTime();

// Reference: a map of the same items keyed by (section, key), read directly.
void BM_StdMapFind(benchmark::State& state)
{
    // Holds every int and string item keyed by (section, key), so its size follows the item
    // tables. String items map to 0, and emplace keeps the first of any duplicate key.
    static const std::map<std::pair<std::string, std::string>, int> items = [] {
        std::map<std::pair<std::string, std::string>, int> map;
        for (size_t i = 0; i < g_configIntItemCount; ++i) {
            map.emplace(std::make_pair(g_configIntItems[i].section, g_configIntItems[i].key),
                        g_configIntItems[i].defaultValue);
        }
        for (size_t i = 0; i < g_configStringItemCount; ++i) {
            map.emplace(std::make_pair(g_configStringItems[i].section, g_configStringItems[i].key), 0);
        }
        return map;
    }();
    const std::pair<std::string, std::string> key("BackupNode", "S3Timeout");
    for (auto _ : state) {
        benchmark::DoNotOptimize(items.find(key)->second);
    }
}
BENCHMARK(BM_StdMapFind)->Threads(1)->Threads(2);

}  // namespace

BENCHMARK_MAIN();
