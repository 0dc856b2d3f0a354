// Writing a snap's block maps into the snap file and its variants, and the
// end of a snap's life.
#include "snap.h"

#include "backend_ss.h"
#include "log_module.h"
#include "log_proxy.h"
#include "repo_layout.h"

#include <boost/uuid/uuid_io.hpp>

namespace {

// Whether any element of the maps holds the restored marker, which only
// lives in memory: saved, it would lose where those blocks' data is.
bool HoldsRestoredMarks(const DisksMap& maps)
{
    // The restore marker is fetched once and compared with every element of every disk map; the
    // scan stops at the first match, so its cost is at most the total block count.
    const boost::uuids::uuid restored = RestoredBlockSnapId();
    for (const auto& disk : maps) {
        const BlockMap& map = *disk.second;
        for (uint64_t i = 0; i < map._GetSize(); ++i) {
            if (map.GetBlockSnap(i) == restored) {
                return true;
            }
        }
    }
    return false;
}

// The CRC side file of the snap file variant `fileName` of a save flag.
std::string CrcFileNameOf(const std::string& path, const boost::uuids::uuid& snapId, const std::string& fileName,
                          uint32_t uiSaveFlag)
{
    // For SAVE_SNAP the side file has the snap's own CRC name; for any other flag it is the
    // variant's name plus kCrcSuffix, e.g. a backup progress file "P" gets "P" followed by that
    // suffix.
    return uiSaveFlag == SAVE_SNAP ? Snap::GetCRCSnapFileName(path, snapId) : fileName + RepoLayout::kCrcSuffix;
}

}  // namespace

// Picks the maps a save flag writes: one task's restore progress, the backup progress, or, for
// every other flag, the snap's own disk maps. Only the restore-progress case can return false,
// when m_restoreProgress gives no maps for the task.
bool Snap::MapsToSave(uint32_t uiSaveFlag, const std::string& taskID, DisksMap& maps) const
{
    if (uiSaveFlag == SAVE_RESTORE_PROGRESS) {
        return m_restoreProgress.MapsOf(taskID, maps);
    }
    maps = uiSaveFlag == SAVE_BACKUP_PROGRESS ? m_backupProgress.Maps() : m_disksMap;
    return true;
}

// Saves in a fixed order: refuse restore marks, name the target and back up its current files,
// open it for writing, write the head, then let SaveSnapSub write the maps, close the file and
// write its CRC side file.
SnapStoreRetCode Snap::SaveSnap(uint32_t uiSaveFlag, const std::string& taskID)
{
    // Only snap and replica saves are checked, and only m_disksMap is scanned; progress saves may
    // still hold restore marks.
    if ((uiSaveFlag == SAVE_SNAP || uiSaveFlag == SAVE_REPLICA) && HoldsRestoredMarks(m_disksMap)) {
        DVK_LOG(ERR, LogModule::kSnapStore)
            << "SaveSnap refused: the block maps hold restore marks. snapId: " << m_snapId;
        return FAILURE;
    }
    std::string name;
    // uiSaveFlag is passed by reference: SAVE_REPLICA comes back as SAVE_SNAP, so the head version
    // and the CRC name below treat a replica like a snap save.
    SnapStoreRetCode rc = SaveBakSnapFile(name, uiSaveFlag, taskID);
    if (rc != SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "SaveBakSnapFile failed. fileName= " << name;
        return rc;
    }
    BackendSS* backend = BackendSS::GetInstance();
    uint32_t md = 0;
    // Nothing is open yet, so this failure returns without a close.
    const BackEndRetCode opened = backend->OpenMDObject(m_handle, name, "w", &md);
    if (opened != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "OpenMDObject failed. fileName= " << name;
        return BackEndToSnapStoreRetCode(opened);
    }
    SnapHeadInfo head;
    head.diskNumber = m_numDisks;
    head.snapId = m_snapId;
    head.dataLayoutType = static_cast<uint16_t>(m_type);
    // Restore progress is written in the version the snap was read with; every other save uses the
    // write version, and SaveSnapSub picks the same one for the maps.
    if (uiSaveFlag == SAVE_RESTORE_PROGRESS) {
        DVK_LOG(DEBUG, LogModule::kSnapStore) << "now save restore progress, use read snap version";
        head.snapVersion = m_readSnapVersion;
    } else {
        head.snapVersion = m_writeSnapVersion;
    }
    // The element size follows from the version, so a reader of the head knows how large each map
    // element is.
    head.elementSize = static_cast<uint8_t>(BlockMap::GetElementSize(head.snapVersion));
    DVK_LOG(DEBUG, LogModule::kSnapStore) << " Version: " << static_cast<unsigned>(head.snapVersion);
    DVK_LOG(DEBUG, LogModule::kSnapStore) << "Write-elementsize: " << static_cast<unsigned>(head.elementSize);
    const BackEndRetCode written = backend->WriteMDObject(m_handle, &head, sizeof(head), 1, md);
    if (written != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "WriteMDObject failed. fileName= " << name;
        // The object is closed before returning; a failed close is only logged, and the write's
        // code is returned.
        if (backend->CloseMDObject(m_handle, md) != BACKEND_SUCCESS) {
            DVK_LOG(ERR, LogModule::kSnapStore) << "CloseMDObject failed. file: " << name;
        }
        return BackEndToSnapStoreRetCode(written);
    }
    // From here SaveSnapSub owns md and closes it on every path.
    return SaveSnapSub(name, md, uiSaveFlag, taskID);
}

