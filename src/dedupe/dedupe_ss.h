// The single entry point of the deduplication engine: the storage backend's
// deduplication adapter allocates it once and calls it for every operation
// on a deduplicated chain. It builds the engine's process-wide state in a
// fixed order (parameters, object cache, handle table) and forwards each
// operation unchanged to the handle table, once it has checked that it was
// called on the allocated instance. It is never freed. The adapter reaches
// it through DedupeFacade (dedupe_facade.h).
//
// The facade is written over its handle table `Table`, which must offer the
// operations forwarded below with the same arguments; the engine's own
// table is Dedupe::HandlesManager.
#ifndef DVK_DEDUPE_DEDUPE_SS_H
#define DVK_DEDUPE_DEDUPE_SS_H

#include "dedupe_cache.h"
#include "dedupe_defs.h"
#include "dedupe_facade.h"
#include "dedupe_handles_manager.h"
#include "dedupe_log.h"
#include "dedupe_params.h"
#include "dedupe_stats.h"
#include "disk_dirty_ranges.h"
#include "engine_ret_code.h"
#include "log_proxy.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>

// How long a closing handle waits for the operations still running on it.
inline constexpr int kDedupeCloseWaitSeconds = 600;

// The static instance pointer and mutex belong to each instantiation, so the facade over another
// table has a singleton of its own.
template <class Table>
class BasicDedupeSS : public DedupeFacade {
public:
    // The instance, built by the first successful call; null when the
    // parameters, the cache or the instance cannot be built (a later call
    // tries again).
    static BasicDedupeSS* AllocDedupeSS();
    // The instance is never freed: 10 (DEDUPE_NOT_IMPLEMENTED).
    static EngineRetCode DeleteDedupeSS(BasicDedupeSS* instance);

    // Each forwards to the handle table after the instance check; a null
    // or foreign instance gets the check's result, 12 or 2 as noted.
    EngineRetCode OpenHandle(const std::string& path, const std::string& scope, int32_t& handle,
                             bool useCompression) override;                                                       // 12
    EngineRetCode CloseHandle(int32_t handle, Dedupe::Stats* stats) override;                                     // 12
    EngineRetCode Write(int32_t handle, const std::string& blockName, const char* data, uint32_t size) override;  // 12
    EngineRetCode Write(int32_t handle, const std::string& blockName, const char* data, uint32_t size,
                        const std::string& hintBlockName, const CleanRanges& cleanRanges) override;           // 12
    EngineRetCode Read(int32_t handle, const std::string& blockName, char* buffer, uint32_t& size) override;  // 12
    EngineRetCode Check(int32_t handle, const std::string& blockName) override;                               // 12
    EngineRetCode Delete(int32_t handle, const std::string& blockName) override;                              // 12
    EngineRetCode Defrag(int32_t handle, int* progress);                                                      // 12
    EngineRetCode DefragAbort(int32_t handle);                                                                // 12
    EngineRetCode CleanIndexData(int32_t handle) override;                                                    // 12
    // 0 when the table revised the chain's total bytes, else 2.
    EngineRetCode ReviseChainSize(int32_t handle, uint32_t operateType, const std::string& snapId) override;  // 12
    // These four metadata operations log nothing at debug level before forwarding.
    EngineRetCode SaveMetaData(int32_t handle) override;                                                      // 2
    EngineRetCode SaveMetaDataV2(int32_t handle, uint64_t deleteSize, const std::string& snapId) override;    // 2
    EngineRetCode DeleteFlashedSnapFromMD(int32_t handle, const std::string& snapId) override;                // 2
    EngineRetCode RestoreTaskSize(const int32_t& handle, bool resetCurTaskSize) override;                     // 2
    // No instance check.
    Dedupe::Stats* GetStats(int32_t handle);
    // Neither touches the path; both answer 0.
    EngineRetCode CreateRedundantFilePath(const std::string& path);
    EngineRetCode BackupMetadataJson(const std::string& path);

