/*
 * Checks the caller's options before any request is built, and turns checked options, a key and
 * query parameters into the parts of a URL. CheckOptions reads the enum fields through RawEnum, so
 * values a C caller stored outside the enum are compared as plain ints. It then checks the host,
 * the credentials, the proxy and the bucket name. MakeTarget relies on CheckOptions having passed
 * and checks nothing again. UriEncode serves both the path, keeping '/', and the query, where '/'
 * is encoded.
 */
#include "endpoint.h"

#include <cstring>

#include "caller_fields.h"

namespace kyx {
namespace {

constexpr size_t kMaxBucketNameLength = 255;

// An ASCII-only test that does not depend on the locale, unlike std::isalnum.
bool IsAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Printable ASCII without blanks: safe inside a header value or a credential.
bool IsToken(const char* text) {
    for (; *text != '\0'; ++text) {
        // Refuses blanks, control characters, DEL and, where char is signed, every byte from 0x80
        // up, since those compare as negative and fall under the first test.
        if (*text <= ' ' || *text > '~') {
            return false;
        }
    }
    return true;
}

// A host name, an IPv4 literal or a bracketed IPv6 literal, each with an
// optional port.
bool IsHost(const char* host) {
    for (const char* c = host; *c != '\0'; ++c) {
        // Checks only the character set, not the form: "u@h" and "h/x" are refused, but a text
        // such as "::" passes.
        if (!IsAlnum(*c) && std::strchr(".-_:[]", *c) == nullptr) {
            return false;
        }
    }
    return true;
}

// Path-style names are kept to the characters that need no encoding; names in
// a host name (virtual-host style) to what DNS allows.
bool IsBucketName(const char* bucket, kyx_uri_style style) {
    const size_t length = std::strlen(bucket);
    // For example, a 255-character name passes and a 256-character one is refused.
    if (length == 0 || length > kMaxBucketNameLength) {
        return false;
    }
    for (const char* c = bucket; *c != '\0'; ++c) {
        const bool upper_or_underscore = (*c >= 'A' && *c <= 'Z') || *c == '_';
        if (!IsAlnum(*c) && *c != '.' && *c != '-' && *c != '_') {
            return false;
        }
        // Virtual-host style also refuses upper case and '_': "Bkt" passes in path style but not
        // in virtual-host style.
        if (style == KYX_URI_STYLE_VIRTUALHOST && upper_or_underscore) {
            return false;
        }
    }
    return true;
}

bool IsOptionalToken(const char* text) { return text == nullptr || IsToken(text); }

}  // namespace

kyx_status CheckOptions(const kyx_options* options) {
    if (options == nullptr) {
        return KYX_STATUS_InvalidParameter;
    }
    const kyx_bucket_options& bucket = options->bucket_options;
    const kyx_request_options& request = options->request_options;
    // Through RawEnum, a value such as 2 stored by a C caller can be compared safely against the
    // valid enumerators.
    const int protocol = RawEnum(bucket.protocol);
    const int style = RawEnum(bucket.uri_style);
    const int http2 = RawEnum(request.http2_switch);
    if ((protocol != KYX_PROTOCOL_HTTPS && protocol != KYX_PROTOCOL_HTTP) ||
        (style != KYX_URI_STYLE_VIRTUALHOST && style != KYX_URI_STYLE_PATH) ||
        (http2 != KYX_HTTP2_OPEN && http2 != KYX_HTTP2_CLOSE) ||
        request.connect_time < 0 || request.max_connected_time < 0) {
        return KYX_STATUS_InvalidParameter;
    }
    // The secret key only has to be non-empty and is not token-checked, while the token, proxy
    // host and proxy auth may be null but are token-checked when set.
    if (IsEmpty(bucket.host_name) || !IsHost(bucket.host_name) || IsEmpty(bucket.access_key) ||
        !IsToken(bucket.access_key) || IsEmpty(bucket.secret_access_key) || !IsOptionalToken(bucket.token) ||
        !IsOptionalToken(request.proxy_host) || !IsOptionalToken(request.proxy_auth)) {
        return KYX_STATUS_InvalidParameter;
    }
    // A null bucket name is a bad parameter, while an empty one reaches IsBucketName and is
    // reported as InvalidBucketName.
    if (bucket.bucket_name == nullptr) {
        return KYX_STATUS_InvalidParameter;
    }
    if (!IsBucketName(bucket.bucket_name, bucket.uri_style)) {
        return KYX_STATUS_InvalidBucketName;
    }
    return KYX_STATUS_OK;
}

kyx_status CheckKey(const char* key) {
    if (IsEmpty(key)) {
        return KYX_STATUS_InvalidParameter;
    }
    // A 1024-byte key passes and a 1025-byte key gives UriTooLong.
    return std::strlen(key) > kMaxKeyLength ? KYX_STATUS_UriTooLong : KYX_STATUS_OK;
}

std::string UriEncode(std::string_view text, bool keep_slash) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Only the unreserved characters stay literal; '/' stays only in a path. Upper-case hex is
        // used, so "a b" becomes "a%20b".
        if (IsAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || (keep_slash && c == '/')) {
            out += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

RequestTarget MakeTarget(const kyx_options& options, std::string_view key, const QueryParams& query) {
    const kyx_bucket_options& bucket = options.bucket_options;
    RequestTarget result;
    // The protocol was already checked, so anything that is not HTTPS here is HTTP.
    result.scheme = bucket.protocol == KYX_PROTOCOL_HTTPS ? "https" : "http";
    if (bucket.uri_style == KYX_URI_STYLE_VIRTUALHOST) {
        result.host.append(bucket.bucket_name).append(".").append(bucket.host_name);
        // In virtual-host style an empty key still gives the path "/".
        result.path = "/" + UriEncode(key, true);
    } else {
        result.host = bucket.host_name;
        result.path.append("/").append(bucket.bucket_name);
        // In path style an empty key gives "/bkt", with no trailing slash.
        if (!key.empty()) {
            result.path.append("/").append(UriEncode(key, true));
        }
    }
    // QueryParams is a std::map, so the parameters come out sorted by name: {prefix, delimiter}
    // gives "delimiter=...&prefix=...".
    for (const auto& [name, value] : query) {
        result.query.append(result.query.empty() ? "" : "&").append(UriEncode(name, false));
        // An empty value marks a subresource, written without "=", as in "?uploads".
        if (!value.empty()) {
            result.query.append("=").append(UriEncode(value, false));
        }
    }
    return result;
}

}  // namespace kyx
