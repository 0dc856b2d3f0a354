// One image (a snap) in memory and in the repository: its id, the
// repository path, the backend handle through which its files and block
// objects are reached, the block map of each disk and the side state that
// creation, writing, deletion and progress tracking keep about it.
//
// The snapshot store is the only holder of a Snap: it makes one with a
// factory (CreateNew, Open, OpenForCleanLeftover), keeps it in its registry
// and ends it with Close. The snap owns every map it points to.
//
// Locks: the size totals of the deletion tests and of the redo checks have
// their own lock (snap_size_totals.h), so has the table of restore-progress
// maps (restore_progress_maps.h; saving a task's maps looks them up under
// it too), and each disk has a lock that serialises the element updates of
// its map, so blocks of one disk may be written from several threads. No
// two of them are held at once. Saving reads the maps without locks: no
// block of the snap may be written meanwhile.
#ifndef DVK_SNAP_SNAP_H
#define DVK_SNAP_SNAP_H

#include "BasicTypes.pb.h"
#include "CommandTypes.pb.h"
#include "block_attributes.h"
#include "block_info.h"
#include "block_map.h"
#include "block_ref_index.h"
#include "buckets_manager.h"
#include "chain_neighbours.h"
#include "disk_info.h"
#include "disk_dirty_ranges.h"
#include "journal_block_map.h"
#include "restore_progress_maps.h"
#include "size_pair.h"
#include "snap_backup_progress.h"
#include "snap_deletion.h"
#include "snap_def.h"
#include "snap_file_format.h"
#include "snap_size_totals.h"
#include "snap_store_ret_codes.h"

#include <boost/uuid/uuid.hpp>

#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// Options of creation and closing.
struct SnapCommParams {
    bool needFullBackupFromDB = false;  // a deduplicating layout cleans its index on creation
    bool normalClose = false;           // closed at the normal end of its task
    CommandType taskType = UNKNOWN_COMMAND;
};

// Which neighbour of a chain failed to load, and how.
struct LoadSnapResult {
    SnapStoreRetCode resultCode;
    boost::uuids::uuid snapId;
};

typedef std::map<boost::uuids::uuid, std::shared_ptr<JournalBlockMap>> JournalMap;
// Per disk, the indexes of the blocks whose owner has no known chain index.
typedef std::map<boost::uuids::uuid, std::list<uint64_t>> LostBlockLists;
// Chain index of each snap of a chain, by the snap's canonical id text.
typedef std::unordered_map<std::string, int32_t> SnapIndexByName;
// The snaps of a chain by their chain index, as the chain database numbers them.
typedef std::map<uint32_t, boost::uuids::uuid> SnapIndexToId;
// Per disk id, the MiB a snap adds to its chain.
typedef std::map<boost::uuids::uuid, uint64_t> DiskSnapSizeList;

class Snap {
public:
    Snap();
    // Frees the maps and wipes the key; saves nothing. A handle that Close
    // did not close is closed here, without a result.
    ~Snap();
    Snap(const Snap&) = delete;
    Snap& operator=(const Snap&) = delete;

    // ---- Creation and opening.

    // The snap of a new image: one map per disk (a copy of the previous
    // image's map where `prevSnap` has the disk), a backend handle, and the
    // snap file and backup progress file written at once. A nil
    // `ReplicationSnapID` draws a random id. Null on any failure, with
    // nothing left open; a list naming one disk twice, a disk of 0 blocks or
    // of more than the block limit is refused before anything is written.
    static std::unique_ptr<Snap> CreateNew(std::list<DiskInfo> disksList, const std::string& path, BackendType type,
                                           const std::string& accumulatorScope, bool doCRC,
                                           uint64_t* chainSizeInBytes, const Snap* prevSnap,
                                           uint64_t writeSnapVersion, boost::uuids::uuid ReplicationSnapID,
                                           bool updateSize, const SnapCommParams& params);
    // A read-only snap of an existing image, its snap file loaded; it
    // writes in the version of that file until SetWriteSnapVersion. Task
    // state 3 (a restore) or 4 (its redo) also loads the task's
    // restore-progress maps; PROGRESS_DOES_NOT_EXIST then comes with the
    // snap open. Any other failure leaves `snap` null and no handle open.
    static SnapStoreRetCode Open(boost::uuids::uuid snapId, const std::string& path, BackendType type,
                                 std::unique_ptr<Snap>& snap, const std::string& accumulatorScope,
                                 uint64_t* chainSizeInBytes, uint8_t taskState, const std::string& strTaskID,
                                 bool updateSize);
    // A snap holding only a backend handle, for cleaning up after an
    // interrupted task; closed with CloseForCleanLeftover.
    static SnapStoreRetCode OpenForCleanLeftover(boost::uuids::uuid snapId, const std::string& path,
                                                 BackendType type, std::unique_ptr<Snap>& snap,
                                                 const std::string& accumulatorScope, bool bUpdateSize);

