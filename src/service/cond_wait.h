// Per-request memory quotas: how many buffers of the two block memory pools
// the threads of one request may hold at once. The code that runs a request
// makes one CondWaitAndNotify for it before its threads draw buffers and
// destroys it after they have given all back; while it lives it is registered
// under the request id, and the pools' buffer functions draw and return units
// through the entry points below, on the calling thread's request id.
//
// Locks: the registry mutex and a gate's mutex are never held together, so a
// draw may wait on its gate while other requests register and look up.
#ifndef DVK_SERVICE_COND_WAIT_H
#define DVK_SERVICE_COND_WAIT_H

#include "monotonic_condition.h"

#include <cstdint>
#include <ctime>

// A counting gate: at most m_MaxCount units held at once.
class CondWait {
public:
    explicit CondWait(uint64_t maxCount);

    // Takes effect for a waiter at its next wake-up: wakes nobody.
    void SetMaxCount(uint32_t maxCount);
    // Takes one unit, waiting while the gate is full; false once more than
    // `maxSec` whole seconds have passed (see MonotonicCondition::WaitWhile).
    bool IncrementCount(time_t maxSec);
    // Gives one unit back and wakes one waiter; a count of 0 stays 0.
    void DecrementCount();

private:
    MonotonicCondition m_CountCond;  // guards both counts
    uint64_t m_Count = 0;
    uint64_t m_MaxCount;
};

// The quota record of one request.
class CondWaitAndNotify {
public:
    static constexpr uint64_t kDefaultMaxCount = 1024;

    // Registers the record under `requestId`, in place of any record already
    // registered under it.
    explicit CondWaitAndNotify(uint64_t requestId);
    // Removes the registry entry of its request id, whichever record it names.
    ~CondWaitAndNotify();
    CondWaitAndNotify(const CondWaitAndNotify&) = delete;
    CondWaitAndNotify& operator=(const CondWaitAndNotify&) = delete;

    // Only the low 32 bits of each maximum take effect.
    void SetMaxCount(uint64_t productStorageMaxCount, uint64_t backupStorageMaxCount);
    bool IncrementProductCount(time_t maxSec);
    void DecrementProductCount();
    bool IncrementBackupCount(time_t maxSec);
    void DecrementBackupCount();

private:
    CondWait m_ProductStorageCondition;
    CondWait m_BackupStorageCondition;
    const uint64_t m_RequestID;
};

// The calling thread's request record's gates. Without a record: an ERR
// line, and the Increment functions answer false.
bool IncrementProductMemCount(time_t maxSec);
void DecrementProductMemCount();
bool IncrementBackupMemCount(time_t maxSec);
void DecrementBackupMemCount();

#endif  // DVK_SERVICE_COND_WAIT_H
