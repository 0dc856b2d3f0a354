/*
 * Implements the block pool. Get waits on m_CountCond until fewer than m_BlockNum blocks are out.
 * Then, under m_Lock, it takes the oldest queued block or allocates a new one. Put checks the
 * block against m_Blocks under m_Lock and queues it, then lowers the count and wakes one waiter.
 * m_Blocks records every block the pool made and whether it is out, which lets Put refuse double
 * and foreign returns and lets Holds answer. Blocks are deleted only by Free or the destructor,
 * and only the queued ones.
 */
#include "memory_pool.h"

#include "log_proxy.h"

#include <new>

// m_Buffer{} zero-fills the buffer once, at creation; reuse from the queue does not clear it.
MemoryPool::CBlock::CBlock(MemoryPool* pool) : m_Buffer{}, m_Pool(pool) {}

void MemoryPool::CBlock::Free()
{
    m_Pool->Put(this);
}

MemoryPool::MemoryPool(uint64_t blockNum, uint64_t blockDataLenth, MEM_POOL_TYPE type)
    : m_BlockNum(blockNum), m_BlockDataLenth(blockDataLenth), m_PoolType(type)
{
    if (m_CountCond.InitResult() != 0) {
        DVK_LOG_ID(ERR, MODULE_NAME_READ_BLOCK, 0) << "pthread_mutex_init failed, ret = " << m_CountCond.InitResult();
    }
}

MemoryPool::~MemoryPool()
{
    Free();
}

MemoryPool::CBlock* MemoryPool::Get(time_t maxSec)
{
    const int locked = m_CountCond.Lock();
    if (locked != 0) {
        DVK_LOG(ERR, MODULE_NAME_READ_BLOCK) << "pthread_mutex_lock failed in Get function.ret = " << locked;
    }
    // False only when the limit was still reached past maxSec. The count mutex is released inside
    // the timed wait, so Put can take it to lower the count and Signal this test.
    const bool room = m_CountCond.WaitWhile(
        maxSec, [this] { return m_BlockCounter >= m_BlockNum; },
        [] { DVK_LOG(DEBUG, MODULE_NAME_READ_BLOCK) << "Gt memory wait condition ."; });
    CBlock* block = nullptr;
    std::unique_lock<std::mutex> queue(m_Lock, std::defer_lock);
    if (!room) {
        DVK_LOG(WARN, MODULE_NAME_READ_BLOCK) << "Get memory timeout .";
    } else {
        // Taken while m_CountCond is held, keeping the pool's lock order.
        queue.lock();
        if (!m_BlockQueue.empty()) {
            block = m_BlockQueue.front();  // the one given back earliest
            m_BlockQueue.pop_front();
        } else {
            // Null when allocation fails; then neither m_Blocks nor the counter changes, so the
            // slot stays free.
            block = createBlock();
        }
        if (block != nullptr) {
            m_Blocks[block] = true;
            ++m_BlockCounter;
        }
    }
    const int unlocked = m_CountCond.Unlock();
    if (unlocked != 0) {
        DVK_LOG(ERR, MODULE_NAME_READ_BLOCK) << "pthread_mutex_unlock failed in Get function.ret = " << unlocked;
    }
    return block;
}

bool MemoryPool::Put(CBlock* block)
{
    if (block == nullptr) {
        return false;
    }
    {
        // State is checked and changed under m_Lock. That lock is released before m_CountCond is
        // taken, so the two are never nested in the wrong order.
        const std::lock_guard<std::mutex> queue(m_Lock);
        const auto found = m_Blocks.find(block);
        if (found == m_Blocks.end()) {
            DVK_LOG(ERR, MODULE_NAME_READ_BLOCK) << "Put a block that this memory pool did not hand out, ignored.";
            return false;
        }
        if (!found->second) {
            DVK_LOG(ERR, MODULE_NAME_READ_BLOCK) << "Put a block that is already back in the memory pool, ignored.";
            return false;
        }
        found->second = false;
        m_BlockQueue.push_back(block);
    }
    const int locked = m_CountCond.Lock();
    if (locked != 0) {
        DVK_LOG(ERR, MODULE_NAME_READ_BLOCK) << "pthread_mutex_lock failed in Put function.ret = " << locked;
    }
    // Keeps the unsigned count from wrapping below zero.
    if (m_BlockCounter > 0) {
        --m_BlockCounter;
    }
    m_CountCond.Signal();
    const int unlocked = m_CountCond.Unlock();
    if (unlocked != 0) {
        DVK_LOG(ERR, MODULE_NAME_READ_BLOCK) << "pthread_mutex_unlock failed in Put function.ret = " << unlocked;
    }
    return true;
}

char* MemoryPool::GetBuffer(time_t maxSec)
{
    return reinterpret_cast<char*>(Get(maxSec));
}

bool MemoryPool::PutBuffer(char* buffer)
{
    // Only compared with the pool's blocks until it is known to be one.
    return Put(reinterpret_cast<CBlock*>(buffer));
}

void MemoryPool::Free()
{
    const std::lock_guard<std::mutex> queue(m_Lock);
    // Only queued blocks are deleted; blocks still out stay in m_Blocks.
    for (CBlock* block : m_BlockQueue) {
        deleteBlock(block);
    }
    m_BlockQueue.clear();
}

bool MemoryPool::Holds(const char* buffer)
{
    const std::lock_guard<std::mutex> queue(m_Lock);
    return m_Blocks.count(reinterpret_cast<const CBlock*>(buffer)) != 0;
}

MemoryPool::CBlock* MemoryPool::createBlock()
{
    return new (std::nothrow) CBlock(this);
}

void MemoryPool::deleteBlock(CBlock* pBlock)
{
    // Forgetting the address makes a later Put of it fail as not handed out.
    m_Blocks.erase(pBlock);
    delete pBlock;
}
