// Store operations whose snap side is not built yet. The block operations
// among them already answer an unknown id as specified; for a registered
// snap, and for the replication, size and progress operations, each gives
// its failure result with an ERR line naming itself.
#include "snap_store.h"

#include "log_proxy.h"
#include "snap_store_forward.h"

#include <boost/uuid/uuid_io.hpp>

using snap_store_detail::kModule;
using snap_store_detail::kNotFoundText;

namespace {

const char kSnapId[] = "snap id: ";

template <class R>
R NotAvailable(const char* operation, R failure)
{
    DVK_LOG(ERR, kModule) << operation << " is not available.";
    return failure;
}

}  // namespace

// ---- Block operations: the snap's side is missing.

SnapStoreRetCode SnapStore::CheckIsNilAndDeleteBlock(const boost::uuids::uuid& /*diskGUID*/,
                                                     const boost::uuids::uuid& snapId, uint64_t /*blockIndex*/)
{
    static const Forwarding how{false, true, Lock::kNone, kSnapId, kNotFoundText, true};
    return Forward(how, snapId, FAILURE, [](Snap&) { return NotAvailable("CheckIsNilAndDeleteBlock", FAILURE); });
}

SnapStoreRetCode SnapStore::ComputeBlockSnapIndex(const boost::uuids::uuid& snapId,
                                                  std::map<uint32_t, boost::uuids::uuid> /*snapIndexToID*/)
{
    DVK_LOG(DEBUG, kModule) << "Enter";
    static const Forwarding how{false, false, Lock::kNone, "SnapStore::ComputeBlockSnapIndex - snap id: ",
                                kNotFoundText, false};
    return Forward(how, snapId, DOES_NOT_EXIST, [](Snap&) { return NotAvailable("ComputeBlockSnapIndex", FAILURE); });
}

// ---- Redundant copies.

SnapStoreRetCode SnapStore::GenerateRedundantFile(const boost::uuids::uuid& snapId)
{
    DVK_LOG(DEBUG, kModule) << "EndTaskToBackup for data redundancy: " << snapId;
    return NotAvailable("GenerateRedundantFile", FAILURE);
}

SnapStoreRetCode SnapStore::DeleteRedundantFile(const boost::uuids::uuid& /*snapId*/)
{
    return NotAvailable("DeleteRedundantFile", FAILURE);
}

// ---- Replication.

SnapStoreRetCode SnapStore::CreateNew(const boost::uuids::uuid& /*snapId*/, bool /*is_enable_crc*/,
                                      BackendType /*type*/, uint64_t /*size*/, const unsigned char* /*buffer*/,
                                      bool /*updateSize*/)
{
    return NotAvailable("CreateNew for replication", FAILURE);
}

bool SnapStore::GetCRCMetadata(const boost::uuids::uuid& /*snapId*/, uint32_t& /*crc_vm_moref*/,
                               uint32_t& /*crc_disk_moref*/, uint32_t& /*crc_snap*/)
{
    return NotAvailable("GetCRCMetadata", false);
}

SnapStoreRetCode SnapStore::copyDisksMapForRep(const boost::uuids::uuid& /*snapId*/,
                                               std::map<boost::uuids::uuid, BlockMap*>& /*disksMap*/)
{
    return NotAvailable("copyDisksMapForRep", FAILURE);
}

SnapStoreRetCode SnapStore::SaveSnapForRep(const std::string& /*snapIdStr*/)
{
    return NotAvailable("SaveSnapForRep", FAILURE);
}

SnapStoreRetCode SnapStore::ReadBlockForRep(const boost::uuids::uuid& /*snapId*/,
                                            const boost::uuids::uuid& /*refBlockName*/,
                                            const boost::uuids::uuid& /*diskId*/, BlockInfo_S& /*blockInfo*/)
{
    return NotAvailable("ReadBlockForRep", FAILURE);
}

SnapStoreRetCode SnapStore::InitBlockMapForRep(boost::uuids::uuid /*snapId*/, std::string /*diskStr*/)
{
    return NotAvailable("InitBlockMapForRep", FAILURE);
}

