// Redundant copies of a snap's metadata files: not built yet.
#include "maintenance_manager.h"

BackEndRetCode FragmentSnapManager::GenerateRedundantFile(const std::string&, const boost::uuids::uuid&)
{
    return BACKEND_ERROR_NOT_IMPLEMENTED;
}

BackEndRetCode FragmentSnapManager::DeleteRedundantFile(const std::string&, const boost::uuids::uuid&)
{
    return BACKEND_ERROR_NOT_IMPLEMENTED;
}

bool FragmentSnapManager::BackupMetadataJson(const std::string&, const BackendType&)
{
    return false;
}

bool FragmentSnapManager::CreateRedundantFilePath(const std::string&, const BackendType&)
{
    return false;
}
