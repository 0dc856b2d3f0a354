// Replication support of the store: the target snap made from a received
// snap file, and the registered snaps' maps, blocks and metadata
// fingerprints handed out for copying.
#include "snap_store.h"

#include "log_module.h"
#include "log_proxy.h"
#include "snap_store_forward.h"

#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <exception>

using snap_store_detail::kNotFoundText;
using snap_store_detail::kSnapId;

// A snap is built from a received buffer of size bytes and registered under snapId. An id that is
// already registered is refused before anything is built. Register refuses as well, so an id
// registered after the first check is still turned away. The tests show that a buffer shorter than
// its own length fails with no file written, and that a refusal leaves the registered snap's file
// unchanged.
SnapStoreRetCode SnapStore::CreateNew(const boost::uuids::uuid& snapId, bool is_enable_crc, BackendType type,
                                      uint64_t size, const unsigned char* buffer, bool updateSize)
{
    AutoGuard guard(this);
    {
        // A registered snap's file must not be replaced under it.
        const std::lock_guard<std::mutex> lock(m_snapsMapMutex);
        // The mutex is held only for this lookup. It is released before Snap::CreateNew, so other
        // lookups can proceed while the file is built.
        if (Find(snapId) != nullptr) {
            DVK_LOG(ERR, LogModule::kSnapStore) << "failed to create new snap: " << snapId << " is registered";
            return FAILURE;
        }
    }
    std::unique_ptr<Snap> snap =
        Snap::CreateNew(snapId, is_enable_crc, type, m_AccumulatorScope, m_path, size, buffer, updateSize);
    if (snap == nullptr) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "failed to create new snap";
        return FAILURE;
    }
    if (!Register(snapId, snap)) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "failed to create new snap: " << snapId << " is registered";
        return FAILURE;
    }
    // Only the success path reaches Disopose; every failure return leaves the guard as it was
    // constructed.
    guard.Disopose();
    return SUCCESS;
}

bool SnapStore::GetCRCMetadata(const boost::uuids::uuid& snapId, uint32_t& crc_vm_moref, uint32_t& crc_disk_moref,
                               uint32_t& crc_snap)
{
    static const Forwarding how{
        false, false, Lock::kNone, "SnapStore::GetCRCMetadata - snap id: ", kNotFoundText, false};
    // The three checksums are filled by the snap itself, and its bool answer is returned as is.
    return Forward(how, snapId, false,
                   [&](Snap& snap) { return snap.GetCRCMetadata(crc_vm_moref, crc_disk_moref, crc_snap); });
}

// This hands the caller raw pointers to the snap's per-disk maps. The local copy holds them
// through smart pointers and is dropped at return. The pointers therefore stay usable only while
// the snap keeps its own references, and the test gets the same address from GetReplicateBlock.
// The caller's map is cleared only inside the forwarded call, after the copy is made.
SnapStoreRetCode SnapStore::copyDisksMapForRep(const boost::uuids::uuid& snapId,
                                               std::map<boost::uuids::uuid, BlockMap*>& disksMap)
{
    static const Forwarding how{
        false, true, Lock::kWhole, "SnapStore::copyDisksMapForRep - snap id: ", kNotFoundText, true};
    return Forward(how, snapId, FAILURE, [&](Snap& snap) {
        DisksMap maps;
        snap.copyDiskMapForRep(maps);
        disksMap.clear();
        for (const auto& disk : maps) {
            disksMap[disk.first] = disk.second.get();
        }
        return SUCCESS;
    });
}

SnapStoreRetCode SnapStore::SaveSnapForRep(const std::string& snapIdStr)
{
    boost::uuids::uuid snapId;
    try {
        // The string generator throws on malformed text. That case is caught, logged and returned
        // as FAILURE before any lookup. The test's "xyz" takes this path.
        snapId = boost::uuids::string_generator()(snapIdStr);
    } catch (const std::exception& e) {
        DVK_LOG_ID(ERR, LogModule::kSnapStore, 0) << "catch exception: " << e.what();
        DVK_LOG_ID(ERR, LogModule::kSnapStore, 0) << "uuid string: " << snapIdStr;
        return FAILURE;
    }
    static const Forwarding how{false, true, Lock::kLookup, "save snap failed - snap id: ", " not found", true};
    return Forward(how, snapId, FAILURE, [](Snap& snap) { return snap.SaveSnapForRep(); });
}