    // Loads the snap file of image `snapId` (or, with bRedoRestore, the
    // restore-progress file of task strTaskID) through this snap's handle:
    // the header into the outputs, one map per disk section added to
    // `disksMap`. The version and element size become this snap's own only
    // when the file is this image's.
    SnapStoreRetCode LoadSnap(boost::uuids::uuid snapId, uint32_t& numDisks, boost::uuids::uuid& fileSnapId,
                              BackendType& type, DisksMap& disksMap, bool bRedoRestore, const std::string& strTaskID);
    // Loads the restore-progress maps of a task into this snap. A failure
    // leaves the snap as it was; a redo whose task file is missing gives
    // PROGRESS_DOES_NOT_EXIST.
    SnapStoreRetCode LoadRestoreProcessSnapDisksMap(boost::uuids::uuid snapId, bool bRedoRestore,
                                                    const std::string& strTaskID);
    // Whether configuration forces a full backup of this service or of one
    // of the disks.
    bool ForceFullBackup(const std::list<DiskInfo>& disksList) const;

    // ---- Saving and closing.

    // Writes the snap file variant of a save flag (0 snap file, 1 backup
    // progress, 2 a task's restore progress, 3 a replica's snap file) after
    // ".bak" copies of it and its CRC side file, then its CRC side file.
    SnapStoreRetCode SaveSnap(uint32_t uiSaveFlag, const std::string& taskID);
    SnapStoreRetCode SaveSnapForRep()
    {
        return SaveSnap(SAVE_REPLICA, "");
    }
    // Ends a snap: a writable snap asked to save writes both files and
    // removes its journal; a close without error removes the ".bak" copies
    // and the backup progress file; the handle is closed and the snap freed
    // whatever happens. FAILURE when the save failed.
    static SnapStoreRetCode Close(std::unique_ptr<Snap> snap, bool saveToDisk, uint64_t* chainSizeInBytes,
                                  uint64_t* taskSizeInBytes, const SnapCommParams& params);
    // Closes the handle of a snap from OpenForCleanLeftover; the caller frees it.
    static SnapStoreRetCode CloseForCleanLeftover(Snap& snap);
    // Frees the restore-progress maps of one task; SUCCESS.
    SnapStoreRetCode releaseResources(const std::string& taskID);
    // Closes the backend handle: a close error reaches the caller only for a
    // normal close on a deduplicating layout, and for a snap deletion task
    // only when it is an I/O or CRC error.
    SnapStoreRetCode CloseHandle(int32_t& handle, uint64_t& totalSize, uint64_t& curTaskSize,
                                 const SnapCommParams& params);

    // ---- Block write.

    // Stores one block of a disk and records it in the disk's map: a zero
    // block only gets the zero-block owner (and its CRC); a data block is
    // stored under this snap's name (or, replicating, under `refBlockName`'s
    // in the caller's bucket) and its element gets owner, CRC, stored sizes,
    // bucket and this snap's index. 0, -1 for bad arguments (null or empty
    // data, more than one block of data, an unknown disk, an index outside
    // the disk: nothing is stored), or the backend's failure code with the
    // element untouched. Blocks of one disk may be written from several
    // threads.
    int WriteBlock(boost::uuids::uuid diskId, BlockInfo& blockInfo, const CleanRanges& cleanRanges,
                   boost::uuids::uuid refBlockName, bool is_replicate);
    // Whether all bytes are zero.
    static bool isAllZero(const char* buf, uint64_t bufSize);

