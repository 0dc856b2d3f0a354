// What a full and an incremental image of real data cost to store, cut into
// 4 MiB blocks: the images are two ext4 file systems of part of /usr, the
// second after files were replaced and added (scripts/bench_real_data.sh
// makes them and names them in DVK_REAL_DATA_FULL and DVK_REAL_DATA_INCR).
// Each benchmark runs once over both images and reports bytes as counters:
//   BlockLevel: the images without deduplication, as the block layouts
//     store them: the non-zero blocks of the full image, the blocks of the
//     incremental image that differ from the full image's block at the same
//     place; raw and as four LZ4 fragments each.
//   SegmentLevel: the raw work of deduplication with the engine's
//     content-defined cutting (raw_dedupe.h) over every block of the full
//     image, then of the incremental one: the LZ4 bytes of the segments not
//     seen before plus a record per segment, and the CPU time of the work.
//   ImageEngine: both images written through the engine into one domain
//     with compression, the incremental's blocks naming the full image's
//     block at the same place as hint; argument "ranges" 1 passes the
//     unchanged 4 KiB pages as clean ranges, as changed-block tracking
//     would, 0 none. The bytes of the domain's files after each image,
//     and the times of the writes. Every block is read back and compared.
#include "alternation.h"
#include "dedupe_bench_root.h"
#include "dedupe_engine_domain.h"
#include "raw_dedupe.h"
#include "raw_fragments.h"

#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

const char* ImagePath(const char* variable)
{
    const char* path = getenv(variable);
    if (path == nullptr || *path == '\0') {
        fprintf(stderr, "dedupe_real_data_bench: %s names no image (run scripts/bench_real_data.sh)\n", variable);
        exit(2);
    }
    return path;
}

// Reads an image block by block; a short last block is filled with zeros.
class ImageBlocks {
public:
    explicit ImageBlocks(const char* variable) : m_file(ImagePath(variable), std::ios::binary), m_block(kBlockSize)
    {
        if (!m_file) {
            fprintf(stderr, "dedupe_real_data_bench: cannot open %s\n", ImagePath(variable));
            exit(2);
        }
    }
    // The next block, null at the end.
    const unsigned char* Next()
    {
        m_file.read(reinterpret_cast<char*>(m_block.data()), kBlockSize);
        const std::streamsize got = m_file.gcount();
        if (got <= 0) {
            return nullptr;
        }
        std::memset(m_block.data() + got, 0, kBlockSize - static_cast<size_t>(got));
        return m_block.data();
    }

private:
    std::ifstream m_file;
    std::vector<unsigned char> m_block;
};

bool IsZero(const unsigned char* block)
{
    return block[0] == 0 && std::memcmp(block, block + 1, kBlockSize - 1) == 0;
}

// The process's CPU time, helper threads included (leveldb compacts in one).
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
        ImageBlocks full("DVK_REAL_DATA_FULL");
        for (const unsigned char* block = full.Next(); block != nullptr; block = full.Next()) {
            ++blocks;
            if (!IsZero(block)) {
                ++fullBlocks;
                fullLz4 += static_cast<double>(Lz4Fragments(block, out));
            }
        }
        // The two images side by side; a block past the full image's end differs.
        ImageBlocks before("DVK_REAL_DATA_FULL");
        ImageBlocks after("DVK_REAL_DATA_INCR");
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
    ImageBlocks image(variable);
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

// The clean ranges of `block` against `before`: the 4 KiB pages that did not
// change, joined where they touch.
CleanRanges UnchangedPages(const unsigned char* block, const unsigned char* before)
{
    constexpr uint32_t kPage = 4096;
    CleanRanges ranges;
    for (uint32_t offset = 0; offset < kBlockSize; offset += kPage) {
        if (std::memcmp(block + offset, before + offset, kPage) != 0) {
            continue;
        }
        if (!ranges.empty() && ranges.back().start + ranges.back().size == offset) {
            ranges.back().size += kPage;
        } else {
            ranges.emplace_back(offset, kPage);
        }
    }
    return ranges;
}

std::string BlockName(const char* image, uint32_t index)
{
    return std::string(image) + "_" + std::to_string(index);
}

struct EnginePass {
    double seconds = 0;
    double cpuSeconds = 0;
    double storedBytes = 0;
};

// Writes every block of the image named by `variable` as <image>_<index>;
// `hintFrom` (or null) names the variable of the image whose block at the
// same place is the hint.
EnginePass WriteImage(bench::EngineDomain& domain, const char* variable, const char* image, const char* hintFrom,
                      const char* hintImage, bool ranges)
{
    ImageBlocks blocks(variable);
    std::unique_ptr<ImageBlocks> hints(hintFrom != nullptr ? new ImageBlocks(hintFrom) : nullptr);
    EnginePass pass;
    bench::CallTimes times;
    const double before = static_cast<double>(domain.StoredBytes());
    uint32_t index = 0;
    for (const unsigned char* block = blocks.Next(); block != nullptr; block = blocks.Next(), ++index) {
        const unsigned char* hint = hints ? hints->Next() : nullptr;
        const CleanRanges clean = hint != nullptr && ranges ? UnchangedPages(block, hint) : CleanRanges();
        const double cpu = CpuSeconds();
        const bool ok = times.Time([&] {
            return hint != nullptr ? domain.Write(BlockName(image, index), block, BlockName(hintImage, index), clean)
                                   : domain.Write(BlockName(image, index), block);
        });
        pass.cpuSeconds += CpuSeconds() - cpu;
        if (!ok) {
            fprintf(stderr, "dedupe_real_data_bench: writing block %u of %s failed\n", index, image);
            exit(1);
        }
    }
    pass.seconds = times.Real() / 1e9;
    pass.storedBytes = static_cast<double>(domain.StoredBytes()) - before;
    return pass;
}

// Reads every block of the image back and compares it with the image file.
void CheckImage(bench::EngineDomain& domain, const char* variable, const char* image)
{
    ImageBlocks blocks(variable);
    std::vector<unsigned char> out(kBlockSize);
    uint32_t index = 0;
    for (const unsigned char* block = blocks.Next(); block != nullptr; block = blocks.Next(), ++index) {
        if (!domain.Read(BlockName(image, index), out.data()) || std::memcmp(out.data(), block, kBlockSize) != 0) {
            fprintf(stderr, "dedupe_real_data_bench: block %u of %s reads back wrong\n", index, image);
            exit(1);
        }
    }
}

void ImageEngine(benchmark::State& state)
{
    const bool ranges = state.range(0) != 0;
    for (auto _ : state) {
        bench::EngineDomain domain(true);
        const EnginePass full = WriteImage(domain, "DVK_REAL_DATA_FULL", "full", nullptr, nullptr, ranges);
        const EnginePass incr =
            WriteImage(domain, "DVK_REAL_DATA_INCR", "incr", "DVK_REAL_DATA_FULL", "full", ranges);
        CheckImage(domain, "DVK_REAL_DATA_FULL", "full");
        CheckImage(domain, "DVK_REAL_DATA_INCR", "incr");
        state.counters["full_bytes"] = full.storedBytes;
        state.counters["full_s"] = full.seconds;
        state.counters["full_cpu_s"] = full.cpuSeconds;
        state.counters["incr_bytes"] = incr.storedBytes;
        state.counters["incr_s"] = incr.seconds;
        state.counters["incr_cpu_s"] = incr.cpuSeconds;
    }
}
BENCHMARK(ImageEngine)->ArgName("ranges")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
