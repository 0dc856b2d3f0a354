// Store operations whose snap side is not built yet. The block operation
// among them already answers an unknown id as specified; for a registered
// snap, and for the size operations, each gives its failure result with an
// ERR line naming itself.
#include "snap_store.h"

#include "log_proxy.h"
#include "snap_store_forward.h"

#include <boost/uuid/uuid_io.hpp>

using snap_store_detail::kModule;
using snap_store_detail::kNotFoundText;

namespace {


template <class R>
R NotAvailable(const char* operation, R failure)
{
    DVK_LOG(ERR, kModule) << operation << " is not available.";
    return failure;
}

}  // namespace

// ---- Block operations.

SnapStoreRetCode SnapStore::ComputeBlockSnapIndex(const boost::uuids::uuid& snapId,
                                                  std::map<uint32_t, boost::uuids::uuid> /*snapIndexToID*/)
{
    DVK_LOG(DEBUG, kModule) << "Enter";
    static const Forwarding how{false, false, Lock::kNone, "SnapStore::ComputeBlockSnapIndex - snap id: ",
                                kNotFoundText, false};
    return Forward(how, snapId, DOES_NOT_EXIST, [](Snap&) { return NotAvailable("ComputeBlockSnapIndex", FAILURE); });
}

// ---- Sizes.

SnapStoreRetCode SnapStore::computeDiskSnapSize(boost::uuids::uuid /*curSnapID*/, boost::uuids::uuid /*preSnapId*/,
                                                DiskSnapSizeList& /*diskSnapSizeList*/, bool /*bUpdateSize*/)
{
    return NotAvailable("computeDiskSnapSize", FAILURE);
}

void SnapStore::computeDiskSnapSizeSub(const boost::uuids::uuid& /*curSnapID*/,
                                       DiskSnapSizeList& /*diskSnapSizeList*/, SnapStoreRetCode& snapStatus,
                                       bool /*bUpdateSize*/)
{
    snapStatus = NotAvailable("computeDiskSnapSizeSub", FAILURE);
}

SnapStoreRetCode SnapStore::GetSnapAllBlockMetaData(const boost::uuids::uuid& /*snapId*/,
                                                    std::list<BlockRefIndex>& /*allBlocksMetaData*/)
{
    return NotAvailable("GetSnapAllBlockMetaData", FAILURE);
}

SnapStoreRetCode SnapStore::GetSnapRefInfo(const boost::uuids::uuid& /*snapId*/,
                                           const std::map<uint32_t, boost::uuids::uuid>& /*snapIndexToID*/,
                                           SnapRefSizeMap& /*snapRefMap*/, SizePair& /*totalSize*/)
{
    return NotAvailable("GetSnapRefInfo", FAILURE);
}

