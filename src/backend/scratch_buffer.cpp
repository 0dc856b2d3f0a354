/*
 * Keeps up to two block-sized buffers per thread in a thread_local cache. Acquire reuses a cached
 * buffer for any request that fits; otherwise it allocates a new one. Release puts a block-sized
 * buffer back when the cache has room and frees any other buffer.
 */
#include "scratch_buffer.h"

#include "block_format.h"

#include <new>
#include <utility>

namespace {

// Every temporary buffer of the block paths fits in this.
constexpr size_t kCachedCapacity = kBlockBound;
constexpr size_t kCachedPerThread = 2;

struct ThreadCache {
    std::unique_ptr<char[]> buffers[kCachedPerThread];
    size_t count = 0;
};

thread_local ThreadCache t_cache;

}  // namespace

ScratchBuffer::~ScratchBuffer()
{
    Release();
}

char* ScratchBuffer::Acquire(size_t size)
{
    Release();
    // A 100-byte request still gets a full kCachedCapacity buffer, so that the buffer can return
    // to the cache. Only larger requests get their exact size.
    const size_t capacity = size <= kCachedCapacity ? kCachedCapacity : size;
    if (capacity == kCachedCapacity && t_cache.count > 0) {
        m_data = std::move(t_cache.buffers[--t_cache.count]);
    } else {
        // Not value-initialised: pages are touched only where data goes.
        m_data.reset(new (std::nothrow) char[capacity]);
    }
    m_capacity = m_data ? capacity : 0;
    return m_data.get();
}

void ScratchBuffer::Release()
{
    if (m_data && m_capacity == kCachedCapacity && t_cache.count < kCachedPerThread) {
        t_cache.buffers[t_cache.count++] = std::move(m_data);
    }
    // After a move, m_data is already empty. Otherwise this frees an oversized buffer, or a
    // block-sized one that found the cache full.
    m_data.reset();
    m_capacity = 0;
}
