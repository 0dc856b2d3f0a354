/*
 * Checks the batch-delete body byte for byte, and checks through Base64Encode(Md5(...)) the digest
 * a caller would send with it. Then checks that keys and versions which cannot travel unchanged
 * are refused without touching the output.
 */
#include "request_body.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto.h"

namespace kyx {
namespace {

TEST(DeleteBody, KeysInTableOrderAndTheMd5OfWhatIsSent) {
    const struct {
        const char* name;
        std::vector<kyx_object_info> objects;
        bool quiet;
        const char* body;
        const char* md5;  // base64 of the body's MD5, from an independent tool
    } cases[] = {
        {"two keys",
         {{"a/1", nullptr}, {"a/2", nullptr}},
         false,
         "<Delete><Object><Key>a/1</Key></Object><Object><Key>a/2</Key></Object></Delete>",
         "Z9KZzQqiXmhyy4q53WFI0w=="},
        {"one key", {{"k", nullptr}}, false, "<Delete><Object><Key>k</Key></Object></Delete>",
         "5DKh5iefM5MSKvRILIuFwQ=="},
        {"quiet, with a version",
         {{"k", "v1"}},
         true,
         "<Delete><Quiet>true</Quiet><Object><Key>k</Key><VersionId>v1</VersionId></Object></Delete>",
         "G9rJ6ussJJxl5UWM+hJhZg=="},
        {"escaped",
         {{"a&b<c>\"d'", nullptr}, {"\xc3\xbc /x", nullptr}},
         false,
         "<Delete><Object><Key>a&amp;b&lt;c&gt;&quot;d&apos;</Key></Object>"
         "<Object><Key>\xc3\xbc /x</Key></Object></Delete>",
         "qYJkulb/cwxs1qQR4Csleg=="},
    };
    // Each case must build successfully before its body and digest are compared. ASSERT_EQ leaves
    // the test at the first failing case.
    for (const auto& c : cases) {
        std::string body;
        ASSERT_EQ(BuildDeleteBody(c.objects.data(), static_cast<uint32_t>(c.objects.size()), c.quiet, &body),
                  KYX_STATUS_OK)
            << c.name;
        EXPECT_EQ(body, c.body) << c.name;
        const std::string md5 = Base64Encode(Md5(body));
        // An MD5 is 16 bytes, which padded base64 writes as 24 characters. That is the length
        // AppendPutHeaders allows for Content-MD5.
        EXPECT_EQ(md5.size(), 24u);
        EXPECT_EQ(md5, c.md5) << c.name;
    }
}

TEST(DeleteBody, RefusesKeysThatWouldNotArriveIntact) {
    const struct {
        const char* name;
        kyx_object_info object;
        kyx_status status;
    } cases[] = {
        {"null key", {nullptr, nullptr}, KYX_STATUS_InvalidParameter},
        {"empty key", {"", nullptr}, KYX_STATUS_InvalidParameter},
        {"carriage return", {"a\rb", nullptr}, KYX_STATUS_InvalidParameter},
        {"tab", {"a\tb", nullptr}, KYX_STATUS_InvalidParameter},
        {"control character in the version", {"k", "v\x01"}, KYX_STATUS_InvalidParameter},
    };
    for (const auto& c : cases) {
        // The valid first entry makes each refusal happen after some text has been built. The
        // check on body therefore shows that a late refusal still leaves the output unchanged.
        const kyx_object_info objects[] = {{"fine", nullptr}, c.object};
        std::string body = "unchanged";
        EXPECT_EQ(BuildDeleteBody(objects, 2, false, &body), c.status) << c.name;
        EXPECT_EQ(body, "unchanged") << c.name;
    }
    // A 1025-character key is expected to come back as UriTooLong, a different status from the
    // other refusals.
    const std::string long_key(1025, 'k');
    const kyx_object_info objects[] = {{long_key.c_str(), nullptr}};
    std::string body;
    EXPECT_EQ(BuildDeleteBody(objects, 1, false, &body), KYX_STATUS_UriTooLong);
}

}  // namespace
}  // namespace kyx
