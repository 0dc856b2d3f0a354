// Making a snap: creation of a new image, opening of an existing one, and
// the loader of the snap file.
#include "snap.h"

#include "backend_ss.h"
#include "config_reader.h"
#include "log_module.h"
#include "log_proxy.h"
#include "task_err_message.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <set>
#include <sys/stat.h>

namespace {

// A disk list the snap file can hold: ids unique, block counts in range.
bool CheckDisksList(const std::list<DiskInfo>& disksList)
{
    // The set catches a repeated id: insert reports false for the second copy.
    std::set<boost::uuids::uuid> seen;
    for (const DiskInfo& disk : disksList) {
        if (!seen.insert(disk._GetId()).second) {
            SetTaskErrDetail("back up invalid disk");
            DVK_LOG(ERR, LogModule::kSnapStore) << "the disk list names disk " << disk._GetId() << " twice";
            return false;
        }
        // A count equal to kMaxBlocksPerDisk is accepted; only a larger one fails.
        if (disk._GetNumBlock() > kMaxBlocksPerDisk) {
            SetTaskErrDetail("block overflowed");
            DVK_LOG(ERR, LogModule::kSnapStore) << "m_nBlocks( " << disk._GetNumBlock() << ") overflowed.";
            return false;
        }
    }
    return true;
}

}  // namespace

// Builds a writable snap in a fixed order. First the id, the disk check and one set of maps per
// disk. Then the backend handle is opened, dedupe index data is cleaned if needed, and the snap
// and progress files are saved. A failure before the handle opens just returns null. After the
// handle opens, each failure closes it first.
std::unique_ptr<Snap> Snap::CreateNew(std::list<DiskInfo> disksList, const std::string& path, BackendType type,
                                      const std::string& accumulatorScope, bool doCRC, uint64_t* /*chainSizeInBytes*/,
                                      const Snap* prevSnap, uint64_t writeSnapVersion,
                                      boost::uuids::uuid ReplicationSnapID, bool updateSize,
                                      const SnapCommParams& params)
{
    // nothrow new returns null instead of throwing, which the next line checks.
    std::unique_ptr<Snap> tmp(new (std::nothrow) Snap);
    if (tmp == nullptr) {
        SetTaskErrDetail("alloc memory failed");
        DVK_LOG(ERR, LogModule::kSnapStore) << "allocating (new Snap) failed";
        return nullptr;
    }
    // Neither failure here has opened anything, so returning null is enough; the unique_ptr frees
    // the snap.
    if (!tmp->GenerateSnapID(ReplicationSnapID) || !CheckDisksList(disksList)) {
        return nullptr;
    }
    tmp->m_path = path;
    tmp->m_type = type;
    tmp->m_writeSnapVersion = static_cast<uint8_t>(writeSnapVersion);
    tmp->m_neighbours.next.type = type;
    tmp->m_DoCRC = doCRC;
    // Without a previous snap, the version is marked kSnapVersionUnset.
    tmp->m_prevSnapVersion = prevSnap != nullptr ? prevSnap->m_readSnapVersion : kSnapVersionUnset;
    DVK_LOG(DEBUG, LogModule::kSnapStore)
        << "Create-PrevSnapVersion: " << static_cast<unsigned>(tmp->m_prevSnapVersion);

    // m_numDisks counts only disks whose maps were built. On a failure the partly built snap is
    // freed with the unique_ptr.
    for (const DiskInfo& disk : disksList) {
        if (!tmp->CreateNewSub(disk, prevSnap)) {
            return nullptr;
        }
        ++tmp->m_numDisks;
    }

    // The handle is opened only after every map has been built. From here on, each failure must
    // call CloseHandleAfterFailure before dropping the snap.
    if (BackendSS::GetInstance()->OpenHandle(path, accumulatorScope, type, tmp->m_handle, updateSize) !=
        BACKEND_SUCCESS) {
        DVK_LOG(ERR, "BackendSS") << "BackendSS::OpenHandle failed";
        return nullptr;
    }
    // Index cleaning happens before the first save, so a failure here leaves no snap file behind.
    if (!tmp->CleanDedupeIndexData(prevSnap, disksList, params.needFullBackupFromDB)) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "Clean Dedupe index Failed";
        tmp->CloseHandleAfterFailure();
        return nullptr;
    }
    // The snap file is saved first and the progress file second; either failure closes the handle
    // and returns null.
    if (tmp->SaveSnap(SAVE_SNAP, "") != SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "tmp->SaveSnap failed";
        tmp->CloseHandleAfterFailure();
        return nullptr;
    }
    if (tmp->SaveSnap(SAVE_BACKUP_PROGRESS, "") != SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "tmp->SaveSnap to snap.progress failed";
        tmp->CloseHandleAfterFailure();
        return nullptr;
    }
    // Only a fully saved new snap becomes writable; opened snaps stay read-only.
    tmp->m_readOnly = false;
    return tmp;
}

