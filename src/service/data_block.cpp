/*
 * Implements the block item's buffer handling. MallocBuf takes one pool buffer and FreeBuf gives
 * it back; calling either twice in a row has no further effect. The destructor frees whatever is
 * still held.
 */
#include "data_block.h"

#include "block_format.h"
#include "block_memory_pool.h"

#include <utility>

CDataBlock::CDataBlock(const size_t& reqID, const std::string& taskID, std::shared_ptr<CDiskDescriptor> diskDescriptor,
                       SnapStore& snapStore, const boost::uuids::uuid& snapId)
    : m_reqId(reqID),
      m_errObj("", "", ""),
      m_taskID(taskID),
      m_snapStore(snapStore),
      m_snapId(snapId),
      m_diskDescriptor(std::move(diskDescriptor))
{
}

CDataBlock::~CDataBlock()
{
    // Not virtual here: a subclass is already destroyed.
    CDataBlock::FreeBuf();
}

size_t CDataBlock::Index() const
{
    // Integer division: every address inside a block maps to that block's index.
    return static_cast<size_t>(m_startAddr / kBlockSize);
}

bool CDataBlock::MallocBuf()
{
    if (m_buf == nullptr) {
        m_buf = CBlockMemoryPool::Get();
    }
    return m_buf != nullptr;
}

void CDataBlock::FreeBuf()
{
    if (m_buf != nullptr) {
        CBlockMemoryPool::Put(m_buf);
        // Cleared, so a second FreeBuf or the destructor does not return the buffer twice.
        m_buf = nullptr;
    }
}
