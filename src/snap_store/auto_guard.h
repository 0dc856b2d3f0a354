// The failure guard of a snapshot-store operation: armed on entry, disarmed
// on success. A guard that goes out of scope still armed leaves "Internal
// error" as the thread's task error detail, unless a lower layer already
// recorded a more specific one.
#ifndef DVK_SNAP_STORE_AUTO_GUARD_H
#define DVK_SNAP_STORE_AUTO_GUARD_H

class SnapStore;

class AutoGuard {
public:
    // Armed when `store` is not null.
    explicit AutoGuard(const SnapStore* store) : pSnapStore(store) {}
    ~AutoGuard();
    AutoGuard(const AutoGuard&) = delete;
    AutoGuard& operator=(const AutoGuard&) = delete;

    void Disopose()
    {
        pSnapStore = nullptr;
    }

private:
    const SnapStore* pSnapStore;  // only its nullness is used
};

#endif  // DVK_SNAP_STORE_AUTO_GUARD_H
