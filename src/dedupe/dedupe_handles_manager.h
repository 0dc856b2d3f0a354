// The process's table of open deduplication domains. It turns a domain path
// into a handle number shared by every opener of that path, admits an
// operation on a domain only while the number is current and the domain
// open, counts the operations in progress, bounds the calls running at once
// with a semaphore, and closes a domain at its last close once the
// operations on it have ended.
//
// Handle number (int32, never negative):
//
//   bits 31..16  the entry's index in the table (at most 4096 entries)
//   bits 15..0   the entry's generation (magic) when the domain was opened
//
// The last close of an entry increments its magic, so every earlier number
// of the entry stops being current. Free entries are reused in the order in
// which they were freed.
//
// Locks, in this order: a permit of the semaphore, the manager mutex (opens
// and closes), an entry's mutex (its operation count and flags). The
// operation log's lock is taken under the manager mutex and no entry mutex.
#ifndef DVK_DEDUPE_DEDUPE_HANDLES_MANAGER_H
#define DVK_DEDUPE_DEDUPE_HANDLES_MANAGER_H

#include "counting_semaphore.h"
#include "dedupe_handle.h"
#include "dedupe_stats.h"
#include "engine_ret_code.h"
#include "log_proxy.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Dedupe {

struct HandleEntry {
    uint16_t m_magic = 0;               // generation; +1 at each last close
    int16_t m_index = 0;                // the entry's own position
    // Opens not yet closed. Atomic: a close reads it under the manager mutex
    // while the last close of the entry lowers it under the entry's mutex.
    std::atomic<uint32_t> m_openCount{0};
    uint32_t m_numInProgressOps = 0;    // operations admitted and not yet ended
    bool m_isOpen = false;              // holds an open domain
    bool m_pendingClose = false;        // a last close waits for the operations
    // A last close has stopped waiting: nothing more is admitted until the
    // entry is free again.
    bool m_closing = false;
    // Guards the operation count and the flags; the open flag and the magic
    // change under it and the manager mutex both.
    std::mutex m_mu;
    std::shared_ptr<Handle> m_pHandle;  // made by the first open, kept for every later one
    std::condition_variable m_cv;       // the last operation of a pending close ends
};

// Resets counts, flags and index; leaves the mutex, the domain and the condition.
void SetDefaultValueForHandleEntry(HandleEntry& entry);
// Admits an operation with number `handle` on `entry`: 0, the count raised;
// DEDUPE_INVALID_HANDLE when the number is not current or a last close has
// finished waiting.
EngineRetCode BeforeOp(HandleEntry& entry, int32_t handle);
// Ends an operation; the last one of a pending close wakes the close.
EngineRetCode AfterOp(HandleEntry& entry);

// Ends the operation admitted on its entry when released or destroyed, also
// when the operation throws.
class OpGuard {
public:
    explicit OpGuard(HandleEntry* entry) : m_entry(entry) {}
    ~OpGuard();
    OpGuard(const OpGuard&) = delete;
    OpGuard& operator=(const OpGuard&) = delete;

    EngineRetCode release();

private:
    EngineRetCode m_rv = ENGINE_STATUS_SUCCESS;
    HandleEntry* m_entry;
};

// Holds one permit of the semaphore; a null semaphore holds nothing.
class SemLock {
public:
    explicit SemLock(Semaphore* s) : m_s(s)
    {
        if (m_s != nullptr) {
            m_s->wait();
        }
    }
    ~SemLock()
    {
        if (m_s != nullptr) {
            m_s->post();
        }
    }
    SemLock(const SemLock&) = delete;
    SemLock& operator=(const SemLock&) = delete;

private:
    Semaphore* m_s;
};

// Called only from a catch handler: `logFailure` writes the line of the
// exception being handled, with its text. A line that cannot be made is
// dropped.
template <class Log>
void LogDomainException(Log& logFailure) noexcept
{
    try {
        try {
            throw;
        } catch (const std::exception& e) {
            logFailure(e.what());
        } catch (...) {
            logFailure("unknown exception");
        }
    } catch (...) {
    }
}

// Runs `body`, the domain object's part of a table call. No exception leaves
// the table: its callers, the facade and the backend's adapter, answer
// codes, and one that unwound through them could end the host's process. An
// exception is the call's failure, DEDUPE_GENERAL_ERROR, logged by
// `logFailure`.
template <class Body, class Log>
EngineRetCode CallDomain(Body&& body, Log&& logFailure) noexcept
{
    try {
        return body();
    } catch (...) {
        LogDomainException(logFailure);
        return DEDUPE_GENERAL_ERROR;
    }
}

class HandlesManager {
public:
    // Builds `count` entries; null when they cannot be allocated.
    using EntryAllocator = std::shared_ptr<HandleEntry[]> (*)(uint32_t count);
    static std::shared_ptr<HandleEntry[]> AllocateEntries(uint32_t count);

    // The seams of the domain object an entry makes at its first open, by
    // the entry's index.
    using HandleOptionsOf = std::function<HandleOptions(uint32_t index)>;

    // A table of MaxNumberOfHandles entries and, for the first table of the
    // process, the semaphore of MaxThreads permits. A table whose entries
    // cannot be allocated refuses every call with DEDUPE_NOT_INITIALIZED.
    // Domain objects get the engine's own seams unless `handleOptions` is
    // set.
    explicit HandlesManager(EntryAllocator allocate = &AllocateEntries, HandleOptionsOf handleOptions = nullptr);
    // Releases the table and its domain objects without closing a domain.
    ~HandlesManager() = default;
    HandlesManager(const HandlesManager&) = delete;
    HandlesManager& operator=(const HandlesManager&) = delete;

