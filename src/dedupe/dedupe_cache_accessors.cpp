// The cache's accessors: how an operation takes, locks, loads and gives back
// a block or a container.
#include "dedupe_cache.h"

#include "dedupe_cache_pools.h"
#include "log_proxy.h"
#include "persistent_fs_obj.h"

#include <mutex>

namespace Dedupe {
namespace Cache {

namespace {

template <class Item>
void UnlockRw(Item& item, bool exclusive)
{
    // The unlock has to match the mode LockRw used; each accessor keeps that mode in a const
    // member, so both sides agree.
    if (exclusive) {
        item.rw_mutex.unlock();
    } else {
        item.rw_mutex.unlock_shared();
    }
}

template <class Item>
void LockRw(Item& item, bool exclusive)
{
    if (exclusive) {
        item.rw_mutex.lock();
    } else {
        item.rw_mutex.lock_shared();
    }
}

}  // namespace

NewBlock::NewBlock(HandleInfo& info, BlockId id)
{
    // Counted before any check, so a writer that fails is still counted as a forced miss.
    Count(BLOCK_FORCED_MISS);
    BlockPool* pool = Blocks();
    if (pool == nullptr) {
        DVK_LOG(ERR, kModule) << "Not Initialized" << ", id = " << id << ", path = " << info.path;
        m_status = DEDUPE_NOT_INITIALIZED;
        return;
    }
    // A block that BlockExist reports for this info and id is refused with DEDUPE_GENERAL_ERROR,
    // and no item is taken.
    if (BlockExist(info, id)) {
        DVK_LOG(ERR, kModule) << "Already exists" << ", id = " << id << ", path = " << info.path;
        m_status = DEDUPE_GENERAL_ERROR;
        return;
    }
    BlockPool::PoolItem* item = pool->AquireItem(static_cast<uint32_t>(info.handle), id);
    if (item == nullptr) {
        DVK_LOG(ERR, kModule) << "s_pBlocks->AquireItem failed" << ", id = " << id << ", path = " << info.path;
        m_status = DEDUPE_GENERAL_ERROR;
        return;
    }
    // Stored before locking so that Delete, called below on a wrong state, can unlock the item and
    // give it back.
    m_pItem = item;
    // The exclusive rw_mutex is taken first and the item mutex second, following the cache's lock
    // order; rw_mutex stays locked until Delete.
    item->rw_mutex.lock();
    const std::lock_guard<std::mutex> lock(item->mutex);
    if (item->state != NEW) {
        // Another writer built, or is building, the same block.
        DVK_LOG(ERR, kModule) << "state=" << item->state << ", id = " << id << ", path = " << info.path;
        // Delete(true) unlocks rw_mutex and asks the pool to drop the item; m_pItem becomes null,
        // so the destructor only logs.
        Delete(true);
        m_status = DEDUPE_GENERAL_ERROR;
    }
}

NewBlock::~NewBlock()
{
    if (m_pItem == nullptr) {
        DVK_LOG(ERR, kModule) << "m_pItem is NULL";
        return;
    }
    // A block written without Invalidate becomes LOADED, so the next OpenBlock on the same item
    // skips the load and counts a hit.
    if (m_pItem->state != INVALID) {
        m_pItem->state = LOADED;
    }
    Delete(m_discard);
}

EngineRetCode NewBlock::Invalidate()
{
    if (m_pItem == nullptr) {
        DVK_LOG(ERR, kModule) << "Failed, pItem=" << static_cast<const void*>(m_pItem);
        return DEDUPE_GENERAL_ERROR;
    }
    m_pItem->state = INVALID;
    return ENGINE_STATUS_SUCCESS;
}

EngineRetCode NewBlock::Delete(bool discard)
{
    if (m_pItem == nullptr) {
        DVK_LOG(ERR, kModule) << "m_pItem is NULL";
        return DEDUPE_GENERAL_ERROR;
    }
    // An invalidated block is released with drop set and counted as a forced discard even when
    // discard is false.
    const bool drop = discard || m_pItem->state == INVALID;
    if (drop) {
        Count(BLOCK_FORCED_DISCARD);
    }
    // rw_mutex is unlocked before the item goes back to the pool, so nothing waits on an item lock
    // while the pool's mutex is held.
    m_pItem->rw_mutex.unlock();
    const EngineRetCode result = Blocks()->ReleaseItem(m_pItem, drop);
    if (result != ENGINE_STATUS_SUCCESS) {
        DVK_LOG(ERR, kModule) << "ReleaseItem failed, " << result;
    }
    // With the pointer cleared, a later Delete or the destructor finds no item and releases
    // nothing a second time.
    m_pItem = nullptr;
    return result;
}

OpenBlock::OpenBlock(HandleInfo& info, BlockId id, bool exclusive) : m_exclusive(exclusive)
{
    BlockPool* pool = Blocks();
    if (pool == nullptr) {
        DVK_LOG(ERR, kModule) << "Not Initialized";
        m_status = DEDUPE_NOT_INITIALIZED;
        return;
    }
    m_pItem = pool->AquireItem(static_cast<uint32_t>(info.handle), id);
    if (m_pItem == nullptr) {
        DVK_LOG(ERR, kModule) << "PopBlock failed, blockId=" << id << ", path=" << info.path;
        m_status = DEDUPE_GENERAL_ERROR;
        return;
    }
    // Shared or exclusive according to m_exclusive; this waits while a NewBlock or an exclusive
    // opener holds the same item.
    LockRw(*m_pItem, m_exclusive);
    try {
        const std::lock_guard<std::mutex> lock(m_pItem->mutex);
        // Only the opener that finds the item NEW reads the metadata; the item mutex makes
        // concurrent shared openers take turns, so the load runs once.
        if (m_pItem->state == NEW) {
            Count(BLOCK_MISS);
            m_status = m_pItem->value.LoadBlockMd(id, info, &m_cutShort);
            if (m_status != ENGINE_STATUS_SUCCESS) {
                DVK_LOG(ERR, kModule) << "LoadBlockMdById failed, blockId=" << id << ", path=" << info.path;
            } else {
                // A failed load leaves the state NEW, so the next opener tries again; an open that
                // loads counts a miss here and a hit just below.
                m_pItem->state = LOADED;
            }
        }
        if (m_pItem->state == LOADED) {
            Count(BLOCK_HIT);
        } else if (m_pItem->state == INVALID) {
            // The block was deleted while this opener waited for it.
            DVK_LOG(ERR, kModule) << "Item Invalid, blockId=" << id << ", path=" << info.path;
            m_status = DEDUPE_GENERAL_ERROR;
        }
    } catch (...) {
        // The handle table answers an exception with a code and goes on: an
        // item left held would make the block's next opener wait for good.
        Delete(true);
        throw;
    }
    // Each failed open gives the item back with discard set, so GetBlock then returns null.
    if (m_status != ENGINE_STATUS_SUCCESS) {
        Delete(true);
    }
}

OpenBlock::~OpenBlock()
{
    Delete(m_discard);
}

EngineRetCode OpenBlock::Invalidate()
{
    // Shared holders may not change the state, because other shared holders read it at the same
    // time.
    if (!m_exclusive || m_pItem == nullptr) {
        DVK_LOG(ERR, kModule) << "Not opened exclusivly, pItem=" << static_cast<const void*>(m_pItem)
                              << ", id=" << (m_pItem != nullptr ? m_pItem->value.GetId().ToString() : "?");
        return DEDUPE_GENERAL_ERROR;
    }
    m_pItem->state = INVALID;
    return ENGINE_STATUS_SUCCESS;
}

void OpenBlock::Delete(bool discard)
{
    if (m_pItem == nullptr) {
        DVK_LOG(ERR, kModule) << "m_pItem is NULL";
        return;
    }
    // As in NewBlock::Delete, the rw lock is released before the pool takes the item back.
    UnlockRw(*m_pItem, m_exclusive);
    const EngineRetCode result = Blocks()->ReleaseItem(m_pItem, discard);
    if (result != ENGINE_STATUS_SUCCESS) {
        DVK_LOG(ERR, kModule) << "ReleaseItem failed, " << result;
    }
    m_pItem = nullptr;
}

OpenContainer::OpenContainer(HandleInfo& info, uint64_t containerId, ContainerMode mode, bool exclusive)
    : m_mode(mode), m_exclusive(exclusive)
{
    ContainerPool* containers = Containers();
    DataBufferPool* dataBuffers = DataBuffers();
    // Unlike OpenBlock, a missing pool is reported as DEDUPE_GENERAL_ERROR, not
    // DEDUPE_NOT_INITIALIZED.
    if (containers == nullptr || dataBuffers == nullptr) {
        DVK_LOG(ERR, kModule) << "Not Initialized";
        m_status = DEDUPE_GENERAL_ERROR;
        return;
    }
    const auto handle = static_cast<uint32_t>(info.handle);
    m_pItem = containers->AquireItem(handle, containerId);
    if (m_pItem == nullptr) {
        DVK_LOG(ERR, kModule) << "AquireItem failed";
        m_status = DEDUPE_GENERAL_ERROR;
        return;
    }
    if (m_mode != UPDATE) {
        // The buffer item is keyed by the same handle and container id as the container item,
        // which pairs the two.
        m_pDataBufferItem = dataBuffers->AquireItem(handle, containerId);
        if (m_pDataBufferItem == nullptr) {
            DVK_LOG(ERR, kModule) << "m_pDataBufferItem failed";
            // Released directly rather than through Delete, because rw_mutex is not locked yet and
            // Delete would unlock it.
            containers->ReleaseItem(m_pItem, true);
            m_pItem = nullptr;
            m_status = DEDUPE_GENERAL_ERROR;
            return;
        }
    }
    LockRw(*m_pItem, m_exclusive);
    try {
        // A defragmentation pass may have removed the container while this
        // opener waited for it; its value may still be in memory, but a
        // change saved now would bring back a container whose data is gone.
        if (m_exclusive && (m_mode == UPDATE || m_mode == WRITE)) {
            m_status = m_pItem->value.Check(info);
            if (m_status != ENGINE_STATUS_SUCCESS) {
                DVK_LOG(ERR, kModule) << "Container is gone, containerId=" << containerId << ", path=" << info.path;
            }
        }
        if (m_status == ENGINE_STATUS_SUCCESS) {
            OpenContainerLoadMD(info, containerId, m_mode);
        }
        // CHECK holds a buffer but leaves it unbound and unloaded; UPDATE holds no buffer at all.
        if (m_status == ENGINE_STATUS_SUCCESS && m_pDataBufferItem != nullptr && m_mode != CHECK) {
            OpenContainerLoadData(info, containerId);
        }
    } catch (...) {
        // As for a block: nothing of an opener that threw stays held.
        m_discard = true;
        Delete();
        throw;
    }
    // A failed step gives both items back at once, with m_discard as set so far, and GetContainer
    // then returns null.
    if (m_status != ENGINE_STATUS_SUCCESS) {
        Delete();
    }
}

OpenContainer::~OpenContainer()
{
    Delete();
}

void OpenContainer::OpenContainerLoadMD(const HandleInfo& info, uint64_t containerId, ContainerMode mode)
{
    const std::lock_guard<std::mutex> lock(m_pItem->mutex);
    Container& container = m_pItem->value;
    m_status = ENGINE_STATUS_SUCCESS;
    if (m_pItem->state == NEW) {
        // A buffer bound by an earlier holder may serve another container
        // by now: only the data step of this opening may bind one.
        container.m_pDataBuffer = nullptr;
    }
    if (mode == CHECK) {
        return;  // nothing is loaded to test that the container exists
    }
    // An item that is already LOADED is used as it is, with no read; its status stays success.
    if (m_pItem->state == NEW) {
        if (mode == CREATE) {
            container.Reset();
            container.SetId(containerId);
        } else {
            // When the latest version cannot be loaded, the oldest version is tried, and only that
            // second result decides the status.
            m_status = container.LoadContainerMD(info, LATEST_VERSION);
            if (m_status != ENGINE_STATUS_SUCCESS) {
                DVK_LOG(WARN, kModule) << "Load LATEST_VERSION ContainerMD failed, containerId=" << containerId
                                       << ", path=" << info.path;
                m_status = container.LoadContainerMD(info, OLDEST_VERSION);
            }
        }
    }
    if (m_status == ENGINE_STATUS_SUCCESS) {
        // CREATE marks the item LOADED without reading anything, so later openers of this id find
        // the freshly reset container.
        m_pItem->state = LOADED;
    } else {
        DVK_LOG(ERR, kModule) << "OpenContainer failed, containerId=" << containerId << ", path=" << info.path;
    }
}

void OpenContainer::OpenContainerLoadData(const HandleInfo& info, uint64_t containerId)
{
    const std::lock_guard<std::mutex> lock(m_pDataBufferItem->mutex);
    Container& container = m_pItem->value;
    // Shared holders of the container hold the same buffer and read the
    // binding without this mutex: it is written only when it changes.
    char* const buffer = m_pDataBufferItem->value;
    if (container.m_pDataBuffer != buffer) {
        container.m_pDataBuffer = buffer;
    }
    m_status = ENGINE_STATUS_SUCCESS;
    // The buffer item keeps its own state, so a container that is already LOADED still reads its
    // data file when its buffer item is NEW.
    if (m_pDataBufferItem->state == NEW) {
        m_status = container.LoadDataFile(info);
        if (m_status != ENGINE_STATUS_SUCCESS) {
            DVK_LOG(ERR, kModule) << "LoadDataFile failed, containerId=" << containerId << ", path=" << info.path;
        } else {
            m_pDataBufferItem->state = LOADED;
        }
    }
}

void OpenContainer::Delete()
{
    if (m_pItem == nullptr) {
        return;
    }
    // The buffer goes back first, then rw_mutex is unlocked and the container is released;
    // m_discard applies to both.
    if (m_pDataBufferItem != nullptr) {
        const EngineRetCode result = DataBuffers()->ReleaseItem(m_pDataBufferItem, m_discard);
        if (result != ENGINE_STATUS_SUCCESS) {
            DVK_LOG(ERR, kModule) << "ReleaseItem filed, " << result;
        }
        m_pDataBufferItem = nullptr;
    }
    UnlockRw(*m_pItem, m_exclusive);
    const EngineRetCode result = Containers()->ReleaseItem(m_pItem, m_discard);
    if (result != ENGINE_STATUS_SUCCESS) {
        DVK_LOG(ERR, kModule) << "ReleaseItem filed, " << result;
    }
    m_pItem = nullptr;
}

}  // namespace Cache
}  // namespace Dedupe
