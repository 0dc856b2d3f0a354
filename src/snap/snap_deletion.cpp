// Deleting an image without breaking its chain: the ownership tests and the
// deletion of block objects and metadata files.
#include "snap_deletion.h"

#include "log_module.h"
#include "snap.h"
#include "snap_size_totals.h"

#include "backend_ss.h"
#include "log_proxy.h"
#include "task_err_message.h"

#include <boost/uuid/uuid_io.hpp>

namespace {

// The map of a disk in a table, or null; never adds an entry.
const BlockMap* FindMap(const DisksMap& maps, boost::uuids::uuid diskId)
{
    const auto found = maps.find(diskId);
    return found != maps.end() ? found->second.get() : nullptr;
}

}  // namespace

// The deletion keeps references to its owning snap, that snap's size totals and its neighbour
// slots, so all three must outlive it. LoadSnaps fills the neighbour slots and ShouldDeleteBlock
// reads them.
SnapDeletion::SnapDeletion(Snap& owner, SnapSizeTotals& sizeTotals, ChainNeighbours& neighbours)
    : m_owner(owner), m_sizeTotals(sizeTotals), m_neighbours(neighbours)
{}

bool SnapDeletion::LoadSnaps(boost::uuids::uuid prevSnapInChain, boost::uuids::uuid nextSnapInChain,
                             LoadSnapResult* result)
{
    // The next neighbour is handled first. If its load fails, the call returns before the previous
    // slot is cleared or loaded, so prev keeps whatever an earlier call left there. A nil id
    // clears a slot, and a cleared slot names no block.
    if (nextSnapInChain.is_nil()) {
        DVK_LOG(DEBUG, LogModule::kSnapStore) << "Deleting most recent snap in chain. snapId: " << m_owner.GetSnapId();
        m_neighbours.next.Clear();
    } else {
        DVK_LOG(DEBUG, LogModule::kSnapStore)
            << "Deleting non-last snap. snapId: " << m_owner.GetSnapId() << ", nextSnapInChain: " << nextSnapInChain;
        if (!LoadNeighbour(nextSnapInChain, m_neighbours.next, result, "next")) {
            return false;
        }
    }
    return LoadSnapsSub(prevSnapInChain, result);
}

bool SnapDeletion::LoadSnapsSub(const boost::uuids::uuid& prevSnapInChain, LoadSnapResult* result)
{
    if (prevSnapInChain.is_nil()) {
        DVK_LOG(DEBUG, LogModule::kSnapStore) << "Deleting first snap in chain. snapId: " << m_owner.GetSnapId();
        m_neighbours.prev.Clear();
        return true;
    }
    DVK_LOG(DEBUG, LogModule::kSnapStore)
        << "Deleting non-first snap. snapId: " << m_owner.GetSnapId() << ", preSnapInChain: " << prevSnapInChain;
    return LoadNeighbour(prevSnapInChain, m_neighbours.prev, result, "prev");
}

bool SnapDeletion::LoadNeighbour(boost::uuids::uuid neighbourId, LoadedNeighbour& neighbour, LoadSnapResult* result,
                                 const char* which)
{
    neighbour.exists = true;
    const SnapStoreRetCode rc =
        m_owner.LoadSnap(neighbourId, neighbour.numDisks, neighbour.id, neighbour.type, neighbour.disksMap, false, "");
    if (rc == SUCCESS) {
        return true;
    }
    DVK_LOG(ERR, LogModule::kSnapStore) << "Failed to load MD of " << which << " snap in chain. snapId: " << neighbourId
                                        << ", snapStatus = " << rc;
    // The result is written only on failure, with the failing code and the neighbour's id. On
    // success it is left as the caller set it, so callers start it at SUCCESS and a nil id.
    if (result != nullptr) {
        result->resultCode = rc;
        result->snapId = neighbourId;
    }
    return false;
}