    // Opens the domain at `domainPath`, or shares it when it is open; the
    // number goes to `handle`: 0 when the domain's open failed, 2147483647
    // for every other failure. A domain open that throws fails with
    // DEDUPE_GENERAL_ERROR; what it built is closed and the entry is free.
    EngineRetCode OpenHandle(const std::string& domainPath, const std::string& accumulatorScope, int32_t& handle,
                             bool useCompression);
    // Drops one open of `handle`. The last closes the domain once the
    // operations on it have ended, waiting at most `timeout` seconds for
    // them (DEDUPE_GENERAL_ERROR, the handle still open, when they have not).
    // A domain close that throws fails with DEDUPE_GENERAL_ERROR; the entry
    // is freed and the domain let go all the same.
    EngineRetCode CloseHandle(int32_t handle, Stats* stats, size_t timeout);

    EngineRetCode Defrag(int32_t handle, int* progress);
    // Takes no permit: an abort is served while running passes hold them all.
    EngineRetCode DefragAbort(int32_t handle);
    EngineRetCode SaveMetaData(int32_t handle);
    EngineRetCode SaveMetaDataV2(int32_t handle, uint64_t deleteSize, const std::string& snapid);
    EngineRetCode DeleteFlashedSnapFromMD(int32_t handle, const std::string& snapid);
    EngineRetCode RestoreTaskSize(const int32_t& handle, bool resetCurTaskSizeFlag);
    // False also when the number is refused.
    bool ReviseStatsTotalBytes(int32_t handle, uint32_t operateType, const std::string& snapId);
    EngineRetCode CleanIndexData(int32_t handle);

    // The block operations of the domain (dedupe_handles_manager_blocks.cpp),
    // each under a permit.
    EngineRetCode Write(int32_t handle, const std::string& blockName, const char* blockDataBuffer, uint32_t dataSize);
    EngineRetCode Write(int32_t handle, const std::string& blockName, const char* blockDataBuffer, uint32_t dataSize,
                        const std::string& hintBlockName, const CleanRanges& cleanRanges);
    EngineRetCode Read(int32_t handle, const std::string& blockName, char* blockDataBuffer, uint32_t& dataSize);
    EngineRetCode Check(int32_t handle, const std::string& blockName);
    EngineRetCode Delete(int32_t handle, const std::string& blockName);

    // The statistics record of the number's domain object, without
    // admission: a stale number reads whatever domain its entry holds. Null
    // for a negative or out-of-range number, or an entry that never held one.
    Stats* GetStats(int32_t handle);

    // The frame of every guarded operation: a permit (unless `takePermit` is
    // false), the table's test and the admission of `handle`. Admitted, it
    // runs `op` on the domain object with the operation counted, sets
    // `admitted` and answers what `op` answers, DEDUPE_GENERAL_ERROR with an
    // ERR line naming `operation` when `op` throws; refused, it answers the
    // refusal with the frame's ERR line.
    template <class Op>
    EngineRetCode Guarded(const char* operation, int32_t handle, bool takePermit, bool& admitted, Op op);

    // For tests only, without a lock: the table's state and the entry of
    // `handle` (null as for EntryOf).
    bool TEST_Built() const { return m_handleEntryArray != nullptr; }
    uint32_t TEST_EntryCount() const { return m_nEntries; }
    HandleEntry* TEST_EntryOf(int32_t handle) const { return EntryOf(handle); }
    const std::list<int>& TEST_FreeIndexes() const { return m_freeArrayIndexes; }
    const std::map<std::string, int16_t>& TEST_OpenPaths() const { return m_openHandlesMap; }

private:
    EngineRetCode CreateHandleInOpen(int32_t& index, const std::string& domainPath,
                                     const std::string& accumulatorScope, int32_t& handle, bool useCompression);
    // The entry of `handle`, null (logged) when its index is beyond the table.
    HandleEntry* EntryOf(int32_t handle) const;
    // Under the manager mutex, once its domain is closed: the entry is free
    // for the next open and the numbers it gave out stop being current.
    void FreeEntry(HandleEntry& entry);

    std::shared_ptr<HandleEntry[]> m_handleEntryArray;  // null when building it failed
    uint32_t m_nEntries = 0;
    std::list<int> m_freeArrayIndexes;         // front: next to take; back: freed last
    std::map<std::string, int16_t> m_openHandlesMap;  // domain path -> entry index
    HandleOptionsOf m_handleOptions;                  // null: the engine's own seams

    static std::mutex s_mu;       // the manager mutex, one per process
    static Semaphore* s_pSem;     // the permits, made by the first table, never freed
};

template <class Op>
EngineRetCode HandlesManager::Guarded(const char* operation, int32_t handle, bool takePermit, bool& admitted, Op op)
{
    admitted = false;
    const SemLock permit(takePermit ? s_pSem : nullptr);
    if (!m_handleEntryArray) {
        DVK_LOG(ERR, kModule) << " Not initialized, handle=" << handle;
        return DEDUPE_NOT_INITIALIZED;
    }
    HandleEntry* entry = EntryOf(handle);
    const EngineRetCode admission = entry == nullptr ? DEDUPE_INVALID_HANDLE : BeforeOp(*entry, handle);
    if (admission != ENGINE_STATUS_SUCCESS) {
        DVK_LOG(ERR, kModule) << " BeforeOp failed, handle=" << handle;
        return admission;
    }
    admitted = true;
    const auto logException = [operation, handle](const char* what) {
        DVK_LOG(ERR, kModule) << " " << operation << " exception: " << what << ", handle=" << handle;
    };
    OpGuard guard(entry);
    const EngineRetCode rv = CallDomain([&] { return op(*entry->m_pHandle); }, logException);
    guard.release();
    return rv;
}

}  // namespace Dedupe

#endif  // DVK_DEDUPE_DEDUPE_HANDLES_MANAGER_H
