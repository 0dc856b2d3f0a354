// The storage engine behind one backend handle: the file-space engine or the
// deduplication engine adapter. Only the backend calls it, in this order over
// a handle's life: Init, OpenHandle, block, statistics and metadata
// operations, CloseHandle, then deletion through the virtual destructor.
//
// Handles are the engine's own numbers, not the backend's. The metadata
// operations and the three path operations (GetDBConnectionString,
// CreateRedundantFilePath, BackupMetadataJson) take no engine handle; the
// path operations are also called on engines that were never initialised, so
// they answer from their arguments alone. Several threads may call an engine
// at once, on different handles or the same one; each engine guards its own
// tables.
#ifndef DVK_STORAGE_BACKEND_ENGINE_INTERFACE_H
#define DVK_STORAGE_BACKEND_ENGINE_INTERFACE_H

#include "block_info.h"
#include "disk_dirty_ranges.h"
#include "engine_ret_code.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class BackEndEngineInterface {
public:
    virtual ~BackEndEngineInterface() = default;

    // Obtains the storage service behind the engine; a second call succeeds
    // at once. ENGINE_STATUS_ALLOC_FAILED when the service cannot be had.
    virtual EngineRetCode Init() = 0;
    // Opens the store under a repository path. `accumulatorScope` names the
    // statistics scope, `updateSize` asks for size accounting and
    // `useCompression` selects the compressed layouts.
    virtual EngineRetCode OpenHandle(const std::string& domainPath, const std::string& accumulatorScope,
                                     bool updateSize, int32_t& handle, bool useCompression) = 0;
    // Reports the stored size of the whole chain and of the current task.
    virtual EngineRetCode CloseHandle(int32_t handle, uint64_t& totalSize, uint64_t& curTaskSize) = 0;
    virtual EngineRetCode BlockSize(int32_t handle, const std::string& blockfilename, uint64_t& realsize,
                                    uint8_t bucketNum) = 0;
    virtual EngineRetCode WriteBlock(int32_t handle, BlockInfo& blockInfo) = 0;
    // Names the hint block and the ranges equal to it.
    virtual EngineRetCode WriteBlock(int32_t handle, const std::string& hintBlockName,
                                     const CleanRanges& cleanRanges, BlockInfo& blockInfo) = 0;
    // The whole block, or a range inside it, into the caller's buffer.
    virtual EngineRetCode ReadBlock(int32_t handle, BlockInfo& blockInfo) = 0;
    virtual EngineRetCode CheckBlock(int32_t handle, const std::string& blockName, uint8_t bucketNum) = 0;
    virtual EngineRetCode DeleteBlock(int32_t handle, const std::string& blockName, uint8_t bucketNum) = 0;
    // The data-encryption key for the handle's objects.
    virtual void SetDek(int32_t handle, const std::string& dek) = 0;

    // Statistics and chain-size bookkeeping.
    virtual EngineRetCode SaveMetaData(int32_t handle) = 0;
    virtual EngineRetCode SaveMetaDataV2(int32_t handle, uint64_t deleteSize, const std::string& snapid) = 0;
    virtual EngineRetCode DeleteFlashedSnapFromMD(int32_t handle, const std::string& snapid) = 0;
    virtual EngineRetCode RestoreTaskSize(int32_t handle, bool resetCurTaskSizeFlag) = 0;
    virtual EngineRetCode RemoveSnapIDFromChainSizeFile(int32_t handle, const std::string& snapID, int64_t taskSize,
                                                        bool isRevoke, bool isInsideSize) = 0;
    virtual EngineRetCode AddTaskSizeToChainSizeFile(int32_t handle, const std::string& snapID, int64_t taskSize) = 0;
    virtual EngineRetCode FlushBlock(int32_t handle) = 0;
    virtual EngineRetCode ReclaimBlock(int32_t handle) = 0;

    // Metadata files (snap files and their side files).
    virtual EngineRetCode OpenMDObject(const std::string& path, const char* mode, uint32_t* pMDHandle) = 0;
    virtual EngineRetCode CloseMDObject(uint32_t MDHandle) = 0;
    virtual EngineRetCode ReadMDObject(void* buffer, size_t elemSize, size_t nElemsToRead, uint32_t MDHandle,
                                       size_t& nElemsRead) = 0;
    virtual EngineRetCode WriteMDObject(const void* buffer, size_t elemSize, size_t nElemsToWrite,
                                        uint32_t MDHandle) = 0;
    virtual EngineRetCode DeleteMDObject(const std::string& path) = 0;
    virtual EngineRetCode CheckMDObject(const std::string& path) = 0;
    virtual EngineRetCode StatMDObject(const std::string& path, struct stat* buffer) = 0;
    // The chain database's path for a repository path.
    virtual EngineRetCode GetDBConnectionString(const std::string& dbPath, std::string& chainDBPath) = 0;

    virtual EngineRetCode CleanIndexData(int32_t handle) = 0;
    virtual EngineRetCode ReviseChainSize(int32_t handle, uint32_t operateType, const std::string& snapId) = 0;
    // A byte range of a metadata file straight into the caller's buffer, past every cache.
    virtual EngineRetCode ReadNoCache(const char* filename, size_t offset, char* buffer, size_t bufferLen,
                                      size_t& readedLen) = 0;
    // Removes a batch of block objects, each with its bucket.
    virtual EngineRetCode DeleteObjs(int32_t handle, std::vector<std::string>& objs,
                                     const std::vector<uint8_t>& bucketNums, uint8_t snapVersion) = 0;
    // The directory for redundant copies under a repository path.
    virtual EngineRetCode CreateRedundantFilePath(const std::string& rfPath) = 0;
    // Copies the store's statistics files into the redundant-copy directory.
    virtual EngineRetCode BackupMetadataJson(const std::string& path) = 0;
};

#endif  // DVK_STORAGE_BACKEND_ENGINE_INTERFACE_H