    // Runs for every destroyed object of this class, copies included; the allocated instance
    // itself is never deleted.
    ~BasicDedupeSS() override;

    // Whether `instance` is not the allocated one: every checked operation
    // asks first, with its name (logged under it).
    static bool DedupSSNotAllocated(const char* operation, const BasicDedupeSS* instance);

    // For tests only: the handle table the operations go to.
    Table& TEST_Table() { return m_handlesManager; }

private:
    // Only AllocDedupeSS constructs, but the implicit copy constructor stays available: a copy
    // owns a copy of the table and fails the instance check, which compares addresses.
    BasicDedupeSS() = default;

    // The target of every forwarded operation; the facade keeps no other per-object state.
    Table m_handlesManager;

    // Logs the memory the cache takes with the process's parameters.
    static void LogCacheEstimate(const DedupeParams& params);

    // Set once, under m_mu, after construction; atomic so the fast path of AllocDedupeSS and the
    // instance check read it without the lock.
    static std::atomic<BasicDedupeSS*> m_pInstanceDedupe;
    // Serializes construction, so parameters, cache and instance are built by one thread at a
    // time.
    static std::mutex m_mu;
};

template <class Table>
std::atomic<BasicDedupeSS<Table>*> BasicDedupeSS<Table>::m_pInstanceDedupe{nullptr};
template <class Table>
std::mutex BasicDedupeSS<Table>::m_mu;

template <class Table>
BasicDedupeSS<Table>* BasicDedupeSS<Table>::AllocDedupeSS()
{
    // Fast path: the acquire load pairs with the release store made after construction, so a
    // caller that sees the pointer also sees the built table.
    if (BasicDedupeSS* instance = m_pInstanceDedupe.load(std::memory_order_acquire)) {
        return instance;
    }
    const std::lock_guard<std::mutex> lock(m_mu);
    // Checked again under the lock: another thread may have finished construction between the
    // first load and the lock, and a second instance would take the pointer, leaving callers that
    // hold the first to fail the instance check.
    if (BasicDedupeSS* instance = m_pInstanceDedupe.load(std::memory_order_acquire)) {
        return instance;
    }
    // The parameters come first, as the pool sizes are read from them; on failure nothing is
    // stored and the next call starts over.
    DedupeParams* params = DedupeParams::Alloc();
    if (params == nullptr) {
        DVK_LOG(ERR, Dedupe::kModule) << "alloc params failed";
        return nullptr;
    }
    const EngineRetCode cache = Dedupe::Cache::Init(static_cast<int>(params->cacheMaxBlocks),
                                                    static_cast<int>(params->cacheMaxContainers),
                                                    static_cast<int>(params->cacheMaxBuffers));
    // 21: an earlier allocation that failed later built the cache already.
    if (cache != ENGINE_STATUS_SUCCESS && cache != DEDUPE_ALREADY_INITIALIZED) {
        DVK_LOG_ID(ERR, Dedupe::kModule, 0) << " Dedupe::Cache::Init failed!";
        return nullptr;
    }
    // With nothrow a failed allocation gives null rather than an exception; the cache built above
    // stays, so the next call gets 21 from Cache::Init and goes on.
    BasicDedupeSS* instance = new (std::nothrow) BasicDedupeSS();
    if (instance == nullptr) {
        DVK_LOG(ERR, Dedupe::kModule) << "alloc m_pInstanceDedupe failed!";
        return nullptr;
    }
    // Published before Dump and the estimate, so other threads may use the instance while these
    // log; only the constructing thread gets here, so the logs appear once per instantiation.
    m_pInstanceDedupe.store(instance, std::memory_order_release);
    params->Dump();
    LogCacheEstimate(*params);
    return instance;
}

