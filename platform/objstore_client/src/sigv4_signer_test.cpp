// The signer against the example requests and signatures that AWS publishes
// with its Signature Version 4 documentation, and the rules a checking
// service holds it to.
#include "sigv4_signer.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto.h"

namespace kyx {
namespace {

constexpr std::string_view kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// 2013-05-24T00:00:00Z, the time of the S3 examples; 2015-08-30T12:36:00Z,
// that of the general examples and the test suite.
constexpr std::time_t kS3ExampleTime = 1369353600;
constexpr std::time_t kSuiteTime = 1440938160;

// The credentials of the S3 examples.
const SigningCredentials kS3Example{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
                                    "us-east-1", "s3"};

TEST(SigV4, AmzDate) {
    EXPECT_EQ(AmzDate(kS3ExampleTime), "20130524T000000Z");
    EXPECT_EQ(AmzDate(kSuiteTime), "20150830T123600Z");
}

// "Deriving the signing key": the key chain alone.
TEST(SigV4, SigningKeyOfThePublishedExamples) {
    EXPECT_EQ(HexEncode(SigningKey("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "20120215", "us-east-1", "iam")),
              "f4780e2d9f65fa895f9c67b32ce1baf0b0d8a43505a000a1a9e090d414db404d");
    EXPECT_EQ(HexEncode(SigningKey("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "20150830", "us-east-1", "iam")),
              "c4afb1cc5771d871763a393e44b703571b55cc28424d1a5e86da6ed3c154a4b9");
}

// One published example: the request as sent (less x-amz-date, which the
// signer adds), the hash of its canonical request and its Authorization.
struct Example {
    const char* name;
    SigningCredentials credentials;
    std::time_t time;
    const char* method;
    const char* path;
    QueryParams query;
    HeaderList headers;
    std::string_view payload_hash;
    const char* canonical_hash;  // as it stands in the published string to sign
    const char* authorization;
};

void PrintTo(const Example& example, std::ostream* out) { *out << example.name; }

const Example kExamples[] = {
    // The four requests of "Signature Calculations for the Authorization
    // Header: Transferring Payload in a Single Chunk" (Amazon S3 API reference).
    {"S3GetObject", kS3Example, kS3ExampleTime, "GET", "/test.txt", {},
     {"Host: examplebucket.s3.amazonaws.com", "Range: bytes=0-9", std::string("x-amz-content-sha256: ") + std::string(kEmptyHash)},
     kEmptyHash,
     "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972",
     "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
     "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
     "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
    {"S3PutObject", kS3Example, kS3ExampleTime, "PUT", "/test%24file.text", {},
     {"Host: examplebucket.s3.amazonaws.com", "Date: Fri, 24 May 2013 00:00:00 GMT",
      "x-amz-storage-class: REDUCED_REDUNDANCY",
      "x-amz-content-sha256: 44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072"},
     "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072",
     "9e0e90d9c76de8fa5b200d8c849cd5b8dc7a3be3951ddb7f6a76b4158342019d",
     "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
     "SignedHeaders=date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class, "
     "Signature=98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
    // A subresource: a query name without a value, as "?uploads" is.
    {"S3GetBucketLifecycle", kS3Example, kS3ExampleTime, "GET", "/", {{"lifecycle", ""}},
     {"Host: examplebucket.s3.amazonaws.com", std::string("x-amz-content-sha256: ") + std::string(kEmptyHash)},
     kEmptyHash,
     "9766c798316ff2757b517bc739a67f6213b4ab36dd5da2f94eaebf79c77395ca",
     "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
     "SignedHeaders=host;x-amz-content-sha256;x-amz-date, "
     "Signature=fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
    {"S3ListObjects", kS3Example, kS3ExampleTime, "GET", "/", {{"prefix", "J"}, {"max-keys", "2"}},
     {"Host: examplebucket.s3.amazonaws.com", std::string("x-amz-content-sha256: ") + std::string(kEmptyHash)},
     kEmptyHash,
     "df57d21db20da04d7fa30298dd4488ba3a2b47ca3a489c74750e0f1e7df1b9b7",
     "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
     "SignedHeaders=host;x-amz-content-sha256;x-amz-date, "
     "Signature=34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
    // The IAM ListUsers request of the general Signature Version 4 examples:
    // a header value with blanks and a semicolon.
    {"IamListUsers",
     {"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "us-east-1", "iam"},
     kSuiteTime, "GET", "/", {{"Action", "ListUsers"}, {"Version", "2010-05-08"}},
     {"Host: iam.amazonaws.com", "Content-Type: application/x-www-form-urlencoded; charset=utf-8"},
     kEmptyHash,
     "f536975d06c0309214f805bb90ccff089219ecd68b2577efef23edd43b7e1a59",
     "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/iam/aws4_request, "
     "SignedHeaders=content-type;host;x-amz-date, "
     "Signature=5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7"},
    // The Signature Version 4 test suite.
    {"SuiteGetVanilla",
     {"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "us-east-1", "service"},
     kSuiteTime, "GET", "/", {},
     {"Host: example.amazonaws.com"},
     kEmptyHash,
     "bb579772317eb040ac9ed261061d46c1f17a8133879d6129b6e1c25292927e63",
     "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
     "SignedHeaders=host;x-amz-date, "
     "Signature=5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
    {"SuiteGetVanillaQueryOrderKeyCase",
     {"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "us-east-1", "service"},
     kSuiteTime, "GET", "/", {{"Param2", "value2"}, {"Param1", "value1"}},
     {"Host: example.amazonaws.com"},
     kEmptyHash,
     nullptr,
     "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
     "SignedHeaders=host;x-amz-date, "
     "Signature=b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500"},
    {"SuitePostVanilla",
     {"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "us-east-1", "service"},
     kSuiteTime, "POST", "/", {},
     {"Host: example.amazonaws.com"},
     kEmptyHash,
     nullptr,
     "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
     "SignedHeaders=host;x-amz-date, "
     "Signature=5da7c1a2acd57cee7505fc6676e4e544621c30862966e37dddb68e92efbe5d6b"},
};

class PublishedExample : public ::testing::TestWithParam<Example> {};

TEST_P(PublishedExample, SignsAsPublished) {
    const Example& example = GetParam();
    HeaderList headers = example.headers;
    SignRequest(example.method, example.path, example.query, example.payload_hash, example.credentials, example.time,
                &headers);
    ASSERT_EQ(headers.size(), example.headers.size() + 2);
    EXPECT_EQ(headers[headers.size() - 2], "x-amz-date: " + AmzDate(example.time));
    EXPECT_EQ(headers.back(), std::string("Authorization: ") + example.authorization);

    if (example.canonical_hash != nullptr) {
        headers.pop_back();
        const SigningRequest request{example.method, example.path, example.query, headers, example.payload_hash};
        std::string signed_headers;
        const std::string canonical = CanonicalRequest(request, &signed_headers);
        EXPECT_EQ(HexEncode(Sha256(canonical)), example.canonical_hash) << canonical;
    }
}

INSTANTIATE_TEST_SUITE_P(Aws, PublishedExample, ::testing::ValuesIn(kExamples),
                         [](const ::testing::TestParamInfo<Example>& info) { return info.param.name; });

// The canonical request of the S3 GET example, line by line, and its string to sign.
TEST(SigV4, CanonicalRequestAndStringToSignOfTheS3GetExample) {
    const QueryParams none;
    const HeaderList headers = {"Host: examplebucket.s3.amazonaws.com", "Range: bytes=0-9",
                                std::string("x-amz-content-sha256: ") + std::string(kEmptyHash),
                                "x-amz-date: 20130524T000000Z"};
    std::string signed_headers;
    const std::string canonical = CanonicalRequest({"GET", "/test.txt", none, headers, kEmptyHash}, &signed_headers);
    EXPECT_EQ(canonical,
              "GET\n/test.txt\n\n"
              "host:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\n"
              "x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
              "x-amz-date:20130524T000000Z\n\n"
              "host;range;x-amz-content-sha256;x-amz-date\n"
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(signed_headers, "host;range;x-amz-content-sha256;x-amz-date");
    EXPECT_EQ(StringToSign("20130524T000000Z", "20130524/us-east-1/s3/aws4_request", canonical),
              "AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/us-east-1/s3/aws4_request\n"
              "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972");
}

// What a checking service recomputes from the headers it received.
TEST(SigV4, CanonicalHeaders) {
    const struct {
        const char* name;
        HeaderList headers;
        const char* canonical;  // the header lines of the canonical request
        const char* signed_headers;
    } cases[] = {
        // A name sorts before its longer extensions, whatever comes after it
        // in the line: "key" before "key-md5".
        {"customer key before its MD5",
         {"x-amz-server-side-encryption-customer-key-MD5: tP/LI3N87DFaSk0aoqYgzg==",
          "x-amz-server-side-encryption-customer-key: AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",
          "x-amz-server-side-encryption-customer-algorithm: AES256", "Host: h"},
         "host:h\n"
         "x-amz-server-side-encryption-customer-algorithm:AES256\n"
         "x-amz-server-side-encryption-customer-key:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\n"
         "x-amz-server-side-encryption-customer-key-md5:tP/LI3N87DFaSk0aoqYgzg==\n",
         "host;x-amz-server-side-encryption-customer-algorithm;x-amz-server-side-encryption-customer-key;"
         "x-amz-server-side-encryption-customer-key-md5"},
        {"names lower-cased, values trimmed, blank runs made one",
         {"My-Header2:   \"a   b \t c\"  ", "HOST: h", "my-header1:value1"},
         "host:h\nmy-header1:value1\nmy-header2:\"a b c\"\n", "host;my-header1;my-header2"},
        {"lines of one name joined in their order",
         {"x-amz-meta-a: 2", "Host: h", "x-amz-meta-a: 1"},
         "host:h\nx-amz-meta-a:2,1\n", "host;x-amz-meta-a"},
    };
    const QueryParams none;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string signed_headers;
        const std::string canonical = CanonicalRequest({"PUT", "/b/k", none, c.headers, "UNSIGNED-PAYLOAD"},
                                                       &signed_headers);
        EXPECT_EQ(canonical, std::string("PUT\n/b/k\n\n") + c.canonical + "\n" + c.signed_headers +
                                 "\nUNSIGNED-PAYLOAD");
        EXPECT_EQ(signed_headers, c.signed_headers);
    }
}

// The query of the multipart calls and of listings, encoded once and sorted
// by encoded name.
TEST(SigV4, CanonicalQuery) {
    const struct {
        QueryParams query;
        const char* canonical;
    } cases[] = {
        {{{"uploads", ""}}, "uploads="},
        {{{"uploadId", "2~AbC/d+e="}, {"partNumber", "1"}}, "partNumber=1&uploadId=2~AbC%2Fd%2Be%3D"},
        {{{"delete", ""}}, "delete="},
        {{{"prefix", "a b/\xc3\xbc"}, {"marker", "x*y"}, {"max-keys", "2"}, {"delimiter", "/"}},
         "delimiter=%2F&marker=x%2Ay&max-keys=2&prefix=a%20b%2F%C3%BC"},
        // Sorted once encoded: "/" (0x2F) after "." (0x2E), but "%2F" before it.
        {{{"a.", "1"}, {"a/", "2"}}, "a%2F=2&a.=1"},
    };
    const HeaderList headers = {"Host: h"};
    for (const auto& c : cases) {
        std::string signed_headers;
        const std::string canonical = CanonicalRequest({"GET", "/b", c.query, headers, "UNSIGNED-PAYLOAD"},
                                                       &signed_headers);
        EXPECT_EQ(canonical, std::string("GET\n/b\n") + c.canonical + "\nhost:h\n\nhost\nUNSIGNED-PAYLOAD");
    }
}

}  // namespace
}  // namespace kyx
