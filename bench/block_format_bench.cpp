// Block writes and reads through the storage service's stored forms against
// the raw work they stand for: LZ4_compress_default / LZ4_decompress_safe
// over the same 4 MiB block plus open, write, fsync and close (or open,
// pread and close) of the object file. The repository lies on tmpfs where
// there is one, so that the comparison shows the layers' own cost.
// Argument: snap version 2 (one LZ4 block) or 3 (four 1 MiB fragments).
#include "block_format.h"
#include "file_system_ss.h"
#include "object_id.h"
#include "raw_fragments.h"
#include "scratch_repository.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <lz4.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

// The one object name used by every service write and read and by the ID benchmark.
const char kName[] = "11111111-2222-3333-4444-555555555555_snap/66666666-7777-8888-9999-000000000000_disk/"
                     "0000000000000001";

// Random, zeros, random and text-like megabytes: raw and compressed
// fragments side by side.
const std::vector<char>& Block()
{
    // Built on first call and shared by all benchmarks. The vector starts all zero, so the second
    // fragment stays zeros while this loop fills the first and third with generator bytes.
    static const std::vector<char> block = [] {
        std::vector<char> data(kBlockSize, 0);
        std::mt19937 random(7);
        for (uint32_t i = 0; i < kFragmentSize; ++i) {
            data[i] = static_cast<char>(random());
            data[2 * kFragmentSize + i] = static_cast<char>(random());
        }
        // The last fragment repeats this sentence, XORed with a value that steps every 4 KiB and
        // wraps after 8. For example, at i = 3 MiB + 5000, (i / 4096) & 7 is 769 & 7 = 1.
        const std::string text = "block maps name the image that stores each block; ";
        for (uint32_t i = 3 * kFragmentSize; i < kBlockSize; ++i) {
            data[i] = text[i % text.size()] ^ static_cast<char>((i / 4096) & 7);
        }
        return data;
    }();
    return block;
}

const std::string& Repository()
{
    // Created on first use and shared by the service handles and the raw object file, so both
    // forms land on the same file system.
    static const bench::ScratchRepository repository;
    return repository.Path();
}

// A compressing handle of the process's service.
struct Service {
    // Aborts on failure, since no benchmark can run without an open handle.
    Service()
    {
        service = CFileSystemSSForVADOZU::GetInstance(OBJECT_NO_CACHE_DATA);
        if (service == nullptr || service->OpenHandle(Repository(), "", false, true, handle) != 0) {
            abort();
        }
    }
    ~Service()
    {
        uint64_t total = 0;
        uint64_t task = 0;
        service->CloseHandle(handle, total, task);
    }
    FileSystemSS* service = nullptr;
    int32_t handle = 0;
};

// The record points into `buffer` without owning it, so the buffer must outlive every call made
// with the record.
BlockInfo Record(std::vector<char>& buffer, uint8_t snapVersion)
{
    BlockInfo record;
    record.blockName = kName;
    record.blockDataBuffer = buffer.data();
    record.bufferSize = static_cast<uint32_t>(buffer.size());
    record.snapVersion = snapVersion;
    return record;
}

// The raw form: the LZ4 block of the whole block, or the four parts.
// Returns the stored size and the three first part sizes.
size_t RawCompress(const char* block, char* out, uint8_t snapVersion, uint32_t* parts)
{
    // Versions below kFirstFragmentSnapVersion get one LZ4 block bounded by kBlockBound and leave
    // `parts` untouched; later versions are compressed part by part.
    if (snapVersion < kFirstFragmentSnapVersion) {
        return static_cast<size_t>(LZ4_compress_default(block, out, kBlockSize, kBlockBound));
    }
    return RawCompressFragments(block, out, parts);
}

void RawDecompress(const char* stored, size_t size, char* block, uint8_t snapVersion, const uint32_t* parts)
{
    if (snapVersion < kFirstFragmentSnapVersion) {
        // Any result other than exactly kBlockSize aborts, including LZ4's negative error code.
        if (LZ4_decompress_safe(stored, block, static_cast<int>(size), kBlockSize) != static_cast<int>(kBlockSize)) {
            abort();
        }
        return;
    }
    if (!RawDecompressFragments(stored, block, parts)) {
        abort();
    }
}

std::string RawPath()
{
    return Repository() + "/raw_object";
}

// Writes the raw form of the block as the raw object file; its size.
size_t StoreRaw(char* stored, uint8_t snapVersion, uint32_t* parts)
{
    // Setup for the read benchmarks, so there is no fsync; `stored` keeps the compressed bytes and
    // `parts` the part sizes.
    const size_t size = RawCompress(Block().data(), stored, snapVersion, parts);
    const int fd = open(RawPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, stored, size) != static_cast<ssize_t>(size)) {
        abort();
    }
    close(fd);
    return size;
}

// Needs a mutable copy of Block() because Record takes a non-const buffer.
void WriteService(benchmark::State& state)
{
    const uint8_t snapVersion = static_cast<uint8_t>(state.range(0));
    Service service;
    std::vector<char> block = Block();
    for (auto _ : state) {
        BlockInfo record = Record(block, snapVersion);
        if (service.service->Write(service.handle, record) != 0) {
            state.SkipWithError("write failed");
        }
    }
    // Counts uncompressed bytes, so each form's rate compares directly with its raw counterpart.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlockSize));
}

