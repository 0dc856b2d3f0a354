/*
 * Keeps one process-wide State for the test variant of the library: the library's hook calls write
 * into it, and the exported kyx_test_* functions read and set it. Per-kind call counters, the
 * connection total, the quota and the list-parts page size are atomics used without the lock.
 * Injections, recorded requests, delete codes and storage-info texts sit behind one mutex. A test
 * can reset everything, arm injections or canned answers, run library calls, and then read counts
 * and the last request of each kind; those reads copy under the lock into the caller's buffer.
 */
#include <strings.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <string_view>

#include "test_hook_state.h"

namespace kyx {
namespace hooks {
namespace {

// Of the next calls of one kind, the first `skip` keep their own status and the following `count`
// end with `status`; count 0 means nothing is injected.
struct Injection {
    unsigned int skip = 0;
    unsigned int count = 0;
    kyx_status status = KYX_STATUS_OK;
};

// `present` tells "no request yet" apart from an empty line, and `has_body` tells a missing body
// apart from an empty one.
struct RecordedRequest {
    bool present = false;
    std::string line;
    std::vector<std::string> headers;
    bool has_body = false;
    std::string body;
};

struct State {
    std::array<std::atomic<uint64_t>, KYX_TEST_CALL_COUNT> calls{};
    std::atomic<uint64_t> connections{0};
    std::atomic<uint64_t> quota{0};
    std::atomic<int> list_parts_page{0};
    std::mutex mutex;  // guards the tables below
    std::array<Injection, KYX_TEST_CALL_COUNT> injections;
    std::array<RecordedRequest, KYX_TEST_CALL_COUNT> requests;
    std::map<std::string, kyx_status> delete_codes;
    bool storage_info_set = false;
    std::string used_bytes;
    std::string object_count;
};

// Never destroyed: threads may still make calls while the process exits.
State& TheState() {
    static State* state = new State;
    return *state;
}

// Guards the exported entry points, whose kind comes from test code, before they index the
// per-kind arrays of size KYX_TEST_CALL_COUNT.
bool IsCall(kyx_test_call call) {
    const int value = static_cast<int>(call);
    return value >= 0 && value < KYX_TEST_CALL_COUNT;
}

// Copies at most size - 1 bytes and always NUL-terminates, so a 5-byte buffer gets the first four
// bytes of "GET /b/k". Returns 1 even when out is null or size is 0, so a caller can ask only
// whether a record exists.
int CopyOut(const std::string& text, char* out, size_t size) {
    if (out != nullptr && size > 0) {
        const size_t n = std::min(text.size(), size - 1);
        std::memcpy(out, text.data(), n);
        out[n] = '\0';
    }
    return 1;
}

// Copies the text that `select` picks from the last request of the kind (NULL:
// none). Returns 1 when there was one.
template <typename Select>
int CopyFromLastRequest(kyx_test_call call, Select select, char* out, size_t size) {
    if (!IsCall(call)) {
        return 0;
    }
    State& state = TheState();
    // The lock is held while `select` runs and while copying, so a concurrent RecordRequest cannot
    // change the string behind the returned pointer.
    std::lock_guard<std::mutex> lock(state.mutex);
    const std::string* text = select(state.requests[call]);
    return text != nullptr ? CopyOut(*text, out, size) : 0;
}

// A customer key opens the data it encrypts: the record keeps that the header
// was sent, never its value.
std::string Redacted(const std::string& header) {
    // Compares the characters just before the first colon with the suffix, case-insensitively.
    // "X-Amz-Server-Side-Encryption-Customer-Key: v" is redacted, but a name ending
    // "-customer-key-MD5" is kept, and so is a line with no colon.
    static constexpr std::string_view kSecret = "-customer-key";
    const size_t colon = header.find(':');
    if (colon == std::string::npos || colon < kSecret.size() ||
        strncasecmp(header.c_str() + colon - kSecret.size(), kSecret.data(), kSecret.size()) != 0) {
        return header;
    }
    return header.substr(0, colon) + ": " KYX_TEST_REDACTED;
}

}  // namespace

void CountCall(kyx_test_call call) { TheState().calls[call].fetch_add(1, std::memory_order_relaxed); }

// Example: after kyx_test_inject_status(call, 2, 1, s), the first two calls keep their status, the
// third ends with s, and later ones keep theirs again because count is back to 0. Skip is only
// used up while count is nonzero.
kyx_status Outcome(kyx_test_call call, kyx_status status) {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    Injection& injection = state.injections[call];
    if (injection.count == 0) {
        return status;
    }
    if (injection.skip > 0) {
        --injection.skip;
        return status;
    }
    --injection.count;
    return injection.status;
}

void RecordRequest(kyx_test_call call, std::string request_line, const std::vector<std::string>& headers,
                   const std::string* body) {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Each call replaces the whole record of its kind, so only the latest request is kept; header
    // lines pass through Redacted on the way in.
    RecordedRequest& request = state.requests[call];
    request.present = true;
    request.line = std::move(request_line);
    request.headers.clear();
    std::transform(headers.begin(), headers.end(), std::back_inserter(request.headers), Redacted);
    request.has_body = body != nullptr;
    request.body = body != nullptr ? *body : std::string();
}

bool InjectedDeleteCode(const std::string& key, kyx_status* code) {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    const auto found = state.delete_codes.find(key);
    if (found == state.delete_codes.end()) {
        return false;
    }
    *code = found->second;
    return true;
}

void CountConnections(long opened) {
    if (opened > 0) {
        TheState().connections.fetch_add(static_cast<uint64_t>(opened), std::memory_order_relaxed);
    }
}

uint64_t BucketQuota() { return TheState().quota.load(std::memory_order_relaxed); }

int ListPartsPage() { return TheState().list_parts_page.load(std::memory_order_relaxed); }

bool BucketStorageInfo(std::string* used_bytes, std::string* object_count) {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.storage_info_set) {
        return false;
    }
    *used_bytes = state.used_bytes;
    *object_count = state.object_count;
    return true;
}

}  // namespace hooks
}  // namespace kyx

