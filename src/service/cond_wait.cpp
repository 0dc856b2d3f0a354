/*
 * Implements the per-request buffer quotas: each CondWaitAndNotify holds two CondWait gates and,
 * while it lives, a registry entry from its request id to itself. The free functions look up the
 * calling thread's request id under the registry mutex and release it. Only then do they draw from
 * or return to one gate, under that gate's own lock, so a draw that waits blocks only its own
 * gate.
 */
#include "cond_wait.h"

#include "log_module.h"
#include "log_proxy.h"

#include <map>
#include <mutex>

namespace {

std::mutex g_TasksResourceCtrlMutex;
// Keyed by request id; there is at most one record per id, the last one constructed.
std::map<uint64_t, CondWaitAndNotify*> g_TasksResourceCtrl;  // the records are their owners'

// The record of the calling thread's request; null, with the ERR line, when
// there is none. The registry mutex is released before the record is used.
CondWaitAndNotify* FindRequestRecord()
{
    // TSP_RequestID is per thread. A thread that never set it reads 0, and so finds the record
    // registered under 0, if there is one.
    const uint64_t requestId = *TSP_RequestID.get();
    const std::lock_guard<std::mutex> lock(g_TasksResourceCtrlMutex);
    const auto found = g_TasksResourceCtrl.find(requestId);
    if (found == g_TasksResourceCtrl.end()) {
        DVK_LOG(ERR, LogModule::kCondWait) << "The request id[" << std::hex << requestId << "] is not exist.";
        return nullptr;
    }
    return found->second;
}

}  // namespace

CondWait::CondWait(uint64_t maxCount) : m_MaxCount(maxCount) {}

void CondWait::SetMaxCount(uint32_t maxCount)
{
    m_CountCond.Lock();
    m_MaxCount = maxCount;
    DVK_LOG(TRACE, LogModule::kCondWait) << "MaxCount:" << m_MaxCount;
    m_CountCond.Unlock();
}

bool CondWait::IncrementCount(time_t maxSec)
{
    m_CountCond.Lock();
    // Waits while the gate is full, for up to maxSec whole seconds; the third lambda writes the
    // DEBUG line for a wait. A unit is counted only when the wait ends with room.
    const bool taken = m_CountCond.WaitWhile(
        maxSec, [this] { return m_Count >= m_MaxCount; },
        [] { DVK_LOG(DEBUG, LogModule::kCondWait) << "Get counter wait condition."; });
    if (taken) {
        ++m_Count;
        DVK_LOG(TRACE, LogModule::kCondWait) << "IncrementCount m_Count:" << m_Count;
    } else {
        DVK_LOG(WARN, LogModule::kCondWait) << "Get counter timeout:" << maxSec;
    }
    m_CountCond.Unlock();
    return taken;
}

void CondWait::DecrementCount()
{
    m_CountCond.Lock();
    m_CountCond.Signal();  // the waiter runs after the unlock and sees the lowered count
    // Returns without a matching draw are absorbed: the count never drops below 0, so they add no
    // extra room.
    if (m_Count > 0) {
        --m_Count;
    }
    DVK_LOG(TRACE, LogModule::kCondWait) << "DecrementCount m_Count:" << m_Count;
    m_CountCond.Unlock();
}

CondWaitAndNotify::CondWaitAndNotify(uint64_t requestId)
    : m_ProductStorageCondition(kDefaultMaxCount), m_BackupStorageCondition(kDefaultMaxCount), m_RequestID(requestId)
{
    const std::lock_guard<std::mutex> lock(g_TasksResourceCtrlMutex);
    // operator[] replaces any record already registered under this id.
    g_TasksResourceCtrl[m_RequestID] = this;
    DVK_LOG(TRACE, LogModule::kCondWait) << "CondWaitAndNotify requestId:" << std::hex << m_RequestID;
}

CondWaitAndNotify::~CondWaitAndNotify()
{
    const std::lock_guard<std::mutex> lock(g_TasksResourceCtrlMutex);
    // Erases by id, so destroying an earlier record of the same id also removes the later record's
    // entry.
    g_TasksResourceCtrl.erase(m_RequestID);
    DVK_LOG(TRACE, LogModule::kCondWait) << "CondWaitAndNotify requestId:" << std::hex << m_RequestID;
}

void CondWaitAndNotify::SetMaxCount(uint64_t productStorageMaxCount, uint64_t backupStorageMaxCount)
{
    // The casts keep only the low 32 bits: a maximum of 2^32 + 2 takes effect as 2.
    m_ProductStorageCondition.SetMaxCount(static_cast<uint32_t>(productStorageMaxCount));
    m_BackupStorageCondition.SetMaxCount(static_cast<uint32_t>(backupStorageMaxCount));
}

bool CondWaitAndNotify::IncrementProductCount(time_t maxSec)
{
    return m_ProductStorageCondition.IncrementCount(maxSec);
}

void CondWaitAndNotify::DecrementProductCount()
{
    m_ProductStorageCondition.DecrementCount();
}

bool CondWaitAndNotify::IncrementBackupCount(time_t maxSec)
{
    return m_BackupStorageCondition.IncrementCount(maxSec);
}

void CondWaitAndNotify::DecrementBackupCount()
{
    m_BackupStorageCondition.DecrementCount();
}

bool IncrementProductMemCount(time_t maxSec)
{
    CondWaitAndNotify* record = FindRequestRecord();
    // Without a record the draw fails at once, after FindRequestRecord's ERR line.
    return record != nullptr && record->IncrementProductCount(maxSec);
}

void DecrementProductMemCount()
{
    if (CondWaitAndNotify* record = FindRequestRecord()) {
        record->DecrementProductCount();
    }
}

bool IncrementBackupMemCount(time_t maxSec)
{
    CondWaitAndNotify* record = FindRequestRecord();
    return record != nullptr && record->IncrementBackupCount(maxSec);
}

void DecrementBackupMemCount()
{
    if (CondWaitAndNotify* record = FindRequestRecord()) {
        record->DecrementBackupCount();
    }
}