    // ---- Deletion without breaking the chain, done by SnapDeletion (see
    // snap_deletion.h, which says what each answers).
    bool LoadSnaps(boost::uuids::uuid prevSnapInChain, boost::uuids::uuid nextSnapInChain, LoadSnapResult* result);
    // A true answer adds the block's stored size to GetShouldDeleteSize.
    bool ShouldDeleteBlock(boost::uuids::uuid diskId, uint64_t blockId, boost::uuids::uuid blockName);
    // Removes the metadata files of an image on a handle of its own; the
    // chain size the close reports goes to `chainSizeInBytes` either way.
    static bool DeleteSnapMD(boost::uuids::uuid snapId, const std::string& path, BackendType type,
                             uint64_t* chainSizeInBytes);
    bool DeleteAborted(bool updateSize);
    bool DeleteWithoutJournal(bool updateSize);
    bool DeleteWithJournal(bool updateSize);
    SnapStoreRetCode DeleteBlock(boost::uuids::uuid diskId, uint64_t blockId, boost::uuids::uuid blockName);
    bool DeleteBlocks(boost::uuids::uuid diskId, const std::vector<uint64_t>& blockIds, uint8_t& snapVersion,
                      boost::uuids::uuid blockName);
    bool DeleteMD();
    bool DeleteCrcMD();

    // ---- Repository names, as repo_layout.h builds them.

    // The block object's name; always true.
    static bool GetBlockName(boost::uuids::uuid snapId, boost::uuids::uuid diskId, uint64_t blockId,
                             std::string& name);
    static void GetDirName(const std::string& path, std::string& name);
    // The snap file variant of a save flag. Only flag 2 uses the task id; a
    // task id that could name another path (see IsSafeTaskId) is refused:
    // false with an ERR line and the name unchanged.
    static bool GetFileName(const std::string& path, boost::uuids::uuid snapId, std::string& name,
                            uint32_t uiSaveFlag, const std::string& taskID);
    static void GetRFFileName(const std::string& path, boost::uuids::uuid snapId, std::string& name);
    static void GetOvfName(const std::string& path, boost::uuids::uuid snapId, std::string& name);
    static void GetRFOvfName(const std::string& path, boost::uuids::uuid snapId, std::string& name);
    static void GetJournalBlockMapName(const std::string& path, boost::uuids::uuid snapId, std::string& name);
    static void GetDisksOvfName(const std::string& path, boost::uuids::uuid snapId, std::string& name);
    static void GetRFDisksOvfName(const std::string& path, boost::uuids::uuid snapId, std::string& name);
    static std::string GetCRCOvfName(const std::string& path, boost::uuids::uuid snapId);
    static std::string GetRFCRCOvfName(const std::string& path, boost::uuids::uuid snapId);
    static std::string GetCRCDisksOvfName(const std::string& path, boost::uuids::uuid snapId);
    static std::string GetRFCRCDisksOvfName(const std::string& path, boost::uuids::uuid snapId);
    static std::string GetCRCSnapFileName(const std::string& path, boost::uuids::uuid snapId);
    static std::string GetRFCRCSnapFileName(const std::string& path, boost::uuids::uuid snapId);
    // A task id may become part of a file name only when it is 1 to 255
    // characters without '/', '\\', control characters or "..", and not ".".
    static bool IsSafeTaskId(const std::string& taskID);

    // The CRC-32 (IEEE 802.3) of a buffer; 0 for no bytes.
    static uint32_t GetCrc32(const void* block, uint64_t blockSize);
    // The detail of a failed map allocation: "alloc memory failed", or
    // "disk size is 0" for a disk of 0 blocks.
    static void SetTaskDetails(uint64_t nBlocks);

    // ---- Accessors.
    boost::uuids::uuid GetSnapId() const
    {
        return m_snapId;
    }
    const std::string& GetPath() const
    {
        return m_path;
    }
    int32_t GetHandle() const
    {
        return m_handle;
    }
    BackendType GetType() const
    {
        return m_type;
    }
    uint32_t GetNumDisks() const
    {
        return m_numDisks;
    }
    bool IsReadOnly() const
    {
        return m_readOnly;
    }
    const DisksMap& GetDisksMap() const
    {
        return m_disksMap;
    }
    // Appends one DiskInfo per disk in disk-id order; 0.
    int GetDisksInfo(std::list<DiskInfo>& disksInfo) const;
    uint8_t GetPrevSnapVersion() const
    {
        return m_prevSnapVersion;
    }
    void SetPrevSnapVersion(uint8_t version)
    {
        m_prevSnapVersion = version;
    }
    uint8_t GetReadSnapVersion() const
    {
        return m_readSnapVersion;
    }
    uint8_t GetWriteSnapVersion() const
    {
        return m_writeSnapVersion;
    }
    void SetWriteSnapVersion(uint8_t version)
    {
        m_writeSnapVersion = version;
    }
    // A new image may not use an older element version than its previous image.
    bool WrongWriteVersion() const
    {
        return m_prevSnapVersion != kSnapVersionUnset && m_prevSnapVersion > m_writeSnapVersion;
    }
    uint64_t GetShouldDeleteSize() const
    {
        return m_sizeTotals.ShouldDelete();
    }
    uint64_t GetIsBackupBlockSize() const
    {
        return m_sizeTotals.BackedUp();
    }
    void setDeleteWithJournalFlag()
    {
        m_deletion.SetDeleteWithJournal();
    }
    void SetSnapIndex(uint32_t snapIndex)
    {
        m_curSnapIndex = snapIndex;
    }
    uint32_t GetSnapIndex() const
    {
        return m_curSnapIndex;
    }
    void SetReadOnly(bool readOnly)
    {
        m_readOnly = readOnly;
    }
    void SetDoCrc(bool doCrc);

