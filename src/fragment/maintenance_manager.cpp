// The manager's singleton, its registry entries and the lifecycle of the
// snaps it writes.
#include "maintenance_manager.h"

#include "log_module.h"
#include "log_proxy.h"
#include "task_err_message.h"

#include <boost/thread/lock_guard.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <new>

// Created lazily by GetInstance and never deleted, so every later call hands out this same
// pointer.
FragmentSnapManager* FragmentSnapManager::s_instance = nullptr;

FragmentSnapManager* FragmentSnapManager::GetInstance()
{
    // The check and the creation run under the registry's s_mutex, so two threads making the first
    // call together end up with one instance between them.
    const boost::lock_guard<boost::mutex> lock(s_mutex);
    if (s_instance == nullptr) {
        // The nothrow form turns an allocation failure into a null pointer instead of an
        // exception, which leaves s_instance null for the next call.
        s_instance = new (std::nothrow) FragmentSnapManager();
        if (s_instance == nullptr) {
            DVK_LOG(ERR, LogModule::kFragmentSnapManager) << "alloc memory for FragmentSnapManager instance failed!";
            return nullptr;
        }
        DVK_LOG(INFO, LogModule::kFragmentSnapManager) << "FragmentSnapManager instance finished OK";
    }
    return s_instance;
}

std::shared_ptr<FragmentSnap> FragmentSnapManager::AddSnapsMap(const boost::uuids::uuid& snapId,
                                                               const std::string& path,
                                                               SnapRelationsInChain relation)
{
    // The factory makes a plain FragmentSnap, not the image registry's subclass, and yields null
    // when allocation fails; every caller in this document treats a null result as failure.
    return AddSnapsMapEntry(snapId, path, relation, []() -> FragmentSnap* { return new (std::nothrow) FragmentSnap(); });
}

bool FragmentSnapManager::GetDBConnectionString(const BackendType& type, const std::string& dbPath,
                                                std::string& connectionString)
{
    // A missing backend singleton short-circuits to false without touching connectionString.
    BackendSS* backend = BackendSS::GetInstance();
    return backend != nullptr &&
           backend->GetDBConnectionString(type, dbPath, connectionString) == BACKEND_SUCCESS;
}

BackEndRetCode FragmentSnapManager::RedoWriteOpen(const boost::uuids::uuid& snapId, const std::string& path,
                                                  const BackendType& type, const std::string& dek,
                                                  const DiskInfo& diskInfo, const bool& doCRC,
                                                  const uint8_t& preVersion, const uint64_t& snapVersion)
{
    // Registering comes first: an id already registered only gains a reference, so a second reopen
    // works on the same object.
    const std::shared_ptr<FragmentSnap> snap = AddSnapsMap(snapId, path, DEFAULT_SNAP);
    if (snap == nullptr) {
        DVK_LOG(ERR, LogModule::kFragmentSnapManager) << "FragmentSnapManager::open - snap id:" << snapId << " failed.";
        return BACKEND_FAILURE;
    }
    // Outside s_mutex: the reopen reaches storage.
    const BackEndRetCode rc = snap->RedoWriteOpen(snapId, path, type, dek, diskInfo, doCRC, preVersion, snapVersion);
    if (rc != BACKEND_SUCCESS) {
        // Dropping the reference taken above means a failed reopen of a new entry leaves no entry
        // behind; GiveBack's own result is ignored, and the caller gets the reopen's code.
        GiveBack(snapId, path);
        DVK_LOG(ERR, LogModule::kFragmentSnapManager) << "open - snap id:" << snapId << " failed.";
        return rc;
    }
    return BACKEND_SUCCESS;
}

bool FragmentSnapManager::DeleteBreakPointFiles(const std::string& path, const boost::uuids::uuid& diskId,
                                                const boost::uuids::uuid& taskId)
{
    // FragmentSnapDisk does the removing; any code other than success becomes false.
    if (FragmentSnapDisk::DeleteBreakPointFiles(path, diskId, taskId) != BACKEND_SUCCESS) {
        return false;
    }
    DVK_LOG(DEBUG, LogModule::kFragmentSnapManager) << "Delete break info file success.";
    return true;
}

// Works only on the DEFAULT_SNAP key, the one AddSnapsMap and RegisterNew use for every operation
// in this document.
bool FragmentSnapManager::GiveBack(const boost::uuids::uuid& snapId, const std::string& path)
{
    // Only receives the snap that EraseSnapsMap hands out; nothing is done with it here.
    std::shared_ptr<FragmentSnap> dropped;
    return EraseSnapsMap(snapId, path, dropped, DEFAULT_SNAP);
}

BackEndRetCode FragmentSnapManager::CreateNew(const std::string& path, const BackendType& type, const std::string& dek,
                                              const DiskInfo& diskInfo, const bool& doCRC, const uint8_t& preVersion,
                                              const uint64_t& writeSnapVersion, boost::uuids::uuid& snapId)
{
    // Fills snapId even on the failure paths below, so callers can see which id was refused.
    const std::shared_ptr<FragmentSnap> snap =
        FragmentSnap::CreateNew(path, type, dek, diskInfo, doCRC, preVersion, writeSnapVersion, snapId);
    if (snap == nullptr) {
        DVK_LOG(ERR, LogModule::kFragmentSnapManager) << "Failed to CreateNew.";
        return BACKEND_FAILURE;
    }
    // An entry under the id holds another object of the image that someone
    // uses: it must stay, and the new snap must not stay open unreachable.
    if (!RegisterNew(snapId, path, snap)) {
        DVK_LOG(ERR, LogModule::kFragmentSnapManager) << "snap id: " << snapId << " is registered already.";
        // The snap never reached the registry, so it is closed directly rather than through Close.
        snap->Close(FILE_CLOSE_STATUS_PAUSE);
        return BACKEND_FAILURE;
    }
    // Checked only after registration, so the refusal can go through Close and remove the entry;
    // for example, previous version 3 with write version 2 is refused, while 255 with 0 and 3 with
    // 3 both pass.
    if (snap->CheckWriteVersionInValid()) {
        DVK_LOG(ERR, LogModule::kFragmentSnapManager)
            << "increment, write snapversion is too old: " << snap->GetSnapVersion();
        Close(path, snapId, FILE_CLOSE_STATUS_PAUSE, nullptr, nullptr, DEFAULT_SNAP);
        SetTaskErrDetail("not support snap high version to lower");
        return BACKEND_FAILURE;
    }
    DVK_LOG(INFO, LogModule::kFragmentSnapManager) << "A new Snap was created with SnapId: " << snapId;
    return BACKEND_SUCCESS;
}

bool FragmentSnapManager::RegisterNew(const boost::uuids::uuid& snapId, const std::string& path,
                                      std::shared_ptr<FragmentSnap> snap)
{
    // The key is built before the lock so that s_mutex guards only the map work.
    const std::string key = path + GetSnapRelationId(snapId, DEFAULT_SNAP);
    SnapsMapEntry entry(std::move(snap));
    // The one reference belongs to the creator, and a single Close gives it back.
    entry.refCount = 1;
    const boost::lock_guard<boost::mutex> lock(s_mutex);
    // emplace never overwrites: on a duplicate key the existing entry and its count stay as they
    // were, and the caller still holds its own copy of the snap so it can close it.
    return m_snapsMap.emplace(key, std::move(entry)).second;
}