bool SnapDeletion::ShouldDeleteBlock(boost::uuids::uuid diskId, uint64_t blockId, boost::uuids::uuid blockName)
{
    // FindBlock gives null both for a disk the snap lacks and for an index at or past the disk's
    // size (on a 7-block disk, index 7). Such a block is never selected and adds no size.
    const BlockMap* map = m_owner.FindBlock(diskId, blockId);
    if (map == nullptr) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "Returning false: no block " << blockId << " of disk " << diskId;
        return false;
    }
    boost::uuids::uuid owner = map->GetBlockSnap(blockId);
    DVK_LOG(TRACE, LogModule::kSnapStore)
        << "DiskId: " << diskId << ", blockId: " << blockId << ", block snapId: " << owner
        << ", current snapId: " << m_owner.GetSnapId() << ", prev snapId: " << m_neighbours.prev.id
        << ", next snapId: " << m_neighbours.next.id;
    // A given name replaces the recorded owner for every test below, the aborted one included.
    // Asking about block 4 of S with owner S, where S's map records P, tests whether P or N names
    // S there.
    if (!blockName.is_nil()) {
        owner = blockName;
    }
    // Nil means the snap never wrote or inherited the block. Unlike the zero-block and neighbour
    // cases, this refusal also sets "invalid snap" as the task's error detail.
    if (owner.is_nil()) {
        SetTaskErrDetail("invalid snap");
        DVK_LOG(DEBUG, LogModule::kSnapStore)
            << "Returning false: block snap id is nil (block not written for this snap).";
        return false;
    }
    if (owner == ZeroBlockSnapId()) {
        DVK_LOG(DEBUG, LogModule::kSnapStore) << "This is a zero block, no block file there and need not to delete";
        return false;
    }
    // Once DeleteAborted has run, neighbours are not consulted. A block owned by another image is
    // refused with the "invalid snap" detail and keeps its object. A block owned by this snap is
    // counted and selected.
    if (m_snapAborted) {
        if (owner != m_owner.GetSnapId()) {
            SetTaskErrDetail("invalid snap");
            DVK_LOG(DEBUG, LogModule::kSnapStore)
                << "Returning false: snap aborted and current snapId != block snapId.";
            return false;
        }
        AddShouldDeleteSize(*map, blockId);
        DVK_LOG(DEBUG, LogModule::kSnapStore) << "Returning true: snap aborted and current snapId == block snapId.";
        return true;
    }
    // In the chain P, S, N, block 3 is S in S and N in N, so no neighbour names S and it goes,
    // adding 300. Block 2 is S in both S and N, so it stays.
    return AdjacentSnapExist(diskId, blockId, owner);
}

// True means neither neighbour's map names blockSnapId at this block. A neighbour that does keeps
// the object: block 6 of S records P, and P names P there, so it stays. The next neighbour is
// asked before the previous one.
bool SnapDeletion::AdjacentSnapExist(boost::uuids::uuid diskId, uint64_t blockId, const boost::uuids::uuid& blockSnapId)
{
    if (m_neighbours.next.MapNaming(blockSnapId, diskId, blockId) != nullptr) {
        DVK_LOG(DEBUG, LogModule::kSnapStore)
            << "Returning false: next snap exists and block snapId == next snap block snapId.";
        return false;
    }
    if (m_neighbours.prev.MapNaming(blockSnapId, diskId, blockId) != nullptr) {
        DVK_LOG(DEBUG, LogModule::kSnapStore)
            << "Returning false: prev snap exists and block snapId == prev snap block snapId.";
        return false;
    }
    // Coming from ShouldDeleteBlock, FindBlock has already found this block. The size added is the
    // one in the deleted snap's own map, for example 100 at block 4 of S although the object is
    // P's.
    AddShouldDeleteSize(*m_owner.FindBlock(diskId, blockId), blockId);
    DVK_LOG(DEBUG, LogModule::kSnapStore) << "Returning true, blockId=" << blockId;
    return true;
}

void SnapDeletion::AddShouldDeleteSize(const BlockMap& blockMap, uint64_t blockId)
{
    // Size is added when a block is selected, before any deletion is tried. Blocks of 1000 and
    // 3000 plus a zero block give 4000, since the zero block is refused earlier.
    const uint64_t total = m_sizeTotals.AddShouldDelete(blockMap.GetBlockSize(blockId));
    DVK_LOG(DEBUG, LogModule::kSnapStore) << "m_shouldDeleteSize=" << total;
}

