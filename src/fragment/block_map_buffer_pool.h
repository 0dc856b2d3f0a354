// The process-wide pool of fixed-size buffers that hold loaded block-map
// fragments. All memory is taken in one allocation by Initialize and never
// grows: when no buffer is free, the loaded buffer read least recently is
// taken from its fragment and handed to the requester.
//
// Locks: m_freeItemsLock and m_busyItemsLock are never held together; a
// buffer descriptor's own mutex is only taken inside one of them or alone.
#ifndef DVK_FRAGMENT_BLOCK_MAP_BUFFER_POOL_H
#define DVK_FRAGMENT_BLOCK_MAP_BUFFER_POOL_H

#include "block_map_buffer_item.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

class BlockMapBufferPool {
public:
    // The one pool, created on first use; null when it cannot be created
    // (a later call tries again).
    static BlockMapBufferPool* Instance();

    // Takes number × sizeKB KiB in one allocation. False for a zero argument
    // or a failed allocation, leaving the pool as it was. A pool already
    // initialised answers true and keeps its sizes.
    virtual bool Initialize(uint32_t bufferItemSizeKB, uint32_t bufferItemNumber);
    // A buffer for `owner`, in StatusLoading. Waits while every buffer is
    // busy and none is loaded; null when the pool was never initialised.
    virtual std::shared_ptr<BlockMapBufferItem> AllocBufferItem(void* owner);
    // Gives `owner`'s buffer back to the free queue. False when `owner` no
    // longer owns it (the buffer was taken over) or it is not in use.
    virtual bool ReleaseBufferItem(const std::shared_ptr<BlockMapBufferItem>& item, const void* owner);
    virtual ~BlockMapBufferPool() = default;

    // Size of one buffer in KiB; 0 before Initialize.
    uint32_t GetBufferItemSizeKB() const
    {
        return m_bufferItemSizeKB.load();
    }
    // Number of buffers; 0 before Initialize.
    uint32_t GetBufferItemNumber() const
    {
        return m_bufferItemNumber.load();
    }
    // Number of buffers in the free queue now.
    size_t GetFreeItemCount();

protected:
    BlockMapBufferPool() = default;
    BlockMapBufferPool(const BlockMapBufferPool&) = delete;
    BlockMapBufferPool& operator=(const BlockMapBufferPool&) = delete;

private:
    bool CheckIsInitialized();
    std::shared_ptr<BlockMapBufferItem> PopFromFreeItems();
    void PushToFreeItems(const std::shared_ptr<BlockMapBufferItem>& item);
    void PushToBusyItems(const std::shared_ptr<BlockMapBufferItem>& item);
    // Removes the entry of `index`; m_busyItemsLock held.
    bool PopFromBusyItems(uint32_t index);
    // The loaded buffer read least recently, handed to `owner`; null when
    // no busy buffer is loaded.
    std::shared_ptr<BlockMapBufferItem> PopLRU(void* owner);
    // Waits for a buffer that becomes free or loaded.
    std::shared_ptr<BlockMapBufferItem> ForceRecycleMalloc(void* owner);
    // Takes the front of the free queue for `owner`; null when it is empty.
    std::shared_ptr<BlockMapBufferItem> MallocFromFreeItems(void* owner);
    // Owner check and removal from the busy map; m_busyItemsLock held.
    bool CheckReleaseBufferItem(const std::shared_ptr<BlockMapBufferItem>& item, const void* owner);

    static BlockMapBufferPool* s_blockMapBufferPool;
    static std::mutex s_mutex;  // the pool's creation and every pool's initialisation mark

    std::deque<std::shared_ptr<BlockMapBufferItem>> m_freeItems;
    std::unordered_map<uint32_t, std::shared_ptr<BlockMapBufferItem>> m_busyItems;
    std::unique_ptr<char[]> m_spBuf;
    std::atomic<uint32_t> m_bufferItemNumber{0};
    std::atomic<uint32_t> m_bufferItemSizeKB{0};
    uint32_t m_initialCount = 0;
    std::mutex m_freeItemsLock;
    std::mutex m_busyItemsLock;
};

#endif  // DVK_FRAGMENT_BLOCK_MAP_BUFFER_POOL_H