using kyx::hooks::TheState;

// Returns every hook to its starting state: counters, quota and page size to 0, and no injections,
// records, delete codes or storage info.
void kyx_test_reset(void) {
    auto& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    for (auto& count : state.calls) {
        count.store(0);
    }
    state.connections.store(0);
    state.quota.store(0);
    state.list_parts_page.store(0);
    state.injections.fill({});
    state.requests.fill({});
    state.delete_codes.clear();
    state.storage_info_set = false;
    state.used_bytes.clear();
    state.object_count.clear();
}

// Replaces any earlier injection for the kind, even one partly used; an out-of-range kind is
// ignored.
void kyx_test_inject_status(kyx_test_call call, unsigned int skip, unsigned int count, kyx_status status) {
    if (!kyx::hooks::IsCall(call)) {
        return;
    }
    auto& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.injections[call] = {skip, count, status};
}

uint64_t kyx_test_call_count(kyx_test_call call) {
    return kyx::hooks::IsCall(call) ? TheState().calls[call].load() : 0;
}

uint64_t kyx_test_connection_count(void) { return TheState().connections.load(); }

int kyx_test_last_request_line(kyx_test_call call, char* line, size_t size) {
    return kyx::hooks::CopyFromLastRequest(
        call, [](const auto& request) { return request.present ? &request.line : nullptr; }, line, size);
}

// Finds the first header whose name matches `name` case-insensitively and is followed directly by
// a colon, then copies its value after leading spaces. Asking "range" of "Range: bytes=0-9" gives
// "bytes=0-9". The value is built into `found` so the pointer stays valid while it is copied.
int kyx_test_last_request_header(kyx_test_call call, const char* name, char* value, size_t size) {
    if (name == nullptr) {
        return 0;
    }
    const size_t name_length = std::strlen(name);
    std::string found;
    const auto header = [&](const auto& request) -> const std::string* {
        for (const std::string& line : request.headers) {
            if (line.size() > name_length && line[name_length] == ':' &&
                strncasecmp(line.c_str(), name, name_length) == 0) {
                const size_t start = line.find_first_not_of(' ', name_length + 1);
                found = start == std::string::npos ? std::string() : line.substr(start);
                return &found;
            }
        }
        return nullptr;
    };
    return kyx::hooks::CopyFromLastRequest(call, header, value, size);
}

int kyx_test_last_request_body(kyx_test_call call, char* body, size_t size) {
    return kyx::hooks::CopyFromLastRequest(
        call, [](const auto& request) { return request.has_body ? &request.body : nullptr; }, body, size);
}

// A later code for the same key replaces the earlier one; codes stay until kyx_test_reset.
void kyx_test_inject_delete_code(const char* key, kyx_status code) {
    if (key == nullptr) {
        return;
    }
    auto& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.delete_codes[key] = code;
}

void kyx_test_set_bucket_quota(uint64_t quota) { TheState().quota.store(quota); }

// Both texts must be given for the answer to be set; a null in either clears it, so
// BucketStorageInfo reports false again.
void kyx_test_set_bucket_storage_info(const char* used_bytes, const char* object_count) {
    auto& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.storage_info_set = used_bytes != nullptr && object_count != nullptr;
    state.used_bytes = state.storage_info_set ? used_bytes : "";
    state.object_count = state.storage_info_set ? object_count : "";
}

// Zero or negative values mean no override.
void kyx_test_set_list_parts_page(int max_parts) { TheState().list_parts_page.store(max_parts > 0 ? max_parts : 0); }
