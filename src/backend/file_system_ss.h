// The file-system storage service: stores and fetches the block objects of
// the file-space layouts. One object per process. A handle stands for one
// opened repository path; it owns an object store rooted at the path plus
// "/FS_SS", the compression flag and the handle's accumulators. Each block
// operation names the stored object by the SHA-1 name of the block (ID) and
// works on the storage object that the handle's store hands out for it.
#ifndef DVK_BACKEND_FILE_SYSTEM_SS_H
#define DVK_BACKEND_FILE_SYSTEM_SS_H

#include "block_format.h"
#include "block_info.h"
#include "engine_ret_code.h"
#include "file_def.h"
#include "file_system_manager.h"
#include "io_stats.h"
#include "storage_object.h"
#include "temp_gui_stats.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct ID;

// Any number of threads may call at once, for the same or different
// handles. The table mutex covers only the handle table: no storage access
// runs under it.
class FileSystemSS {
public:
    // One open handle; shared, so that an operation that found the handle
    // keeps working on it after a concurrent close.
    struct HandleInfo {
        HandleInfo(const std::string& storePath, const std::string& accumulatorScope, bool useCompression);

        const std::string path;  // repository path + "/FS_SS"
        const bool compress;     // blocks are stored LZ4-compressed
        std::shared_ptr<TXC::CFileSystemManagerForVADOZU> pStore;
        TempGUIStats tempGuiStats;
    };

    // The service, made by the first call of this or the subclass's
    // GetInstance, which fixes class and object type for the process; null
    // when it cannot be allocated.
    static FileSystemSS* GetInstance(OBJECT_TYPE objType);

    // `handle` is the preferred number in and the new handle out. 9 when the
    // store directory cannot be created, 30 when the handle cannot be made.
    EngineRetCode OpenHandle(const std::string& domainPath, const std::string& accumulatorScope, bool updateSize,
                             bool compress, int32_t& handle);
    // Reports the store's total (0 when negative) and current-task sizes and
    // closes the handle; 34, sizes untouched, when it is not open.
    EngineRetCode CloseHandle(int32_t handle, uint64_t& totalSize, uint64_t& curTaskSize);

    // Stores one block in the handle's form (block_format.h) and sets the
    // stored size, and the part sizes of the fragment form. 2 for snap
    // version 255 on a compressing handle and for a fragment-form block other
    // than 4 MiB, 4 without memory, 34 when the object took fewer bytes.
    EngineRetCode Write(int32_t handle, BlockInfo& blockInfo);
    // Reads one block, or with isOffsetRead the bytes [offset, offset +
    // bufferSize) of it, into the record's buffer and sets the stored size
    // read (a whole fragment-form block keeps the recorded total, which the
    // read checks). A zero-block marker reads as zeros.
    EngineRetCode Read(int32_t handle, BlockInfo& blockInfo);

    // Per block, by block name and bucket. FileSize 2 when it cannot be
    // measured; Check 35 when absent; Delete 6 when absent; both 2 when the
    // storage gives no answer.
    EngineRetCode FileSize(int32_t handle, const std::string& name, uint64_t& filesize, uint8_t bucketNum);
    EngineRetCode Check(int32_t handle, const std::string& name, uint8_t bucketNum);
    EngineRetCode Delete(int32_t handle, const std::string& name, uint8_t bucketNum);
    // Replaces every block name in `objs` by its stored name, then removes
    // objs[i] from bucket bucketNums[i]; the names stay replaced on failure.
    EngineRetCode DeleteObjs(int32_t handle, std::vector<std::string>& objs, const std::vector<uint8_t>& bucketNums,
                             uint8_t snapVersion);

    // Forwarded to the handle's store.
    EngineRetCode SetDek(int32_t handle, const std::string& dek);
    EngineRetCode RestoreTaskSize(int32_t handle, bool resetCurTaskSizeFlag);
    EngineRetCode SaveMetaData(int32_t handle);
    EngineRetCode SaveMetaDataV2(int32_t handle, uint64_t deleteSize, const std::string& snapid);
    EngineRetCode DeleteFlashedSnapFromMD(int32_t handle, const std::string& snapid);
    EngineRetCode RemoveSnapIDFromChainSizeFile(int32_t handle, const std::string& snapID, int64_t taskSize,
                                                bool isRevoke, bool isInsideSize);
    EngineRetCode AddTaskSizeToChainSizeFile(int32_t handle, const std::string& snapID, int64_t taskSize);
    EngineRetCode ReviseIOStatsTotalBytes(int32_t handle, uint32_t operateType, const std::string& snapId);
    // 0 whenever the handle is open, also when the store has no statistics.
    EngineRetCode GetIOStats(int32_t handle, TXC::IOStatsJson& stats);

