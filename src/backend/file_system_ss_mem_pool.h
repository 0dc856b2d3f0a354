// The storage-service buffer pool: equal slots, each the LZ4 bound of one
// block, for the temporary buffers of compressed reads when the service is
// configured to use it (General/FileSystemUseMemPool 1). It bounds the
// memory that concurrent reads take: with every slot in use, a further read
// waits until one is given back.
#ifndef DVK_BACKEND_FILE_SYSTEM_SS_MEM_POOL_H
#define DVK_BACKEND_FILE_SYSTEM_SS_MEM_POOL_H

#include "block_format.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

// One slot as the pool hands it out; all zero while no slot is held.
struct bufferSt {
    uint32_t buffSize = 0;
    uint32_t bufferId = 0;  // the slot's number, given back to FreeMemBlock
    char* bufferCp = nullptr;
};
using BufferSt = bufferSt;

// Created on first use and never destroyed. The slot count is read from
// General/FileSystemSSMemPoolSize when the first slot is asked for, and the
// memory, one block of count x 4210768 bytes, is taken then. Free slots are
// handed out lowest number first.
class FileSystemSSMemPool {
public:
    static constexpr uint32_t kSlotSize = kBlockBound;

    // The pool; null, with an ERR line, when it cannot be made.
    static FileSystemSSMemPool* Instance();

    virtual ~FileSystemSSMemPool() = default;
    FileSystemSSMemPool(const FileSystemSSMemPool&) = delete;
    FileSystemSSMemPool& operator=(const FileSystemSSMemPool&) = delete;

    // Takes the pool's memory unless it has it; false when the memory cannot
    // be had, and the next call tries again. No slot is handed out before
    // the memory and the free set are complete.
    virtual bool Initialize();
    // Takes a slot into `buffer`, waiting as long as none is free; false,
    // `buffer` untouched, when the pool cannot be initialised.
    virtual bool MallocMemBlock(bufferSt& buffer);
    // Takes two slots in one step, waiting until two are free, so that no
    // caller holds a slot while it waits for another. A pool of one slot
    // hands out only `first` and leaves `second` empty.
    virtual bool MallocMemBlocks(bufferSt& first, bufferSt& second);
    // Gives a slot back and wakes the waiting callers; false, with an ERR
    // line, for a number that names no slot.
    virtual bool FreeMemBlock(uint32_t bufferId);
    // The number of free slots.
    uint32_t MemPoolSize();

protected:
    FileSystemSSMemPool() = default;

private:
    // Fills the first `wanted` descriptors, at most one per slot of the
    // pool, waiting until that many slots are free.
    bool Take(bufferSt* const* buffers, uint32_t wanted);
    // Moves the lowest free slot into `buffer`; false when none is free.
    // The caller holds m_mutex.
    bool PopFromFreeList(bufferSt& buffer);

    static std::mutex s_mutex;  // the creation of the pool
    static FileSystemSSMemPool* s_memPool;

    std::mutex m_initMutex;  // serialises the initialisation
    std::atomic<bool> m_initialized{false};
    uint32_t m_poolSize = 0;  // set once, before m_initialized
    std::unique_ptr<char[]> m_poolBuffer;
    std::mutex m_mutex;  // guards m_freedSet
    std::set<uint32_t> m_freedSet;
    std::condition_variable m_cond;  // a slot was given back
};

#endif  // DVK_BACKEND_FILE_SYSTEM_SS_MEM_POOL_H
