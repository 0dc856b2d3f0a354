// Block deletion that keeps what a neighbour in the chain still uses: not
// built yet.
#include "maintenance_manager.h"

BackEndRetCode FragmentSnapManager::DeleteBlock(const std::string&, const boost::uuids::uuid&, const SNAPPOSID&,
                                                const SNAPPOSID&, const boost::uuids::uuid&, const uint64_t&)
{
    return BACKEND_ERROR_NOT_IMPLEMENTED;
}

bool FragmentSnapManager::DeleteBlocks(const std::string&, const boost::uuids::uuid&, const SNAPPOSID&,
                                       const SNAPPOSID&, const boost::uuids::uuid&, const uint64_t&, const uint64_t&)
{
    return false;
}

BackEndRetCode FragmentSnapManager::GenerateSnapForQuote(SnapRelationsInChain, const std::string&,
                                                         const boost::uuids::uuid&, const boost::uuids::uuid&)
{
    return BACKEND_ERROR_NOT_IMPLEMENTED;
}

BackEndRetCode FragmentSnapManager::DeleteSnapForQuote(SnapRelationsInChain, const std::string&,
                                                       const boost::uuids::uuid&)
{
    return BACKEND_ERROR_NOT_IMPLEMENTED;
}
