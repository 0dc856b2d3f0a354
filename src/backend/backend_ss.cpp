/*
 * Implements the process-wide backend: a singleton made on first use, a table from backend handles
 * to per-handle engines, and thin forwarding of each operation. Opening a handle builds and
 * initialises an engine for the layout and opens the engine's own handle; only then is the pair
 * filed under the next backend number. Closing takes the entry out of the table before the engine
 * is closed. Every other handle operation goes through FindEntry and OnHandle, which copy the
 * entry under the mutex, call the engine after releasing it and pass the engine result through
 * ConvertRetCode. Path operations go through OnPath with a throwaway engine instead of a handle.
 */
#include "backend_ss.h"

#include "engine_dedup_factory.h"
#include "engine_fs.h"
#include "log_module.h"
#include "log_proxy.h"

#include <new>
#include <utility>

namespace {

// Takes an int so that both a BackendType and the int copies made by OpenHandle and OnPath can be
// tested; only FileSpace and FileSpaceCompressed count.
bool IsFileSpace(int type)
{
    return type == FileSpace || type == FileSpaceCompressed;
}

// Only DeDupe and DeDupeCompressed count; a type that is neither this nor file-space is rejected
// by OpenHandle and OnPath before any engine is made.
bool IsDedupe(int type)
{
    return type == DeDupe || type == DeDupeCompressed;
}

// The name the log lines give the engine of a layout.
const char* EngineName(int type)
{
    // Any type that is not file-space is named EngineDedup, which fits its callers because
    // OpenHandle logs with it only after the type has been validated.
    return IsFileSpace(type) ? "EngineFS" : "EngineDedup";
}

}  // namespace

// Starts empty. It is written only under s_mutex, by the store in Instance and the exchange in
// DeleteBackEndSS, but read without the lock on the fast path of Instance.
std::atomic<BackendSS*> BackendSS::s_instance{nullptr};
// One mutex serves the slot, the handle table and the counter, so creating or deleting the
// instance and opening or closing handles all serialise against each other.
std::mutex BackendSS::s_mutex;

BackendSS::~BackendSS() = default;

// Double-checked creation. The acquire load lets a caller that sees a pointer also see the fully
// constructed object published by the release store below. A caller that sees null takes the mutex
// and looks again, so two racing first calls make only one instance.
BackendSS* BackendSS::Instance(BackendSS* (*create)())
{
    BackendSS* instance = s_instance.load(std::memory_order_acquire);
    if (instance != nullptr) {
        return instance;
    }
    const std::lock_guard<std::mutex> lock(s_mutex);
    // Relaxed is enough here because holding the mutex already orders this load after any store
    // made by an earlier holder.
    instance = s_instance.load(std::memory_order_relaxed);
    if (instance == nullptr) {
        instance = create();
        // On allocation failure the slot stays null and nothing is published, so a later
        // GetInstance tries to create the instance again.
        if (instance == nullptr) {
            DVK_LOG_ID(ERR, LogModule::kBackEndSS, 0) << "alloc memory for BackendSS instance failed!";
            return nullptr;
        }
        DVK_LOG_ID(INFO, LogModule::kBackEndSS, 0) << "BackendSS instance finished OK";
        // Published only after create has returned, so no reader on the fast path can see a
        // half-built instance.
        s_instance.store(instance, std::memory_order_release);
    }
    return instance;
}

BackendSS* BackendSS::GetInstance()
{
    // A capture-free lambda converts to the plain function pointer that Instance takes. If the
    // slot already holds an instance of either class, this lambda never runs and that instance is
    // returned as it is.
    return Instance([]() { return new (std::nothrow) BackendSS; });
}

BackendSS* CBackendSSForVADOZU::GetInstance()
{
    // The explicit BackendSS* return type makes the lambda convert to BackendSS* (*)() rather than
    // to a function returning the derived pointer type.
    return Instance([]() -> BackendSS* { return new (std::nothrow) CBackendSSForVADOZU; });
}

