/*
 * Sets up the log and the block-map buffer pool once per process, and runs the request prologue on
 * top of that. initTask holds g_mutex for the whole start, so concurrent first callers wait; a
 * failure returns before g_refCount is raised, so the next call retries both steps. The prologue
 * runs initTask with the process-wide pool, then takes a request id, checks the parameters,
 * resolves the full path and hands the snapshot store to snapStoreInit.
 */
#include "one_time_start.h"

#include "api_defs.h"
#include "config_constants.h"
#include "config_reader.h"
#include "log_proxy.h"
#include "log_setup.h"
#include "param_check.h"
#include "request_id.h"
#include "snap_store.h"
#include "snap_store_init.h"
#include "storage_registration.h"

#include <syslog.h>

#include <cstdint>
#include <ctime>
#include <mutex>
#include <new>
#include <utility>

namespace {

// g_refCount becomes 1 when the start has succeeded and never falls again;
// it is read and written only under g_mutex.
std::mutex g_mutex;
uint32_t g_refCount = 0;

const char kPoolBufferSize[] = "VadozuMemPoolSnapFragmentSize";  // KiB
const char kPoolBufferNumber[] = "VadozuMemPoolSnapFragmentNumber";

}  // namespace

bool initBlockMapBufferPool(BufferPoolInstance poolInstance)
{
    const unsigned int sizeKB = ConfigReader::getUint(MS_CFG_BACKUPNODE_SECTION, kPoolBufferSize);
    const unsigned int number = ConfigReader::getUint(MS_CFG_BACKUPNODE_SECTION, kPoolBufferNumber);
    // A pool source may return null, as a test's does; Initialize is not reached then.
    BlockMapBufferPool* pool = poolInstance();
    if (pool == nullptr) {
        DVK_LOG(ERR, VadozuModule) << "BlockMapBufferPool Instance failed";
        return false;
    }
    if (!pool->Initialize(sizeKB, number)) {
        DVK_LOG(ERR, VadozuModule) << "BlockMapBufferPool Initialize failed";
        return false;
    }
    DVK_LOG(DEBUG, VadozuModule) << "BlockMapBufferPool Initialize success.";
    return true;
}

int initTask(BufferPoolInstance poolInstance)
{
    const std::lock_guard<std::mutex> lock(g_mutex);
    if (g_refCount == 0) {
        // The log comes first, so that the pool's errors reach the log file; the log's own failure
        // can only go to syslog.
        const int result = dvkInitLog();
        if (result != 0) {
            syslog(LOG_ERR, "init log path fail.\n");
            return result;
        }
        if (!initBlockMapBufferPool(poolInstance)) {
            DVK_LOG(ERR, VadozuModule) << "init memory pool error.";
            return EC_VADOZU_ERR_FAILED;
        }
        // Raised only after both steps succeed, and never lowered.
        ++g_refCount;
    }
    // Written by every call, also by those that skip the start.
    DVK_LOG(DEBUG, VadozuModule) << "init log and memory pool success.";
    return 0;
}

int initTaskAndCheckParam(const char* imagePath, const dvkDataLayout* dataLayout,
                          const dvkBackendStorageInfo* backendStorInfo, std::shared_ptr<SnapStore> snapStore,
                          size_t& requestID, std::string& fullPath)
{
    int result = initTask();
    if (result != 0) {
        return result;
    }
    // The time in seconds, so requests begun in the same second share an id. It is set after the
    // start, so the start's own lines keep the thread's earlier id.
    requestID = static_cast<size_t>(time(nullptr));
    TSP_RequestID.reset(requestID);
    result = checkParams(imagePath, dataLayout, backendStorInfo);
    if (result != 0) {
        return result;
    }
    result = getFullPath(imagePath, backendStorInfo, fullPath);
    if (result != 0) {
        return result;
    }
    // A null store reaches snapStoreInit, which reports it after fullPath is already set.
    return snapStoreInit(std::move(snapStore), fullPath, dataLayout);
}

int initTaskWithNewStore(const char* imagePath, const dvkDataLayout* dataLayout,
                         const dvkBackendStorageInfo* backendStorInfo, std::shared_ptr<SnapStore>& snapStore,
                         size_t& requestID, std::string& fullPath)
{
    try {
        // On bad_alloc the assignment does not happen, and the prologue gets the pointer as it was
        // passed in.
        snapStore = std::make_shared<SnapStore>();
    } catch (const std::bad_alloc&) {
    }
    const int result = initTaskAndCheckParam(imagePath, dataLayout, backendStorInfo, snapStore, requestID, fullPath);
    if (result != 0) {
        DVK_LOG(ERR, VadozuModule) << "init  task or param error.";
    }
    return result;
}