// Allocates all three maps for one disk before storing any of them, so a failed allocation leaves
// the snap with none of this disk's maps.
bool Snap::CreateNewSub(const DiskInfo& disk, const Snap* prevSnap)
{
    // bmPrev stays null when there is no previous snap or the previous snap has no such disk.
    const BlockMap* bmPrev = nullptr;
    if (prevSnap != nullptr) {
        const auto found = prevSnap->m_disksMap.find(disk._GetId());
        if (found != prevSnap->m_disksMap.end()) {
            bmPrev = found->second.get();
        }
    }
    std::shared_ptr<BlockMap> bm = BlockMap::AllocBlockMap(disk._GetNumBlock(), disk._GetId(), bmPrev);
    if (bm == nullptr) {
        SetTaskDetails(disk._GetNumBlock());
        DVK_LOG(ERR, LogModule::kSnapStore) << "allocating new block map failed, block id " << disk._GetId();
        return false;
    }
    // A second, separate map built with the same arguments, kept for backup progress.
    std::shared_ptr<BlockMap> progress = BlockMap::AllocBlockMap(disk._GetNumBlock(), disk._GetId(), bmPrev);
    if (progress == nullptr) {
        SetTaskDetails(disk._GetNumBlock());
        DVK_LOG(ERR, LogModule::kSnapStore)
            << "allocating new block map of backup snap failed, block id " << disk._GetId();
        return false;
    }
    std::shared_ptr<JournalBlockMap> journal = JournalBlockMap::AllocBlockMap(disk._GetNumBlock(), disk._GetId());
    if (journal == nullptr) {
        SetTaskDetails(disk._GetNumBlock());
        DVK_LOG(ERR, LogModule::kSnapStore) << "allocating jourmnal block map failed, block id " << disk._GetId();
        return false;
    }
    // Assignment would overwrite an existing entry, but CheckDisksList has already rejected
    // duplicate ids.
    m_disksMap[disk._GetId()] = std::move(bm);
    m_backupProgress.AddDisk(disk._GetId(), std::move(progress));
    m_journalBM[disk._GetId()] = std::move(journal);
    return true;
}

// The replication id is used unless it is nil; otherwise a random one is drawn. An id equal to
// ZeroBlockSnapId is replaced by fresh random draws. If the id is still that value after
// kMaxIdDraws redraws, the call fails.
bool Snap::GenerateSnapID(boost::uuids::uuid ReplicationSnapID)
{
    if (!ReplicationSnapID.is_nil()) {
        m_snapId = ReplicationSnapID;
    } else {
        boost::uuids::random_generator generator;
        m_snapId = generator();
    }
    // draws counts the redraws done so far; the loop ends as soon as the id differs from
    // ZeroBlockSnapId.
    for (int draws = 0; m_snapId == ZeroBlockSnapId(); ++draws) {
        if (draws == kMaxIdDraws) {
            DVK_LOG(ERR, LogModule::kSnapStore) << "random_generator() failed";
            return false;
        }
        DVK_LOG(INFO, LogModule::kSnapStore) << "random_generator()";
        boost::uuids::random_generator generator;
        m_snapId = generator();
    }
    return true;
}

