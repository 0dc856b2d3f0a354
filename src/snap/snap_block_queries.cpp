// Questions about single blocks of an open snap, answered from its block
// maps, and the requests that concern the snap's statistics in the backend.
#include "snap.h"

#include "backend_ss.h"
#include "log_proxy.h"
#include "task_err_message.h"

#include <boost/uuid/uuid_io.hpp>

#include <ios>

namespace {

const char kModule[] = "SnapStore";

}  // namespace

const BlockMap* Snap::FindBlock(boost::uuids::uuid diskId, uint64_t blockId) const
{
    const auto it = m_disksMap.find(diskId);
    if (it == m_disksMap.end() || !it->second || blockId >= it->second->_GetNBlocks()) {
        return nullptr;
    }
    return it->second.get();
}

SnapStoreRetCode Snap::GetBlockAttributes(boost::uuids::uuid diskId, uint64_t blockId,
                                          BlockAttribute_S& blockAttributes) const
{
    const BlockMap* map = FindBlock(diskId, blockId);
    if (map == nullptr) {
        DVK_LOG(ERR, kModule) << "CheckZeroBlock failed, disk id not found.";
        return FAILURE;
    }
    blockAttributes.hasDataBlock = 1;
    blockAttributes.isZeroBlock = 0;
    if (map->IsNilBlock(blockId)) {
        blockAttributes.hasDataBlock = 0;
    } else if (map->IsZeroBlock(blockId)) {
        blockAttributes.isZeroBlock = 1;
    }
    return SUCCESS;
}

SnapStoreRetCode Snap::GetBlockSnapID(boost::uuids::uuid diskId, uint64_t blockId,
                                      boost::uuids::uuid& blockSnapId) const
{
    const BlockMap* map = FindBlock(diskId, blockId);
    if (map == nullptr) {
        SetTaskErrDetail("restore invalid disk");
        DVK_LOG(ERR, kModule) << "ReadBlock failed, disk id not found.";
        return FAILURE;
    }
    blockSnapId = map->GetBlockSnap(blockId);
    return SUCCESS;
}

SnapStoreRetCode Snap::GetBlockSnapCRC(boost::uuids::uuid diskId, uint64_t blockId, uint32_t& crc32) const
{
    const BlockMap* map = FindBlock(diskId, blockId);
    if (map == nullptr) {
        SetTaskErrDetail("disk not back up");
        DVK_LOG(ERR, kModule) << "GetBlockSnapCRC failed, disk id not found";
        return DOES_NOT_EXIST;
    }
    if (map->GetBlockSnapAndCrc(blockId, crc32).is_nil()) {
        DVK_LOG(TRACE, kModule) << "Legally, no version of block " << blockId << " in disk " << diskId;
    }
    DVK_LOG(ERR, kModule) << "originalCRC = " << std::hex << crc32;
    return SUCCESS;
}

SnapStoreRetCode Snap::CheckMDObject(const std::string& path) const
{
    const BackEndRetCode rv = BackendSS::GetInstance()->CheckMDObject(m_handle, path);
    if (rv == BACKEND_SUCCESS) {
        return SUCCESS;
    }
    SnapStoreRetCode mapped = FAILURE;
    if (rv == BACKEND_ERROR_IO_ERROR) {
        mapped = IO_ERROR;
    } else if (rv == BACKEND_FS_BLOCK_NOT_FOUND || rv == BACKEND_NOT_EXIST) {
        mapped = DOES_NOT_EXIST;
    }
    DVK_LOG(ERR, kModule) << "Quick Check Block BackendSS::CheckObj failed with error: " << mapped
                          << ", rv: " << rv;
    return mapped;
}

SnapStoreRetCode Snap::ReviseChainSize(uint32_t operateType)
{
    DVK_LOG(DEBUG, kModule) << "ReviseChainSize operateType: " << operateType;
    if (BackendSS::GetInstance()->ReviseChainSize(m_handle, operateType, boost::uuids::to_string(m_snapId)) !=
        BACKEND_SUCCESS) {
        return FAILURE;
    }
    DVK_LOG(DEBUG, kModule) << "ReviseChainSize end.";
    return SUCCESS;
}
