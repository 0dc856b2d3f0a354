// The library's side of the test hooks (kyx_test_hooks.h): every call reports
// here, and an injected status may replace the status it ends with. Only the
// test variant of the library (built with KYX_TEST_HOOKS) has them.
#ifndef KYX_TEST_HOOK_STATE_H
#define KYX_TEST_HOOK_STATE_H

#include <cstdint>
#include <string>
#include <vector>

#include "kyx_test_hooks.h"

namespace kyx {
namespace hooks {

#ifdef KYX_TEST_HOOKS

void CountCall(kyx_test_call call);

// The status a call of the kind ends with: `status`, or the injected one.
kyx_status Outcome(kyx_test_call call, kyx_status status);

// Keeps the request line, the header lines ("Name: value", a customer key's
// value redacted) set by the library and the body held in memory (NULL: none)
// of the last HTTP request of the kind.
void RecordRequest(kyx_test_call call, std::string request_line, const std::vector<std::string>& headers,
                   const std::string* body);

// The code a test wants reported for `key` in batch deletes, if any.
bool InjectedDeleteCode(const std::string& key, kyx_status* code);

void CountConnections(long opened);

uint64_t BucketQuota();

// The page size a test wants part listings of the service's own page to
// ask for; 0: none.
int ListPartsPage();

// The used-bytes and object-count texts a test wants get_bucket_storage_info
// to report, if any.
bool BucketStorageInfo(std::string* used_bytes, std::string* object_count);

#else

// The library itself keeps no hook state: every hook does nothing, and no
// request is recorded (transfer.cpp leaves the call out).
inline void CountCall(kyx_test_call) {}
inline kyx_status Outcome(kyx_test_call, kyx_status status) { return status; }
inline bool InjectedDeleteCode(const std::string&, kyx_status*) { return false; }
inline void CountConnections(long) {}
inline uint64_t BucketQuota() { return 0; }
inline int ListPartsPage() { return 0; }
inline bool BucketStorageInfo(std::string*, std::string*) { return false; }

#endif  // KYX_TEST_HOOKS

}  // namespace hooks
}  // namespace kyx

#endif  // KYX_TEST_HOOK_STATE_H