BackEndRetCode BackendSS::DeleteBackEndSS()
{
    // A cheap unlocked test for the common case of no instance; it does not wait for a creator
    // racing on another thread.
    if (s_instance.load(std::memory_order_acquire) == nullptr) {
        return BACKEND_SUCCESS;
    }
    const std::lock_guard<std::mutex> lock(s_mutex);
    // Exchanging under the lock means only one of two racing callers gets the pointer and deletes
    // it; the other sees null and just returns success. Deleting the instance destroys the handle
    // table, which drops each entry's engine reference.
    BackendSS* instance = s_instance.exchange(nullptr, std::memory_order_acq_rel);
    if (instance != nullptr) {
        delete instance;
        DVK_LOG(INFO, LogModule::kBackEndSS) << "Release BackendSS Instance.";
    }
    return BACKEND_SUCCESS;
}

std::unique_ptr<BackEndEngineInterface> BackendSS::NewEngineFS()
{
    // new (std::nothrow) yields null instead of throwing, which leaves the unique_ptr empty;
    // OpenHandle and OnPath test for that.
    return std::unique_ptr<BackEndEngineInterface>(new (std::nothrow) EngineFS);
}

std::unique_ptr<BackEndEngineInterface> CBackendSSForVADOZU::NewEngineFS()
{
    return std::unique_ptr<BackEndEngineInterface>(new (std::nothrow) CEngineFSForVADOZU);
}

std::unique_ptr<BackEndEngineInterface> BackendSS::NewEngineDedup()
{
    // Whatever MakeEngineDedup returns, including an empty pointer, is handed back unchanged for
    // the caller to check.
    return MakeEngineDedup();
}

std::unique_ptr<BackEndEngineInterface> BackendSS::NewEngine(const BackendType& type)
{
    // Every type that is not file-space gets the deduplication engine, so callers must reject
    // unknown types first, as OpenHandle and OnPath do.
    return IsFileSpace(type) ? NewEngineFS() : NewEngineDedup();
}

BackEndRetCode BackendSS::OpenHandle(const std::string& pathName, const std::string& accumulatorScope,
                                     const BackendType& type, int32_t& handle, bool updateSize)
{
    // An int copy of the enum, used by the helpers and for printing the type as a number in the
    // log.
    const int number = type;
    DVK_LOG(DEBUG, LogModule::kBackEndSS) << "Enter initHandle. path_name = " << pathName << ", type = " << number;
    if (!IsFileSpace(number) && !IsDedupe(number)) {
        DVK_LOG(ERR, LogModule::kBackEndSS) << "invalid engine type: " << number;
        return BACKEND_FAILURE;
    }
    if (IsDedupe(number)) {
        // Deduplicated stores always keep their sizes.
        updateSize = true;
    }
    // Worked cases: FileSpaceCompressed gets NewEngineFS here and useCompression true below;
    // DeDupe gets the deduplication engine, updateSize true and useCompression false.
    std::unique_ptr<BackEndEngineInterface> engine = NewEngine(type);
    if (!engine) {
        DVK_LOG(ERR, LogModule::kBackEndSS) << EngineName(number) << "::alloc memory for engine failed";
        return BACKEND_FAILURE;
    }
    // On an Init or open failure the function returns while `engine` is still a local unique_ptr,
    // so the engine is destroyed and neither the table nor handle_count changes.
    const EngineRetCode initResult = engine->Init();
    if (initResult != ENGINE_STATUS_SUCCESS) {
        DVK_LOG(ERR, LogModule::kBackEndSS) << EngineName(number) << "::Init failed";
        return ConvertRetCode(initResult);
    }
    int32_t engineHandle = 0;
    const bool useCompression = number == FileSpaceCompressed || number == DeDupeCompressed;
    const EngineRetCode openResult =
        engine->OpenHandle(pathName, accumulatorScope, updateSize, engineHandle, useCompression);
    if (openResult != ENGINE_STATUS_SUCCESS) {
        DVK_LOG(ERR, LogModule::kBackEndSS) << "OpenHandle failed. pathName = " << pathName;
        return ConvertRetCode(openResult);
    }

    // The unique_ptr is moved into the entry's shared_ptr so that later operations can hold copies
    // that outlive the entry's removal from the table.
    OpenHandlesMapEntry entry;
    entry.m_engineHandle = engineHandle;
    entry.m_engine = std::move(engine);
    int32_t opened = 0;
    {
        // The counter advances only here, under the lock, after the engine is open. With opens A,
        // a failing B, then C, A gets 1 and C gets 2. Because numbers only grow within one
        // instance, emplace never meets a key that is already present.
        const std::lock_guard<std::mutex> lock(s_mutex);
        opened = ++handle_count;
        m_openHandlesMap.emplace(opened, std::move(entry));
    }
    // The caller's handle is written only after the entry is in the table, so a failed open leaves
    // the caller's variable as it was.
    handle = opened;
    DVK_LOG(DEBUG, LogModule::kBackEndSS) << "OpenHandle succeeded"
                                          << " handle=" << opened << " engineHandle=" << engineHandle;
    return BACKEND_SUCCESS;
}