bool Snap::ForceFullBackup(const std::list<DiskInfo>& disksList) const
{
    const int force = ConfigReader::getInt("BackupNode", "ForceFullBackup", true);
    DVK_LOG(DEBUG, LogModule::kSnapStore) << "ForceFullBackup:" << force;
    // A setting of 0 turns forced full backup off for every disk.
    if (force == 0) {
        return false;
    }
    // With this MicroServiceName, every disk list is forced, whatever disks it holds.
    if (ConfigReader::getString("General", "MicroServiceName", true) == "dvk_vmware") {
        DVK_LOG(INFO, LogModule::kSnapStore) << "ForceFullBackup:" << force << ", do ForceFullBackup.";
        return true;
    }
    // Otherwise one listed disk is enough. Ids are matched as to_string text, so each configured
    // entry must equal that text exactly.
    std::set<std::string> diskIds;
    ConfigReader::getStringValueSet("BackupNode", "ForceFullBackupDiskID", diskIds);
    for (const DiskInfo& disk : disksList) {
        const std::string id = to_string(disk._GetId());
        if (diskIds.count(id) != 0) {
            DVK_LOG(INFO, LogModule::kSnapStore)
                << "ForceFullBackup:" << force << ", diskId = " << id << " do ForceFullBackup.";
            return true;
        }
        DVK_LOG(DEBUG, LogModule::kSnapStore)
            << "ForceFullBackup:" << force << ", diskId = " << id << " not support ForceFullBackup.";
    }
    return false;
}

// Only dedupe layouts are touched. Cleaning happens when needFullBackupFromDB is set, or when
// there is no previous snap and ForceFullBackup says yes. Example: needFullBackupFromDB false with
// a previous snap skips cleaning even if the config forces full backup.
bool Snap::CleanDedupeIndexData(const Snap* pSnap, const std::list<DiskInfo>& disksList, bool needFullBackupFromDB)
{
    if (m_type != DeDupe && m_type != DeDupeCompressed) {
        return true;
    }
    // Because of short-circuit evaluation, ForceFullBackup reads the config only when there is no
    // previous snap.
    if (!needFullBackupFromDB && (pSnap != nullptr || !ForceFullBackup(disksList))) {
        return true;
    }
    DVK_LOG(INFO, LogModule::kSnapStore) << "Clean dedupe index data, needFullBackupFromDB: "
                                         << (needFullBackupFromDB ? 1 : 0);
    const BackEndRetCode rc = BackendSS::GetInstance()->CleanIndexData(m_handle);
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "Clean dedupe index data failed, with return value: " << rc;
        return false;
    }
    return true;
}

// The sizes reported by CloseHandle are discarded, and a failed close is only logged; the caller
// still returns its own failure.
void Snap::CloseHandleAfterFailure()
{
    uint64_t totalSize = 0;
    uint64_t taskSize = 0;
    const SnapStoreRetCode rc = CloseHandle(m_handle, totalSize, taskSize, SnapCommParams());
    if (rc != SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "close handle failed, with return value: " << rc;
    }
}

// Allocates a read-only snap and opens its backend handle. On either failure `snap` is left null:
// FAILURE for the allocation, the translated backend code for the open.
SnapStoreRetCode Snap::NewReadOnlySnap(boost::uuids::uuid snapId, const std::string& path, BackendType type,
                                       const std::string& accumulatorScope, bool updateSize,
                                       const char* failureText, std::unique_ptr<Snap>& snap)
{
    snap.reset(new (std::nothrow) Snap);
    if (snap == nullptr) {
        return FAILURE;
    }
    snap->m_snapId = snapId;
    snap->m_path = path;
    snap->m_readOnly = true;
    const BackEndRetCode opened = BackendSS::GetInstance()->OpenHandle(path, accumulatorScope, type, snap->m_handle,
                                                                        updateSize);
    if (opened != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << failureText << path << " failed.";
        snap.reset();
        return BackEndToSnapStoreRetCode(opened);
    }
    return SUCCESS;
}

