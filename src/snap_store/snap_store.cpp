// The store's registry and the lifecycle of its snaps: creation, opening,
// closing, and the settings of a registered snap.
#include "snap_store.h"

#include "log_module.h"
#include "log_proxy.h"
#include "snap_def.h"
#include "snap_store_forward.h"

#include <boost/uuid/uuid_io.hpp>

#include <utility>

using snap_store_detail::CleanDetail;
using snap_store_detail::kNotFoundText;

namespace {

// A restore task's id names its progress file: one that could name another
// path is refused before any file is touched.
bool IsTaskIdUsable(const std::string& strTaskID)
{
    // The rule on which ids are refused lives in Snap::IsSafeTaskId; only the refusal is logged
    // here, without the id itself.
    if (Snap::IsSafeTaskId(strTaskID)) {
        return true;
    }
    DVK_LOG(ERR, LogModule::kSnapStore) << "Invalid task id for a restore progress file.";
    return false;
}

}  // namespace

Snap* SnapStore::Find(const boost::uuids::uuid& snapId) const
{
    // A lookup with no lock of its own. A missing id yields null rather than inserting an entry,
    // as operator[] would.
    const auto it = m_snapsMap.find(snapId);
    return it == m_snapsMap.end() ? nullptr : it->second.m_snap.get();
}

void SnapStore::LogNotFound(const Forwarding& how, const boost::uuids::uuid& snapId) const
{
    // With requestIdZero set the line carries 0; otherwise it dereferences the pointer that
    // TSP_RequestID.get() returns.
    DVK_LOG_ID(ERR, LogModule::kSnapStore, how.requestIdZero ? 0 : *TSP_RequestID.get())
        << how.prefix << snapId << how.suffix;
}

bool SnapStore::Register(const boost::uuids::uuid& snapId, std::unique_ptr<Snap>& snap)
{
    const std::lock_guard<std::mutex> lock(m_snapsMapMutex);
    // operator[] inserts an entry with count 1 and no snap when the id is new; an entry already
    // holding a snap is left untouched.
    SnapsMapEntry& entry = m_snapsMap[snapId];
    if (entry.m_snap) {
        return false;
    }
    // Ownership moves only on success, so after false the caller still owns its snap and must
    // close it.
    entry.m_snap = std::move(snap);
    return true;
}

bool SnapStore::Init(const std::string& path, BackendType type, const std::string& accumulatorScope)
{
    // Only records the settings, checking nothing; every later open and create uses them.
    m_path = path;
    m_type = type;
    m_AccumulatorScope = accumulatorScope;
    return true;
}

bool SnapStore::NeedFullForUpVersionAndCompress(const Snap* pPreSnap, const uint64_t& writeSnapVersion) const
{
    if (pPreSnap == nullptr) {
        DVK_LOG(WARN, LogModule::kSnapStore) << "Failed to load previous Snap, with continue with FULL backup.";
        return true;
    }
    // Only the compressed file layout forces a full backup across the fragment-version boundary. A
    // previous read version below kFirstFragmentSnapVersion with a write version at or above it
    // gives true only for FileSpaceCompressed.
    if (pPreSnap->GetReadSnapVersion() < kFirstFragmentSnapVersion && writeSnapVersion >= kFirstFragmentSnapVersion &&
        m_type == FileSpaceCompressed) {
        DVK_LOG(WARN, LogModule::kSnapStore) << "compress not support V2-->V3, with continue with FULL backup.";
        return true;
    }
    return false;
}

void SnapStore::ClosePrevSnap(std::unique_ptr<Snap> prevSnap, const char* warning)
{
    // A null prevSnap is skipped. A failed close is only logged, never returned, so it cannot
    // change a creation's result.
    if (prevSnap && Snap::Close(std::move(prevSnap), true, nullptr, nullptr, SnapCommParams()) != SUCCESS) {
        DVK_LOG(WARN, LogModule::kSnapStore) << warning;
    }
}

