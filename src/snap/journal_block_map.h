// The journal of one disk: one byte per block marking the blocks the
// current snap has written (0x31 marked, anything else not). Saved as one
// section of the journal file: u64 block count, 16-byte disk id, the bytes.
#ifndef DVK_SNAP_JOURNAL_BLOCK_MAP_H
#define DVK_SNAP_JOURNAL_BLOCK_MAP_H

#include "snap_store_ret_codes.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <memory>

class JournalBlockMap {
public:
    static constexpr uint8_t kMarked = 0x31;

    // Count and disk id; no array until AllocBlockMap or Load.
    JournalBlockMap(uint64_t nBlocks, boost::uuids::uuid diskId);
    JournalBlockMap(const JournalBlockMap&) = delete;
    JournalBlockMap& operator=(const JournalBlockMap&) = delete;

    // A journal with every block unmarked; null with ERR "nBlocks is 0" for
    // 0 blocks, and when memory runs out.
    static std::unique_ptr<JournalBlockMap> AllocBlockMap(uint64_t nBlocks, boost::uuids::uuid diskId);

    // Marks a block: 0, or -1 with an ERR line for an index at or beyond the
    // count. Different blocks may be marked from several threads at once.
    int SetBlockBit(uint64_t index);
    // Whether the block's byte is 0x31; false outside the journal.
    bool IsBlockBitSet(uint64_t index) const;

    boost::uuids::uuid _GetId() const
    {
        return m_diskId;
    }
    uint64_t _GetSize() const
    {
        return m_nBlocks;
    }

    // Writes this disk's section at the current position of the open file.
    SnapStoreRetCode Save(int32_t handle, uint32_t MDHandle) const;
    // Reads the next section. `bytesLeft` holds the bytes of the file from
    // the current position and is reduced by what is read; a count the file
    // cannot hold gives EOF_REACHED before anything is allocated, a count
    // above the block limit FAILURE.
    SnapStoreRetCode Load(int32_t handle, uint32_t MDHandle, uint64_t& bytesLeft);

private:
    uint64_t m_nBlocks;
    boost::uuids::uuid m_diskId;
    std::shared_ptr<uint8_t[]> m_pBitPerBlocks;
};

#endif  // DVK_SNAP_JOURNAL_BLOCK_MAP_H
