/*
 * Wraps the POSIX mutex and condition calls, building the condition on CLOCK_MONOTONIC so that
 * deadlines taken from Now use the same clock.
 */
#include "monotonic_condition.h"

MonotonicCondition::MonotonicCondition()
{
    pthread_condattr_init(&m_condAttr);
    m_initResult = pthread_mutex_init(&m_mutex, nullptr);
    // Must be set before pthread_cond_init, which reads the clock from the attribute when it
    // creates the condition.
    pthread_condattr_setclock(&m_condAttr, CLOCK_MONOTONIC);
    pthread_cond_init(&m_cond, &m_condAttr);
}

MonotonicCondition::~MonotonicCondition()
{
    pthread_cond_destroy(&m_cond);
    pthread_condattr_destroy(&m_condAttr);
    pthread_mutex_destroy(&m_mutex);
}

int MonotonicCondition::Lock()
{
    return pthread_mutex_lock(&m_mutex);
}

int MonotonicCondition::Unlock()
{
    return pthread_mutex_unlock(&m_mutex);
}

void MonotonicCondition::Signal()
{
    pthread_cond_signal(&m_cond);
}

struct timespec MonotonicCondition::Now()
{
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}
