// Loading an object into the whole-object cache the way a get delivers it,
// in chunks of the client's receive buffer, against one memcpy of the whole
// object: grown step by step (every step copies what arrived before) and
// sized from the response length first (every byte copied once).
#include "object_cache.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

const size_t kChunk = 512u << 10;  // the client's receive buffer

void Load(benchmark::State& state, bool reserve)
{
    const size_t size = static_cast<size_t>(state.range(0)) << 20;
    const std::vector<char> object(size, 'o');
    for (auto _ : state) {
        Cache cache;
        if (reserve && !cache.Reserve(size)) {
            state.SkipWithError("reserve failed");
        }
        for (size_t at = 0; at < size; at += kChunk) {
            const size_t n = std::min(kChunk, size - at);
            if (cache.WriteSegement(object.data() + at, n) != n) {
                state.SkipWithError("load failed");
            }
        }
        benchmark::DoNotOptimize(cache.Size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void LoadGrowing(benchmark::State& state)
{
    Load(state, false);
}

void LoadReserved(benchmark::State& state)
{
    Load(state, true);
}

// The reference: a zero-filled buffer of the object's size and one copy.
void OneMemcpy(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0)) << 20;
    const std::vector<char> object(size, 'o');
    for (auto _ : state) {
        std::vector<char> image(size);
        memcpy(image.data(), object.data(), size);
        benchmark::DoNotOptimize(image.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

}  // namespace

BENCHMARK(LoadGrowing)->Arg(4)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadReserved)->Arg(4)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(OneMemcpy)->Arg(4)->Arg(64)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