// The snap is opened read-only, then its snap file is loaded into its own fields. For restore
// states, a restore progress map is loaded as well. Each failure closes the handle and resets
// `snap`, except PROGRESS_DOES_NOT_EXIST.
SnapStoreRetCode Snap::Open(boost::uuids::uuid snapId, const std::string& path, BackendType type,
                            std::unique_ptr<Snap>& snap, const std::string& accumulatorScope,
                            uint64_t* /*chainSizeInBytes*/, uint8_t taskState, const std::string& strTaskID,
                            bool updateSize)
{
    DVK_LOG(DEBUG, LogModule::kSnapStore) << "Entry. snapId: " << snapId << ", backendType: " << type;
    const SnapStoreRetCode opened =
        NewReadOnlySnap(snapId, path, type, accumulatorScope, updateSize, "Init for BackEndSS handle for path: ", snap);
    if (opened != SUCCESS) {
        return opened;
    }
    snap->m_strTaskID = strTaskID;
    // LoadSnap writes straight into the snap's members. m_snapId is replaced by the id stored in
    // the file.
    const SnapStoreRetCode loaded = snap->LoadSnap(snapId, snap->m_numDisks, snap->m_snapId, snap->m_type,
                                                   snap->m_disksMap, false, "");
    if (loaded != SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore)
            << "Load snap with ID of " << snapId << " failed, return snapStatus: " << loaded;
        snap->CloseHandleAfterFailure();
        snap.reset();
        return loaded;
    }
    // A mismatch is only logged; the snap keeps the id read from the file.
    if (snap->m_snapId != snapId) {
        DVK_LOG(WARN, LogModule::kSnapStore) << "the snap file of " << snapId << " names the snap " << snap->m_snapId;
    }
    // Saved again (a progress save after a redo), the maps keep every field
    // their file's version holds, the bucket numbers among them: an opened
    // snap writes in the version it was read in until the store sets one.
    snap->m_writeSnapVersion = snap->m_readSnapVersion;
    DVK_LOG(DEBUG, LogModule::kSnapStore) << "Open snap succeeded. snapId: " << snapId;
    // Only restore and redo-restore tasks need the restore progress map.
    if (taskState != kTaskStateRestore && taskState != kTaskStateRedoRestore) {
        return SUCCESS;
    }
    const SnapStoreRetCode restored =
        snap->LoadRestoreProcessSnapDisksMap(snapId, taskState == kTaskStateRedoRestore, strTaskID);
    if (restored != SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "LoadRestoreProcessSnapDisksMap failed, with return value: " << restored;
        // With PROGRESS_DOES_NOT_EXIST the caller gets an open snap together with that code, so it
        // must still close the snap.
        if (restored != PROGRESS_DOES_NOT_EXIST) {
            snap->CloseHandleAfterFailure();
            snap.reset();
        }
    }
    return restored;
}

SnapStoreRetCode Snap::OpenForCleanLeftover(boost::uuids::uuid snapId, const std::string& path, BackendType type,
                                            std::unique_ptr<Snap>& snap, const std::string& accumulatorScope,
                                            bool bUpdateSize)
{
    const SnapStoreRetCode opened =
        NewReadOnlySnap(snapId, path, type, accumulatorScope, bUpdateSize, "Init BackEndSS handle for path: ", snap);
    if (opened != SUCCESS) {
        return opened;
    }
    // No snap file is read here, so the write version is set to 1 directly.
    snap->m_writeSnapVersion = 1;
    DVK_LOG(INFO, LogModule::kSnapStore) << "Snap open for CleanLeftover succeeded. snapId: " << snapId
                                         << ", backendType: " << type << ", path: " << path;
    return SUCCESS;
}