bool SnapDeletion::DeleteAborted(bool updateSize)
{
    // The aborted flag stays set on this object, so every later ShouldDeleteBlock through it
    // follows the own-block-only rule.
    m_snapAborted = true;
    const SnapStoreRetCode loaded = m_owner.LoadJournalFile();
    if (loaded != SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "Load Journal file return code: " << loaded;
    }
    // SUCCESS takes the journal road and FAILURE deletes nothing. EOF_REACHED (a journal too short
    // to read) removes the journal and fails, so the next call finds none and takes the snap-file
    // road. DOES_NOT_EXIST takes that road at once, and any other code fails.
    switch (loaded) {
        case SUCCESS:
            // Set before the journal road starts, so DeletionName names every block by this snap's
            // own id rather than the owner its maps record.
            m_deleteWithJournal = true;
            DVK_LOG(INFO, LogModule::kSnapStore) << "Deleting Snap using journal file.";
            return DeleteWithJournal(updateSize);
        case FAILURE:
            m_deleteWithJournal = false;
            return false;
        case EOF_REACHED:
            DVK_LOG(INFO, LogModule::kSnapStore) << "Load JournalFile failed. deleting journal file.";
            if (m_owner.DeleteJournalFile() != SUCCESS) {
                DVK_LOG(ERR, LogModule::kSnapStore) << "DeleteJorunalFile failed.";
            }
            return false;
        case DOES_NOT_EXIST:
            DVK_LOG(INFO, LogModule::kSnapStore) << "Journal file does not exist. delete using .snap file.";
            return DeleteWithoutJournal(updateSize);
        default:
            return false;
    }
}

bool SnapDeletion::RemoveChainSizeEntry(bool updateSize)
{
    // With updateSize true nothing is removed. With false, the entry keyed by this snap's id
    // string goes through RemoveTaskSizeByInsideSize, and a failure there fails the deletion
    // before any metadata is touched.
    if (updateSize) {
        return true;
    }
    if (m_owner.RemoveTaskSizeByInsideSize(to_string(m_owner.GetSnapId())) != SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << " Remover chain size file failed,snap id: " << m_owner.GetSnapId();
        return false;
    }
    return true;
}

bool SnapDeletion::DeleteWithoutJournal(bool updateSize)
{
    bool ok = true;
    // Every disk is tried even after one fails. The chain-size entry and metadata are touched only
    // when all disks succeed, so after a failed pass the snap file still drives a second pass,
    // where objects already gone count as deleted.
    for (const auto& disk : m_owner.GetDisksMap()) {
        if (!DeleteDisk(disk.first, disk.second.get())) {
            DVK_LOG(ERR, LogModule::kSnapStore) << "DeleteDisk failed. diskId: " << disk.first;
            ok = false;
        }
    }
    if (!ok || !RemoveChainSizeEntry(updateSize)) {
        return false;
    }
    if (!DeleteMD()) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "DeleteMD failed. snapId: " << m_owner.GetSnapId();
        return false;
    }
    DVK_LOG(DEBUG, LogModule::kSnapStore) << "deletion of snap succeeded. snapId: " << m_owner.GetSnapId();
    return true;
}

bool SnapDeletion::DeleteWithJournal(bool updateSize)
{
    DVK_LOG(INFO, LogModule::kSnapStore) << "m_journalBM size: " << m_owner.JournalMaps().size();
    bool ok = true;
    // Only disks present in the journal maps are visited. A failing disk does not stop the others,
    // and it keeps the journal and metadata in place.
    for (const auto& disk : m_owner.JournalMaps()) {
        if (!DeleteDiskWithJournal(disk.first, disk.second.get())) {
            DVK_LOG(DEBUG, LogModule::kSnapStore) << "DeleteDisk failed. diskId: " << disk.first;
            ok = false;
        }
    }
    if (!ok || !RemoveChainSizeEntry(updateSize)) {
        return false;
    }
    // The journal goes before the metadata, and a failed removal of it is only logged. If it was
    // removed and DeleteMD then fails, a later DeleteAborted finds no journal and takes the
    // snap-file road.
    if (m_owner.DeleteJournalFile() != SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "DeleteJorunalFile failed";
    }
    if (!DeleteMD()) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "DeleteMD failed. snapId: " << m_owner.GetSnapId();
        return false;
    }
    DVK_LOG(INFO, LogModule::kSnapStore) << "deletion of snap succeeded. snapId: " << m_owner.GetSnapId();
    return true;
}

bool SnapDeletion::DeleteDisk(boost::uuids::uuid diskId, const BlockMap* blockMap)
{
    if (blockMap == nullptr) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "BlockMap is null,will return false ";
        return false;
    }
    bool ok = true;
    // Every index is tested with a nil name, so the recorded owner decides. A failed block is
    // logged and the loop goes on, so one failure still leaves the rest of the disk deleted.
    for (uint64_t i = 0; i < blockMap->_GetSize(); ++i) {
        const boost::uuids::uuid recorded = {};
        if (ShouldDeleteBlock(diskId, i, recorded) && DeleteBlock(diskId, i, recorded) != SUCCESS) {
            DVK_LOG(ERR, LogModule::kSnapStore) << "DeleteBlock failed. blockId: " << i;
            ok = false;
        }
    }
    return ok;
}

