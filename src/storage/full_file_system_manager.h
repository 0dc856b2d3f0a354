// The full file-system object store: the light store's objects plus the
// store's statistics. Object deltas add up in memory; the statistics record
// lives in files at the store root:
//   ".metadata.json"     the record (TXC::Info) as compact JSON;
//   ".CRCmetadata_Json"  4 bytes, the CRC-32 of that JSON text;
//   ".metadata"          the older fixed layout (TXC::IOStats), read when no
//                        JSON file exists, otherwise only a 96-byte placeholder.
// The record also carries the chain-size list: per snapshot id, the size
// already applied to the counters, so that a repeated call applies nothing.
// The total can be worked out again from the sizes of the 256 subdirectories
// "00".."FF", over the numbered sub-buckets of an object-storage root.
#ifndef DVK_STORAGE_FULL_FILE_SYSTEM_MANAGER_H
#define DVK_STORAGE_FULL_FILE_SYSTEM_MANAGER_H

#include "file_system_manager.h"

#include <boost/logic/tribool.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace TXC {

enum BucketsType {
    SINGLE_BUCKET = 0,
    MULTI_BUCKETS = 1,
    INTERNAL_ERR = 3,
};

// Every change of the statistics files is one refresh cycle: load the files
// into the scratch record, run one operation on it, write both files back
// unless the operation changed nothing. Cycles of one store run one at a
// time; objects may report deltas from any thread meanwhile. Two processes
// working on one store are not kept apart.
class FileSystemManager : public CFileSystemManagerForVADOZU {
public:
    // Loads or creates the statistics files (and, for a new root, the 256
    // subdirectories) and clears the stored current-task size. Throws
    // std::runtime_error "Get dir size error" when that fails.
    FileSystemManager(const std::string& path, bool update, const std::string& domainPath, OBJECT_TYPE objType);
    // Writes nothing: deltas not saved by EndSaveManager are dropped.
    ~FileSystemManager() override;

    // The stored record plus the deltas not yet written; the current-task
    // bytes are the magnitude of the in-memory count.
    EngineRetCode GetStats(IOStatsJson& stats) override;
    // Writes the collected deltas.
    EngineRetCode SaveMetaData() override;
    // Accounts for the removal of a snapshot that was never applied: once per id.
    EngineRetCode SaveMetaDataV2(uintmax_t deleteSize, const std::string& snapid) override;
    EngineRetCode DeleteFlashedSnapFromMD(const std::string& snapid) override;
    // Back to the sizes found at construction; with the flag the current
    // task counts 0. Deltas not yet written are dropped.
    EngineRetCode RestoreTaskSize(bool resetCurTaskSize) override;
    // Type 0 sets the total to 0 for a store whose data is being deleted
    // (later removal deltas are dropped); type 1 works the total out again
    // when the record asks for it; other types do nothing.
    bool ReviseStatsTotalBytes(uint32_t operateType, const std::string& snapId) override;
    // Removes objs[i] from bucket bucketNums[i] in one batch; the names are
    // rewritten to their relative form ("ab/abcd"). Up to snap version 1 the
    // removed bytes count as a batch removal.
    bool RemoveObjs(const std::vector<uint8_t>& bucketNums, std::vector<std::string>& objs,
                    const uint8_t& snapVersion) override;
    // The caller's last call: writes what is left to write.
    EngineRetCode EndSaveManager() override;
    // An empty id succeeds without touching the files. With isInsideSize the
    // size taken off is the listed entry's own; with isRevoke it comes off
    // the total.
    EngineRetCode RemoveSnapIDFromChainSizeFile(const std::string& snapID, const int64_t& taskSize, bool isRevoke,
                                                bool isInsideSize) override;
    // Applies the task's size to the total once per id.
    EngineRetCode AddTaskSizeToChainSizeFile(const std::string& snapID, const int64_t& taskSize) override;
    // Writes the 96-byte placeholder ".metadata" unless it has content.
    bool GenerateMetadataFile() override;

    // Copies the statistics files of the store at storePath into backupPath,
    // through ".tmp" names, the CRC file reaching its final name first.
    static EngineRetCode BackupMetadataJson(const std::string& repoPath, const std::string& storePath,
                                            const std::string& backupPath);

protected:
    bool UpdateStats(IOStatsJson& stats, bool bBatch) override;