    // Keeps the key for the snap's life and hands it to the backend;
    // FAILURE when the backend refuses it (the key is kept either way).
    SnapStoreRetCode SetDek(const std::string& dek);

    // ---- Forwarders to the backend handle, results translated.
    SnapStoreRetCode SaveMetaData();
    SnapStoreRetCode SaveMetaDataV2(const uint64_t& size, const std::string& snapid);
    SnapStoreRetCode DeleteFlashedSnapFromMD(const std::string& snapid);
    SnapStoreRetCode RestoreTaskSize(bool resetCurTaskSizeFlag);
    SnapStoreRetCode AddTaskSizeToChainSizeFile(const std::string& snapID, int64_t taskSize);
    SnapStoreRetCode RemoveTaskSizeByInsideSize(const std::string& snapID);

    // ---- Side files, built in their own sources: the CRC side file of a
    // metadata file, the ".bak" copies made before a save and removed by a
    // clean close, and the journal of written blocks.
    SnapStoreRetCode GenFileCrcOfFile(const std::string& crcPath, const std::string& filePath, bool writeCrcFile);
    bool BackupSnapFile(const std::string& strSourceSnapFile);
    void DeleteBakFiles();
    int SetBitInBlockMap(boost::uuids::uuid diskId, uint64_t blockId);
    SnapStoreRetCode SaveJournalFile();
    SnapStoreRetCode LoadJournalFile();
    SnapStoreRetCode DeleteJournalFile();

    // ---- Description files: the machine description (".ovf") and the
    // disk descriptions ("disksOvf.xml"), each saved with its CRC side
    // file. LoadDiskOvfList appends to `diskOvf` without clearing it.
    SnapStoreRetCode SaveOvf(const std::string& ovf);
    SnapStoreRetCode LoadOvf(std::string& ovf);
    SnapStoreRetCode SaveDiskOvfList(const std::list<std::string>& diskOvf, const std::string& vmName);
    SnapStoreRetCode LoadDiskOvfList(std::list<std::string>& diskOvf, std::string& vmName);

    // ---- Block read. An index at or beyond the disk's block count is
    // treated as a disk the snap lacks.

    // Reads a block into the caller's buffer: 0 (a zero block only fills
    // bufferSize zero bytes), BACKEND_BLOCK_NOT_BACKEDUP for a block never
    // written, -1 for an unknown disk or a name that cannot be built, or
    // the backend's failure code. A data block, whichever snap of the chain
    // owns it, is read in the element version of this snap's file.
    int ReadBlock(boost::uuids::uuid diskId, BlockInfo& blockInfo) const;
    // BACKEND_FAILURE for an unknown disk, BACKEND_BLOCK_NOT_BACKEDUP,
    // BACKEND_ZERO_BLOCK, or 0 for a block with data.
    int CheckBlockPropertyBeforeRead(const boost::uuids::uuid& diskId, const uint64_t& blockId) const;

    // ---- Verification; nothing is changed. Done by SnapVerifier (see
    // snap_verifier.h, which says what each answers).
    SnapStoreRetCode CheckMetadata() const;
    SnapStoreRetCode CheckBlock(boost::uuids::uuid diskId, uint64_t blockId, bool is_replicate,
                                boost::uuids::uuid refBlockName, uint8_t bucketNum) const;
    SnapStoreRetCode CheckBlockCRC(boost::uuids::uuid diskId, uint64_t blockId, unsigned char* pRbuf,
                                   uint32_t rbufSize) const;

