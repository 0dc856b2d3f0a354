// Sleep, environment, error-text and directory functions shared by every layer.
#ifndef DVK_COMMON_SYSTEM_UTIL_H
#define DVK_COMMON_SYSTEM_UTIL_H

#include "mp_types.h"

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

// Sleeps the whole interval; signals do not shorten it.
void txc_sleep(const struct timespec& interval);
void txc_sleep(const long& seconds);

// The variable's value; empty when it is not set.
mp_string txc_getenv(const char* name);

// The system's text for an errno value; empty when it gives none.
mp_string txc_strerror(int errnum);

// Creates `directory` and its missing ancestors with `mode`, less the umask;
// directories that exist keep their mode, and one that another thread or
// process makes meanwhile counts as existing. `created` receives, outermost
// first, the directories this call made: each is durable only once the
// directory that holds it is synced. `ec` tells a failure, as
// std::filesystem::create_directories does.
void MakeDirectories(const std::filesystem::path& directory, mode_t mode,
                     std::vector<std::filesystem::path>& created, std::error_code& ec);

#endif  // DVK_COMMON_SYSTEM_UTIL_H
