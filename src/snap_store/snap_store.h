// The snapshot store: the facade through which the images (snaps) of one
// repository path and one backend type are created, opened, written,
// queried, closed and deleted. It keeps a registry of the snaps it holds
// open, keyed by snap id with a reference count, and hands nearly every
// request to the registered Snap.
//
// Locking: the registry changes only under m_snapsMapMutex. Create, open
// and close take it as their algorithms need; most other operations look
// the id up without it and rely on their caller to keep the snap registered
// while they run and not to create, open or close snaps of the same store
// meanwhile. The image functions keep to this: every open, create and
// delete builds a store of its own.
#ifndef DVK_SNAP_STORE_SNAP_STORE_H
#define DVK_SNAP_STORE_SNAP_STORE_H

#include "auto_guard.h"
#include "size_pair.h"
#include "snap_def.h"
#include "snap_store_interface.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class SnapStore : public SnapStoreInterface {
public:
    SnapStore() = default;
    // Frees every snap still registered, whatever its count, without saving
    // it: an owner that wants the block maps kept closes with saving first.
    ~SnapStore() override = default;
    SnapStore(const SnapStore&) = delete;
    SnapStore& operator=(const SnapStore&) = delete;

    // ---- The interface.
    bool Init(const std::string& path, BackendType type, const std::string& accumulatorScope) override;
    // Creates the snap of a new backup and registers it. The kind in
    // snapType becomes Full without a previous snap, when the previous snap
    // cannot be opened, or when its version and the layout ask for it.
    // 0, or -1 with the previous snap closed and nothing registered.
    int CreateNew(std::list<DiskInfo> disksList, boost::uuids::uuid& snapId, const boost::uuids::uuid& prevSnapID,
                  const TaskID& taskID, SnapType& snapType, bool doCRC, uint64_t* chainSizeInBytes, bool updateSize,
                  uint64_t writeSnapVersion, SnapCommParams params) override;
    // Opens and registers the snap, or raises the count of a registered one.
    SnapStoreRetCode Open(const boost::uuids::uuid& snapId, bool updateSize, uint64_t* chainSizeInBytes,
                          const std::string& strTaskID, uint64_t writeSnapVersion, uint8_t taskState) override;
    // Lowers the count; at 0 closes the snap, saving it when saveToDisk is
    // set and the snap is writable. Operate types 0 and 1 first ask for a
    // chain-size revision.
    SnapStoreRetCode Close(const boost::uuids::uuid& snapId, bool saveToDisk, uint64_t* chainSizeInBytes,
                           uint64_t* taskSizeInBytes, SnapType actualSnapType, const std::string& strTaskID,
                           uint32_t operateType, SnapCommParams params) override;
    SnapStoreRetCode InitBucketsInfo(boost::uuids::uuid snapId, S3BucketsInfo s3BucketsInfo) override;
    SnapStoreRetCode SetBucketsInfoForClean(S3BucketsInfo s3BucketsInfo) override;
    int WriteBlock(boost::uuids::uuid snapId, boost::uuids::uuid diskId, BlockInfo_S& blockInfo,
                   const CleanRanges& cleanRanges) override;
    int ReadBlock(boost::uuids::uuid snapId, boost::uuids::uuid diskId, BlockInfo_S& blockInfo) override;
    SnapStoreRetCode SetDek(const boost::uuids::uuid& snapId, const std::string& dek) override;
    SnapStoreRetCode DeleteAbortedSnap(boost::uuids::uuid snapId, uint64_t* chainSizeInBytes, const std::string& dek,
                                       uint32_t operateType, bool bUpdateSize) override;
    bool DeleteSnapMD(boost::uuids::uuid snapId, uint64_t* chainSizeInBytes) override;
    bool LoadSnaps(boost::uuids::uuid snapId, boost::uuids::uuid prevSnapId, boost::uuids::uuid nextSnapId,
                   LoadSnapResult* result) override;
    bool ShouldDeleteBlock(const boost::uuids::uuid& snapId, const boost::uuids::uuid& diskId, uint64_t blockId,
                           const boost::uuids::uuid& blockName) override;
    SnapStoreRetCode DeleteBlock(const boost::uuids::uuid& snapId, const boost::uuids::uuid& diskId,
                                 uint64_t blockId, const boost::uuids::uuid& blockName) override;
    int GetDisksInfo(const boost::uuids::uuid& snapId, std::list<DiskInfo>& disksList) override;
    SnapStoreRetCode LoadOvf(const boost::uuids::uuid& snapId, std::string& ovf) override;
    SnapStoreRetCode SaveOvf(const boost::uuids::uuid& snapId, const std::string& ovf) override;
    SnapStoreRetCode LoadDiskOvfList(const boost::uuids::uuid& snapId, std::list<std::string>& diskOvf,
                                     std::string& vmName) override;
    SnapStoreRetCode SaveDiskOvfList(const boost::uuids::uuid& snapId, const std::list<std::string>& diskOvf,
                                     const std::string& vmName) override;
    int SetBitInBlockMap(boost::uuids::uuid snapId, boost::uuids::uuid diskId, uint64_t blockId) override;
    SnapStoreRetCode SaveJournalFile(const boost::uuids::uuid& snapId) override;
    SnapStoreRetCode LoadJournalFile(const boost::uuids::uuid& snapId) override;
    SnapStoreRetCode DeleteJournalFile(const boost::uuids::uuid& snapId) override;
    SnapStoreRetCode CheckBlock(const boost::uuids::uuid& snapId, const boost::uuids::uuid& diskId,
                                uint64_t blockId) const override;
    SnapStoreRetCode CheckBlockCRC(const boost::uuids::uuid& snapId, const boost::uuids::uuid& diskId,
                                   uint64_t blockId, unsigned char* pRbuf, uint32_t rbufSize) override;
    SnapStoreRetCode CheckMetadata(const boost::uuids::uuid& snapId) const override;
    bool GetDBConnectionString(const BackendType backendType, const std::string& dbPath,
                               std::string& connectionString) override;
    BackendType GetBackendType() const override
    {
        return m_type;
    }
    bool IsDedupe() const override
    {
        return m_type == DeDupe || m_type == DeDupeCompressed;
    }
    SnapStoreRetCode computeDiskSnapSize(boost::uuids::uuid curSnapID, boost::uuids::uuid preSnapId,
                                         DiskSnapSizeList& diskSnapSizeList, bool bUpdateSize) override;
    void computeDiskSnapSizeSub(const boost::uuids::uuid& curSnapID, DiskSnapSizeList& diskSnapSizeList,
                                SnapStoreRetCode& snapStatus, bool bUpdateSize) override;
    SnapStoreRetCode GetBlockSnapID(const boost::uuids::uuid& curSnapID, const boost::uuids::uuid& diskId,
                                    uint64_t blockId, boost::uuids::uuid& blockSnapId) override;
    SnapStoreRetCode WriteBlockNotUpdateSnap(const boost::uuids::uuid& snapId, const boost::uuids::uuid& diskId,
                                             uint64_t blockId, const unsigned char* data, uint32_t dataSize,
                                             const uint8_t& snapVersion) override;
    bool DeleteBlocks(const boost::uuids::uuid& snapId, const boost::uuids::uuid& diskId,
                      const std::list<uint64_t>& blockIds, const uint8_t& snapVersion,
                      const boost::uuids::uuid& blockName) override;
    SnapStoreRetCode GetReadSnapVersion(const boost::uuids::uuid& snapId, uint8_t& snapVersion) override;

    // ---- The store's own virtual operations.
    virtual SnapStoreRetCode OpenForRedoRestore(const boost::uuids::uuid& snapId, uint64_t* chainSizeInBytes,
                                                const std::string& strTaskID);
    virtual SnapStoreRetCode OpenForCleanLeftover(boost::uuids::uuid snapId, std::unique_ptr<Snap>& snap,
                                                  bool bUpdateSize);
    virtual SnapStoreRetCode CheckMDObject(boost::uuids::uuid snapId, const std::string& path);
    virtual SnapStoreRetCode GetBlockAttributes(const boost::uuids::uuid& snapId, const boost::uuids::uuid& diskId,
                                                uint64_t blockId, BlockAttributes& blockAttributes);
    virtual SnapStoreRetCode GetBlockSnapCRC(const boost::uuids::uuid& snapId, const boost::uuids::uuid& diskId,
                                             uint64_t blockId, uint32_t& crc32CheckSumOriginal);
    virtual SnapStoreRetCode OpenSnapFailHandler(SnapStoreRetCode snapStatus, boost::uuids::uuid snapId,
                                                 uint64_t* chainSizeInBytes, bool bUpdateSize);
    virtual SnapStoreRetCode GetSnapSize(const boost::uuids::uuid& snapId, uint64_t& snap_size);
    virtual SnapStoreRetCode GetSnapMap(const boost::uuids::uuid& snapId, uint64_t size, unsigned char* buffer);
    virtual SnapStoreRetCode CreateNew(const boost::uuids::uuid& snapId, bool is_enable_crc, BackendType type,
                                       uint64_t size, const unsigned char* buffer, bool updateSize);
    virtual std::string GetBackupStoragePath() const
    {
        return m_path;
    }
    virtual bool GetCRCMetadata(const boost::uuids::uuid& snapId, uint32_t& crc_vm_moref, uint32_t& crc_disk_moref,
                                uint32_t& crc_snap);
    virtual SnapStoreRetCode copyDisksMapForRep(const boost::uuids::uuid& snapId,
                                                std::map<boost::uuids::uuid, BlockMap*>& disksMap);
    virtual SnapStoreRetCode SaveSnapForRep(const std::string& snapIdStr);
    virtual SnapStoreRetCode ReadBlockForRep(const boost::uuids::uuid& snapId, const boost::uuids::uuid& refBlockName,
                                             const boost::uuids::uuid& diskId, BlockInfo_S& blockInfo);
    virtual SnapStoreRetCode InitBlockMapForRep(boost::uuids::uuid snapId, std::string diskStr);
    virtual SnapStoreRetCode ReadBlockMetaDataForRep(const boost::uuids::uuid& snapId,
                                                     const boost::uuids::uuid& refBlockName,
                                                     const boost::uuids::uuid& diskId, uint64_t blockId,
                                                     std::vector<unsigned char>& blockMetadata);
    virtual SnapStoreRetCode ReadMissDataForRep(const boost::uuids::uuid& snapId,
                                                const boost::uuids::uuid& refBlockName,
                                                const boost::uuids::uuid& diskId, uint64_t blockId,
                                                std::vector<unsigned char>& blockMetadata,
                                                std::vector<unsigned char>& missingHashes,
                                                std::vector<unsigned char>& missingData);
    virtual SnapStoreRetCode CheckReplicatedBlock(const boost::uuids::uuid& snapId, boost::uuids::uuid refBlockName,
                                                  const boost::uuids::uuid& diskId, uint64_t blockId,
                                                  uint8_t bucketNum) const;
    virtual SnapStoreRetCode GetSnapAllBlockMetaData(const boost::uuids::uuid& snapId,
                                                     std::list<BlockRefIndex>& allBlocksMetaData);
    virtual SnapStoreRetCode GetSnapRefInfo(const boost::uuids::uuid& snapId,
                                            const std::map<uint32_t, boost::uuids::uuid>& snapIndexToID,
                                            SnapRefSizeMap& snapRefMap, SizePair& totalSize);
    virtual bool GetCurrentSnapBlocksWrittenTotalSize(const boost::uuids::uuid& snapId, uint64_t& writtenSize,
                                                      uint64_t& writtenBlockSize);
    virtual bool GetBlockSizeFromOtherSnap(const boost::uuids::uuid& snapId, const boost::uuids::uuid& blockSnapID,
                                           const boost::uuids::uuid& diskID, uint64_t blockIndex,
                                           uint64_t& blockSize);
    virtual SnapStoreRetCode CheckIsNilAndDeleteBlock(const boost::uuids::uuid& diskGUID,
                                                      const boost::uuids::uuid& snapId, uint64_t blockIndex);
    virtual SnapStoreRetCode LoadRedoProcessSnap(const boost::uuids::uuid& snapId, uint32_t redoSnapFlag);
    virtual SnapStoreRetCode CheckBlockIsBackuped(const boost::uuids::uuid& diskGUID, const boost::uuids::uuid& snapId,
                                                  uint64_t blockId, bool checkBackend, bool calcuSize);
    virtual SnapStoreRetCode CheckBlockIsZeroBlock(const boost::uuids::uuid& diskGUID,
                                                   const boost::uuids::uuid& snapId, uint64_t blockId);
    virtual bool CheckBlockIsRestored(const boost::uuids::uuid& diskGUID, const boost::uuids::uuid& snapId,
                                      uint64_t blockId, const std::string& strTaskID);
    virtual bool CheckBlockIsRestoredFromRemote(const boost::uuids::uuid& diskGUID, const boost::uuids::uuid& snapId,
                                                uint64_t blockId);
    virtual uint64_t GetRemoteRestoreProgressBlocksNum(const boost::uuids::uuid& snapID,
                                                       const boost::uuids::uuid& diskID);
    virtual uint64_t GetRestoredBlocksNum(const boost::uuids::uuid& diskGUID, const boost::uuids::uuid& snapId,
                                          const std::string& strTaskID);
    virtual bool GetReplicateBlock(const boost::uuids::uuid& snapId, const boost::uuids::uuid& diskId,
                                   BlockMap*& pBlock);
    virtual int WriteReplicatedBlock(boost::uuids::uuid snapId, boost::uuids::uuid refBlockName,
                                     boost::uuids::uuid diskId, BlockInfo_S& blockInfo,
                                     const CleanRanges& cleanRanges, bool is_replicate);
    virtual int UpdateBlockMapSnapIndex(const boost::uuids::uuid& targetSnapUUID, const boost::uuids::uuid& diskUUID,
                                        uint64_t blockIndex, uint32_t snapIndex);
    virtual int UpdateBlockMapBeforeWriteBlock(const boost::uuids::uuid& snapId, const boost::uuids::uuid& diskID,
                                               const boost::uuids::uuid& blockSnapID, uint32_t bucketNumber,
                                               uint32_t blockSnapIndex, uint64_t blockIndex, bool isZeroBlock);
    virtual int UpdateBlockDataSizeAndBucketNum(const boost::uuids::uuid& snapId,
                                                const boost::uuids::uuid& blockSnapID,
                                                const boost::uuids::uuid& diskID, uint64_t blockIndex,
                                                uint8_t bucketNumber);
    virtual SnapStoreRetCode UpdateBlockCompressedSize(const boost::uuids::uuid& snapId,
                                                       const boost::uuids::uuid& blockSnapID,
                                                       const boost::uuids::uuid& diskID, const uint64_t& blockIndex);
    virtual bool UpdateSnapFileForBackup(boost::uuids::uuid snapId);
    virtual bool UpdateSnapFileForRestore(const boost::uuids::uuid& snapId, std::string taskID);
    virtual bool UpdateBlockForRestore(const boost::uuids::uuid& snapId, const boost::uuids::uuid& diskId,
                                       uint64_t blockId, std::string taskID);
    virtual bool UpdateBlockForBackup(const boost::uuids::uuid& snapId, const boost::uuids::uuid& diskId,
                                      uint64_t blockId);
    virtual bool UpdateBlockForRemoteRestore(const boost::uuids::uuid& snapId, const boost::uuids::uuid& diskId,
                                             uint64_t blockId);
    virtual void DeleteProgressBakFiles(const boost::uuids::uuid& snapId);
    virtual void DeleteRestoreSnapFile(const boost::uuids::uuid& snapId);
    virtual SnapStoreRetCode ForceDeleteRestoreSnapFile(const boost::uuids::uuid& snapId,
                                                        const std::string& strTaskID);
    virtual SnapStoreRetCode GenerateRedundantFile(const boost::uuids::uuid& snapId);
    virtual SnapStoreRetCode DeleteRedundantFile(const boost::uuids::uuid& snapId);
    virtual bool CreateRedundantFilePath();
    virtual bool BackupMetadataJson();
    virtual SnapStoreRetCode RemoveTaskSizeByInsideSize(const boost::uuids::uuid& snapId, const std::string& snapID);
    virtual SnapStoreRetCode SaveMetaData(const boost::uuids::uuid& snapId);
    virtual SnapStoreRetCode SaveMetaDataV2(const boost::uuids::uuid& snapId, uint64_t& m_shouldDeleteSize);
    virtual SnapStoreRetCode DeleteFlashedSnapFromMD(const boost::uuids::uuid& snapId);
    virtual SnapStoreRetCode RestoreTaskSize(const boost::uuids::uuid& snapId, bool resetCurTaskSizeFlag);
    virtual SnapStoreRetCode RemoveSnapIDFromChainSizeFile(const std::string& snapID, const int64_t taskSize,
                                                           bool isRevoke, bool isInsideSize);
    virtual SnapStoreRetCode AddTaskSizeToChainSizeFile(const boost::uuids::uuid& snapId, const std::string& snapID,
                                                        const int64_t taskSize);
    virtual SnapStoreRetCode SetSnapIndex(const boost::uuids::uuid& snapId, uint32_t snapIndex);
    virtual bool GetBlockSize(const boost::uuids::uuid& snapId, const boost::uuids::uuid& diskId, uint64_t blockId,
                              uint64_t& blockSize);

    // ---- Plain members.
    // Counts one close of the id down. At 0 it erases the entry, sets
    // isRefCountZero and hands the snap's ownership to `released`. The
    // snap, or null for an unregistered id.
    Snap* GetSnapForClose(const boost::uuids::uuid& snapId, bool& isRefCountZero, std::unique_ptr<Snap>& released);
    void SetReadOnly(const boost::uuids::uuid& snapId, bool readOnly);
    void SetDoCrc(const boost::uuids::uuid& snapId, bool doCrc);
    SnapStoreRetCode ComputeBlockSnapIndex(const boost::uuids::uuid& snapId,
                                           std::map<uint32_t, boost::uuids::uuid> snapIndexToID);
    // Whether an incremental backup must become full: no previous snap, or
    // a compressed layout moving from a version up to 2 to version 3 or later.
    bool NeedFullForUpVersionAndCompress(const Snap* pPreSnap, const uint64_t& writeSnapVersion) const;
    Snap* GetLastSnap() const
    {
        return nullptr;
    }
    int CheckBlockPorpertyBeforeRead(const boost::uuids::uuid& snapId, const boost::uuids::uuid& diskId,
                                     uint64_t blockId);
    SnapStoreRetCode RetrieveBlockSize(const boost::uuids::uuid& snapId, const boost::uuids::uuid& disk,
                                       uint64_t blockStart, uint64_t blockEnd);
    SnapStoreRetCode FindZeroBlockSize(const boost::uuids::uuid& snapId);
    uint64_t GetShouldDeleteSize(const boost::uuids::uuid& snapId);
    uint64_t GetIsBackupBlockSize(const boost::uuids::uuid& snapId);
    SnapStoreRetCode GetPrevSnapVersion(const boost::uuids::uuid& snapId, uint8_t& snapVersion);
    SnapStoreRetCode SetWriteSnapVersion(const boost::uuids::uuid& snapId, const uint8_t& snapVersion);
    bool DeleteDataWithJournalFile(boost::uuids::uuid snapId, bool bUpdateSize);
    SnapStoreRetCode ReviseChainSize(const boost::uuids::uuid& snapId, uint32_t operateType);

    // The store's copy of the bucket settings.
    const S3BucketsInfo& GetS3BucketsInfo() const
    {
        return m_s3BucketsInfo;
    }

