// Sleep, environment and error-text functions shared by every layer.
#ifndef DVK_COMMON_SYSTEM_UTIL_H
#define DVK_COMMON_SYSTEM_UTIL_H

#include "mp_types.h"

#include <ctime>

// Sleeps the whole interval; signals do not shorten it.
void txc_sleep(const struct timespec& interval);
void txc_sleep(const long& seconds);

// The variable's value; empty when it is not set.
mp_string txc_getenv(const char* name);

// The system's text for an errno value; empty when it gives none.
mp_string txc_strerror(int errnum);

#endif  // DVK_COMMON_SYSTEM_UTIL_H