bool SnapDeletion::DeleteDiskWithJournal(boost::uuids::uuid diskId, const JournalBlockMap* journalBM)
{
    if (journalBM == nullptr) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "journalBM is null, will return false";
        return false;
    }
    DVK_LOG(INFO, LogModule::kSnapStore) << "Total block numbers: " << journalBM->_GetSize()
                                         << ", diskId: " << journalBM->_GetId();
    uint64_t deleted = 0;
    // Only marked blocks are deleted, and the first failure returns at once. With blocks 1, 3 and
    // 5 marked and the second deletion failing, block 1 is gone while 3 and 5 stay; other disks
    // still run.
    for (uint64_t i = 0; i < journalBM->_GetSize(); ++i) {
        if (!journalBM->IsBlockBitSet(i)) {
            continue;
        }
        if (!DeleteBlockWithJournal(diskId, i, boost::uuids::uuid{})) {
            DVK_LOG(ERR, LogModule::kSnapStore) << "DeleteBlock failed. blockId: " << i;
            return false;
        }
        ++deleted;
    }
    DVK_LOG(INFO, LogModule::kSnapStore) << "Delete block return code: " << 1
                                         << ", Total block numbers: " << journalBM->_GetSize()
                                         << ", the block changed numbers: " << deleted
                                         << ", diskId: " << journalBM->_GetId();
    return true;
}

bool SnapDeletion::DeletionName(boost::uuids::uuid diskId, uint64_t blockId, boost::uuids::uuid blockName,
                                std::string& name) const
{
    boost::uuids::uuid owner;
    // The owner comes from the snap's id on the journal road and from the block map otherwise. A
    // non-nil blockName overrides either.
    if (m_deleteWithJournal) {
        owner = m_owner.GetSnapId();
    } else {
        const BlockMap* map = m_owner.FindBlock(diskId, blockId);
        if (map == nullptr) {
            DVK_LOG(ERR, LogModule::kSnapStore) << "no block " << blockId << " of disk " << diskId;
            return false;
        }
        owner = map->GetBlockSnap(blockId);
    }
    if (!blockName.is_nil()) {
        owner = blockName;
    }
    if (!Snap::GetBlockName(owner, diskId, blockId, name)) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "GetBlockName failed";
        return false;
    }
    return true;
}

SnapStoreRetCode SnapDeletion::DeleteBlock(boost::uuids::uuid diskId, uint64_t blockId, boost::uuids::uuid blockName)
{
    // The map supplies the bucket as well as the owner, so an unknown disk or an index past the
    // disk's size fails before any backend call.
    const BlockMap* map = m_owner.FindBlock(diskId, blockId);
    std::string name;
    if (map == nullptr) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "DeleteBlock refused: no block " << blockId << " of disk " << diskId;
        return FAILURE;
    }
    if (!DeletionName(diskId, blockId, blockName, name)) {
        return FAILURE;
    }
    const BackEndRetCode rc =
        BackendSS::GetInstance()->DeleteObject(m_owner.GetHandle(), name, map->GetBlockBucketNum(blockId));
    DVK_LOG(TRACE, LogModule::kSnapStore) << "BackendSS::DeleteObject return code: " << rc << ", name: " << name;
    // An object already gone counts as success, which lets a resumed pass delete the same block
    // again. Other backend codes are converted to the snap store's codes.
    return Snap::CountsAsDeleted(rc, name, LogModule::kSnapStore) ? SUCCESS : BackEndToSnapStoreRetCode(rc);
}

bool SnapDeletion::DeleteBlockWithJournal(boost::uuids::uuid diskId, uint64_t blockId, boost::uuids::uuid blockName)
{
    std::string name;
    if (!DeletionName(diskId, blockId, blockName, name)) {
        return false;
    }
    // The bucket is derived from the object's name through GetBucketNum, not read from a block map
    // as DeleteBlock does. Logging uses this method's name as the module.
    const BackEndRetCode rc =
        BackendSS::GetInstance()->DeleteObject(m_owner.GetHandle(), name, m_owner.GetBucketNum(name));
    const char journalModule[] = "DeleteBlockWithJournal";
    DVK_LOG(DEBUG, journalModule) << "BackendSS::DeleteObject return code: " << rc << ", name: " << name;
    return Snap::CountsAsDeleted(rc, name, journalModule);
}

