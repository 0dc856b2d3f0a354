// Peak memory of a host that reads random blocks of a large, sparse image
// through the exported image functions (S3 service started by
// scripts/bench.sh). The read side loads block-map fragments into the
// process-wide block-map pool (VadozuMemPoolSnapFragmentSize KiB x
// VadozuMemPoolSnapFragmentNumber), recycling the least recently read one
// when the pool is full, so the memory it needs must stay within the pool
// whatever the disk size.
//
// Each case runs in fresh processes: one creates the image (one disk of the
// given size, a few data blocks and zero blocks, the rest never written)
// and saves it; another opens it, reads one data block, notes its resident
// size, reads random blocks of the whole disk and reports its high-water
// mark (VmHWM, and getrusage's ru_maxrss). Argument: disk size in GiB.
#include "dvksdk.h"
#include "s3_bench_env.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using bench::kBlockBytes;
using bench::S3Env;

constexpr uint64_t kDataBlocks = 8;
constexpr uint64_t kZeroBlocks = 8;
constexpr uint64_t kRandomReads = 4000;

const char kDisk[] = "d15c0000-0000-4000-8000-0000000000aa";

// What the reading process reports to the benchmark.
struct Figures {
    int code = -1;                  // 0, or the first unexpected result
    uint64_t baselineKiB = 0;       // VmRSS after open and one data-block read
    uint64_t peakKiB = 0;           // VmHWM after the random reads
    uint64_t maxRssKiB = 0;         // ru_maxrss after the random reads
    uint64_t elementSize = 0;       // block-map element, bytes
    uint64_t dataReads = 0;
    uint64_t zeroReads = 0;
    uint64_t neverWrittenReads = 0;
};

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); 0 when absent.
uint64_t StatusKiB(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, field.size() + 1, field + ":") == 0) {
            return std::strtoull(line.c_str() + field.size() + 1, nullptr, 10);
        }
    }
    return 0;
}

uint64_t EnvNumber(const char* name)
{
    const char* value = getenv(name);
    return value != nullptr ? std::strtoull(value, nullptr, 10) : 0;
}

// Which blocks the writer stores: data blocks spread over the disk, zero
// blocks beside them.
uint64_t DataIndex(uint64_t blocks, uint64_t i)
{
    return i * (blocks / kDataBlocks);
}
uint64_t ZeroIndex(uint64_t blocks, uint64_t i)
{
    return DataIndex(blocks, i) + 1;
}

// The writing process: creates and saves the image; its id into `id`.
int WriteImage(const std::string& path, uint64_t blocks, char* id)
{
    dvkBackendStorageInfo storage = S3Env::Get().Storage();
    dvkDataLayout layout = {0, 0};
    dvkDiskInfo disk;
    memset(&disk, 0, sizeof(disk));
    disk.diskSize = blocks * kBlockBytes;
    memcpy(disk.diskUUID, kDisk, sizeof(kDisk));
    std::string imagePath = path;
    dvkHandle handle = nullptr;
    int code = dvkCreateImage(&handle, imagePath.data(), &layout, &disk, 1, &storage);
    if (code != 0) {
        return code;
    }
    std::vector<char> zeros(kBlockBytes, 0);
    for (uint64_t i = 0; i < kDataBlocks && code == 0; ++i) {
        std::vector<char> data = bench::BlockData(i);
        dvkBlockInfo info = {data.data(), kBlockBytes, 0, 0};
        code = dvkWriteBlock(handle, disk.diskUUID, DataIndex(blocks, i), &info);
        dvkBlockInfo zero = {zeros.data(), kBlockBytes, 0, 0};
        code = code != 0 ? code : dvkWriteBlock(handle, disk.diskUUID, ZeroIndex(blocks, i), &zero);
    }
    code = code != 0 ? code : dvkGetImageUUID(handle, id, 36);
    code = code != 0 ? code : dvkCloseImage(handle);
    dvkClose(handle);
    return code;
}

