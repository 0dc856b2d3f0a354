// Block deletion that keeps what a neighbour in the chain still uses. A
// block of the deleted snap is quoted by a neighbour when the neighbour's
// element for the same disk and index names the same owner; the neighbours
// are the position copies of their snap files, opened in this registry
// under the deleted snap's id and the neighbour's relation.
#include "maintenance_manager.h"

#include "log_module.h"
#include "log_proxy.h"
#include "redundant_file_handle.h"
#include "snap_def.h"

#include <boost/uuid/uuid_io.hpp>

#include <vector>

namespace {

bool IsNeighbour(SnapRelationsInChain snapPos)
{
    return snapPos == PREV_SNAP || snapPos == NEXT_SNAP;
}

}  // namespace

// Copies the neighbour quoteSnapId's own snap file to the position-copy name built from snapId and
// snapPos, leaving the source untouched. The copy must exist, and be opened under snapId and that
// relation, before a deletion can ask that neighbour about a block.
BackEndRetCode FragmentSnapManager::GenerateSnapForQuote(SnapRelationsInChain snapPos, const std::string& path,
                                                         const boost::uuids::uuid& snapId,
                                                         const boost::uuids::uuid& quoteSnapId)
{
    // Any other relation names the snap's own file, which the copy would
    // overwrite.
    if (!IsNeighbour(snapPos)) {
        DVK_LOG(ERR, LogModule::kFragmentSnapManager)
            << "not a neighbour's relation. snapPos: " << static_cast<int>(snapPos);
        return BACKEND_FAILURE;
    }
    // A nil neighbour means the chain has no snap on that side. Nothing is copied and success is
    // returned, so the caller goes on without a position copy for that side.
    if (quoteSnapId.is_nil()) {
        DVK_LOG(ERR, LogModule::kFragmentSnapManager) << "Snap id  is nil. snapPos: " << static_cast<int>(snapPos);
        return BACKEND_SUCCESS;
    }
    // The destination is named from the deleted snap's id and the side, not from the neighbour's
    // id, so each side has a single copy name; a second call for the same side writes to that same
    // name.
    const std::string source = FragmentSnap::GetFileName(path, quoteSnapId, SNAP);
    const std::string destination = FragmentSnap::GetSnapPosFileName(path, snapId, snapPos);
    TXC::RedundantFileHandle files;
    // A neighbour without a snap file fails here, and the test expects nothing to be left at the
    // destination name in that case.
    if (!files.CopyFile(source, destination)) {
        DVK_LOG(ERR, LogModule::kFragmentSnapManager) << "Copy failed. name: " << source << " to " << destination;
        return BACKEND_FAILURE;
    }
    return BACKEND_SUCCESS;
}

// Removes the position copy that GenerateSnapForQuote wrote for snapId on this side; neither
// snap's own file is named. Only the file is deleted: a registration opened on the copy is not
// closed here.
BackEndRetCode FragmentSnapManager::DeleteSnapForQuote(SnapRelationsInChain snapPos, const std::string& path,
                                                       const boost::uuids::uuid& snapId)
{
    // Any other relation names the snap's own file.
    if (!IsNeighbour(snapPos)) {
        DVK_LOG(ERR, LogModule::kFragmentSnapManager)
            << "not a neighbour's relation. snapPos: " << static_cast<int>(snapPos);
        return BACKEND_FAILURE;
    }
    const std::string name = FragmentSnap::GetSnapPosFileName(path, snapId, snapPos);
    TXC::RedundantFileHandle files;
    // The test expects success when the copy is already gone, so repeating the call does not fail.
    if (!files.DeleteFileByPath(name)) {
        DVK_LOG(ERR, LogModule::kFragmentSnapManager) << "Delete copy file  failed. name: " << name;
        return BACKEND_FAILURE;
    }
    return BACKEND_SUCCESS;
}

