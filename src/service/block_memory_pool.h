// The read-buffer pool: page-aligned 4 MiB buffers for block reads, all
// allocated at the first Get and reused for the life of the process. Get
// never waits: the last buffer given back is the next one handed out, and
// when none is free the answer is null.
//
// The buffer count is read from section BackupNode: ReadBlockBufTotalSize on
// a machine with more than 32 GiB of RAM, ReadBlockBufTotalSizeOn32GMem
// otherwise. A build that fails (a buffer that cannot be allocated) is
// logged and leaves the pool empty: Get answers null, and each later Get
// tries the build again.
#ifndef DVK_SERVICE_BLOCK_MEMORY_POOL_H
#define DVK_SERVICE_BLOCK_MEMORY_POOL_H

#include "mp_types.h"

#include <map>
#include <memory>
#include <mutex>

class CBlockMemoryPool {
public:
    CBlockMemoryPool() = delete;

    // A free buffer, building the pool first if need be; null when none is
    // free or the pool cannot be built.
    static char* Get();
    // Gives a buffer back. An address that is no pool buffer is ignored; a
    // buffer that is already free is ignored with an ERR line.
    static void Put(char* buf);

private:
    // The record of one buffer.
    class CBlock {
    public:
        CBlock();
        ~CBlock();
        CBlock(const CBlock&) = delete;
        CBlock& operator=(const CBlock&) = delete;

        CBlock* m_pre = nullptr;  // the record below on the free list
        char* buf = nullptr;      // null when its allocation failed
        bool m_out = false;       // handed out and not yet given back
    };

    // Builds the pool unless it is built; m_lock held.
    static void Init();
    static void do_init();
    // The configured buffer count for this machine's RAM.
    static int GetBufSize();
    static bool CheckCBlockBuf(const CBlock* tmp, int readBlockBufSize);

    static std::mutex m_lock;  // everything below
    static std::unique_ptr<CBlock[]> m_head;
    static CBlock* m_end;  // top of the free list
    static std::map<char*, CBlock*> m_bufMap;
};

// How the pool learns the machine's RAM in bytes (0 when unknown); the
// default is GetMemoryTotalSize. Null restores the default.
using MemoryTotalSizeReader = mp_uint64 (*)();
void InstallMemoryTotalSizeReader(MemoryTotalSizeReader reader);

#endif  // DVK_SERVICE_BLOCK_MEMORY_POOL_H
