// Runs the library's calls for tests and keeps what their callbacks saw.
#ifndef KYX_TEST_CLIENT_H
#define KYX_TEST_CLIENT_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kyx_client.h"
#include "s3_test_server.h"

namespace kyx {
namespace test {

// What the callbacks of one call saw.
struct CallRecord {
    kyx_status status = KYX_STATUS_BUTT;
    int completions = 0;       // complete callbacks; must be exactly 1
    int properties_calls = 0;
    uint64_t content_length = 0;
    std::string request_id;
    std::string error_message;  // from the error details
    std::string data;           // bytes a get delivered
    std::vector<int> chunk_sizes;
};

// A complete callback whose callback data is a CallRecord.
void RecordCompletion(kyx_status status, const kyx_error_details* details, void* record);

// kyx_options for a bucket of a test server; owns the texts it points to, so
// it stays where it was made.
class TestOptions {
public:
    TestOptions(const TXC::test::S3Endpoint& endpoint, const std::string& bucket);
    TestOptions(const TestOptions&) = delete;
    TestOptions& operator=(const TestOptions&) = delete;

    kyx_options* get() { return &m_options; }

    // Addresses the bucket as <bucket>.s3.localhost:<port>, which s3rver,
    // started with --service-endpoint localhost, serves.
    void UseVirtualHostStyle();

private:
    std::string m_host;
    std::string m_bucket;
    std::string m_certificate;
    std::string m_accessKey;
    std::string m_secretKey;
    kyx_options m_options;
};

// A fresh bucket on the shared test server and options for it; the test hooks
// start from zero.
class BucketTest : public ::testing::Test {
protected:
    void SetUp() override;

    kyx_options* options() { return m_options->get(); }

    TXC::test::S3Endpoint m_endpoint;
    std::string m_bucket;
    std::unique_ptr<TestOptions> m_options;
};

// The whole object (count 0 and start 0), or a range of it.
CallRecord Get(const kyx_options* options, const std::string& key, uint64_t start = 0, uint64_t count = 0,
               const server_side_encryption_params* encryption = nullptr);

// A get whose data callback answers with `on_data` for every chunk; the record
// keeps no data.
CallRecord GetWith(const kyx_options* options, const std::string& key,
                   const std::function<kyx_status(const char*, int)>& on_data);

CallRecord Put(const kyx_options* options, const std::string& key, const std::string& data,
               const kyx_put_properties* properties = nullptr,
               const server_side_encryption_params* encryption = nullptr);

// A put of `length` bytes whose data callback is `fill`.
CallRecord PutWith(const kyx_options* options, const std::string& key, uint64_t length,
                   const std::function<int(char*, int)>& fill);

CallRecord Head(const kyx_options* options, const std::string& key,
                const server_side_encryption_params* encryption = nullptr);
CallRecord Delete(const kyx_options* options, const std::string& key);

// One listing page as the list callback got it.
struct ListRecord {
    CallRecord call;
    int pages = 0;  // list callbacks
    bool truncated = false;
    bool has_next_marker = false;
    std::string next_marker;
    std::vector<std::string> keys;
    std::vector<uint64_t> sizes;
    std::vector<std::string> prefixes;
};

ListRecord List(const kyx_options* options, const char* prefix, const char* marker, const char* delimiter,
                int max_keys);

// 4 MiB-style test data: byte i is (i * 131 + i / 256) mod 256, so every byte
// value occurs and no short period hides a misplaced chunk.
std::string TestBytes(size_t size);

}  // namespace test
}  // namespace kyx

#endif  // KYX_TEST_CLIENT_H
