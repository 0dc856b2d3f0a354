// What each disk of a snap adds to its chain: the blocks whose owner is set
// and is not also the owner the previous snap names for them, 4 MiB each.
#include "maintenance_manager.h"

#include "log_module.h"
#include "log_proxy.h"

#include <boost/uuid/uuid_io.hpp>

#include <list>

namespace {

// Each counted block adds this many MiB to its disk's size; for example, a disk with 5 counted
// blocks reports 20.
constexpr uint64_t kBlockSizeMiB = 4;

}  // namespace

// Opens the current snap and, only when preSnapId is not nil, the previous one, fills
// diskSnapSizeList through ComputeDiskSnap, then closes whatever it opened with
// FILE_CLOSE_STATUS_FINISH. A nil preSnapId means no comparison snap is opened.
BackEndRetCode FragmentSnapManager::ComputeDiskSnapSize(const boost::uuids::uuid& curSnapId,
                                                        const boost::uuids::uuid& preSnapId, const std::string& path,
                                                        const BackendType& type, const std::string& dek,
                                                        std::map<boost::uuids::uuid, uint64_t>& diskSnapSizeList)
{
    // Rejected before any open, so this exit has nothing to close.
    if (curSnapId.is_nil()) {
        DVK_LOG(ERR, LogModule::kFragmentSnapManager) << "The current snap can not be nil.";
        return BACKEND_FAILURE;
    }
    BackEndRetCode rc = Open(curSnapId, path, type, dek, false, DEFAULT_SNAP);
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kFragmentSnapManager) << "open cur snap failed, snap id: " << curSnapId;
        return rc;
    }
    // Every exit after the current snap is open goes through this, so no snap is left open.
    const auto close = [&](const boost::uuids::uuid& snapId) {
        return Close(path, snapId, FILE_CLOSE_STATUS_FINISH, nullptr, nullptr, DEFAULT_SNAP);
    };
    const bool hasPrevious = !preSnapId.is_nil();
    if (hasPrevious) {
        rc = Open(preSnapId, path, type, dek, false, DEFAULT_SNAP);
        if (rc != BACKEND_SUCCESS) {
            DVK_LOG(ERR, LogModule::kFragmentSnapManager) << "open prev snap failed, snap id: " << preSnapId;
            // Only the current snap is open at this point, so only it is closed.
            close(curSnapId);
            return rc;
        }
    }
    rc = ComputeDiskSnap(curSnapId, preSnapId, path, diskSnapSizeList);
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kFragmentSnapManager)
            << "Compute the disk snap failed when call Snap ComputeDiskSnap func.";
        // The close results are ignored here and the compute error is returned; diskSnapSizeList
        // may already hold the sizes of disks computed before the failing one.
        close(curSnapId);
        if (hasPrevious) {
            close(preSnapId);
        }
        return rc;
    }
    // Both closes always run, because the second is evaluated on its own line. A failed close
    // turns an otherwise complete computation into BACKEND_FAILURE.
    const bool previousClosed = !hasPrevious || close(preSnapId) == BACKEND_SUCCESS;
    const bool currentClosed = close(curSnapId) == BACKEND_SUCCESS;
    if (!previousClosed || !currentClosed) {
        DVK_LOG(ERR, LogModule::kFragmentSnapManager) << "Compute the disk snap finished with errors!";
        return BACKEND_FAILURE;
    }
    DVK_LOG(INFO, LogModule::kFragmentSnapManager) << "Compute the disk snap successfully!";
    return BACKEND_SUCCESS;
}

// Looks the current snap up with GetFragmentSnap, so it must already be open, as
// ComputeDiskSnapSize arranges. Stops at the first disk that fails, leaving earlier disks' entries
// in place.
BackEndRetCode FragmentSnapManager::ComputeDiskSnap(const boost::uuids::uuid& curSnapId,
                                                    const boost::uuids::uuid& preSnapId, const std::string& path,
                                                    std::map<boost::uuids::uuid, uint64_t>& diskSnapSizeList)
{
    const std::shared_ptr<FragmentSnap> snap = GetFragmentSnap(path, curSnapId, DEFAULT_SNAP);
    if (snap == nullptr) {
        DVK_LOG(ERR, LogModule::kFragmentSnapManager) << "snap id: " << curSnapId << " not found.";
        return BACKEND_FAILURE;
    }
    std::list<DiskInfo> disks;
    const BackEndRetCode rc = snap->GetDisksInfo(disks);
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kFragmentSnapManager) << "GetDisksInfo failed. snapId: " << curSnapId;
        return rc;
    }
    for (const DiskInfo& disk : disks) {
        uint64_t size = 0;
        if (!ComputeOneDisk(curSnapId, preSnapId, path, disk, size)) {
            DVK_LOG(ERR, LogModule::kFragmentSnapManager)
                << "Compute disk snap size failed. snapId: " << curSnapId << ", diskId: " << disk.m_id;
            return BACKEND_FAILURE;
        }
        // Overwrites any earlier entry for this disk id; entries the caller put in for other ids
        // stay.
        diskSnapSizeList[disk.m_id] = size;
    }
    DVK_LOG(DEBUG, LogModule::kFragmentSnapManager) << "Computed the disk snap sizes of snap id: " << curSnapId;
    return BACKEND_SUCCESS;
}

// Walks all m_numBlock elements of the disk in the current snap and counts those with a non-nil
// owner that CheckBlockQuoted reports as not quoted in the previous snap.
bool FragmentSnapManager::ComputeOneDisk(const boost::uuids::uuid& curSnapId, const boost::uuids::uuid& preSnapId,
                                         const std::string& path, const DiskInfo& disk, uint64_t& diskSnapSize)
{
    // Counting starts at zero whatever the caller passed; on false the value is partial, and
    // ComputeDiskSnap does not store it.
    diskSnapSize = 0;
    const std::shared_ptr<FragmentSnap> snap = GetFragmentSnap(path, curSnapId, DEFAULT_SNAP);
    if (snap == nullptr) {
        DVK_LOG(ERR, LogModule::kFragmentSnapManager) << "snap id: " << curSnapId << " not found.";
        return false;
    }
    // Built from preSnapId even when it is nil.
    const SNAPPOSID previous(preSnapId, DEFAULT_SNAP);
    for (uint64_t index = 0; index < disk.m_numBlock; ++index) {
        BlockElement element;
        if (snap->GetBlockElement(disk.m_id, index, element) != BACKEND_SUCCESS) {
            DVK_LOG(ERR, LogModule::kFragmentSnapManager) << "get block element failed.";
            return false;
        }
        // The quote test comes first: a block nil in both snaps is counted
        // out by it, and a zero block counts unless the previous snap has
        // it as a zero block too.
        const boost::logic::tribool quoted = CheckBlockQuoted(path, previous, disk.m_id, element.m_BlockName, index);
        // Indeterminate means the check itself failed, so the disk fails rather than counting or
        // skipping the block.
        if (boost::logic::indeterminate(quoted)) {
            DVK_LOG(ERR, LogModule::kFragmentSnapManager) << "check block quoted failed: " << index;
            return false;
        }
        // For example, 10 blocks with 3 nil owners and 2 quoted ones count 5, giving 20 MiB.
        if (!quoted && !element.m_BlockName.is_nil()) {
            diskSnapSize += kBlockSizeMiB;
        }
    }
    DVK_LOG(DEBUG, LogModule::kFragmentSnapManager) << "disk id: " << disk.m_id << ", disk snap size: " << diskSnapSize;
    return true;
}
