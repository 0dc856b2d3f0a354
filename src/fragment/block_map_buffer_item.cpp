/*
 * Each buffer moves from free, to loading once an owner is set, to loaded once LoadFinish records
 * the byte count, and back to free only through Reset. m_mutex guards every mutable field, and the
 * WithoutLocked helpers serve callers that already hold it, as Read does. Only a successful Read
 * or an explicit UpdateTime refreshes the access time, which the pool compares to pick a loaded
 * buffer to take from its owner.
 */
#include "block_map_buffer_item.h"

#include "log_module.h"
#include "log_proxy.h"
#include "securec.h"

#include <algorithm>
#include <chrono>

namespace {

// Uses the steady clock, so access times never step back when the wall clock is changed.
uint64_t SteadyNowNs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

}  // namespace

BlockMapBufferItem::BlockMapBufferItem(uint32_t index, char* buffer, uint32_t length)
    : m_index(index), m_buffer(buffer), m_bufferLen(length)
{
}

void BlockMapBufferItem::Reset()
{
    // The pool calls this as a buffer rejoins its free queue, so the next owner starts with no
    // loaded bytes and time 0.
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_owner = nullptr;
    m_lastAccessTime = 0;
    m_status = StatusFree;
    m_loadedLen = 0;
}

bool BlockMapBufferItem::SetOwner(void* owner)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    DVK_LOG(DEBUG, LogModule::kBlockMapBufferItem) << "Change owner. olds is " << reinterpret_cast<uintptr_t>(m_owner)
                                                   << ", new owner is " << reinterpret_cast<uintptr_t>(owner);
    // A free or loaded buffer may change hands; only a load in progress blocks it. m_loadedLen and
    // the access time are kept, so a buffer taken from a loaded owner keeps its old byte count and
    // time until LoadFinish and the next Read.
    if (m_status == StatusLoading) {
        DVK_LOG(ERR, LogModule::kBlockMapBufferItem) << "The block map buffer is loading. It is not reused. ";
        return false;
    }
    m_owner = owner;
    m_status = StatusLoading;
    return true;
}

bool BlockMapBufferItem::CheckOwner(const void* owner)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_owner == owner;
}

bool BlockMapBufferItem::CheckLoaded()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return CheckLoadedWithoutLocked();
}

// Takes no lock because m_buffer and m_index are const after construction.
char* BlockMapBufferItem::GetData()
{
    return m_buffer;
}

uint32_t BlockMapBufferItem::GetIndex()
{
    return m_index;
}

BlockMapBufferItem::Status BlockMapBufferItem::GetStatus()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_status;
}

uint64_t BlockMapBufferItem::GetTime()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastAccessTime;
}

void BlockMapBufferItem::UpdateTime()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    UpdateTimeWithoutLocked();
}

void BlockMapBufferItem::UpdateTimeWithoutLocked()
{
    m_lastAccessTime = SteadyNowNs();
}

bool BlockMapBufferItem::CheckLoadedWithoutLocked() const
{
    return m_status == StatusLoaded;
}

int BlockMapBufferItem::Read(const void* owner, uint32_t offset, char* destination, uint32_t& length)
{
    if (CLogger::GetInstance().IsEnabled(TRACE)) {
        CLogger::GetInstance().Log(TRACE, __LINE__, *TSP_RequestID.get(), __FILE__,
                                   "Start to read buffer. offset:%u, bufLen:%u, owner:%llu .", offset, length,
                                   static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(owner)));
    }
    // The lock is taken after the trace line. The owner check, status check and copy then run as
    // one step, so the pool cannot change the owner in the middle of a copy.
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_owner != owner) {
        DVK_LOG(WARN, LogModule::kBlockMapBufferItem) << "The block map buffer is expired. ";
        return kReadExpired;
    }
    if (!CheckLoadedWithoutLocked()) {
        DVK_LOG(WARN, LogModule::kBlockMapBufferItem) << "The block map buffer is not loaded. ";
        return kReadExpired;
    }
    // This also rejects every offset while 0 bytes are loaded.
    if (offset >= m_loadedLen) {
        DVK_LOG(ERR, LogModule::kBlockMapBufferItem)
            << "The offset is  Out of bounds. offset:" << offset << ", dataLen:" << m_loadedLen;
        return kReadOutOfRange;
    }
    UpdateTimeWithoutLocked();
    // Example: with 4096 bytes loaded, offset 4000 and length 200, n is 96 and length becomes 96.
    // destination's size is given as n, so the caller must supply at least length bytes.
    const uint32_t n = std::min(length, m_loadedLen - offset);
    memcpy_s(destination, n, m_buffer + offset, n);
    length = n;
    return 0;
}

bool BlockMapBufferItem::LoadFinish(uint32_t loadedLen)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // On this failure the status stays StatusLoading and the owner is unchanged. The owner is not
    // checked here.
    if (loadedLen > m_bufferLen) {
        DVK_LOG(ERR, LogModule::kBlockMapBufferItem)
            << "The loaded data length is  Out of bounds. loadedLen:" << loadedLen << ", dataLen:" << m_bufferLen;
        return false;
    }
    DVK_LOG(DEBUG, LogModule::kBlockMapBufferItem)
        << "The block map is loaded. loadedLen:" << loadedLen << ", dataLen:" << m_bufferLen;
    m_loadedLen = loadedLen;
    m_status = StatusLoaded;
    return true;
}