// A redo-restore reads the restore progress file named by the task id; every other call reads the
// snap file.
SnapStoreRetCode Snap::LoadSnap(boost::uuids::uuid snapId, uint32_t& numDisks, boost::uuids::uuid& fileSnapId,
                                BackendType& type, DisksMap& disksMap, bool bRedoRestore,
                                const std::string& strTaskID)
{
    std::string name;
    if (!GetFileName(m_path, snapId, name, bRedoRestore ? SAVE_RESTORE_PROGRESS : SAVE_SNAP,
                     bRedoRestore ? strTaskID : "")) {
        return FAILURE;
    }
    return LoadSnapFile(name, snapId, numDisks, fileSnapId, type, disksMap);
}

SnapStoreRetCode Snap::LoadSnapFile(const std::string& name, boost::uuids::uuid snapId, uint32_t& numDisks,
                                    boost::uuids::uuid& fileSnapId, BackendType& type, DisksMap& disksMap)
{
    BackendSS* backend = BackendSS::GetInstance();
    uint32_t md = 0;
    const BackEndRetCode opened = backend->OpenMDObject(m_handle, name, "r", &md);
    // A zero object handle is rejected even when the backend reports success.
    if (opened != BACKEND_SUCCESS || md == 0) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "OpenMDObject failed. file: " << name;
        return opened != BACKEND_SUCCESS ? BackEndToSnapStoreRetCode(opened) : FAILURE;
    }
    struct stat st {};
    const BackEndRetCode sized = backend->StatMDObject(m_handle, name, &st);
    if (sized != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "StatMDObject failed. file: " << name;
        // The object is closed before returning. A failed close is only logged, and the stat error
        // is what gets returned.
        if (backend->CloseMDObject(m_handle, md) != BACKEND_SUCCESS) {
            DVK_LOG(ERR, LogModule::kSnapStore) << "CloseMDObject failed. file: " << name;
        }
        return BackEndToSnapStoreRetCode(sized);
    }
    // Another image's file (a chain neighbour) does not change how this
    // snap reads and writes its own blocks.
    const bool ownFile = snapId == m_snapId;
    SnapHeadInfo head;
    const SnapStoreRetCode rc = LoadSnapSub(head, disksMap, md, name, static_cast<uint64_t>(st.st_size));
    if (rc == SUCCESS) {
        numDisks = head.diskNumber;
        fileSnapId = head.snapId;
        type = static_cast<BackendType>(head.dataLayoutType);
        // Only the snap's own file sets its read version and element size, while the
        // out-parameters are filled for any file.
        if (ownFile) {
            m_readSnapVersion = head.snapVersion;
            m_elementSize = head.elementSize;
        }
    }
    return rc;
}

SnapStoreRetCode Snap::LoadSnapSub(SnapHeadInfo& head, DisksMap& disksMap, uint32_t MDHandle,
                                   const std::string& fileName, uint64_t fileSize)
{
    BackendSS* backend = BackendSS::GetInstance();
    size_t nRead = 0;
    SnapStoreRetCode rc = SUCCESS;
    const BackEndRetCode read = backend->ReadMDObject(m_handle, &head, sizeof(head), 1, MDHandle, nRead);
    if (read != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "ReadMDObject failed. file: " << fileName;
        rc = BackEndToSnapStoreRetCode(read);
    } else {
        DVK_LOG(DEBUG, LogModule::kSnapStore) << "ReadMDObject-file: " << fileName;
        DVK_LOG(DEBUG, LogModule::kSnapStore) << "ReadMDObject-fileSnapId: " << head.snapId;
        DVK_LOG(DEBUG, LogModule::kSnapStore) << "ReadMDObject-dataLayout: " << head.dataLayoutType;
        DVK_LOG(DEBUG, LogModule::kSnapStore)
            << "ReadMDObject-readSnapVersion: " << static_cast<unsigned>(head.snapVersion);
        DVK_LOG(DEBUG, LogModule::kSnapStore)
            << "ReadMDObject-elementSize: " << static_cast<unsigned>(head.elementSize);
        // Bytes after the header. A file smaller than the header gives 0 instead of an unsigned
        // wrap-around.
        uint64_t bytesLeft = fileSize > sizeof(head) ? fileSize - sizeof(head) : 0;
        // The block maps are read only after the header was read successfully.
        rc = LoadBlockMaps(MDHandle, head, disksMap, bytesLeft);
        if (rc != SUCCESS) {
            DVK_LOG(ERR, LogModule::kSnapStore) << "LoadBlockMaps failed.";
        }
    }
    // The object is closed on every path. A close error is reported only when nothing failed
    // earlier, so the first error wins.
    const BackEndRetCode closed = backend->CloseMDObject(m_handle, MDHandle);
    if (closed != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "CloseMDObject failed. file: " << fileName;
        if (rc == SUCCESS) {
            rc = BackEndToSnapStoreRetCode(closed);
        }
    }
    return rc;
}

