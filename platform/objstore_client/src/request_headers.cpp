/*
 * Turns the fields of caller records into "Name: value" lines appended to a HeaderList, refusing
 * values that could break a header line or that the service would reject. AppendOptionalHeader
 * does the shared work for content type and MD5: absent values add nothing, and length is checked
 * before content. The range and encryption builders validate everything before appending, so a
 * refusal leaves the list as it was. AppendPutHeaders may already have appended Content-Type when
 * a later check fails.
 */
#include "request_headers.h"

#include <cstring>
#include <limits>

#include "caller_fields.h"
#include "crypto.h"

namespace kyx {
namespace {

constexpr size_t kMaxContentTypeLength = 255;
constexpr size_t kMd5Base64Length = 24;

// A header value on one line: printable ASCII and blanks.
bool IsHeaderValue(const char* text) {
    for (; *text != '\0'; ++text) {
        // A byte above 0x7E is refused whichever way char is signed, since it compares either
        // below ' ' or above '~'. CR and LF fall below ' ', so a value cannot start a second
        // header line.
        if (*text < ' ' || *text > '~') {
            return false;
        }
    }
    return true;
}

bool IsBase64(const char* text) {
    for (; *text != '\0'; ++text) {
        const char c = *text;
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        // Checks the characters only, not the length or where '=' falls. AppendEncryptionHeaders
        // additionally decodes the key.
        if (!alnum && c != '+' && c != '/' && c != '=') {
            return false;
        }
    }
    return true;
}

// Adds "name: value" unless the value is NULL or empty; refuses a value that
// is too long or fails the check.
kyx_status AppendOptionalHeader(const char* name, const char* value, size_t max_length, bool (*valid)(const char*),
                                kyx_status too_long, kyx_status bad, HeaderList* headers) {
    if (IsEmpty(value)) {
        return KYX_STATUS_OK;
    }
    // Length is tested before content, so a value that is both too long and invalid reports
    // too_long.
    if (std::strlen(value) > max_length) {
        return too_long;
    }
    if (!valid(value)) {
        return bad;
    }
    headers->push_back(std::string(name) + ": " + value);
    return KYX_STATUS_OK;
}

const char* CannedAclName(int acl) {
    switch (acl) {
        case KYX_CANNED_ACL_PUBLIC_READ:
            return "public-read";
        case KYX_CANNED_ACL_PUBLIC_READ_WRITE:
            return "public-read-write";
        case KYX_CANNED_ACL_AUTHENTICATED_READ:
            return "authenticated-read";
        case KYX_CANNED_ACL_BUCKET_OWNER_READ:
            return "bucket-owner-read";
        case KYX_CANNED_ACL_BUCKET_OWNER_FULL_CONTROL:
            return "bucket-owner-full-control";
        default:
            return nullptr;
    }
}

}  // namespace

bool WantsRange(const kyx_get_conditions* conditions) {
    return conditions != nullptr && (conditions->start_byte != 0 || conditions->byte_count != 0);
}

kyx_status AppendRangeHeader(const kyx_get_conditions* conditions, HeaderList* headers) {
    if (!WantsRange(conditions)) {
        return KYX_STATUS_OK;
    }
    std::string range = "Range: bytes=" + std::to_string(conditions->start_byte) + "-";
    if (conditions->byte_count > 0) {
        // Refuses a range whose last byte would pass UINT64_MAX, and does it as a subtraction so
        // the test itself cannot overflow. Example: start 1 with count UINT64_MAX ends at 1 +
        // UINT64_MAX - 1 = UINT64_MAX and passes. Start 2 would need UINT64_MAX + 1 and is
        // refused.
        if (conditions->byte_count - 1 > std::numeric_limits<uint64_t>::max() - conditions->start_byte) {
            return KYX_STATUS_InvalidParameter;
        }
        // The end is inclusive, so start 100 with count 50 gives bytes=100-149. A zero count
        // leaves the end open.
        range += std::to_string(conditions->start_byte + conditions->byte_count - 1);
    }
    headers->push_back(std::move(range));
    return KYX_STATUS_OK;
}

kyx_status AppendPutHeaders(const kyx_put_properties* properties, HeaderList* headers) {
    if (properties == nullptr) {
        return KYX_STATUS_OK;
    }
    kyx_status status = AppendOptionalHeader("Content-Type", properties->content_type, kMaxContentTypeLength,
                                             IsHeaderValue, KYX_STATUS_ContentTypeTooLong, KYX_STATUS_BadContentType,
                                             headers);
    if (status == KYX_STATUS_OK) {
        status = AppendOptionalHeader("Content-MD5", properties->md5, kMd5Base64Length, IsBase64,
                                      KYX_STATUS_Md5TooLong, KYX_STATUS_BadMd5, headers);
    }
    if (status != KYX_STATUS_OK) {
        return status;
    }
    const int canned_acl = RawEnum(properties->canned_acl);
    if (canned_acl != KYX_CANNED_ACL_PRIVATE) {
        const char* acl = CannedAclName(canned_acl);
        // An ACL number with no name in CannedAclName is refused rather than sent.
        if (acl == nullptr) {
            return KYX_STATUS_InvalidParameter;
        }
        headers->push_back(std::string("x-amz-acl: ") + acl);
    }
    return KYX_STATUS_OK;
}

kyx_status AppendEncryptionHeaders(const server_side_encryption_params* params, HeaderList* headers) {
    const int type = params != nullptr ? RawEnum(params->encryption_type) : KYX_ENCRYPTION_NONE;
    if (type == KYX_ENCRYPTION_NONE) {
        return KYX_STATUS_OK;
    }
    // Only the customer-key kind is accepted. Any other type except none, or a missing or
    // malformed algorithm or key, is refused before anything is appended.
    if (type != KYX_ENCRYPTION_SSEC || IsEmpty(params->customer_algorithm) ||
        !IsHeaderValue(params->customer_algorithm) || IsEmpty(params->customer_key) ||
        !IsBase64(params->customer_key)) {
        return KYX_STATUS_InvalidParameter;
    }
    std::string key;
    if (!Base64Decode(params->customer_key, &key)) {
        return KYX_STATUS_InvalidParameter;
    }
    // The MD5 is taken over the decoded key bytes, not over their base64 text. The decoded copy is
    // wiped as soon as the digest exists.
    const std::string key_md5 = Base64Encode(Md5(key));
    Wipe(&key);
    headers->push_back(std::string("x-amz-server-side-encryption-customer-algorithm: ") + params->customer_algorithm);
    headers->push_back(std::string("x-amz-server-side-encryption-customer-key: ") + params->customer_key);
    headers->push_back("x-amz-server-side-encryption-customer-key-MD5: " + key_md5);
    return KYX_STATUS_OK;
}

void WipeHeaders(HeaderList* headers) {
    for (std::string& line : *headers) {
        Wipe(&line);
    }
}

}  // namespace kyx