bool SnapDeletion::DeleteBlocks(boost::uuids::uuid diskId, const std::vector<uint64_t>& blockIds, uint8_t& snapVersion,
                                boost::uuids::uuid blockName)
{
    const BlockMap* map = FindMap(m_owner.GetDisksMap(), diskId);
    if (map == nullptr) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "DeleteBlocks refused: no disk " << diskId;
        return false;
    }
    std::vector<std::string> names;
    std::vector<uint8_t> buckets;
    // All names and buckets are built before anything is deleted. One index at or past the disk's
    // size, or one naming failure, refuses the whole list: {2, 7} on a 7-block disk leaves block 2
    // stored.
    for (const uint64_t blockId : blockIds) {
        std::string name;
        if (blockId >= map->_GetSize() ||
            !Snap::GetBlockName(blockName.is_nil() ? map->GetBlockSnap(blockId) : blockName, diskId, blockId, name)) {
            DVK_LOG(ERR, LogModule::kSnapStore) << "GetBlockName failed";
            return false;
        }
        names.push_back(name);
        buckets.push_back(map->GetBlockBucketNum(blockId));
    }
    // One batch call takes the parallel name and bucket lists, even when they are empty.
    // snapVersion is handed to the backend by reference.
    if (BackendSS::GetInstance()->DeleteObjs(m_owner.GetHandle(), names, buckets, snapVersion) != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "BackendSS::DeleteObjs";
        return false;
    }
    return true;
}

SnapStoreRetCode SnapDeletion::DeleteMDFile(const std::string& name)
{
    const SnapStoreRetCode rc =
        BackEndToSnapStoreRetCode(BackendSS::GetInstance()->DeleteMDObject(m_owner.GetHandle(), name));
    // A file already gone counts as removed, so a repeated or resumed metadata deletion passes
    // over files an earlier pass took.
    return rc == DOES_NOT_EXIST ? SUCCESS : rc;
}

bool SnapDeletion::DeleteMD()
{
    const std::string& path = m_owner.GetPath();
    const boost::uuids::uuid snapId = m_owner.GetSnapId();
    std::string disksOvf;
    std::string ovf;
    std::string snapFile;
    Snap::GetDisksOvfName(path, snapId, disksOvf);
    Snap::GetOvfName(path, snapId, ovf);
    Snap::GetFileName(path, snapId, snapFile, SAVE_SNAP, "");
    // Files go in this order and the first failure stops the rest. If the snap file fails, both
    // ovf files are already gone but the snap file and every CRC file stay for a later call.
    for (const std::string& name : {disksOvf, ovf, snapFile}) {
        if (DeleteMDFile(name) != SUCCESS) {
            DVK_LOG(ERR, LogModule::kSnapStore) << "Remove failed. name: " << name;
            return false;
        }
    }
    return DeleteCrcMD();
}

bool SnapDeletion::DeleteCrcMD()
{
    const std::string& path = m_owner.GetPath();
    const boost::uuids::uuid snapId = m_owner.GetSnapId();
    // Both ovf CRC files must be removed for the call to succeed. The first failure returns before
    // the snap file's CRC is tried.
    for (const std::string& name : {Snap::GetCRCOvfName(path, snapId), Snap::GetCRCDisksOvfName(path, snapId)}) {
        const SnapStoreRetCode rc = DeleteMDFile(name);
        if (rc != SUCCESS) {
            DVK_LOG(ERR, LogModule::kSnapStore) << "Remove one or more CRC metadata files failed, error: " << rc;
            return false;
        }
    }
    // Its own failure does not fail the deletion: only logged.
    const SnapStoreRetCode snapCrc = DeleteMDFile(Snap::GetCRCSnapFileName(path, snapId));
    DVK_LOG(DEBUG, LogModule::kSnapStore) << "Delete MD of snap, snapStatus:" << snapCrc;
    DVK_LOG(DEBUG, LogModule::kSnapStore) << "Delete MD of snap completed successfully";
    return true;
}

// The snap's side: the forwards of its deletion methods, the answer of a
// block deletion that other object removals share, and the metadata
// removal of an image without an open snap, which builds a bare snap.

