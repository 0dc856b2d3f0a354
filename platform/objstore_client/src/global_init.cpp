#include "global_init.h"

#include <mutex>

#include "test_hook_state.h"

namespace kyx {
namespace {

// The share's lock callbacks; one mutex per kind of shared data.
std::mutex g_share_locks[CURL_LOCK_DATA_LAST];

void LockShare(CURL*, curl_lock_data data, curl_lock_access, void*) { g_share_locks[data].lock(); }
void UnlockShare(CURL*, curl_lock_data data, void*) { g_share_locks[data].unlock(); }

// Lives until the process ends: easy handles cached by threads refer to it up
// to their own end.
CURLSH* g_share = nullptr;

kyx_status InitializeOnce() {
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
        return KYX_STATUS_InitCurlFailed;
    }
    CURLSH* share = curl_share_init();
    if (share == nullptr) {
        return KYX_STATUS_InitCurlFailed;
    }
    // Connections stay with the thread's own handles (see easy_handle_cache);
    // name look-ups and TLS sessions are worth sharing across threads.
    if (curl_share_setopt(share, CURLSHOPT_LOCKFUNC, LockShare) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, UnlockShare) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
        curl_share_cleanup(share);
        return KYX_STATUS_InitCurlFailed;
    }
    g_share = share;
    return KYX_STATUS_OK;
}

}  // namespace

kyx_status EnsureInitialized() {
    static const kyx_status result = InitializeOnce();
    return result;
}

CURLSH* SharedCache() { return g_share; }

}  // namespace kyx

void set_openssl_callback(kyx_openssl_switch) {}

kyx_status kyx_initialize(int flags) {
    kyx::hooks::CountCall(KYX_TEST_CALL_INITIALIZE);
    const kyx_status status = flags == KYX_INIT_ALL ? kyx::EnsureInitialized() : KYX_STATUS_InvalidParameter;
    return kyx::hooks::Outcome(KYX_TEST_CALL_INITIALIZE, status);
}
