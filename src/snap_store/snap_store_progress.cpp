// Backup and restore progress of registered snaps: each operation finds the
// snap and hands the request to it; the removal of a restore task's files
// needs no registered snap.
#include "snap_store.h"

#include "log_module.h"
#include "log_proxy.h"
#include "snap_store_forward.h"

#include <boost/uuid/uuid_io.hpp>

using snap_store_detail::kNotFound;
using snap_store_detail::kSnapId;

bool SnapStore::UpdateSnapFileForBackup(boost::uuids::uuid snapId)
{
    // The registry mutex is held for the lookup only, and the thread's detail is left as it was.
    static const Forwarding how{false, true, Lock::kLookup, "update snap file failed - snap id: ", kNotFound, true};
    // false for an unregistered id; the guard is disarmed only on a true result, so a failed save
    // leaves it armed.
    return Forward(how, snapId, false, [](Snap& snap) {
        // The save's answer is the result: a progress file that could not
        // be written must not be reported as saved.
        const bool saved = snap.SaveSnapForBackupProgress();
        DVK_LOG_ID(DEBUG, LogModule::kSnapStore, 0) << "SaveSnapForBackupProgress ret=" << (saved ? 1 : 0);
        return saved;
    });
}

bool SnapStore::UpdateSnapFileForRestore(const boost::uuids::uuid& snapId, std::string taskID)
{
    static const Forwarding how{false, true, Lock::kLookup, "update snap file failed - snap id: ", kNotFound, true};
    // taskID selects which restore task's progress the snap saves.
    return Forward(how, snapId, false, [&](Snap& snap) {
        const bool saved = snap.SaveSnapForRestoreProgress(taskID);
        DVK_LOG_ID(DEBUG, LogModule::kSnapStore, 0) << "SaveSnapForRestoreProgress ret=" << (saved ? 1 : 0);
        return saved;
    });
}

bool SnapStore::UpdateBlockForBackup(const boost::uuids::uuid& snapId, const boost::uuids::uuid& diskId,
                                     uint64_t blockId)
{
    // Lock::kNone: the lookup takes no registry mutex.
    static const Forwarding how{
        false, true, Lock::kNone, "SnapStore::UpdateBlockForBackup - snap id:", kNotFound, true};
    return Forward(how, snapId, false, [&](Snap& snap) { return snap.UpdateBlockForBackup(snapId, diskId, blockId); });
}

bool SnapStore::UpdateBlockForRestore(const boost::uuids::uuid& snapId, const boost::uuids::uuid& diskId,
                                      uint64_t blockId, std::string taskID)
{
    static const Forwarding how{
        false, true, Lock::kNone, "SnapStore::UpdateBlockForRestore - snap id:", kNotFound, true};
    return Forward(how, snapId, false, [&](Snap& snap) { return snap.UpdateBlockForRestore(diskId, blockId, taskID); });
}

bool SnapStore::UpdateBlockForRemoteRestore(const boost::uuids::uuid& snapId, const boost::uuids::uuid& diskId,
                                            uint64_t blockId)
{
    // The not-found line carries only the bare prefix and suffix, with no operation name.
    static const Forwarding how{false, true, Lock::kNone, kSnapId, kNotFound, true};
    return Forward(how, snapId, false,
                   [&](Snap& snap) { return snap.UpdateBlockForRemoteRestore(snapId, diskId, blockId); });
}

void SnapStore::DeleteProgressBakFiles(const boost::uuids::uuid& snapId)
{
    static const Forwarding how{false, true, Lock::kNone, kSnapId, kNotFound, true};
    // The lambda answers true, so the guard is disarmed whenever the snap is found, whatever the
    // removal did; an unregistered id leaves it armed, and the result is dropped.
    Forward(how, snapId, false, [](Snap& snap) {
        snap.DeleteBakFiles();
        return true;
    });
}

void SnapStore::DeleteRestoreSnapFile(const boost::uuids::uuid& snapId)
{
    static const Forwarding how{
        false, true, Lock::kNone, "SnapStore::DeleteRestoreSnapFile - snap id:", kNotFound, true};
    // As with the progress backups, a found snap always disarms the guard.
    Forward(how, snapId, false, [](Snap& snap) {
        snap.DeleteRestoreSnapFile();  // the snap logs what it could not remove
        return true;
    });
}

SnapStoreRetCode SnapStore::ForceDeleteRestoreSnapFile(const boost::uuids::uuid& snapId, const std::string& strTaskID)
{
    // Works from id, path, type and task, so the files of an unregistered snap can still be
    // removed; only SUCCESS disarms the guard.
    return snap_store_detail::GuardedRequest(this, [&] {
        DVK_LOG(DEBUG, LogModule::kSnapStore) << "ForceDeleteRestoreSnapFile called with snapId: " << snapId;
        return Snap::ForceDeleteRestoreSnapFile(snapId, m_path, m_type, strTaskID);
    });
}

