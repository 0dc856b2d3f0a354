// Memory and time of the recount that the opening of a deduplication domain
// runs when it finds the domain left in use, against the same opening of the
// same domain without a recount.
//
// The domain is laid out with the engine's own writers, without data (the
// recount reads block and container metadata only; each data object is one
// byte): N distinct segments of 4 KiB, 1024 per block, each block's first
// half in one container and its second half in the next, so that each
// container holds 1024 entries of two blocks. Argument: N.
//
// Every C++ allocation of the process is counted (operator new and delete
// below): `RecountPeakHeap` is the highest heap in use during the opening
// with the recount, less the highest during the opening without it;
// `OpenPeakHeap` is the latter, above what the process held before it. The
// time of each opening is taken once, on tmpfs where there is one.
#include "dedupe_bench_root.h"
#include "dedupe_block.h"
#include "dedupe_cache.h"
#include "dedupe_container.h"
#include "dedupe_handle.h"
#include "dedupe_segmentation.h"
#include "repo_layout.h"
#include "test_temp_dir.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <string>

namespace {

std::atomic<int64_t> g_heap{0};
std::atomic<int64_t> g_peak{0};

void* Counted(void* p)
{
    if (p != nullptr) {
        const int64_t now = g_heap += static_cast<int64_t>(malloc_usable_size(p));
        int64_t peak = g_peak.load();
        while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
        }
    }
    return p;
}

void Release(void* p)
{
    if (p != nullptr) {
        g_heap -= static_cast<int64_t>(malloc_usable_size(p));
        free(p);
    }
}

}  // namespace

