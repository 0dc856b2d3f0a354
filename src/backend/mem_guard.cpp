/*
 * MemGuard serves a buffer from a pool slot when pooling is asked for and the size fits a slot;
 * otherwise it uses the thread's scratch buffer. Its destructor returns a held slot to the pool.
 * The pair request takes both slots in one pool call, so a reader never waits for one slot while
 * holding another.
 */
#include "mem_guard.h"

#include "file_system_ss_constants.h"
#include "log_proxy.h"

namespace {

void LogMallocFailed()
{
    DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS) << "MallocMemBlock failed";
}

}  // namespace

// Only a pool slot is given back here; m_isPool is set only after the pool actually handed one
// out.
MemGuard::~MemGuard()
{
    if (m_isPool && !FileSystemSSMemPool::Instance()->FreeMemBlock(m_buffer.bufferId)) {
        DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS) << "bufferId not exist,free to memPool failed.bufferId: "
                                               << m_buffer.bufferId;
    }
}

char* MemGuard::MallocMemBlock(bool isPool, size_t bufferSize)
{
    // Sizes above kSlotSize bypass the pool even when pooling is on.
    if (!isPool || bufferSize > FileSystemSSMemPool::kSlotSize) {
        return m_normalBuffer.Acquire(bufferSize);
    }
    FileSystemSSMemPool* pool = FileSystemSSMemPool::Instance();
    // A missing pool instance or a refused slot yields null with an ERR line.
    if (pool == nullptr || !pool->MallocMemBlock(m_buffer)) {
        LogMallocFailed();
        return nullptr;
    }
    m_isPool = true;
    return m_buffer.bufferCp;
}

bool MemGuard::MallocMemBlocks(bool isPool, MemGuard& first, size_t firstSize, MemGuard& second, size_t secondSize)
{
    const size_t slot = FileSystemSSMemPool::kSlotSize;
    // Worked case: pool on, first 1 MiB, second larger than a slot, gives first from the pool and
    // second from the thread. A failing first allocation skips the second.
    if (!isPool || firstSize > slot || secondSize > slot) {
        // At most one of the two is a pool slot.
        const bool firstFromPool = isPool && firstSize <= slot;
        return first.MallocMemBlock(firstFromPool, firstSize) != nullptr &&
               second.MallocMemBlock(isPool && !firstFromPool, secondSize) != nullptr;
    }
    FileSystemSSMemPool* pool = FileSystemSSMemPool::Instance();
    if (pool == nullptr || !pool->MallocMemBlocks(first.m_buffer, second.m_buffer)) {
        LogMallocFailed();
        return false;
    }
    first.m_isPool = true;
    // With a one-slot pool only the first gets a slot, and the second falls back to the thread's
    // buffer.
    second.m_isPool = second.m_buffer.bufferCp != nullptr;
    return second.m_isPool || second.m_normalBuffer.Acquire(secondSize) != nullptr;
}
