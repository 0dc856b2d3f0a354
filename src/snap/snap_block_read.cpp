// Reading one block of a snap back, and classifying a block without reading
// it. The disk's block map decides: never backed up, a zero block, or data
// in the object of the owner snap.
#include "snap.h"

#include "backend_ss.h"
#include "log_proxy.h"
#include "securec.h"
#include "task_err_message.h"

#include <boost/uuid/uuid_io.hpp>

namespace {

const char kModule[] = "SnapStore";

}  // namespace

int Snap::ReadBlock(boost::uuids::uuid diskId, BlockInfo& blockInfo) const
{
    const uint64_t index = blockInfo.blockId;
    const BlockMap* map = FindBlock(diskId, index);
    if (map == nullptr) {
        SetTaskErrDetail("restore invalid disk");
        DVK_LOG(ERR, kModule) << "ReadBlock failed, disk id not found. id=" << diskId;
        return -1;
    }
    const boost::uuids::uuid owner = map->GetBlockSnap(index);
    if (owner.is_nil()) {
        SetTaskErrDetail("restore not backup data");
        DVK_LOG(TRACE, kModule) << "Legally no version of block " << index << " in disk " << diskId
                                << " exist in the system.";
        return BACKEND_BLOCK_NOT_BACKEDUP;
    }
    if (map->IsZeroBlock(index)) {
        DVK_LOG(DEBUG, kModule) << "Read a zero block.";
        memset_s(blockInfo.blockDataBuffer, blockInfo.bufferSize, 0, blockInfo.bufferSize);
        return 0;
    }
    std::string name;
    if (!GetBlockName(owner, diskId, index, name)) {
        DVK_LOG(ERR, kModule) << "GetBlockName failed";
        return -1;
    }
    blockInfo.blockName = name;
    blockInfo.bucketNum = map->GetBlockBucketNum(index);
    // A snap created in this process was never loaded from its file: its
    // blocks are in the version it writes.
    blockInfo.snapVersion = m_readSnapVersion != kSnapVersionUnset ? m_readSnapVersion : m_writeSnapVersion;
    blockInfo.blockRealSize = map->GetBlockSize(index);
    map->GetBlockPartSize(index, blockInfo.blockPart0RealSize, blockInfo.blockPart1RealSize,
                          blockInfo.blockPart2RealSize);
    const BackEndRetCode rv = BackendSS::GetInstance()->ReadObject(m_handle, blockInfo);
    if (rv != BACKEND_SUCCESS) {
        DVK_LOG(ERR, kModule) << "ReadBlock BackendSS::ReadObject failed, rv:" << rv;
        return rv;
    }
    return 0;
}

int Snap::CheckBlockPropertyBeforeRead(const boost::uuids::uuid& diskId, const uint64_t& blockId) const
{
    const BlockMap* map = FindBlock(diskId, blockId);
    if (map == nullptr) {
        DVK_LOG(ERR, kModule) << "not found this disk:" << diskId;
        return BACKEND_FAILURE;
    }
    if (map->IsNilBlock(blockId)) {
        DVK_LOG(TRACE, kModule) << "BlockID: " << blockId << " in disk " << diskId << " not backup.";
        return BACKEND_BLOCK_NOT_BACKEDUP;
    }
    if (map->IsZeroBlock(blockId)) {
        DVK_LOG(TRACE, kModule) << "BlockID: " << blockId << " in disk " << diskId << "is a zero block.";
        return BACKEND_ZERO_BLOCK;
    }
    return 0;
}