void* operator new(size_t size)
{
    void* p = Counted(malloc(size == 0 ? 1 : size));
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}
void* operator new[](size_t size)
{
    return operator new(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return Counted(malloc(size == 0 ? 1 : size));
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return Counted(malloc(size == 0 ? 1 : size));
}
void operator delete(void* p) noexcept
{
    Release(p);
}
void operator delete[](void* p) noexcept
{
    Release(p);
}
void operator delete(void* p, size_t) noexcept
{
    Release(p);
}
void operator delete[](void* p, size_t) noexcept
{
    Release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    Release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    Release(p);
}

namespace {

using Dedupe::Block;
using Dedupe::BlockId;
using Dedupe::Container;
using Dedupe::Handle;

constexpr uint32_t kSegmentBytes = 4096;
constexpr uint32_t kSegmentsPerBlock = 1024;
constexpr int32_t kHandle = 5;

// The fingerprint of segment `n`: distinct for every n.
void Fingerprint(uint64_t n, char* H)
{
    std::memset(H, 0, sizeof(Dedupe::SegmentMD::H));
    std::memcpy(H, &n, sizeof(n));
    H[sizeof(Dedupe::SegmentMD::H) - 1] = 'S';
}

uint64_t ContainerId(uint64_t c)
{
    return 0x100000 + c;
}

// Block b keeps its first half in container b and its second half in
// container b + 1 (container 0 after the last block); container c holds the
// second half of block c - 1, then the first half of block c.
bool LayOut(Handle& handle, uint64_t blocks)
{
    Dedupe::HandleInfo& info = handle.TEST_Info();
    const uint32_t half = kSegmentsPerBlock / 2;
    for (uint64_t b = 0; b < blocks; ++b) {
        Block block;
        BlockId id;
        Dedupe::CalcBlockId("block-" + std::to_string(b), id);
        block.SetId(id);
        block.m_header.blockSize = kSegmentsPerBlock * kSegmentBytes;
        block.m_header.containerIdsIndex = 2;
        block.m_pContainerIds[0] = ContainerId(b);
        block.m_pContainerIds[1] = ContainerId((b + 1) % blocks);
        block.m_pSizeInContainers[0] = block.m_pSizeInContainers[1] = half * kSegmentBytes;
        for (uint32_t i = 0; i < kSegmentsPerBlock; ++i) {
            Dedupe::SegmentMD& segment = block.m_pSegmentMds[i];
            segment.offset = i * kSegmentBytes;
            segment.size = kSegmentBytes;
            segment.containerId = block.m_pContainerIds[i < half ? 0 : 1];
            Fingerprint(b * kSegmentsPerBlock + i, segment.H);
        }
        block.m_header.segmentIndex = kSegmentsPerBlock;
        if (block.SaveBlockMd(info) != ENGINE_STATUS_SUCCESS) {
            return false;
        }
    }
    for (uint64_t c = 0; c < blocks; ++c) {
        Container container;
        container.Reset();
        container.SetId(ContainerId(c));
        const uint64_t previous = (c + blocks - 1) % blocks;
        for (uint32_t j = 0; j < kSegmentsPerBlock; ++j) {
            const uint64_t n = j < half ? previous * kSegmentsPerBlock + half + j : c * kSegmentsPerBlock + j - half;
            Dedupe::ContainerMdSegment& entry = container.m_segments[j];
            entry.offset = j * kSegmentBytes;
            entry.size = entry.compressedSize = kSegmentBytes;
            entry.refCount = 1;
            Fingerprint(n, entry.H);
        }
        container.m_header.segmentIndex = kSegmentsPerBlock;
        container.m_header.dataSize = kSegmentsPerBlock * kSegmentBytes;
        bool useVpp = false;
        const TXC::SharedStorageObj data =
            info.dataOBM->Get(Dedupe::ContainerIdText(ContainerId(c)) + Dedupe::kContainerDataSuffix, 0);
        if (data == nullptr || data->Write("d", 1, useVpp) != 1 ||
            container.SaveContainerMD(info) != ENGINE_STATUS_SUCCESS) {
            return false;
        }
    }
    return true;
}

struct Opening {
    int64_t peak = 0;  // the highest heap above the start, bytes
    double seconds = 0;
};

Opening Open(Handle& handle, const std::string& domain)
{
    const int64_t start = g_heap.load();
    g_peak = start;
    const auto begin = std::chrono::steady_clock::now();
    if (handle.OpenDomain(domain, "", kHandle, false) != ENGINE_STATUS_SUCCESS) {
        fprintf(stderr, "opening the domain failed\n");
        abort();
    }
    const auto end = std::chrono::steady_clock::now();
    return {g_peak.load() - start, std::chrono::duration<double>(end - begin).count()};
}

void Close(Handle& handle)
{
    if (handle.CloseDomain(nullptr) != ENGINE_STATUS_SUCCESS) {
        fprintf(stderr, "closing the domain failed\n");
        abort();
    }
}

void Recount(benchmark::State& state)
{
    const uint64_t segments = static_cast<uint64_t>(state.range(0));
    const uint64_t blocks = segments / kSegmentsPerBlock;
    const bench::DedupeRoot& root = bench::DedupeRoot::Get();
    // Once per process: a later case finds it built.
    (void)Dedupe::Cache::Init(64, 128, 32);
    const TempDir dir(root.Path());
    const std::string domain = dir.Path() + "/domain";
    {
        Handle handle;
        if (handle.OpenDomain(domain, "", kHandle, false) != ENGINE_STATUS_SUCCESS || !LayOut(handle, blocks)) {
            state.SkipWithError("laying out the domain failed");
            return;
        }
        Close(handle);
    }
    Opening plain;
    Opening recount;
    for (auto _ : state) {
        {
            Handle handle;
            plain = Open(handle, domain);
            Close(handle);
        }
        std::ofstream(domain + "/" + RepoLayout::kDedupeInUseMarkerName).flush();
        Handle handle;
        recount = Open(handle, domain);
        Close(handle);
    }
    state.counters["Segments"] = static_cast<double>(segments);
    state.counters["Blocks"] = static_cast<double>(blocks);
    state.counters["OpenPeakHeap"] = static_cast<double>(plain.peak);
    state.counters["RecountPeakHeap"] = static_cast<double>(recount.peak - plain.peak);
    state.counters["OpenSeconds"] = plain.seconds;
    state.counters["RecountOpenSeconds"] = recount.seconds;
}

BENCHMARK(Recount)->Arg(1 << 16)->Arg(1 << 20)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
