// The manager's singleton, its registry entries and the lifecycle of the
// snaps it writes.
#include "maintenance_manager.h"

#include "log_proxy.h"

#include <boost/thread/lock_guard.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <new>

namespace {

const char kModule[] = "FragmentSnapManager";

}  // namespace

FragmentSnapManager* FragmentSnapManager::s_instance = nullptr;

FragmentSnapManager* FragmentSnapManager::GetInstance()
{
    const boost::lock_guard<boost::mutex> lock(s_mutex);
    if (s_instance == nullptr) {
        s_instance = new (std::nothrow) FragmentSnapManager();
        if (s_instance == nullptr) {
            DVK_LOG(ERR, kModule) << "alloc memory for FragmentSnapManager instance failed!";
            return nullptr;
        }
        DVK_LOG(INFO, kModule) << "FragmentSnapManager instance finished OK";
    }
    return s_instance;
}

std::shared_ptr<FragmentSnap> FragmentSnapManager::AddSnapsMap(const boost::uuids::uuid& snapId,
                                                               const std::string& path,
                                                               SnapRelationsInChain relation)
{
    return AddSnapsMapEntry(snapId, path, relation, []() -> FragmentSnap* { return new (std::nothrow) FragmentSnap(); });
}

bool FragmentSnapManager::GetDBConnectionString(const BackendType& type, const std::string& dbPath,
                                                std::string& connectionString)
{
    BackendSS* backend = BackendSS::GetInstance();
    return backend != nullptr &&
           backend->GetDBConnectionString(type, dbPath, connectionString) == BACKEND_SUCCESS;
}

BackEndRetCode FragmentSnapManager::RedoWriteOpen(const boost::uuids::uuid& snapId, const std::string& path,
                                                  const BackendType& type, const std::string& dek,
                                                  const DiskInfo& diskInfo, const bool& doCRC,
                                                  const uint8_t& preVersion, const uint64_t& snapVersion)
{
    const std::shared_ptr<FragmentSnap> snap = AddSnapsMap(snapId, path, DEFAULT_SNAP);
    if (snap == nullptr) {
        DVK_LOG(ERR, kModule) << "FragmentSnapManager::open - snap id:" << snapId << " failed.";
        return BACKEND_FAILURE;
    }
    // Outside s_mutex: the reopen reaches storage.
    const BackEndRetCode rc = snap->RedoWriteOpen(snapId, path, type, dek, diskInfo, doCRC, preVersion, snapVersion);
    if (rc != BACKEND_SUCCESS) {
        GiveBack(snapId, path);
        DVK_LOG(ERR, kModule) << "open - snap id:" << snapId << " failed.";
        return rc;
    }
    return BACKEND_SUCCESS;
}

bool FragmentSnapManager::DeleteBreakPointFiles(const std::string& path, const boost::uuids::uuid& diskId,
                                                const boost::uuids::uuid& taskId)
{
    if (FragmentSnapDisk::DeleteBreakPointFiles(path, diskId, taskId) != BACKEND_SUCCESS) {
        return false;
    }
    DVK_LOG(DEBUG, kModule) << "Delete break info file success.";
    return true;
}

bool FragmentSnapManager::GiveBack(const boost::uuids::uuid& snapId, const std::string& path)
{
    std::shared_ptr<FragmentSnap> dropped;
    return EraseSnapsMap(snapId, path, dropped, DEFAULT_SNAP);
}

BackEndRetCode FragmentSnapManager::CreateNew(const std::string&, const BackendType&, const std::string&,
                                              const DiskInfo&, const bool&, const uint8_t&, const uint64_t&,
                                              boost::uuids::uuid&)
{
    // Waits for the write side's creation of a snap.
    return BACKEND_ERROR_NOT_IMPLEMENTED;
}