// The reading process: opens the image, measures, deletes it.
Figures ReadImage(const std::string& path, uint64_t blocks, char* id)
{
    Figures figures;
    dvkBackendStorageInfo storage = S3Env::Get().Storage();
    dvkDataLayout layout = {0, 0};
    std::string imagePath = path;
    std::string disk = kDisk;  // the functions take char*
    dvkHandle handle = nullptr;
    figures.code = dvkOpenImage(&handle, imagePath.data(), id, &layout, &storage);
    if (figures.code != 0) {
        return figures;
    }
    unsigned int elementSize = 0;
    dvkGetElementSize(handle, &elementSize);
    figures.elementSize = elementSize;
    std::vector<char> block(kBlockBytes);
    dvkBlockInfo first = {block.data(), kBlockBytes, 0, 0};
    figures.code = dvkReadBlock(handle, disk.data(), DataIndex(blocks, 0), &first);
    figures.baselineKiB = StatusKiB("VmRSS");
    std::mt19937_64 random(blocks);
    for (uint64_t i = 0; i < kRandomReads && figures.code == 0; ++i) {
        const uint64_t index = random() % blocks;
        dvkBlockInfo info = {block.data(), kBlockBytes, 0, 0};
        const int code = dvkReadBlock(handle, disk.data(), index, &info);
        if (code == EC_VADOZU_BLOCK_NOT_BACKEDUP) {
            ++figures.neverWrittenReads;
        } else if (code != 0) {
            figures.code = code;
        } else if (info.realSize == 0) {
            ++figures.zeroReads;
        } else {
            ++figures.dataReads;
        }
    }
    figures.peakKiB = StatusKiB("VmHWM");
    struct rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) == 0) {
        figures.maxRssKiB = static_cast<uint64_t>(usage.ru_maxrss);
    }
    dvkCloseImage(handle);
    dvkClose(handle);
    const int deleted = dvkDeleteImage(imagePath.data(), id, &layout, &storage);
    figures.code = figures.code != 0 ? figures.code : deleted;
    return figures;
}

// Runs `body` in a child process that writes `size` bytes at `out` back
// through a pipe; false when the child did not deliver them.
template <class Body>
bool InChild(void* out, size_t size, Body body)
{
    int fds[2];
    if (pipe(fds) != 0) {
        return false;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::vector<char> result(size);
        body(result.data());
        const bool sent = write(fds[1], result.data(), size) == static_cast<ssize_t>(size);
        _exit(sent ? 0 : 1);
    }
    close(fds[1]);
    size_t got = 0;
    while (pid > 0 && got < size) {
        const ssize_t n = read(fds[0], static_cast<char*>(out) + got, size - got);
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    close(fds[0]);
    int status = 0;
    const bool exited = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return exited && got == size;
}

void ReadRandomBlocksPeakMemory(benchmark::State& state)
{
    const uint64_t blocks = static_cast<uint64_t>(state.range(0)) * 256;  // 4 MiB blocks per GiB
    const std::string path = S3Env::Get().ImagePath("memory_" + std::to_string(state.range(0)));
    Figures figures;
    for (auto _ : state) {
        struct Written {
            int code;
            char id[37];
        } written{};
        if (!InChild(&written, sizeof(written),
                     [&](char* out) {
                         Written result{};
                         result.code = WriteImage(path, blocks, result.id);
                         memcpy(out, &result, sizeof(result));
                     }) ||
            written.code != 0) {
            state.SkipWithError("creating the image failed");
            break;
        }
        if (!InChild(&figures, sizeof(figures),
                     [&](char* out) {
                         const Figures result = ReadImage(path, blocks, written.id);
                         memcpy(out, &result, sizeof(result));
                     }) ||
            figures.code != 0) {
            state.SkipWithError("reading the image failed");
            break;
        }
    }
    const double mib = 1024.0;
    const uint64_t poolKiB = EnvNumber("DVK_BENCH_POOL_KIB") * EnvNumber("DVK_BENCH_POOL_NUMBER");
    state.counters["blocks"] = static_cast<double>(blocks);
    state.counters["block_map_MiB"] = static_cast<double>(blocks * figures.elementSize) / mib / mib;
    state.counters["pool_MiB"] = static_cast<double>(poolKiB) / mib;
    state.counters["baseline_rss_MiB"] = static_cast<double>(figures.baselineKiB) / mib;
    state.counters["peak_rss_MiB"] = static_cast<double>(figures.peakKiB) / mib;
    state.counters["maxrss_MiB"] = static_cast<double>(figures.maxRssKiB) / mib;
    state.counters["growth_MiB"] = static_cast<double>(figures.peakKiB - figures.baselineKiB) / mib;
    state.counters["data_reads"] = static_cast<double>(figures.dataReads);
    state.counters["zero_reads"] = static_cast<double>(figures.zeroReads);
    state.counters["unwritten_reads"] = static_cast<double>(figures.neverWrittenReads);
}

}  // namespace

// 16 GiB: the whole block map fits the pool many times over; 256 GiB: it
// nearly fills it; 1 TiB (262144 blocks): it is three times the pool.
BENCHMARK(ReadRandomBlocksPeakMemory)
    ->ArgName("disk_GiB")
    ->Arg(16)
    ->Arg(256)
    ->Arg(1024)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv) || !S3Env::Get().Complete()) {
        return 2;
    }
    if (EnvNumber("DVK_BENCH_POOL_KIB") == 0 || EnvNumber("DVK_BENCH_POOL_NUMBER") == 0) {
        fprintf(stderr, "set DVK_BENCH_POOL_KIB and DVK_BENCH_POOL_NUMBER to the pool of conf/vadozu.conf\n");
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