SnapStoreRetCode SnapStore::ReadBlockMetaDataForRep(const boost::uuids::uuid& /*snapId*/,
                                                    const boost::uuids::uuid& /*refBlockName*/,
                                                    const boost::uuids::uuid& /*diskId*/, uint64_t /*blockId*/,
                                                    std::vector<unsigned char>& /*blockMetadata*/)
{
    return NotAvailable("ReadBlockMetaDataForRep", FAILURE);
}

SnapStoreRetCode SnapStore::ReadMissDataForRep(const boost::uuids::uuid& /*snapId*/,
                                               const boost::uuids::uuid& /*refBlockName*/,
                                               const boost::uuids::uuid& /*diskId*/, uint64_t /*blockId*/,
                                               std::vector<unsigned char>& /*blockMetadata*/,
                                               std::vector<unsigned char>& /*missingHashes*/,
                                               std::vector<unsigned char>& /*missingData*/)
{
    return NotAvailable("ReadMissDataForRep", FAILURE);
}

bool SnapStore::GetReplicateBlock(const boost::uuids::uuid& /*snapId*/, const boost::uuids::uuid& /*diskId*/,
                                  BlockMap*& /*pBlock*/)
{
    return NotAvailable("GetReplicateBlock", false);
}

// ---- Sizes and chain-size files.

SnapStoreRetCode SnapStore::computeDiskSnapSize(boost::uuids::uuid /*curSnapID*/, boost::uuids::uuid /*preSnapId*/,
                                                DiskSnapSizeList& /*diskSnapSizeList*/, bool /*bUpdateSize*/)
{
    return NotAvailable("computeDiskSnapSize", FAILURE);
}

void SnapStore::computeDiskSnapSizeSub(const boost::uuids::uuid& /*curSnapID*/,
                                       DiskSnapSizeList& /*diskSnapSizeList*/, SnapStoreRetCode& snapStatus,
                                       bool /*bUpdateSize*/)
{
    snapStatus = NotAvailable("computeDiskSnapSizeSub", FAILURE);
}

SnapStoreRetCode SnapStore::GetSnapSize(const boost::uuids::uuid& /*snapId*/, uint64_t& /*snap_size*/)
{
    return NotAvailable("GetSnapSize", FAILURE);
}

SnapStoreRetCode SnapStore::GetSnapMap(const boost::uuids::uuid& /*snapId*/, uint64_t /*size*/,
                                       unsigned char* /*buffer*/)
{
    return NotAvailable("GetSnapMap", FAILURE);
}

SnapStoreRetCode SnapStore::RestoreTaskSize(const boost::uuids::uuid& /*snapId*/, bool /*resetCurTaskSizeFlag*/)
{
    return NotAvailable("RestoreTaskSize", FAILURE);
}

SnapStoreRetCode SnapStore::AddTaskSizeToChainSizeFile(const boost::uuids::uuid& /*snapId*/,
                                                       const std::string& /*snapID*/, const int64_t /*taskSize*/)
{
    return NotAvailable("AddTaskSizeToChainSizeFile", FAILURE);
}

SnapStoreRetCode SnapStore::RemoveSnapIDFromChainSizeFile(const std::string& /*snapID*/, const int64_t /*taskSize*/,
                                                          bool /*isRevoke*/, bool /*isInsideSize*/)
{
    return NotAvailable("RemoveSnapIDFromChainSizeFile", FAILURE);
}

SnapStoreRetCode SnapStore::RemoveTaskSizeByInsideSize(const boost::uuids::uuid& /*snapId*/,
                                                       const std::string& /*snapID*/)
{
    return NotAvailable("RemoveTaskSizeByInsideSize", FAILURE);
}

SnapStoreRetCode SnapStore::ReviseChainSize(const boost::uuids::uuid& /*snapId*/, uint32_t /*operateType*/)
{
    return NotAvailable("ReviseChainSize", FAILURE);
}

SnapStoreRetCode SnapStore::GetSnapAllBlockMetaData(const boost::uuids::uuid& /*snapId*/,
                                                    std::list<BlockRefIndex>& /*allBlocksMetaData*/)
{
    return NotAvailable("GetSnapAllBlockMetaData", FAILURE);
}

SnapStoreRetCode SnapStore::GetSnapRefInfo(const boost::uuids::uuid& /*snapId*/,
                                           const std::map<uint32_t, boost::uuids::uuid>& /*snapIndexToID*/,
                                           SnapRefSizeMap& /*snapRefMap*/, SizePair& /*totalSize*/)
{
    return NotAvailable("GetSnapRefInfo", FAILURE);
}

