// Wall-clock and sleep helpers of the common framework.
#ifndef DVK_COMMON_MP_TIME_H
#define DVK_COMMON_MP_TIME_H

#include "mp_types.h"

#include <sys/time.h>

class CMpTime {
public:
    CMpTime() = delete;

    // Waits without descriptors; the result of select: 0, or -1 when a
    // signal ended the wait early (the rest is not slept).
    static mp_int32 DoSleep(mp_uint32 ms);
    // Current calendar time, stored and returned; 0 and nothing stored for null.
    static mp_time Now(mp_time* pTime);
    // localtime_r; null when either pointer is null or the conversion fails.
    static struct tm* LocalTimeR(const mp_time* pTime, struct tm* pTm);
    static mp_int32 GetTimeOfDay(struct timeval& tv);
    // Wall-clock microseconds since the epoch.
    static mp_uint64 GetTimeUsec();
    // Whole seconds of the monotonic clock.
    static mp_uint64 GetTimeSec();
    // "%Y-%m-%d %X" of the local time; empty for null.
    static mp_string GetTimeString(const mp_time* pTime);
    // Seconds from local midnight of 1 January of this year to now; -1.0 when
    // the local time cannot be computed.
    static double GenSeconds();
};

#endif  // DVK_COMMON_MP_TIME_H