BackEndRetCode BackendSS::CloseHandle(const int32_t& handle, uint64_t& totalSize, uint64_t& curTaskSize)
{
    DVK_LOG(DEBUG, LogModule::kBackEndSS) << "closeHandle, handle = " << handle;
    OpenHandlesMapEntry entry;
    {
        const std::lock_guard<std::mutex> lock(s_mutex);
        const auto found = m_openHandlesMap.find(handle);
        if (found == m_openHandlesMap.end()) {
            DVK_LOG(ERR, LogModule::kBackEndSS) << "handle not found in open handles map. handle: " << handle;
            return BACKEND_ERROR_INVALID_HANDLE;
        }
        // Moving the entry out and erasing it under the lock makes every later lookup of this
        // handle fail, even while the engine close below still runs outside the lock. A second
        // CloseHandle on the same handle gets BACKEND_ERROR_INVALID_HANDLE.
        entry = std::move(found->second);
        m_openHandlesMap.erase(found);
    }
    // Reached with the entry already erased, so the handle is gone from the table either way.
    if (!entry.m_engine) {
        DVK_LOG(ERR, LogModule::kBackEndSS) << "handle points to NULL engine. handle: " << handle;
        return BACKEND_ERROR_INVALID_HANDLE;
    }
    // Called outside the mutex. When this function returns, `entry` releases its engine reference;
    // an operation on another thread that copied the entry earlier keeps the engine alive until
    // that operation finishes.
    const EngineRetCode result = entry.m_engine->CloseHandle(entry.m_engineHandle, totalSize, curTaskSize);
    if (result != ENGINE_STATUS_SUCCESS) {
        DVK_LOG(ERR, LogModule::kBackEndSS) << "closeHandle failed"
                                            << " handle=" << handle << " engineHandle=" << entry.m_engineHandle;
    }
    // Logged whatever the engine result was, with whatever value the engine left in totalSize.
    DVK_LOG(DEBUG, LogModule::kBackEndSS) << "the chain size is: " << totalSize;
    // A close failure still goes through ConvertRetCode, so it may record a thread detail, but the
    // handle stays removed.
    return ConvertRetCode(result);
}

bool BackendSS::FindEntry(const int32_t& handle, OpenHandlesMapEntry& entry)
{
    {
        const std::lock_guard<std::mutex> lock(s_mutex);
        const auto found = m_openHandlesMap.find(handle);
        if (found == m_openHandlesMap.end()) {
            DVK_LOG(ERR, LogModule::kBackEndSS) << "handle not found in open handles map. handle: " << handle;
            return false;
        }
        // Copying the shared_ptr under the lock is what keeps the engine alive after the lock is
        // released, even if CloseHandle erases the entry in between.
        entry = found->second;
    }
    if (!entry.m_engine) {
        DVK_LOG(ERR, LogModule::kBackEndSS) << "handle points to NULL engine. handle: " << handle;
        return false;
    }
    return true;
}

template <class Call>
BackEndRetCode BackendSS::OnHandle(const int32_t& handle, BackEndRetCode missing, Call call)
{
    // Only the engine's own result is translated. The `missing` code is returned untranslated, so
    // a handle that is not open records no thread detail. Block and metadata operations pass
    // BACKEND_ERROR_INVALID_HANDLE here, and the statistics ones pass BACKEND_FAILURE.
    OpenHandlesMapEntry entry;
    if (!FindEntry(handle, entry)) {
        return missing;
    }
    return ConvertRetCode(call(*entry.m_engine, entry.m_engineHandle));
}

