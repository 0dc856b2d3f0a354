/*
 * Keeps one process-wide registry that maps a key, built from the repository path followed by the
 * image id's text with its relation prefix, to a shared FragmentSnap and a count of opens not yet
 * closed. Open registers the entry or raises its count under s_mutex, then opens the snap outside
 * the lock, and takes its reference back if that open fails. Close lowers the count and, only when
 * it reaches zero, takes the snap out of the map and closes it after the lock is released.
 * GetFragmentSnap hands out the registered snap without touching the count, so a holder keeps the
 * object alive after its entry is gone.
 */
#include "fragment_snap_manager.h"

#include "log_module.h"
#include "log_proxy.h"

#include <boost/thread/lock_guard.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <new>

// Static, so every registry object shares this one mutex, including separate per-test registries;
// it guards both the lazy creation of s_instance and every access to m_snapsMap.
boost::mutex CFragmentSnapManagerForVADOZU::s_mutex;
CFragmentSnapManagerForVADOZU* CFragmentSnapManagerForVADOZU::s_instance = nullptr;

CFragmentSnapManagerForVADOZU* CFragmentSnapManagerForVADOZU::GetInstance()
{
    // The check and the allocation happen under the same lock, so two threads racing on the first
    // call cannot make two instances; after a failed allocation s_instance stays null and the next
    // call tries again.
    const boost::lock_guard<boost::mutex> lock(s_mutex);
    if (s_instance == nullptr) {
        s_instance = new (std::nothrow) CFragmentSnapManagerForVADOZU();
        if (s_instance == nullptr) {
            DVK_LOG(ERR, LogModule::kFragmentSnapManager) << "alloc memory for FragmentSnapManager instance failed!";
            return nullptr;
        }
        DVK_LOG(INFO, LogModule::kFragmentSnapManager) << "FragmentSnapManager instance finished OK";
    }
    return s_instance;
}

// Example: PREV_SNAP for an id whose text is T gives "pre_T", and the caller prefixes the path,
// giving path + "pre_T". For a relation outside the three cases the part is "", so the key is the
// path alone.
std::string CFragmentSnapManagerForVADOZU::GetSnapRelationId(const boost::uuids::uuid& snapId,
                                                             SnapRelationsInChain relation)
{
    switch (relation) {
        case DEFAULT_SNAP:
            return boost::uuids::to_string(snapId);
        case PREV_SNAP:
            return "pre_" + boost::uuids::to_string(snapId);
        case NEXT_SNAP:
            return "next_" + boost::uuids::to_string(snapId);
        default:
            DVK_LOG(ERR, LogModule::kFragmentSnapManager)
                << "The relationship in snap is not found. snapPos =" << static_cast<int>(relation);
            return std::string();
    }
}

std::shared_ptr<FragmentSnap> CFragmentSnapManagerForVADOZU::AddSnapsMap(const boost::uuids::uuid& snapId,
                                                                         const std::string& path,
                                                                         SnapRelationsInChain relation)
{
    // A captureless lambda converts to the plain function pointer that AddSnapsMapEntry takes.
    return AddSnapsMapEntry(snapId, path, relation,
                            []() -> FragmentSnap* { return new (std::nothrow) CFragmentSnapForVADOZU(); });
}

std::shared_ptr<FragmentSnap> CFragmentSnapManagerForVADOZU::AddSnapsMapEntry(const boost::uuids::uuid& snapId,
                                                                              const std::string& path,
                                                                              SnapRelationsInChain relation,
                                                                              FragmentSnap* (*make)())
{
    // No separator is put between path and id, and the path is used exactly as spelled, so "repo"
    // and "repo/" make two entries with two snaps. The key is built before locking because it
    // touches no shared state.
    const std::string key = path + GetSnapRelationId(snapId, relation);
    const boost::lock_guard<boost::mutex> lock(s_mutex);
    const auto it = m_snapsMap.find(key);
    // A second open of a registered key gets the same snap back whether or not the earlier open on
    // it has finished.
    if (it != m_snapsMap.end()) {
        ++it->second.refCount;
        return it->second.fragmentSnap;
    }
    // make runs under s_mutex; with nothrow new a failed allocation gives null, and no entry is
    // added.
    std::shared_ptr<FragmentSnap> snap(make());
    if (snap == nullptr) {
        DVK_LOG(ERR, LogModule::kFragmentSnapManager) << "Failed to allocate new fragment snap obj.";
        return nullptr;
    }
    SnapsMapEntry entry(snap);
    entry.refCount = 1;
    m_snapsMap.emplace(key, std::move(entry));
    return snap;
}

