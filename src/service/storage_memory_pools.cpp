/*
 * Keeps one lazily made memory pool for each kind, product and backup, and hands out buffers that
 * each pair a unit of that kind's quota with a pool buffer. A getter first makes or fetches the
 * pool under the slot's mutex, then draws the quota, then asks the pool for a buffer with the same
 * wait. If the pool gives no buffer, the unit is given back. PutBuffer2MemoryPool searches only
 * the pools already made, finds the one that holds the address, and gives the unit back only when
 * that pool accepts the buffer.
 */
#include "storage_memory_pools.h"

#include "cond_wait.h"
#include "config_constants.h"
#include "config_reader.h"
#include "log_proxy.h"

#include <mutex>
#include <new>

namespace {

// The waits of the getters, in seconds.
constexpr time_t kLongWait = 3600;
constexpr time_t kShortWait = 60;

// One process-wide pool, made on first use and then never replaced.
struct ProcessPool {
    constexpr ProcessPool(const char* key, uint64_t length, MEM_POOL_TYPE poolType)
        : limitKey(key), dataLength(length), type(poolType)
    {
    }

    // The fields are fixed when the slot is constructed; only `pool` changes afterwards, and only
    // under `lock`.
    const char* const limitKey;
    const uint64_t dataLength;
    const MEM_POOL_TYPE type;
    std::mutex lock;  // the creation
    std::shared_ptr<MemoryPool> pool;
};

ProcessPool g_ProductStorageMemoryPool{"ProductStorageMemoryPoolBlockNum", kBlockSize, MEM_POOL_TYPE_PRODUCT};
ProcessPool g_BackupStorageMemoryPool{"BackupStorageMemoryPoolBlockNum", kBlockBound, MEM_POOL_TYPE_BACKUP};

std::shared_ptr<MemoryPool> Existing(ProcessPool& slot)
{
    // Only reads the slot and never creates a pool, so returning a buffer can never cause a pool
    // to be made.
    const std::lock_guard<std::mutex> lock(slot.lock);
    return slot.pool;
}

std::shared_ptr<MemoryPool> MadeOnce(ProcessPool& slot)
{
    const std::lock_guard<std::mutex> lock(slot.lock);
    if (!slot.pool) {
        const int limit = ConfigReader::getInt(MS_CFG_MICROSERVICE_SECTION, slot.limitKey, true);
        // The allocation uses nothrow new, so a failed allocation leaves `pool` empty instead of
        // throwing, and the next call reads the limit and tries again.
        slot.pool.reset(new (std::nothrow) MemoryPool(static_cast<uint64_t>(limit), slot.dataLength, slot.type));
    }
    return slot.pool;
}

bool DrawQuota(MEM_POOL_TYPE type, time_t maxSec)
{
    // Any type other than backup draws from the product gate.
    return type == MEM_POOL_TYPE_BACKUP ? IncrementBackupMemCount(maxSec) : IncrementProductMemCount(maxSec);
}

void ReturnQuota(MEM_POOL_TYPE type)
{
    if (type == MEM_POOL_TYPE_BACKUP) {
        DecrementBackupMemCount();
    } else {
        DecrementProductMemCount();
    }
}

char* TakeBuffer(ProcessPool& slot, time_t maxSec)
{
    const std::shared_ptr<MemoryPool> pool = MadeOnce(slot);
    // The condition short-circuits, so the quota is drawn only once the pool exists; a missing
    // pool therefore costs no unit.
    if (!pool || !DrawQuota(slot.type, maxSec)) {
        return nullptr;
    }
    char* buffer = pool->GetBuffer(maxSec);
    // Giving the unit back here keeps the count of quota units equal to the number of buffers out
    // when the pool times out.
    if (buffer == nullptr) {
        ReturnQuota(slot.type);
    }
    return buffer;
}

}  // namespace

std::shared_ptr<MemoryPool> GetProductStorageMemoryPool()
{
    return MadeOnce(g_ProductStorageMemoryPool);
}

std::shared_ptr<MemoryPool> GetBackupStorageMemoryPool()
{
    return MadeOnce(g_BackupStorageMemoryPool);
}

char* GetProductStorageBuffer()
{
    return TakeBuffer(g_ProductStorageMemoryPool, kLongWait);
}

char* GetProductStorageBufferTimeout()
{
    // Identical to GetProductStorageBuffer except that the quota and the pool each wait 60 s
    // instead of 3600 s.
    return TakeBuffer(g_ProductStorageMemoryPool, kShortWait);
}

char* GetBackupStorageBuffer()
{
    return TakeBuffer(g_BackupStorageMemoryPool, kLongWait);
}

void PutBuffer2MemoryPool(char* buffer)
{
    if (buffer == nullptr) {
        DVK_LOG(ERR, MODULE_NAME_READ_BLOCK) << "Put a null memory pool buffer, ignored.";
        return;
    }
    // The product pool is checked before the backup pool, and a pool that was never made is
    // skipped.
    for (ProcessPool* slot : {&g_ProductStorageMemoryPool, &g_BackupStorageMemoryPool}) {
        const std::shared_ptr<MemoryPool> pool = Existing(*slot);
        if (pool && pool->Holds(buffer)) {
            // When PutBuffer refuses the buffer, no unit is given back and the search still ends
            // here.
            if (pool->PutBuffer(buffer)) {
                ReturnQuota(pool->GetMemPoolType());
            }
            return;
        }
    }
    // Reached for any address that no made pool holds, including every return made before either
    // pool exists.
    DVK_LOG(ERR, MODULE_NAME_READ_BLOCK) << "Put a buffer that no memory pool handed out, ignored.";
}
