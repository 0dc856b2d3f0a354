// Replication of an image into another repository: the exporting snap hands
// out its snap file, block maps, block objects and metadata fingerprints;
// the importing snap is made from the exported bytes and then loads them.
#include "snap.h"

#include "backend_ss.h"
#include "log_proxy.h"
#include "md_object.h"
#include "nothrow_array.h"
#include "snap_crc_file.h"
#include "task_err_message.h"

#include <boost/uuid/uuid_io.hpp>

#include <sys/stat.h>

namespace {

const char kModule[] = "SnapStore";

}  // namespace

SnapStoreRetCode Snap::GetSnapSize(uint64_t& size)
{
    std::string name;
    GetFileName(m_path, m_snapId, name, SAVE_SNAP, "");
    struct stat st {};
    const BackEndRetCode rc = BackendSS::GetInstance()->StatMDObject(m_handle, name, &st);
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, kModule) << "StatMDObject failed. filePath = " << name;
        return rc == BACKEND_NOT_EXIST ? FAILURE : IO_ERROR;
    }
    size = static_cast<uint64_t>(st.st_size);
    return SUCCESS;
}

SnapStoreRetCode Snap::GetSnapMap(uint64_t size, unsigned char* buffer)
{
    if (buffer == nullptr && size != 0) {
        DVK_LOG(ERR, kModule) << "GetSnapMap refused: no buffer for " << size << " bytes.";
        return FAILURE;
    }
    std::string name;
    GetFileName(m_path, m_snapId, name, SAVE_SNAP, "");
    MDObject file(m_handle, name);
    const BackEndRetCode opened = file.Open("r");
    if (opened != BACKEND_SUCCESS) {
        DVK_LOG(ERR, kModule) << "OpenMDObject failed. fileName = " << name;
        return BackEndToSnapStoreRetCode(opened);
    }
    size_t read = 0;
    const BackEndRetCode rc = file.Read(buffer, 1, size, read);
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, kModule) << "ReadMDObject failed. fileName = " << name;
        return BackEndToSnapStoreRetCode(rc);
    }
    // The caller sends the bytes as the whole snap file: fewer than asked
    // would make a cut copy of it.
    if (read != size) {
        DVK_LOG(ERR, kModule) << "Exception case: " << name << "Size:" << size << "realSize:" << read;
        return EOF_REACHED;
    }
    return SUCCESS;
}

std::unique_ptr<Snap> Snap::CreateNew(boost::uuids::uuid snapId, bool doCRC, BackendType type,
                                      const std::string& accumulatorScope, const std::string& path, uint64_t size,
                                      const unsigned char* buffer, bool updateSize)
{
    // The bytes come from another repository: only a whole snap file, as its
    // own counts describe it, may become this repository's.
    if (buffer == nullptr || !IsWholeSnapFile(buffer, size)) {
        DVK_LOG(ERR, kModule) << "the replicated snap file of " << snapId << " (" << size
                              << " bytes) does not match its own header.";
        return nullptr;
    }
    std::unique_ptr<Snap> tmp(new (std::nothrow) Snap);
    if (tmp == nullptr) {
        SetTaskErrDetail("alloc memory failed");
        DVK_LOG(ERR, kModule) << "allocating (new Snap) failed";
        return nullptr;
    }
    tmp->m_snapId = snapId;
    tmp->m_path = path;
    tmp->m_type = type;
    tmp->m_neighbours.next.type = type;
    tmp->m_DoCRC = doCRC;
    tmp->m_writeSnapVersion = 1;
    std::string name;
    GetFileName(path, snapId, name, SAVE_SNAP, "");

    if (BackendSS::GetInstance()->OpenHandle(path, accumulatorScope, type, tmp->m_handle, updateSize) !=
        BACKEND_SUCCESS) {
        DVK_LOG(ERR, "BackendSS") << "BackendSS::OpenHandle failed";
        return nullptr;
    }
    {
        MDObject file(tmp->m_handle, name);
        if (file.Open("w") != BACKEND_SUCCESS) {
            DVK_LOG(ERR, kModule) << "OpenMDObject failed. fileName = " << name;
            tmp->CloseHandleAfterFailure();
            return nullptr;
        }
        if (file.Write(buffer, 1, size) != BACKEND_SUCCESS) {
            DVK_LOG(ERR, kModule) << "WriteMDObject failed. fileName= " << name;
            file.Close();
            tmp->CloseHandleAfterFailure();
            return nullptr;
        }
        // The close stores the file on object storage.
        if (file.Close() != BACKEND_SUCCESS) {
            DVK_LOG(ERR, kModule) << "CloseMDObject failed. file: " << name;
            tmp->CloseHandleAfterFailure();
            return nullptr;
        }
    }
    if (tmp->GenFileCrcOfFile(GetCRCSnapFileName(path, snapId), name, true) != SUCCESS) {
        DVK_LOG(ERR, kModule) << "GenFileCrcOfFile failed! with file: " << name;
        tmp->CloseHandleAfterFailure();
        return nullptr;
    }
    return tmp;
}