// Tells whether the neighbour at snapPosId still uses the block. It answers true when the
// neighbour's element for the same disk and index names blockSnapId as owner. It answers false for
// no snap on that side, no such index or another owner. It is undecided when the neighbour is not
// open or its element cannot be read. Both delete methods treat undecided as failure and true as
// keep.
boost::logic::tribool FragmentSnapManager::CheckBlockQuoted(const std::string& path, const SNAPPOSID& snapPosId,
                                                            const boost::uuids::uuid& diskId,
                                                            const boost::uuids::uuid& blockSnapId,
                                                            const uint64_t& blockId)
{
    // A nil id means no snap on this side of the chain, so nothing there can quote the block.
    if (snapPosId._snapId.is_nil()) {
        DVK_LOG(TRACE, LogModule::kFragmentSnapManager)
            << "no neighbour at snap pos: " << static_cast<int>(snapPosId._pos);
        return false;
    }
    const std::shared_ptr<FragmentSnap> neighbour = GetFragmentSnap(path, snapPosId._snapId, snapPosId._pos);
    // A neighbour that is not open may still use the block: undecided, so
    // that no caller deletes it.
    if (neighbour == nullptr) {
        DVK_LOG(ERR, LogModule::kFragmentSnapManager)
            << "snap id: " << snapPosId._snapId << " snap pos:" << static_cast<int>(snapPosId._pos) << " not found.";
        return boost::logic::indeterminate;
    }
    // A neighbour whose map for this disk has no element at blockId cannot name the block. E.g. a
    // prev map of five elements answers false for index 5 without reading an element.
    if (blockId >= neighbour->GetBlocksCounts(diskId)) {
        DVK_LOG(INFO, LogModule::kFragmentSnapManager)
            << "the neighbour has no block " << blockId << " of disk " << diskId;
        return false;
    }
    BlockElement element;
    if (neighbour->GetBlockElement(diskId, blockId, element) != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kFragmentSnapManager) << "get block element failed.";
        return boost::logic::indeterminate;
    }
    // Only an equal owner at the same index counts as a quote; the same owner at another index is
    // not looked for.
    if (element.m_BlockName != blockSnapId) {
        return false;
    }
    DVK_LOG(TRACE, LogModule::kFragmentSnapManager)
        << "block " << blockId << " is quoted by snap id: " << snapPosId._snapId
        << " snap pos:" << static_cast<int>(snapPosId._pos);
    return true;
}

// Deletes one block of snapId's disk unless a neighbour still quotes it. The owner, bucket and
// saved size come from snapId's own element, so the object named is built from the element's owner
// rather than from snapId.
BackEndRetCode FragmentSnapManager::DeleteBlock(const std::string& path, const boost::uuids::uuid& snapId,
                                                const SNAPPOSID& prevSnapPosId, const SNAPPOSID& nextSnapPosId,
                                                const boost::uuids::uuid& diskId, const uint64_t& blockId)
{
    DVK_LOG(TRACE, LogModule::kFragmentSnapManager)
        << "DeleteBlock snap id: " << snapId << ", disk id: " << diskId << ", block id: " << blockId;
    // The snap itself is looked up under DEFAULT_SNAP; its neighbours enter only through
    // prevSnapPosId and nextSnapPosId, which name position copies.
    const std::shared_ptr<FragmentSnap> snap = GetFragmentSnap(path, snapId, DEFAULT_SNAP);
    if (snap == nullptr) {
        DVK_LOG(ERR, LogModule::kFragmentSnapManager) << "snap id: " << snapId << " not found.";
        return BACKEND_FAILURE;
    }
    BlockInfoInSnap block;
    block.blockId = blockId;
    // Past the block map the snap's own object is meant; no neighbour can
    // name it.
    if (blockId >= snap->GetBlocksCounts(diskId)) {
        // Only the id and the snap's own id are set, so bucket and real size keep
        // BlockInfoInSnap's defaults. The test sees bucket 0 and no growth of GetDeleteSize on
        // this path.
        block.blockSnapId = snapId;
        return snap->DeleteBlock(diskId, block);
    }
    BlockElement element;
    if (snap->GetBlockElement(diskId, blockId, element) != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kFragmentSnapManager) << "get block element failed.";
        return BACKEND_FAILURE;
    }
    // A nil or zero owner names no stored object, so nothing is deleted and no neighbour is asked.
    if (IsNilOrZeroOwner(element.m_BlockName)) {
        DVK_LOG(DEBUG, LogModule::kFragmentSnapManager) << "block is nil or zero.";
        return BACKEND_SUCCESS;
    }
    // Prev is asked before next. A quote from prev returns at once and next is never consulted,
    // but an undecided prev fails the call even where next would have quoted the block.
    for (const SNAPPOSID* neighbour : {&prevSnapPosId, &nextSnapPosId}) {
        const boost::logic::tribool quoted = CheckBlockQuoted(path, *neighbour, diskId, element.m_BlockName, blockId);
        if (boost::logic::indeterminate(quoted)) {
            DVK_LOG(ERR, LogModule::kFragmentSnapManager) << "check block quoted failed: " << blockId;
            return BACKEND_FAILURE;
        }
        if (quoted) {
            DVK_LOG(DEBUG, LogModule::kFragmentSnapManager) << "can't delete this block, it is quoted: " << blockId;
            return BACKEND_SUCCESS;
        }
    }
    // Neither side quotes the block: the element's owner, bucket and saved size describe the
    // object to remove.
    block.blockSnapId = element.m_BlockName;
    block.blockBucket = element.m_bucketIdx;
    block.blockRealSize = element.m_saveSize;
    return snap->DeleteBlock(diskId, block);
}

