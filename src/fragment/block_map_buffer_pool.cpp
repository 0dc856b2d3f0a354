/*
 * Lends fixed-size slices of one allocation to block-map fragments. Initialize puts each
 * BlockMapBufferItem in a FIFO free queue. AllocBufferItem takes from that queue and records the
 * buffer in the busy map by its index. When the queue is empty, it takes the least recently read
 * loaded buffer from its owner and polls until one is loaded or freed. ReleaseBufferItem checks
 * the owner, then moves the buffer from busy back to free. m_freeItemsLock guards the queue,
 * m_busyItemsLock guards the busy map and each owner change of a busy buffer, and s_mutex guards
 * the singleton and initialisation.
 */
#include "block_map_buffer_pool.h"

#include "log_module.h"
#include "log_proxy.h"
#include "system_util.h"

#include <ctime>
#include <exception>
#include <limits>
#include <new>

namespace {

// How long a requester that found no buffer sleeps before it looks again.
const struct timespec kRecycleInterval = {0, 10000};

}  // namespace

BlockMapBufferPool* BlockMapBufferPool::s_blockMapBufferPool = nullptr;
std::mutex BlockMapBufferPool::s_mutex;

BlockMapBufferPool* BlockMapBufferPool::Instance()
{
    const std::lock_guard<std::mutex> lock(s_mutex);
    // A failed new leaves the pointer null, so a later call tries again.
    if (s_blockMapBufferPool == nullptr) {
        try {
            s_blockMapBufferPool = new BlockMapBufferPool();
        } catch (const std::exception& e) {
            DVK_LOG(ERR, LogModule::kBlockMapBufferPool) << "New BlockMapBufferPool failed. Exception is " << e.what();
            return nullptr;
        }
    }
    return s_blockMapBufferPool;
}

bool BlockMapBufferPool::Initialize(uint32_t bufferItemSizeKB, uint32_t bufferItemNumber)
{
    const std::lock_guard<std::mutex> lock(s_mutex);
    // A second call returns true and keeps the first sizes, whatever it passes.
    if (m_initialCount != 0) {
        DVK_LOG(DEBUG, LogModule::kBlockMapBufferPool) << "BlockMapBufferPool already initialized";
        return true;
    }
    if (bufferItemSizeKB == 0 || bufferItemNumber == 0) {
        DVK_LOG(ERR, LogModule::kBlockMapBufferPool)
            << "Invalid parameter. bufferItemSizeKB:" << bufferItemSizeKB << ", bufferItemNumber" << bufferItemNumber;
        return false;
    }
    // Example: 64 KB and 3 buffers give 65536-byte slices at offsets 0, 65536 and 131072 of a
    // 196608-byte block. The products are computed in size_t.
    const size_t itemBytes = static_cast<size_t>(bufferItemSizeKB) * 1024;
    std::unique_ptr<char[]> buffer;
    try {
        buffer.reset(new char[static_cast<size_t>(bufferItemNumber) * itemBytes]);
    } catch (const std::exception& e) {
        DVK_LOG(ERR, LogModule::kBlockMapBufferPool) << "Initialize BlockBufferPool failed:" << e.what();
        return false;
    }
    // Items are built in a local queue, so each early return frees the block and the items and
    // leaves the pool uninitialised, and a later call can try again.
    std::deque<std::shared_ptr<BlockMapBufferItem>> items;
    for (uint32_t i = 0; i < bufferItemNumber; ++i) {
        try {
            items.push_back(std::make_shared<BlockMapBufferItem>(i, buffer.get() + i * itemBytes,
                                                                 static_cast<uint32_t>(itemBytes)));
        } catch (const std::exception& e) {
            DVK_LOG(ERR, LogModule::kBlockMapBufferPool)
                << "Initialize BlockBufferItem: " << i << " failed:" << e.what();
            return false;
        }
    }
    {
        const std::lock_guard<std::mutex> freeLock(m_freeItemsLock);
        m_freeItems.swap(items);
    }
    m_spBuf = std::move(buffer);
    m_bufferItemSizeKB = bufferItemSizeKB;
    m_bufferItemNumber = bufferItemNumber;
    // Set last and under s_mutex, so CheckIsInitialized reports true only once the queue and the
    // block are in place.
    m_initialCount = 1;
    DVK_LOG(DEBUG, LogModule::kBlockMapBufferPool) << "BlockMapBufferPool initialize success.";
    return true;
}