bool CFragmentSnapManagerForVADOZU::EraseSnapsMap(const boost::uuids::uuid& snapId, const std::string& path,
                                                  std::shared_ptr<FragmentSnap>& snap, SnapRelationsInChain relation)
{
    const std::string key = path + GetSnapRelationId(snapId, relation);
    const boost::lock_guard<boost::mutex> lock(s_mutex);
    const auto it = m_snapsMap.find(key);
    if (it == m_snapsMap.end()) {
        DVK_LOG(ERR, LogModule::kFragmentSnapManager)
            << "snap id:" << snapId << " snap pos:" << static_cast<int>(relation) << " not found.";
        return false;
    }
    // With a count of 2 this leaves 1 and keeps the entry; `snap` is emptied so the caller knows
    // this was not the last reference. Only a count reaching 0 falls through to erase.
    if (--it->second.refCount > 0) {
        DVK_LOG(INFO, LogModule::kFragmentSnapManager)
            << "Don't need erase: " << snapId << ", refrence count is: " << it->second.refCount;
        snap.reset();
        return true;
    }
    // The map's shared pointer is moved into the caller's before the erase, so the snap survives
    // the erase and is closed by the caller outside the lock.
    snap = std::move(it->second.fragmentSnap);
    m_snapsMap.erase(it);
    return true;
}

BackEndRetCode CFragmentSnapManagerForVADOZU::Open(const boost::uuids::uuid& snapId, const std::string& path,
                                                   BackendType type, const std::string& dek, bool updateSize,
                                                   SnapRelationsInChain relation)
{
    const std::shared_ptr<FragmentSnap> snap = AddSnapsMap(snapId, path, relation);
    if (snap == nullptr) {
        DVK_LOG(ERR, LogModule::kFragmentSnapManager) << "FragmentSnapManager::open - snap id:" << snapId << " failed.";
        return BACKEND_FAILURE;
    }
    // Outside s_mutex: an open of the same image on another thread waits on
    // the snap's own open lock, and finds it open.
    const BackEndRetCode rc = snap->Open(snapId, path, type, dek, updateSize, relation);
    // EraseSnapsMap takes back only this call's reference: if other handles hold the entry, it
    // stays and `dropped` is empty; if this was the only one, `dropped` receives the snap and it
    // is released here without a Close.
    if (rc != BACKEND_SUCCESS) {
        std::shared_ptr<FragmentSnap> dropped;
        EraseSnapsMap(snapId, path, dropped, relation);
        DVK_LOG(ERR, LogModule::kFragmentSnapManager)
            << "FragmentSnapManager::open - snap id:" << snapId << " failed, refCount decrease 1.";
        return rc;
    }
    return BACKEND_SUCCESS;
}

BackEndRetCode CFragmentSnapManagerForVADOZU::Close(const std::string& path, const boost::uuids::uuid& snapId,
                                                    const FileCloseStatus& status, uint64_t* chainSizeInBytes,
                                                    uint64_t* taskSizeInBytes, SnapRelationsInChain relation)
{
    std::shared_ptr<FragmentSnap> snap;
    // False means the key is not registered, for example a close beyond the number of opens, or a
    // close under a different relation or path spelling than the open.
    if (!EraseSnapsMap(snapId, path, snap, relation)) {
        DVK_LOG(ERR, LogModule::kFragmentSnapManager)
            << "FragmentSnapManager::Close - snap id:" << snapId << " not found.";
        return BACKEND_FAILURE;
    }
    // An empty snap means other opens still hold the entry, so nothing is closed.
    if (snap == nullptr) {
        DVK_LOG(INFO, LogModule::kFragmentSnapManager) << "Don't need close snapid: " << snapId;
        return BACKEND_SUCCESS;
    }
    // The snap's own relation decides what its close writes.
    const BackEndRetCode rc = snap->Close(status, chainSizeInBytes, taskSizeInBytes, DEFAULT_SNAP);
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kFragmentSnapManager) << "FragmentSnap::Close failed. snapId: " << snapId;
    }
    // The entry is already gone whatever the close returns.
    return rc;
}

std::shared_ptr<FragmentSnap> CFragmentSnapManagerForVADOZU::GetFragmentSnap(const std::string& path,
                                                                             const boost::uuids::uuid& snapId,
                                                                             SnapRelationsInChain relation)
{
    const std::string key = path + GetSnapRelationId(snapId, relation);
    const boost::lock_guard<boost::mutex> lock(s_mutex);
    const auto it = m_snapsMap.find(key);
    if (it == m_snapsMap.end()) {
        DVK_LOG(ERR, LogModule::kFragmentSnapManager)
            << "FragmentSnapManager::GetFragmentSnap - snap id:" << snapId << " not found.";
        return nullptr;
    }
    return it->second.fragmentSnap;
}
