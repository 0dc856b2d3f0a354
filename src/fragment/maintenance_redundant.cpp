// Redundant copies of a fragment snap's metadata files in "RF_BAK"
// (redundant_copies.h). They use the caller's path and id alone: no open
// snap, no registry entry, no lock.
#include "maintenance_manager.h"

#include "backend_ss.h"
#include "log_proxy.h"
#include "redundant_copies.h"

namespace {

const char kModule[] = "FragmentSnapManager";

using RepoLayout::ImageFile;

}  // namespace

BackEndRetCode FragmentSnapManager::GenerateRedundantFile(const std::string& path, const boost::uuids::uuid& snapId)
{
    if (!GenerateRFSnap(path, snapId)) {
        DVK_LOG(ERR, kModule) << "Generate redundant file failed. in .snap ";
        return BACKEND_FAILURE;
    }
    if (!GenerateRFOvf(path, snapId)) {
        DVK_LOG(ERR, kModule) << "Generate redundant  file failed. in .Ovf ";
        return BACKEND_FAILURE;
    }
    if (!GenerateRFDiskOvf(path, snapId)) {
        DVK_LOG(ERR, kModule) << "Generate redundant  file failed. in .DiskOvf ";
        return BACKEND_FAILURE;
    }
    return BACKEND_SUCCESS;
}

BackEndRetCode FragmentSnapManager::DeleteRedundantFile(const std::string& path, const boost::uuids::uuid& snapId)
{
    return RedundantCopies::DeleteAll(kModule, path, snapId) ? BACKEND_SUCCESS : BACKEND_FAILURE;
}

bool FragmentSnapManager::BackupMetadataJson(const std::string& path, const BackendType& type)
{
    BackendSS* backend = BackendSS::GetInstance();
    return backend != nullptr && backend->BackupMetadataJson(type, path) == BACKEND_SUCCESS;
}

bool FragmentSnapManager::CreateRedundantFilePath(const std::string& path, const BackendType& type)
{
    BackendSS* backend = BackendSS::GetInstance();
    return backend != nullptr && backend->CreateRedundantFilePath(type, path) == BACKEND_SUCCESS;
}

bool FragmentSnapManager::GenerateRFSnap(const std::string& path, const boost::uuids::uuid& snapId)
{
    return RedundantCopies::CopyWithCrc(kModule, path, snapId, ImageFile::Snap, ImageFile::SnapCrc);
}

bool FragmentSnapManager::GenerateRFOvf(const std::string& path, const boost::uuids::uuid& snapId)
{
    return RedundantCopies::CopyWithCrc(kModule, path, snapId, ImageFile::Ovf, ImageFile::OvfCrc);
}

bool FragmentSnapManager::GenerateRFDiskOvf(const std::string& path, const boost::uuids::uuid& snapId)
{
    return RedundantCopies::CopyWithCrc(kModule, path, snapId, ImageFile::DisksOvf, ImageFile::DisksOvfCrc);
}
