// snprintf_s against glibc snprintf on the formats the library prints most:
// block object names, object-store subdirectories and plain numbers.
#include "securec.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

// A fixed 36-character id fills each %s field of the block-name format, so every call formats the
// same text and only the counter changes.
const char kImage[] = "2b1f6a3e-9c55-4d0e-8f63-0c7d2a9e41b7";
const char kDisk[] = "7e0d1c2b-3a49-4f58-9e6d-5c4b3a291807";

template <class Print>
void run(benchmark::State &state, Print print)
{
    // 256 bytes holds the longest output: the block name is 36 + 6 + 36 + 6 + 16 = 100 characters
    // plus the terminator.
    char buffer[256];
    unsigned long long i = 0;
    for (auto _ : state) {
        // The counter is incremented before each call, so the number fields change on every
        // iteration.
        benchmark::DoNotOptimize(print(buffer, sizeof buffer, ++i));
        benchmark::ClobberMemory();
    }
}

void BlockNameSecure(benchmark::State &state)
{
    run(state, [](char *b, size_t n, unsigned long long i) {
        return snprintf_s(b, n, n - 1, "%s_snap/%s_disk/%016llX", kImage, kDisk, i);
    });
}
void BlockNameGlibc(benchmark::State &state)
{
    run(state, [](char *b, size_t n, unsigned long long i) {
        return snprintf(b, n, "%s_snap/%s_disk/%016llX", kImage, kDisk, i);
    });
}

void HexByteSecure(benchmark::State &state)
{
    run(state, [](char *b, size_t n, unsigned long long i) {
        // Masking with 0xFF keeps the value in 0..255, so %02X always prints two digits; for
        // example, 300 gives 0x2C, "2C".
        return snprintf_s(b, n, n - 1, "%02X", static_cast<unsigned>(i & 0xFF));
    });
}
void HexByteGlibc(benchmark::State &state)
{
    run(state, [](char *b, size_t n, unsigned long long i) {
        return snprintf(b, n, "%02X", static_cast<unsigned>(i & 0xFF));
    });
}

void DecimalSecure(benchmark::State &state)
{
    run(state, [](char *b, size_t n, unsigned long long i) {
        // Multiplying by 7919 varies the digit count across iterations; for example, i = 3 prints
        // "23757".
        return snprintf_s(b, n, n - 1, "%d", static_cast<int>(i * 7919));
    });
}
void DecimalGlibc(benchmark::State &state)
{
    run(state, [](char *b, size_t n, unsigned long long i) {
        return snprintf(b, n, "%d", static_cast<int>(i * 7919));
    });
}

BENCHMARK(BlockNameSecure);
BENCHMARK(BlockNameGlibc);
BENCHMARK(HexByteSecure);
BENCHMARK(HexByteGlibc);
BENCHMARK(DecimalSecure);
BENCHMARK(DecimalGlibc);

}  // namespace
