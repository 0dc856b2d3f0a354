// The process-wide object through which the snapshot layers reach storage.
// A repository path, a statistics scope and a BackendType open a backend
// handle; the backend keeps one storage engine per handle (the file-space
// engine for the file-space layouts, the deduplication engine for the
// deduplicating ones), calls it for every operation on the handle and
// translates the engine's EngineRetCode into a BackEndRetCode. When that
// result is a failure and the calling thread holds no task error detail, the
// default text of the result becomes the thread's detail. Failures the
// backend finds by itself (a handle that is not open, an invalid type, a
// failed allocation) record no detail.
#ifndef DVK_BACKEND_BACKEND_SS_H
#define DVK_BACKEND_BACKEND_SS_H

#include "BasicTypes.pb.h"
#include "backend_engine_interface.h"
#include "block_info.h"
#include "disk_dirty_ranges.h"
#include "engine_ret_code.h"

#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Whichever GetInstance runs first in the process fixes the class of the
// instance for every caller: BackendSS::GetInstance makes a BackendSS,
// CBackendSSForVADOZU::GetInstance (the read side of the image functions)
// makes a CBackendSSForVADOZU, and each hands out the file-space engine of
// its kind.
//
// Any number of threads may call at once, on different handles or on one.
// The mutex covers only the instance slot, the handle table and the handle
// counter: engines are created, initialised, called and deleted outside it.
// An operation keeps the engine it found alive until it ends, even when
// another thread closes the handle meanwhile.
class BackendSS {
public:
    // One open backend handle.
    struct OpenHandlesMapEntry {
        int32_t m_engineHandle = 0;                        // the engine's own handle
        std::shared_ptr<BackEndEngineInterface> m_engine;  // made for this handle alone
    };

    // The instance, made as a BackendSS when there is none; null when it
    // cannot be allocated (a later call tries again).
    static BackendSS* GetInstance();
    // Destroys the instance, deleting the engines of handles still open
    // without closing them. A later GetInstance makes a new instance, whose
    // handles count from 1 again. Always BACKEND_SUCCESS.
    static BackEndRetCode DeleteBackEndSS();

    // Opens a backend handle on `pathName` with a layout: FileSpace and
    // FileSpaceCompressed get a new file-space engine (compressing for the
    // latter), DeDupe and DeDupeCompressed a deduplication engine with size
    // accounting forced on. Handles count from 1 and are never given out
    // twice by one instance; a failed open writes no handle and uses no
    // number. Any other type: BACKEND_FAILURE.
    virtual BackEndRetCode OpenHandle(const std::string& pathName, const std::string& accumulatorScope,
                                      const BackendType& type, int32_t& handle, bool updateSize);
    // Reports the stored size of the whole chain and of the current task,
    // and removes the handle, even when its engine fails to close.
    BackEndRetCode CloseHandle(const int32_t& handle, uint64_t& totalSize, uint64_t& curTaskSize);

    // Block operations. A handle that is not open: BACKEND_ERROR_INVALID_HANDLE.
    BackEndRetCode WriteObject(const int32_t& handle, BlockInfo& blockInfo);
    BackEndRetCode WriteObject(const int32_t& handle, const std::string& hint, const CleanRanges& cleanRanges,
                               BlockInfo& blockInfo);
    BackEndRetCode ReadObject(const int32_t& handle, BlockInfo& blockInfo);
    BackEndRetCode GetObjectSize(const int32_t& handle, const std::string& objectName, uint64_t& realsize,
                                 uint8_t bucketNum);
    BackEndRetCode CheckObject(const int32_t& handle, const std::string& objectName, uint8_t bucketNum);
    BackEndRetCode DeleteObject(const int32_t& handle, const std::string& objectName, uint8_t bucketNum);
    BackEndRetCode DeleteObjs(const int32_t& handle, std::vector<std::string>& objs,
                              const std::vector<uint8_t>& bucketNums, uint8_t snapVersion);
    BackEndRetCode Flush(const int32_t& handle);
    BackEndRetCode Reclaim(const int32_t& handle);
    BackEndRetCode CleanIndexData(const int32_t& handle);
    BackEndRetCode ReviseChainSize(const int32_t& handle, uint32_t operateType, const std::string& snapId);

