// One run of a disk's stored block-map elements, read from the snap file
// into a pool buffer the first time one of its elements is asked for and
// served from memory afterwards. When the pool has taken the buffer over for
// another fragment, the next read notices it and loads the run again.
#ifndef DVK_FRAGMENT_BLOCK_MAP_FRAGMENT_H
#define DVK_FRAGMENT_BLOCK_MAP_FRAGMENT_H

#include "block_map_buffer_item.h"
#include "snap_file_format.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class BlockMapFragment {
public:
    // Elements [begin, begin + count) of a disk, stored `elementSize` bytes
    // each from `fileOffset` of the snap file; reads nothing yet. The path is
    // shared by all fragments of the file: a large map has thousands.
    BlockMapFragment(uint64_t beginBlockIndex, uint64_t blockCount, uint32_t backendHandle,
                     std::shared_ptr<const std::string> snapFilePath, uint32_t elementSize, size_t fileOffset);
    // Gives a buffer it still owns back to the pool.
    virtual ~BlockMapFragment();
    BlockMapFragment(const BlockMapFragment&) = delete;
    BlockMapFragment& operator=(const BlockMapFragment&) = delete;

    // Copies the stored bytes of block `blockIndex` (an index within the
    // disk) over the start of `element`; the rest of `element` is left as it
    // is. False when the index lies outside the fragment or the run cannot
    // be loaded.
    virtual bool GetBlockElement(uint64_t blockIndex, BlockElement& element);

    uint64_t GetBeginBlockIndex() const
    {
        return m_beginBlockIndex;
    }
    uint64_t GetBlockCount() const
    {
        return m_blockCount;
    }
    size_t GetSnapfileOffset() const
    {
        return m_snapfileOffset;
    }
    const std::string& GetSnapFilePath() const
    {
        return *m_snapFilePath;
    }

private:
    // 0, BlockMapBufferItem::kReadExpired or -1; `used` is the buffer read.
    int ReadBlockElement(uint64_t blockIndex, BlockElement& element, std::shared_ptr<BlockMapBufferItem>& used);
    bool LoadBlockMapFragment(std::shared_ptr<BlockMapBufferItem>& buffer);
    // Drops `expired` when it is still the fragment's buffer, and gives it
    // back to the pool, which refuses when the buffer has another owner.
    void ReleaseExpiredBufferItem(const std::shared_ptr<BlockMapBufferItem>& expired);
    // Gives `buffer` back to the pool for this fragment; m_mutex held.
    void ReleaseToPool(const std::shared_ptr<BlockMapBufferItem>& buffer);

    const uint64_t m_beginBlockIndex;
    const uint64_t m_blockCount;
    const uint32_t m_backendHandle;
    const std::shared_ptr<const std::string> m_snapFilePath;
    const uint32_t m_elementSize;
    const size_t m_snapfileOffset;
    std::shared_ptr<BlockMapBufferItem> m_spBlockBuffer;  // guarded by m_mutex
    std::mutex m_mutex;                                   // serialises the fragment's loads and releases
};

#endif  // DVK_FRAGMENT_BLOCK_MAP_FRAGMENT_H