template <class Call>
BackEndRetCode BackendSS::OnPath(const BackendType& backendType, Call call)
{
    const int number = backendType;
    if (!IsFileSpace(number) && !IsDedupe(number)) {
        DVK_LOG_ID(ERR, LogModule::kBackEndSS, 0) << "Invalid backend engine type: " << number;
        return BACKEND_FAILURE;
    }
    // The engine lives only for this call and never gets Init, so `call` must be an operation that
    // works on an uninitialised engine. The engine is destroyed when the function returns.
    const std::unique_ptr<BackEndEngineInterface> engine = NewEngine(backendType);
    if (!engine) {
        DVK_LOG_ID(ERR, LogModule::kBackEndSS, 0) << "Fail to Create (new) Engine, of type: " << number;
        return BACKEND_FAILURE;
    }
    return ConvertRetCode(call(*engine));
}

BackEndRetCode BackendSS::WriteObject(const int32_t& handle, BlockInfo& blockInfo)
{
    DVK_LOG(TRACE, LogModule::kBackEndSS)
        << "writeObject, handle = " << handle << ",bufferLen = " << blockInfo.bufferSize
        << ",objectName = " << blockInfo.blockName;
    // The lambda captures blockInfo by reference and runs before OnHandle returns, so the engine
    // writes its results, such as blockRealSize, straight into the caller's BlockInfo.
    return OnHandle(handle, BACKEND_ERROR_INVALID_HANDLE, [&](BackEndEngineInterface& engine, int32_t engineHandle) {
        DVK_LOG(TRACE, LogModule::kBackEndSS) << "engineHandle = " << engineHandle;
        return engine.WriteBlock(engineHandle, blockInfo);
    });
}

BackEndRetCode BackendSS::WriteObject(const int32_t& handle, const std::string& hint, const CleanRanges& cleanRanges,
                                      BlockInfo& blockInfo)
{
    DVK_LOG(TRACE, LogModule::kBackEndSS)
        << "writeObject, handle = " << handle << ",bufferLen = " << blockInfo.bufferSize
        << ",objectName = " << blockInfo.blockName << ",hint = " << hint;
    return OnHandle(handle, BACKEND_ERROR_INVALID_HANDLE, [&](BackEndEngineInterface& engine, int32_t engineHandle) {
        return engine.WriteBlock(engineHandle, hint, cleanRanges, blockInfo);
    });
}

BackEndRetCode BackendSS::ReadObject(const int32_t& handle, BlockInfo& blockInfo)
{
    DVK_LOG(TRACE, LogModule::kBackEndSS)
        << "ReadObject, handle = " << handle << ",bufferLen = " << blockInfo.bufferSize
        << ",objectName = " << blockInfo.blockName;
    return OnHandle(handle, BACKEND_ERROR_INVALID_HANDLE, [&](BackEndEngineInterface& engine, int32_t engineHandle) {
        return engine.ReadBlock(engineHandle, blockInfo);
    });
}

BackEndRetCode BackendSS::GetObjectSize(const int32_t& handle, const std::string& objectName, uint64_t& realsize,
                                        uint8_t bucketNum)
{
    DVK_LOG(TRACE, LogModule::kBackEndSS) << "GetObjectSize, handle = " << handle << ",objectName = " << objectName;
    return OnHandle(handle, BACKEND_ERROR_INVALID_HANDLE, [&](BackEndEngineInterface& engine, int32_t engineHandle) {
        DVK_LOG(TRACE, LogModule::kBackEndSS) << "engineHandle = " << engineHandle;
        return engine.BlockSize(engineHandle, objectName, realsize, bucketNum);
    });
}

BackEndRetCode BackendSS::CheckObject(const int32_t& handle, const std::string& objectName, uint8_t bucketNum)
{
    DVK_LOG(TRACE, LogModule::kBackEndSS) << "CheckObject, handle = " << handle << ",objectName = " << objectName;
    return OnHandle(handle, BACKEND_ERROR_INVALID_HANDLE, [&](BackEndEngineInterface& engine, int32_t engineHandle) {
        return engine.CheckBlock(engineHandle, objectName, bucketNum);
    });
}

