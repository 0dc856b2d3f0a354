// The object cache of the deduplication engine: three fixed pools (block
// metadata objects, containers and container data buffers), built once per
// process, and the scoped accessors through which every operation takes,
// locks, loads and gives back the objects it works on.
//
// An accessor is a local object of one operation. Its constructor takes the
// items of one key of one handle, locks the item shared or exclusive for its
// whole life, brings the value into a usable state and records a status; a
// caller tests Status() and the object pointer together. The cache never
// saves an object: the operation that changed it does.
//
// Lock order inside an accessor: the pool's mutex (only inside acquisition
// and release), then the item's rw_mutex, then the item's mutex; nothing
// waits for an item lock while a pool mutex is held.
#ifndef DVK_DEDUPE_DEDUPE_CACHE_H
#define DVK_DEDUPE_DEDUPE_CACHE_H

#include "dedupe_block.h"
#include "dedupe_container.h"
#include "dedupe_data_buffer.h"
#include "dedupe_defs.h"
#include "dedupe_handle_info.h"
#include "dedupe_object_pool.h"
#include "engine_ret_code.h"

#include <atomic>
#include <cstdint>

namespace Dedupe {
namespace Cache {

using BlockPool = ObjectPool<BlockId, Block>;
using ContainerPool = ObjectPool<uint64_t, Container>;
using DataBufferPool = ObjectPool<uint64_t, DedupeDataBuffer>;

enum CacheCounterTypes : int {
    BLOCK_HIT = 0,             // a block open that ends with the block loaded
    BLOCK_MISS = 1,            // a block open that finds the block not loaded
    BLOCK_FORCED_MISS = 2,     // a block writer constructed
    BLOCK_FORCED_DISCARD = 3,  // a block writer's release that asks to drop its item
    CACHE_COUNTER_MAX = 4,
};

struct CacheCounters {
    CacheCounters();
    CacheCounters(const CacheCounters& other);
    CacheCounters& operator=(const CacheCounters& other);

    void Inc(CacheCounterTypes type);
    void Reset();

    std::atomic<int32_t> counters[CACHE_COUNTER_MAX];
};

// Builds the three pools once: 21 (DEDUPE_ALREADY_INITIALIZED) when they
// exist or a count is 0, 13 (no pool left) when one cannot be built whole.
EngineRetCode Init(int nBlockObjects, int nContainers, int nDataBuffers);
// The building step of Init; the caller holds the cache's mutex.
EngineRetCode InitAlloc(int nBlockObjects, int nContainers, int nDataBuffers);
// Destroys the pools; no accessor may run meanwhile. 0.
EngineRetCode Delete();
// Destroys whichever pools exist; the caller holds the cache's mutex. 0.
EngineRetCode DeleteInternal();
// Forgets one handle's keys in all three pools: 0, or 9 when a pool does not
// exist or holds an item of the handle (the other pools are still visited).
EngineRetCode CloseHandle(uint32_t handle);
// The block counters, which start again from 0.
CacheCounters GetBlockStats();

// A block being written: taken exclusively, while it does not exist yet.
class NewBlock {
public:
    NewBlock(HandleInfo& info, BlockId id);
    ~NewBlock();
    NewBlock(const NewBlock&) = delete;
    NewBlock& operator=(const NewBlock&) = delete;

    Block* GetBlock() const
    {
        return m_pItem != nullptr ? &m_pItem->value : nullptr;
    }
    EngineRetCode Status() const
    {
        return m_status;
    }
    // Marks the block unusable for every waiting opener; 9 without an item.
    EngineRetCode Invalidate();
    // Gives the item back now; 9 when none is held.
    EngineRetCode Delete(bool discard);

private:
    BlockPool::PoolItem* m_pItem = nullptr;
    bool m_discard = false;
    EngineRetCode m_status = ENGINE_STATUS_SUCCESS;
};

// A stored block, loaded, taken shared or exclusive.
class OpenBlock {
public:
    OpenBlock(HandleInfo& info, BlockId id, bool exclusive);
    ~OpenBlock();
    OpenBlock(const OpenBlock&) = delete;
    OpenBlock& operator=(const OpenBlock&) = delete;

    Block* GetBlock() const
    {
        return m_pItem != nullptr ? &m_pItem->value : nullptr;
    }
    EngineRetCode Status() const
    {
        return m_status;
    }
    // After a failed open (DEDUPE_NOT_FOUND): whether what lies under the
    // block's name is what a write cut short left, rather than nothing.
    bool CutShort() const
    {
        return m_cutShort;
    }
    // Only an exclusive holder may: the waiting openers then fail. 9 otherwise.
    EngineRetCode Invalidate();
    void Discard()
    {
        m_discard = true;
    }
    // Gives the item back now.
    void Delete(bool discard);

private:
    BlockPool::PoolItem* m_pItem = nullptr;
    bool m_discard = false;
    const bool m_exclusive;
    bool m_cutShort = false;
    EngineRetCode m_status = ENGINE_STATUS_SUCCESS;
};

// One container in one of the five modes (ContainerMode): every mode but
// UPDATE also takes a data buffer, which READ, WRITE and CREATE bind to the
// container and load.
class OpenContainer {
public:
    OpenContainer(HandleInfo& info, uint64_t containerId, ContainerMode mode, bool exclusive);
    ~OpenContainer();
    OpenContainer(const OpenContainer&) = delete;
    OpenContainer& operator=(const OpenContainer&) = delete;

    Container* GetContainer() const
    {
        return m_pItem != nullptr ? &m_pItem->value : nullptr;
    }
    EngineRetCode Status() const
    {
        return m_status;
    }
    void Discard()
    {
        m_discard = true;
    }
    // Gives the items back now.
    void Delete();

private:
    // The constructor's two load steps; each sets m_status.
    void OpenContainerLoadMD(const HandleInfo& info, uint64_t containerId, ContainerMode mode);
    void OpenContainerLoadData(const HandleInfo& info, uint64_t containerId);

    ContainerPool::PoolItem* m_pItem = nullptr;
    DataBufferPool::PoolItem* m_pDataBufferItem = nullptr;
    const ContainerMode m_mode;
    bool m_discard = false;
    const bool m_exclusive;
    EngineRetCode m_status = ENGINE_STATUS_SUCCESS;
};

}  // namespace Cache
}  // namespace Dedupe

#endif  // DVK_DEDUPE_DEDUPE_CACHE_H