// ---- Backup and restore progress.

bool SnapStore::UpdateSnapFileForBackup(boost::uuids::uuid /*snapId*/)
{
    return NotAvailable("UpdateSnapFileForBackup", false);
}

bool SnapStore::UpdateSnapFileForRestore(const boost::uuids::uuid& /*snapId*/, std::string /*taskID*/)
{
    return NotAvailable("UpdateSnapFileForRestore", false);
}

bool SnapStore::UpdateBlockForRestore(const boost::uuids::uuid& /*snapId*/, const boost::uuids::uuid& /*diskId*/,
                                      uint64_t /*blockId*/, std::string /*taskID*/)
{
    return NotAvailable("UpdateBlockForRestore", false);
}

bool SnapStore::UpdateBlockForBackup(const boost::uuids::uuid& /*snapId*/, const boost::uuids::uuid& /*diskId*/,
                                     uint64_t /*blockId*/)
{
    return NotAvailable("UpdateBlockForBackup", false);
}

bool SnapStore::UpdateBlockForRemoteRestore(const boost::uuids::uuid& /*snapId*/,
                                            const boost::uuids::uuid& /*diskId*/, uint64_t /*blockId*/)
{
    return NotAvailable("UpdateBlockForRemoteRestore", false);
}

void SnapStore::DeleteProgressBakFiles(const boost::uuids::uuid& /*snapId*/)
{
    NotAvailable("DeleteProgressBakFiles", 0);
}

void SnapStore::DeleteRestoreSnapFile(const boost::uuids::uuid& /*snapId*/)
{
    NotAvailable("DeleteRestoreSnapFile", 0);
}

SnapStoreRetCode SnapStore::ForceDeleteRestoreSnapFile(const boost::uuids::uuid& /*snapId*/,
                                                       const std::string& /*strTaskID*/)
{
    return NotAvailable("ForceDeleteRestoreSnapFile", FAILURE);
}

SnapStoreRetCode SnapStore::LoadRedoProcessSnap(const boost::uuids::uuid& /*snapId*/, uint32_t /*redoSnapFlag*/)
{
    return NotAvailable("LoadRedoProcessSnap", FAILURE);
}

SnapStoreRetCode SnapStore::CheckBlockIsBackuped(const boost::uuids::uuid& /*diskGUID*/,
                                                 const boost::uuids::uuid& /*snapId*/, uint64_t /*blockId*/,
                                                 bool /*checkBackend*/, bool /*calcuSize*/)
{
    return NotAvailable("CheckBlockIsBackuped", FAILURE);
}

SnapStoreRetCode SnapStore::CheckBlockIsZeroBlock(const boost::uuids::uuid& /*diskGUID*/,
                                                  const boost::uuids::uuid& /*snapId*/, uint64_t /*blockId*/)
{
    return NotAvailable("CheckBlockIsZeroBlock", FAILURE);
}

bool SnapStore::CheckBlockIsRestored(const boost::uuids::uuid& /*diskGUID*/, const boost::uuids::uuid& /*snapId*/,
                                     uint64_t /*blockId*/, const std::string& /*strTaskID*/)
{
    return NotAvailable("CheckBlockIsRestored", false);
}

bool SnapStore::CheckBlockIsRestoredFromRemote(const boost::uuids::uuid& /*diskGUID*/,
                                               const boost::uuids::uuid& /*snapId*/, uint64_t /*blockId*/)
{
    return NotAvailable("CheckBlockIsRestoredFromRemote", false);
}

uint64_t SnapStore::GetRemoteRestoreProgressBlocksNum(const boost::uuids::uuid& /*snapID*/,
                                                      const boost::uuids::uuid& /*diskID*/)
{
    return NotAvailable("GetRemoteRestoreProgressBlocksNum", ~uint64_t(0));
}

uint64_t SnapStore::GetRestoredBlocksNum(const boost::uuids::uuid& /*diskGUID*/, const boost::uuids::uuid& /*snapId*/,
                                         const std::string& /*strTaskID*/)
{
    return NotAvailable("GetRestoredBlocksNum", uint64_t(0));
}
