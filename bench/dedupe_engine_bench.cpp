// One 4 MiB block written and read through the deduplication engine, and
// the raw work it stands for (raw_dedupe.h): the engine's content-defined
// cutting, SHA-1 of the segments with OpenSSL, LZ4 of the new segments and
// the file writes; the file reads, LZ4 decompression and CRC-32. Blocks are
// distinct in every segment (dedupe_bench_data.h), on tmpfs where there is
// one. Argument "lz4": 0 compression off, 1 on. Run at 1 and 8 threads, the
// rate of the threads together shows how the work scales on this machine.
#include "dedupe_bench_data.h"
#include "dedupe_bench_root.h"
#include "raw_dedupe.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

void Args(benchmark::internal::Benchmark* b)
{
    b->ArgName("lz4")->Arg(0)->Arg(1)->Threads(1)->Threads(kMaxThreads)->UseRealTime()->MeasureProcessCPUTime();
}

}  // namespace

BENCHMARK(RawWrite)->Apply(Args);
BENCHMARK(RawRead)->Apply(Args);

BENCHMARK_MAIN();
