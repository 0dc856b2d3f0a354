// The manager's metadata deletion, chain size and aborted images.
#include "maintenance_manager.h"

#include "guarded_file.h"
#include "log_module.h"
#include "log_proxy.h"
#include "repo_layout.h"

#include <boost/logic/tribool.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <memory>
#include <new>

// Forwards to FragmentSnapMaintenance, as the chain-size query below does; the manager adds no
// checks of its own.
bool FragmentSnapManager::DeleteSnapMD(const boost::uuids::uuid& snapId, const std::string& path)
{
    return FragmentSnapMaintenance::DeleteSnapMD(snapId, path);
}

bool FragmentSnapManager::GetChainSize(const std::string& path, const BackendType& type, uint64_t* chainSizeInBytes)
{
    return FragmentSnapMaintenance::GetChainSize(path, type, chainSizeInBytes);
}

BackEndRetCode FragmentSnapManager::OpenForAborted(const boost::uuids::uuid& snapId, const std::string& path,
                                                   const BackendType& type, const std::string& dek)
{
    // Registers the snap under this id and path before opening it; a null result means nothing was
    // registered, so there is nothing to give back.
    const std::shared_ptr<FragmentSnap> snap = AddSnapsMap(snapId, path, DEFAULT_SNAP);
    if (snap == nullptr) {
        DVK_LOG(ERR, LogModule::kFragmentSnapManager) << "FragmentSnapManager::open - snap id:" << snapId << " failed.";
        return BACKEND_FAILURE;
    }
    const BackEndRetCode rc = snap->OpenforAborted(snapId, path, type, dek);
    if (rc != BACKEND_SUCCESS) {
        // A failed open returns the entry added above, so the map keeps no snap that is not open;
        // on success the entry stays for the caller.
        GiveBack(snapId, path);
        DVK_LOG(ERR, LogModule::kFragmentSnapManager) << "open - snap id:" << snapId << " failed.";
    }
    return rc;
}

bool FragmentSnapManager::MergeAboredSnap(const std::string& path, const boost::uuids::uuid& snapId)
{
    // Opening in append mode and closing with FILE_CLOSE_STATUS_FINISH is the whole merge: no
    // bytes are written in between.
    const std::unique_ptr<TXC::GuardedFile> file(new (std::nothrow) TXC::GuardedFile(OBJECT_NO_CACHE_DATA));
    if (file == nullptr) {
        DVK_LOG(ERR, LogModule::kFragmentSnapManager) << "new guarded file obj failed.";
        return false;
    }
    // The tribool from FileExists equals true only for a definite yes, so both no and no answer
    // reach the merge.
    const std::string name = FragmentSnap::GetFileName(path, snapId, SNAP);
    // Without an answer the merge goes on: joining parts of an object that
    // turns out to exist leaves the object as it is.
    if (file->FileExists(name.c_str()) == true) {
        DVK_LOG(INFO, LogModule::kFragmentSnapManager) << name << "has exist, no need merge.";
        return true;
    }
    DVKFileHandle handle;
    if (!file->Open(name.c_str(), "a", &handle)) {
        DVK_LOG(ERR, LogModule::kFragmentSnapManager) << "open file failed: " << name;
        return false;
    }
    // The FINISH close is what joins the aborted image's parts; its failure fails the merge.
    if (!file->Close(FILE_CLOSE_STATUS_FINISH)) {
        DVK_LOG(ERR, LogModule::kFragmentSnapManager) << "close snap file failed: " << name;
        return false;
    }
    DVK_LOG(DEBUG, LogModule::kFragmentSnapManager) << "merge aborted snap file success: " << name;
    return true;
}