int SnapStore::CreateNew(std::list<DiskInfo> disksList, boost::uuids::uuid& snapId,
                         const boost::uuids::uuid& prevSnapID, const TaskID& /*taskID*/, SnapType& snapType,
                         bool doCRC, uint64_t* chainSizeInBytes, bool updateSize, uint64_t writeSnapVersion,
                         SnapCommParams params)
{
    // The detail is cleared first so that one left by an earlier operation on this thread is not
    // taken for this one's. The armed guard covers every early return below.
    CleanDetail();
    AutoGuard guard(this);

    // A second snap under a registered id would overwrite the files of the
    // open one and could not be registered.
    {
        const std::lock_guard<std::mutex> lock(m_snapsMapMutex);
        // A nil id is not checked here. The id the created snap reports is checked again by
        // Register, since the lock is released in between.
        if (!snapId.is_nil() && m_snapsMap.count(snapId) != 0) {
            DVK_LOG(ERR, LogModule::kSnapStore) << "Snap id is already open in this store: " << snapId;
            return -1;
        }
    }

    std::unique_ptr<Snap> prevSnap;
    // Each failure to use the previous snap degrades to a full backup rather than failing the
    // creation; snapType is only ever changed to Full here.
    if (prevSnapID.is_nil()) {
        snapType = Full;
    } else if (Snap::Open(prevSnapID, m_path, m_type, prevSnap, m_AccumulatorScope, chainSizeInBytes, 0, "",
                          updateSize) != SUCCESS ||
               !prevSnap) {
        prevSnap.reset();
        DVK_LOG(WARN, LogModule::kSnapStore) << "Failed Open previous Snap, with continue with FULL backup.";
        snapType = Full;
    } else if (NeedFullForUpVersionAndCompress(prevSnap.get(), writeSnapVersion)) {
        snapType = Full;
    }
    DVK_LOG(DEBUG, LogModule::kSnapStore) << "Create-SnapType: " << static_cast<int>(snapType);

    // The previous snap is lent as a raw pointer and stays owned here, so every exit below closes
    // it.
    std::unique_ptr<Snap> snap = Snap::CreateNew(std::move(disksList), m_path, m_type, m_AccumulatorScope, doCRC,
                                                 chainSizeInBytes, prevSnap.get(), writeSnapVersion, snapId,
                                                 updateSize, params);
    if (!snap) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "Failed to create new snap.";
        ClosePrevSnap(std::move(prevSnap), "The Snap::Close(prevSnap) also failed.");
        return -1;
    }

    // Keeps only the low 8 bits of the version; for example, 259 becomes 3.
    snap->SetWriteSnapVersion(static_cast<uint8_t>(writeSnapVersion));
    // A full snap depends on no earlier snap, so its previous version is marked unset.
    if (snapType == Full) {
        snap->SetPrevSnapVersion(kSnapVersionUnset);
    }
    if (snap->WrongWriteVersion()) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "Failed, increment, Write snapversion is too old: " << writeSnapVersion;
        // The files written stay; freeing the snap releases its handle.
        snap.reset();
        ClosePrevSnap(std::move(prevSnap), "(2nd) The Snap::Close(prevSnap) also failed.");
        // Recorded last: closing the previous snap may leave a detail of its own.
        SetTaskErrDetail("not support snap high version to lower");
        return -1;
    }

    // The id is taken from the created snap, not from snapId; it is what gets registered and
    // handed back.
    const boost::uuids::uuid newId = snap->GetSnapId();
    if (!Register(newId, snap)) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "Snap id is already open in this store: " << newId;
        // Closed without saving and its result ignored; the failure reported is the duplicate id.
        Snap::Close(std::move(snap), false, nullptr, nullptr, SnapCommParams());
        ClosePrevSnap(std::move(prevSnap), "(2nd) The Snap::Close(prevSnap) also failed.");
        return -1;
    }
    // snapId is written only on success, so after any failure the caller sees its input unchanged.
    snapId = newId;
    // The previous snap is needed only while the new one is created, so it is closed on success
    // too.
    ClosePrevSnap(std::move(prevSnap), "(2nd) The Snap::Close(prevSnap) also failed.");
    DVK_LOG(INFO, LogModule::kSnapStore) << "A new Snap was created with SnapID: " << snapId;
    // Disarmed only here: every return of -1 above leaves the guard armed.
    guard.Disopose();
    return 0;
}

