/*
 * Tests the endpoint helpers: URI encoding, URL building and the checks of options and keys. It
 * also checks that the public headers compile as C and that the init functions write their
 * defaults. Most tests are tables of cases. For the option tests each case starts from a fresh
 * ValidOptions record and changes only what it tests, so one failing case cannot affect the next.
 * Each failure message carries the case's text or name.
 */
#include "endpoint.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

// Declared with C linkage; the test only expects it to return 1.
extern "C" int kyx_c_api_check(void);

namespace kyx {
namespace {

TEST(PublicHeaders, CompileAsC) { EXPECT_EQ(kyx_c_api_check(), 1); }

// Covers unreserved bytes, the blank, '/' with and without keep_slash, reserved signs, the two
// bytes of a non-ASCII character, '*' and the empty text.
TEST(UriEncode, KeepsOnlyUnreservedBytes) {
    const struct {
        const char* text;
        bool keep_slash;
        const char* encoded;
    } cases[] = {
        {"abcXYZ019-_.~", false, "abcXYZ019-_.~"},
        {"a b", false, "a%20b"},
        {"a/b", false, "a%2Fb"},
        {"a/b", true, "a/b"},
        {"+&=?#%", true, "%2B%26%3D%3F%23%25"},
        {"\xc3\xbc", true, "%C3%BC"},
        {"*", true, "%2A"},
        {"", true, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UriEncode(c.text, c.keep_slash), c.encoded) << c.text;
    }
    // The length is given explicitly so that the embedded NUL reaches UriEncode; as a C string the
    // text would end before it.
    EXPECT_EQ(UriEncode(std::string("a\0b", 3), false), "a%00b");
}

// A record that passes CheckOptions: plain HTTP, path style and a loopback host, so that each case
// only needs to change what it tests.
kyx_options ValidOptions() {
    kyx_options options;
    init_kyx_options(&options);
    options.bucket_options.host_name = "127.0.0.1:9000";
    options.bucket_options.bucket_name = "bkt";
    options.bucket_options.protocol = KYX_PROTOCOL_HTTP;
    options.bucket_options.uri_style = KYX_URI_STYLE_PATH;
    options.bucket_options.access_key = "AK";
    options.bucket_options.secret_access_key = "SK";
    return options;
}

// Checks both URI styles, an empty key, query sorting and encoding, a key with "..", which is kept
// as written, and subresources without "=".
TEST(MakeTarget, PathAndVirtualHostStyle) {
    const struct {
        kyx_protocol protocol;
        kyx_uri_style style;
        const char* key;
        QueryParams query;
        const char* url;
    } cases[] = {
        {KYX_PROTOCOL_HTTP, KYX_URI_STYLE_PATH, "d/x y", {}, "http://127.0.0.1:9000/bkt/d/x%20y"},
        {KYX_PROTOCOL_HTTPS, KYX_URI_STYLE_PATH, "", {}, "https://127.0.0.1:9000/bkt"},
        {KYX_PROTOCOL_HTTP, KYX_URI_STYLE_VIRTUALHOST, "k", {}, "http://bkt.127.0.0.1:9000/k"},
        {KYX_PROTOCOL_HTTP, KYX_URI_STYLE_VIRTUALHOST, "", {{"prefix", "a"}}, "http://bkt.127.0.0.1:9000/?prefix=a"},
        // Sorted by name and fully encoded.
        {KYX_PROTOCOL_HTTP,
         KYX_URI_STYLE_PATH,
         "",
         {{"prefix", "a b/"}, {"delimiter", "/"}, {"max-keys", "10"}, {"marker", "x~y"}},
         "http://127.0.0.1:9000/bkt?delimiter=%2F&marker=x~y&max-keys=10&prefix=a%20b%2F"},
        {KYX_PROTOCOL_HTTP, KYX_URI_STYLE_PATH, "a/../b", {{"versionId", "v 1"}},
         "http://127.0.0.1:9000/bkt/a/../b?versionId=v%201"},
        // Subresources go without "=".
        {KYX_PROTOCOL_HTTP, KYX_URI_STYLE_PATH, "k", {{"uploads", ""}}, "http://127.0.0.1:9000/bkt/k?uploads"},
        {KYX_PROTOCOL_HTTP, KYX_URI_STYLE_PATH, "k", {{"uploadId", "2~a/b"}, {"partNumber", "1"}},
         "http://127.0.0.1:9000/bkt/k?partNumber=1&uploadId=2~a%2Fb"},
    };
    // Each case builds fresh options so that no change carries over to the next case.
    for (const auto& c : cases) {
        kyx_options options = ValidOptions();
        options.bucket_options.protocol = c.protocol;
        options.bucket_options.uri_style = c.style;
        EXPECT_EQ(MakeTarget(options, c.key, c.query).Url(), c.url);
    }
}

// Each case changes one thing in valid options and names the status it expects; valid IPv6 hosts,
// tokens and proxies are among the cases that must pass.
TEST(CheckOptions, RefusesWhatWouldChangeTheRequest) {
    const struct {
        const char* name;
        std::function<void(kyx_options&)> change;
        kyx_status status;
    } cases[] = {
        {"valid", [](kyx_options&) {}, KYX_STATUS_OK},
        {"IPv6 host", [](kyx_options& o) { o.bucket_options.host_name = "[fd00::1]:9000"; }, KYX_STATUS_OK},
        {"token", [](kyx_options& o) { o.bucket_options.token = "T0k/en+="; }, KYX_STATUS_OK},
        {"proxy", [](kyx_options& o) { o.request_options.proxy_host = "10.0.0.1:3128"; }, KYX_STATUS_OK},
        {"null host", [](kyx_options& o) { o.bucket_options.host_name = nullptr; }, KYX_STATUS_InvalidParameter},
        {"empty host", [](kyx_options& o) { o.bucket_options.host_name = ""; }, KYX_STATUS_InvalidParameter},
        {"host with path", [](kyx_options& o) { o.bucket_options.host_name = "h/x"; }, KYX_STATUS_InvalidParameter},
        {"host with user", [](kyx_options& o) { o.bucket_options.host_name = "u@h"; }, KYX_STATUS_InvalidParameter},
        {"null bucket", [](kyx_options& o) { o.bucket_options.bucket_name = nullptr; }, KYX_STATUS_InvalidParameter},
        {"empty bucket", [](kyx_options& o) { o.bucket_options.bucket_name = ""; }, KYX_STATUS_InvalidBucketName},
        {"bucket with slash", [](kyx_options& o) { o.bucket_options.bucket_name = "data01/x"; },
         KYX_STATUS_InvalidBucketName},
        {"bucket with query", [](kyx_options& o) { o.bucket_options.bucket_name = "b?acl"; },
         KYX_STATUS_InvalidBucketName},
        {"upper case, path style", [](kyx_options& o) { o.bucket_options.bucket_name = "Bkt_1"; }, KYX_STATUS_OK},
        {"upper case, virtual host",
         [](kyx_options& o) {
             // Both fields change, since the upper-case name alone passes in path style.
             o.bucket_options.bucket_name = "Bkt";
             o.bucket_options.uri_style = KYX_URI_STYLE_VIRTUALHOST;
         },
         KYX_STATUS_InvalidBucketName},
        {"null access key", [](kyx_options& o) { o.bucket_options.access_key = nullptr; },
         KYX_STATUS_InvalidParameter},
        {"empty access key", [](kyx_options& o) { o.bucket_options.access_key = ""; }, KYX_STATUS_InvalidParameter},
        {"access key with line break", [](kyx_options& o) { o.bucket_options.access_key = "AK\r\nX: y"; },
         KYX_STATUS_InvalidParameter},
        {"null secret", [](kyx_options& o) { o.bucket_options.secret_access_key = nullptr; },
         KYX_STATUS_InvalidParameter},
        {"token with line break", [](kyx_options& o) { o.bucket_options.token = "t\r\nX: y"; },
         KYX_STATUS_InvalidParameter},
        {"proxy with blank", [](kyx_options& o) { o.request_options.proxy_host = "h 1"; },
         KYX_STATUS_InvalidParameter},
        {"protocol", [](kyx_options& o) { o.bucket_options.protocol = static_cast<kyx_protocol>(2); },
         KYX_STATUS_InvalidParameter},
        {"style", [](kyx_options& o) { o.bucket_options.uri_style = static_cast<kyx_uri_style>(2); },
         KYX_STATUS_InvalidParameter},
        {"negative connect time", [](kyx_options& o) { o.request_options.connect_time = -1; },
         KYX_STATUS_InvalidParameter},
        {"negative request time", [](kyx_options& o) { o.request_options.max_connected_time = -1; },
         KYX_STATUS_InvalidParameter},
    };
    for (const auto& c : cases) {
        kyx_options options = ValidOptions();
        c.change(options);
        EXPECT_EQ(CheckOptions(&options), c.status) << c.name;
    }
    EXPECT_EQ(CheckOptions(nullptr), KYX_STATUS_InvalidParameter);
}

// Checks both sides of the 1024-byte limit, together with null and empty keys.
TEST(CheckKey, KeysUpToS3sLimit) {
    EXPECT_EQ(CheckKey(nullptr), KYX_STATUS_InvalidParameter);
    EXPECT_EQ(CheckKey(""), KYX_STATUS_InvalidParameter);
    EXPECT_EQ(CheckKey("a"), KYX_STATUS_OK);
    EXPECT_EQ(CheckKey(std::string(1024, 'k').c_str()), KYX_STATUS_OK);
    EXPECT_EQ(CheckKey(std::string(1025, 'k').c_str()), KYX_STATUS_UriTooLong);
}

// The record is first filled with a non-zero byte pattern, so every expected null and default must
// have been written by init_kyx_options.
TEST(Records, Defaults) {
    kyx_options options;
    std::memset(&options, 0x5A, sizeof(options));
    init_kyx_options(&options);
    EXPECT_EQ(options.bucket_options.host_name, nullptr);
    EXPECT_EQ(options.bucket_options.certificate_info, nullptr);
    EXPECT_EQ(options.bucket_options.token, nullptr);
    EXPECT_EQ(options.bucket_options.protocol, KYX_PROTOCOL_HTTPS);
    EXPECT_EQ(options.bucket_options.uri_style, KYX_URI_STYLE_VIRTUALHOST);
    EXPECT_EQ(options.request_options.connect_time, 60000);
    EXPECT_EQ(options.request_options.max_connected_time, 300);
    EXPECT_EQ(options.request_options.proxy_host, nullptr);
    EXPECT_EQ(options.request_options.http2_switch, KYX_HTTP2_CLOSE);
    EXPECT_EQ(options.request_options.bbr_switch, KYX_BBR_CLOSE);

    // The fields start non-zero so that reset to zero is observable.
    kyx_get_conditions conditions{7, 9};
    init_get_properties(&conditions);
    EXPECT_EQ(conditions.start_byte, 0u);
    EXPECT_EQ(conditions.byte_count, 0u);

    kyx_put_properties properties{"x", "y", KYX_CANNED_ACL_BUCKET_OWNER_FULL_CONTROL};
    init_put_properties(&properties);
    EXPECT_EQ(properties.content_type, nullptr);
    EXPECT_EQ(properties.md5, nullptr);
    EXPECT_EQ(properties.canned_acl, KYX_CANNED_ACL_PRIVATE);

    // Each init function is also called with null, where the test only needs it to return.
    init_kyx_options(nullptr);
    init_get_properties(nullptr);
    init_put_properties(nullptr);
}

}  // namespace
}  // namespace kyx
