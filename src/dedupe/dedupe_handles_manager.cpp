// The table of open deduplication domains: opening and sharing a domain,
// closing it at its last close, and the frame of the guarded operations.
#include "dedupe_handles_manager.h"

#include "dedupe_log.h"
#include "dedupe_params.h"
#include "task_err_message.h"

#include <chrono>
#include <limits>
#include <new>
#include <thread>
#include <utility>

namespace Dedupe {

namespace {

// The output of an open that failed before the domain's own open.
constexpr int32_t kNoHandle = std::numeric_limits<int32_t>::max();
// A handle number keeps the entry's index in its upper 16 bits and the entry's magic in its lower
// 16.
constexpr int kIndexShift = 16;
constexpr uint32_t kMagicMask = 0xFFFF;
constexpr char kInvalidHandle[] = "Invalid handle.";

// The index is shifted as unsigned, so the shift never acts on a signed value. For example, index
// 3 with magic 5 gives (3 << 16) | 5 = 196613.
int32_t HandleNumber(int32_t index, uint16_t magic)
{
    return static_cast<int32_t>((static_cast<uint32_t>(index) << kIndexShift) | magic);
}

// Only the low 16 bits are kept, so 196613 gives back magic 5.
uint16_t MagicOf(int32_t handle)
{
    return static_cast<uint16_t>(static_cast<uint32_t>(handle) & kMagicMask);
}

// 0 when `handle` names the open domain of `entry`, opened `openCount`
// times; DEDUPE_INVALID_HANDLE, logged and given as the task's detail, when
// it does not.
EngineRetCode CheckClose(const HandleEntry& entry, int32_t handle, uint32_t openCount)
{
    // The tests run in order: open flag, then open count, then magic. Each refusal writes its own
    // log line and sets the same task detail.
    if (!entry.m_isOpen) {
        DVK_LOG(ERR, kModule) << "HandlesManager handle " << handle << " already closed";
        SetTaskErrDetail(kInvalidHandle);
        return DEDUPE_INVALID_HANDLE;
    }
    // `openCount` is the snapshot the caller read under the manager mutex, not a fresh read of the
    // atomic.
    if (openCount == 0) {
        DVK_LOG(ERR, kModule) << "HandlesManager invalid handle " << handle << " open count is " << openCount;
        SetTaskErrDetail(kInvalidHandle);
        return DEDUPE_INVALID_HANDLE;
    }
    // A number handed out before the entry's last close carries the old generation and is refused.
    // For example, if the entry's magic is now 6, 196613 (magic 5) is refused.
    if (entry.m_magic != MagicOf(handle)) {
        DVK_LOG(ERR, kModule) << "HandlesManager invalid handle " << handle << " magic doesn't fit";
        SetTaskErrDetail(kInvalidHandle);
        return DEDUPE_INVALID_HANDLE;
    }
    return ENGINE_STATUS_SUCCESS;
}

// Closes the domain of `entry`, an exception counting as its failure: the
// entry is freed all the same.
EngineRetCode CloseDomainOf(HandleEntry& entry, int32_t handle, Stats* stats)
{
    const auto logException = [handle](const char* what) {
        DVK_LOG(ERR, kModule) << " some exception happened when close domain, handle=" << handle << " " << what;
    };
    // CallDomain turns an exception from CloseDomain into DEDUPE_GENERAL_ERROR. CloseHandle frees
    // the entry whatever code comes back here.
    const EngineRetCode rv = CallDomain([&] { return entry.m_pHandle->CloseDomain(stats); }, logException);
    if (rv != ENGINE_STATUS_SUCCESS) {
        DVK_LOG(ERR, kModule) << " CloseDomain failed, handle=" << handle << "rv:" << rv;
    }
    return rv;
}

}  // namespace

// Static, so every table in the process shares this one mutex for opens and closes.
std::mutex HandlesManager::s_mu;
// Made lazily by the first constructor that gets parameters; later tables reuse it.
Semaphore* HandlesManager::s_pSem = nullptr;

// `m_index` is also reset to 0; the constructor stores the real position right after calling this.
void SetDefaultValueForHandleEntry(HandleEntry& entry)
{
    entry.m_magic = 0;
    entry.m_openCount = 0;
    entry.m_numInProgressOps = 0;
    entry.m_index = 0;
    entry.m_isOpen = false;
    entry.m_pendingClose = false;
    entry.m_closing = false;
}

// The test and the increment happen under the entry mutex. CloseHandle sets `m_closing` under that
// same mutex, so an operation is either counted before the close stops waiting or refused
// afterwards.
EngineRetCode BeforeOp(HandleEntry& entry, int32_t handle)
{
    const std::lock_guard<std::mutex> lock(entry.m_mu);
    // `m_closing` refuses new operations even while `m_isOpen` is still true during the domain's
    // close.
    if (!entry.m_isOpen || entry.m_closing || entry.m_magic != MagicOf(handle)) {
        DVK_LOG(ERR, kModule) << "HandlesManager invalid handle " << handle;
        return DEDUPE_INVALID_HANDLE;
    }
    // CloseHandle waits for this count to fall to zero before the last close proceeds.
    ++entry.m_numInProgressOps;
    return ENGINE_STATUS_SUCCESS;
}

// Must pair with a successful BeforeOp on the same entry, since it lowers the count
// unconditionally.
EngineRetCode AfterOp(HandleEntry& entry)
{
    const std::lock_guard<std::mutex> lock(entry.m_mu);
    --entry.m_numInProgressOps;
    // Only the operation that brings the count to zero wakes the close. Clearing the flag makes a
    // close that keeps waiting set it again in its loop.
    if (entry.m_numInProgressOps == 0 && entry.m_pendingClose) {
        entry.m_pendingClose = false;
        entry.m_cv.notify_all();
    }
    return ENGINE_STATUS_SUCCESS;
}

// `m_entry` is null after release, so AfterOp runs exactly once per guard.
OpGuard::~OpGuard()
{
    if (m_entry != nullptr) {
        AfterOp(*m_entry);
    }
}

// Nulling `m_entry` keeps the destructor from lowering the count a second time. The code returned
// is AfterOp's.
EngineRetCode OpGuard::release()
{
    // A second release only logs and reports success.
    if (m_entry == nullptr) {
        DVK_LOG(ERR, kModule) << "m_entry is NULL, not release";
        return ENGINE_STATUS_SUCCESS;
    }
    m_rv = AfterOp(*m_entry);
    m_entry = nullptr;
    return m_rv;
}

// With nothrow new, a failed allocation yields an empty pointer, which the constructor tests. The
// array form of shared_ptr frees the entries with delete[].
std::shared_ptr<HandleEntry[]> HandlesManager::AllocateEntries(uint32_t count)
{
    return std::shared_ptr<HandleEntry[]>(new (std::nothrow) HandleEntry[count]);
}

// Every early return leaves `m_handleEntryArray` null, so the public calls answer
// DEDUPE_NOT_INITIALIZED.
HandlesManager::HandlesManager(EntryAllocator allocate, HandleOptionsOf handleOptions)
    : m_handleOptions(std::move(handleOptions))
{
    const DedupeParams* params = DedupeParams::GetInstance();
    if (params == nullptr) {
        return;
    }
    // The entry count is set before the semaphore exists, so a table can report a count while its
    // array is still null.
    m_nEntries = params->maxHandles;
    {
        // The manager mutex makes only the first table create the semaphore. A later table keeps
        // the first permit count even if its own `maxThreads` differs.
        const std::lock_guard<std::mutex> lock(s_mu);
        if (s_pSem == nullptr) {
            s_pSem = new (std::nothrow) Semaphore(params->maxThreads);
        }
        if (s_pSem == nullptr) {
            DVK_LOG(ERR, kModule) << " s_pSem == NULL";
            return;
        }
    }
    // The allocator is a parameter so that tests can make allocation fail.
    m_handleEntryArray = allocate(m_nEntries);
    if (!m_handleEntryArray) {
        DVK_LOG(ERR, kModule) << " m_handleEntryArray == NULL";
        return;
    }
    // Indexes enter the free list in ascending order, so the first open takes entry 0.
    for (uint32_t i = 0; i < m_nEntries; ++i) {
        HandleEntry& entry = m_handleEntryArray[i];
        SetDefaultValueForHandleEntry(entry);
        entry.m_index = static_cast<int16_t>(i);
        m_freeArrayIndexes.push_back(static_cast<int>(i));
    }
}

// The shift is done unsigned, so a negative number maps to a large index. For example, -1 gives
// 65535 and kNoHandle gives 32767, both refused unless the table is that large. The magic is not
// checked here; callers check it.
HandleEntry* HandlesManager::EntryOf(int32_t handle) const
{
    const uint32_t index = static_cast<uint32_t>(handle) >> kIndexShift;
    if (index >= m_nEntries) {
        DVK_LOG(ERR, kModule) << "HandlesManager invalid handle " << handle << ", index " << index
                              << " beyond the table of " << m_nEntries;
        return nullptr;
    }
    return &m_handleEntryArray[index];
}

EngineRetCode HandlesManager::OpenHandle(const std::string& domainPath, const std::string& accumulatorScope,
                                         int32_t& handle, bool useCompression)
{
    if (!m_handleEntryArray) {
        DVK_LOG(ERR, kModule) << " Not initialized, handle=" << handle;
        return DEDUPE_NOT_INITIALIZED;
    }
    // The permit is held for the whole open, including the one-second waits below.
    const SemLock permit(s_pSem);
    // Set before any failure can occur, so every early return leaves kNoHandle. Only a failed
    // domain open overwrites it with 0.
    handle = kNoHandle;
    int32_t index = kNoHandle;
    DVK_LOG(INFO, kModule) << "HandlesManager open handle called, DedupeDomainName " << domainPath;

    std::unique_lock<std::mutex> manager(s_mu);
    uint32_t openCount = 0;
    // The loop repeats only through the waiting branch; every other path returns or breaks with
    // the manager mutex held.
    for (;;) {
        const auto found = m_openHandlesMap.find(domainPath);
        if (found == m_openHandlesMap.end()) {
            if (m_freeArrayIndexes.empty()) {
                DVK_LOG(INFO, kModule) << "HandlesManager there are too many open handles, DedupeDomainName "
                                       << domainPath;
                return DEDUPE_TOO_MANY_OPENED_HANDLES;
            }
            const EngineRetCode created = CreateHandleInOpen(index, domainPath, accumulatorScope, handle,
                                                             useCompression);
            if (created != ENGINE_STATUS_SUCCESS) {
                DVK_LOG(ERR, kModule) << "Create handle failed, free handle index count is:"
                                      << m_freeArrayIndexes.size() << ", current index is:" << index;
                return created;
            }
            // The path enters the map only after its domain opened. A failed open leaves the map
            // unchanged.
            m_openHandlesMap.emplace(domainPath, static_cast<int16_t>(index));
            openCount = 1;
            DVK_LOG(INFO, kModule) << "HandlesManager open handle finished, new handle " << handle
                                   << ", free handle index count is:" << m_freeArrayIndexes.size()
                                   << ", current index is:" << index;
            break;
        }

        index = found->second;
        HandleEntry& entry = m_handleEntryArray[index];
        // The entry mutex is taken while the manager mutex is held, which matches the lock order.
        std::unique_lock<std::mutex> entryLock(entry.m_mu);
        // A count of 0 with the path still mapped means a last close has lowered the count but
        // FreeEntry has not run yet. Releasing both locks for a second lets the close take the
        // manager mutex and erase the path; the next pass then opens afresh.
        if (entry.m_openCount == 0 || entry.m_pendingClose || entry.m_closing) {
            // A close of this path is under way or waits: open afresh once
            // the entry is free.
            entryLock.unlock();
            manager.unlock();
            std::this_thread::sleep_for(std::chrono::seconds(1));
            manager.lock();
            continue;
        }
        if (!entry.m_isOpen) {
            DVK_LOG(ERR, kModule) << "HandlesManager OpenHandle failed " << domainPath
                                  << " name is in the map but handle is closed ";
            return DEDUPE_LISTS_ERRORS;
        }
        // If the domain object refuses the name, the open count is left unchanged.
        if (entry.m_pHandle->CheckName(domainPath, handle) != ENGINE_STATUS_SUCCESS) {
            DVK_LOG(ERR, kModule) << "HandlesManager CheckName failed " << domainPath;
            return DEDUPE_LISTS_ERRORS;
        }
        // Every sharer gets the same number. For example, the second opener sees an open count of
        // 2 and the first opener's handle.
        openCount = ++entry.m_openCount;
        handle = HandleNumber(index, entry.m_magic);
        DVK_LOG(INFO, kModule) << "HandlesManager open handle finished, already opened handle " << handle;
        break;
    }
    // Both successful paths reach this with the manager mutex still held.
    OpLogOpenHandle(handle, openCount);
    return ENGINE_STATUS_SUCCESS;
}

// Runs under the manager mutex. It takes the front free index, and an allocation or domain-open
// failure puts that index back at the back of the list.
EngineRetCode HandlesManager::CreateHandleInOpen(int32_t& index, const std::string& domainPath,
                                                 const std::string& accumulatorScope, int32_t& handle,
                                                 bool useCompression)
{
    if (m_freeArrayIndexes.empty() || m_freeArrayIndexes.front() < 0) {
        DVK_LOG(ERR, kModule) << "m_freeArrayIndexes is empth, or front value invalid ";
        return DEDUPE_LISTS_ERRORS;
    }
    // The front is the index freed longest ago.
    index = m_freeArrayIndexes.front();
    m_freeArrayIndexes.pop_front();
    HandleEntry& entry = m_handleEntryArray[index];
    const std::lock_guard<std::mutex> entryLock(entry.m_mu);
    if (entry.m_isOpen || entry.m_openCount != 0) {
        DVK_LOG(ERR, kModule) << "HandlesManager OpenHandle failed " << domainPath
                              << " index is in the free list but marked open ";
        return DEDUPE_LISTS_ERRORS;
    }
    // The domain object is made only at the entry's first use and is kept for every later open of
    // that entry, whatever the path.
    if (!entry.m_pHandle) {
        // A null options function gives default HandleOptions.
        HandleOptions options = m_handleOptions ? m_handleOptions(static_cast<uint32_t>(index)) : HandleOptions{};
        entry.m_pHandle.reset(new (std::nothrow) Handle(std::move(options)));
        if (!entry.m_pHandle) {
            m_freeArrayIndexes.push_back(index);
            DVK_LOG(ERR, kModule) << "HandlesManager allocing new handle returned NULL";
            return DEDUPE_ALLOC_FAILED;
        }
    }
    // The number is built from the current magic before the open, so OpenDomain receives the
    // number the caller will get.
    handle = HandleNumber(index, entry.m_magic);
    const auto logOpenException = [handle](const char* what) {
        DVK_LOG(ERR, kModule) << " some exception happened when open domain, handle=" << handle << " " << what;
    };
    const EngineRetCode opened =
        CallDomain([&] { return entry.m_pHandle->OpenDomain(domainPath, accumulatorScope, handle, useCompression); },
                   logOpenException);
    if (opened != ENGINE_STATUS_SUCCESS) {
        handle = 0;
        // What the open built goes, the domain's lock with it, whatever the
        // close meets; its result is not the open's.
        const auto logCloseException = [](const char* what) {
            DVK_LOG(ERR, kModule) << " some exception happened when close a domain that failed to open " << what;
        };
        (void)CallDomain([&] { return entry.m_pHandle->CloseDomain(nullptr); }, logCloseException);
        // The magic is not raised on this path, so the entry's next open produces the same number.
        m_freeArrayIndexes.push_back(index);
        DVK_LOG(INFO, kModule) << "Handle OpenDomain failed";
        return opened;
    }
    entry.m_isOpen = true;
    entry.m_openCount = 1;
    entry.m_numInProgressOps = 0;
    return ENGINE_STATUS_SUCCESS;
}

// Erases the map entry by the domain object's path, then returns the index to the free list. The
// entry mutex is taken last, only to change the flags and the magic.
void HandlesManager::FreeEntry(HandleEntry& entry)
{
    m_openHandlesMap.erase(entry.m_pHandle->GetPath());
    DVK_LOG(DEBUG, kModule) << " the pHandle address is: " << static_cast<const void*>(entry.m_pHandle.get())
                            << ", the index is: " << entry.m_index;
    m_freeArrayIndexes.push_back(entry.m_index);
    const std::lock_guard<std::mutex> lock(entry.m_mu);
    entry.m_isOpen = false;
    entry.m_closing = false;
    // uint16 arithmetic wraps 65535 to 0. For example, magic 5 becomes 6 and 196613 stops being
    // current.
    ++entry.m_magic;
}

EngineRetCode HandlesManager::CloseHandle(int32_t handle, Stats* stats, size_t timeout)
{
    if (!m_handleEntryArray) {
        DVK_LOG(ERR, kModule) << " Not initialized, handle=" << handle;
        return DEDUPE_NOT_INITIALIZED;
    }
    // The permit is taken before the manager mutex, per the lock order.
    const SemLock permit(s_pSem);
    DVK_LOG(INFO, kModule) << "HandlesManager handle " << handle;
    std::unique_lock<std::mutex> manager(s_mu);
    HandleEntry* entry = EntryOf(handle);
    if (entry == nullptr) {
        SetTaskErrDetail(kInvalidHandle);
        return DEDUPE_INVALID_HANDLE;
    }
    // Recorded before any test, so refused closes are logged too, with the count as it was.
    OpLogCloseHandle(handle, entry->m_openCount);

    const uint32_t openCount = entry->m_openCount;
    const EngineRetCode closable = CheckClose(*entry, handle, openCount);
    if (closable != ENGINE_STATUS_SUCCESS) {
        return closable;
    }
    // Not the last open: only the count falls, and the number stays current for the remaining
    // openers.
    if (openCount > 1) {
        --entry->m_openCount;
        return ENGINE_STATUS_SUCCESS;
    }

    // Last close: the entry mutex is taken while the manager mutex is still held.
    std::unique_lock<std::mutex> entryLock(entry->m_mu);
    // wait_for releases only the entry mutex; the manager mutex stays held, so opens and closes
    // anywhere in the table block meanwhile. Because `timeout` is in seconds, a timeout of 0 times
    // out at once.
    while (entry->m_numInProgressOps > 0) {
        entry->m_pendingClose = true;
        // A wake-up with operations still counted loops back. A timeout with operations still
        // running returns with the open count at 1, so the handle stays open and the close can be
        // retried.
        if (entry->m_cv.wait_for(entryLock, std::chrono::milliseconds(timeout * 1000)) == std::cv_status::timeout &&
            entry->m_numInProgressOps > 0) {
            DVK_LOG(ERR, kModule) << " wait for operations timed out, handle=" << handle << ", in progress "
                                  << entry->m_numInProgressOps;
            return DEDUPE_GENERAL_ERROR;
        }
    }
    if (entry->m_openCount == 0) {
        // A close of the same number, made at the same time, came first.
        entryLock.unlock();
        manager.unlock();
        DVK_LOG(INFO, kModule) << " The domain has been closed, handle=" << handle;
        return ENGINE_STATUS_SUCCESS;
    }
    // From here on the domain closes: nothing more may be admitted on it.
    entry->m_closing = true;
    // Releasing the manager mutex lets other paths open and close during a slow CloseDomain. The
    // entry mutex is still held, so BeforeOp on this entry waits and is then refused by
    // `m_closing`.
    manager.unlock();

    const EngineRetCode rv = CloseDomainOf(*entry, handle, stats);
    // The count reaches 0 before the entry mutex is released, so an open of this path that finds
    // the entry now takes the waiting branch.
    entry->m_openCount = 0;
    entryLock.unlock();

    // The entry mutex was released first, so the manager mutex is taken again without breaking the
    // lock order.
    manager.lock();
    FreeEntry(*entry);
    manager.unlock();
    DVK_LOG(INFO, kModule) << "HandlesManager finished OK, handle " << handle;
    // Returns CloseDomain's code; the entry has been freed even when that code is a failure.
    return rv;
}

// Takes no permit and no manager mutex, only the entry mutex for the pointer read.
Stats* HandlesManager::GetStats(int32_t handle)
{
    // A negative number is refused here explicitly; the other calls leave it to EntryOf.
    if (!m_handleEntryArray || handle < 0) {
        DVK_LOG(ERR, kModule) << " Not initialized, or handle less than 0, handle = " << handle;
        return nullptr;
    }
    HandleEntry* entry = EntryOf(handle);
    if (entry == nullptr) {
        return nullptr;
    }
    const std::lock_guard<std::mutex> lock(entry->m_mu);
    return entry->m_pHandle ? entry->m_pHandle->GetStats() : nullptr;
}

// `admitted` separates a failure of the domain from a refusal, which Guarded has already logged,
// so each failure is logged once.
EngineRetCode HandlesManager::Defrag(int32_t handle, int* progress)
{
    DVK_LOG(TRACE, kModule) << " Started, handle=" << handle;
    bool admitted = false;
    const EngineRetCode rv =
        Guarded("Defrag", handle, true, admitted, [&](Handle& domain) { return domain.Defrag(progress); });
    if (admitted && rv != ENGINE_STATUS_SUCCESS) {
        DVK_LOG(ERR, kModule) << " Defrag failed, handle=" << handle;
    }
    if (rv == ENGINE_STATUS_SUCCESS) {
        DVK_LOG(TRACE, kModule) << " Ended, handle=" << handle;
    }
    return rv;
}

// Passes false for the permit, so the abort runs even when every permit is taken.
EngineRetCode HandlesManager::DefragAbort(int32_t handle)
{
    DVK_LOG(DEBUG, kModule) << " Started, handle=" << handle;
    bool admitted = false;
    const EngineRetCode rv =
        Guarded("DefragAbort", handle, false, admitted, [](Handle& domain) { return domain.DefragAbort(); });
    if (admitted && rv != ENGINE_STATUS_SUCCESS) {
        DVK_LOG(ERR, kModule) << " DefragAbort failed, handle=" << handle;
    }
    if (rv == ENGINE_STATUS_SUCCESS) {
        DVK_LOG(DEBUG, kModule) << " Ended, handle=" << handle;
    }
    return rv;
}

// The handle number itself is passed on to the domain object.
EngineRetCode HandlesManager::SaveMetaData(int32_t handle)
{
    bool admitted = false;
    return Guarded("SaveMetaData", handle, true, admitted, [&](Handle& domain) { return domain.SaveMetaData(handle); });
}

EngineRetCode HandlesManager::SaveMetaDataV2(int32_t handle, uint64_t deleteSize, const std::string& snapid)
{
    bool admitted = false;
    return Guarded("SaveMetaDataV2", handle, true, admitted,
                   [&](Handle& domain) { return domain.SaveMetaDataV2(handle, deleteSize, snapid); });
}

EngineRetCode HandlesManager::DeleteFlashedSnapFromMD(int32_t handle, const std::string& snapid)
{
    bool admitted = false;
    return Guarded("DeleteFlashedSnapFromMD", handle, true, admitted,
                   [&](Handle& domain) { return domain.DeleteFlashedSnapFromMD(handle, snapid); });
}

// The lambda captures the referenced handle by reference, and Guarded runs it before returning.
EngineRetCode HandlesManager::RestoreTaskSize(const int32_t& handle, bool resetCurTaskSizeFlag)
{
    bool admitted = false;
    return Guarded("RestoreTaskSize", handle, true, admitted,
                   [&](Handle& domain) { return domain.RestoreTaskSize(handle, resetCurTaskSizeFlag); });
}

// The lambda always answers success, so Guarded's code is ignored. The result rests on `admitted`
// and `revised`, and a domain call that throws leaves `revised` false, so the answer is false.
bool HandlesManager::ReviseStatsTotalBytes(int32_t handle, uint32_t operateType, const std::string& snapId)
{
    DVK_LOG(DEBUG, kModule) << " Started, handle=" << handle;
    bool admitted = false;
    bool revised = false;
    Guarded("ReviseStatsTotalBytes", handle, true, admitted, [&](Handle& domain) {
        revised = domain.ReviseStatsTotalBytes(handle, operateType, snapId);
        return ENGINE_STATUS_SUCCESS;
    });
    if (!admitted) {
        return false;
    }
    if (!revised) {
        DVK_LOG(ERR, kModule) << " ReviseStatsTotalBytes failed, handle=" << handle << ", operateType="
                              << operateType;
        return false;
    }
    DVK_LOG(DEBUG, kModule) << " Ended, handle=" << handle;
    return true;
}

// Follows the Defrag pattern: domain failures are logged here only when the number was admitted.
EngineRetCode HandlesManager::CleanIndexData(int32_t handle)
{
    DVK_LOG(DEBUG, kModule) << " Started, handle=" << handle;
    bool admitted = false;
    const EngineRetCode rv =
        Guarded("CleanIndexData", handle, true, admitted, [](Handle& domain) { return domain.CleanIndexData(); });
    if (admitted && rv != ENGINE_STATUS_SUCCESS) {
        DVK_LOG(ERR, kModule) << " Clean index data failed, handle=" << handle << ", rv=" << rv;
    }
    if (rv == ENGINE_STATUS_SUCCESS) {
        DVK_LOG(DEBUG, kModule) << " Ended, handle=" << handle;
    }
    return rv;
}

}  // namespace Dedupe