SnapStoreRetCode Snap::LoadBlockMaps(uint32_t MDHandle, const SnapHeadInfo& head, DisksMap& disksMap,
                                     uint64_t& bytesLeft)
{
    // One map per disk in the header, each read in turn from the same open object. The same
    // bytesLeft is passed by reference to every Load.
    for (uint32_t i = 0; i < head.diskNumber; ++i) {
        // The map starts with no blocks and a nil id; the key used below is the id it has after
        // Load.
        std::shared_ptr<BlockMap> map(new (std::nothrow) BlockMap(0, boost::uuids::uuid{}));
        if (map == nullptr) {
            SetTaskErrDetail("alloc memory failed");
            DVK_LOG(ERR, LogModule::kSnapStore) << "allocating (new BlockMap) failed";
            return FAILURE;
        }
        const SnapStoreRetCode rc = map->Load(m_handle, MDHandle, head.snapVersion, head.elementSize, bytesLeft);
        if (rc != SUCCESS) {
            DVK_LOG(ERR, LogModule::kSnapStore) << "LoadSnap blockMap load error ";
            return rc;
        }
        // A disk id that is already present keeps the existing map; the newly loaded one is
        // dropped with a warning.
        if (!disksMap.emplace(map->_GetId(), map).second) {
            DVK_LOG(WARN, LogModule::kSnapStore) << "LoadSnap blockMap has loaded: " << map->_GetId();
        }
    }
    return SUCCESS;
}

// Maps are loaded into a local DisksMap. They are added to restore progress only when there is a
// task id and at least one map was loaded; otherwise they are discarded and SUCCESS is still
// returned.
SnapStoreRetCode Snap::LoadRestoreProcessSnapDisksMap(boost::uuids::uuid snapId, bool bRedoRestore,
                                                      const std::string& strTaskID)
{
    uint32_t numDisks = 0;
    boost::uuids::uuid fileSnapId = {};
    BackendType type = FileSpace;
    DisksMap loaded;
    const SnapStoreRetCode rc = LoadSnap(snapId, numDisks, fileSnapId, type, loaded, bRedoRestore, strTaskID);
    // A missing progress file during a redo-restore gets its own code, which Open uses to keep the
    // snap open.
    if (bRedoRestore && rc == DOES_NOT_EXIST) {
        DVK_LOG(DEBUG, LogModule::kSnapStore)
            << "Open snap succeeded, but progress snap file is not exist. snapId: " << snapId;
        return PROGRESS_DOES_NOT_EXIST;
    }
    if (rc != SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore)
            << "Load restore snap with ID of " << snapId << " failed, return snapStatus: " << rc;
        return rc;
    }
    if (!strTaskID.empty() && !loaded.empty()) {
        DVK_LOG(DEBUG, LogModule::kSnapStore)
            << "create restore process map task id: " << strTaskID << " snapId: " << snapId;
        m_restoreProgress.Add(strTaskID, std::move(loaded));
    }
    return SUCCESS;
}
