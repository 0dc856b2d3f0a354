// One-time set-up of libcurl for the whole process.
#ifndef KYX_GLOBAL_INIT_H
#define KYX_GLOBAL_INIT_H

#include <curl/curl.h>

#include "kyx_client.h"

namespace kyx {

// Initialises libcurl and the cache that all easy handles share, once per
// process and thread-safe; every later call returns the first result.
kyx_status EnsureInitialized();

// The DNS and TLS-session cache shared by all easy handles; valid once
// EnsureInitialized returned KYX_STATUS_OK.
CURLSH* SharedCache();

}  // namespace kyx

#endif  // KYX_GLOBAL_INIT_H
