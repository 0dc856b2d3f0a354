// What each disk of a snap adds to its chain: not built yet.
#include "maintenance_manager.h"

BackEndRetCode FragmentSnapManager::ComputeDiskSnapSize(const boost::uuids::uuid&, const boost::uuids::uuid&,
                                                        const std::string&, const BackendType&, const std::string&,
                                                        std::map<boost::uuids::uuid, uint64_t>&)
{
    return BACKEND_ERROR_NOT_IMPLEMENTED;
}