SnapStoreRetCode SnapStore::FindOrOpen(const boost::uuids::uuid& snapId, const OpenRequest& request, Snap*& opened)
{
    // Reset first so that every failing or already-registered path reports no newly opened snap.
    opened = nullptr;
    const bool restoring = request.taskState == kTaskStateRestore || request.taskState == kTaskStateRedoRestore;
    // The callers hold m_snapsMapMutex, so this lookup and the insertion below form one step.
    const auto it = m_snapsMap.find(snapId);
    if (it != m_snapsMap.end()) {
        SnapsMapEntry& entry = it->second;
        // For example, a snap opened once has count 1; this second open makes it 2, and two closes
        // are then needed before it is freed.
        ++entry.m_refCount;
        DVK_LOG(DEBUG, LogModule::kSnapStore)
            << "Don't open snapid: " << snapId << ", refrence count is: " << entry.m_refCount;
        // A non-restore reopen leaves the registered snap's settings alone: `opened` stays null,
        // so Open sets no versions on it.
        if (!restoring) {
            return SUCCESS;
        }
        const SnapStoreRetCode rv = entry.m_snap->LoadRestoreProcessSnapDisksMap(
            snapId, request.taskState == kTaskStateRedoRestore, request.strTaskID);
        if (rv != SUCCESS) {
            DVK_LOG(ERR, LogModule::kSnapStore) << "LoadRestoreProcessSnapDisksMap failed, with return value: " << rv;
        }
        return rv;
    }

    std::unique_ptr<Snap> snap;
    const SnapStoreRetCode rv = Snap::Open(snapId, m_path, m_type, snap, m_AccumulatorScope, request.chainSizeInBytes,
                                           request.taskState, request.strTaskID, request.updateSize);
    // A missing progress file counts as usable only when the request allows it, as
    // OpenForRedoRestore's request does.
    const bool usable = rv == SUCCESS || (rv == PROGRESS_DOES_NOT_EXIST && request.progressMayBeMissing);
    if (!usable || !snap) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "Snap::Open failed. snapId: " << snapId;
        // A success without a snap becomes NOT_ENOUGH_MEM, so the caller never gets SUCCESS
        // without a registered snap.
        return rv != SUCCESS ? rv : NOT_ENOUGH_MEM;
    }
    opened = snap.get();
    // operator[] creates the entry with count 1. rv is returned as is, which may be
    // PROGRESS_DOES_NOT_EXIST.
    m_snapsMap[snapId].m_snap = std::move(snap);
    return rv;
}

SnapStoreRetCode SnapStore::Open(const boost::uuids::uuid& snapId, bool updateSize, uint64_t* chainSizeInBytes,
                                 const std::string& strTaskID, uint64_t writeSnapVersion, uint8_t taskState)
{
    CleanDetail();
    AutoGuard guard(this);
    // Only restore states read a progress file named by the task id, so only they need the id
    // checked.
    const bool restoring = taskState == kTaskStateRestore || taskState == kTaskStateRedoRestore;
    if (restoring && !IsTaskIdUsable(strTaskID)) {
        return FAILURE;
    }
    const std::lock_guard<std::mutex> lock(m_snapsMapMutex);
    Snap* opened = nullptr;
    // progressMayBeMissing is false: for a plain Open, a missing progress file is a failure.
    const SnapStoreRetCode rv = FindOrOpen(snapId, {taskState, strTaskID, updateSize, chainSizeInBytes, false}, opened);
    if (rv != SUCCESS) {
        return rv;
    }
    // Null when the snap was already registered, in which case the shared snap keeps the versions
    // it was opened with.
    if (opened != nullptr) {
        opened->SetPrevSnapVersion(kSnapVersionUnset);
        opened->SetWriteSnapVersion(static_cast<uint8_t>(writeSnapVersion));
    }
    guard.Disopose();
    return SUCCESS;
}

