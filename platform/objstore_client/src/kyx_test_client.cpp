/*
 * Wraps each library call so a test can run it with one line and then inspect what its callbacks
 * saw. Each wrapper builds a CallState on its own stack, passes it as the callback data, and hands
 * one of the constant handler tables below to the library call. The shared callbacks cast that
 * data back to a CallState and fill its CallRecord, or forward bytes to the state's on_data or
 * fill function. The record is copied out once the library call returns, so the state only has to
 * outlive that call. TestOptions owns the strings its kyx_options points at, and BucketTest builds
 * one for a fresh bucket before each test.
 */
#include "kyx_test_client.h"

#include "kyx_test_hooks.h"

#include <algorithm>
#include <cstring>

namespace kyx {
namespace test {
namespace {

// The callback data of every call: the record, and what feeds or takes the bytes.
struct CallState {
    // Filled by every callback; the wrappers return a copy of it.
    CallRecord record;
    // Used only by the data callback of a get, and called once for each chunk.
    std::function<kyx_status(const char*, int)> on_data;
    // Used only by a put; it returns how many bytes it wrote into the buffer.
    std::function<int(char*, int)> fill;
    // Points at the caller's ListRecord during List and stays null for every other call.
    ListRecord* list = nullptr;
};

// Each call overwrites the length and request id, so the record keeps the last properties seen,
// while properties_calls shows how often they came. A null request id is stored as an empty
// string.
kyx_status OnProperties(const kyx_response_properties* properties, void* data) {
    CallRecord& record = static_cast<CallState*>(data)->record;
    ++record.properties_calls;
    record.content_length = properties->content_length;
    record.request_id = properties->request_id != nullptr ? properties->request_id : "";
    return KYX_STATUS_OK;
}

// RecordCompletion expects a CallRecord rather than a CallState, so only the record inside the
// state is passed on.
void OnComplete(kyx_status status, const kyx_error_details* details, void* data) {
    RecordCompletion(status, details, &static_cast<CallState*>(data)->record);
}

// The chunk size is recorded before on_data runs, so a chunk that on_data rejects still shows up
// in chunk_sizes. The status that on_data returns goes back to the library unchanged.
kyx_status OnData(int size, const char* buffer, void* data) {
    auto* state = static_cast<CallState*>(data);
    state->record.chunk_sizes.push_back(size);
    return state->on_data(buffer, size);
}

// As with OnData, the size recorded is the buffer size the library offered, not the count that
// fill then returns.
int OnFill(int size, char* buffer, void* data) {
    auto* state = static_cast<CallState*>(data);
    state->record.chunk_sizes.push_back(size);
    return state->fill(buffer, size);
}

// The tables are shared by every call, so each callback's data must be a CallState. The put
// table's third entry is null.
constexpr kyx_response_handler kHandler{OnProperties, OnComplete};
constexpr kyx_get_object_handler kGetHandler{kHandler, OnData};
constexpr kyx_put_object_handler kPutHandler{kHandler, OnFill, nullptr};

}  // namespace

// Takes the CallRecord itself as its data, so handlers with other callback data can reuse it by
// passing their embedded record. A missing message leaves error_message unchanged, not cleared.
void RecordCompletion(kyx_status status, const kyx_error_details* details, void* data) {
    auto* record = static_cast<CallRecord*>(data);
    ++record->completions;
    record->status = status;
    if (details != nullptr && details->message != nullptr) {
        record->error_message = details->message;
    }
}

TestOptions::TestOptions(const TXC::test::S3Endpoint& endpoint, const std::string& bucket)
    : m_host(endpoint.host),
      m_bucket(bucket),
      m_certificate(endpoint.ca_pem),
      m_accessKey(endpoint.access_key),
      m_secretKey(endpoint.secret_key) {
    // The options start from the library defaults, and only the fields below are changed. Each
    // string field points into a member, so the object must not move while the options are in use.
    init_kyx_options(&m_options);
    m_options.bucket_options.host_name = m_host.c_str();
    m_options.bucket_options.bucket_name = m_bucket.c_str();
    m_options.bucket_options.protocol = endpoint.https ? KYX_PROTOCOL_HTTPS : KYX_PROTOCOL_HTTP;
    m_options.bucket_options.uri_style = KYX_URI_STYLE_PATH;
    m_options.bucket_options.access_key = m_accessKey.c_str();
    m_options.bucket_options.secret_access_key = m_secretKey.c_str();
    // An empty PEM becomes null, so no certificate is set, rather than an empty one.
    m_options.bucket_options.certificate_info = m_certificate.empty() ? nullptr : m_certificate.c_str();
    m_options.request_options.connect_time = 5000;
    m_options.request_options.max_connected_time = 60;
}

// The hooks are reset before any call, so their counts and last request lines belong to this test
// alone. A failed ASSERT_FALSE ends SetUp before m_options is made.
void BucketTest::SetUp() {
    DVK_REQUIRE_S3_SERVER(m_endpoint);
    kyx_test_reset();
    m_bucket = TXC::test::CreateBucket(m_endpoint, "kyx");
    ASSERT_FALSE(m_bucket.empty());
    m_options = std::make_unique<TestOptions>(m_endpoint, m_bucket);
}

void TestOptions::UseVirtualHostStyle() {
    m_host = "s3.localhost" + m_host.substr(m_host.rfind(':'));
    m_options.bucket_options.host_name = m_host.c_str();
    m_options.bucket_options.uri_style = KYX_URI_STYLE_VIRTUALHOST;
}

CallRecord Get(const kyx_options* options, const std::string& key, uint64_t start, uint64_t count,
               const server_side_encryption_params* encryption) {
    CallState state;
    // The lambda captures state by reference. That is valid because get_object runs the callbacks
    // before this frame returns.
    state.on_data = [&state](const char* buffer, int size) {
        state.record.data.append(buffer, static_cast<size_t>(size));
        return KYX_STATUS_OK;
    };
    // The object info's second field is always null in these wrappers.
    const kyx_object_info info{key.c_str(), nullptr};
    const kyx_get_conditions conditions{start, count};
    get_object(options, &info, &conditions, encryption, &kGetHandler, &state);
    return state.record;
}

CallRecord GetWith(const kyx_options* options, const std::string& key,
                   const std::function<kyx_status(const char*, int)>& on_data) {
    CallState state;
    state.on_data = on_data;
    const kyx_object_info info{key.c_str(), nullptr};
    get_object(options, &info, nullptr, nullptr, &kGetHandler, &state);
    return state.record;
}

CallRecord Put(const kyx_options* options, const std::string& key, const std::string& data,
               const kyx_put_properties* properties, const server_side_encryption_params* encryption) {
    CallState state;
    size_t offset = 0;
    // Copies at most the remaining bytes. For 10 bytes read in 4-byte buffers it returns 4, 4, 2,
    // then 0 for every later call.
    state.fill = [&data, &offset](char* buffer, int size) {
        const size_t n = std::min(static_cast<size_t>(size), data.size() - offset);
        std::memcpy(buffer, data.data() + offset, n);
        offset += n;
        return static_cast<int>(n);
    };
    // The declared length is data.size(), which matches what fill can deliver.
    put_object(options, key.c_str(), data.size(), properties, encryption, &kPutHandler, &state);
    return state.record;
}

// The length is given separately from fill, so the bytes fill delivers need not match it.
CallRecord PutWith(const kyx_options* options, const std::string& key, uint64_t length,
                   const std::function<int(char*, int)>& fill) {
    CallState state;
    state.fill = fill;
    put_object(options, key.c_str(), length, nullptr, nullptr, &kPutHandler, &state);
    return state.record;
}

// There is no data callback, so record.data stays empty. Only the properties and the completion
// are recorded.
CallRecord Head(const kyx_options* options, const std::string& key,
                const server_side_encryption_params* encryption) {
    CallState state;
    const kyx_object_info info{key.c_str(), nullptr};
    get_object_metadata(options, &info, encryption, &kHandler, &state);
    return state.record;
}

CallRecord Delete(const kyx_options* options, const std::string& key) {
    CallState state;
    const kyx_object_info info{key.c_str(), nullptr};
    delete_object(options, &info, &kHandler, &state);
    return state.record;
}

ListRecord List(const kyx_options* options, const char* prefix, const char* marker, const char* delimiter,
                int max_keys) {
    ListRecord list;
    CallState state;
    state.list = &list;
    // The lambda has no captures, so it converts to the plain function pointer the handler needs.
    // It reaches the ListRecord through CallState::list instead.
    const kyx_list_objects_handler handler{
        kHandler, [](int truncated, const char* next_marker, int count, const kyx_list_objects_content* contents,
                     int prefix_count, const char** prefixes, void* data) {
            // Each page overwrites truncated and the marker, so these show the last page, while
            // keys, sizes and prefixes accumulate across all pages. has_next_marker tells a null
            // marker apart from an empty one.
            ListRecord& page = *static_cast<CallState*>(data)->list;
            ++page.pages;
            page.truncated = truncated != 0;
            page.has_next_marker = next_marker != nullptr;
            page.next_marker = next_marker != nullptr ? next_marker : "";
            for (int i = 0; i < count; ++i) {
                page.keys.push_back(contents[i].key);
                page.sizes.push_back(contents[i].size);
            }
            for (int i = 0; i < prefix_count; ++i) {
                page.prefixes.push_back(prefixes[i]);
            }
            return KYX_STATUS_OK;
        }};
    list_bucket_objects(options, prefix, marker, delimiter, max_keys, &handler, &state);
    // Copied after the call so that the completion status is included.
    list.call = state.record;
    return list;
}

// Worked example: byte 1 is 131 and byte 2 is 262 & 0xFF = 6. Byte 256 is (33536 + 1) & 0xFF = 1,
// so it differs from byte 0.
std::string TestBytes(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + i / 256) & 0xFF);
    }
    return bytes;
}

}  // namespace test
}  // namespace kyx
