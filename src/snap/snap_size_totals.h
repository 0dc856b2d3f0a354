// The running totals of stored bytes that a snap adds up while several
// threads ask it about blocks: the bytes the deletion tests select
// (Snap::ShouldDeleteBlock) and the bytes the redo checks find already
// backed up (Snap::CheckBlockIsBackuped).
//
// Lock: m_mutex guards both totals. The deletion total is read without it,
// once the deletion tests are over.
#ifndef DVK_SNAP_SNAP_SIZE_TOTALS_H
#define DVK_SNAP_SNAP_SIZE_TOTALS_H

#include <cstdint>
#include <mutex>

class SnapSizeTotals {
public:
    // Adds to the deletion total; the new total.
    uint64_t AddShouldDelete(uint64_t size)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_shouldDeleteSize += size;
        return m_shouldDeleteSize;
    }
    uint64_t ShouldDelete() const
    {
        return m_shouldDeleteSize;
    }
    void AddBackedUp(uint64_t size)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_isBackupBlockSize += size;
    }
    uint64_t BackedUp() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_isBackupBlockSize;
    }

private:
    mutable std::mutex m_mutex;
    uint64_t m_shouldDeleteSize = 0;
    uint64_t m_isBackupBlockSize = 0;
};

#endif  // DVK_SNAP_SNAP_SIZE_TOTALS_H
