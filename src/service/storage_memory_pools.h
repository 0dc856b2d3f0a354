// The two process-wide block pools and the buffer functions of the storage
// service: a getter first draws a unit of the calling request's quota, then a
// pool buffer; PutBuffer2MemoryPool gives both back. A getter and the return
// of its buffer must run under the same request id.
//
//   pool     block limit (section MicroService)   usable length  quota gate
//   product  ProductStorageMemoryPoolBlockNum      4194304        product
//   backup   BackupStorageMemoryPoolBlockNum       4210768        backup
#ifndef DVK_SERVICE_STORAGE_MEMORY_POOLS_H
#define DVK_SERVICE_STORAGE_MEMORY_POOLS_H

#include "memory_pool.h"

#include <memory>

// Each pool is made at the first call, with the configured limit; empty only
// when it could not be allocated (the next call tries again).
std::shared_ptr<MemoryPool> GetProductStorageMemoryPool();
std::shared_ptr<MemoryPool> GetBackupStorageMemoryPool();

// A buffer, or null when the pool cannot be had, the quota is refused (no
// record for the request, or no unit within the wait) or the pool gives none
// within the wait; the quota unit is then given back. Waits: 3600 s, 60 s and
// 3600 s, for the quota and then for the pool.
char* GetProductStorageBuffer();
char* GetProductStorageBufferTimeout();
char* GetBackupStorageBuffer();

// Gives a getter's buffer back to its pool and its unit back to the quota.
// Null, a buffer that neither pool handed out and a buffer already given
// back are ignored with an ERR line.
void PutBuffer2MemoryPool(char* buffer);

#endif  // DVK_SERVICE_STORAGE_MEMORY_POOLS_H
