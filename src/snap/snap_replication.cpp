// Replication of an image into another repository: the importing snap is
// made from the exported bytes and then loads them; the exporting side is
// SnapReplicationExport's, to which the snap forwards.
#include "snap.h"

#include "log_module.h"
#include "snap_replication_export.h"

#include "backend_ss.h"
#include "log_proxy.h"
#include "md_object.h"
#include "task_err_message.h"

#include <boost/uuid/uuid_io.hpp>

// Only after the bytes are written, the file is closed and its CRC side file is made does this
// return the snap, with its backend handle still open. Any failure returns nullptr, and once the
// handle is open each failure first closes it through CloseHandleAfterFailure.
std::unique_ptr<Snap> Snap::CreateNew(boost::uuids::uuid snapId, bool doCRC, BackendType type,
                                      const std::string& accumulatorScope, const std::string& path, uint64_t size,
                                      const unsigned char* buffer, bool updateSize)
{
    // The bytes come from another repository: only a whole snap file, as its
    // own counts describe it, may become this repository's.
    if (buffer == nullptr || !IsWholeSnapFile(buffer, size)) {
        DVK_LOG(ERR, LogModule::kSnapStore)
            << "the replicated snap file of " << snapId << " (" << size << " bytes) does not match its own header.";
        return nullptr;
    }
    // nothrow turns a failed allocation into nullptr, so it is reported through SetTaskErrDetail
    // and the log instead of as an exception.
    std::unique_ptr<Snap> tmp(new (std::nothrow) Snap);
    if (tmp == nullptr) {
        SetTaskErrDetail("alloc memory failed");
        DVK_LOG(ERR, LogModule::kSnapStore) << "allocating (new Snap) failed";
        return nullptr;
    }
    tmp->m_snapId = snapId;
    tmp->m_path = path;
    tmp->m_type = type;
    tmp->m_neighbours.next.type = type;
    tmp->m_DoCRC = doCRC;
    tmp->m_writeSnapVersion = 1;
    std::string name;
    // This is the same SAVE_SNAP name that SnapReplicationExport::GetSnapMap reads from on the
    // exporting side, so the copy takes the name under which a snap's file is exported.
    GetFileName(path, snapId, name, SAVE_SNAP, "");

    // No handle exists yet if this fails, so unlike the later failures it returns without
    // CloseHandleAfterFailure.
    if (BackendSS::GetInstance()->OpenHandle(path, accumulatorScope, type, tmp->m_handle, updateSize) !=
        BACKEND_SUCCESS) {
        DVK_LOG(ERR, "BackendSS") << "BackendSS::OpenHandle failed";
        return nullptr;
    }
    {
        // The inner scope ends the file object before the CRC step, which runs only once Close has
        // succeeded and is given the same file name.
        MDObject file(tmp->m_handle, name);
        if (file.Open("w") != BACKEND_SUCCESS) {
            DVK_LOG(ERR, LogModule::kSnapStore) << "OpenMDObject failed. fileName = " << name;
            tmp->CloseHandleAfterFailure();
            return nullptr;
        }
        // Writes size one-byte items, which is the whole buffer that IsWholeSnapFile accepted
        // above.
        if (file.Write(buffer, 1, size) != BACKEND_SUCCESS) {
            DVK_LOG(ERR, LogModule::kSnapStore) << "WriteMDObject failed. fileName= " << name;
            // The file is closed here, with its result ignored since the write already failed,
            // before the handle it belongs to is closed.
            file.Close();
            tmp->CloseHandleAfterFailure();
            return nullptr;
        }
        // The close stores the file on object storage.
        if (file.Close() != BACKEND_SUCCESS) {
            DVK_LOG(ERR, LogModule::kSnapStore) << "CloseMDObject failed. file: " << name;
            tmp->CloseHandleAfterFailure();
            return nullptr;
        }
    }
    // The CRC goes into the side file named by GetCRCSnapFileName, the one GetCRCMetadata reads
    // crcSnap from when this snap is exported in turn.
    if (tmp->GenFileCrcOfFile(GetCRCSnapFileName(path, snapId), name, true) != SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "GenFileCrcOfFile failed! with file: " << name;
        tmp->CloseHandleAfterFailure();
        return nullptr;
    }
    return tmp;
}

// Fills m_numDisks and m_disksMap from the stored snap file. The id and backend type that LoadSnap
// reports from the file are discarded, and the disk description is not used.
bool Snap::initBlockMapForRep(boost::uuids::uuid snapId, const std::string& /*diskDescription*/)
{
    boost::uuids::uuid fileSnapId = {};
    BackendType fileType = FileSpace;
    if (LoadSnap(snapId, m_numDisks, fileSnapId, fileType, m_disksMap, false, "") != SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "LoadBlockMaps failed";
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

// Each forwarder below builds a temporary SnapReplicationExport over this snap for the single
// call, so nothing of the exporter outlives the call and every call sees the snap's current state.
SnapStoreRetCode Snap::GetSnapSize(uint64_t& size) const
{
    return SnapReplicationExport(*this).GetSnapSize(size);
}

SnapStoreRetCode Snap::GetSnapMap(uint64_t size, unsigned char* buffer) const
{
    return SnapReplicationExport(*this).GetSnapMap(size, buffer);
}

void Snap::copyDiskMapForRep(DisksMap& disksMap) const
{
    SnapReplicationExport(*this).copyDiskMapForRep(disksMap);
}

bool Snap::GetReplicateBlock(boost::uuids::uuid diskId, std::shared_ptr<BlockMap>& blockMap) const
{
    return SnapReplicationExport(*this).GetReplicateBlock(diskId, blockMap);
}

SnapStoreRetCode Snap::ReadBlockForRep(boost::uuids::uuid diskId, boost::uuids::uuid ownerId,
                                       BlockInfo& blockInfo) const
{
    return SnapReplicationExport(*this).ReadBlockForRep(diskId, ownerId, blockInfo);
}

bool Snap::GetCRCMetadata(uint32_t& crcOvf, uint32_t& crcDisksOvf, uint32_t& crcSnap) const
{
    return SnapReplicationExport(*this).GetCRCMetadata(crcOvf, crcDisksOvf, crcSnap);
}