    // ---- Stored sizes of blocks, answered by SnapBlockSizes (see
    // snap_block_sizes.h, which says what each answers).
    bool GetBlockSize(boost::uuids::uuid diskId, uint64_t blockId, uint64_t& blockSize) const;
    bool ComputeBlockSize(boost::uuids::uuid disk, uint64_t blockStart, uint64_t blockEnd);
    SnapStoreRetCode FindZeroBlockSize() const;
    SnapStoreRetCode GetTotalSizeAndSnapRefMap(const SnapIndexToId& snapIndexToUUID, SnapRefSizeMap& snapRefMap,
                                               SizePair& totalSize) const;

    // ---- Data a snap added to its chain, per disk, answered by
    // SnapChainContribution (see snap_chain_contribution.h).
    SnapStoreRetCode ComputeDiskSnap(DiskSnapSizeList& diskSnapSizeList) const;

    // ---- Element updates apart from the data write, done by
    // SnapBlockMapUpdates (see snap_block_map_updates.h, which says what
    // each answers).
    int UpdateBlockMapBeforeWriteBlock(const boost::uuids::uuid& diskID, const boost::uuids::uuid& blockSnapID,
                                       const uint32_t& bucketNumber, const uint32_t& blockSnapIndex,
                                       const uint64_t& blockIndex, const bool& isZeroBlock);
    int UpdateBlockDataSizeAndBucketNum(const boost::uuids::uuid& diskID, const boost::uuids::uuid& blockSnapID,
                                        const uint64_t& blockIndex, const uint8_t& bucketNumber);
    SnapStoreRetCode UpdateBlockCompressedSize(const boost::uuids::uuid& diskID, const boost::uuids::uuid& blockSnapID,
                                               const uint64_t& blockIndex);
    int UpdateBlockSnapIndex(boost::uuids::uuid diskID, uint64_t blockID, uint32_t snapIndex);

    // ---- Questions about one block, from the block maps. An index at or
    // beyond the disk's block count is treated as a disk the snap lacks.
    SnapStoreRetCode GetBlockAttributes(boost::uuids::uuid diskId, uint64_t blockId,
                                        BlockAttribute_S& blockAttributes) const;
    SnapStoreRetCode GetBlockSnapID(boost::uuids::uuid diskId, uint64_t blockId,
                                    boost::uuids::uuid& blockSnapId) const;
    SnapStoreRetCode GetBlockSnapCRC(boost::uuids::uuid diskId, uint64_t blockId, uint32_t& crc32) const;
    // Stores new data into the object of the block's recorded owner; the
    // element stays as it is. FAILURE for an unknown disk, a never-written,
    // zero or restored-marked block (no object of theirs is ever read) or a
    // failed write.
    SnapStoreRetCode WriteBlockNotUpdateSnap(boost::uuids::uuid diskId, uint64_t blockId, const unsigned char* data,
                                             uint32_t dataSize, const uint8_t& snapVersion);
    // The stored size a loaded neighbour (the next one first) records for
    // the block under `blockSnapID`; false when neither does.
    bool GetBlockSizeFromOtherSnap(boost::uuids::uuid blockSnapID, boost::uuids::uuid diskId, uint64_t blockId,
                                   uint64_t& blockSize) const;
    // Adds the bytes and blocks this snap wrote itself (by the deletion
    // test, which counts them in GetShouldDeleteSize too); false without maps.
    bool GetCurrentSnapBlocksWrittenTotalSize(uint64_t& writtenSize, uint64_t& writtenBlockSize);
    // Gives every data block owned by another snap of the chain that owner's
    // chain index from `snapIndexByName` (keyed by canonical id text), and
    // sets in `lostBlocks` the list of each disk's blocks, ascending, whose
    // owner it lacks; a disk without such blocks gets no entry. SUCCESS.
    SnapStoreRetCode GetLostIndexBlockIDs(LostBlockLists& lostBlocks, const SnapIndexByName& snapIndexByName);

    // ---- Repair of lost snap indexes, done by SnapLostIndex (see
    // snap_lost_index.h, which says what each answers).
    SnapStoreRetCode GetSnapAllBlockMetaData(std::list<BlockRefIndex>& allBlocksMetaData) const;
    SnapStoreRetCode FindLostBlockSnapIndex(SnapIndexToId snapIndexToID, const std::string& path, BackendType type,
                                            const std::string& AccumulatorScope);
    SnapStoreRetCode FindLostSnapIndex(const boost::uuids::uuid& prevSnapID, const Snap& curSnap,
                                       LostBlockLists& diskToBlockIDsMap, SnapIndexByName snapIDsMap);
    SnapStoreRetCode FindFinalLostSnapIndex(const LostBlockLists& blockIDsMap, uint32_t snapIndex);

