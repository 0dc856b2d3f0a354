/*
 * A process-wide pool of page-aligned read block buffers, kept in static members guarded by
 * m_lock. The first Get builds the pool: GetBufSize picks a buffer count from the configuration
 * according to total RAM, and do_init allocates that many CBlock records, links them into a free
 * stack through m_pre and maps each buffer to its record. Get pops the top of the stack and marks
 * the record as out. Put finds the buffer in m_bufMap and pushes it back. Init and do_init take no
 * lock of their own and run under Get's lock.
 */
#include "block_memory_pool.h"

#include "block_format.h"
#include "config_constants.h"
#include "config_reader.h"
#include "log_proxy.h"
#include "memory_pool_defs.h"
#include "process_util.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Above this much RAM the larger buffer count applies.
constexpr mp_uint64 kLargeMemory = 34359738368ULL;  // 32 GiB

// Atomic, so that InstallMemoryTotalSizeReader can replace the reader while GetBufSize reads it.
std::atomic<MemoryTotalSizeReader> g_memoryTotalSize{&GetMemoryTotalSize};

}  // namespace

std::mutex CBlockMemoryPool::m_lock;
std::unique_ptr<CBlockMemoryPool::CBlock[]> CBlockMemoryPool::m_head;
CBlockMemoryPool::CBlock* CBlockMemoryPool::m_end = nullptr;
std::map<char*, CBlockMemoryPool::CBlock*> CBlockMemoryPool::m_bufMap;

void InstallMemoryTotalSizeReader(MemoryTotalSizeReader reader)
{
    // A null reader restores the default GetMemoryTotalSize.
    g_memoryTotalSize = reader != nullptr ? reader : &GetMemoryTotalSize;
}

CBlockMemoryPool::CBlock::CBlock()
{
    DVK_LOG(TRACE, MODULE_NAME_READ_BLOCK) << "Enter CBlock construct";
    void* memory = nullptr;
    // On failure, buf is not set here; CheckCBlockBuf in do_init looks for a null buf and rejects
    // the whole array.
    if (posix_memalign(&memory, static_cast<size_t>(getpagesize()), kBlockSize) != 0) {
        DVK_LOG(TRACE, MODULE_NAME_READ_BLOCK) << "posix_memalign failed";
        return;
    }
    buf = static_cast<char*>(memory);
}

CBlockMemoryPool::CBlock::~CBlock()
{
    free(buf);
}

char* CBlockMemoryPool::Get()
{
    const std::lock_guard<std::mutex> lock(m_lock);
    Init();
    // Null when every buffer is out, or when the build failed.
    if (m_end == nullptr) {
        return nullptr;
    }
    CBlock* record = m_end;
    m_end = record->m_pre;
    // m_out lets Put refuse a buffer that is already free.
    record->m_out = true;
    return record->buf;
}

void CBlockMemoryPool::Put(char* buf)
{
    const std::lock_guard<std::mutex> lock(m_lock);
    const auto found = m_bufMap.find(buf);
    // A pointer that is not one of the pool's buffers is ignored without a log.
    if (found == m_bufMap.end()) {
        return;
    }
    CBlock* record = found->second;
    if (!record->m_out) {
        // Queued twice, the buffer would be handed to two users at once.
        DVK_LOG(ERR, MODULE_NAME_READ_BLOCK) << "Put a read block buffer that is already free, ignored.";
        return;
    }
    record->m_out = false;
    // Put pushes onto the top, so the last buffer returned is the next one given out.
    record->m_pre = m_end;
    m_end = record;
}

void CBlockMemoryPool::Init()
{
    // m_head is set only at the end of a complete build, so it also tells whether the pool exists.
    if (!m_head) {
        do_init();
    }
}

int CBlockMemoryPool::GetBufSize()
{
    // A reader result of 0 counts as failure and falls back to the ON_32G_MEM key. For example, 16
    // GiB, or exactly 32 GiB since the comparison is strict, also reads that key, while 64 GiB
    // reads MS_CFG_READ_BLOCK_BUF_TOTAL_SIZE.
    const mp_uint64 total = g_memoryTotalSize.load()();
    const std::string* key = &MS_CFG_READ_BLOCK_BUF_TOTAL_SIZE_ON_32G_MEM;
    if (total == 0) {
        DVK_LOG(ERR, MODULE_NAME_READ_BLOCK) << "get memory total size fail";
    } else {
        DVK_LOG(DEBUG, MODULE_NAME_READ_BLOCK) << "memory total size:" << total;
        if (total > kLargeMemory) {
            key = &MS_CFG_READ_BLOCK_BUF_TOTAL_SIZE;
        }
    }
    // Whichever key is read, its value is used as a number of buffers of kBlockSize bytes each.
    const int count = ConfigReader::getInt(MS_CFG_BACKUPNODE_SECTION, *key, true);
    DVK_LOG(DEBUG, MODULE_NAME_READ_BLOCK) << "read block buf total size =" << count;
    return count;
}

// One record whose allocation failed rejects the whole array.
bool CBlockMemoryPool::CheckCBlockBuf(const CBlock* tmp, int readBlockBufSize)
{
    for (int i = 0; i < readBlockBufSize; ++i) {
        if (tmp[i].buf == nullptr) {
            return false;
        }
    }
    return true;
}

void CBlockMemoryPool::do_init()
{
    const int count = GetBufSize();
    std::unique_ptr<CBlock[]> records;
    // A count of zero or below allocates nothing and is treated as a failed build.
    if (count > 0) {
        records.reset(new (std::nothrow) CBlock[count]);
    }
    if (!records || !CheckCBlockBuf(records.get(), count)) {
        // The host process is not the pool's to end: the pool stays empty,
        // every Get answers null and tries the build again.
        DVK_LOG(ERR, MODULE_NAME_READ_BLOCK) << "malloc: " << count << " fail";
        return;
    }
    for (int i = 0; i < count; ++i) {
        // With a count of 3, record 0 links to 1, record 1 links to 2, and record 2 links to null.
        records[i].m_pre = i + 1 < count ? &records[i + 1] : nullptr;
        m_bufMap.emplace(records[i].buf, &records[i]);
    }
    // Record 0 on top: the first buffers go out in array order.
    m_end = &records[0];
    // m_end and m_bufMap point into this array, which stays owned by m_head for the life of the
    // process.
    m_head = std::move(records);
}