// Range form of DeleteBlock over [startBlockId, startBlockId + blockCounts), applying the same
// per-index rules and then handing every unquoted block to the snap in one DeleteBlocks call. It
// returns true when nothing is left to delete, including for a count of zero.
bool FragmentSnapManager::DeleteBlocks(const std::string& path, const boost::uuids::uuid& snapId,
                                       const SNAPPOSID& prevSnapPos, const SNAPPOSID& nextSnapPos,
                                       const boost::uuids::uuid& diskId, const uint64_t& startBlockId,
                                       const uint64_t& blockCounts)
{
    DVK_LOG(TRACE, LogModule::kFragmentSnapManager) << "DeleteBlocks snap id: " << snapId << ", disk id: " << diskId
                                                    << ", start: " << startBlockId << ", count: " << blockCounts;
    const std::shared_ptr<FragmentSnap> snap = GetFragmentSnap(path, snapId, DEFAULT_SNAP);
    if (snap == nullptr) {
        DVK_LOG(ERR, LogModule::kFragmentSnapManager) << "snap id: " << snapId << " not found.";
        return false;
    }
    // Everything is decided before anything is deleted: a failure part way
    // deletes nothing. An index past the disk's end fails its element read.
    std::vector<BlockInfoInSnap> blocks;
    for (uint64_t n = 0; n < blockCounts; ++n) {
        const uint64_t index = startBlockId + n;
        BlockElement element;
        // Unlike DeleteBlock, which names the snap's own object past the map, this path returns
        // false with no batch sent.
        if (snap->GetBlockElement(diskId, index, element) != BACKEND_SUCCESS) {
            DVK_LOG(ERR, LogModule::kFragmentSnapManager) << "get block element failed.";
            return false;
        }
        if (IsNilOrZeroOwner(element.m_BlockName)) {
            DVK_LOG(DEBUG, LogModule::kFragmentSnapManager) << index << " is nil or zero.";
            continue;
        }
        // Set when either side quotes the index; the inner loop stops at the first quote, so next
        // is not asked once prev quotes.
        bool quoted = false;
        for (const SNAPPOSID* neighbour : {&prevSnapPos, &nextSnapPos}) {
            const boost::logic::tribool answer =
                CheckBlockQuoted(path, *neighbour, diskId, element.m_BlockName, index);
            if (boost::logic::indeterminate(answer)) {
                DVK_LOG(ERR, LogModule::kFragmentSnapManager) << "check block quoted failed: " << index;
                return false;
            }
            if (answer) {
                DVK_LOG(DEBUG, LogModule::kFragmentSnapManager)
                    << index << "can't delete this block, it is quoted: " << neighbour->_snapId << " "
                    << static_cast<int>(neighbour->_pos);
                quoted = true;
                break;
            }
        }
        if (!quoted) {
            BlockInfoInSnap block;
            block.blockId = index;
            block.blockSnapId = element.m_BlockName;
            block.blockBucket = element.m_bucketIdx;
            block.blockRealSize = element.m_saveSize;
            blocks.push_back(block);
        }
    }
    // Every index was nil, zero or quoted: no batch is sent and the call counts as done.
    if (blocks.empty()) {
        return true;
    }
    // The deduplicating layouts name their objects in the form of version 1.
    const uint8_t version = snap->IsDedupeLayout() ? 1 : static_cast<uint8_t>(snap->GetSnapVersion());
    // The layout test overrides the snap's stored version; the tests expect 3 for file-space
    // images and 1 for a deduplicated one. The vector is moved, so blocks is not usable after this
    // call.
    return snap->DeleteBlocks(diskId, std::move(blocks), version);
}
