/*
 * Hands out fixed kSlotSize slots of one process-wide buffer, known by their ids. Instance only
 * creates the object; the first Take calls Initialize, which reads the configured slot count,
 * allocates count * kSlotSize bytes and marks ids 0 to count - 1 as free. Take waits on m_cond
 * until all the slots it wants are free and then takes the lowest ids at once. FreeMemBlock puts
 * an id back and wakes every waiter, and MemPoolSize reports how many slots are free.
 */
#include "file_system_ss_mem_pool.h"

#include "config_reader.h"
#include "file_system_ss_constants.h"
#include "log_proxy.h"

#include <algorithm>
#include <exception>
#include <new>

std::mutex FileSystemSSMemPool::s_mutex;
FileSystemSSMemPool* FileSystemSSMemPool::s_memPool = nullptr;

namespace {

const char kPoolModule[] = "MemPool";

}  // namespace

FileSystemSSMemPool* FileSystemSSMemPool::Instance()
{
    const std::lock_guard<std::mutex> lock(s_mutex);
    if (s_memPool == nullptr) {
        try {
            s_memPool = new FileSystemSSMemPool();
        } catch (const std::exception& e) {
            DVK_LOG(ERR, kPoolModule) << "New FileSystemSSMemPool failed.Exception is " << e.what();
        }
    }
    return s_memPool;
}

bool FileSystemSSMemPool::Initialize()
{
    // Double-checked start: a fast acquire load, then a second check under m_initMutex. The
    // release store comes last, so any thread that sees true also sees the buffer, the free set
    // and m_poolSize.
    if (m_initialized.load(std::memory_order_acquire)) {
        return true;
    }
    const std::lock_guard<std::mutex> lock(m_initMutex);
    if (m_initialized.load(std::memory_order_relaxed)) {
        return true;
    }
    DVK_LOG(DEBUG, MODULE_NAME_FILESYSTEMSS) << "FileSystemSSMemPool first time Initialize";
    const int count = ConfigReader::getInt("General", "FileSystemSSMemPoolSize", true);
    DVK_LOG(DEBUG, MODULE_NAME_FILESYSTEMSS) << "FileSystemSSMemPoolSize is " << count;
    // The pool stays uninitialised, so each later Take calls Initialize again and fails again.
    if (count < 1) {
        return false;
    }
    // Multiplied in 64 bits, so a large count cannot overflow int.
    const uint64_t bytes = static_cast<uint64_t>(count) * kSlotSize;
    m_poolBuffer.reset(new (std::nothrow) char[bytes]);
    if (!m_poolBuffer) {
        return false;
    }
    {
        const std::lock_guard<std::mutex> slots(m_mutex);
        for (uint32_t id = 0; id < static_cast<uint32_t>(count); ++id) {
            // The ids come in ascending order, so inserting at the end is the right hint for the
            // ordered set.
            m_freedSet.insert(m_freedSet.end(), id);
        }
    }
    m_poolSize = static_cast<uint32_t>(count);
    m_initialized.store(true, std::memory_order_release);
    return true;
}

// The caller must hold m_mutex. The set is ordered, so this takes the lowest free id; id 3 gives
// the slot that starts 3 * kSlotSize bytes into the buffer.
bool FileSystemSSMemPool::PopFromFreeList(bufferSt& buffer)
{
    if (m_freedSet.empty()) {
        return false;
    }
    const uint32_t id = *m_freedSet.begin();
    m_freedSet.erase(m_freedSet.begin());
    buffer.bufferId = id;
    buffer.bufferCp = m_poolBuffer.get() + static_cast<uint64_t>(id) * kSlotSize;
    buffer.buffSize = kSlotSize;
    return true;
}

bool FileSystemSSMemPool::Take(bufferSt* const* buffers, uint32_t wanted)
{
    if (!Initialize()) {
        DVK_LOG(ERR, kPoolModule) << "FileSystemSSMemPool Initialize failed ";
        return false;
    }
    // Clamped so a request for two slots on a one-slot pool does not wait forever; it gets one
    // slot, and the second buffer is left untouched.
    wanted = std::min(wanted, m_poolSize);
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The loop covers spurious wakeups. Taking all slots in one step means a two-slot request
        // never holds one slot while it waits for the other.
        while (m_freedSet.size() < wanted) {
            DVK_LOG(DEBUG, MODULE_NAME_FILESYSTEMSS) << "MemPool is used up.Wait for net free";
            m_cond.wait(lock);
        }
        for (uint32_t i = 0; i < wanted; ++i) {
            PopFromFreeList(*buffers[i]);
        }
    }
    DVK_LOG(DEBUG, MODULE_NAME_FILESYSTEMSS) << "alloc one from MemPool";
    return true;
}

bool FileSystemSSMemPool::MallocMemBlock(bufferSt& buffer)
{
    bufferSt* const buffers[] = {&buffer};
    return Take(buffers, 1);
}

bool FileSystemSSMemPool::MallocMemBlocks(bufferSt& first, bufferSt& second)
{
    bufferSt* const buffers[] = {&first, &second};
    return Take(buffers, 2);
}

bool FileSystemSSMemPool::FreeMemBlock(uint32_t bufferId)
{
    // Before initialisation the limit is 0, so every id is rejected.
    const uint32_t slots = m_initialized.load(std::memory_order_acquire) ? m_poolSize : 0;
    if (bufferId >= slots) {
        DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS) << "FreeMemBlock failed bufferId not exist" << bufferId;
        return false;
    }
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_freedSet.insert(bufferId);
    }
    // All waiters look again: one that needs two slots may not be served by
    // this one, while another that needs one is.
    m_cond.notify_all();
    return true;
}

// The number of free slots, not the pool's size.
uint32_t FileSystemSSMemPool::MemPoolSize()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<uint32_t>(m_freedSet.size());
}