template <class Table>
void BasicDedupeSS<Table>::LogCacheEstimate(const DedupeParams& params)
{
    // Per cached block: segment records for blockSize / segmentMinSize segments,
    // numberOfHsPerBlock 64-bit values, a 64-bit and a 32-bit value per container, and the pool
    // header; e.g. a 4194304-byte block with a 2048-byte minimum reserves 2048 segment records.
    // The uint64_t operands keep the products from overflowing 32 bits.
    const uint64_t blockItem = uint64_t{params.blockSize} / params.segmentMinSize * sizeof(Dedupe::SegmentMD) +
                               uint64_t{params.numberOfHsPerBlock} * sizeof(uint64_t) +
                               uint64_t{params.maxContainersPerBlock} * (sizeof(uint64_t) + sizeof(uint32_t)) +
                               sizeof(Dedupe::Cache::BlockPool::PoolItem);
    // Per cached container: maxNumSegmentsPerBlock segment records plus the pool header.
    const uint64_t containerItem = uint64_t{params.maxNumSegmentsPerBlock} * sizeof(Dedupe::ContainerMdSegment) +
                                   sizeof(Dedupe::Cache::ContainerPool::PoolItem);
    // Per data buffer: one whole block plus the pool header.
    const uint64_t dataBufferItem = uint64_t{params.blockSize} + sizeof(Dedupe::Cache::DataBufferPool::PoolItem);
    DVK_LOG(INFO, Dedupe::kModule) << " total size of Block Item=" << blockItem;
    DVK_LOG(INFO, Dedupe::kModule) << " total size of Container Item=" << containerItem;
    DVK_LOG(INFO, Dedupe::kModule) << " total size of DataBuffer Item=" << dataBufferItem;
    // Each count multiplies a uint64_t item size, so the sum is taken in 64 bits; with 16 blocks,
    // 17 containers and 18 buffers it is 16 * block + 17 * container + 18 * buffer.
    DVK_LOG(INFO, Dedupe::kModule) << " total size of DedupeCache="
                                   << params.cacheMaxBlocks * blockItem + params.cacheMaxContainers * containerItem +
                                          params.cacheMaxBuffers * dataBufferItem;
}

template <class Table>
EngineRetCode BasicDedupeSS<Table>::DeleteDedupeSS(BasicDedupeSS* /*instance*/)
{
    // Leaves the instance in place: a later AllocDedupeSS returns the same pointer and it keeps
    // working.
    return DEDUPE_NOT_IMPLEMENTED;
}

template <class Table>
BasicDedupeSS<Table>::~BasicDedupeSS()
{
    Dedupe::deleteDedupeLogFilePoint();
}

template <class Table>
bool BasicDedupeSS<Table>::DedupSSNotAllocated(const char* operation, const BasicDedupeSS* instance)
{
    // A null instance gets its own message, so it can be told from a foreign one in the log.
    if (instance == nullptr) {
        DVK_LOG(ERR, Dedupe::kModule) << " " << operation << " of a NULL DedupeSS instance is called";
        return true;
    }
    // Compares addresses only, so a copy of the instance is refused as foreign even though its
    // type and table match.
    if (instance != m_pInstanceDedupe.load(std::memory_order_acquire)) {
        DVK_LOG(ERR, Dedupe::kModule) << " " << operation << " of a non-singletone instance of DedupeSS is called";
        return true;
    }
    return false;
}

template <class Table>
EngineRetCode BasicDedupeSS<Table>::OpenHandle(const std::string& path, const std::string& scope, int32_t& handle,
                                               bool useCompression)
{
    if (DedupSSNotAllocated("DedupeSS::OpenHandle()", this)) {
        // 12 for a null or foreign instance; the table is not called.
        return DEDUPE_NOT_INITIALIZED;
    }
    DVK_LOG(DEBUG, Dedupe::kModule) << " path=" << path;
    // The table's answer goes back unchanged, and `handle` is set by the table alone.
    return m_handlesManager.OpenHandle(path, scope, handle, useCompression);
}