SnapStoreRetCode SnapStore::OpenForRedoRestore(const boost::uuids::uuid& snapId, uint64_t* chainSizeInBytes,
                                               const std::string& strTaskID)
{
    CleanDetail();
    AutoGuard guard(this);
    if (!IsTaskIdUsable(strTaskID)) {
        return FAILURE;
    }
    const std::lock_guard<std::mutex> lock(m_snapsMapMutex);
    Snap* opened = nullptr;
    // A redo that finds no progress file starts the restore over.
    const SnapStoreRetCode rv =
        FindOrOpen(snapId, {kTaskStateRedoRestore, strTaskID, true, chainSizeInBytes, true}, opened);
    // PROGRESS_DOES_NOT_EXIST is treated like success: the snap is registered, the guard is
    // disarmed and the code is handed back unchanged.
    if (rv != SUCCESS && rv != PROGRESS_DOES_NOT_EXIST) {
        return rv;
    }
    guard.Disopose();
    return rv;
}

Snap* SnapStore::GetSnapForClose(const boost::uuids::uuid& snapId, bool& isRefCountZero,
                                 std::unique_ptr<Snap>& released)
{
    // The decrement and the possible erase happen under one lock, so two closes cannot both reach
    // zero.
    const std::lock_guard<std::mutex> lock(m_snapsMapMutex);
    const auto it = m_snapsMap.find(snapId);
    if (it == m_snapsMap.end()) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "SnapStore::Close - snap id:" << snapId << kNotFoundText;
        return nullptr;
    }
    SnapsMapEntry& entry = it->second;
    Snap* snap = entry.m_snap.get();
    // For example, count 2 drops to 1: the snap stays registered and isRefCountZero keeps the
    // caller's value.
    if (--entry.m_refCount > 0) {
        DVK_LOG(DEBUG, LogModule::kSnapStore)
            << "Don't close snapid: " << snapId << ", refrence count is: " << entry.m_refCount;
        return snap;
    }
    isRefCountZero = true;
    // Ownership leaves the map before the entry is erased, so the returned pointer stays valid
    // while `released` holds the snap.
    released = std::move(entry.m_snap);
    m_snapsMap.erase(it);
    return snap;
}