SnapStoreRetCode Snap::SaveBakSnapFile(std::string& fileName, uint32_t& uiSaveFlag, const std::string& taskID)
{
    // A replica save writes the plain snap file and skips both backups.
    if (uiSaveFlag == SAVE_REPLICA) {
        uiSaveFlag = SAVE_SNAP;
        return GetFileName(m_path, m_snapId, fileName, SAVE_SNAP, "") ? SUCCESS : FAILURE;
    }
    if (!GetFileName(m_path, m_snapId, fileName, uiSaveFlag, taskID)) {
        return FAILURE;
    }
    // The current file and then its CRC side file are copied aside before being overwritten;
    // either failure stops the save before anything is opened, and fileName is still set for the
    // caller's log.
    if (!BackupSnapFile(fileName)) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "Backup snap file failed. fileName= " << fileName;
        return FAILURE;
    }
    const std::string crcName = CrcFileNameOf(m_path, m_snapId, fileName, uiSaveFlag);
    if (!BackupSnapFile(crcName)) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "Backup CRC snap file failed. fileName= " << crcName;
        return FAILURE;
    }
    return SUCCESS;
}

SnapStoreRetCode Snap::SaveSnapSub(const std::string& fileName, uint32_t MDHandle, uint32_t uiSaveFlag,
                                   const std::string& taskID)
{
    BackendSS* backend = BackendSS::GetInstance();
    DisksMap maps;
    SnapStoreRetCode rc = SUCCESS;
    // On failure the object is still closed below, leaving a file that holds only the head.
    if (!MapsToSave(uiSaveFlag, taskID, maps)) {
        DVK_LOG(ERR, LogModule::kSnapStore)
            << "taskID: " << taskID << " SaveSnap SAVE_RESTORE_PROGRESS error, no taskID for diskmap ";
        rc = FAILURE;
    } else {
        if (uiSaveFlag == SAVE_RESTORE_PROGRESS) {
            DVK_LOG(DEBUG, LogModule::kSnapStore)
                << "taskID: " << taskID << " save restore process file : " << fileName;
        }
        const uint8_t version = uiSaveFlag == SAVE_RESTORE_PROGRESS ? m_readSnapVersion : m_writeSnapVersion;
        for (const auto& disk : maps) {
            // Disk maps are appended in map order after the head, and the first failure stops the
            // loop.
            rc = disk.second->Save(m_handle, MDHandle, version);
            if (rc != SUCCESS) {
                DVK_LOG(ERR, LogModule::kSnapStore) << "SaveSnap blockMap save error ";
                break;
            }
        }
    }
    // Closing comes before the CRC, which is computed over the finished file, and happens whether
    // or not the maps were written.
    const BackEndRetCode closed = backend->CloseMDObject(m_handle, MDHandle);
    // An earlier error wins over a close error.
    if (rc != SUCCESS) {
        if (closed != BACKEND_SUCCESS) {
            DVK_LOG(ERR, LogModule::kSnapStore) << "CloseMDObject failed. file: " << fileName;
        }
        return rc;
    }
    // A close failure alone gives FAILURE, not a converted backend code.
    if (closed != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "CloseMDObject failed. file: " << fileName;
        return FAILURE;
    }
    const std::string crcName = CrcFileNameOf(m_path, m_snapId, fileName, uiSaveFlag);
    // true makes the helper write the CRC it computes over fileName into crcName.
    if (GenFileCrcOfFile(crcName, fileName, true) != SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "GenFileCrcOfFile failed! with file: " << fileName;
        return FAILURE;
    }
    return SUCCESS;
}