BackEndRetCode BackendSS::DeleteObject(const int32_t& handle, const std::string& objectName, uint8_t bucketNum)
{
    DVK_LOG(TRACE, LogModule::kBackEndSS) << "DeleteObject, handle = " << handle << ",objectName = " << objectName;
    return OnHandle(handle, BACKEND_ERROR_INVALID_HANDLE, [&](BackEndEngineInterface& engine, int32_t engineHandle) {
        return engine.DeleteBlock(engineHandle, objectName, bucketNum);
    });
}

BackEndRetCode BackendSS::DeleteObjs(const int32_t& handle, std::vector<std::string>& objs,
                                     const std::vector<uint8_t>& bucketNums, uint8_t snapVersion)
{
    DVK_LOG(TRACE, LogModule::kBackEndSS) << "DeleteObjs, handle = " << handle << ",count = " << objs.size();
    return OnHandle(handle, BACKEND_ERROR_INVALID_HANDLE, [&](BackEndEngineInterface& engine, int32_t engineHandle) {
        return engine.DeleteObjs(engineHandle, objs, bucketNums, snapVersion);
    });
}

BackEndRetCode BackendSS::Flush(const int32_t& handle)
{
    DVK_LOG(TRACE, LogModule::kBackEndSS) << "Flush, handle = " << handle;
    return OnHandle(handle, BACKEND_ERROR_INVALID_HANDLE, [](BackEndEngineInterface& engine, int32_t engineHandle) {
        return engine.FlushBlock(engineHandle);
    });
}

BackEndRetCode BackendSS::Reclaim(const int32_t& handle)
{
    DVK_LOG(TRACE, LogModule::kBackEndSS) << "Reclaim, handle = " << handle;
    return OnHandle(handle, BACKEND_ERROR_INVALID_HANDLE, [](BackEndEngineInterface& engine, int32_t engineHandle) {
        return engine.ReclaimBlock(engineHandle);
    });
}

BackEndRetCode BackendSS::CleanIndexData(const int32_t& handle)
{
    DVK_LOG(TRACE, LogModule::kBackEndSS) << "CleanIndexData, handle = " << handle;
    return OnHandle(handle, BACKEND_ERROR_INVALID_HANDLE, [](BackEndEngineInterface& engine, int32_t engineHandle) {
        DVK_LOG(TRACE, LogModule::kBackEndSS) << "engineHandle = " << engineHandle;
        return engine.CleanIndexData(engineHandle);
    });
}

BackEndRetCode BackendSS::ReviseChainSize(const int32_t& handle, uint32_t operateType, const std::string& snapId)
{
    DVK_LOG(TRACE, LogModule::kBackEndSS)
        << "ReviseChainSize, handle = " << handle << ",operateType = " << operateType << ",snapId = " << snapId;
    return OnHandle(handle, BACKEND_ERROR_INVALID_HANDLE, [&](BackEndEngineInterface& engine, int32_t engineHandle) {
        return engine.ReviseChainSize(engineHandle, operateType, snapId);
    });
}

BackEndRetCode BackendSS::OpenMDObject(const int32_t& handle, const std::string& path, const char* mode,
                                       uint32_t* pMDHandle)
{
    DVK_LOG(DEBUG, LogModule::kBackEndSS) << "Enter OpenMDObject";
    DVK_LOG(TRACE, LogModule::kBackEndSS)
        << "OpenMDObject, handle = " << handle << ",path = " << path << ",mode = " << (mode != nullptr ? mode : "");
    // Metadata calls drop the engine handle and pass only the path or MD handle. Since each
    // backend handle has its own engine, an MD handle from OpenMDObject must be written, read and
    // closed through the same backend handle.
    return OnHandle(handle, BACKEND_ERROR_INVALID_HANDLE, [&](BackEndEngineInterface& engine, int32_t) {
        return engine.OpenMDObject(path, mode, pMDHandle);
    });
}

BackEndRetCode BackendSS::CloseMDObject(const int32_t& handle, uint32_t MDHandle)
{
    DVK_LOG(TRACE, LogModule::kBackEndSS) << "CloseMDObject, handle = " << handle << ",MDHandle = " << MDHandle;
    return OnHandle(handle, BACKEND_ERROR_INVALID_HANDLE, [&](BackEndEngineInterface& engine, int32_t) {
        return engine.CloseMDObject(MDHandle);
    });
}