template <class Table>
EngineRetCode BasicDedupeSS<Table>::CloseHandle(int32_t handle, Dedupe::Stats* stats)
{
    if (DedupSSNotAllocated("DedupeSS::CloseHandle()", this)) {
        return DEDUPE_NOT_INITIALIZED;
    }
    DVK_LOG(DEBUG, Dedupe::kModule) << " handle=" << handle;
    // The wait is fixed at kDedupeCloseWaitSeconds, 600; callers cannot choose it.
    return m_handlesManager.CloseHandle(handle, stats, kDedupeCloseWaitSeconds);
}

template <class Table>
EngineRetCode BasicDedupeSS<Table>::Write(int32_t handle, const std::string& blockName, const char* data,
                                          uint32_t size)
{
    if (DedupSSNotAllocated("DedupeSS::Write()", this)) {
        return DEDUPE_NOT_INITIALIZED;
    }
    DVK_LOG(DEBUG, Dedupe::kModule) << " handle=" << handle << ", name=" << blockName << ", size=" << size;
    // The buffer and size pass as given; nothing here checks them.
    return m_handlesManager.Write(handle, blockName, data, size);
}

template <class Table>
EngineRetCode BasicDedupeSS<Table>::Write(int32_t handle, const std::string& blockName, const char* data,
                                          uint32_t size, const std::string& hintBlockName,
                                          const CleanRanges& cleanRanges)
{
    if (DedupSSNotAllocated("DedupeSS::Write()", this)) {
        return DEDUPE_NOT_INITIALIZED;
    }
    DVK_LOG(DEBUG, Dedupe::kModule) << " handle=" << handle << ", name=" << blockName << ", size=" << size
                                    << ", hint=" << hintBlockName;
    // The hint name and clean ranges pass through untouched; what they do is the table's concern.
    return m_handlesManager.Write(handle, blockName, data, size, hintBlockName, cleanRanges);
}

template <class Table>
EngineRetCode BasicDedupeSS<Table>::Read(int32_t handle, const std::string& blockName, char* buffer, uint32_t& size)
{
    if (DedupSSNotAllocated("DedupeSS::Read()", this)) {
        return DEDUPE_NOT_INITIALIZED;
    }
    // Logs `size` as passed in, before the table may change it.
    DVK_LOG(DEBUG, Dedupe::kModule) << " handle=" << handle << ", name=" << blockName << ", size=" << size;
    return m_handlesManager.Read(handle, blockName, buffer, size);
}

template <class Table>
EngineRetCode BasicDedupeSS<Table>::Check(int32_t handle, const std::string& blockName)
{
    if (DedupSSNotAllocated("DedupeSS::Check()", this)) {
        return DEDUPE_NOT_INITIALIZED;
    }
    DVK_LOG(DEBUG, Dedupe::kModule) << " handle=" << handle << ", name=" << blockName;
    return m_handlesManager.Check(handle, blockName);
}

template <class Table>
EngineRetCode BasicDedupeSS<Table>::Delete(int32_t handle, const std::string& blockName)
{
    if (DedupSSNotAllocated("DedupeSS::Delete()", this)) {
        return DEDUPE_NOT_INITIALIZED;
    }
    DVK_LOG(DEBUG, Dedupe::kModule) << " handle=" << handle << ", name=" << blockName;
    return m_handlesManager.Delete(handle, blockName);
}

template <class Table>
EngineRetCode BasicDedupeSS<Table>::Defrag(int32_t handle, int* progress)
{
    if (DedupSSNotAllocated("DedupeSS::Defrag()", this)) {
        return DEDUPE_NOT_INITIALIZED;
    }
    DVK_LOG(DEBUG, Dedupe::kModule) << " handle=" << handle;
    return m_handlesManager.Defrag(handle, progress);
}

template <class Table>
EngineRetCode BasicDedupeSS<Table>::DefragAbort(int32_t handle)
{
    if (DedupSSNotAllocated("DedupeSS::DefragAbort()", this)) {
        return DEDUPE_NOT_INITIALIZED;
    }
    DVK_LOG(DEBUG, Dedupe::kModule) << " handle=" << handle;
    return m_handlesManager.DefragAbort(handle);
}

