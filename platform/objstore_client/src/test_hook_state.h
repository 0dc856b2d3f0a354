// The library's side of the test hooks (kyx_test_hooks.h): every call reports
// here, and an injected status may replace the status it ends with.
#ifndef KYX_TEST_HOOK_STATE_H
#define KYX_TEST_HOOK_STATE_H

#include <cstdint>
#include <string>
#include <vector>

#include "kyx_test_hooks.h"

namespace kyx {
namespace hooks {

void CountCall(kyx_test_call call);

// The status a call of the kind ends with: `status`, or the injected one.
kyx_status Outcome(kyx_test_call call, kyx_status status);

// Keeps the request line, the header lines ("Name: value") set by the library
// and the body held in memory (NULL: none) of the last HTTP request of the kind.
void RecordRequest(kyx_test_call call, std::string request_line, const std::vector<std::string>& headers,
                   const std::string* body);

// The code a test wants reported for `key` in batch deletes, if any.
bool InjectedDeleteCode(const std::string& key, kyx_status* code);

void CountConnections(long opened);

uint64_t BucketQuota();

// The used-bytes and object-count texts a test wants get_bucket_storage_info
// to report, if any.
bool BucketStorageInfo(std::string* used_bytes, std::string* object_count);

}  // namespace hooks
}  // namespace kyx

#endif  // KYX_TEST_HOOK_STATE_H