    // The total of the store's subdirectories, over every sub-bucket found,
    // added to info's total.
    bool CalcStorageSize(Info& info);
    BucketsType GetBucketsType();
    // True when the bucket exists, false when it does not, indeterminate
    // when the storage gave no answer.
    boost::logic::tribool CheckS3BucketsAvailable(const std::string& mainPath, uint32_t bucketNum);

private:
    // One operation of a refresh cycle, run on the scratch record.
    using Operation = std::function<void()>;

    EngineRetCode RefreshInfo(const Operation& operation);
    void RefreshInfoInner(const Operation& operation, EngineRetCode& code);
    bool InitInfo(Info& info);
    bool ReviseStatsWithStatus(bool clearFlag, const std::string& snapID);
    // Adds a delta to the accumulator; true, with the accumulator moved into
    // `out`, when the removed bytes pass the interval.
    bool NeedUpStatsInterval(const IOStatsJson& delta, bool bBatch, IOStatsJson& out);
    // Moves the accumulator into `out`.
    void GetNeedSaveInternal(IOStatsJson& out);
    // The accumulator as it stands.
    IOStatsJson Accumulated();
    void ResetAccumulator();

    // The operations of the refresh cycles.
    void InitInfoInternal(Info& info, bool reset);
    void UpdateStatsInternal(const IOStatsJson& delta);
    void SaveMetaDataInternal(const IOStatsJson& delta);
    void GetStatsInternal(IOStatsJson& stats);
    void SaveMetaDataV2Internal(uintmax_t deleteSize, const std::string& snapid);
    void DeleteFlashedSnapInternal(const std::string& snapid);
    void RestoreTaskSizeInternal(bool reset);
    void AddTaskSizeToFileInternal(const std::string& snapID, int64_t taskSize);
    void RemoveSnapIDInternal(const std::string& snapID, int64_t taskSize, bool isRevoke, bool isInsideSize);
    // A negative scratch total becomes 0 and asks for a recalculation.
    void ClampTotal();

    // The statistics files.
    void Rest();
    bool Load();
    EngineRetCode LoadJsonInfo(bool& noAnswer);
    EngineRetCode LoadNoJsonInfo();
    bool Save();
    bool SaveJsonInfo();
    bool AdapterStructToFlie(Info& info, const std::string& path);
    bool GenMetaDataCrc();
    static void BackupMetadataJsonInner(const std::string& storePath, const std::string& backupPath,
                                        EngineRetCode& code);

    // The layout and size of the store.
    //
    // Makes the 256 subdirectories of a new store, stopping at the first
    // that cannot be made (an object's write makes it later), and syncs the
    // store's directory once for those made. False (logged) when that sync
    // failed: an object stored in them could vanish with their names.
    bool CreateSubDirs();
    static bool GetMainPathPos(const std::string& path, uint32_t& pos);
    static bool RegeneratePath(std::string& path, uint32_t bucketNum);
    bool CalcMultiBucketsStorageSize(std::vector<std::string>& bucketPaths, Info& info);
    bool CalcOneBucketStorageSize(const std::string& bucketPath, Info& info);

    std::mutex m_Mutex;               // guards the accumulator (m_info.stats) and m_curTaskSize
    std::mutex m_refreshMutex;        // one refresh cycle at a time
    int64_t m_originTaskSize = 0;     // the stored current-task size at construction
    int64_t m_curTaskSize = 0;        // bytes of the current task, counted in memory
    int64_t m_originTotalSize = 0;    // the stored total at construction, moved by the chain-size operations
    Info m_oneInfo;                   // the scratch record of a refresh cycle
    bool m_bNeedSave = false;         // the cycle writes the files after its operation
    bool m_bChangeSize = false;       // the JSON file was written; its CRC file must follow
    std::atomic<bool> m_bDeleteSetZero{false};  // the total was cleared: interval writes are dropped
};

}  // namespace TXC

#endif  // DVK_STORAGE_FULL_FILE_SYSTEM_MANAGER_H