SnapStoreRetCode SnapStore::Close(const boost::uuids::uuid& snapId, bool saveToDisk, uint64_t* chainSizeInBytes,
                                  uint64_t* taskSizeInBytes, SnapType /*actualSnapType*/,
                                  const std::string& strTaskID, uint32_t operateType, SnapCommParams params)
{
    CleanDetail();
    AutoGuard guard(this);
    bool isRefCountZero = false;
    std::unique_ptr<Snap> released;
    // At count zero the snap is already unregistered and lives only in `released`; otherwise the
    // registry still owns it.
    Snap* snap = GetSnapForClose(snapId, isRefCountZero, released);
    if (snap == nullptr) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "SnapStore::Close - snap id:" << snapId << kNotFoundText;
        return FAILURE;
    }

    // Only operate types 0 and 1 revise the chain size; for example, type 2 goes straight to
    // releasing resources.
    if (operateType <= 1 && snap->ReviseChainSize(operateType) != SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore)
            << "ReviseChainSize failed. snap id: " << snapId << ", operateType: " << operateType;
        if (released) {
            // Unregistered already: release its handle rather than leak it.
            Snap::Close(std::move(released), false, nullptr, nullptr, params);
        }
        return FAILURE;
    }
    // Task resources are released on every close that gets this far, not only the last one.
    snap->releaseResources(strTaskID);
    // Other references remain, so nothing is saved or closed, and the size outputs are left
    // untouched.
    if (!isRefCountZero) {
        guard.Disopose();
        return SUCCESS;
    }

    DVK_LOG(DEBUG, LogModule::kSnapStore) << "Closing snap in snapstore. snap id: " << snapId;
    // Ownership passes to Snap::Close; the size outputs are read only after it returns.
    const SnapStoreRetCode rv = Snap::Close(std::move(released), saveToDisk, chainSizeInBytes, taskSizeInBytes, params);
    // Either size pointer may be null, and each is logged only when given.
    if (chainSizeInBytes != nullptr) {
        DVK_LOG(DEBUG, LogModule::kSnapStore) << "Closing snap in snapstore. chainSizeInBytes: " << *chainSizeInBytes;
    }
    if (taskSizeInBytes != nullptr) {
        DVK_LOG(DEBUG, LogModule::kSnapStore) << "Closing snap in snapstore. taskSizeInBytes: " << *taskSizeInBytes;
    }
    if (rv != SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "Snap::Close failed.";
        return rv;
    }
    guard.Disopose();
    return SUCCESS;
}

SnapStoreRetCode SnapStore::SetDek(const boost::uuids::uuid& snapId, const std::string& dek)
{
    // Clears the detail, arms the guard and takes no lock; an unregistered id yields FAILURE.
    static const Forwarding how{true, true, Lock::kNone, "SnapStore::SetDek - snap id: ", kNotFoundText, false};
    return Forward(how, snapId, FAILURE, [&](Snap& snap) { return snap.SetDek(dek); });
}

void SnapStore::SetReadOnly(const boost::uuids::uuid& snapId, bool readOnly)
{
    static const Forwarding how{true, true, Lock::kNone, "SnapStore::SetReadOnly - snap id: ", kNotFoundText, false};
    // The snap's setter returns nothing, so the lambda returns true only to fit Forward's result
    // type; an unregistered id is only logged.
    Forward(how, snapId, false, [&](Snap& snap) {
        snap.SetReadOnly(readOnly);
        return true;
    });
}

void SnapStore::SetDoCrc(const boost::uuids::uuid& snapId, bool doCrc)
{
    // Unlike SetDek, this uses Lock::kWhole and neither clears the detail nor arms a guard.
    static const Forwarding how{false, false, Lock::kWhole, "SnapStore::SetDoCrc - snap id: ", kNotFoundText, false};
    Forward(how, snapId, false, [&](Snap& snap) {
        snap.SetDoCrc(doCrc);
        return true;
    });
}

SnapStoreRetCode SnapStore::ComputeBlockSnapIndex(const boost::uuids::uuid& snapId,
                                                  std::map<uint32_t, boost::uuids::uuid> snapIndexToID)
{
    DVK_LOG(DEBUG, LogModule::kSnapStore) << "Enter";
    static const Forwarding how{false, false, Lock::kNone, "SnapStore::ComputeBlockSnapIndex - snap id: ",
                                kNotFoundText, false};
    // An unregistered id yields DOES_NOT_EXIST, while a failed search for lost indexes yields
    // FAILURE, keeping the two cases apart.
    return Forward(how, snapId, DOES_NOT_EXIST, [&](Snap& snap) {
        DVK_LOG(DEBUG, LogModule::kSnapStore) << "enter first time upgrade";
        // The map was taken by value, so it is moved into the search rather than copied again.
        if (snap.FindLostBlockSnapIndex(std::move(snapIndexToID), m_path, m_type, m_AccumulatorScope) != SUCCESS) {
            DVK_LOG(ERR, LogModule::kSnapStore) << "FindLostBlockSnapIndex Failed. snap id: " << snapId;
            return FAILURE;
        }
        return SUCCESS;
    });
}