bool Snap::LoadSnaps(boost::uuids::uuid prevSnapInChain, boost::uuids::uuid nextSnapInChain, LoadSnapResult* result)
{
    // The loaded neighbours stay on m_deletion and are what later ShouldDeleteBlock calls compare
    // against. Nil ids leave a side with no neighbour.
    return m_deletion.LoadSnaps(prevSnapInChain, nextSnapInChain, result);
}

bool Snap::ShouldDeleteBlock(boost::uuids::uuid diskId, uint64_t blockId, boost::uuids::uuid blockName)
{
    return m_deletion.ShouldDeleteBlock(diskId, blockId, blockName);
}

bool Snap::DeleteAborted(bool updateSize)
{
    return m_deletion.DeleteAborted(updateSize);
}

bool Snap::DeleteWithoutJournal(bool updateSize)
{
    return m_deletion.DeleteWithoutJournal(updateSize);
}

bool Snap::DeleteWithJournal(bool updateSize)
{
    return m_deletion.DeleteWithJournal(updateSize);
}

SnapStoreRetCode Snap::DeleteBlock(boost::uuids::uuid diskId, uint64_t blockId, boost::uuids::uuid blockName)
{
    return m_deletion.DeleteBlock(diskId, blockId, blockName);
}

bool Snap::DeleteBlocks(boost::uuids::uuid diskId, const std::vector<uint64_t>& blockIds, uint8_t& snapVersion,
                        boost::uuids::uuid blockName)
{
    return m_deletion.DeleteBlocks(diskId, blockIds, snapVersion, blockName);
}

bool Snap::DeleteMD()
{
    return m_deletion.DeleteMD();
}

bool Snap::DeleteCrcMD()
{
    return m_deletion.DeleteCrcMD();
}

bool Snap::CountsAsDeleted(BackEndRetCode rc, const std::string& name, const char* module)
{
    // Besides success, the two not-found codes count as deleted, so deleting an object twice is
    // not an error. The module only chooses where the log line goes.
    switch (rc) {
        case BACKEND_SUCCESS:
            return true;
        case BACKEND_BLOCK_NOT_BACKEDUP:
            DVK_LOG(DEBUG, module) << "BackendSS::DeleteObject faild - did not find object. name: " << name;
            return true;
        case BACKEND_NOT_EXIST:
            DVK_LOG(DEBUG, module) << "BackendSS::DeleteObject faild, the object do not exist. name: " << name;
            return true;
        default:
            DVK_LOG(ERR, module) << "BackendSS::DeleteObject failed. name: " << name;
            return false;
    }
}

bool Snap::DeleteSnapMD(boost::uuids::uuid snapId, const std::string& path, BackendType type,
                        uint64_t* chainSizeInBytes)
{
    DVK_LOG(INFO, LogModule::kSnapStore) << "Delete Snap MD start. snapId: " << snapId << ", path: " << path;
    // The nothrow new makes an allocation failure return false with a task error detail instead of
    // throwing.
    std::unique_ptr<Snap> snap(new (std::nothrow) Snap);
    if (snap == nullptr) {
        SetTaskErrDetail("alloc memory failed");
        DVK_LOG(ERR, LogModule::kSnapStore) << "Allocate with new returns NULL.";
        return false;
    }
    // The bare snap gets only what DeleteMD and the handle use: the id and path build the file
    // names, and the type and read-only flag go to the backend. No block maps are loaded.
    snap->m_snapId = snapId;
    snap->m_path = path;
    snap->m_readOnly = true;
    snap->m_type = type;
    snap->m_writeSnapVersion = 1;
    if (BackendSS::GetInstance()->OpenHandle(path, "", type, snap->m_handle, true) != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "Init for BackEndSS handle for path: " << path << " failed.";
        return false;
    }
    bool ok = snap->DeleteMD();
    DVK_LOG(DEBUG, LogModule::kSnapStore) << "snap->DeleteMD() finnished";
    if (!ok) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "snap->DeleteMD failed. snapId: " << snapId;
    }
    // The handle is closed whether or not DeleteMD succeeded, and its reported total is passed out
    // as the chain size even on failure. If OpenHandle failed, the call returned earlier and
    // chainSizeInBytes stays unset.
    uint64_t totalSize = 0;
    uint64_t taskSize = 0;
    snap->CloseHandle(snap->m_handle, totalSize, taskSize, SnapCommParams());
    if (chainSizeInBytes != nullptr) {
        *chainSizeInBytes = totalSize;
        DVK_LOG(DEBUG, LogModule::kSnapStore) << "Chain Size upon close snap = " << totalSize;
    }
    return ok;
}