bool BlockMapBufferPool::CheckIsInitialized()
{
    const std::lock_guard<std::mutex> lock(s_mutex);
    return m_initialCount != 0;
}

size_t BlockMapBufferPool::GetFreeItemCount()
{
    const std::lock_guard<std::mutex> lock(m_freeItemsLock);
    return m_freeItems.size();
}

std::shared_ptr<BlockMapBufferItem> BlockMapBufferPool::PopFromFreeItems()
{
    const std::lock_guard<std::mutex> lock(m_freeItemsLock);
    DVK_LOG(DEBUG, LogModule::kBlockMapBufferPool) << "free list has " << m_freeItems.size() << " free Items";
    if (m_freeItems.empty()) {
        DVK_LOG(WARN, LogModule::kBlockMapBufferPool) << "PopFromFreeItems failed, need force recycle";
        return nullptr;
    }
    // Taken from the front while PushToFreeItems appends at the back, so freed buffers are reused
    // in turn.
    std::shared_ptr<BlockMapBufferItem> item = std::move(m_freeItems.front());
    m_freeItems.pop_front();
    return item;
}

void BlockMapBufferPool::PushToFreeItems(const std::shared_ptr<BlockMapBufferItem>& item)
{
    const std::lock_guard<std::mutex> lock(m_freeItemsLock);
    // Reset under the queue lock, before PopFromFreeItems can hand the buffer out again.
    item->Reset();
    m_freeItems.push_back(item);
}

void BlockMapBufferPool::PushToBusyItems(const std::shared_ptr<BlockMapBufferItem>& item)
{
    const std::lock_guard<std::mutex> lock(m_busyItemsLock);
    m_busyItems[item->GetIndex()] = item;
}

bool BlockMapBufferPool::PopFromBusyItems(uint32_t index)
{
    // Takes no lock itself, so the caller must hold m_busyItemsLock, as ReleaseBufferItem does.
    DVK_LOG(DEBUG, LogModule::kBlockMapBufferPool) << "busy list has " << m_busyItems.size() << " busy Items";
    if (index >= m_bufferItemNumber.load()) {
        DVK_LOG(ERR, LogModule::kBlockMapBufferPool) << "PopFromBusyItems failed, index out of bond" << index;
        return false;
    }
    if (m_busyItems.erase(index) == 0) {
        DVK_LOG(ERR, LogModule::kBlockMapBufferPool) << "ReleaseBufferItem error because item not exist " << index;
        return false;
    }
    return true;
}

std::shared_ptr<BlockMapBufferItem> BlockMapBufferPool::MallocFromFreeItems(void* owner)
{
    // Between this pop and PushToBusyItems, the buffer is in neither container, so a concurrent
    // PopLRU cannot pick it.
    std::shared_ptr<BlockMapBufferItem> item = PopFromFreeItems();
    if (item == nullptr) {
        return nullptr;
    }
    // A free buffer is never loading, so the new owner is always accepted.
    item->SetOwner(owner);
    PushToBusyItems(item);
    DVK_LOG(DEBUG, LogModule::kBlockMapBufferPool) << "Malloc one from free list";
    return item;
}

std::shared_ptr<BlockMapBufferItem> BlockMapBufferPool::AllocBufferItem(void* owner)
{
    // Before Initialize, a request fails at once instead of polling an empty busy map in
    // ForceRecycleMalloc.
    if (!CheckIsInitialized()) {
        DVK_LOG(ERR, LogModule::kBlockMapBufferPool) << "BlockMapBufferPool is not initialized, no buffer to allocate.";
        return nullptr;
    }
    std::shared_ptr<BlockMapBufferItem> item = MallocFromFreeItems(owner);
    if (item != nullptr) {
        return item;
    }
    DVK_LOG(DEBUG, LogModule::kBlockMapBufferPool) << "FreeItems is used up, begin force recycle";
    // Does not return until ForceRecycleMalloc obtains a buffer.
    return ForceRecycleMalloc(owner);
}

