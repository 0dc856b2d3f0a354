// The registry forwarder that most store operations are made of; included
// only by the store's own sources.
#ifndef DVK_SNAP_STORE_SNAP_STORE_FORWARD_H
#define DVK_SNAP_STORE_SNAP_STORE_FORWARD_H

#include "snap_store.h"
#include "task_err_message.h"

namespace snap_store_detail {

// Pieces of the ERR line of an operation on an id that is not registered.
const char kSnapId[] = "snap id: ";
const char kNotFound[] = " not found";
const char kNotFoundText[] = " not found.";

// Whether a snap's result counts as success, which disarms the guard.
inline bool Succeeded(bool result)
{
    return result;
}
template <class R>
bool Succeeded(R result)
{
    return result == R();  // 0 and SUCCESS
}

inline void CleanDetail()
{
    TaskErrMessage* holder = TaskErrMessage::GetInstance();
    if (holder != nullptr) {
        holder->CleanErrorMessage();
    }
}

// A request that names no registered snap: the thread's detail cleared
// first, the guard disarmed when `call` answers SUCCESS.
template <class Call>
SnapStoreRetCode GuardedRequest(const SnapStore* store, Call call)
{
    CleanDetail();
    AutoGuard guard(store);
    const SnapStoreRetCode rc = call();
    if (rc == SUCCESS) {
        guard.Disopose();
    }
    return rc;
}

}  // namespace snap_store_detail

template <class R, class Call>
R SnapStore::Forward(const Forwarding& how, const boost::uuids::uuid& snapId, R unregistered, Call call) const
{
    if (how.clearDetail) {
        snap_store_detail::CleanDetail();
    }
    AutoGuard guard(how.guard ? this : nullptr);
    std::unique_lock<std::mutex> lock(m_snapsMapMutex, std::defer_lock);
    if (how.lock != Lock::kNone) {
        lock.lock();
    }
    Snap* snap = Find(snapId);
    if (how.lock == Lock::kLookup) {
        lock.unlock();
    }
    if (snap == nullptr) {
        LogNotFound(how, snapId);
        return unregistered;
    }
    R result = call(*snap);
    if (snap_store_detail::Succeeded(result)) {
        guard.Disopose();
    }
    return result;
}

#endif  // DVK_SNAP_STORE_SNAP_STORE_FORWARD_H
