// Deleting images: the block deletion test and deletion of a registered
// snap, metadata removal, and the clean-up of snaps whose backup never
// finished.
#include "snap_store.h"

#include "log_module.h"
#include "log_proxy.h"
#include "snap_store_forward.h"

#include <boost/uuid/uuid_io.hpp>

#include <vector>

using snap_store_detail::CleanDetail;
using snap_store_detail::kNotFoundText;
using snap_store_detail::kSnapId;

// Forwards per-block deletion calls to a snap the store has registered, and deletes whole snaps:
// the metadata of a named snap, and snaps whose backup was aborted. Block calls go through Forward
// with a static Forwarding table and a default result (false or FAILURE), which comes back when
// the id is not registered. DeleteAbortedSnap opens and registers the snap, passes it the bucket
// information and the dek, deletes it and closes it again. When that open fails with EOF_REACHED,
// OpenSnapFailHandler removes the data through OpenForCleanLeftover and the snap's journal file,
// then removes the metadata. Methods that clear the task detail arm an AutoGuard and call Disopose
// only on their success path.
bool SnapStore::LoadSnaps(boost::uuids::uuid snapId, boost::uuids::uuid prevSnapId, boost::uuids::uuid nextSnapId,
                          LoadSnapResult* result)
{
    DVK_LOG(DEBUG, LogModule::kSnapStore) << "LoadSnaps called with snapId: " << snapId
                                          << ", prevSnapId: " << prevSnapId << ", nextSnapId: " << nextSnapId;
    static const Forwarding how{true, true, Lock::kNone, "SnapStore::LoadSnaps - snap id: ", kNotFoundText, false};
    // prevSnapId and nextSnapId name the neighbours whose block references the snap loads; the
    // tests pass a nil id to load no neighbour on that side, and ShouldDeleteBlock then allows
    // every stored block.
    return Forward(how, snapId, false, [&](Snap& snap) { return snap.LoadSnaps(prevSnapId, nextSnapId, result); });
}

bool SnapStore::ShouldDeleteBlock(const boost::uuids::uuid& snapId, const boost::uuids::uuid& diskId,
                                  uint64_t blockId, const boost::uuids::uuid& blockName)
{
    DVK_LOG(TRACE, LogModule::kSnapStore)
        << "ShouldDeleteBlock called with snapId: " << snapId << ", diskId: " << diskId << ", blockId: " << blockId;
    static const Forwarding how{true, false, Lock::kNone, kSnapId, kNotFoundText, false};
    // The snap decides from its block map and from any neighbours loaded by LoadSnaps; an
    // unregistered snapId returns the default false, so the caller deletes nothing.
    return Forward(how, snapId, false,
                   [&](Snap& snap) { return snap.ShouldDeleteBlock(diskId, blockId, blockName); });
}

SnapStoreRetCode SnapStore::DeleteBlock(const boost::uuids::uuid& snapId, const boost::uuids::uuid& diskId,
                                        uint64_t blockId, const boost::uuids::uuid& blockName)
{
    DVK_LOG(TRACE, LogModule::kSnapStore)
        << "DeleteBlock called with snapId: " << snapId << ", diskId: " << diskId << ", blockId: " << blockId;
    static const Forwarding how{true, true, Lock::kLookup, kSnapId, kNotFoundText, false};
    // This forward takes Lock::kLookup, and an unregistered id gives FAILURE. The tests show that
    // deleting a block that is already gone still returns SUCCESS.
    return Forward(how, snapId, FAILURE, [&](Snap& snap) { return snap.DeleteBlock(diskId, blockId, blockName); });
}

bool SnapStore::DeleteBlocks(const boost::uuids::uuid& snapId, const boost::uuids::uuid& diskId,
                             const std::list<uint64_t>& blockIds, const uint8_t& snapVersion,
                             const boost::uuids::uuid& blockName)
{
    static const Forwarding how{true, true, Lock::kNone, kSnapId, kNotFoundText, false};
    return Forward(how, snapId, false, [&](Snap& snap) {
        // The snap receives a vector copy of the ids and its own copy of the version, leaving the
        // caller's list and byte as they were passed.
        const std::vector<uint64_t> ids(blockIds.begin(), blockIds.end());
        uint8_t version = snapVersion;
        return snap.DeleteBlocks(diskId, ids, version, blockName);
    });
}

bool SnapStore::DeleteSnapMD(boost::uuids::uuid snapId, uint64_t* chainSizeInBytes)
{
    // The detail is cleared first and the guard armed; a return before Disopose leaves the guard
    // armed.
    CleanDetail();
    AutoGuard guard(this);
    DVK_LOG(DEBUG, LogModule::kSnapStore) << "DeleteSnapMD called with snapId: " << snapId;
    // A static call on the repository path and type, so the snap need not be registered here;
    // chainSizeInBytes is passed straight through.
    if (!Snap::DeleteSnapMD(snapId, m_path, m_type, chainSizeInBytes)) {
        return false;
    }
    guard.Disopose();
    return true;
}

