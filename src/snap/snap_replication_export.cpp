// The exporting side of a replication: the snap file, the block maps, the
// block objects and the metadata fingerprints of an open snap.
#include "snap_replication_export.h"

#include "log_module.h"
#include "snap.h"

#include "backend_ss.h"
#include "log_proxy.h"
#include "md_object.h"
#include "nothrow_array.h"
#include "snap_crc_file.h"
#include "task_err_message.h"

#include <boost/uuid/uuid_io.hpp>

#include <sys/stat.h>

// Takes the size of the stored snap file from the backend's stat of it. A missing file gives
// FAILURE, any other backend error gives IO_ERROR, and size is set only on success.
SnapStoreRetCode SnapReplicationExport::GetSnapSize(uint64_t& size) const
{
    std::string name;
    Snap::GetFileName(m_snap.GetPath(), m_snap.GetSnapId(), name, SAVE_SNAP, "");
    struct stat st {};
    const BackEndRetCode rc = BackendSS::GetInstance()->StatMDObject(m_snap.GetHandle(), name, &st);
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "StatMDObject failed. filePath = " << name;
        return rc == BACKEND_NOT_EXIST ? FAILURE : IO_ERROR;
    }
    size = static_cast<uint64_t>(st.st_size);
    return SUCCESS;
}

// Expects size from GetSnapSize and a buffer of at least that many bytes; a null buffer is
// accepted only when size is 0. If the file changed in between, for example size 1000 but only 900
// bytes read, the result is EOF_REACHED.
SnapStoreRetCode SnapReplicationExport::GetSnapMap(uint64_t size, unsigned char* buffer) const
{
    if (buffer == nullptr && size != 0) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "GetSnapMap refused: no buffer for " << size << " bytes.";
        return FAILURE;
    }
    std::string name;
    Snap::GetFileName(m_snap.GetPath(), m_snap.GetSnapId(), name, SAVE_SNAP, "");
    MDObject file(m_snap.GetHandle(), name);
    const BackEndRetCode opened = file.Open("r");
    if (opened != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "OpenMDObject failed. fileName = " << name;
        // Backend codes are translated rather than folded into FAILURE, so the caller can tell the
        // kinds of failure apart.
        return BackEndToSnapStoreRetCode(opened);
    }
    size_t read = 0;
    const BackEndRetCode rc = file.Read(buffer, 1, size, read);
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "ReadMDObject failed. fileName = " << name;
        return BackEndToSnapStoreRetCode(rc);
    }
    // The caller sends the bytes as the whole snap file: fewer than asked
    // would make a cut copy of it.
    if (read != size) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "Exception case: " << name << "Size:" << size << "realSize:" << read;
        return EOF_REACHED;
    }
    return SUCCESS;
}

void SnapReplicationExport::copyDiskMapForRep(DisksMap& disksMap) const
{
    // The per-block trace loop runs only when TRACE is enabled, since it walks every block of
    // every disk.
    if (CLogger::GetInstance().IsEnabled(TRACE)) {
        for (const auto& disk : m_snap.GetDisksMap()) {
            DVK_LOG(TRACE, LogModule::kSnapStore) << "diskId:" << disk.first;
            for (uint64_t i = 0; i < disk.second->_GetSize(); ++i) {
                DVK_LOG(TRACE, LogModule::kSnapStore)
                    << "blockId:" << i << " blockName:" << disk.second->GetBlockSnap(i);
            }
        }
    }
    // The copy holds the same BlockMap pointers as the snap's map, so the caller shares the block
    // maps rather than owning copies of them.
    disksMap = m_snap.GetDisksMap();
}

