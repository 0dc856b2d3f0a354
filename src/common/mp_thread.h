// POSIX thread, mutex and condition helpers of the common framework.
// Results are 0 for success and -1 for failure unless a row says otherwise.
#ifndef DVK_COMMON_MP_THREAD_H
#define DVK_COMMON_MP_THREAD_H

#include "mp_types.h"

class CMpThread {
public:
    using ThreadProc = void* (*)(void*);

    CMpThread() = delete;

    // Starts a joinable thread with a stack of `uiStackSize` bytes; -1 when
    // the stack size is refused or the thread cannot be created.
    static mp_int32 Create(thread_id_t* id, ThreadProc proc, void* arg, mp_uint32 uiStackSize);
    static mp_int32 WaitForEnd(const thread_id_t* id, void** retValue);

    static mp_int32 InitLock(thread_lock_t* plock);
    static mp_int32 DestroyLock(thread_lock_t* plock);
    static mp_int32 Lock(thread_lock_t* plock);
    static mp_int32 Unlock(thread_lock_t* plock);
    // 0 when taken, -2 when another holder has it, -1 on any other failure.
    static mp_int32 TryLock(thread_lock_t* plock);
    // Retries TryLock about every hundredth of the timeout (at least 1 ms)
    // until taken or the timeout has passed on the wall clock; at least one
    // attempt. 0, -2 or -1 as TryLock.
    static mp_int32 TimedLock(thread_lock_t* plock, mp_uint32 uiTimeoutInMillisecs);
    static mp_uint32 CalcRetryInterval(mp_uint32 uiTimeoutInMillisecs);
    static bool IsTimeout(mp_uint64 ulStartTime, mp_uint32 uiTimeoutInMillisecs);

    static mp_int32 InitCond(thread_cond_t* pcond);
    static mp_int32 DestroyCond(thread_cond_t* pcond);

    // The calling thread's POSIX handle as a number (the logger prints it).
    static mp_uint64 GetThreadId();
};

// Holds a mutex for its own lifetime; a null mutex makes it a no-op.
class CThreadAutoLock {
public:
    explicit CThreadAutoLock(thread_lock_t* plock);
    ~CThreadAutoLock();
    CThreadAutoLock(const CThreadAutoLock&) = delete;
    CThreadAutoLock& operator=(const CThreadAutoLock&) = delete;

private:
    thread_lock_t* m_plock;
};

#endif  // DVK_COMMON_MP_THREAD_H
