// The data a snap adds to its chain, per disk, and the block references and
// per-owner sums of a registered snap.
#include "snap_store.h"

#include "log_module.h"
#include "log_proxy.h"
#include "snap_store_forward.h"

#include <boost/uuid/uuid_io.hpp>

using snap_store_detail::CleanDetail;
using snap_store_detail::kNotFoundText;

// Computes, per disk, the data a snap adds over its previous snap, and reads block references and
// per-owner size sums from a registered snap. computeDiskSnapSize opens the snap, loads only the
// previous snap as a neighbour and hands over to computeDiskSnapSizeSub, which asks the snap for
// its sizes and closes it again. Because of that split, the open and the close pair within one
// call. The two getters go through Forward, which returns FAILURE or DOES_NOT_EXIST for an
// unregistered id.
SnapStoreRetCode SnapStore::computeDiskSnapSize(boost::uuids::uuid curSnapID, boost::uuids::uuid preSnapId,
                                                DiskSnapSizeList& diskSnapSizeList, bool bUpdateSize)
{
    CleanDetail();
    AutoGuard guard(this);
    SnapStoreRetCode status = SUCCESS;
    DVK_LOG(INFO, LogModule::kSnapStore) << "Begin to compute the disk snap size..."
                                         << "The current snap is:" << curSnapID << ".The prev snap is:" << preSnapId;
    // A nil snap fails before anything is opened, with the guard still armed; the tests then find
    // the task detail set to Internal error.
    if (curSnapID.is_nil()) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "The current snap can not be nil.";
        return FAILURE;
    }
    // Registered only for the computation: the sub-operation's close
    // releases it again, so an unregistered snap is never saved.
    if (Open(curSnapID, true, nullptr, "", 1, 0) != SUCCESS) {
        return FAILURE;
    }
    // Only the previous snap is loaded; the next id is nil. In the tests, disk 1 counts 4 against
    // that previous snap and 8 without one.
    if (!LoadSnaps(curSnapID, preSnapId, boost::uuids::uuid(), nullptr)) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "Load the prev snap or next snap failed.";
        status = FAILURE;
    }
    // Called even when the load failed, because it holds the close that pairs with the open above;
    // with status FAILURE it skips the computation.
    computeDiskSnapSizeSub(curSnapID, diskSnapSizeList, status, bUpdateSize);
    // The guard is disposed on every path past the open, so failures from here on reach the caller
    // only through status.
    guard.Disopose();
    return status;
}

void SnapStore::computeDiskSnapSizeSub(const boost::uuids::uuid& curSnapID, DiskSnapSizeList& diskSnapSizeList,
                                       SnapStoreRetCode& snapStatus, bool bUpdateSize)
{
    const Snap* snap = Find(curSnapID);
    if (snap == nullptr) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "Get the snap info from m_snapsMap failed.";
        snapStatus = FAILURE;
    }
    // Testing snapStatus first keeps a missing snap from being dereferenced and skips the
    // computation when the load has already failed.
    if (snapStatus == SUCCESS && snap->ComputeDiskSnap(diskSnapSizeList) != SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "Compute the disk snap failed when call Snap ComputeDiskSnap func.";
        snapStatus = FAILURE;
    }
    if (bUpdateSize) {
        RestoreTaskSize(curSnapID, false);
    }
    // Released also when it was not found: the close pairs with the open of
    // computeDiskSnapSize and logs the miss itself.
    const SnapStoreRetCode closed = Close(curSnapID, true, nullptr, nullptr, Full, "", 2, SnapCommParams());
    // The close result counts only if nothing failed before it, so the first error is the one
    // returned.
    if (snapStatus == SUCCESS) {
        snapStatus = closed;
    }
    if (snapStatus == SUCCESS) {
        DVK_LOG(INFO, LogModule::kSnapStore) << "Compute the disk snap successfully!";
    } else {
        DVK_LOG(ERR, LogModule::kSnapStore) << "Compute the disk snap finished with errors!";
    }
}

SnapStoreRetCode SnapStore::GetSnapAllBlockMetaData(const boost::uuids::uuid& snapId,
                                                    std::list<BlockRefIndex>& allBlocksMetaData)
{
    static const Forwarding how{false, false, Lock::kNone, "SnapStore::GetSnapAllBlockMetaData failed - snap id: ",
                                kNotFoundText, false};
    return Forward(how, snapId, FAILURE, [&](Snap& snap) {
        // Entries are appended to the list, so anything it already held stays at the front.
        if (snap.GetSnapAllBlockMetaData(allBlocksMetaData) != SUCCESS) {
            DVK_LOG(ERR, LogModule::kSnapStore) << "snap GetSnapAllBlockMetaData failed.";
            return FAILURE;
        }
        DVK_LOG(INFO, LogModule::kSnapStore) << "GetSnapAllBlockMetaData success";
        return SUCCESS;
    });
}

SnapStoreRetCode SnapStore::GetSnapRefInfo(const boost::uuids::uuid& snapId,
                                           const std::map<uint32_t, boost::uuids::uuid>& snapIndexToID,
                                           SnapRefSizeMap& snapRefMap, SizePair& totalSize)
{
    static const Forwarding how{false, false, Lock::kNone, "SnapStore::GetSnapRefInfo failed - snap id: ",
                                kNotFoundText, false};
    // An unregistered id gives DOES_NOT_EXIST here rather than FAILURE.
    return Forward(how, snapId, DOES_NOT_EXIST, [&](Snap& snap) {
        // Snaps of write version 0 and 1 record no stored sizes to sum.
        if (snap.GetWriteSnapVersion() > 1 &&
            snap.GetTotalSizeAndSnapRefMap(snapIndexToID, snapRefMap, totalSize) != SUCCESS) {
            DVK_LOG(ERR, LogModule::kSnapStore) << "GetTotalSizeAndSnapRefMap failed.";
            return FAILURE;
        }
        // For versions 0 and 1, the outputs are left exactly as the caller passed them and SUCCESS
        // is still returned.
        DVK_LOG(INFO, LogModule::kSnapStore) << "GetSnapRefInfo SUCCESS. Backend total size: " << totalSize.backend
                                             << " Frontend total size: " << totalSize.frontend;
        return SUCCESS;
    });
}
