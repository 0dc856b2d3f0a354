// A pool of block buffers with a limit on how many are out at once. Blocks
// are made when first needed (zero-filled then, never again), come back to a
// first-in, first-out queue and are reused from it; while every allowed
// block is out, Get waits on the monotonic clock for a Put.
//
// A buffer's address is its block's address: the pools hand out buffers and
// take them back by that identity. A pool knows each of its blocks and
// whether it is out, so a return of a block that is not out of that pool (a
// second return, or an address it never handed out) is refused with an ERR
// line instead of letting two users share one buffer.
//
// Locks: m_CountCond before m_Lock.
#ifndef DVK_SERVICE_MEMORY_POOL_H
#define DVK_SERVICE_MEMORY_POOL_H

#include "block_format.h"
#include "memory_pool_defs.h"
#include "monotonic_condition.h"

#include <cstdint>
#include <ctime>
#include <deque>
#include <mutex>
#include <unordered_map>

class MemoryPool {
public:
    class CBlock {
    public:
        explicit CBlock(MemoryPool* pool);
        // Gives the block back to its own pool.
        void Free();

        char m_Buffer[kBlockBound];  // first, so that the buffer's address is the block's
        MemoryPool* const m_Pool;
    };

    MemoryPool(uint64_t blockNum, uint64_t blockDataLenth, MEM_POOL_TYPE type);
    // Deletes the queued blocks; blocks still out can no longer be given back.
    virtual ~MemoryPool();
    MemoryPool(const MemoryPool&) = delete;
    MemoryPool& operator=(const MemoryPool&) = delete;

    // A block, waiting while the limit is reached; null after between maxSec
    // and about 2 x maxSec seconds without a Put, or when a new block cannot
    // be allocated.
    virtual CBlock* Get(time_t maxSec);
    // Takes a block of this pool back and wakes one waiter; false, with an
    // ERR line, for a block that is not out of this pool. Null is ignored.
    virtual bool Put(CBlock* block);
    virtual char* GetBuffer(time_t maxSec);
    virtual bool PutBuffer(char* buffer);  // as Put
    // Deletes the queued blocks; later Gets make new ones.
    virtual void Free();

    // The usable length of a buffer as this pool's users see it; every
    // buffer holds kBlockBound bytes.
    uint64_t GetBufferLen() const
    {
        return m_BlockDataLenth;
    }
    MEM_POOL_TYPE GetMemPoolType() const
    {
        return m_PoolType;
    }

    // Whether `buffer` is the buffer of a block of this pool, out or queued.
    bool Holds(const char* buffer);

private:
    CBlock* createBlock();
    void deleteBlock(CBlock* pBlock);

    std::mutex m_Lock;  // m_BlockQueue and m_Blocks
    uint64_t m_BlockCounter = 0;  // blocks out; under m_CountCond
    const uint64_t m_BlockNum;
    const uint64_t m_BlockDataLenth;
    std::deque<CBlock*> m_BlockQueue;
    std::unordered_map<const CBlock*, bool> m_Blocks;  // every block of the pool: whether it is out
    MonotonicCondition m_CountCond;
    const MEM_POOL_TYPE m_PoolType;
};

#endif  // DVK_SERVICE_MEMORY_POOL_H
