// Sizes of registered snaps and the chain-size records that the backend
// keeps for the store's path.
#include "snap_store.h"

#include "backend_ss.h"
#include "log_module.h"
#include "log_proxy.h"
#include "snap_store_forward.h"

#include <boost/uuid/uuid_io.hpp>

using snap_store_detail::kNotFound;
using snap_store_detail::kNotFoundText;

// The size reported here is the byte count that GetSnapMap expects, which the replication test
// uses to size its buffer.
SnapStoreRetCode SnapStore::GetSnapSize(const boost::uuids::uuid& snapId, uint64_t& snap_size)
{
    static const Forwarding how{false, true, Lock::kNone, "SnapStore::GetSnapSize - snap id: ", kNotFound, true};
    return Forward(how, snapId, FAILURE, [&](Snap& snap) { return snap.GetSnapSize(snap_size); });
}

// The buffer must hold size bytes; the snap fills it.
SnapStoreRetCode SnapStore::GetSnapMap(const boost::uuids::uuid& snapId, uint64_t size, unsigned char* buffer)
{
    static const Forwarding how{false, true, Lock::kNone, "SnapStore::GetSnapMap - snap id: ", kNotFound, true};
    return Forward(how, snapId, FAILURE, [&](Snap& snap) { return snap.GetSnapMap(size, buffer); });
}

SnapStoreRetCode SnapStore::RestoreTaskSize(const boost::uuids::uuid& snapId, bool resetCurTaskSizeFlag)
{
    static const Forwarding how{true, true, Lock::kLookup, "restore task size failed - snap id: ", kNotFound, true};
    return Forward(how, snapId, FAILURE, [&](Snap& snap) { return snap.RestoreTaskSize(resetCurTaskSizeFlag); });
}

SnapStoreRetCode SnapStore::AddTaskSizeToChainSizeFile(const boost::uuids::uuid& snapId, const std::string& snapID,
                                                       const int64_t taskSize)
{
    static const Forwarding how{
        true, true, Lock::kLookup, "SnapStore::AddTaskSizeToChainSizeFile - snap id: ", kNotFound, true};
    return Forward(how, snapId, FAILURE, [&](Snap& snap) { return snap.AddTaskSizeToChainSizeFile(snapID, taskSize); });
}

SnapStoreRetCode SnapStore::RemoveTaskSizeByInsideSize(const boost::uuids::uuid& snapId, const std::string& snapID)
{
    static const Forwarding how{
        true, true, Lock::kNone, "SnapStore::RemoveTaskSizeByInsideSize - snap id: ", kNotFoundText, false};
    return Forward(how, snapId, FAILURE, [&](Snap& snap) { return snap.RemoveTaskSizeByInsideSize(snapID); });
}

SnapStoreRetCode SnapStore::ReviseChainSize(const boost::uuids::uuid& snapId, uint32_t operateType)
{
    static const Forwarding how{
        true, true, Lock::kNone, "SnapStore::ReviseChainSize - snap id: ", kNotFoundText, false};
    return Forward(how, snapId, FAILURE, [&](Snap& snap) { return snap.ReviseChainSize(operateType); });
}

// This removes a snap id's entry from the chain-size records through a backend handle opened only
// for this call, and not through any registered snap.
SnapStoreRetCode SnapStore::RemoveSnapIDFromChainSizeFile(const std::string& snapID, const int64_t taskSize,
                                                          bool isRevoke, bool isInsideSize)
{
    DVK_LOG(DEBUG, LogModule::kSnapStore) << "Enter RemoveSnapIDFromChainSizeFile.";
    // A deduplicating layout returns at once without opening a handle. The handle test sees this
    // as no handle number consumed.
    if (IsDedupe()) {
        DVK_LOG(INFO, LogModule::kSnapStore) << "dedupe no need remove task.";
        return SUCCESS;
    }
    BackendSS* backend = BackendSS::GetInstance();
    int32_t handle = 0;
    // The handle is opened on the store's path, scope and type. If the open fails, the backend's
    // code is mapped and returned before anything else runs.
    const BackEndRetCode opened = backend->OpenHandle(m_path, m_AccumulatorScope, m_type, handle, true);
    if (opened != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "Init for BackEndSS handle for path: " << m_path << " failed.";
        return BackEndToSnapStoreRetCode(opened);
    }
    uint64_t totalSize = 0;
    uint64_t taskSizeOut = 0;
    const BackEndRetCode removed =
        backend->RemoveSnapIDFromChainSizeFile(handle, snapID, taskSize, isRevoke, isInsideSize);
    // After a failed removal the handle is still closed. The close result is ignored there, and
    // the removal's code is returned.
    if (removed != BACKEND_SUCCESS) {
        backend->CloseHandle(handle, totalSize, taskSizeOut);
        DVK_LOG(ERR, LogModule::kSnapStore) << "remove task from chain size file failed.";
        return BackEndToSnapStoreRetCode(removed);
    }
    // The totals that the close reports go unused. The close's code becomes the result, so a
    // failed close after a successful removal fails the call.
    const BackEndRetCode closed = backend->CloseHandle(handle, totalSize, taskSizeOut);
    if (closed != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "close handle failed.";
    }
    DVK_LOG(DEBUG, LogModule::kSnapStore) << "Exit RemoveSnapIDFromChainSizeFile.";
    return BackEndToSnapStoreRetCode(closed);
}
