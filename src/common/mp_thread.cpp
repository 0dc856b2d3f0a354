/*
 * Thin wrappers over POSIX threads, mutexes and conditions that turn results into 0 or -1, with -2
 * for a lock held by another holder. TimedLock builds a timed wait out of TryLock,
 * CalcRetryInterval, IsTimeout and CMpTime's sleep and wall clock. CThreadAutoLock locks in its
 * constructor and unlocks in its destructor.
 */
#include "mp_thread.h"

#include "mp_time.h"

#include <cerrno>

mp_int32 CMpThread::Create(thread_id_t* id, ThreadProc proc, void* arg, mp_uint32 uiStackSize)
{
    if (id == nullptr || proc == nullptr) {
        return -1;
    }
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        return -1;
    }
    mp_int32 ret = -1;
    // The stack size is set before pthread_create; when it is refused, no thread is started.
    // Default attributes make the thread joinable.
    if (pthread_attr_setstacksize(&attr, uiStackSize) == 0 && pthread_create(&id->os_id, &attr, proc, arg) == 0) {
        ret = 0;
    }
    (void)pthread_attr_destroy(&attr);
    return ret;
}

mp_int32 CMpThread::WaitForEnd(const thread_id_t* id, void** retValue)
{
    if (id == nullptr) {
        return -1;
    }
    return pthread_join(id->os_id, retValue) == 0 ? 0 : -1;
}

mp_int32 CMpThread::InitLock(thread_lock_t* plock)
{
    return (plock != nullptr && pthread_mutex_init(plock, nullptr) == 0) ? 0 : -1;
}

mp_int32 CMpThread::DestroyLock(thread_lock_t* plock)
{
    return (plock != nullptr && pthread_mutex_destroy(plock) == 0) ? 0 : -1;
}

mp_int32 CMpThread::Lock(thread_lock_t* plock)
{
    return (plock != nullptr && pthread_mutex_lock(plock) == 0) ? 0 : -1;
}

mp_int32 CMpThread::Unlock(thread_lock_t* plock)
{
    return (plock != nullptr && pthread_mutex_unlock(plock) == 0) ? 0 : -1;
}

mp_int32 CMpThread::TryLock(thread_lock_t* plock)
{
    const int ret = pthread_mutex_trylock(plock);
    if (ret == 0) {
        return 0;
    }
    // EBUSY from trylock means the mutex is held; any other error code maps to -1.
    return ret == EBUSY ? -2 : -1;
}

mp_int32 CMpThread::TimedLock(thread_lock_t* plock, mp_uint32 uiTimeoutInMillisecs)
{
    // Example: a timeout of 1000 ms gives retries every 10 ms; 20 ms gives 1 ms.
    const mp_uint32 interval = CalcRetryInterval(uiTimeoutInMillisecs);
    const mp_uint64 start = CMpTime::GetTimeUsec();
    // The first attempt is made before any time check, so a timeout of 0 still tries once.
    mp_int32 ret = TryLock(plock);
    while (ret != 0 && !IsTimeout(start, uiTimeoutInMillisecs)) {
        (void)CMpTime::DoSleep(interval);
        ret = TryLock(plock);
    }
    return ret;
}

mp_uint32 CMpThread::CalcRetryInterval(mp_uint32 uiTimeoutInMillisecs)
{
    const mp_uint32 interval = uiTimeoutInMillisecs / 100;
    // Timeouts below 100 ms would give an interval of 0, so at least 1 ms is slept between tries.
    return interval == 0 ? 1 : interval;
}

bool CMpThread::IsTimeout(mp_uint64 ulStartTime, mp_uint32 uiTimeoutInMillisecs)
{
    // Unsigned on purpose: a wall clock set back counts as timed out.
    return CMpTime::GetTimeUsec() - ulStartTime >= static_cast<mp_uint64>(uiTimeoutInMillisecs) * 1000;
}

mp_int32 CMpThread::InitCond(thread_cond_t* pcond)
{
    if (pcond == nullptr) {
        return -1;
    }
    (void)pthread_mutex_init(&pcond->lock, nullptr);
    (void)pthread_cond_init(&pcond->cond, nullptr);
    return 0;
}

mp_int32 CMpThread::DestroyCond(thread_cond_t* pcond)
{
    if (pcond == nullptr) {
        return -1;
    }
    (void)pthread_mutex_destroy(&pcond->lock);
    (void)pthread_cond_destroy(&pcond->cond);
    return 0;
}

mp_uint64 CMpThread::GetThreadId()
{
    return static_cast<mp_uint64>(pthread_self());
}

CThreadAutoLock::CThreadAutoLock(thread_lock_t* plock) : m_plock(plock)
{
    if (m_plock != nullptr) {
        (void)pthread_mutex_lock(m_plock);
    }
}

CThreadAutoLock::~CThreadAutoLock()
{
    if (m_plock != nullptr) {
        (void)pthread_mutex_unlock(m_plock);
        // Cleared after unlocking so the pointer is not used again by this object.
        m_plock = nullptr;
    }
}
