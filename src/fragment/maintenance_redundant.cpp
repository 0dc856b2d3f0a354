// Redundant copies of a fragment snap's metadata files in "RF_BAK"
// (redundant_copies.h). They use the caller's path and id alone: no open
// snap, no registry entry, no lock.
#include "maintenance_manager.h"

#include "backend_ss.h"
#include "log_module.h"
#include "redundant_copies.h"

BackEndRetCode FragmentSnapManager::GenerateRedundantFile(const std::string& path, const boost::uuids::uuid& snapId)
{
    return RedundantCopies::CopyAll(LogModule::kFragmentSnapManager, path, snapId) ? BACKEND_SUCCESS : BACKEND_FAILURE;
}

BackEndRetCode FragmentSnapManager::DeleteRedundantFile(const std::string& path, const boost::uuids::uuid& snapId)
{
    return RedundantCopies::DeleteAll(LogModule::kFragmentSnapManager, path, snapId) ? BACKEND_SUCCESS
                                                                                     : BACKEND_FAILURE;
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
