// Metadata of a registered snap (disk list, description files, journal,
// store statistics) and the store-wide requests to the backend.
#include "snap_store.h"

#include "backend_ss.h"
#include "log_module.h"
#include "log_proxy.h"
#include "snap_store_forward.h"

#include <boost/uuid/uuid_io.hpp>

using snap_store_detail::CleanDetail;
using snap_store_detail::GuardedRequest;
using snap_store_detail::kNotFoundText;

namespace {

// Suffix of the not-found line for the save and delete requests below; unlike kNotFoundText it has
// no closing full stop.
const char kStatisticsNotFound[] = " not found";

}  // namespace

int SnapStore::GetDisksInfo(const boost::uuids::uuid& snapId, std::list<DiskInfo>& disksList)
{
    // Fields in order: clear the thread's detail first, arm the guard, take no registry lock, then
    // the prefix and suffix of the not-found line and a last field handed to LogNotFound. An
    // unregistered id answers -1, which the tests read as no disks.
    static const Forwarding how{true, true, Lock::kNone, "SnapStore::GetDisksInfo - snap id: ", kNotFoundText, false};
    return Forward(how, snapId, -1, [&](Snap& snap) { return snap.GetDisksInfo(disksList); });
}

SnapStoreRetCode SnapStore::LoadOvf(const boost::uuids::uuid& snapId, std::string& ovf)
{
    static const Forwarding how{true, true, Lock::kNone, "SnapStore::LoadOvf - snap id: ", kNotFoundText, false};
    // FAILURE for an unregistered id, in which case ovf is never passed to a snap.
    return Forward(how, snapId, FAILURE, [&](Snap& snap) { return snap.LoadOvf(ovf); });
}

SnapStoreRetCode SnapStore::SaveOvf(const boost::uuids::uuid& snapId, const std::string& ovf)
{
    static const Forwarding how{true, true, Lock::kNone, "SnapStore::SaveOvf - snap id: ", kNotFoundText, false};
    return Forward(how, snapId, FAILURE, [&](Snap& snap) { return snap.SaveOvf(ovf); });
}

SnapStoreRetCode SnapStore::LoadDiskOvfList(const boost::uuids::uuid& snapId, std::list<std::string>& diskOvf,
                                            std::string& vmName)
{
    static const Forwarding how{true, true, Lock::kNone, "SnapStore::LoadDiskOvfList - snap id: ", kNotFoundText,
                                false};
    return Forward(how, snapId, FAILURE, [&](Snap& snap) { return snap.LoadDiskOvfList(diskOvf, vmName); });
}

SnapStoreRetCode SnapStore::SaveDiskOvfList(const boost::uuids::uuid& snapId, const std::list<std::string>& diskOvf,
                                            const std::string& vmName)
{
    static const Forwarding how{true, true, Lock::kNone, "SnapStore::SaveDiskOvfList - snap id: ", kNotFoundText,
                                false};
    return Forward(how, snapId, FAILURE, [&](Snap& snap) { return snap.SaveDiskOvfList(diskOvf, vmName); });
}

int SnapStore::SetBitInBlockMap(boost::uuids::uuid snapId, boost::uuids::uuid diskId, uint64_t blockId)
{
    static const Forwarding how{true, true, Lock::kNone, "SnapStore::SetBitInBlockMap - snap id: ", kNotFoundText,
                                false};
    // The result is an int, so only 0 disarms the guard, and -1 also marks an unregistered id.
    return Forward(how, snapId, -1, [&](Snap& snap) { return snap.SetBitInBlockMap(diskId, blockId); });
}

SnapStoreRetCode SnapStore::SaveJournalFile(const boost::uuids::uuid& snapId)
{
    static const Forwarding how{true, true, Lock::kNone, "SnapStore::SaveJournalFile - snap id: ", kNotFoundText,
                                false};
    return Forward(how, snapId, FAILURE, [](Snap& snap) { return snap.SaveJournalFile(); });
}

SnapStoreRetCode SnapStore::LoadJournalFile(const boost::uuids::uuid& snapId)
{
    static const Forwarding how{true, true, Lock::kNone, "SnapStore::LoadJournalFile - snap id: ", kNotFoundText,
                                false};
    return Forward(how, snapId, FAILURE, [](Snap& snap) { return snap.LoadJournalFile(); });
}