    // Whether a metadata file exists: SUCCESS, DOES_NOT_EXIST, IO_ERROR or FAILURE.
    SnapStoreRetCode CheckMDObject(const std::string& path) const;
    // Asks the backend to correct the chain-size statistics for this snap.
    SnapStoreRetCode ReviseChainSize(uint32_t operateType);

    // ---- Bucket choice.
    SnapStoreRetCode InitBucketsInfo(const S3BucketsInfo& s3BucketsInfo);
    uint8_t GetBucketNum(const std::string& blockName) const;

    // ---- Backup progress and its redo, kept by SnapBackupProgress (see
    // snap_backup_progress.h, which says what each answers).
    bool UpdateBlockForBackup(boost::uuids::uuid snapID, boost::uuids::uuid diskID, uint64_t blockID);
    // Saves the snap file, then the progress file; false at the first that fails.
    bool SaveSnapForBackupProgress();
    SnapStoreRetCode LoadRedoProcessSnap(boost::uuids::uuid snapId, uint32_t redoSnapFlag);
    // Loads the snap file variant `fileName` of image `snapId` into
    // `disksMap`; its header becomes this snap's disk count, id and layout.
    SnapStoreRetCode LoadDiskMap(boost::uuids::uuid snapId, const std::string& fileName, DisksMap& disksMap);
    SnapStoreRetCode CheckBlockIsBackuped(boost::uuids::uuid diskGUID, uint64_t blockId, bool checkBackend,
                                          bool calcuSize);
    SnapStoreRetCode CheckBlockIsZeroBlock(boost::uuids::uuid diskGUID, uint64_t blockId);
    SnapStoreRetCode CheckIsNilAndDeleteBlock(boost::uuids::uuid diskGUID, uint64_t blockId);

    // ---- Restore progress. Each restore task that opened the snap has its
    // own copy of the block maps, in which restored blocks get the restored
    // marker, saved to the task's file; a remote restore marks the snap's
    // own maps in memory only. An empty task id, or one that could name
    // another path (IsSafeTaskId), names no maps and no file.

    // The task's map of the disk; false when the task or the disk has none.
    bool CheckIfTaskDiskMapExist(boost::uuids::uuid diskID, const std::string& taskID,
                                 std::shared_ptr<BlockMap>& blockmap);
    bool UpdateBlockForRestore(boost::uuids::uuid diskID, uint64_t blockID, const std::string& taskID);
    // False also for an index outside the disk.
    bool CheckBlockIsRestored(boost::uuids::uuid diskID, uint64_t blockId, const std::string& taskID);
    // The number of restored blocks of the task's disk; 0 without a map.
    uint64_t GetRestoreProgressBlocksNum(boost::uuids::uuid diskID, const std::string& taskID);
    // Saves the task's maps to its file (header in the read version).
    bool SaveSnapForRestoreProgress(std::string taskID);
    // Removes the task file of the task the snap was opened with, its CRC
    // side file and the ".bak" copies of both; files that are not there
    // count as removed. The result of the last other failure.
    SnapStoreRetCode DeleteRestoreSnapFile();
    // The same without an open snap of the image, on a handle of its own.
    static SnapStoreRetCode ForceDeleteRestoreSnapFile(boost::uuids::uuid snapId, const std::string& path,
                                                       BackendType type, const std::string& strTaskID);
    // Marks the block in the snap's own maps; false for an unknown disk or index.
    bool UpdateBlockForRemoteRestore(boost::uuids::uuid snapID, boost::uuids::uuid diskID, uint64_t blockID);
    // A disk the snap does not hold counts as restored; an index outside a
    // disk it holds does not.
    bool CheckBlockIsRestoredFromRemote(boost::uuids::uuid snapID, boost::uuids::uuid diskID, uint64_t blockID);
    // The number of marked blocks of the disk; UINT64_MAX for a disk the
    // snap does not hold.
    uint64_t GetRemoteRestoreProgressBlocksNum(boost::uuids::uuid snapID, boost::uuids::uuid diskID);

