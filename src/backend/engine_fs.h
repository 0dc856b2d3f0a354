// The storage engine of the file-space layouts (FileSpace and
// FileSpaceCompressed). It keeps no storage state of its own: block, size
// and statistics operations go to the process-wide file-system storage
// service, metadata-file operations to the engine's own metadata handler
// (MetadataFileEngine).
// Results come back unchanged; the backend translates them.
#ifndef DVK_BACKEND_ENGINE_FS_H
#define DVK_BACKEND_ENGINE_FS_H

#include "file_system_ss.h"
#include "metadata_file_engine.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Used in the order Init, OpenHandle, block, statistics and metadata
// operations, CloseHandle, destruction. The metadata operations work from
// construction on, and CreateRedundantFilePath needs no Init either. A
// service operation on an engine whose Init has not succeeded answers
// FS_NOT_INITIALIZED. The engine has no lock: the service and the handler
// guard their own tables.
class EngineFS : public MetadataFileEngine {
public:
    EngineFS() = default;
    ~EngineFS() override = default;
    EngineFS(const EngineFS&) = delete;
    EngineFS& operator=(const EngineFS&) = delete;

    // Obtains the service once; ENGINE_STATUS_ALLOC_FAILED (and a later
    // call tries again) when it cannot be had.
    EngineRetCode Init() override;
    EngineRetCode OpenHandle(const std::string& domainPath, const std::string& accumulatorScope, bool updateSize,
                             int32_t& handle, bool useCompression) override;
    EngineRetCode CloseHandle(int32_t handle, uint64_t& totalSize, uint64_t& curTaskSize) override;
    EngineRetCode BlockSize(int32_t handle, const std::string& blockfilename, uint64_t& realsize,
                            uint8_t bucketNum) override;
    EngineRetCode WriteBlock(int32_t handle, BlockInfo& blockInfo) override;
    // Stores exactly what the plain write stores: the hint and the ranges
    // mean nothing to the file-space layouts.
    EngineRetCode WriteBlock(int32_t handle, const std::string& hintBlockName, const CleanRanges& cleanRanges,
                             BlockInfo& blockInfo) override;
    EngineRetCode ReadBlock(int32_t handle, BlockInfo& blockInfo) override;
    EngineRetCode CheckBlock(int32_t handle, const std::string& blockName, uint8_t bucketNum) override;
    EngineRetCode DeleteBlock(int32_t handle, const std::string& blockName, uint8_t bucketNum) override;
    void SetDek(int32_t handle, const std::string& dek) override;

    EngineRetCode SaveMetaData(int32_t handle) override;
    EngineRetCode SaveMetaDataV2(int32_t handle, uint64_t deleteSize, const std::string& snapid) override;
    EngineRetCode DeleteFlashedSnapFromMD(int32_t handle, const std::string& snapid) override;
    EngineRetCode RestoreTaskSize(int32_t handle, bool resetCurTaskSizeFlag) override;
    EngineRetCode RemoveSnapIDFromChainSizeFile(int32_t handle, const std::string& snapID, int64_t taskSize,
                                                bool isRevoke, bool isInsideSize) override;
    EngineRetCode AddTaskSizeToChainSizeFile(int32_t handle, const std::string& snapID, int64_t taskSize) override;
    // Not part of the file-space layouts: ENGINE_STATUS_NOT_IMPLEMENTED for any handle.
    EngineRetCode FlushBlock(int32_t handle) override;
    EngineRetCode ReclaimBlock(int32_t handle) override;

    // ENGINE_STATUS_NOT_IMPLEMENTED for any handle.
    EngineRetCode CleanIndexData(int32_t handle) override;
    EngineRetCode ReviseChainSize(int32_t handle, uint32_t operateType, const std::string& snapId) override;
    EngineRetCode DeleteObjs(int32_t handle, std::vector<std::string>& objs, const std::vector<uint8_t>& bucketNums,
                             uint8_t snapVersion) override;
    // Creates rfPath + "/RF_BAK".
    EngineRetCode CreateRedundantFilePath(const std::string& rfPath) override;
    EngineRetCode BackupMetadataJson(const std::string& path) override;

    // The storage service of this engine's kind, created by the first call
    // of either kind in the process, which fixes its class for all engines;
    // null when it cannot be created.
    virtual FileSystemSS* GetInstance();

private:
    // `call` on the service; FS_NOT_INITIALIZED before a successful Init.
    template <class Call>
    EngineRetCode OnService(Call call);

    FileSystemSS* m_fileSystemSS = nullptr;  // the process-wide service, not owned
    bool m_init = false;
};

// The engine of the image functions' read side: its service gives every
// handle a light object store.
class CEngineFSForVADOZU : public EngineFS {
public:
    FileSystemSS* GetInstance() override;
};

#endif  // DVK_BACKEND_ENGINE_FS_H