SnapStoreRetCode SnapStore::DeleteJournalFile(const boost::uuids::uuid& snapId)
{
    static const Forwarding how{true, true, Lock::kNone, "SnapStore::DeleteJournalFile - snap id: ", kNotFoundText,
                                false};
    return Forward(how, snapId, FAILURE, [](Snap& snap) { return snap.DeleteJournalFile(); });
}

SnapStoreRetCode SnapStore::SaveMetaData(const boost::uuids::uuid& snapId)
{
    // Lock::kLookup holds the registry mutex only while the snap is looked up, so the save runs
    // with the mutex released; the thread's detail is not cleared beforehand.
    static const Forwarding how{false, true, Lock::kLookup, "save metadata file failed - snap id: ",
                                kStatisticsNotFound, true};
    return Forward(how, snapId, FAILURE, [](Snap& snap) { return snap.SaveMetaData(); });
}

SnapStoreRetCode SnapStore::SaveMetaDataV2(const boost::uuids::uuid& snapId, uint64_t& m_shouldDeleteSize)
{
    static const Forwarding how{false, true, Lock::kLookup, "save metadata file failed - snap id: ",
                                kStatisticsNotFound, true};
    // The snap receives m_shouldDeleteSize by reference, along with the id as text.
    return Forward(how, snapId, FAILURE, [&](Snap& snap) {
        return snap.SaveMetaDataV2(m_shouldDeleteSize, boost::uuids::to_string(snapId));
    });
}

SnapStoreRetCode SnapStore::DeleteFlashedSnapFromMD(const boost::uuids::uuid& snapId)
{
    // Same lookup and logging as the saves above; only the message prefix differs.
    static const Forwarding how{false, true, Lock::kLookup, "DeleteFlashedSnapFromMD failed - snap id: ",
                                kStatisticsNotFound, true};
    return Forward(how, snapId, FAILURE,
                   [&](Snap& snap) { return snap.DeleteFlashedSnapFromMD(boost::uuids::to_string(snapId)); });
}

namespace {

// One store-wide backend request: true, with the guard disarmed, exactly
// when the backend answers success.
template <class Call>
bool BackendRequest(const SnapStore* store, Call call)
{
    // The detail is cleared before anything can fail, so any detail left afterwards comes from
    // this request.
    CleanDetail();
    AutoGuard guard(store);
    // A missing backend instance counts as failure and, like any answer other than
    // BACKEND_SUCCESS, returns before the guard is disarmed.
    BackendSS* backend = BackendSS::GetInstance();
    if (backend == nullptr || call(*backend) != BACKEND_SUCCESS) {
        return false;
    }
    guard.Disopose();
    return true;
}

}  // namespace

bool SnapStore::GetDBConnectionString(const BackendType backendType, const std::string& dbPath,
                                      std::string& connectionString)
{
    return BackendRequest(this, [&](BackendSS& backend) {
        return backend.GetDBConnectionString(backendType, dbPath, connectionString);
    });
}

SnapStoreRetCode SnapStore::GenerateRedundantFile(const boost::uuids::uuid& snapId)
{
    // Needs no registered snap: the static Snap call works from the store's path and the id, and
    // only SUCCESS disarms the guard.
    return GuardedRequest(this, [&] {
        DVK_LOG(DEBUG, LogModule::kSnapStore) << "EndTaskToBackup for data redundancy: " << snapId;
        return Snap::GenerateRedundantFile(m_path, snapId);
    });
}

SnapStoreRetCode SnapStore::DeleteRedundantFile(const boost::uuids::uuid& snapId)
{
    // Like GenerateRedundantFile, it takes no registry lookup and no lock.
    return GuardedRequest(this, [&] { return Snap::DeleteRedundantFile(m_path, snapId); });
}

bool SnapStore::CreateRedundantFilePath()
{
    // Passes the store's own type and path rather than arguments from the caller.
    return BackendRequest(this, [&](BackendSS& backend) { return backend.CreateRedundantFilePath(m_type, m_path); });
}

bool SnapStore::BackupMetadataJson()
{
    return BackendRequest(this, [&](BackendSS& backend) { return backend.BackupMetadataJson(m_type, m_path); });
}