void WriteRaw(benchmark::State& state)
{
    const uint8_t snapVersion = static_cast<uint8_t>(state.range(0));
    std::vector<char> out(kBlockBound);
    uint32_t parts[kFragmentCount];
    for (auto _ : state) {
        // Compression and an fsynced, truncating write happen every iteration, so the raw side
        // pays the whole stored write each time.
        const size_t size = RawCompress(Block().data(), out.data(), snapVersion, parts);
        const int fd = open(RawPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || write(fd, out.data(), size) != static_cast<ssize_t>(size) || fsync(fd) != 0) {
            state.SkipWithError("write failed");
        }
        close(fd);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlockSize));
}

void ReadService(benchmark::State& state)
{
    const uint8_t snapVersion = static_cast<uint8_t>(state.range(0));
    Service service;
    std::vector<char> block = Block();
    // Stored once before timing so every read finds the object; a failed setup aborts.
    BlockInfo written = Record(block, snapVersion);
    if (service.service->Write(service.handle, written) != 0) {
        abort();
    }
    std::vector<char> out(kBlockSize);
    for (auto _ : state) {
        // Keeps the written record's fields but redirects the buffer to `out`, so reading never
        // overwrites the source block.
        BlockInfo record = written;
        record.blockDataBuffer = out.data();
        if (service.service->Read(service.handle, record) != 0) {
            state.SkipWithError("read failed");
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlockSize));
}

void ReadRaw(benchmark::State& state)
{
    const uint8_t snapVersion = static_cast<uint8_t>(state.range(0));
    std::vector<char> stored(kBlockBound);
    uint32_t parts[kFragmentCount];
    // Each iteration preads exactly `size` bytes from offset 0 and decompresses them with the same
    // version and part sizes.
    const size_t size = StoreRaw(stored.data(), snapVersion, parts);
    std::vector<char> in(kBlockBound);
    std::vector<char> out(kBlockSize);
    for (auto _ : state) {
        const int fd = open(RawPath().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || pread(fd, in.data(), size, 0) != static_cast<ssize_t>(size)) {
            state.SkipWithError("read failed");
        }
        close(fd);
        RawDecompress(in.data(), size, out.data(), snapVersion, parts);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlockSize));
}

// 4 KiB from the middle of the last, compressed fragment.
constexpr uint32_t kRangeOffset = 3 * kFragmentSize + 512 * 1024;
// With 1 MiB fragments, the range starts 3670016 bytes into the block, which is 524288 bytes into
// the last fragment, and ends inside that fragment.
constexpr uint32_t kRangeLength = 4096;

void RangeReadService(benchmark::State& state)
{
    Service service;
    std::vector<char> block = Block();
    // Snap version 3 stores the four parts separately, the layout RangeReadRaw reproduces.
    BlockInfo written = Record(block, 3);
    if (service.service->Write(service.handle, written) != 0) {
        abort();
    }
    std::vector<char> out(kRangeLength);
    for (auto _ : state) {
        BlockInfo record = written;
        record.blockDataBuffer = out.data();
        record.bufferSize = kRangeLength;
        record.offset = kRangeOffset;
        record.isOffsetRead = true;
        if (service.service->Read(service.handle, record) != 0) {
            state.SkipWithError("read failed");
        }
        benchmark::ClobberMemory();
    }
}

void RangeReadRaw(benchmark::State& state)
{
    std::vector<char> stored(kBlockBound);
    uint32_t parts[kFragmentCount];
    const size_t size = StoreRaw(stored.data(), 3, parts);
    // Parts lie one after another in the raw file. With part sizes a, b and c, the last part
    // starts at a + b + c and runs to the file's end.
    const size_t partOffset = parts[0] + parts[1] + parts[2];
    const size_t partSize = size - partOffset;
    std::vector<char> in(kFragmentSize);
    std::vector<char> fragment(kFragmentSize);
    std::vector<char> out(kRangeLength);
    for (auto _ : state) {
        const int fd = open(RawPath().c_str(), O_RDONLY | O_CLOEXEC);
        // Reads only the last part's bytes, decompresses it whole and copies the range out of it.
        const ssize_t read = fd < 0 ? -1 : pread(fd, in.data(), partSize, static_cast<off_t>(partOffset));
        if (read != static_cast<ssize_t>(partSize) ||
            LZ4_decompress_safe(in.data(), fragment.data(), static_cast<int>(partSize), kFragmentSize) !=
                static_cast<int>(kFragmentSize)) {
            state.SkipWithError("read failed");
        }
        close(fd);
        memcpy(out.data(), fragment.data() + kRangeOffset % kFragmentSize, kRangeLength);
        benchmark::ClobberMemory();
    }
}

void ObjectName(benchmark::State& state)
{
    for (auto _ : state) {
        const ID id(kName);
        benchmark::DoNotOptimize(id.c_str[0]);
    }
}

}  // namespace

// Arguments are snap versions 2 and 3; wall-clock time counts the file I/O.
BENCHMARK(WriteService)->Arg(2)->Arg(3)->UseRealTime();
BENCHMARK(WriteRaw)->Arg(2)->Arg(3)->UseRealTime();
BENCHMARK(ReadService)->Arg(2)->Arg(3)->UseRealTime();
BENCHMARK(ReadRaw)->Arg(2)->Arg(3)->UseRealTime();
BENCHMARK(RangeReadService)->UseRealTime();
BENCHMARK(RangeReadRaw)->UseRealTime();
BENCHMARK(ObjectName);

BENCHMARK_MAIN();
