// What a full and an incremental image of real data cost to store at the
// block level and as raw deduplication work, the bounds against which
// scripts/bench_real_data.sh sets the engine's and borg's whole processes.
// The images are two ext4 file systems of part of /usr, the second after
// files were replaced and added (the script makes them and names them in
// DVK_REAL_DATA_FULL and DVK_REAL_DATA_INCR). Each benchmark runs once over
// both images and reports bytes as counters:
//   BlockLevel: the images without deduplication, as the block layouts
//     store them: the non-zero blocks of the full image, the blocks of the
//     incremental image that differ from the full image's block at the same
//     place; raw and as four LZ4 fragments each.
//   SegmentLevel: the raw work of deduplication with the engine's
//     content-defined cutting (raw_dedupe.h) over every block of the full
//     image, then of the incremental one: the LZ4 bytes of the segments not
//     seen before plus a record per segment, and the CPU time of the work.
#include "dedupe_bench_root.h"
#include "dedupe_image_blocks.h"
#include "raw_dedupe.h"
#include "raw_fragments.h"

#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// The image named by the environment variable `variable`.
bench::ImageBlocks Image(const char* variable)
{
    const char* path = getenv(variable);
    if (path == nullptr || *path == '\0') {
        fprintf(stderr, "dedupe_real_data_bench: %s names no image (run scripts/bench_real_data.sh)\n", variable);
        exit(2);
    }
    return bench::ImageBlocks(path);
}

// The process's CPU time.
double CpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

size_t Lz4Fragments(const unsigned char* block, std::vector<char>& out)
{
    uint32_t parts[kFragmentCount];
    return RawCompressFragments(reinterpret_cast<const char*>(block), out.data(), parts);
}

void BlockLevel(benchmark::State& state)
{
    std::vector<char> out(kBlockBound);
    for (auto _ : state) {
        double blocks = 0;
        double fullBlocks = 0;
        double fullLz4 = 0;
        double changedBlocks = 0;
        double changedLz4 = 0;
        bench::ImageBlocks full = Image("DVK_REAL_DATA_FULL");
        for (const unsigned char* block = full.Next(); block != nullptr; block = full.Next()) {
            ++blocks;
            if (!bench::IsZeroBlock(block)) {
                ++fullBlocks;
                fullLz4 += static_cast<double>(Lz4Fragments(block, out));
            }
        }
        // The two images side by side; a block past the full image's end differs.
        bench::ImageBlocks before = Image("DVK_REAL_DATA_FULL");
        bench::ImageBlocks after = Image("DVK_REAL_DATA_INCR");
        for (const unsigned char* block = after.Next(); block != nullptr; block = after.Next()) {
            const unsigned char* old = before.Next();
            if (old == nullptr || std::memcmp(block, old, kBlockSize) != 0) {
                ++changedBlocks;
                changedLz4 += static_cast<double>(Lz4Fragments(block, out));
            }
        }
        state.counters["blocks"] = blocks;
        state.counters["full_blocks_stored"] = fullBlocks;
        state.counters["full_bytes"] = fullBlocks * kBlockSize;
        state.counters["full_bytes_lz4"] = fullLz4;
        state.counters["incr_blocks_changed"] = changedBlocks;
        state.counters["incr_bytes"] = changedBlocks * kBlockSize;
        state.counters["incr_bytes_lz4"] = changedLz4;
    }
}
BENCHMARK(BlockLevel)->Iterations(1)->Unit(benchmark::kSecond);

// The segments of every block of an image cut, hashed and compressed, and
// the stored bytes of those not in `seen` (which gains them).
struct SegmentPass {
    double storedBytes = 0;
    double segments = 0;
    double newSegments = 0;
    double cpuSeconds = 0;
};

SegmentPass CutImage(const char* variable, std::unordered_set<std::string>& seen)
{
    bench::RawSegmenter segmenter;
    SegmentPass pass;
    bench::ImageBlocks image = Image(variable);
    const double start = CpuSeconds();
    for (const unsigned char* block = image.Next(); block != nullptr; block = image.Next()) {
        if (!segmenter.Segment(block, kBlockSize, true)) {
            fprintf(stderr, "dedupe_real_data_bench: SHA-1 failed\n");
            exit(1);
        }
        const bench::RawSegmentRecord* records = segmenter.Records();
        const uint32_t count = segmenter.Header().count;
        pass.segments += count;
        pass.storedBytes += sizeof(bench::RawBlockHeader) + count * sizeof(bench::RawSegmentRecord);
        for (uint32_t i = 0; i < count; ++i) {
            if (seen.emplace(reinterpret_cast<const char*>(records[i].sha1), sizeof records[i].sha1).second) {
                ++pass.newSegments;
                pass.storedBytes += records[i].stored;
            }
        }
    }
    pass.cpuSeconds = CpuSeconds() - start;
    return pass;
}

void SegmentLevel(benchmark::State& state)
{
    bench::DedupeRoot::Get();
    for (auto _ : state) {
        std::unordered_set<std::string> seen;
        const SegmentPass full = CutImage("DVK_REAL_DATA_FULL", seen);
        const SegmentPass incr = CutImage("DVK_REAL_DATA_INCR", seen);
        state.counters["full_bytes"] = full.storedBytes;
        state.counters["full_segments"] = full.segments;
        state.counters["full_new_segments"] = full.newSegments;
        state.counters["full_cpu_s"] = full.cpuSeconds;
        state.counters["incr_bytes"] = incr.storedBytes;
        state.counters["incr_segments"] = incr.segments;
        state.counters["incr_new_segments"] = incr.newSegments;
        state.counters["incr_cpu_s"] = incr.cpuSeconds;
    }
}
BENCHMARK(SegmentLevel)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