// The store takes the reference block name before the disk id, while the snap takes the disk id
// first. The metadata and missing-data reads below swap their arguments the same way.
SnapStoreRetCode SnapStore::ReadBlockForRep(const boost::uuids::uuid& snapId, const boost::uuids::uuid& refBlockName,
                                            const boost::uuids::uuid& diskId, BlockInfo_S& blockInfo)
{
    static const Forwarding how{
        false, false, Lock::kNone, "SnapStore::ReadBlockForRep - snap id: ", kNotFoundText, false};
    return Forward(how, snapId, FAILURE,
                   [&](Snap& snap) { return snap.ReadBlockForRep(diskId, refBlockName, blockInfo); });
}

SnapStoreRetCode SnapStore::InitBlockMapForRep(boost::uuids::uuid snapId, std::string diskStr)
{
    DVK_LOG_ID(TRACE, LogModule::kSnapStore, 0) << "SnapStore::InitBlockMapForRep start,snapId: " << snapId;
    // The snap's initialiser receives both the id and the disk string. A false answer from it
    // becomes FAILURE after the error is logged.
    static const Forwarding how{
        false, true, Lock::kWhole, "SnapStore::InitBlockMapForRep find snap failed, snap id: ", "", true};
    return Forward(how, snapId, FAILURE, [&](Snap& snap) {
        if (!snap.initBlockMapForRep(snapId, diskStr)) {
            DVK_LOG_ID(ERR, LogModule::kSnapStore, 0)
                << "SnapStore::InitBlockMapForRep init block failed, snap id: " << snapId;
            return FAILURE;
        }
        DVK_LOG_ID(TRACE, LogModule::kSnapStore, 0) << "SnapStore::InitBlockMapForRep end";
        return SUCCESS;
    });
}

SnapStoreRetCode SnapStore::ReadBlockMetaDataForRep(const boost::uuids::uuid& snapId,
                                                    const boost::uuids::uuid& refBlockName,
                                                    const boost::uuids::uuid& diskId, uint64_t blockId,
                                                    std::vector<unsigned char>& blockMetadata)
{
    static const Forwarding how{
        false, false, Lock::kNone, "SnapStore::ReadBlockMetaDataForRep - snap id: ", kNotFoundText, false};
    return Forward(how, snapId, FAILURE, [&](Snap& snap) {
        return snap.ReadBlockMetaDataForRep(diskId, refBlockName, blockId, blockMetadata);
    });
}

// Besides the block's metadata, two more output vectors receive the missing hashes and the missing
// data. All three are filled by the snap.
SnapStoreRetCode SnapStore::ReadMissDataForRep(const boost::uuids::uuid& snapId, const boost::uuids::uuid& refBlockName,
                                               const boost::uuids::uuid& diskId, uint64_t blockId,
                                               std::vector<unsigned char>& blockMetadata,
                                               std::vector<unsigned char>& missingHashes,
                                               std::vector<unsigned char>& missingData)
{
    static const Forwarding how{
        false, false, Lock::kNone, "SnapStore::ReadMissDataForRep - snap id: ", " not found", false};
    return Forward(how, snapId, FAILURE, [&](Snap& snap) {
        return snap.ReadMissDataForRep(diskId, refBlockName, blockId, blockMetadata, missingHashes, missingData);
    });
}

bool SnapStore::GetReplicateBlock(const boost::uuids::uuid& snapId, const boost::uuids::uuid& diskId, BlockMap*& pBlock)
{
    DVK_LOG(DEBUG, LogModule::kSnapStore)
        << "SnapStore::GetReplicateBlock - snap id: " << snapId << ", disk id: " << diskId;
    static const Forwarding how{false, false, Lock::kNone, kSnapId, kNotFoundText, false};
    return Forward(how, snapId, false, [&](Snap& snap) {
        // The shared pointer starts empty, so a miss that leaves it untouched hands back a null
        // pointer through pBlock.
        std::shared_ptr<BlockMap> map;
        const bool found = snap.GetReplicateBlock(diskId, map);
        pBlock = map.get();  // owned by the snap while it is registered
        return found;
    });
}
