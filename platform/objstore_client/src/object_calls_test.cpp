// Object calls against the S3 test server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kyx_test_client.h"
#include "kyx_test_hooks.h"

namespace kyx {
namespace test {
namespace {

// 4 MiB, 4,194,304 bytes. The range rows compute their bounds from this, so kBig itself is the
// first offset past the last byte.
constexpr size_t kBig = 4 * 1024 * 1024;

// One row: what is stored first, the call, and what it must end with.
struct ObjectCase {
    // Also used as the test's name, so it must hold only characters gtest accepts in a name.
    const char* name;
    // Runs first, on the same options that the call then uses.
    std::function<void(kyx_options*)> setup;
    std::function<CallRecord(kyx_options*)> call;
    // The status the call must end with.
    kyx_status status;
    std::function<std::string()> bytes;  // what a get delivered, or the content length of a HEAD
};

// The bytes are built once, on first use, and shared, so every row compares against exactly what
// StoreBig stored.
const std::string& Big() {
    static const std::string bytes = TestBytes(kBig);
    return bytes;
}

// An ASSERT failing inside this void helper only returns from the helper; the test is still marked
// failed, but the row's call goes on to run.
void StoreBig(kyx_options* o) { ASSERT_EQ(Put(o, "big", Big()).status, KYX_STATUS_OK); }
void StoreNothing(kyx_options*) {}
std::string Nothing() { return std::string(); }

// 1024 bytes, in path components short enough for s3rver's files.
std::string FullLengthKey() {
    std::string key;
    for (int i = 0; i < 7; ++i) {
        key += std::string(127, static_cast<char>('a' + i)) + "/";
    }
    return key + std::string(128, 'z');
}

// Puts the content length into data as decimal text, so HEAD rows can compare it through the
// table's bytes column; the missing-key row expects "0".
CallRecord HeadLength(kyx_options* o, const std::string& key) {
    CallRecord record = Head(o, key);
    record.data = std::to_string(record.content_length);
    return record;
}

// Ranges are Get(options, key, start, count): a count of 0 asks for everything from start, a range
// running past the end is cut to the bytes there are (kBig - 10 with count 100 gives 10 bytes),
// and a start at or past the end is refused with InvalidRange.
const ObjectCase kObjectCases[] = {
    {"RoundTripOf4MiBWithEveryByteValue", StoreBig, [](kyx_options* o) { return Get(o, "big"); }, KYX_STATUS_OK,
     [] { return Big(); }},
    {"RangeInTheMiddle", StoreBig, [](kyx_options* o) { return Get(o, "big", 100, 50); }, KYX_STATUS_OK,
     [] { return Big().substr(100, 50); }},
    {"RangeWithCountZeroGivesTheRest", StoreBig, [](kyx_options* o) { return Get(o, "big", 100, 0); },
     KYX_STATUS_OK, [] { return Big().substr(100); }},
    {"RangePartlyPastTheEndGivesWhatThereIs", StoreBig, [](kyx_options* o) { return Get(o, "big", kBig - 10, 100); },
     KYX_STATUS_OK, [] { return Big().substr(kBig - 10); }},
    {"RangeStartingAtTheEnd", StoreBig, [](kyx_options* o) { return Get(o, "big", kBig, 0); },
     KYX_STATUS_InvalidRange, Nothing},
    {"RangeStartingPastTheEnd", StoreBig, [](kyx_options* o) { return Get(o, "big", kBig + 5, 10); },
     KYX_STATUS_InvalidRange, Nothing},
    {"HeadGivesTheLength", StoreBig, [](kyx_options* o) { return HeadLength(o, "big"); }, KYX_STATUS_OK,
     [] { return std::to_string(kBig); }},
    {"GetOfAMissingKey", StoreNothing, [](kyx_options* o) { return Get(o, "missing"); }, KYX_STATUS_NoSuchKey,
     Nothing},
    {"HeadOfAMissingKey", StoreNothing, [](kyx_options* o) { return HeadLength(o, "missing"); },
     KYX_STATUS_HttpErrorNotFound, [] { return std::string("0"); }},
    {"GetInAMissingBucket", StoreNothing,
     [](kyx_options* o) {
         // Only the bucket is changed, so NoSuchBucket comes from the service not finding it, not
         // from a refused name.
         o->bucket_options.bucket_name = "no-such-bucket-here";
         return Get(o, "k");
     },
     KYX_STATUS_NoSuchBucket, Nothing},
    {"PutInAMissingBucket", StoreNothing,
     [](kyx_options* o) {
         o->bucket_options.bucket_name = "no-such-bucket-here";
         return Put(o, "k", "x");
     },
     KYX_STATUS_NoSuchBucket, Nothing},
    {"DeletedKeyIsGone", StoreBig,
     [](kyx_options* o) {
         // EXPECT rather than ASSERT, because this lambda returns a CallRecord, and ASSERT can
         // only be used in a function returning void.
         EXPECT_EQ(Delete(o, "big").status, KYX_STATUS_OK);
         return Get(o, "big");
     },
     KYX_STATUS_NoSuchKey, Nothing},
    {"DeleteOfAMissingKey", StoreNothing, [](kyx_options* o) { return Delete(o, "missing"); }, KYX_STATUS_OK,
     Nothing},
    {"EmptyObject",
     [](kyx_options* o) { ASSERT_EQ(Put(o, "empty", "").status, KYX_STATUS_OK); },
     [](kyx_options* o) { return Get(o, "empty"); }, KYX_STATUS_OK, Nothing},
    {"KeysAreTakenAsTheyAre",
     [](kyx_options* o) { ASSERT_EQ(Put(o, "a b/\xc3\xbc+&=?#%~*/x", "odd").status, KYX_STATUS_OK); },
     [](kyx_options* o) { return Get(o, "a b/\xc3\xbc+&=?#%~*/x"); }, KYX_STATUS_OK, [] { return std::string("odd"); }},
    {"KeyOfS3sFullLength",
     [](kyx_options* o) { ASSERT_EQ(Put(o, FullLengthKey(), "long").status, KYX_STATUS_OK); },
     [](kyx_options* o) { return Get(o, FullLengthKey()); }, KYX_STATUS_OK, [] { return std::string("long"); }},
    {"KeyLongerThanS3Allows", StoreNothing, [](kyx_options* o) { return Put(o, std::string(1025, 'k'), "x"); },
     KYX_STATUS_UriTooLong, Nothing},
    {"EmptyKey", StoreNothing, [](kyx_options* o) { return Get(o, ""); }, KYX_STATUS_InvalidParameter, Nothing},
    {"NullAccessKey", StoreBig,
     [](kyx_options* o) {
         // A null credential is refused by the library before anything is sent.
         o->bucket_options.access_key = nullptr;
         return Get(o, "big");
     },
     KYX_STATUS_InvalidParameter, Nothing},
    {"NullSecretKey", StoreBig,
     [](kyx_options* o) {
         o->bucket_options.secret_access_key = nullptr;
         return Put(o, "k", "x");
     },
     KYX_STATUS_InvalidParameter, Nothing},
    {"UnknownAccessKey", StoreBig,
     [](kyx_options* o) {
         // A well-formed key the service does not know is sent, and the service's refusal comes
         // back as InvalidAccessKeyId.
         o->bucket_options.access_key = "NOBODY";
         return Get(o, "big");
     },
     KYX_STATUS_InvalidAccessKeyId, Nothing},
    {"BucketNameWithASlash", StoreNothing,
     [](kyx_options* o) {
         // The library refuses the slash with its own status; this row never reaches a stored
         // object.
         o->bucket_options.bucket_name = "data01/x";
         return Head(o, "k");
     },
     KYX_STATUS_InvalidBucketName, Nothing},
    {"ContentTypeWithALineBreak", StoreNothing,
     [](kyx_options* o) {
         kyx_put_properties properties;
         init_put_properties(&properties);
         // The CR LF would start a second header line in the request; the library refuses the
         // value as BadContentType instead.
         properties.content_type = "text/plain\r\nx-amz-acl: public-read";
         return Put(o, "k", "x", &properties);
     },
     KYX_STATUS_BadContentType, Nothing},
    {"ContentMd5ThatMatches",
     [](kyx_options* o) {
         kyx_put_properties properties;
         init_put_properties(&properties);
         // The row relies on this being the Content-MD5 of the 11 bytes "hello world", so the
         // service accepts the put, and the get returns them.
         properties.md5 = "XrY7u+Ae7tCTyyK7j1rNww==";
         ASSERT_EQ(Put(o, "k", "hello world", &properties).status, KYX_STATUS_OK);
     },
     [](kyx_options* o) { return Get(o, "k"); }, KYX_STATUS_OK, [] { return std::string("hello world"); }},
    {"GetDataCallbackStopsTheCall", StoreBig,
     [](kyx_options* o) {
         // Returning a status from the data callback ends the call with it; the next row shows
         // that any non-OK status, not only AbortedByCallback, is passed through unchanged.
         return GetWith(o, "big", [](const char*, int) { return KYX_STATUS_AbortedByCallback; });
     },
     KYX_STATUS_AbortedByCallback, Nothing},
    {"GetDataCallbackStatusIsTheCallsStatus", StoreBig,
     [](kyx_options* o) { return GetWith(o, "big", [](const char*, int) { return KYX_STATUS_OutOfMemory; }); },
     KYX_STATUS_OutOfMemory, Nothing},
    {"PutDataCallbackAborts", StoreNothing,
     [](kyx_options* o) { return PutWith(o, "k", 100, [](char*, int) { return -1; }); },
     KYX_STATUS_AbortedByCallback, Nothing},
    {"PutDataCallbackEndsEarly", StoreNothing,
     [](kyx_options* o) {
         // The first call supplies 10 of the 100 declared bytes, and every later call returns 0.
         // The upload falls 90 bytes short and ends as AbortedByCallback, as do -1 and a count one
         // larger than the buffer.
         int calls = 0;
         return PutWith(o, "k", 100, [&calls](char* buffer, int) {
             if (calls++ > 0) {
                 return 0;
             }
             std::memset(buffer, 'x', 10);
             return 10;
         });
     },
     KYX_STATUS_AbortedByCallback, Nothing},
    {"PutDataCallbackGivesMoreThanAsked", StoreNothing,
     [](kyx_options* o) { return PutWith(o, "k", 10, [](char*, int size) { return size + 1; }); },
     KYX_STATUS_AbortedByCallback, Nothing},
};

// Names the row in test listings.
void PrintTo(const ObjectCase& c, std::ostream* out) { *out << c.name; }

class ObjectCalls : public BucketTest, public ::testing::WithParamInterface<ObjectCase> {};

// Each row gets a fresh fixture: setup, then the call, then checks on status, completion count and
// delivered bytes.
TEST_P(ObjectCalls, StatusAndBytes) {
    const ObjectCase& c = GetParam();
    c.setup(options());
    const CallRecord record = c.call(options());
    EXPECT_EQ(record.status, c.status) << kyx_get_status_name(record.status) << " " << record.error_message;
    // Exactly one completion, whether the call succeeded, was refused or failed at the service.
    EXPECT_EQ(record.completions, 1);
    const std::string expected = c.bytes();
    // Sizes are compared on their own, and the bytes with EXPECT_TRUE, so a mismatch over 4 MiB
    // reports two numbers instead of printing both strings.
    EXPECT_EQ(record.data.size(), expected.size());
    EXPECT_TRUE(record.data == expected) << "the bytes differ";
}

INSTANTIATE_TEST_SUITE_P(Table, ObjectCalls, ::testing::ValuesIn(kObjectCases),
                         [](const ::testing::TestParamInfo<ObjectCase>& info) { return info.param.name; });

// The library's PUT checked with a request of its own, and the reverse.
TEST_F(BucketTest, StoredBytesAreWhatAPlainRequestSees) {
    // The library's upload is read back with a request built without it, and below a plain upload
    // is read back through the library, so neither direction relies on the library agreeing with
    // itself.
    ASSERT_EQ(Put(options(), "mine", Big()).status, KYX_STATUS_OK);
    const TXC::test::RawResponse raw = TXC::test::RawRequest(m_endpoint, "GET", "/" + m_bucket + "/mine");
    EXPECT_EQ(raw.http_code, 200);
    EXPECT_TRUE(raw.body == Big());

    const std::string theirs = TestBytes(1000) + "tail";
    ASSERT_EQ(TXC::test::RawRequest(m_endpoint, "PUT", "/" + m_bucket + "/theirs", theirs).http_code, 200);
    EXPECT_EQ(Get(options(), "theirs").data, theirs);
}

TEST_F(BucketTest, LargeTransfersUseLargeChunks) {
    const CallRecord put = Put(options(), "big", Big());
    ASSERT_EQ(put.status, KYX_STATUS_OK);
    ASSERT_FALSE(put.chunk_sizes.empty());
    // The data callback is asked for megabytes at a time, not curl's 64 KiB.
    EXPECT_LE(put.chunk_sizes.size(), 3u);
    EXPECT_GE(put.chunk_sizes.front(), 1024 * 1024);
    const CallRecord get = Get(options(), "big");
    ASSERT_EQ(get.status, KYX_STATUS_OK);
    // One properties callback per GET, carrying the full length.
    EXPECT_EQ(get.properties_calls, 1);
    EXPECT_EQ(get.content_length, kBig);
}

TEST_F(BucketTest, ProgressOfAnUploadReachesItsTotal) {
    struct Progress {
        std::string data = TestBytes(3 * 1024 * 1024);
        size_t offset = 0;
        CallRecord record;
        uint64_t done = 0;
        uint64_t total = 0;
        int reports = 0;
    } progress;
    const kyx_put_object_handler handler{
        {nullptr,
         [](kyx_status status, const kyx_error_details* details, void* data) {
             RecordCompletion(status, details, &static_cast<Progress*>(data)->record);
         }},
        [](int size, char* buffer, void* data) {
            auto* p = static_cast<Progress*>(data);
            // Never copies past the end: with 3 MiB held and 1 MiB already sent, a request for 2
            // MiB is given 2 MiB, and the next one gets 0.
            const size_t n = std::min(static_cast<size_t>(size), p->data.size() - p->offset);
            std::memcpy(buffer, p->data.data() + p->offset, n);
            p->offset += n;
            return static_cast<int>(n);
        },
        [](uint64_t done, uint64_t total, void* data) {
            auto* p = static_cast<Progress*>(data);
            // Reports must not go backwards, and after the last one both done and total equal the
            // 3 MiB sent.
            EXPECT_GE(done, p->done);
            p->done = done;
            p->total = total;
            ++p->reports;
        }};
    // No put properties and no encryption, so only the handler's callbacks shape the upload.
    put_object(options(), "k", progress.data.size(), nullptr, nullptr, &handler, &progress);
    EXPECT_EQ(progress.record.status, KYX_STATUS_OK);
    EXPECT_GE(progress.reports, 1);
    EXPECT_EQ(progress.done, progress.data.size());
    EXPECT_EQ(progress.total, progress.data.size());
}

TEST_F(BucketTest, RefusedCallsStillCompleteOnceWithoutARequest) {
    // No callbacks at all: get_object refuses the missing data callback and still completes, with
    // nobody to tell.
    const kyx_get_object_handler no_data{{nullptr, nullptr}, nullptr};
    const kyx_object_info info{"k", nullptr};
    get_object(options(), &info, nullptr, nullptr, &no_data, nullptr);  // nothing to report to; must not crash

    // Null options and, below, an empty key are both refused before a request is made.
    CallRecord record = Get(nullptr, "k");
    EXPECT_EQ(record.status, KYX_STATUS_InvalidParameter);
    EXPECT_EQ(record.completions, 1);
    record = Head(options(), std::string());
    EXPECT_EQ(record.status, KYX_STATUS_InvalidParameter);
    EXPECT_EQ(record.completions, 1);

    char line[64];
    // A result of 0 means no request line was recorded, so neither refusal reached the network.
    EXPECT_EQ(kyx_test_last_request_line(KYX_TEST_CALL_GET_OBJECT, line, sizeof(line)), 0);
    EXPECT_EQ(kyx_test_last_request_line(KYX_TEST_CALL_GET_OBJECT_METADATA, line, sizeof(line)), 0);
    // The count includes refused calls: the no_data call and Get(nullptr) make 2.
    EXPECT_EQ(kyx_test_call_count(KYX_TEST_CALL_GET_OBJECT), 2u);
}

TEST_F(BucketTest, PropertiesCallbackCanStopTheCall) {
    ASSERT_EQ(Put(options(), "k", "data").status, KYX_STATUS_OK);
    CallRecord record;
    const kyx_get_object_handler handler{
        {[](const kyx_response_properties*, void*) { return KYX_STATUS_AccessDenied; }, RecordCompletion},
        [](int, const char*, void* data) {
            static_cast<CallRecord*>(data)->data = "data reached the callback";
            return KYX_STATUS_OK;
        }};
    const kyx_object_info info{"k", nullptr};
    get_object(options(), &info, nullptr, nullptr, &handler, &record);
    EXPECT_EQ(record.status, KYX_STATUS_AccessDenied);
    EXPECT_EQ(record.completions, 1);
    EXPECT_EQ(record.data, "");
}

// The message is the service's own: s3rver writes one, radosgw leaves it empty.
TEST_F(BucketTest, ErrorDetailsComeFromTheErrorDocument) {
    const CallRecord record = Get(options(), "missing");
    EXPECT_EQ(record.status, KYX_STATUS_NoSuchKey);
    const std::string document = TXC::test::RawRequest(m_endpoint, "GET", "/" + m_bucket + "/missing").body;
    const size_t start = document.find("<Message>");
    ASSERT_NE(start, std::string::npos) << document;
    // The message is the text between the tags: if "<Message>" starts at 40 and "</Message>" at
    // 70, the length is 70 - 40 - 9 = 21.
    const size_t length = document.find("</Message>") - start - std::strlen("<Message>");
    EXPECT_EQ(record.error_message, document.substr(start + std::strlen("<Message>"), length));
}

// A request signed with another secret than the user's is refused, and
// changes nothing; the refusal is the service's SignatureDoesNotMatch, or, for
// a HEAD, whose answer has no body to name it, its 403.
TEST_F(BucketTest, WrongSecretIsRefused) {
    if (m_endpoint.kind == TXC::test::S3ServerKind::kS3rver) {
        GTEST_SKIP() << "s3rver checks no signature";
    }
    ASSERT_EQ(Put(options(), "k", "data").status, KYX_STATUS_OK);
    // The string must outlive the calls below, since the options keep only its pointer.
    const std::string wrong = m_endpoint.secret_key + "x";
    options()->bucket_options.secret_access_key = wrong.c_str();
    // The calls run in the order the initializers are written, all with the wrong secret.
    const struct {
        const char* call;
        CallRecord record;
        kyx_status status;
    } cases[] = {
        {"GET", Get(options(), "k"), KYX_STATUS_SignatureDoesNotMatch},
        {"ranged GET", Get(options(), "k", 1, 2), KYX_STATUS_SignatureDoesNotMatch},
        {"PUT", Put(options(), "k", "other"), KYX_STATUS_SignatureDoesNotMatch},
        {"DELETE", Delete(options(), "k"), KYX_STATUS_SignatureDoesNotMatch},
        {"list", List(options(), "k", nullptr, "/", 10).call, KYX_STATUS_SignatureDoesNotMatch},
        {"HEAD", Head(options(), "k"), KYX_STATUS_HttpErrorForbidden},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.record.status, c.status) << c.call << ": " << kyx_get_status_name(c.record.status);
        EXPECT_EQ(c.record.data, "") << c.call;
        EXPECT_EQ(c.record.completions, 1) << c.call;
    }
    // The stored bytes are unchanged, so neither the refused PUT nor the refused DELETE took
    // effect.
    EXPECT_EQ(TXC::test::RawRequest(m_endpoint, "GET", "/" + m_bucket + "/k").body, "data");
}

// An object stored with a customer key (SSE-C) is kept encrypted under it:
// the service serves its bytes only to a request that brings the same key.
// s3rver ignores the key (see HeadersOfCannedAclEncryptionAndToken).
TEST_F(BucketTest, CustomerKeyProtectsTheObject) {
    if (m_endpoint.kind == TXC::test::S3ServerKind::kS3rver) {
        GTEST_SKIP() << "s3rver ignores customer keys";
    }
    const server_side_encryption_params key{KYX_ENCRYPTION_SSEC, "AES256",
                                            "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="};
    const server_side_encryption_params other{KYX_ENCRYPTION_SSEC, "AES256",
                                              "HxwdHBsaGRgXFhUUExIREA8ODQwLCgkIBwYFBAMCAQA="};
    const std::string data = TestBytes(3 * 1024 * 1024 + 5);
    ASSERT_EQ(Put(options(), "sealed", data, nullptr, &key).status, KYX_STATUS_OK);

    // Start 0 with count 0 asks for the whole object.
    const CallRecord whole = Get(options(), "sealed", 0, 0, &key);
    EXPECT_EQ(whole.status, KYX_STATUS_OK) << kyx_get_status_name(whole.status);
    EXPECT_TRUE(whole.data == data) << "the bytes differ";
    EXPECT_EQ(Get(options(), "sealed", 1000, 100, &key).data, data.substr(1000, 100));
    const CallRecord head = Head(options(), "sealed", &key);
    EXPECT_EQ(head.status, KYX_STATUS_OK) << kyx_get_status_name(head.status);
    EXPECT_EQ(head.content_length, data.size());

    // Without the key, or with another one, nothing of the bytes comes back.
    const struct {
        const char* name;
        CallRecord record;
    } refused[] = {
        {"GET without the key", Get(options(), "sealed")},
        {"ranged GET without the key", Get(options(), "sealed", 0, 100)},
        {"GET with another key", Get(options(), "sealed", 0, 0, &other)},
        {"HEAD without the key", Head(options(), "sealed")},
    };
    for (const auto& r : refused) {
        EXPECT_NE(r.record.status, KYX_STATUS_OK) << r.name;
        EXPECT_EQ(r.record.data, "") << r.name;
        EXPECT_EQ(r.record.completions, 1) << r.name;
    }
    const TXC::test::RawResponse raw = TXC::test::RawRequest(m_endpoint, "GET", "/" + m_bucket + "/sealed");
    // A plain GET without the key is refused with 400, and its body holds none of the object's
    // first 64 bytes.
    EXPECT_EQ(raw.http_code, 400);
    EXPECT_EQ(raw.body.find(data.substr(0, 64)), std::string::npos);
}

// The headers the library sets, as the test hooks recorded them.
TEST_F(BucketTest, HeadersOfCannedAclEncryptionAndToken) {
    char value[128];
    ASSERT_EQ(Put(options(), "plain", "x").status, KYX_STATUS_OK);
    // Without properties or a token, neither the ACL nor the token header is sent.
    EXPECT_EQ(kyx_test_last_request_header(KYX_TEST_CALL_PUT_OBJECT, "x-amz-acl", value, sizeof(value)), 0);
    EXPECT_EQ(kyx_test_last_request_header(KYX_TEST_CALL_PUT_OBJECT, "x-amz-security-token", value, sizeof(value)),
              0);
    ASSERT_EQ(kyx_test_last_request_header(KYX_TEST_CALL_PUT_OBJECT, "X-AMZ-CONTENT-SHA256", value, sizeof(value)),
              1);
    // The payload is sent unsigned, so the body is not hashed for the signature.
    EXPECT_STREQ(value, "UNSIGNED-PAYLOAD");

    kyx_put_properties properties;
    init_put_properties(&properties);
    properties.canned_acl = KYX_CANNED_ACL_BUCKET_OWNER_FULL_CONTROL;
    const server_side_encryption_params sse{KYX_ENCRYPTION_SSEC, "AES256",
                                            "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="};
    // Set only after the first put, so that put could check the token header was absent.
    options()->bucket_options.token = "session-token";
    ASSERT_EQ(Put(options(), "sealed", "secret data", &properties, &sse).status, KYX_STATUS_OK);
    const struct {
        const char* name;
        const char* value;
    } expected[] = {
        {"x-amz-acl", "bucket-owner-full-control"},
        {"x-amz-security-token", "session-token"},
        {"x-amz-server-side-encryption-customer-algorithm", "AES256"},
        {"x-amz-server-side-encryption-customer-key", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="},
        {"x-amz-server-side-encryption-customer-key-MD5", "tP/LI3N87DFaSk0aoqYgzg=="},
    };
    for (const auto& e : expected) {
        // Each header must be present with exactly this value; the key's MD5 header is derived by
        // the library from the key.
        ASSERT_EQ(kyx_test_last_request_header(KYX_TEST_CALL_PUT_OBJECT, e.name, value, sizeof(value)), 1) << e.name;
        EXPECT_STREQ(value, e.value);
    }
    ASSERT_EQ(kyx_test_last_request_line(KYX_TEST_CALL_PUT_OBJECT, value, sizeof(value)), 1);
    // The recorded line holds the method and path only; with path-style addressing the path starts
    // with the bucket.
    EXPECT_EQ(std::string(value), "PUT /" + m_bucket + "/sealed");

    // A get with the key sends it too; s3rver ignores it and serves the bytes.
    EXPECT_EQ(Get(options(), "sealed", 0, 0, &sse).data, "secret data");
    ASSERT_EQ(kyx_test_last_request_header(KYX_TEST_CALL_GET_OBJECT,
                                           "x-amz-server-side-encryption-customer-key-MD5", value, sizeof(value)),
              1);
    EXPECT_STREQ(value, "tP/LI3N87DFaSk0aoqYgzg==");
}

TEST_F(BucketTest, VirtualHostStyle) {
    ASSERT_EQ(Put(options(), "k", "by path").status, KYX_STATUS_OK);
    // With virtual-host style the bucket moves from the path into the host, so the line below is
    // "PUT /v". Objects stored by path style stay readable, and a path-style raw request sees what
    // was stored through the host.
    m_options->UseVirtualHostStyle();
    EXPECT_EQ(Get(options(), "k").data, "by path");
    ASSERT_EQ(Put(options(), "v", "by host").status, KYX_STATUS_OK);
    char line[128];
    ASSERT_EQ(kyx_test_last_request_line(KYX_TEST_CALL_PUT_OBJECT, line, sizeof(line)), 1);
    EXPECT_STREQ(line, "PUT /v");
    EXPECT_EQ(TXC::test::RawRequest(m_endpoint, "GET", "/" + m_bucket + "/v").body, "by host");
}

TEST_F(BucketTest, KeysAreNotNormalisedAsPaths) {
    // Only the request line matters here; the status is not checked. The key's dot segments are
    // sent as they are, not collapsed as a path would be.
    Get(options(), "a/../b");
    char line[128];
    ASSERT_EQ(kyx_test_last_request_line(KYX_TEST_CALL_GET_OBJECT, line, sizeof(line)), 1);
    EXPECT_EQ(std::string(line), "GET /" + m_bucket + "/a/../b");
}

TEST_F(BucketTest, InjectedStatusEndsTheChosenCallsAfterTheirData) {
    ASSERT_EQ(Put(options(), "k", "payload").status, KYX_STATUS_OK);
    // With these arguments, the first GET afterwards passes, the next two end with the injected
    // status after their data has arrived, and the fourth passes again.
    kyx_test_inject_status(KYX_TEST_CALL_GET_OBJECT, 1, 2, KYX_STATUS_HttpErrorNotFound);
    EXPECT_EQ(Get(options(), "k").status, KYX_STATUS_OK);
    for (int i = 0; i < 2; ++i) {
        const CallRecord injected = Get(options(), "k");
        EXPECT_EQ(injected.status, KYX_STATUS_HttpErrorNotFound);
        EXPECT_EQ(injected.data, "payload");  // the data went through before the failure
        EXPECT_EQ(injected.completions, 1);
    }
    EXPECT_EQ(Get(options(), "k").status, KYX_STATUS_OK);
    EXPECT_EQ(Head(options(), "k").status, KYX_STATUS_OK);  // other kinds are not touched
    // Four GETs, one HEAD and one PUT have been counted since the fixture began.
    EXPECT_EQ(kyx_test_call_count(KYX_TEST_CALL_GET_OBJECT), 4u);
    EXPECT_EQ(kyx_test_call_count(KYX_TEST_CALL_GET_OBJECT_METADATA), 1u);
    EXPECT_EQ(kyx_test_call_count(KYX_TEST_CALL_PUT_OBJECT), 1u);

    // The reset clears both the counts and the recorded request lines.
    kyx_test_reset();
    EXPECT_EQ(kyx_test_call_count(KYX_TEST_CALL_GET_OBJECT), 0u);
    char line[64];
    EXPECT_EQ(kyx_test_last_request_line(KYX_TEST_CALL_GET_OBJECT, line, sizeof(line)), 0);
}

struct CopyRecord {
    CallRecord call;
    std::string etag;
    // Stays -1 unless copy_object writes a time.
    int64_t last_modified = -1;
};

// The ETag buffer is filled with 'x' beforehand so an untouched buffer can be told apart from one
// written. Its size is at least 1, so data() points at real storage even for a requested size of
// 0, which copy_object refuses. Copying onto the same key passes 0 for is_key_different.
CopyRecord Copy(const kyx_options* options, const std::string& from, const std::string& to,
                const char* to_bucket = nullptr, const kyx_put_properties* properties = nullptr,
                int etag_size = 256) {
    CopyRecord copy;
    std::vector<char> etag(static_cast<size_t>(std::max(etag_size, 1)), 'x');
    const kyx_copy_destination_object_info destination{to_bucket, to.c_str(), nullptr, etag.data(), etag_size,
                                                       &copy.last_modified};
    const kyx_response_handler handler{nullptr, RecordCompletion};
    copy_object(options, from.c_str(), nullptr, &destination, from != to ? 1 : 0, properties, nullptr, &handler,
                &copy.call);
    // When nothing was written, there is no NUL in the buffer; strnlen stops at the buffer's end,
    // and the etag is all 256 'x's.
    copy.etag.assign(etag.data(), strnlen(etag.data(), etag.size()));
    return copy;
}

TEST_F(BucketTest, CopyMakesTheNewKey) {
    const std::string data = TestBytes(300000);
    ASSERT_EQ(Put(options(), "old", data).status, KYX_STATUS_OK);
    kyx_put_properties properties;
    init_put_properties(&properties);
    properties.content_type = "text/plain";
    properties.canned_acl = KYX_CANNED_ACL_BUCKET_OWNER_FULL_CONTROL;
    const CopyRecord copy = Copy(options(), "old", "dir/new", nullptr, &properties);
    ASSERT_EQ(copy.call.status, KYX_STATUS_OK) << copy.call.error_message;
    EXPECT_EQ(copy.call.completions, 1);
    // The service's ETag of the copy, which holds the same bytes: quoted by
    // s3rver as by AWS, bare by radosgw.
    const std::string source_etag = TXC::test::RawRequest(m_endpoint, "HEAD", "/" + m_bucket + "/old").Header("ETag");
    // 34 characters, with the quotes. The copy's ETag matches either as given or once it is
    // wrapped in quotes.
    EXPECT_EQ(source_etag.size(), 34u) << source_etag;
    EXPECT_TRUE(copy.etag == source_etag || "\"" + copy.etag + "\"" == source_etag) << copy.etag;
    EXPECT_GT(copy.last_modified, 1600000000);
    EXPECT_TRUE(Get(options(), "dir/new").data == data);
    EXPECT_TRUE(Get(options(), "old").data == data);
    char value[64];
    ASSERT_EQ(kyx_test_last_request_header(KYX_TEST_CALL_COPY_OBJECT, "x-amz-acl", value, sizeof(value)), 1);
    EXPECT_STREQ(value, "bucket-owner-full-control");

    // Onto itself (flag 0) the object is rewritten in place, not lost.
    EXPECT_EQ(Copy(options(), "old", "old").call.status, KYX_STATUS_OK);
    EXPECT_TRUE(Get(options(), "old").data == data);

    // Into another bucket, with an ETag buffer too small for the whole tag.
    const std::string other = TXC::test::CreateBucket(m_endpoint, "copy-to");
    ASSERT_FALSE(other.empty());
    // A buffer of 5 takes 4 bytes of the tag and the NUL.
    const CopyRecord across = Copy(options(), "old", "there", other.c_str(), nullptr, 5);
    ASSERT_EQ(across.call.status, KYX_STATUS_OK);
    EXPECT_EQ(across.etag, copy.etag.substr(0, 4));
    TestOptions other_options(m_endpoint, other);
    EXPECT_TRUE(Get(other_options.get(), "there").data == data);
}

TEST_F(BucketTest, CopyFailures) {
    CopyRecord copy = Copy(options(), "missing", "new");
    EXPECT_EQ(copy.call.status, KYX_STATUS_NoSuchKey);
    // NoSuchKey comes from the copy's response document, so no ETag is written and no destination
    // object is made.
    EXPECT_EQ(copy.etag, std::string(256, 'x'));  // untouched
    EXPECT_EQ(Head(options(), "new").status, KYX_STATUS_HttpErrorNotFound);

    ASSERT_EQ(Put(options(), "old", "x").status, KYX_STATUS_OK);
    EXPECT_EQ(Copy(options(), "old", "new", "no-such-bucket-here").call.status, KYX_STATUS_NoSuchBucket);
    // An empty destination key is refused by CheckKey before anything is sent.
    EXPECT_EQ(Copy(options(), "old", "").call.status, KYX_STATUS_InvalidParameter);
    EXPECT_EQ(Copy(options(), "old", "new", "bad/bucket").call.status, KYX_STATUS_InvalidBucketName);
    // An ETag buffer of size 0 is refused; so, below, is a null destination.
    EXPECT_EQ(Copy(options(), "old", "new", nullptr, nullptr, 0).call.status, KYX_STATUS_InvalidParameter);
    const kyx_response_handler handler{nullptr, RecordCompletion};
    copy_object(options(), "old", nullptr, nullptr, 1, nullptr, nullptr, &handler, &copy.call);
    EXPECT_EQ(copy.call.status, KYX_STATUS_InvalidParameter);
    // Six copy_object calls, every refused one included.
    EXPECT_EQ(kyx_test_call_count(KYX_TEST_CALL_COPY_OBJECT), 6u);
}

}  // namespace
}  // namespace test
}  // namespace kyx
