// One image (a snap) in memory and in the repository: its id, the
// repository path, the backend handle through which its files and block
// objects are reached, the block map of each disk and the side state that
// creation, writing, deletion and progress tracking keep about it.
//
// The snapshot store is the only holder of a Snap: it makes one with a
// factory (CreateNew, Open, OpenForCleanLeftover), keeps it in its registry
// and ends it with Close. The snap owns every map it points to.
//
// Locks: m_Mutex guards the size total of the deletion tests,
// m_restorProgressMapMutex the table of restore-progress maps, and each disk
// has a lock that serialises the element updates of its map, so blocks of
// one disk may be written from several threads. Saving reads the maps
// without locks: no block of the snap may be written meanwhile.
#ifndef DVK_SNAP_SNAP_H
#define DVK_SNAP_SNAP_H

#include "BasicTypes.pb.h"
#include "CommandTypes.pb.h"
#include "block_info.h"
#include "block_map.h"
#include "buckets_manager.h"
#include "disk_dirty_ranges.h"
#include "journal_block_map.h"
#include "snap_def.h"
#include "snap_store_ret_codes.h"

#include <boost/uuid/uuid.hpp>

#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Options of creation and closing.
struct SnapCommParams {
    bool needFullBackupFromDB = false;  // a deduplicating layout cleans its index on creation
    bool normalClose = false;           // closed at the normal end of its task
    CommandType taskType = UNKNOWN_COMMAND;
};

typedef std::map<boost::uuids::uuid, std::shared_ptr<BlockMap>> DisksMap;
typedef std::map<boost::uuids::uuid, std::shared_ptr<JournalBlockMap>> JournalMap;

class Snap {
public:
    Snap();
    // Frees the maps and wipes the key; saves nothing and leaves the backend
    // handle as it is (Close and the factories' failure paths close it).
    ~Snap();
    Snap(const Snap&) = delete;
    Snap& operator=(const Snap&) = delete;

    // ---- Repository names. `path` is taken as given: no separator is
    // added or removed. Ids are written in lower-case canonical text.

    // owner + "_snap/" + disk + "_disk/" + the index in 16 upper-case hex
    // digits; false (name unchanged) when it cannot be formatted.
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
    // A task id may become part of a file name only when it is at most 255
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
    DisksMap GetDisksMap() const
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
        return m_shouldDeleteSize;
    }
    uint64_t GetIsBackupBlockSize() const
    {
        return m_isBackupBlockSize;
    }
    void setDeleteWithJournalFlag()
    {
        m_deleteWithJournal = true;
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

    // ---- Bucket choice.
    SnapStoreRetCode InitBucketsInfo(const S3BucketsInfo& s3BucketsInfo);
    uint8_t GetBucketNum(const std::string& blockName) const;

private:
    // The lock of a disk's element updates.
    std::mutex& DiskMutex(boost::uuids::uuid diskId);

    std::mutex m_Mutex;
    uint64_t m_shouldDeleteSize = 0;
    uint64_t m_isBackupBlockSize = 0;
    int32_t m_handle = 0;
    std::string m_path;
    bool m_readOnly = false;
    uint32_t m_numDisks = 0;
    BackendType m_type = FileSpace;
    boost::uuids::uuid m_snapId = {};
    DisksMap m_disksMap;
    JournalMap m_journalBM;
    bool m_snapAborted = false;
    bool m_deleteWithJournal = false;
    bool m_DoCRC = false;
    bool m_prevSnapExists = false;
    boost::uuids::uuid m_prevSnapId = {};
    uint32_t m_prevSnapNumDisks = 0;
    BackendType m_prevSnapType = FileSpace;
    DisksMap m_prevSnapDisksMap;
    bool m_nextSnapExists = false;
    boost::uuids::uuid m_nextSnapId = {};
    uint32_t m_nextSnapNumDisks = 0;
    BackendType m_nextSnapType = FileSpace;
    DisksMap m_nextSnapDisksMap;
    std::string m_strTaskID;
    std::map<std::string, DisksMap> m_restorProgressTask2SnapDisksMap;
    DisksMap m_backupProgressSnapDisksMap;
    DisksMap m_redoSnapDiskMap;
    uint8_t m_readSnapVersion = kSnapVersionUnset;
    uint8_t m_prevSnapVersion = kSnapVersionUnset;
    uint8_t m_writeSnapVersion = 0;
    uint32_t m_curSnapIndex = 0;
    uint8_t m_elementSize = 0;
    std::string m_dek;
    BucketsManager m_bucketsMgr;
    std::mutex m_restorProgressMapMutex;
    std::array<std::mutex, 16> m_diskMutexes;
};

#endif  // DVK_SNAP_SNAP_H
