// One buffer of the block-map buffer pool: a fixed slice of the pool's single
// allocation, lent to one block-map fragment at a time. The fragment that
// holds the buffer is its owner; the pool may hand a loaded buffer to another
// fragment, and the former owner finds out at its next Read.
#ifndef DVK_FRAGMENT_BLOCK_MAP_BUFFER_ITEM_H
#define DVK_FRAGMENT_BLOCK_MAP_BUFFER_ITEM_H

#include <cstdint>
#include <mutex>

class BlockMapBufferItem {
public:
    enum Status { StatusFree = 0, StatusLoading = 1, StatusLoaded = 2 };

    // Results of Read besides 0.
    static constexpr int kReadExpired = -100;   // another owner, or not loaded
    static constexpr int kReadOutOfRange = -1;  // offset at or past the loaded bytes

    BlockMapBufferItem(uint32_t index, char* buffer, uint32_t length);
    virtual ~BlockMapBufferItem() = default;
    BlockMapBufferItem(const BlockMapBufferItem&) = delete;
    BlockMapBufferItem& operator=(const BlockMapBufferItem&) = delete;

    // Back to free: no owner, time 0, nothing loaded.
    void Reset();
    // Hands the buffer to `owner` for loading; refused while a load is under way.
    bool SetOwner(void* owner);
    bool CheckOwner(const void* owner);
    bool CheckLoaded();
    char* GetData();
    uint32_t GetIndex();
    Status GetStatus();
    // Steady-clock nanoseconds of the last successful Read; 0 when never read.
    uint64_t GetTime();
    void UpdateTime();
    // Copies up to `length` loaded bytes from `offset` for `owner`; `length`
    // becomes the number copied. 0, kReadExpired or kReadOutOfRange.
    int Read(const void* owner, uint32_t offset, char* destination, uint32_t& length);
    // Marks `loadedLen` bytes as loaded; false when they exceed the buffer.
    bool LoadFinish(uint32_t loadedLen);

    // For a caller that holds m_mutex already.
    void UpdateTimeWithoutLocked();
    bool CheckLoadedWithoutLocked() const;

    uint32_t GetBufferLength() const
    {
        return m_bufferLen;
    }

private:
    void* m_owner = nullptr;  // compared, never dereferenced
    const uint32_t m_index;
    char* const m_buffer;  // inside the pool's allocation; not owned
    const uint32_t m_bufferLen;
    std::mutex m_mutex;
    uint64_t m_lastAccessTime = 0;
    Status m_status = StatusFree;
    uint32_t m_loadedLen = 0;
};

#endif  // DVK_FRAGMENT_BLOCK_MAP_BUFFER_ITEM_H
