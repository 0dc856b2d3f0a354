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

// Query parameters, kept sorted by name so that the query text is already in
// the canonical form that the signature covers.
using QueryParams = std::map<std::string, std::string>;

// The parts of a request URL for checked options.
struct RequestTarget {
    std::string origin;  // "http://127.0.0.1:4568"
    std::string target;  // "/bucket/key?a=1" or, virtual-host style, "/key?a=1"

    std::string Url() const { return origin + target; }
};

// The URL of the object `key` of the options' bucket, or of the bucket itself
// when `key` is empty.
RequestTarget MakeTarget(const kyx_options& options, std::string_view key, const QueryParams& query);

}  // namespace kyx

#endif  // KYX_ENDPOINT_H