bool SnapReplicationExport::GetReplicateBlock(boost::uuids::uuid diskId, std::shared_ptr<BlockMap>& blockMap) const
{
    const auto found = m_snap.GetDisksMap().find(diskId);
    if (found == m_snap.GetDisksMap().end()) {
        DVK_LOG(ERR, LogModule::kSnapStore)
            << "diskId: " << diskId << ", current snapId: " << m_snap.GetSnapId() << "found fail";
        // Cleared on a miss so the caller cannot go on using a map left over from an earlier disk.
        blockMap.reset();
        return false;
    }
    DVK_LOG(DEBUG, LogModule::kSnapStore) << "diskId: " << diskId << ", current snapId: " << m_snap.GetSnapId();
    // Shares ownership of the snap's own map, so later changes to it are seen through this
    // pointer.
    blockMap = found->second;
    return true;
}

SnapStoreRetCode SnapReplicationExport::ReadBlockForRep(boost::uuids::uuid diskId, boost::uuids::uuid ownerId,
                                                        BlockInfo& blockInfo) const
{
    // The caller sets blockInfo.blockId beforehand. It selects the disk's map here and is passed
    // to PrepareBlockRead, after which ReadObject reads the block object through the snap's handle
    // into blockInfo.
    const BlockMap* map = m_snap.FindBlock(diskId, blockInfo.blockId);
    if (map == nullptr) {
        SetTaskErrDetail("restore invalid disk");
        DVK_LOG(ERR, LogModule::kSnapStore) << "ReadBlock failed, disk id not found.";
        return FAILURE;
    }
    if (!m_snap.PrepareBlockRead(*map, ownerId, diskId, blockInfo.blockId, blockInfo)) {
        return FAILURE;
    }
    if (BackendSS::GetInstance()->ReadObject(m_snap.GetHandle(), blockInfo) != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "ReadBlock BackendSS::ReadObject failed";
        return FAILURE;
    }
    return SUCCESS;
}

bool SnapReplicationExport::GetCRCMetadata(uint32_t& crcOvf, uint32_t& crcDisksOvf, uint32_t& crcSnap) const
{
    // Binds each side file's name to the output it fills, in the order ovf, disks ovf, snap file.
    const struct {
        std::string name;
        uint32_t& crc;
    } sideFiles[] = {
        {Snap::GetCRCOvfName(m_snap.GetPath(), m_snap.GetSnapId()), crcOvf},
        {Snap::GetCRCDisksOvfName(m_snap.GetPath(), m_snap.GetSnapId()), crcDisksOvf},
        {Snap::GetCRCSnapFileName(m_snap.GetPath(), m_snap.GetSnapId()), crcSnap},
    };
    // Stops at the first failing file. For example, if the disks ovf CRC fails, crcOvf is already
    // set and crcSnap is left as it was.
    for (const auto& sideFile : sideFiles) {
        if (!GetCrcOfFile(sideFile.name, sideFile.crc)) {
            DVK_LOG(ERR, LogModule::kSnapStore) << "CRC Failed! On metatdata file: " << sideFile.name;
            return false;
        }
    }
    return true;
}

bool SnapReplicationExport::GetCrcOfFile(const std::string& filePath, uint32_t& crc) const
{
    // GenFileCrcInit fills st for the file, and its size sets the buffer that ReadCRCFromFile
    // reads the file into before it yields crc.
    const SnapCrcFile crcFile(m_snap.GetHandle());
    struct stat st {};
    if (crcFile.GenFileCrcInit(filePath, &st) != SUCCESS) {
        return false;
    }
    MDObject file(m_snap.GetHandle(), filePath);
    const BackEndRetCode opened = file.Open("r");
    if (opened != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "OpenMDObject failed. filePath = " << filePath << " Ret:" << opened;
        return false;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    const std::unique_ptr<char[]> contents = NewUniqueArray<char>(size);
    if (!contents) {
        SetTaskErrDetail("alloc memory failed");
        DVK_LOG(ERR, LogModule::kSnapStore) << "Allocate buffer failed! with size: " << size << " bytes";
        return false;
    }
    size_t read = 0;
    const SnapStoreRetCode rc = crcFile.ReadCRCFromFile(read, size, file, contents.get(), crc);
    if (rc != SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "Fail read crc, ret:" << rc;
        return false;
    }
    return true;
}
