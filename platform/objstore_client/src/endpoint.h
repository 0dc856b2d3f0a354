// Where a request goes: checked options, URI encoding and the request URL.
#ifndef KYX_ENDPOINT_H
#define KYX_ENDPOINT_H

#include <map>
#include <string>
#include <string_view>

#include "kyx_client.h"

namespace kyx {

// S3's own limit on the length of an object key, in bytes.
constexpr size_t kMaxKeyLength = 1024;

// Refuses options that are missing or that would change the request's form:
// texts that end up in the URL or in headers must not carry control
// characters, separators or line breaks.
kyx_status CheckOptions(const kyx_options* options);

// Refuses a missing, empty or over-long object key.
kyx_status CheckKey(const char* key);

// Percent-encodes every byte except A-Z a-z 0-9 - _ . ~ (and '/' when
// `keep_slash`), in upper-case hex, as S3's request signing expects.
std::string UriEncode(std::string_view text, bool keep_slash);

// Query parameters by name. A name with an empty value is a subresource
// ("uploads", "delete") and goes into the URL without "=".
using QueryParams = std::map<std::string, std::string>;

// The parts of a request URL for checked options.
struct RequestTarget {
    std::string scheme;  // "http" or "https"
    std::string host;    // "127.0.0.1:4568", or "bucket.host:port" in virtual-host style: the Host header
    std::string path;    // "/bucket/key", or "/key" in virtual-host style; URI-encoded
    std::string query;   // "a=1&uploads", encoded; empty: none

    // The request target of the request line: path and query.
    std::string Target() const { return query.empty() ? path : path + "?" + query; }
    std::string Url() const { return scheme + "://" + host + Target(); }
};

// The URL of the object `key` of the options' bucket, or of the bucket itself
// when `key` is empty.
RequestTarget MakeTarget(const kyx_options& options, std::string_view key, const QueryParams& query);

}  // namespace kyx

#endif  // KYX_ENDPOINT_H