    // Metadata files, served by the engine of the handle. A handle that is
    // not open: BACKEND_ERROR_INVALID_HANDLE.
    virtual BackEndRetCode OpenMDObject(const int32_t& handle, const std::string& path, const char* mode,
                                        uint32_t* pMDHandle);
    virtual BackEndRetCode CloseMDObject(const int32_t& handle, uint32_t MDHandle);
    virtual BackEndRetCode ReadMDObject(const int32_t& handle, void* buffer, size_t elemSize, size_t nElemsToRead,
                                        uint32_t MDHandle, size_t& nElemsRead);
    virtual BackEndRetCode WriteMDObject(const int32_t& handle, const void* buffer, size_t elemSize,
                                         size_t nElemsToWrite, uint32_t MDHandle);
    virtual BackEndRetCode DeleteMDObject(const int32_t& handle, const std::string& path);
    virtual BackEndRetCode StatMDObject(const int32_t& handle, const std::string& path, struct stat* buffer);
    virtual BackEndRetCode CheckMDObject(const int32_t& handle, const std::string& path);
    virtual BackEndRetCode ReadNoCache(const int32_t& handle, const char* filename, size_t offset, char* ptr,
                                       size_t bufferLen, size_t& readedLen);

    // Statistics and chain-size bookkeeping. A handle that is not open:
    // BACKEND_FAILURE.
    BackEndRetCode SaveMetaData(const int32_t& handle);
    BackEndRetCode SaveMetaDataV2(const int32_t& handle, uint64_t deleteSize, const std::string& snapid);
    BackEndRetCode DeleteFlashedSnapFromMD(const int32_t& handle, const std::string& snapid);
    BackEndRetCode RestoreTaskSize(const int32_t& handle, bool resetCurTaskSizeFlag);
    BackEndRetCode RemoveSnapIDFromChainSizeFile(const int32_t& handle, const std::string& snapID, int64_t taskSize,
                                                 bool isRevoke, bool isInsideSize);
    BackEndRetCode AddTaskSizeToChainSizeFile(const int32_t& handle, const std::string& snapID, int64_t taskSize);
    // Hands the data-encryption key to the handle's engine; BACKEND_SUCCESS
    // whenever the handle is open.
    BackEndRetCode SetDek(const int32_t& handle, const std::string& dek);

    // Operations on a repository path, through an engine made for the one
    // call and never initialised. An invalid type: BACKEND_FAILURE.
    BackEndRetCode GetDBConnectionString(const BackendType& backendType, const std::string& dbPath,
                                         std::string& connectionString);
    BackEndRetCode CreateRedundantFilePath(const BackendType& backendType, const std::string& rfPath);
    BackEndRetCode BackupMetadataJson(const BackendType& backendType, const std::string& path);

    // Translates an engine result and, for a failure on a thread that holds
    // no detail yet, records the default detail of the translation.
    static BackEndRetCode ConvertRetCode(EngineRetCode retCode);
    // Records the default text of `rc` (with two empty parameters) as the
    // calling thread's detail.
    static void SetDefaultErrorMessage(BackEndRetCode rc);
    // Removes the calling thread's detail.
    static void CleanErrMessage();

    // A new file-space engine of this backend's kind; null when it cannot
    // be allocated.
    virtual std::unique_ptr<BackEndEngineInterface> NewEngineFS();
    // A new deduplication engine; null when none can be made.
    virtual std::unique_ptr<BackEndEngineInterface> NewEngineDedup();

protected:
    BackendSS() = default;
    virtual ~BackendSS();
    BackendSS(const BackendSS&) = delete;
    BackendSS& operator=(const BackendSS&) = delete;

    // The instance, made with `create` when the slot is empty. Subclasses
    // use it to put an instance of their own class in the slot.
    static BackendSS* Instance(BackendSS* (*create)());

private:
    // The engine for a layout: NewEngineFS, or a deduplication engine.
    std::unique_ptr<BackEndEngineInterface> NewEngine(const BackendType& type);
    // A copy of the handle's entry; false, with an ERR line, when the handle
    // is not open or has no engine.
    bool FindEntry(const int32_t& handle, OpenHandlesMapEntry& entry);
    // `call` (engine, engine handle) on the handle's engine, its result
    // translated; `missing` when the handle is not open.
    template <class Call>
    BackEndRetCode OnHandle(const int32_t& handle, BackEndRetCode missing, Call call);
    // `call` (engine) on a fresh, uninitialised engine for the layout.
    template <class Call>
    BackEndRetCode OnPath(const BackendType& backendType, Call call);

    std::map<int32_t, OpenHandlesMapEntry> m_openHandlesMap;
    int32_t handle_count = 0;  // the last backend handle given out

    // Read without the mutex: set only once the instance is complete.
    static std::atomic<BackendSS*> s_instance;
    static std::mutex s_mutex;  // the slot, and every instance's table and counter
};

// The backend of the image functions' read side: its file-space engines use
// the light object stores.
class CBackendSSForVADOZU : public BackendSS {
public:
    // The same slot as BackendSS::GetInstance; makes a CBackendSSForVADOZU
    // when it is empty.
    static BackendSS* GetInstance();

    std::unique_ptr<BackEndEngineInterface> NewEngineFS() override;

protected:
    CBackendSSForVADOZU() = default;
    ~CBackendSSForVADOZU() override = default;
};

#endif  // DVK_BACKEND_BACKEND_SS_H