private:
    struct SnapsMapEntry {
        uint64_t m_refCount = 1;       // opens not yet matched by a close
        std::unique_ptr<Snap> m_snap;
    };

    // How a registry forwarder treats the thread's detail, the guard and
    // the registry mutex, and what it logs for an unregistered id.
    enum class Lock { kNone, kLookup, kWhole };
    struct Forwarding {
        bool clearDetail;
        bool guard;
        Lock lock;
        const char* prefix;  // the ERR line of an unregistered id: prefix + id + suffix
        const char* suffix;
        bool requestIdZero;  // the line carries request id 0
    };

    // What an opening asks of Snap::Open and of a registered snap.
    struct OpenRequest {
        uint8_t taskState;  // a restore state loads the task's progress
        const std::string& strTaskID;
        bool updateSize;
        uint64_t* chainSizeInBytes;
        bool progressMayBeMissing;  // a new snap without a progress file is opened all the same
    };
    // The step Open and OpenForRedoRestore share, under m_snapsMapMutex: a
    // registered snap gets one more reference and, for a restore, loads the
    // task's progress; any other is opened and registered with count 1, and
    // `opened` points to it (else null). The result of the load or the open.
    SnapStoreRetCode FindOrOpen(const boost::uuids::uuid& snapId, const OpenRequest& request, Snap*& opened);

    // Finds the snap of `snapId` as `how` says and hands it to `call`, whose
    // result is returned; `unregistered` when the id is not registered.
    template <class R, class Call>
    R Forward(const Forwarding& how, const boost::uuids::uuid& snapId, R unregistered, Call call) const;

    // The registered snap of `snapId`, or null; the caller holds the mutex
    // or relies on the registry not changing meanwhile.
    Snap* Find(const boost::uuids::uuid& snapId) const;
    void LogNotFound(const Forwarding& how, const boost::uuids::uuid& snapId) const;
    // Registers a snap with count 1 under the mutex; false (nothing
    // changed, the snap still the caller's) when the id is registered.
    bool Register(const boost::uuids::uuid& snapId, std::unique_ptr<Snap>& snap);
    // Closes the previous snap of a creation, writing `warning` on failure.
    static void ClosePrevSnap(std::unique_ptr<Snap> prevSnap, const char* warning);

    std::map<boost::uuids::uuid, SnapsMapEntry> m_snapsMap;
    mutable std::mutex m_snapsMapMutex;
    std::string m_path;
    BackendType m_type = FileSpace;
    std::string m_AccumulatorScope;
    S3BucketsInfo m_s3BucketsInfo;
};

#endif  // DVK_SNAP_STORE_SNAP_STORE_H
