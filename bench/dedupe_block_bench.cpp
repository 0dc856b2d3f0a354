// A deduplicated block's segmentation and its metadata object against the raw
// work they stand for, each pair in alternation (alternation.h):
//   SegmentBlock of 4 MiB of random data without a hint: OpenSSL SHA-1 over
//     the block plus ISA-L's CRC-32 (the content-defined cutting is the
//     library's own extra);
//   SegmentBlock of the same block, all of it clean against a hint block of
//     the same content: the CRC-32 alone;
//   SaveBlockMd / LoadBlockMd of the block's object (about 1000 segments):
//     open, write, fsync and close / open, read and close of as many bytes,
//     on tmpfs where there is one.
#include "alternation.h"
#include "block_format.h"
#include "dedupe_bench_root.h"
#include "dedupe_block.h"
#include "dedupe_handle_info.h"
#include "file_system_manager.h"
#include "raw_files.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <isa-l/crc.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

const bench::DedupeRoot& Root()
{
    return bench::DedupeRoot::Get();
}

std::vector<unsigned char>& Data()
{
    static std::vector<unsigned char> data = [] {
        std::vector<unsigned char> bytes(kBlockSize);
        std::mt19937 random(5);
        for (unsigned char& c : bytes) {
            c = static_cast<unsigned char>(random());
        }
        return bytes;
    }();
    return data;
}

bool Segment(Dedupe::Block& block, Dedupe::Block* hint, const CleanRanges& ranges)
{
    block.Reset();
    return block.SegmentBlock(Data().data(), kBlockSize, hint, ranges) == ENGINE_STATUS_SUCCESS;
}

bool RawSha1AndCrc()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool ok = EVP_Digest(Data().data(), kBlockSize, digest, &length, EVP_sha1(), nullptr) == 1;
    benchmark::DoNotOptimize(crc32_gzip_refl(0, Data().data(), kBlockSize));
    return ok;
}

// Argument: 0 no hint, 1 the whole block clean against a hint of the same
// content.
void SegmentBlockAlternating(benchmark::State& state)
{
    Root();
    const bool withHint = state.range(0) != 0;
    Dedupe::Block hint;
    Dedupe::Block block;
    const CleanRanges whole{{0, kBlockSize}};
    if (!Segment(hint, nullptr, {})) {
        abort();
    }
    bench::CallTimes library;
    bench::CallTimes reference;
    uint64_t iteration = 0;
    for (auto _ : state) {
        const bool ok = bench::Alternate(
            iteration++, library, [&] { return withHint ? Segment(block, &hint, whole) : Segment(block, nullptr, {}); },
            reference, [&] {
                if (withHint) {
                    benchmark::DoNotOptimize(crc32_gzip_refl(0, Data().data(), kBlockSize));
                    return true;
                }
                return RawSha1AndCrc();
            });
        if (!ok) {
            state.SkipWithError("segmentation failed");
            break;
        }
    }
    bench::ReportLibrary(state, library);
    bench::ReportReference(state, withHint ? "raw_crc" : "raw_sha1_crc", library, reference);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlockSize);
}
BENCHMARK(SegmentBlockAlternating)->ArgName("hint")->Arg(0)->Arg(1)->UseRealTime();

// A segmented block and a domain's blocks store.
struct SavedBlock {
    SavedBlock()
    {
        info.blockOBM = &store;
        info.stats.RegisterGuiStatistics("");
        Dedupe::BlockId id;
        id.Set("0123456789abcdefghij");
        if (!Segment(block, nullptr, {})) {
            abort();
        }
        block.SetId(id);
        if (block.SaveBlockMd(info) != ENGINE_STATUS_SUCCESS) {
            abort();
        }
        const std::string name = id.ToString();
        size = std::filesystem::file_size(Root().Path() + "/blocks/" + name.substr(0, 2) + "/" + name);
        bytes.assign(size, 'b');
    }

    TXC::CFileSystemManagerForVADOZU store{Root().Path() + "/blocks", false, Root().Path(), OBJECT_NO_CACHE_DATA};
    Dedupe::HandleInfo info;
    Dedupe::Block block;
    size_t size = 0;
    std::vector<char> bytes;
};

std::string RawPath()
{
    return Root().Path() + "/raw_object";
}

bool RawWrite(const std::vector<char>& bytes)
{
    return bench::RawWriteFile(RawPath(), bytes.data(), bytes.size());
}

bool RawRead(std::vector<char>& bytes)
{
    const int fd = open(RawPath().c_str(), O_RDONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && read(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (fd >= 0) {
        close(fd);
    }
    return ok;
}

void SaveBlockMdAlternating(benchmark::State& state)
{
    Root();
    SavedBlock saved;
    bench::CallTimes library;
    bench::CallTimes reference;
    uint64_t iteration = 0;
    for (auto _ : state) {
        if (!bench::Alternate(
                iteration++, library, [&] { return saved.block.SaveBlockMd(saved.info) == ENGINE_STATUS_SUCCESS; },
                reference, [&] { return RawWrite(saved.bytes); })) {
            state.SkipWithError("write failed");
            break;
        }
    }
    bench::ReportLibrary(state, library);
    bench::ReportReference(state, "raw", library, reference);
    state.counters["object_bytes"] = static_cast<double>(saved.size);
}
BENCHMARK(SaveBlockMdAlternating)->UseRealTime();

void LoadBlockMdAlternating(benchmark::State& state)
{
    Root();
    SavedBlock saved;
    if (!RawWrite(saved.bytes)) {
        abort();
    }
    Dedupe::Block loaded;
    std::vector<char> in(saved.size);
    bench::CallTimes library;
    bench::CallTimes reference;
    uint64_t iteration = 0;
    for (auto _ : state) {
        if (!bench::Alternate(
                iteration++, library,
                [&] { return loaded.LoadBlockMd(saved.block.GetId(), saved.info) == ENGINE_STATUS_SUCCESS; },
                reference, [&] { return RawRead(in); })) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    bench::ReportLibrary(state, library);
    bench::ReportReference(state, "raw", library, reference);
    state.counters["object_bytes"] = static_cast<double>(saved.size);
}
BENCHMARK(LoadBlockMdAlternating)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
