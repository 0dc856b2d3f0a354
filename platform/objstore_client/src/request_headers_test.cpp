/*
 * Table-driven checks of the header builders: each case gives caller input and the exact lines or
 * status expected, and the loops compare them. Range cases probe the overflow boundary at
 * UINT64_MAX. Put cases probe line breaks in values, length limits and an unknown ACL number.
 * Encryption cases compare the customer-key MD5 with a value computed outside the library.
 */
#include "request_headers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace kyx {
namespace {

TEST(RangeHeader, StartAndCount) {
    const struct {
        uint64_t start;
        uint64_t count;
        bool wanted;
        const char* header;  // nullptr: none
    } cases[] = {
        {0, 0, false, nullptr},
        {100, 50, true, "Range: bytes=100-149"},
        {100, 0, true, "Range: bytes=100-"},
        {0, 1, true, "Range: bytes=0-0"},
        {0, UINT64_MAX, true, "Range: bytes=0-18446744073709551614"},
        {1, UINT64_MAX, true, "Range: bytes=1-18446744073709551615"},
        {2, UINT64_MAX, true, nullptr},  // the end would not fit: refused
    };
    // With count UINT64_MAX the end is start + UINT64_MAX - 1. So start 0 ends at UINT64_MAX - 1,
    // start 1 ends exactly at UINT64_MAX, and start 2 would wrap and must be refused.
    for (const auto& c : cases) {
        const kyx_get_conditions conditions{c.start, c.count};
        HeaderList headers;
        const kyx_status status = AppendRangeHeader(&conditions, &headers);
        EXPECT_EQ(WantsRange(&conditions), c.wanted);
        if (c.header == nullptr) {
            EXPECT_TRUE(headers.empty()) << c.start << "+" << c.count;
            // A case with no header line is either the whole-object request, which succeeds, or a
            // wanted range that was refused.
            EXPECT_EQ(status, c.wanted ? KYX_STATUS_InvalidParameter : KYX_STATUS_OK);
        } else {
            ASSERT_EQ(status, KYX_STATUS_OK);
            ASSERT_EQ(headers.size(), 1u);
            EXPECT_EQ(headers[0], c.header);
        }
    }
    // A NULL conditions pointer means the whole object: no header and no error.
    HeaderList headers;
    EXPECT_EQ(AppendRangeHeader(nullptr, &headers), KYX_STATUS_OK);
    EXPECT_FALSE(WantsRange(nullptr));
    EXPECT_TRUE(headers.empty());
}

TEST(PutHeaders, PropertiesBecomeHeaders) {
    // 256 characters is one more than the 255 a Content-Type may have.
    const std::string long_type(256, 't');
    const struct {
        const char* name;
        kyx_put_properties properties;
        kyx_status status;
        HeaderList headers;
    } cases[] = {
        {"defaults", {nullptr, nullptr, KYX_CANNED_ACL_PRIVATE}, KYX_STATUS_OK, {}},
        {"all",
         {"text/plain; charset=utf-8", "XrY7u+Ae7tCTyyK7j1rNww==", KYX_CANNED_ACL_BUCKET_OWNER_FULL_CONTROL},
         KYX_STATUS_OK,
         {"Content-Type: text/plain; charset=utf-8", "Content-MD5: XrY7u+Ae7tCTyyK7j1rNww==",
          "x-amz-acl: bucket-owner-full-control"}},
        {"public read", {"", "", KYX_CANNED_ACL_PUBLIC_READ}, KYX_STATUS_OK, {"x-amz-acl: public-read"}},
        {"owner read", {nullptr, nullptr, KYX_CANNED_ACL_BUCKET_OWNER_READ}, KYX_STATUS_OK,
         {"x-amz-acl: bucket-owner-read"}},
        {"type with line break", {"text/plain\r\nx-amz-acl: public-read", nullptr, KYX_CANNED_ACL_PRIVATE},
         KYX_STATUS_BadContentType, {}},
        {"type too long", {long_type.c_str(), nullptr, KYX_CANNED_ACL_PRIVATE}, KYX_STATUS_ContentTypeTooLong, {}},
        {"md5 not base64", {nullptr, "XrY7u+Ae7tCTyyK7j1rN w==", KYX_CANNED_ACL_PRIVATE}, KYX_STATUS_BadMd5, {}},
        {"md5 too long", {nullptr, "XrY7u+Ae7tCTyyK7j1rNww===", KYX_CANNED_ACL_PRIVATE}, KYX_STATUS_Md5TooLong, {}},
        {"unknown acl", {nullptr, nullptr, static_cast<kyx_canned_acl>(6)}, KYX_STATUS_InvalidParameter, {}},
    };
    for (const auto& c : cases) {
        HeaderList headers;
        // In "type with line break" the CR LF would start a second header line, so the case must
        // fail as BadContentType. "md5 too long" has 25 characters, one over the 24 allowed.
        EXPECT_EQ(AppendPutHeaders(&c.properties, &headers), c.status) << c.name;
        // Headers are compared only on success, because a failing call may leave earlier lines
        // appended.
        if (c.status == KYX_STATUS_OK) {
            EXPECT_EQ(headers, c.headers) << c.name;
        }
    }
}

TEST(EncryptionHeaders, CustomerKeyWithItsMd5) {
    // The key bytes 0x00..0x1F; base64 and MD5 from an independent tool.
    const char* key = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
    const server_side_encryption_params params{KYX_ENCRYPTION_SSEC, "AES256", key};
    HeaderList headers;
    ASSERT_EQ(AppendEncryptionHeaders(&params, &headers), KYX_STATUS_OK);
    const HeaderList expected = {
        "x-amz-server-side-encryption-customer-algorithm: AES256",
        std::string("x-amz-server-side-encryption-customer-key: ") + key,
        "x-amz-server-side-encryption-customer-key-MD5: tP/LI3N87DFaSk0aoqYgzg==",
    };
    // The key line carries the caller's base64 text unchanged, and the MD5 line carries the digest
    // of the 32 decoded bytes.
    EXPECT_EQ(headers, expected);
}

TEST(EncryptionHeaders, NoneOrRefused) {
    const struct {
        const char* name;
        server_side_encryption_params params;
        kyx_status status;
    } cases[] = {
        {"zero-filled", {KYX_ENCRYPTION_NONE, nullptr, nullptr}, KYX_STATUS_OK},
        {"no key", {KYX_ENCRYPTION_SSEC, "AES256", nullptr}, KYX_STATUS_InvalidParameter},
        {"empty key", {KYX_ENCRYPTION_SSEC, "AES256", ""}, KYX_STATUS_InvalidParameter},
        {"key not base64", {KYX_ENCRYPTION_SSEC, "AES256", "not base64!"}, KYX_STATUS_InvalidParameter},
        {"key badly padded", {KYX_ENCRYPTION_SSEC, "AES256", "QUJD="}, KYX_STATUS_InvalidParameter},
        {"no algorithm", {KYX_ENCRYPTION_SSEC, nullptr, "QUJD"}, KYX_STATUS_InvalidParameter},
        {"algorithm with line break", {KYX_ENCRYPTION_SSEC, "AES256\r\nX: y", "QUJD"}, KYX_STATUS_InvalidParameter},
        {"unknown type", {static_cast<kyx_encryption_type>(2), "AES256", "QUJD"}, KYX_STATUS_InvalidParameter},
    };
    // The cases reach different checks. "QUJD=" passes the character test and must fail in
    // decoding. Type 2 is refused as unknown even with a valid algorithm and key.
    for (const auto& c : cases) {
        HeaderList headers;
        EXPECT_EQ(AppendEncryptionHeaders(&c.params, &headers), c.status) << c.name;
        // Every refusal, and the zero-filled none case, must leave the list empty.
        EXPECT_TRUE(headers.empty()) << c.name;
    }
    HeaderList headers;
    // NULL params count as no encryption.
    EXPECT_EQ(AppendEncryptionHeaders(nullptr, &headers), KYX_STATUS_OK);
    EXPECT_TRUE(headers.empty());
}

}  // namespace
}  // namespace kyx
