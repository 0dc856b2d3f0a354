// The start every open, create and delete runs first. It sets up the log and
// the block-map buffer pool once per process: a start that succeeded is never
// run again, one that failed is run again whole by the next call.
#ifndef DVK_API_ONE_TIME_START_H
#define DVK_API_ONE_TIME_START_H

#include "block_map_buffer_pool.h"
#include "dvksdk.h"

#include <cstddef>
#include <memory>
#include <string>

class SnapStore;

// Where the start takes the block-map buffer pool from: the process-wide
// pool, or a pool of a test's own.
using BufferPoolInstance = BlockMapBufferPool* (*)();

// 0 once the start has succeeded in this process; otherwise the start runs
// now: EC_VADOZU_INIT_LOG_FAILED when the log cannot be set up,
// EC_VADOZU_ERR_FAILED when the buffer pool cannot. Concurrent first calls
// run it once; the others wait for its end.
int initTask(BufferPoolInstance poolInstance = &BlockMapBufferPool::Instance);

// Initialises the pool with the configured buffer size and number; true when
// the pool is ready (also when it was initialised before).
bool initBlockMapBufferPool(BufferPoolInstance poolInstance = &BlockMapBufferPool::Instance);

extern "C" {
// The prologue of an open, create or delete: the start, then a new request
// (its id, the time in seconds, becomes the calling thread's), the parameter
// checks, the repository path with its bucket registered, and the snapshot
// store pointed at that path. 0, or the code of the first step that fails;
// requestID is set from the second step on, fullPath from the fourth.
int initTaskAndCheckParam(const char* imagePath, const dvkDataLayout* dataLayout,
                          const dvkBackendStorageInfo* backendStorInfo, std::shared_ptr<SnapStore> snapStore,
                          size_t& requestID, std::string& fullPath);
}

// The start of an open or a delete: a snapshot store of the call's own and
// the prologue with it. An allocation failure leaves the store empty, which
// the prologue reports. 0, or the prologue's code; requestID and fullPath
// as the prologue sets them.
int initTaskWithNewStore(const char* imagePath, const dvkDataLayout* dataLayout,
                         const dvkBackendStorageInfo* backendStorInfo, std::shared_ptr<SnapStore>& snapStore,
                         size_t& requestID, std::string& fullPath);

#endif  // DVK_API_ONE_TIME_START_H