BackEndRetCode BackendSS::ReadMDObject(const int32_t& handle, void* buffer, size_t elemSize, size_t nElemsToRead,
                                       uint32_t MDHandle, size_t& nElemsRead)
{
    DVK_LOG(TRACE, LogModule::kBackEndSS) << "ReadMDObject, handle = " << handle << ",MDHandle = " << MDHandle
                                          << ",elemSize = " << elemSize << ",nElemsToRead = " << nElemsToRead;
    return OnHandle(handle, BACKEND_ERROR_INVALID_HANDLE, [&](BackEndEngineInterface& engine, int32_t) {
        return engine.ReadMDObject(buffer, elemSize, nElemsToRead, MDHandle, nElemsRead);
    });
}

BackEndRetCode BackendSS::WriteMDObject(const int32_t& handle, const void* buffer, size_t elemSize,
                                        size_t nElemsToWrite, uint32_t MDHandle)
{
    DVK_LOG(TRACE, LogModule::kBackEndSS) << "WriteMDObject, handle = " << handle << ",MDHandle = " << MDHandle
                                          << ",elemSize = " << elemSize << ",nElemsToWrite = " << nElemsToWrite;
    return OnHandle(handle, BACKEND_ERROR_INVALID_HANDLE, [&](BackEndEngineInterface& engine, int32_t) {
        return engine.WriteMDObject(buffer, elemSize, nElemsToWrite, MDHandle);
    });
}

BackEndRetCode BackendSS::DeleteMDObject(const int32_t& handle, const std::string& path)
{
    DVK_LOG(TRACE, LogModule::kBackEndSS) << "DeleteMDObject, handle = " << handle << ",path = " << path;
    return OnHandle(handle, BACKEND_ERROR_INVALID_HANDLE,
                    [&](BackEndEngineInterface& engine, int32_t) { return engine.DeleteMDObject(path); });
}

BackEndRetCode BackendSS::StatMDObject(const int32_t& handle, const std::string& path, struct stat* buffer)
{
    DVK_LOG(TRACE, LogModule::kBackEndSS) << "StatMDObject, handle = " << handle << ",path = " << path;
    return OnHandle(handle, BACKEND_ERROR_INVALID_HANDLE,
                    [&](BackEndEngineInterface& engine, int32_t) { return engine.StatMDObject(path, buffer); });
}

BackEndRetCode BackendSS::CheckMDObject(const int32_t& handle, const std::string& path)
{
    DVK_LOG(TRACE, LogModule::kBackEndSS) << "CheckMDObject, handle = " << handle << ",path = " << path;
    return OnHandle(handle, BACKEND_ERROR_INVALID_HANDLE,
                    [&](BackEndEngineInterface& engine, int32_t) { return engine.CheckMDObject(path); });
}

BackEndRetCode BackendSS::ReadNoCache(const int32_t& handle, const char* filename, size_t offset, char* ptr,
                                      size_t bufferLen, size_t& readedLen)
{
    // The null guard only protects the log line; the filename pointer itself is passed to the
    // engine unchanged.
    DVK_LOG(TRACE, LogModule::kBackEndSS) << "ReadNoCache, filename = " << (filename != nullptr ? filename : "")
                                          << " ,bufferLen = " << bufferLen << " ,offset = " << offset;
    return OnHandle(handle, BACKEND_ERROR_INVALID_HANDLE, [&](BackEndEngineInterface& engine, int32_t) {
        return engine.ReadNoCache(filename, offset, ptr, bufferLen, readedLen);
    });
}

BackEndRetCode BackendSS::SaveMetaData(const int32_t& handle)
{
    DVK_LOG(TRACE, LogModule::kBackEndSS) << "SaveMetaData, handle = " << handle;
    // Unlike the block and metadata calls, the statistics calls report BACKEND_FAILURE for a
    // handle that is not open.
    return OnHandle(handle, BACKEND_FAILURE, [](BackEndEngineInterface& engine, int32_t engineHandle) {
        return engine.SaveMetaData(engineHandle);
    });
}

BackEndRetCode BackendSS::SaveMetaDataV2(const int32_t& handle, uint64_t deleteSize, const std::string& snapid)
{
    DVK_LOG(TRACE, LogModule::kBackEndSS)
        << "SaveMetaDataV2, handle = " << handle << ",deleteSize = " << deleteSize << ",snapid = " << snapid;
    return OnHandle(handle, BACKEND_FAILURE, [&](BackEndEngineInterface& engine, int32_t engineHandle) {
        return engine.SaveMetaDataV2(engineHandle, deleteSize, snapid);
    });
}

