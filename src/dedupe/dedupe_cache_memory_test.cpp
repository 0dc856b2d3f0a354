// The object cache at its default sizes (about 630 MB of pools): a process
// that opens a domain pays resident memory only for the pool items it uses,
// and every item reads as zeros until then. The cache is built once per
// process and at the default sizes here: every test runs in a process of
// its own.
#include "dedupe_cache.h"
#include "dedupe_cache_pools.h"
#include "dedupe_cache_test_util.h"
#include "dedupe_domain_test_util.h"
#include "dedupe_ss.h"
#include "dedupe_test_util.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

namespace Dedupe {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;

// The process's resident bytes (/proc/self/statm, second field).
uint64_t ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0;
    uint64_t resident = 0;
    statm >> size >> resident;
    return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

template <class T>
bool AllZero(const T* first, size_t count)
{
    const auto* bytes = reinterpret_cast<const char*>(first);
    const size_t size = count * sizeof(T);
    return size == 0 || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, size - 1) == 0);
}

// Takes every item of the pool under one handle, the i-th under id(i),
// hands each value to `check` and gives them all back.
template <class Pool, class Id, class Check>
void ForEveryItem(Pool& pool, Id id, Check check)
{
    std::vector<typename Pool::PoolItem*> items;
    for (int i = 0; i < pool.GetSize(); ++i) {
        items.push_back(pool.AquireItem(7, id(static_cast<uint32_t>(i))));
        ASSERT_NE(items.back(), nullptr);
        check(items.back()->value);
    }
    for (auto* item : items) {
        EXPECT_EQ(pool.ReleaseItem(item, false), ENGINE_STATUS_SUCCESS);
    }
}

uint64_t ContainerIdOf(uint32_t i)
{
    return uint64_t{i} + 1;
}

class CacheMemoryTest : public DomainFixture {};

TEST_F(CacheMemoryTest, OpeningADomainTakesResidentMemoryOnlyForWhatItUses)
{
    Start();  // no pool size configured
    const uint64_t before = ResidentBytes();
    DedupeSS* facade = DedupeSS::AllocDedupeSS();
    ASSERT_NE(facade, nullptr);
    int32_t handle = 0;
    ASSERT_EQ(facade->OpenHandle(Domain(), "", handle, true), ENGINE_STATUS_SUCCESS);
    const uint64_t grown = ResidentBytes() - before;

    // The defaults: 512 blocks (80 KiB of segment records each), 1024
    // containers (72 KiB of entries each), 128 data buffers of 4 MiB.
    ASSERT_EQ(Cache::Blocks()->GetSize(), 512);
    ASSERT_EQ(Cache::Containers()->GetSize(), 1024);
    ASSERT_EQ(Cache::DataBuffers()->GetSize(), 128);
    EXPECT_LE(grown, 32 * kMiB) << "of a cache of about 630 MB";

    // A block through the domain uses some of the items.
    const std::vector<unsigned char> data = RandomBytes(kBlockSize, 5);
    ASSERT_EQ(facade->Write(handle, "block", reinterpret_cast<const char*>(data.data()), kBlockSize),
              ENGINE_STATUS_SUCCESS);
    std::vector<char> back(kBlockSize);
    uint32_t size = kBlockSize;
    ASSERT_EQ(facade->Read(handle, "block", back.data(), size), ENGINE_STATUS_SUCCESS);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin(),
                           [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; }));
    Stats stats;
    ASSERT_EQ(facade->CloseHandle(handle, &stats), ENGINE_STATUS_SUCCESS);
}

TEST_F(CacheMemoryTest, EveryItemReadsAsZerosBeforeItsFirstUse)
{
    Start();
    const DedupeParams* params = DedupeParams::GetInstance();
    ASSERT_NE(params, nullptr);
    ASSERT_NE(DedupeSS::AllocDedupeSS(), nullptr);

    ForEveryItem(*Cache::DataBuffers(), ContainerIdOf, [&](const DedupeDataBuffer& buffer) {
        ASSERT_NE(static_cast<char*>(buffer), nullptr);
        EXPECT_TRUE(AllZero(static_cast<char*>(buffer), params->blockSize));
    });
    ForEveryItem(*Cache::Containers(), ContainerIdOf, [&](const Container& container) {
        ASSERT_NE(container.m_segments, nullptr);
        EXPECT_TRUE(AllZero(container.m_segments.get(), params->maxSegmentsInContainer));
    });
    ForEveryItem(*Cache::Blocks(), BlockIdOf, [&](const Block& block) {
        ASSERT_NE(block.m_pSegmentMds, nullptr);
        EXPECT_TRUE(AllZero(block.m_pSegmentMds.get(), params->maxNumSegmentsPerBlock));
    });
}

}  // namespace
}  // namespace Dedupe
