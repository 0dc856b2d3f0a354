// The cache's pools: built once, forgotten per handle, and the block counters.
#include "dedupe_cache.h"

#include "dedupe_cache_pools.h"
#include "log_proxy.h"

#include <mutex>
#include <new>

namespace Dedupe {
namespace Cache {

namespace {

// Published once built: the accessors read them without the cache's mutex.
std::atomic<BlockPool*> s_pBlocks{nullptr};
std::atomic<ContainerPool*> s_pContainers{nullptr};
std::atomic<DataBufferPool*> s_pDataBuffers{nullptr};
std::mutex s_mutex;  // serialises Init and Delete
// Shared by every caller of Count; GetBlockStats copies it and sets it back to 0.
CacheCounters s_cacheCounters;

// Whether the pool was built with all `count` items.
template <class Pool>
bool Built(const Pool* pool, int count)
{
    // A null pool (a nothrow new that failed) is not built, and neither is a pool whose GetSize
    // differs from count; e.g. asking for 100 and getting GetSize 100 passes.
    return pool != nullptr && pool->GetSize() == count;
}

template <class Pool>
void Destroy(std::atomic<Pool*>& pool)
{
    // Null is swapped in before the delete, so accessors that load the pointer afterwards find no
    // pool; deleting null does nothing, so this also runs on pools never built.
    delete pool.exchange(nullptr, std::memory_order_acq_rel);
}

// One pool's part of CloseHandle: 0, or the failure that the cache reports.
template <class Pool>
EngineRetCode ClosePool(Pool* pool, uint32_t handle, const char* name)
{
    // A missing pool counts as a failure rather than being skipped, so CloseHandle before Init or
    // after Delete returns DEDUPE_GENERAL_ERROR.
    if (pool == nullptr) {
        DVK_LOG(ERR, kModule) << name << " is NULL";
        return DEDUPE_GENERAL_ERROR;
    }
    const EngineRetCode result = pool->CloseHandle(handle);
    if (result != ENGINE_STATUS_SUCCESS) {
        DVK_LOG(ERR, kModule) << name << "->CloseHandle failed, handle=" << handle << ", rc=" << result;
    }
    return result;
}

}  // namespace

CacheCounters::CacheCounters()
{
    // Every counter starts at 0 rather than at an unspecified value.
    Reset();
}

CacheCounters::CacheCounters(const CacheCounters& other)
{
    *this = other;
}

CacheCounters& CacheCounters::operator=(const CacheCounters& other)
{
    // Each counter is loaded and stored on its own, so a copy taken while Inc runs may mix values
    // from different moments.
    for (int i = 0; i < CACHE_COUNTER_MAX; ++i) {
        counters[i].store(other.counters[i].load());
    }
    return *this;
}

void CacheCounters::Inc(CacheCounterTypes type)
{
    // type indexes the array directly, so it must be below CACHE_COUNTER_MAX.
    counters[type].fetch_add(1);
}

void CacheCounters::Reset()
{
    for (std::atomic<int32_t>& counter : counters) {
        counter.store(0);
    }
}

BlockPool* Blocks()
{
    // The acquire load pairs with the release stores in InitAlloc, so a non-null pointer sees a
    // fully constructed pool.
    return s_pBlocks.load(std::memory_order_acquire);
}

ContainerPool* Containers()
{
    return s_pContainers.load(std::memory_order_acquire);
}

DataBufferPool* DataBuffers()
{
    return s_pDataBuffers.load(std::memory_order_acquire);
}

void Count(CacheCounterTypes type)
{
    s_cacheCounters.Inc(type);
}

EngineRetCode Init(int nBlockObjects, int nContainers, int nDataBuffers)
{
    const std::lock_guard<std::mutex> lock(s_mutex);
    // A zero count gets the same code as an existing cache; e.g. Init(10, 0, 5) returns
    // DEDUPE_ALREADY_INITIALIZED and builds nothing.
    if (Blocks() != nullptr || Containers() != nullptr || DataBuffers() != nullptr || nBlockObjects == 0 ||
        nContainers == 0 || nDataBuffers == 0) {
        return DEDUPE_ALREADY_INITIALIZED;
    }
    return InitAlloc(nBlockObjects, nContainers, nDataBuffers);
}

EngineRetCode InitAlloc(int nBlockObjects, int nContainers, int nDataBuffers)
{
    // nothrow new gives null instead of throwing, so a failed allocation reaches the Built checks
    // below.
    auto* blocks = new (std::nothrow) BlockPool(nBlockObjects);
    auto* containers = new (std::nothrow) ContainerPool(nContainers);
    auto* dataBuffers = new (std::nothrow) DataBufferPool(nDataBuffers);
    // The pools are published before they are checked; on a failure DeleteInternal destroys all
    // three, so no partial set stays behind.
    s_pBlocks.store(blocks, std::memory_order_release);
    s_pContainers.store(containers, std::memory_order_release);
    s_pDataBuffers.store(dataBuffers, std::memory_order_release);

    // The first pool that is not built names the failure; e.g. blocks built but containers short
    // gives the containers message.
    const char* failure = !Built(blocks, nBlockObjects)        ? "s_pBlocks Allocation failed"
                          : !Built(containers, nContainers)    ? "s_pContainers Allocation failed"
                          : !Built(dataBuffers, nDataBuffers) ? "s_pDataBuffers Allocation failed"
                                                              : nullptr;
    if (failure != nullptr) {
        DVK_LOG(ERR, kModule) << failure;
        // Init already holds s_mutex here, so the unlocked variant is called; Delete would lock
        // s_mutex a second time.
        DeleteInternal();
        return DEDUPE_ALLOC_FAILED;
    }
    return ENGINE_STATUS_SUCCESS;
}

EngineRetCode Delete()
{
    const std::lock_guard<std::mutex> lock(s_mutex);
    return DeleteInternal();
}

EngineRetCode DeleteInternal()
{
    Destroy(s_pBlocks);
    Destroy(s_pContainers);
    Destroy(s_pDataBuffers);
    return ENGINE_STATUS_SUCCESS;
}

EngineRetCode CloseHandle(uint32_t handle)
{
    EngineRetCode result = ENGINE_STATUS_SUCCESS;
    // The braced list runs the three closes left to right before the loop starts, so every pool is
    // visited even after one of them fails.
    for (const EngineRetCode pool : {ClosePool(Blocks(), handle, "s_pBlocks"),
                                     ClosePool(Containers(), handle, "s_pContainers"),
                                     ClosePool(DataBuffers(), handle, "s_pDataBuffers")}) {
        if (pool != ENGINE_STATUS_SUCCESS) {
            // A later failure overwrites an earlier one; e.g. blocks failing and data buffers
            // failing returns the data buffers' code.
            result = pool;
        }
    }
    return result;
}

CacheCounters GetBlockStats()
{
    // The copy is taken before Reset, so the returned counts are those gathered since the previous
    // call.
    const CacheCounters copy = s_cacheCounters;
    s_cacheCounters.Reset();
    return copy;
}

}  // namespace Cache
}  // namespace Dedupe