    // ---- Replication: the exporting side hands out its snap file, block
    // maps, block objects and metadata fingerprints (SnapReplicationExport,
    // snap_replication_export.h, says what each gives); the importing side is
    // a snap made from the exported bytes, whose maps are then loaded.
    SnapStoreRetCode GetSnapSize(uint64_t& size) const;
    SnapStoreRetCode GetSnapMap(uint64_t size, unsigned char* buffer) const;
    void copyDiskMapForRep(DisksMap& disksMap) const;
    bool GetReplicateBlock(boost::uuids::uuid diskId, std::shared_ptr<BlockMap>& blockMap) const;
    SnapStoreRetCode ReadBlockForRep(boost::uuids::uuid diskId, boost::uuids::uuid ownerId, BlockInfo& blockInfo) const;
    bool GetCRCMetadata(uint32_t& crcOvf, uint32_t& crcDisksOvf, uint32_t& crcSnap) const;
    // The importing snap: `buffer` becomes its snap file, with the CRC side
    // file. Null, with nothing written, when the bytes are not one snap
    // file as their own header and section heads describe it; null after a
    // storage failure (a snap file already written stays).
    static std::unique_ptr<Snap> CreateNew(boost::uuids::uuid snapId, bool doCRC, BackendType type,
                                           const std::string& accumulatorScope, const std::string& path,
                                           uint64_t size, const unsigned char* buffer, bool updateSize);
    // Loads the snap file of `snapId` into this snap's maps.
    bool initBlockMapForRep(boost::uuids::uuid snapId, const std::string& diskDescription);
    // The block-metadata exchange of a deduplicating replication is not
    // provided: FAILURE.
    SnapStoreRetCode ReadMissDataForRep(boost::uuids::uuid diskId, boost::uuids::uuid ownerId, uint64_t blockId,
                                        std::vector<unsigned char>& blockMetadata,
                                        std::vector<unsigned char>& missingHashes,
                                        std::vector<unsigned char>& missingData) const;
    SnapStoreRetCode ReadBlockMetaDataForRep(boost::uuids::uuid diskId, boost::uuids::uuid ownerId, uint64_t blockId,
                                             std::vector<unsigned char>& blockMetadata) const;

    // ---- Redundant copies of an image's three metadata files and their CRC
    // side files in "RF_BAK", made and removed without an open snap. Each
    // copy is checked against its copied CRC side file. SUCCESS or FAILURE.
    static SnapStoreRetCode GenerateRedundantFile(const std::string& path, boost::uuids::uuid snapId);
    // Files that are not there count as removed; stops at the first failure.
    static SnapStoreRetCode DeleteRedundantFile(const std::string& path, boost::uuids::uuid snapId);
    // Whether a block deletion's answer counts as deleted: removed, never
    // backed up, or already missing.
    static bool CountsAsDeleted(BackEndRetCode rc, const std::string& name, const char* module);

    // ---- For the snap's collaborators, which answer from its maps and
    // update their elements.