bool Snap::initBlockMapForRep(boost::uuids::uuid snapId, const std::string& /*diskDescription*/)
{
    boost::uuids::uuid fileSnapId = {};
    BackendType fileType = FileSpace;
    if (LoadSnap(snapId, m_numDisks, fileSnapId, fileType, m_disksMap, false, "") != SUCCESS) {
        DVK_LOG(ERR, kModule) << "LoadBlockMaps failed";
        return false;
    }
    return true;
}

void Snap::copyDiskMapForRep(DisksMap& disksMap) const
{
    if (CLogger::GetInstance().IsEnabled(TRACE)) {
        for (const auto& disk : m_disksMap) {
            DVK_LOG(TRACE, kModule) << "diskId:" << disk.first;
            for (uint64_t i = 0; i < disk.second->_GetSize(); ++i) {
                DVK_LOG(TRACE, kModule) << "blockId:" << i << " blockName:" << disk.second->GetBlockSnap(i);
            }
        }
    }
    disksMap = m_disksMap;
}

bool Snap::GetReplicateBlock(boost::uuids::uuid diskId, std::shared_ptr<BlockMap>& blockMap) const
{
    const auto found = m_disksMap.find(diskId);
    if (found == m_disksMap.end()) {
        DVK_LOG(ERR, kModule) << "diskId: " << diskId << ", current snapId: " << m_snapId << "found fail";
        blockMap.reset();
        return false;
    }
    DVK_LOG(DEBUG, kModule) << "diskId: " << diskId << ", current snapId: " << m_snapId;
    blockMap = found->second;
    return true;
}

SnapStoreRetCode Snap::ReadBlockForRep(boost::uuids::uuid diskId, boost::uuids::uuid ownerId,
                                       BlockInfo& blockInfo) const
{
    const BlockMap* map = FindBlock(diskId, blockInfo.blockId);
    if (map == nullptr) {
        SetTaskErrDetail("restore invalid disk");
        DVK_LOG(ERR, kModule) << "ReadBlock failed, disk id not found.";
        return FAILURE;
    }
    if (!PrepareBlockRead(*map, ownerId, diskId, blockInfo.blockId, blockInfo)) {
        return FAILURE;
    }
    if (BackendSS::GetInstance()->ReadObject(m_handle, blockInfo) != BACKEND_SUCCESS) {
        DVK_LOG(ERR, kModule) << "ReadBlock BackendSS::ReadObject failed";
        return FAILURE;
    }
    return SUCCESS;
}

bool Snap::GetCRCMetadata(uint32_t& crcOvf, uint32_t& crcDisksOvf, uint32_t& crcSnap) const
{
    const struct {
        std::string name;
        uint32_t& crc;
    } sideFiles[] = {
        {GetCRCOvfName(m_path, m_snapId), crcOvf},
        {GetCRCDisksOvfName(m_path, m_snapId), crcDisksOvf},
        {GetCRCSnapFileName(m_path, m_snapId), crcSnap},
    };
    for (const auto& sideFile : sideFiles) {
        if (!GetCrcOfFile(sideFile.name, sideFile.crc)) {
            DVK_LOG(ERR, kModule) << "CRC Failed! On metatdata file: " << sideFile.name;
            return false;
        }
    }
    return true;
}

bool Snap::GetCrcOfFile(const std::string& filePath, uint32_t& crc) const
{
    const SnapCrcFile crcFile(m_handle);
    struct stat st {};
    if (crcFile.GenFileCrcInit(filePath, &st) != SUCCESS) {
        return false;
    }
    MDObject file(m_handle, filePath);
    const BackEndRetCode opened = file.Open("r");
    if (opened != BACKEND_SUCCESS) {
        DVK_LOG(ERR, kModule) << "OpenMDObject failed. filePath = " << filePath << " Ret:" << opened;
        return false;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    const std::unique_ptr<char[]> contents = NewUniqueArray<char>(size);
    if (!contents) {
        SetTaskErrDetail("alloc memory failed");
        DVK_LOG(ERR, kModule) << "Allocate buffer failed! with size: " << size << " bytes";
        return false;
    }
    size_t read = 0;
    const SnapStoreRetCode rc = crcFile.ReadCRCFromFile(read, size, file, contents.get(), crc);
    if (rc != SUCCESS) {
        DVK_LOG(ERR, kModule) << "Fail read crc, ret:" << rc;
        return false;
    }
    return true;
}

SnapStoreRetCode Snap::ReadMissDataForRep(boost::uuids::uuid /*diskId*/, boost::uuids::uuid /*ownerId*/,
                                          uint64_t /*blockId*/, std::vector<unsigned char>& /*blockMetadata*/,
                                          std::vector<unsigned char>& /*missingHashes*/,
                                          std::vector<unsigned char>& /*missingData*/) const
{
    return FAILURE;
}

SnapStoreRetCode Snap::ReadBlockMetaDataForRep(boost::uuids::uuid /*diskId*/, boost::uuids::uuid /*ownerId*/,
                                               uint64_t /*blockId*/,
                                               std::vector<unsigned char>& /*blockMetadata*/) const
{
    return FAILURE;
}
