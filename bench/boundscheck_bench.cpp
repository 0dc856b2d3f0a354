// memcpy_s and memset_s against raw glibc memcpy and memset, and the
// optimised variants against their base functions at small sizes.
#include "securec.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// Sizes from 16 bytes up to 4 MiB (4 << 20), for the checked functions against raw memcpy and
// memset.
void SizeArgs(benchmark::internal::Benchmark* b)
{
    for (const int64_t size : {16, 64, 4 << 10, 1 << 20, 4 << 20}) {
        b->Arg(size);
    }
}

// Small sizes, including the pairs 7/8 and 31/32, for the optimised variants against their base
// functions.
void SmallSizeArgs(benchmark::internal::Benchmark* b)
{
    for (const int64_t size : {1, 7, 8, 16, 31, 32, 48, 64}) {
        b->Arg(size);
    }
}

// The capacity passed to `copy` always equals the count, so checked and raw calls move the same
// bytes every iteration.
template <typename Copy>
void RunCopy(benchmark::State& state, Copy copy)
{
    const size_t size = static_cast<size_t>(state.range(0));
    std::vector<unsigned char> source(size, 0x5A);
    std::vector<unsigned char> dest(size);
    for (auto _ : state) {
        copy(dest.data(), dest.size(), source.data(), size);
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

template <typename Fill>
void RunFill(benchmark::State& state, Fill fill)
{
    const size_t size = static_cast<size_t>(state.range(0));
    std::vector<unsigned char> dest(size);
    int value = 0;
    for (auto _ : state) {
        // The fill byte changes every iteration, cycling through 0 to 255.
        fill(dest.data(), dest.size(), value++ & 0xFF, size);
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The raw references are called through a pointer so that the compiler
// cannot fold a constant-size call, as it cannot for the checked functions.
void* (*volatile g_memcpy)(void*, const void*, size_t) = std::memcpy;
void* (*volatile g_memset)(void*, int, size_t) = std::memset;

void BM_RawMemcpy(benchmark::State& state)
{
    // The raw lambdas drop the capacity argument, which only the checked signature takes.
    RunCopy(state, [](void* d, size_t, const void* s, size_t n) { g_memcpy(d, s, n); });
}
void BM_MemcpyS(benchmark::State& state) { RunCopy(state, memcpy_s); }
void BM_MemcpySOptAsm(benchmark::State& state) { RunCopy(state, memcpy_sOptAsm); }
void BM_MemcpySOptTc(benchmark::State& state) { RunCopy(state, memcpy_sOptTc); }

void BM_RawMemset(benchmark::State& state)
{
    RunFill(state, [](void* d, size_t, int c, size_t n) { g_memset(d, c, n); });
}
void BM_MemsetS(benchmark::State& state) { RunFill(state, memset_s); }
void BM_MemsetSOptAsm(benchmark::State& state) { RunFill(state, memset_sOptAsm); }
void BM_MemsetSOptTc(benchmark::State& state) { RunFill(state, memset_sOptTc); }

}  // namespace

BENCHMARK(BM_RawMemcpy)->Apply(SizeArgs);
BENCHMARK(BM_MemcpyS)->Apply(SizeArgs);
BENCHMARK(BM_RawMemset)->Apply(SizeArgs);
BENCHMARK(BM_MemsetS)->Apply(SizeArgs);

// BM_MemcpyS and BM_MemsetS are registered a second time with the small sizes, as the bases the
// optimised variants are measured against.
BENCHMARK(BM_MemcpyS)->Apply(SmallSizeArgs);
BENCHMARK(BM_MemcpySOptAsm)->Apply(SmallSizeArgs);
BENCHMARK(BM_MemcpySOptTc)->Apply(SmallSizeArgs);
BENCHMARK(BM_MemsetS)->Apply(SmallSizeArgs);
BENCHMARK(BM_MemsetSOptAsm)->Apply(SmallSizeArgs);
BENCHMARK(BM_MemsetSOptTc)->Apply(SmallSizeArgs);

BENCHMARK_MAIN();