    // The map of a disk that holds the block, or null.
    const BlockMap* FindBlock(boost::uuids::uuid diskId, uint64_t blockId) const;
    // Fills in what the backend read of a data block needs from its element:
    // the owner's object name, bucket, version, stored size and part sizes.
    // False, with an ERR line, when the name cannot be built.
    bool PrepareBlockRead(const BlockMap& map, boost::uuids::uuid owner, boost::uuids::uuid diskId, uint64_t blockId,
                          BlockInfo& blockInfo) const;
    // The lock of a disk's element updates; a collaborator that updates
    // elements takes it itself.
    std::mutex& DiskMutex(boost::uuids::uuid diskId);
    // A disk's map for an element update, or null.
    BlockMap* FindMapForUpdate(boost::uuids::uuid diskId);
    // The key an updated element is marked encrypted by, and whether the
    // snap records CRCs read back from storage (SnapBlockMapUpdates).
    const std::string& GetDek() const
    {
        return m_dek;
    }
    bool GetDoCrc() const
    {
        return m_DoCRC;
    }
    // The journals of the disks, which the journal road of deletion walks.
    const JournalMap& JournalMaps() const
    {
        return m_journalBM;
    }
    // The neighbours LoadSnaps loaded, which the chain contribution compares
    // the snap's owners with and whose elements name the part sizes of an
    // owner's block (SnapBlockMapUpdates).
    const ChainNeighbours& Neighbours() const
    {
        return m_neighbours;
    }

private:
    // The element version a read of this snap's blocks hands the backend.
    uint8_t BlockReadVersion() const;
    // Random (version 4) unless a replication id is given; never the
    // zero-block owner. False when no usable id could be drawn.
    bool GenerateSnapID(boost::uuids::uuid ReplicationSnapID);
    // The three maps of one new disk.
    bool CreateNewSub(const DiskInfo& disk, const Snap* prevSnap);
    // A read-only snap of `snapId` with its backend handle open; on failure
    // `failureText` + path + " failed." is logged and `snap` stays null.
    static SnapStoreRetCode NewReadOnlySnap(boost::uuids::uuid snapId, const std::string& path, BackendType type,
                                            const std::string& accumulatorScope, bool updateSize,
                                            const char* failureText, std::unique_ptr<Snap>& snap);
    bool CleanDedupeIndexData(const Snap* pSnap, const std::list<DiskInfo>& disksList, bool needFullBackupFromDB);
    // Reads the open file `fileName` (its size `fileSize`) and closes it.
    SnapStoreRetCode LoadSnapSub(SnapHeadInfo& head, DisksMap& disksMap, uint32_t MDHandle,
                                 const std::string& fileName, uint64_t fileSize);
    SnapStoreRetCode LoadBlockMaps(uint32_t MDHandle, const SnapHeadInfo& head, DisksMap& disksMap,
                                   uint64_t& bytesLeft);
    // Loads the snap file variant `name` of image `snapId`: the header into
    // the outputs, one map per disk section added to `disksMap`.
    SnapStoreRetCode LoadSnapFile(const std::string& name, boost::uuids::uuid snapId, uint32_t& numDisks,
                                  boost::uuids::uuid& fileSnapId, BackendType& type, DisksMap& disksMap);
    // Fixes the file name of a save and makes its ".bak" copies (none for
    // a replica, whose flag becomes 0).
    SnapStoreRetCode SaveBakSnapFile(std::string& fileName, uint32_t& uiSaveFlag, const std::string& taskID);
    SnapStoreRetCode SaveSnapSub(const std::string& fileName, uint32_t MDHandle, uint32_t uiSaveFlag,
                                 const std::string& taskID);
    // The maps a save flag writes into `maps`; false for a task without
    // maps. A task's maps are taken from the table under its lock, so the
    // save holds them while other tasks' maps come and go.
    bool MapsToSave(uint32_t uiSaveFlag, const std::string& taskID, DisksMap& maps) const;
    static SnapStoreRetCode CloseSub(std::unique_ptr<Snap> snap, uint64_t* chainSizeInBytes,
                                     uint64_t* taskSizeInBytes, SnapStoreRetCode rv, const SnapCommParams& params);
    // Closes the handle of a factory's failed snap.
    void CloseHandleAfterFailure();

    int WriteBlockNoReplicate(BlockMap& blockMap, boost::uuids::uuid diskId, BlockInfo& blockInfo);
    int WriteBlockReplicate(BlockMap& blockMap, boost::uuids::uuid diskId, BlockInfo& blockInfo,
                            boost::uuids::uuid refBlockName);
    // Both forms: the object is named after `owner`; a replicated block
    // keeps the caller's bucket and its chain index.
    int StoreBlock(BlockMap& blockMap, boost::uuids::uuid diskId, BlockInfo& blockInfo, boost::uuids::uuid owner,
                   bool replicate);
    // The CRC of a block's data, when this snap checks CRCs.
    uint32_t BlockCrc(const BlockInfo& blockInfo) const;
    // Records a zero block; 0 or -1.
    int WriteZeroBlock(BlockMap& blockMap, boost::uuids::uuid diskId, const BlockInfo& blockInfo, uint32_t crc);

    SnapSizeTotals m_sizeTotals;
    int32_t m_handle = 0;
    std::string m_path;
    bool m_readOnly = false;
    uint32_t m_numDisks = 0;
    BackendType m_type = FileSpace;
    boost::uuids::uuid m_snapId = {};
    DisksMap m_disksMap;
    JournalMap m_journalBM;
    bool m_DoCRC = false;
    ChainNeighbours m_neighbours;
    SnapDeletion m_deletion{*this, m_sizeTotals, m_neighbours};
    std::string m_strTaskID;
    RestoreProgressMaps m_restoreProgress;
    SnapBackupProgress m_backupProgress{*this, m_sizeTotals};
    uint8_t m_readSnapVersion = kSnapVersionUnset;
    uint8_t m_prevSnapVersion = kSnapVersionUnset;
    uint8_t m_writeSnapVersion = 0;
    uint32_t m_curSnapIndex = 0;
    uint8_t m_elementSize = 0;
    std::string m_dek;
    BucketsManager m_bucketsMgr;
    std::array<std::mutex, 16> m_diskMutexes;
};

#endif  // DVK_SNAP_SNAP_H