SnapStoreRetCode SnapStore::OpenForCleanLeftover(boost::uuids::uuid snapId, std::unique_ptr<Snap>& snap,
                                                 bool bUpdateSize)
{
    const SnapStoreRetCode rv =
        Snap::OpenForCleanLeftover(snapId, m_path, m_type, snap, m_AccumulatorScope, bUpdateSize);
    // A SUCCESS that still yields no snap is treated as an allocation failure: it is logged and
    // NOT_ENOUGH_MEM is returned, while any other code is returned as it is.
    if (rv == SUCCESS && snap) {
        return SUCCESS;
    }
    DVK_LOG(ERR, LogModule::kSnapStore) << "Snap::OpenForCleanLeftover failed. snapId: " << snapId;
    return rv != SUCCESS ? rv : NOT_ENOUGH_MEM;
}

bool SnapStore::DeleteDataWithJournalFile(boost::uuids::uuid snapId, bool bUpdateSize)
{
    std::unique_ptr<Snap> snap;
    const SnapStoreRetCode opened = OpenForCleanLeftover(snapId, snap, bUpdateSize);
    if (opened != SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "SnapStore open for CleanLeftover failed, return code: " << opened;
        return false;
    }
    if (!snap) {
        return false;
    }
    // The deletion goes by the journal; when the journal cannot be loaded, the handle is still
    // closed before false is returned.
    const SnapStoreRetCode loaded = snap->LoadJournalFile();
    if (loaded != SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "Load Journal file failed, return code: " << loaded;
        Snap::CloseForCleanLeftover(*snap);
        return false;
    }

    DVK_LOG(INFO, LogModule::kSnapStore) << "Begin to delete Snap using journal file.";
    snap->setDeleteWithJournalFlag();
    bool result = true;
    if (!snap->DeleteWithJournal(true)) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "Delete data With Journal failed. snap id " << snapId;
        result = false;
    }
    // The handle is closed whether or not the deletion succeeded; a failed close is only logged
    // and does not change the result.
    if (Snap::CloseForCleanLeftover(*snap) != SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "BackEndSS::close handle failed.";
    }
    DVK_LOG(INFO, LogModule::kSnapStore) << "Delete with Journal File finish. snapId: " << snapId;
    return result;
}

SnapStoreRetCode SnapStore::OpenSnapFailHandler(SnapStoreRetCode snapStatus, boost::uuids::uuid snapId,
                                                uint64_t* chainSizeInBytes, bool bUpdateSize)
{
    // Only EOF_REACHED, given for a snap file that ends early, leads to clean-up; every other
    // code, SUCCESS included, is returned unchanged and nothing is deleted.
    if (snapStatus != EOF_REACHED) {
        return snapStatus;
    }
    if (!DeleteDataWithJournalFile(snapId, bUpdateSize)) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "Delete data using Journal file failed, snapId: " << snapId;
        return FAILURE;
    }
    // Data goes first, then metadata: if the data deletion fails, the metadata is kept and FAILURE
    // is returned.
    if (!Snap::DeleteSnapMD(snapId, m_path, m_type, chainSizeInBytes)) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "Snap::DeleteSnapMD failed. snapId: " << snapId;
        return FAILURE;
    }
    // DOES_NOT_EXIST tells the caller that the snap is now gone, not that the clean-up failed.
    return DOES_NOT_EXIST;
}

SnapStoreRetCode SnapStore::DeleteAbortedSnap(boost::uuids::uuid snapId, uint64_t* chainSizeInBytes,
                                              const std::string& dek, uint32_t operateType, bool bUpdateSize)
{
    CleanDetail();
    AutoGuard guard(this);
    DVK_LOG(INFO, LogModule::kSnapStore) << "DeleteAbortedSnap called with snapId: " << snapId;

    // Registers the snap so that Find below returns it; the Close at the end releases that
    // registration again.
    const SnapStoreRetCode opened = Open(snapId, bUpdateSize, nullptr, "", 1, 0);
    if (opened != SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "Open snap failed. snapId " << snapId;
        return OpenSnapFailHandler(opened, snapId, chainSizeInBytes, bUpdateSize);
    }

    SnapStoreRetCode status = SUCCESS;
    Snap* snap = Find(snapId);
    if (snap == nullptr) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "Snap id: " << snapId << kNotFoundText;
        status = DOES_NOT_EXIST;
    } else {
        snap->InitBucketsInfo(m_s3BucketsInfo);
        if (snap->SetDek(dek) != SUCCESS) {
            DVK_LOG(ERR, LogModule::kSnapStore) << "Snap::SetDek failed. snap id " << snapId;
            status = FAILURE;
        }
        if (!snap->DeleteAborted(bUpdateSize)) {
            DVK_LOG(ERR, LogModule::kSnapStore) << "Snap::DeleteAborted failed. snap id " << snapId;
            status = FAILURE;
            operateType = 2;  // a failed deletion must not revise the chain size
        }
    }

    // Close runs on every path past a successful open, a missing snap included. In the tests,
    // operate type 0 makes this close record one chain size revision.
    if (Close(snapId, false, chainSizeInBytes, nullptr, Full, "", operateType, SnapCommParams()) != SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "Close snap failed. snapId: " << snapId;
        return FAILURE;
    }
    // A close failure takes precedence over status; otherwise a failed step is returned with the
    // guard still armed.
    if (status != SUCCESS) {
        return status;
    }
    guard.Disopose();
    DVK_LOG(INFO, LogModule::kSnapStore) << "Delete Aborted Snap completed successfully.";
    return SUCCESS;
}
