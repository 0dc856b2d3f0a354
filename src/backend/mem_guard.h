// A scoped temporary buffer of the compressed read paths: a slot of the
// storage-service buffer pool, or a buffer the calling thread uses again.
#ifndef DVK_BACKEND_MEM_GUARD_H
#define DVK_BACKEND_MEM_GUARD_H

#include "file_system_ss_mem_pool.h"
#include "scratch_buffer.h"

#include <cstddef>

// Gives its buffer back when it goes. Used on one thread.
class MemGuard {
public:
    MemGuard() = default;
    virtual ~MemGuard();
    MemGuard(const MemGuard&) = delete;
    MemGuard& operator=(const MemGuard&) = delete;

    // `bufferSize` bytes: with `isPool` a pool slot, waiting until one is
    // free (a request larger than a slot is served as without the pool);
    // null, with an ERR line, when the pool cannot serve. Once per guard.
    char* MallocMemBlock(bool isPool, size_t bufferSize);
    // Two buffers for one read, taken in one step: a reader never holds a
    // pool slot while it waits for another, and with a pool of one slot the
    // second comes from the thread. False when either is missing.
    static bool MallocMemBlocks(bool isPool, MemGuard& first, size_t firstSize, MemGuard& second,
                                size_t secondSize);
    char* Buffer() const
    {
        return m_isPool ? m_buffer.bufferCp : m_normalBuffer.Data();
    }

private:
    bool m_isPool = false;
    bufferSt m_buffer;  // the slot, while m_isPool
    ScratchBuffer m_normalBuffer;
};

#endif  // DVK_BACKEND_MEM_GUARD_H
