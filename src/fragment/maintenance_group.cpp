// Consistency-group metadata: the two description files of a group, kept
// under a snap id of the group's own and without a snap file. Each operation
// borrows a registry entry for the id, lets its (unopened) snap do the file
// work and gives the entry back, so a group already registered keeps its
// count and one that was not leaves no entry.
#include "maintenance_manager.h"

#include "log_module.h"
#include "log_proxy.h"

#include <boost/uuid/uuid_io.hpp>

template <class FileWork>
bool FragmentSnapManager::WithBorrowedSnap(const boost::uuids::uuid& snapId, const std::string& path,
                                           FileWork fileWork)
{
    const std::shared_ptr<FragmentSnap> snap = AddSnapsMap(snapId, path, DEFAULT_SNAP);
    if (snap == nullptr) {
        DVK_LOG(ERR, LogModule::kFragmentSnapManager) << "create fragment object failed, snapId:" << snapId;
        return false;
    }
    const BackEndRetCode rc = fileWork(*snap);
    if (!GiveBack(snapId, path)) {
        DVK_LOG(ERR, LogModule::kFragmentSnapManager) << "erase snapId:" << snapId << " failed.";
        return false;
    }
    return rc == BACKEND_SUCCESS;
}

bool FragmentSnapManager::GenerateConsistencyGroupMetaData(const boost::uuids::uuid& snapId,
                                                           const std::string& path, const std::string& ovf,
                                                           const std::list<std::string>& disksOvf,
                                                           const std::string& vmName)
{
    return WithBorrowedSnap(snapId, path, [&](FragmentSnap& snap) {
        BackEndRetCode rc = snap.SaveSnapOvf(path, snapId, ovf);
        if (rc == BACKEND_SUCCESS) {
            rc = snap.SaveDiskOvfList(path, snapId, disksOvf, vmName);
        }
        if (rc != BACKEND_SUCCESS) {
            DVK_LOG(ERR, LogModule::kFragmentSnapManager) << "generate matadata failed, snapId:" << snapId;
        }
        return rc;
    });
}

bool FragmentSnapManager::VerifyConsistencyGroupMetaData(const boost::uuids::uuid& snapId, const std::string& path)
{
    return WithBorrowedSnap(snapId, path,
                            [&](FragmentSnap& snap) { return snap.CheckMetadata(path, snapId, true); });
}

bool FragmentSnapManager::LoadConsistencyGroupMetaData(const boost::uuids::uuid& snapId, const std::string& path,
                                                       std::string& ovf, std::list<std::string>& disksOvf,
                                                       std::string& vmName)
{
    return WithBorrowedSnap(snapId, path, [&](FragmentSnap& snap) {
        BackEndRetCode rc = snap.LoadDiskOvfList(path, snapId, disksOvf, vmName);
        if (rc == BACKEND_SUCCESS) {
            rc = snap.LoadSnapOvf(path, snapId, ovf);
        }
        if (rc != BACKEND_SUCCESS) {
            DVK_LOG(ERR, LogModule::kFragmentSnapManager) << "generate matadata failed, snapId:" << snapId;
        }
        return rc;
    });
}
