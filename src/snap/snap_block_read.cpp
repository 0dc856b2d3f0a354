// Reading one block of a snap back, and classifying a block without reading
// it. The disk's block map decides: never backed up, a zero block, or data
// in the object of the owner snap.
#include "snap.h"

#include "backend_ss.h"
#include "log_module.h"
#include "log_proxy.h"
#include "securec.h"
#include "task_err_message.h"

#include <boost/uuid/uuid_io.hpp>

// Reads one block back, or only classifies it, using this snap's block map for the disk. A nil
// owner means never backed up, the zero-block owner means zeros, and any other owner names an
// object that ReadObject fetches through m_handle. PrepareBlockRead fills the request from the
// map's element, taking the layout version from BlockReadVersion, which falls back to the write
// version when none was read from a file.
uint8_t Snap::BlockReadVersion() const
{
    // A snap created in this process was never loaded from its file: its
    // blocks are in the version it writes.
    return m_readSnapVersion != kSnapVersionUnset ? m_readSnapVersion : m_writeSnapVersion;
}

bool Snap::PrepareBlockRead(const BlockMap& map, boost::uuids::uuid owner, boost::uuids::uuid diskId,
                            uint64_t blockId, BlockInfo& blockInfo) const
{
    // The object is named after the owner snap, so a block inherited from an older snap is read
    // from that snap's object.
    if (!GetBlockName(owner, diskId, blockId, blockInfo.blockName)) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "GetBlockName failed";
        return false;
    }
    blockInfo.bucketNum = map.GetBlockBucketNum(blockId);
    blockInfo.snapVersion = BlockReadVersion();
    // The stored size, the three part sizes and the bucket all come from this snap's element, and
    // the backend reads with these values.
    blockInfo.blockRealSize = map.GetBlockSize(blockId);
    map.GetBlockPartSize(blockId, blockInfo.blockPart0RealSize, blockInfo.blockPart1RealSize,
                         blockInfo.blockPart2RealSize);
    return true;
}

int Snap::ReadBlock(boost::uuids::uuid diskId, BlockInfo& blockInfo) const
{
    const uint64_t index = blockInfo.blockId;
    const BlockMap* map = FindBlock(diskId, index);
    if (map == nullptr) {
        SetTaskErrDetail("restore invalid disk");
        DVK_LOG(ERR, LogModule::kSnapStore) << "ReadBlock failed, disk id not found. id=" << diskId;
        return -1;
    }
    const boost::uuids::uuid owner = map->GetBlockSnap(index);
    if (owner.is_nil()) {
        SetTaskErrDetail("restore not backup data");
        DVK_LOG(TRACE, LogModule::kSnapStore)
            << "Legally no version of block " << index << " in disk " << diskId << " exist in the system.";
        return BACKEND_BLOCK_NOT_BACKEDUP;
    }
    // A zero block is answered without the backend: exactly bufferSize bytes are cleared, and
    // blockRealSize and blockName stay untouched.
    if (owner == ZeroBlockSnapId()) {
        DVK_LOG(DEBUG, LogModule::kSnapStore) << "Read a zero block.";
        memset_s(blockInfo.blockDataBuffer, blockInfo.bufferSize, 0, blockInfo.bufferSize);
        return 0;
    }
    if (!PrepareBlockRead(*map, owner, diskId, index, blockInfo)) {
        return -1;
    }
    const BackEndRetCode rv = BackendSS::GetInstance()->ReadObject(m_handle, blockInfo);
    if (rv != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "ReadBlock BackendSS::ReadObject failed, rv:" << rv;
        // A backend failure is returned as the backend's own code, e.g. BACKEND_ERROR_IO_ERROR,
        // not as -1.
        return rv;
    }
    return 0;
}

// Classifies a block without reading it. Checks are made in order: BACKEND_FAILURE for an unknown
// disk or out-of-range index, then not backed up, then zero block, otherwise 0.
int Snap::CheckBlockPropertyBeforeRead(const boost::uuids::uuid& diskId, const uint64_t& blockId) const
{
    const BlockMap* map = FindBlock(diskId, blockId);
    if (map == nullptr) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "not found this disk:" << diskId;
        return BACKEND_FAILURE;
    }
    if (map->IsNilBlock(blockId)) {
        DVK_LOG(TRACE, LogModule::kSnapStore) << "BlockID: " << blockId << " in disk " << diskId << " not backup.";
        return BACKEND_BLOCK_NOT_BACKEDUP;
    }
    if (map->IsZeroBlock(blockId)) {
        DVK_LOG(TRACE, LogModule::kSnapStore) << "BlockID: " << blockId << " in disk " << diskId << "is a zero block.";
        return BACKEND_ZERO_BLOCK;
    }
    return 0;
}
