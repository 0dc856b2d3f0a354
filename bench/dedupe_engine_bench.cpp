// One 4 MiB block written and read through the deduplication engine, and
// the raw work it stands for (raw_dedupe.h): the engine's content-defined
// cutting, SHA-1 of the segments with OpenSSL, LZ4 of the new segments and
// the file writes; the file reads, LZ4 decompression and CRC-32. Blocks are
// distinct in every segment (dedupe_bench_data.h), on tmpfs where there is
// one. Argument "lz4": 0 compression off, 1 on. Run at 1 and 8 threads:
//   RawWrite, RawRead: the raw work alone; the rate of 8 threads against
//     one shows how the work itself scales on this machine;
//   WriteAlternating, ReadAlternating: the engine (one domain opened
//     through its facade, 8 open containers and 8 permits) and the raw work
//     in alternation (alternation.h), CPU and time of each; the reads also
//     the bytes each reads from files;
//   EngineWrite: the engine's writes alone, for its rate at 8 threads
//     against one, and the time its threads spent blocked.
#include "alternation.h"
#include "dedupe_bench_data.h"
#include "dedupe_bench_root.h"
#include "dedupe_engine_domain.h"
#include "raw_dedupe.h"

#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Block names each thread cycles over: tmpfs holds at most this many blocks
// per thread and writer.
constexpr uint32_t kNamesPerThread = 4;

// The directory of the raw files of one layout.
std::string RawDir(bool compressed)
{
    const std::string dir = bench::DedupeRoot::Get().Path() + (compressed ? "/raw_lz4" : "/raw_plain");
    std::filesystem::create_directories(dir);
    return dir;
}

// Block number `i` of thread `thread`: distinct across threads.
uint32_t BlockNumber(int thread, uint64_t i)
{
    return static_cast<uint32_t>(thread) << 20 | static_cast<uint32_t>(i % kNamesPerThread);
}

void Rates(benchmark::State& state)
{
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockSize);
}

void RawWrite(benchmark::State& state)
{
    const bool compressed = state.range(0) != 0;
    bench::RawDedupeWriter writer(RawDir(compressed), compressed);
    bench::DistinctBlocks blocks;
    uint64_t i = 0;
    for (auto _ : state) {
        const uint32_t number = BlockNumber(state.thread_index(), i++);
        if (!writer.Write(blocks.Name(number), blocks.Make(number))) {
            state.SkipWithError("raw write failed");
            break;
        }
    }
    Rates(state);
}

// The blocks the raw reads read: kNamesPerThread for each of up to
// kMaxThreads threads, written once per layout, in their own directory.
constexpr int kMaxThreads = 8;

std::string WriteBlocksToRead(bool compressed)
{
    const std::string dir = RawDir(compressed) + "/read";
    std::filesystem::create_directories(dir);
    bench::RawDedupeWriter writer(dir, compressed);
    bench::DistinctBlocks blocks;
    for (int thread = 0; thread < kMaxThreads; ++thread) {
        for (uint32_t i = 0; i < kNamesPerThread; ++i) {
            const uint32_t number = BlockNumber(thread, i);
            if (!writer.Write(blocks.Name(number), blocks.Make(number))) {
                fprintf(stderr, "dedupe_engine_bench: writing the blocks to read\n");
                abort();
            }
        }
    }
    return dir;
}

const std::string& BlocksToRead(bool compressed)
{
    static const std::string plain = WriteBlocksToRead(false);
    static const std::string lz4 = WriteBlocksToRead(true);
    return compressed ? lz4 : plain;
}