SnapStoreRetCode SnapStore::LoadRedoProcessSnap(const boost::uuids::uuid& snapId, uint32_t redoSnapFlag)
{
    // Logged before the lookup, so the call appears in the log even for an unregistered id.
    DVK_LOG(DEBUG, LogModule::kSnapStore)
        << "LoadRedoProcessSnap snap id: " << snapId << ", redoSnapFlag: " << redoSnapFlag;
    // Unlike the block checks in this file, this one clears the thread's detail first.
    static const Forwarding how{true, true, Lock::kNone, kSnapId, kNotFound, false};
    return Forward(how, snapId, FAILURE, [&](Snap& snap) { return snap.LoadRedoProcessSnap(snapId, redoSnapFlag); });
}

// Takes the disk id before the snap id, the reverse of the block update methods above.
SnapStoreRetCode SnapStore::CheckBlockIsZeroBlock(const boost::uuids::uuid& diskGUID, const boost::uuids::uuid& snapId,
                                                  uint64_t blockId)
{
    static const Forwarding how{false, true, Lock::kNone, kSnapId, kNotFound, true};
    return Forward(how, snapId, FAILURE, [&](Snap& snap) { return snap.CheckBlockIsZeroBlock(diskGUID, blockId); });
}

SnapStoreRetCode SnapStore::CheckBlockIsBackuped(const boost::uuids::uuid& diskGUID, const boost::uuids::uuid& snapId,
                                                 uint64_t blockId, bool checkBackend, bool calcuSize)
{
    static const Forwarding how{false, true, Lock::kNone, kSnapId, kNotFound, true};
    return Forward(how, snapId, FAILURE,
                   [&](Snap& snap) { return snap.CheckBlockIsBackuped(diskGUID, blockId, checkBackend, calcuSize); });
}

SnapStoreRetCode SnapStore::CheckIsNilAndDeleteBlock(const boost::uuids::uuid& diskGUID,
                                                     const boost::uuids::uuid& snapId, uint64_t blockIndex)
{
    static const Forwarding how{false, true, Lock::kNone, kSnapId, kNotFound, true};
    return Forward(how, snapId, FAILURE,
                   [&](Snap& snap) { return snap.CheckIsNilAndDeleteBlock(diskGUID, blockIndex); });
}

bool SnapStore::CheckBlockIsRestored(const boost::uuids::uuid& diskGUID, const boost::uuids::uuid& snapId,
                                     uint64_t blockId, const std::string& strTaskID)
{
    static const Forwarding how{false, true, Lock::kNone, kSnapId, kNotFound, true};
    // false for an unregistered id, the same value a found snap can answer.
    return Forward(how, snapId, false,
                   [&](Snap& snap) { return snap.CheckBlockIsRestored(diskGUID, blockId, strTaskID); });
}

bool SnapStore::CheckBlockIsRestoredFromRemote(const boost::uuids::uuid& diskGUID, const boost::uuids::uuid& snapId,
                                               uint64_t blockId)
{
    static const Forwarding how{false, true, Lock::kNone, kSnapId, kNotFound, true};
    return Forward(how, snapId, false,
                   [&](Snap& snap) { return snap.CheckBlockIsRestoredFromRemote(snapId, diskGUID, blockId); });
}

uint64_t SnapStore::GetRemoteRestoreProgressBlocksNum(const boost::uuids::uuid& snapID,
                                                      const boost::uuids::uuid& diskID)
{
    static const Forwarding how{false, true, Lock::kNone, kSnapId, kNotFound, true};
    // Stays 0 when the snap is not registered, so a 0 result cannot tell an unknown snap from one
    // whose count is 0.
    uint64_t count = 0;
    Forward(how, snapID, false, [&](Snap& snap) {
        count = snap.GetRemoteRestoreProgressBlocksNum(snapID, diskID);
        return true;  // any count is an answer
    });
    return count;
}

uint64_t SnapStore::GetRestoredBlocksNum(const boost::uuids::uuid& diskGUID, const boost::uuids::uuid& snapId,
                                         const std::string& strTaskID)
{
    static const Forwarding how{false, true, Lock::kNone, kSnapId, kNotFound, true};
    // Stays 0 for an unregistered id, as in GetRemoteRestoreProgressBlocksNum; the guard is
    // disarmed whenever the snap is found.
    uint64_t count = 0;
    Forward(how, snapId, false, [&](Snap& snap) {
        count = snap.GetRestoreProgressBlocksNum(diskGUID, strTaskID);
        return true;
    });
    return count;
}