BackEndRetCode BackendSS::DeleteFlashedSnapFromMD(const int32_t& handle, const std::string& snapid)
{
    DVK_LOG(TRACE, LogModule::kBackEndSS) << "DeleteFlashedSnapFromMD, handle = " << handle << ",snapid = " << snapid;
    return OnHandle(handle, BACKEND_FAILURE, [&](BackEndEngineInterface& engine, int32_t engineHandle) {
        return engine.DeleteFlashedSnapFromMD(engineHandle, snapid);
    });
}

BackEndRetCode BackendSS::RestoreTaskSize(const int32_t& handle, bool resetCurTaskSizeFlag)
{
    DVK_LOG(TRACE, LogModule::kBackEndSS)
        << "RestoreTaskSize, handle = " << handle << ",resetCurTaskSizeFlag = " << resetCurTaskSizeFlag;
    return OnHandle(handle, BACKEND_FAILURE, [&](BackEndEngineInterface& engine, int32_t engineHandle) {
        return engine.RestoreTaskSize(engineHandle, resetCurTaskSizeFlag);
    });
}

BackEndRetCode BackendSS::RemoveSnapIDFromChainSizeFile(const int32_t& handle, const std::string& snapID,
                                                        int64_t taskSize, bool isRevoke, bool isInsideSize)
{
    DVK_LOG(TRACE, LogModule::kBackEndSS)
        << "RemoveSnapIDFromChainSizeFile, handle = " << handle << ",snapID = " << snapID << ",taskSize = " << taskSize;
    return OnHandle(handle, BACKEND_FAILURE, [&](BackEndEngineInterface& engine, int32_t engineHandle) {
        return engine.RemoveSnapIDFromChainSizeFile(engineHandle, snapID, taskSize, isRevoke, isInsideSize);
    });
}

BackEndRetCode BackendSS::AddTaskSizeToChainSizeFile(const int32_t& handle, const std::string& snapID,
                                                     int64_t taskSize)
{
    DVK_LOG(TRACE, LogModule::kBackEndSS)
        << "AddTaskSizeToChainSizeFile, handle = " << handle << ",snapID = " << snapID << ",taskSize = " << taskSize;
    return OnHandle(handle, BACKEND_FAILURE, [&](BackEndEngineInterface& engine, int32_t engineHandle) {
        return engine.AddTaskSizeToChainSizeFile(engineHandle, snapID, taskSize);
    });
}

BackEndRetCode BackendSS::SetDek(const int32_t& handle, const std::string& dek)
{
    // The key itself is never logged.
    DVK_LOG(TRACE, LogModule::kBackEndSS) << "SetDek, handle = " << handle;
    // Calls FindEntry directly instead of OnHandle, so no engine result passes through
    // ConvertRetCode and no thread detail can be recorded here. FindEntry has already rejected a
    // null engine, so the dereference below is on a live engine.
    OpenHandlesMapEntry entry;
    if (!FindEntry(handle, entry)) {
        return BACKEND_FAILURE;
    }
    entry.m_engine->SetDek(entry.m_engineHandle, dek);
    return BACKEND_SUCCESS;
}

BackEndRetCode BackendSS::GetDBConnectionString(const BackendType& backendType, const std::string& dbPath,
                                                std::string& connectionString)
{
    // No backend handle is needed here, so this and the other path operations work before any
    // OpenHandle, as long as the type is valid.
    return OnPath(backendType, [&](BackEndEngineInterface& engine) {
        return engine.GetDBConnectionString(dbPath, connectionString);
    });
}

BackEndRetCode BackendSS::CreateRedundantFilePath(const BackendType& backendType, const std::string& rfPath)
{
    return OnPath(backendType,
                  [&](BackEndEngineInterface& engine) { return engine.CreateRedundantFilePath(rfPath); });
}

BackEndRetCode BackendSS::BackupMetadataJson(const BackendType& backendType, const std::string& path)
{
    return OnPath(backendType, [&](BackEndEngineInterface& engine) { return engine.BackupMetadataJson(path); });
}