void RawRead(benchmark::State& state)
{
    bench::RawDedupeReader reader(BlocksToRead(state.range(0) != 0));
    std::vector<unsigned char> out(kBlockSize);
    uint64_t i = 0;
    for (auto _ : state) {
        if (!reader.Read(bench::DistinctBlocks::Name(BlockNumber(state.thread_index(), i++)), out.data())) {
            state.SkipWithError("raw read failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    Rates(state);
}

// Engine writes per thread in a run: every write stores a new block, so the
// count bounds the domain's size on tmpfs (8 threads x 48 x 4 MiB).
constexpr int kEngineWrites = 48;

// Block number `i` of thread `thread` for the engine: a name the domain of
// the run does not hold yet (the engine refuses to write a name it holds).
uint32_t NewBlockNumber(int thread, uint64_t i)
{
    return static_cast<uint32_t>(thread) << 20 | static_cast<uint32_t>(i);
}

// The domain of one run of a benchmark, shared by its threads: thread 0
// opens it before the threads start together and closes it after they have
// all ended (the benchmark library's barriers around the loop).
std::unique_ptr<bench::EngineDomain>& RunDomain()
{
    static std::unique_ptr<bench::EngineDomain> domain;
    return domain;
}

// The engine's write of a new block and the raw write in alternation.
void WriteAlternating(benchmark::State& state)
{
    const bool compressed = state.range(0) != 0;
    if (state.thread_index() == 0) {
        RunDomain() = std::make_unique<bench::EngineDomain>(compressed);
    }
    bench::RawDedupeWriter raw(RawDir(compressed), compressed);
    bench::DistinctBlocks blocks;
    bench::CallTimes library;
    bench::CallTimes reference;
    uint64_t i = 0;
    for (auto _ : state) {
        const uint32_t number = NewBlockNumber(state.thread_index(), i);
        const unsigned char* data = blocks.Make(number);
        const std::string rawName = blocks.Name(BlockNumber(state.thread_index(), i));
        if (!bench::Alternate(
                i++, library, [&] { return RunDomain()->Write(blocks.Name(number), data); }, reference,
                [&] { return raw.Write(rawName, data); })) {
            state.SkipWithError("write failed");
            break;
        }
    }
    if (state.thread_index() == 0) {
        RunDomain().reset();
    }
    bench::ReportLibrary(state, library);
    bench::ReportReference(state, "raw", library, reference);
}

// The calling thread's time on a CPU and waiting for one (the kernel's
// schedstat, ns): what is left of its wall-clock time it spent blocked, on
// a lock or on I/O, whatever the load of the machine.
struct SchedTimes {
    static SchedTimes Now()
    {
        SchedTimes times;
        std::ifstream("/proc/thread-self/schedstat") >> times.running >> times.waiting;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        times.wall = static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
        return times;
    }
    double running = 0;
    double waiting = 0;
    double wall = 0;
};

// The engine's writes of new blocks alone: the rate of 8 threads into one
// domain against one thread's, and per block and thread the time waiting
// for a CPU ("runqueue_us", the machine's load) and blocked ("blocked_us").
void EngineWrite(benchmark::State& state)
{
    const bool compressed = state.range(0) != 0;
    if (state.thread_index() == 0) {
        RunDomain() = std::make_unique<bench::EngineDomain>(compressed);
    }
    bench::DistinctBlocks blocks;
    SchedTimes start;
    uint64_t i = 0;
    for (auto _ : state) {
        if (i == 0) {
            start = SchedTimes::Now();
        }
        const uint32_t number = NewBlockNumber(state.thread_index(), i++);
        if (!RunDomain()->Write(blocks.Name(number), blocks.Make(number))) {
            state.SkipWithError("write failed");
            break;
        }
    }
    const SchedTimes end = SchedTimes::Now();
    if (state.thread_index() == 0) {
        RunDomain().reset();
    }
    Rates(state);
    const double waiting = end.waiting - start.waiting;
    const double blocked = end.wall - start.wall - (end.running - start.running) - waiting;
    state.counters["runqueue_us"] = bench::Counter(bench::PerCallMicroseconds(state, waiting));
    state.counters["blocked_us"] = bench::Counter(bench::PerCallMicroseconds(state, blocked));
}

// A domain holding the blocks the raw reads read, with the same names.
bench::EngineDomain& DomainToRead(bool compressed)
{
    static const auto make = [](bool lz4) {
        auto domain = std::make_unique<bench::EngineDomain>(lz4);
        bench::DistinctBlocks blocks;
        for (int thread = 0; thread < kMaxThreads; ++thread) {
            for (uint32_t i = 0; i < kNamesPerThread; ++i) {
                const uint32_t number = BlockNumber(thread, i);
                if (!domain->Write(blocks.Name(number), blocks.Make(number))) {
                    fprintf(stderr, "dedupe_engine_bench: writing the blocks to read\n");
                    abort();
                }
            }
        }
        return domain;
    };
    static const std::unique_ptr<bench::EngineDomain> plain = make(false);
    static const std::unique_ptr<bench::EngineDomain> lz4 = make(true);
    return compressed ? *lz4 : *plain;
}

// The bytes the calling thread has read from files so far.
double ThreadBytesRead()
{
    std::ifstream io("/proc/thread-self/io");
    std::string key;
    double value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    return 0;
}

// Runs `read` and adds the bytes it read from files to `bytes`.
template <class Read>
bool CountBytes(double& bytes, Read read)
{
    const double before = ThreadBytesRead();
    const bool ok = read();
    bytes += ThreadBytesRead() - before;
    return ok;
}

// The engine's read and the raw read of the same block in alternation, and
// the bytes each reads from files per block ("library_read_bytes",
// "raw_read_bytes").
void ReadAlternating(benchmark::State& state)
{
    const bool compressed = state.range(0) != 0;
    bench::EngineDomain& domain = DomainToRead(compressed);
    bench::RawDedupeReader raw(BlocksToRead(compressed));
    std::vector<unsigned char> out(kBlockSize);
    bench::CallTimes library;
    bench::CallTimes reference;
    double libraryBytes = 0;
    double rawBytes = 0;
    uint64_t i = 0;
    for (auto _ : state) {
        const std::string name = bench::DistinctBlocks::Name(BlockNumber(state.thread_index(), i));
        if (!bench::Alternate(
                i++, library, [&] { return CountBytes(libraryBytes, [&] { return domain.Read(name, out.data()); }); },
                reference, [&] { return CountBytes(rawBytes, [&] { return raw.Read(name, out.data()); }); })) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    bench::ReportLibrary(state, library);
    bench::ReportReference(state, "raw", library, reference);
    const double blocks = static_cast<double>(state.iterations() > 0 ? state.iterations() : 1);
    state.counters["library_read_bytes"] = bench::Counter(libraryBytes / blocks);
    state.counters["raw_read_bytes"] = bench::Counter(rawBytes / blocks);
}

void Args(benchmark::internal::Benchmark* b)
{
    b->ArgName("lz4")->Arg(0)->Arg(1)->Threads(1)->Threads(kMaxThreads)->UseRealTime()->MeasureProcessCPUTime();
}

}  // namespace

void Layouts(benchmark::internal::Benchmark* b)
{
    b->ArgName("lz4")->Arg(0)->Arg(1)->Threads(1)->Threads(kMaxThreads)->UseRealTime();
}

BENCHMARK(RawWrite)->Apply(Args);
BENCHMARK(RawRead)->Apply(Args);
BENCHMARK(WriteAlternating)->Apply(Layouts)->Iterations(kEngineWrites);
BENCHMARK(EngineWrite)->Apply(Layouts)->Iterations(kEngineWrites);
BENCHMARK(ReadAlternating)->Apply(Layouts);

BENCHMARK_MAIN();