    // Creates rfPath + "/RF_BAK" with its parents; 2 when that fails.
    static EngineRetCode CreateRedundantFilePath(const std::string& rfPath);
    // Copies the statistics files of path + "/FS_SS" into path + "/RF_BAK".
    static EngineRetCode BackupMetadataJson(const std::string& path);
    static bool isAllZero(const char* buf, size_t bufSize);

    // The object store of a new handle: here the full store, which keeps
    // statistics files; the subclass's light store keeps none.
    virtual std::shared_ptr<TXC::CFileSystemManagerForVADOZU> NewFileSystemManagerForVADOZU(
        const std::string& path, bool update, const std::string& domainPath, OBJECT_TYPE objType);

protected:
    // Reads the service's configuration items.
    explicit FileSystemSS(OBJECT_TYPE objType);
    virtual ~FileSystemSS() = default;
    FileSystemSS(const FileSystemSS&) = delete;
    FileSystemSS& operator=(const FileSystemSS&) = delete;

    // The singleton, made with `create` when there is none.
    static FileSystemSS* Instance(OBJECT_TYPE objType, FileSystemSS* (*create)(OBJECT_TYPE));

private:
    // Compresses the four fragments into `compressBuf` (kBlockBound bytes)
    // and points `objectData` at the object's bytes: `compressBuf`, or the
    // block itself when no fragment compresses.
    static EngineRetCode FragmentWriteForCompress(BlockInfo& blockInfo, char* compressBuf, const char*& objectData);
    // The read of each stored form.
    EngineRetCode ReadUnCompress(BlockInfo& blockInfo, const std::shared_ptr<HandleInfo>& info);
    EngineRetCode ReadCompress(BlockInfo& blockInfo, const std::shared_ptr<HandleInfo>& info);
    EngineRetCode ReadCompressRange(BlockInfo& blockInfo, const std::shared_ptr<HandleInfo>& info);
    EngineRetCode FragmentReadForCompress(BlockInfo& blockInfo, const std::shared_ptr<HandleInfo>& info);
    EngineRetCode ReadWholeBlockForCompress(BlockInfo& blockInfo, const std::shared_ptr<HandleInfo>& info);
    // Reads only the parts of fragments startIndex to endIndex - 1.
    EngineRetCode ReadOffsetForCompress(BlockInfo& blockInfo, const std::shared_ptr<HandleInfo>& info,
                                        uint32_t startIndex, uint32_t endIndex);
    // How many bytes of the range fall into each fragment read.
    static void GetFragmentBufferSize(uint32_t startIndex, uint32_t endIndex, uint32_t totalSize, uint32_t offset,
                                      uint32_t (&fragmentBufferSize)[kFragmentCount]);
    // Whether the object that a plain read placed `res` bytes of in the
    // record's buffer is the zero-block marker.
    bool IsZeroBlockObject(const HandleInfo& info, const ID& id, BlockInfo& blockInfo, size_t res) const;
    // Up to `size` bytes of the block's object into `buffer`: with `cached`
    // the object's cached read from its start, else a ranged read at
    // `offset`. 0 when nothing could be read.
    static size_t ReadObject(const HandleInfo& info, const ID& id, BlockInfo& blockInfo, bool cached, size_t offset,
                             char* buffer, size_t size);
    // The handle's record, or null with an ERR line when it is not open.
    std::shared_ptr<HandleInfo> FindHandle(int32_t handle);
    // `operation` on the handle's record; 34 when it is not open.
    template <class Operation>
    EngineRetCode WithHandle(int32_t handle, Operation operation);
    // The storage object of a block; empty, with an ERR line, when the name
    // or the object cannot be made.
    static TXC::SharedStorageObj BlockObject(const HandleInfo& info, const ID& id, uint8_t bucketNum);

    const OBJECT_TYPE m_objType;
    std::mutex m_mutex;  // guards m_handles and m_handleCounter
    std::map<int32_t, std::shared_ptr<HandleInfo>> m_handles;
    int32_t m_handleCounter = 0;  // the last number drawn
    const bool m_isUseMemPool;       // compressed reads take their buffers from the pool
    const bool m_isUseS3CachedLoad;  // whole reads use the cached read from the object's start

    static std::mutex m_mu;  // serialises the creation of the singleton
    static FileSystemSS* m_ptr;
};

// The library's own service: every handle gets a light store.
class CFileSystemSSForVADOZU : public FileSystemSS {
public:
    static FileSystemSS* GetInstance(OBJECT_TYPE objType);

    std::shared_ptr<TXC::CFileSystemManagerForVADOZU> NewFileSystemManagerForVADOZU(
        const std::string& path, bool update, const std::string& domainPath, OBJECT_TYPE objType) override;

protected:
    using FileSystemSS::FileSystemSS;
};

#endif  // DVK_BACKEND_FILE_SYSTEM_SS_H