template <class Table>
EngineRetCode BasicDedupeSS<Table>::CleanIndexData(int32_t handle)
{
    if (DedupSSNotAllocated("DedupeSS::CleanIndexData()", this)) {
        return DEDUPE_NOT_INITIALIZED;
    }
    DVK_LOG(DEBUG, Dedupe::kModule) << " handle=" << handle;
    return m_handlesManager.CleanIndexData(handle);
}

template <class Table>
EngineRetCode BasicDedupeSS<Table>::ReviseChainSize(int32_t handle, uint32_t operateType, const std::string& snapId)
{
    if (DedupSSNotAllocated("DedupeSS::ReviseChainSize()", this)) {
        return DEDUPE_NOT_INITIALIZED;
    }
    DVK_LOG(DEBUG, Dedupe::kModule) << " handle=" << handle;
    // The table answers with a bool, turned here into 0 or 2; a false is logged with the handle
    // and type.
    if (!m_handlesManager.ReviseStatsTotalBytes(handle, operateType, snapId)) {
        DVK_LOG(ERR, Dedupe::kModule) << " handle=" << handle << ", operateType=" << operateType;
        return ENGINE_STATUS_FAILURE;
    }
    return ENGINE_STATUS_SUCCESS;
}

template <class Table>
EngineRetCode BasicDedupeSS<Table>::SaveMetaData(int32_t handle)
{
    if (DedupSSNotAllocated("DedupeSS::SaveMetaData()", this)) {
        return ENGINE_STATUS_FAILURE;
    }
    return m_handlesManager.SaveMetaData(handle);
}

template <class Table>
EngineRetCode BasicDedupeSS<Table>::SaveMetaDataV2(int32_t handle, uint64_t deleteSize, const std::string& snapId)
{
    if (DedupSSNotAllocated("DedupeSS::SaveMetaDataV2()", this)) {
        return ENGINE_STATUS_FAILURE;
    }
    return m_handlesManager.SaveMetaDataV2(handle, deleteSize, snapId);
}

template <class Table>
EngineRetCode BasicDedupeSS<Table>::DeleteFlashedSnapFromMD(int32_t handle, const std::string& snapId)
{
    if (DedupSSNotAllocated("DedupeSS::DeleteFlashedSnapFromMD()", this)) {
        return ENGINE_STATUS_FAILURE;
    }
    return m_handlesManager.DeleteFlashedSnapFromMD(handle, snapId);
}

template <class Table>
EngineRetCode BasicDedupeSS<Table>::RestoreTaskSize(const int32_t& handle, bool resetCurTaskSize)
{
    if (DedupSSNotAllocated("DedupeSS::RestoreTaskSize()", this)) {
        return ENGINE_STATUS_FAILURE;
    }
    return m_handlesManager.RestoreTaskSize(handle, resetCurTaskSize);
}

template <class Table>
Dedupe::Stats* BasicDedupeSS<Table>::GetStats(int32_t handle)
{
    // No instance check, so a copy reaches its own table's stats.
    return m_handlesManager.GetStats(handle);
}

template <class Table>
EngineRetCode BasicDedupeSS<Table>::CreateRedundantFilePath(const std::string& /*path*/)
{
    // Succeeds without creating or touching anything at `path`.
    return ENGINE_STATUS_SUCCESS;
}

template <class Table>
EngineRetCode BasicDedupeSS<Table>::BackupMetadataJson(const std::string& /*path*/)
{
    // Likewise answers 0 without writing to `path`.
    return ENGINE_STATUS_SUCCESS;
}

// The engine's facade, over the engine's handle table.
using DedupeSS = BasicDedupeSS<Dedupe::HandlesManager>;

#endif  // DVK_DEDUPE_DEDUPE_SS_H
