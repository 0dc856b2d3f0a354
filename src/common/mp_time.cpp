/*
 * Time helpers: a select-based sleep, calendar and wall-clock readings, a monotonic seconds
 * counter, local time text and the seconds elapsed in the current year. Conversions to local time
 * go through localtime_r, so no shared result buffer is involved. GetTimeUsec reads the wall
 * clock, which can jump, while GetTimeSec reads the monotonic clock.
 */
#include "mp_time.h"

#include <sys/select.h>

#include <ctime>

mp_int32 CMpTime::DoSleep(mp_uint32 ms)
{
    const mp_uint32 msPerSecond = 1000;
    struct timeval timeout;
    // Example: 2500 ms gives 2 s and 500000 µs, keeping tv_usec below one second.
    timeout.tv_sec = static_cast<time_t>(ms / msPerSecond);
    timeout.tv_usec = static_cast<suseconds_t>((ms % msPerSecond) * 1000);
    // With no descriptor sets and nfds 0, select only waits for the timeout.
    return select(0, nullptr, nullptr, nullptr, &timeout);
}

mp_time CMpTime::Now(mp_time* pTime)
{
    if (pTime == nullptr) {
        return 0;
    }
    *pTime = time(nullptr);
    return *pTime;
}

struct tm* CMpTime::LocalTimeR(const mp_time* pTime, struct tm* pTm)
{
    if (pTime == nullptr || pTm == nullptr) {
        return nullptr;
    }
    return localtime_r(pTime, pTm);
}

mp_int32 CMpTime::GetTimeOfDay(struct timeval& tv)
{
    return gettimeofday(&tv, nullptr);
}

mp_uint64 CMpTime::GetTimeUsec()
{
    struct timeval tv;
    (void)gettimeofday(&tv, nullptr);
    // The seconds are widened to 64 bits before the multiply, so the product cannot overflow 32
    // bits.
    return static_cast<mp_uint64>(tv.tv_sec) * 1000000 + static_cast<mp_uint64>(tv.tv_usec);
}

mp_uint64 CMpTime::GetTimeSec()
{
    struct timespec ts;
    (void)clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<mp_uint64>(ts.tv_sec);
}

mp_string CMpTime::GetTimeString(const mp_time* pTime)
{
    struct tm local;
    if (LocalTimeR(pTime, &local) == nullptr) {
        return mp_string();
    }
    // Zero-filled so that a strftime result of 0 leaves an empty string.
    char buffer[200] = {0};
    (void)strftime(buffer, sizeof(buffer), "%Y-%m-%d %X", &local);
    return buffer;
}

double CMpTime::GenSeconds()
{
    // localtime_r rather than localtime: the shared result of the latter is
    // not safe while other threads convert times.
    const time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) == nullptr) {
        return -1.0;
    }
    // Copying `local` keeps the year and tm_isdst; only the fields below the year are reset to
    // midnight of 1 January.
    struct tm yearStart = local;
    yearStart.tm_sec = 0;
    yearStart.tm_min = 0;
    yearStart.tm_hour = 0;
    yearStart.tm_mday = 1;
    yearStart.tm_mon = 0;
    // mktime reads yearStart as local time, so the difference is in local terms.
    return difftime(now, mktime(&yearStart));
}