std::shared_ptr<BlockMapBufferItem> BlockMapBufferPool::ForceRecycleMalloc(void* owner)
{
    // Buffers that are loading now either become loaded (then PopLRU can take
    // one) or go back to the free queue when their load fails or their
    // fragment goes away: every attempt looks at both, so the wait ends as
    // soon as either happens.
    for (;;) {
        std::shared_ptr<BlockMapBufferItem> item = PopLRU(owner);
        if (item != nullptr) {
            return item;
        }
        DVK_LOG(TRACE, LogModule::kBlockMapBufferPool) << "Heap is not available,wait for one item to be loaded";
        // kRecycleInterval is 0 s and 10000 ns, so attempts repeat about every 10 microseconds
        // plus the cost of each scan.
        txc_sleep(kRecycleInterval);
        item = MallocFromFreeItems(owner);
        if (item != nullptr) {
            return item;
        }
    }
}

std::shared_ptr<BlockMapBufferItem> BlockMapBufferPool::PopLRU(void* owner)
{
    const std::lock_guard<std::mutex> lock(m_busyItemsLock);
    if (m_busyItems.empty()) {
        DVK_LOG(ERR, LogModule::kBlockMapBufferPool) << "m_busyItems is empty, can not recycle buffer.";
        return nullptr;
    }
    uint64_t minTime = std::numeric_limits<uint64_t>::max();
    std::shared_ptr<BlockMapBufferItem> chosen;
    size_t busyCount = 0;
    size_t loadedCount = 0;
    for (const auto& entry : m_busyItems) {
        ++busyCount;
        const std::shared_ptr<BlockMapBufferItem>& item = entry.second;
        // Only loaded buffers qualify, and with <= a tie goes to the later entry. Example: for
        // busy buffers read at 500, loaded but never read (time 0), and still loading, the one
        // with time 0 is chosen.
        if (item->CheckLoaded() && item->GetTime() <= minTime) {
            chosen = item;
            minTime = item->GetTime();
            ++loadedCount;
        }
    }
    DVK_LOG(DEBUG, LogModule::kBlockMapBufferPool) << "busycount=" << busyCount << ", loadedCount=" << loadedCount;
    if (chosen == nullptr) {
        DVK_LOG(ERR, LogModule::kBlockMapBufferPool) << "no buffer loaded, all can not be used.";
        return nullptr;
    }
    // Only this lock's holder moves a busy buffer to loading, so the chosen
    // one is still loaded and accepts the new owner.
    chosen->SetOwner(owner);
    // The buffer keeps its busy entry under the same index, and its former owner's next Read
    // returns kReadExpired.
    return chosen;
}

bool BlockMapBufferPool::CheckReleaseBufferItem(const std::shared_ptr<BlockMapBufferItem>& item, const void* owner)
{
    if (item == nullptr || owner == nullptr) {
        DVK_LOG(WARN, LogModule::kBlockMapBufferPool) << "ReleaseBufferItem failed because param is NULL";
        return false;
    }
    if (!item->CheckOwner(owner)) {
        DVK_LOG(WARN, LogModule::kBlockMapBufferPool) << "ReleaseBufferItem failed because item owner not "
                                                         "correct,param owner is:"
                                                      << reinterpret_cast<uintptr_t>(owner);
        return false;
    }
    // A buffer still loading, such as one whose load did not finish, is released anyway after the
    // warning.
    if (!item->CheckLoaded()) {
        DVK_LOG(WARN, LogModule::kBlockMapBufferPool) << "ReleaseBufferItem failed because item is not Loaded complete";
    }
    return true;
}

bool BlockMapBufferPool::ReleaseBufferItem(const std::shared_ptr<BlockMapBufferItem>& item, const void* owner)
{
    {
        // The owner check and the removal run under the lock that PopLRU holds while changing
        // owners, so the buffer cannot pass to another owner between them.
        const std::lock_guard<std::mutex> lock(m_busyItemsLock);
        if (!CheckReleaseBufferItem(item, owner)) {
            DVK_LOG(WARN, LogModule::kBlockMapBufferPool) << "CheckReleaseBufferItem failed";
            return false;
        }
        if (!PopFromBusyItems(item->GetIndex())) {
            DVK_LOG(ERR, LogModule::kBlockMapBufferPool)
                << "ReleaseBufferItem failed because item not exist" << item->GetIndex();
            return false;
        }
    }
    // Runs outside the busy lock. The buffer has already left the busy map, so PopLRU cannot
    // choose it while it is reset.
    PushToFreeItems(item);
    return true;
}
