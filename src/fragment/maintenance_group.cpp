// Consistency-group description files of a snap: not built yet.
#include "maintenance_manager.h"

bool FragmentSnapManager::VerifyConsistencyGroupMetaData(const boost::uuids::uuid&, const std::string&)
{
    return false;
}

bool FragmentSnapManager::GenerateConsistencyGroupMetaData(const boost::uuids::uuid&, const std::string&,
                                                           const std::string&, const std::list<std::string>&,
                                                           const std::string&)
{
    return false;
}

bool FragmentSnapManager::LoadConsistencyGroupMetaData(const boost::uuids::uuid&, const std::string&, std::string&,
                                                       std::list<std::string>&, std::string&)
{
    return false;
}