// Takes ownership of the snap and destroys it through CloseSub on every non-null path.
SnapStoreRetCode Snap::Close(std::unique_ptr<Snap> snap, bool saveToDisk, uint64_t* chainSizeInBytes,
                             uint64_t* taskSizeInBytes, const SnapCommParams& params)
{
    if (snap == nullptr) {
        return FAILURE;
    }
    SnapStoreRetCode rc = SUCCESS;
    // Read-only snaps, and calls with saveToDisk false, skip both saves but still close.
    if (!snap->m_readOnly && saveToDisk) {
        const SnapStoreRetCode saved = snap->SaveSnap(SAVE_SNAP, "");
        if (saved != SUCCESS) {
            DVK_LOG(ERR, LogModule::kSnapStore) << "snap->SaveSnap failed.";
            rc = saved;
        }
        // The progress save runs even if the snap save failed; when both fail, rc keeps the
        // progress save's code.
        const SnapStoreRetCode progress = snap->SaveSnap(SAVE_BACKUP_PROGRESS, "");
        if (progress != SUCCESS) {
            DVK_LOG(ERR, LogModule::kSnapStore) << "snap->SaveSnap to backup progress file failed.";
            rc = progress;
        }
        // The journal is deleted only after both saves succeed; a failed deletion is only logged
        // and leaves rc unchanged.
        if (rc == SUCCESS && snap->DeleteJournalFile() != SUCCESS) {
            DVK_LOG(ERR, LogModule::kSnapStore) << "JournalFile could not be deleted from disk.";
        }
    }
    // Backup copies are dropped only on success, including when no save ran; after a failure they
    // stay on disk.
    if (rc == SUCCESS) {
        DVK_LOG(DEBUG, LogModule::kSnapStore) << "delete backup snap file.";
        snap->DeleteBakFiles();
    }
    // The handle is closed even after a failed save.
    return CloseSub(std::move(snap), chainSizeInBytes, taskSizeInBytes, rc, params);
}

SnapStoreRetCode Snap::CloseSub(std::unique_ptr<Snap> snap, uint64_t* chainSizeInBytes, uint64_t* taskSizeInBytes,
                                SnapStoreRetCode rv, const SnapCommParams& params)
{
    uint64_t totalSize = 0;
    uint64_t taskSize = 0;
    // The sizes are reported whatever the close returned.
    const SnapStoreRetCode closed = snap->CloseHandle(snap->m_handle, totalSize, taskSize, params);
    if (chainSizeInBytes != nullptr) {
        *chainSizeInBytes = totalSize;
        DVK_LOG(DEBUG, LogModule::kSnapStore) << "Chain Size upon close snap = " << totalSize;
    }
    if (taskSizeInBytes != nullptr) {
        *taskSizeInBytes = taskSize;
        DVK_LOG(DEBUG, LogModule::kSnapStore) << "Task Size upon close snap = " << taskSize;
    }
    snap.reset();
    // Any earlier failure becomes plain FAILURE, hiding its specific code; otherwise the close's
    // result is returned.
    return rv != SUCCESS ? FAILURE : closed;
}

// Closes only the handle, with default params and without saving or destroying the snap; the sizes
// are logged even when the close fails.
SnapStoreRetCode Snap::CloseForCleanLeftover(Snap& snap)
{
    uint64_t totalSize = 0;
    uint64_t taskSize = 0;
    const SnapStoreRetCode rc = snap.CloseHandle(snap.m_handle, totalSize, taskSize, SnapCommParams());
    if (rc != SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "close handle failed, with return value: " << rc;
    }
    DVK_LOG(INFO, LogModule::kSnapStore) << "Chain Size: " << totalSize << ", Task Size: " << taskSize;
    return rc;
}

SnapStoreRetCode Snap::releaseResources(const std::string& taskID)
{
    // An empty task id has nothing to release; this method returns SUCCESS on every path.
    if (taskID.empty()) {
        DVK_LOG(DEBUG, LogModule::kSnapStore) << "SnapStore::releaseResources no taskID, no need to release";
        return SUCCESS;
    }
    m_restoreProgress.Release(taskID);
    return SUCCESS;
}

SnapStoreRetCode Snap::CloseHandle(int32_t& handle, uint64_t& totalSize, uint64_t& curTaskSize,
                                   const SnapCommParams& params)
{
    const BackEndRetCode rc = BackendSS::GetInstance()->CloseHandle(handle, totalSize, curTaskSize);
    handle = 0;  // the backend forgets the handle even when its engine fails to close
    if (rc == BACKEND_SUCCESS) {
        return SUCCESS;
    }
    DVK_LOG(ERR, LogModule::kSnapStore) << "close handle failed, with return value: " << rc;
    // A failed close is reported as SUCCESS unless it is a normal close of a deduplicating layout.
    if (!params.normalClose || (m_type != DeDupe && m_type != DeDupeCompressed)) {
        return SUCCESS;
    }
    // In a DELETE_SNAP task only I/O and CRC errors surface: e.g. BACKEND_ERROR_NO_SPACE yields
    // SUCCESS there, but NOT_ENOUGH_MEM in any other task.
    if (params.taskType == DELETE_SNAP && rc != BACKEND_ERROR_IO_ERROR && rc != BACKEND_CRC_ERROR) {
        return SUCCESS;
    }
    return BackEndToSnapStoreRetCode(rc);
}
