// The request layer against the S3 test server through the client library,
// with statuses injected where the server would not give them.
#include "s3_bucket_fixture.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using Kind = TestRequestLayer::RequestKind;

// S3BucketFixture provides the test server's parameters in m_params, the bucket name, Store, Fetch
// and Configure.
class S3RequestTest : public S3BucketFixture {
protected:
    // One request loop of the kind over the key: a HEAD (object metadata) or
    // an ordinary request (a delete).
    void Run(TestRequestLayer& layer, Kind kind, const std::string& key)
    {
        // Fresh options for each request loop, built from the parameters as they are at that
        // moment.
        const S3BucketContextProxy options(m_params);
        const kyx_response_handler handler = {ResponseCallback, CompleteCallback};
        const kyx_object_info info = {key.c_str(), nullptr};
        // The budget comes from the configured S3RetryTimes and counts retries after the first
        // attempt: a budget of 3 allows up to 4 attempts.
        int budget = layer.getS3RetryTimeAndSetConnectTImeOut();
        // An error status before the loop, so a loop that never reaches the completion callback
        // cannot look like success.
        layer.m_completedStatus = KYX_STATUS_ErrorUnknown;
        ASSERT_TRUE(layer.SetObjectName(key));
        // The lambda makes one attempt; RetryRequest calls it again while the last status is
        // retryable for this kind and budget remains.
        layer.RetryRequest(kind, budget, [&] {
            if (kind == Kind::Head) {
                // The customer key is built from the layer's key for every attempt; a layer
                // without a key sends no key headers.
                const SseCustomerKey sse(layer.Base64Encode());
                get_object_metadata(&options, &info, sse.Params(), &handler, layer.AsCallbackData());
            } else {
                delete_object(&options, &info, &handler, layer.AsCallbackData());
            }
        });
    }
};

// ---- Retry table ----

struct RetryCase {
    const char* label;
    Kind kind;
    const char* key;
    kyx_status injected;    // KYX_STATUS_OK: nothing injected
    // kAlways exceeds every budget in the table, so such rows fail on each attempt.
    unsigned int failures;  // attempts that end with the injected status
    int budget;             // S3RetryTimes
    // In every row sleeps equals attempts minus 1: each retry sleeps once.
    uint64_t attempts;
    size_t sleeps;
    kyx_status final;
};

void PrintTo(const RetryCase& row, std::ostream* os)
{
    *os << row.label;
}

constexpr unsigned int kAlways = 100;

// Example, Ordinary113WholeBudget: budget 3 and every attempt fails, so 4 attempts and 3 sleeps,
// ending with the injected status. A not-found status is retried for ordinary requests but not for
// HEAD; NoSuchKey and AbortedByCallback are never retried.
const RetryCase kRetryCases[] = {
    {"OrdinarySuccess", Kind::Ordinary, "obj", KYX_STATUS_OK, 0, 3, 1, 0, KYX_STATUS_OK},
    {"Ordinary131WithoutBudgetOnce", Kind::Ordinary, "obj", KYX_STATUS_HttpErrorNotFound, kAlways, 0, 1, 0,
     KYX_STATUS_HttpErrorNotFound},
    {"Ordinary131Retried", Kind::Ordinary, "obj", KYX_STATUS_HttpErrorNotFound, kAlways, 1, 2, 1,
     KYX_STATUS_HttpErrorNotFound},
    {"Head131NotRetried", Kind::Head, "obj", KYX_STATUS_HttpErrorNotFound, kAlways, 3, 1, 0,
     KYX_STATUS_HttpErrorNotFound},
    {"HeadOfAMissingKeyNotRetried", Kind::Head, "missing", KYX_STATUS_OK, 0, 3, 1, 0, KYX_STATUS_HttpErrorNotFound},
    {"Head2Retried", Kind::Head, "obj", KYX_STATUS_InternalError, kAlways, 1, 2, 1, KYX_STATUS_InternalError},
    {"Head113Retried", Kind::Head, "obj", KYX_STATUS_ServiceUnavailable, kAlways, 1, 2, 1,
     KYX_STATUS_ServiceUnavailable},
    {"Head114RetriedTwice", Kind::Head, "obj", KYX_STATUS_SlowDown, kAlways, 2, 3, 2, KYX_STATUS_SlowDown},
    {"Ordinary113WholeBudget", Kind::Ordinary, "obj", KYX_STATUS_ServiceUnavailable, kAlways, 3, 4, 3,
     KYX_STATUS_ServiceUnavailable},
    {"Ordinary96NotRetried", Kind::Ordinary, "obj", KYX_STATUS_NoSuchKey, kAlways, 3, 1, 0, KYX_STATUS_NoSuchKey},
    {"Ordinary37NotRetried", Kind::Ordinary, "obj", KYX_STATUS_AbortedByCallback, kAlways, 3, 1, 0,
     KYX_STATUS_AbortedByCallback},
    {"OrdinaryRecoversAfterOneFailure", Kind::Ordinary, "obj", KYX_STATUS_ServiceUnavailable, 1, 3, 2, 1,
     KYX_STATUS_OK},
    {"HeadRecoversOnTheLastAttempt", Kind::Head, "obj", KYX_STATUS_SlowDown, 2, 2, 3, 2, KYX_STATUS_OK},
};

class RetryTable : public S3RequestTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(RetryTable, AttemptsAndSleeps)
{
    const RetryCase& row = GetParam();
    // S3RetryTimeout=1 makes each sleep log "Get retry timeout =1", which is how sleeps are
    // counted.
    Configure("[BackupNode]\nS3RetryTimes=" + std::to_string(row.budget) + "\nS3RetryTimeout=1\n");
    Store("obj", "object data");
    const kyx_test_call call = row.kind == Kind::Head ? KYX_TEST_CALL_GET_OBJECT_METADATA : KYX_TEST_CALL_DELETE_OBJECT;
    // Clears the server's call counts and earlier injections so each row counts only its own
    // attempts.
    kyx_test_reset();
    if (row.injected != KYX_STATUS_OK) {
        kyx_test_inject_status(call, 0, row.failures, row.injected);
    }

    TestRequestLayer layer;
    Run(layer, row.kind, row.key);
    EXPECT_EQ(kyx_test_call_count(call), row.attempts);
    EXPECT_EQ(CountLogged("DEBUG", "Get retry timeout =1"), row.sleeps);
    EXPECT_EQ(layer.m_completedStatus, row.final);
    // Every refusal by the budget is announced, the last one included.
    const bool retryable = layer.StatusIsRetryable(row.kind);
    // One INFO line per retry, plus one when the final status is still retryable and the budget
    // refuses it. Ordinary113WholeBudget gives 3 + 1 = 4; a recovered row ends OK and gives only
    // its sleeps.
    EXPECT_EQ(Messages("INFO").size(), row.sleeps + (retryable ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(S3Base, RetryTable, ::testing::ValuesIn(kRetryCases), CaseName<RetryCase>);

// ---- Failure report and data ----

// The test server sends no request id, so the report names the one of the
// layer's last response that carried one.
TEST_F(S3RequestTest, AMissingKeyIsReportedWithTheLastRequestId)
{
    // No retries, so the single missing-key response is the last one.
    Configure("[BackupNode]\nS3RetryTimes=0\n");
    TestRequestLayer layer;
    // A response carrying a request id is passed to the layer first, so the layer has an id to
    // report.
    kyx_response_properties earlier{};
    earlier.request_id = "REQ-EARLIER";
    layer.CallbackResponse(&earlier);

    const S3BucketContextProxy options(m_params);
    const kyx_get_object_handler handler = {{ResponseCallback, CompleteCallback}, GetObjectDataCallback};
    const kyx_object_info info = {"no/such/key", nullptr};
    ASSERT_TRUE(layer.SetObjectName("no/such/key"));
    get_object(&options, &info, nullptr, nullptr, &handler, layer.AsCallbackData());
    ASSERT_EQ(layer.m_completedStatus, KYX_STATUS_NoSuchKey);
    // Writes both the task detail and the WARN line checked below, naming the earlier request id.
    layer.PrintStatusErr("RecvData");

    EXPECT_EQ(TaskDetail(), " Opeation Name: RecvData, Request ID: REQ-EARLIER, Error Code: KYX_STATUS_NoSuchKey");
    EXPECT_TRUE(Logged("WARN", "RecvData failed,request object name:no/such/key,request ID:REQ-EARLIER,"
                               "error message:NoSuchKey"));
}

TEST_F(S3RequestTest, AGetWhoseDataIsNotStoredWholeEndsAborted)
{
    // 8192 bytes against a capacity of 4096: the data callback aborts once the data no longer
    // fits, and only the first 4096 bytes are kept.
    Store("obj", std::string(8192, 'g'));
    TestRequestLayer layer;
    layer.capacity = 4096;
    const S3BucketContextProxy options(m_params);
    const kyx_get_object_handler handler = {{ResponseCallback, CompleteCallback}, GetObjectDataCallback};
    const kyx_object_info info = {"obj", nullptr};
    get_object(&options, &info, nullptr, nullptr, &handler, layer.AsCallbackData());
    EXPECT_EQ(layer.m_completedStatus, KYX_STATUS_AbortedByCallback);
    EXPECT_EQ(layer.received, std::string(4096, 'g'));

    TestRequestLayer whole;
    // The same options serve a second request; a layer with the default capacity takes all 8192
    // bytes, and the content length comes from the response.
    get_object(&options, &info, nullptr, nullptr, &handler, whole.AsCallbackData());
    EXPECT_EQ(whole.m_completedStatus, KYX_STATUS_OK);
    EXPECT_EQ(whole.received, std::string(8192, 'g'));
    EXPECT_EQ(whole.m_contentLength, 8192u);
}

TEST_F(S3RequestTest, APutTakesItsDataFromTheLayer)
{
    TestRequestLayer layer;
    // The content length passed to put_object is the size of toSend, and PutObjectDataCallback
    // supplies the bytes from the layer.
    layer.toSend = "put through the layer";
    const S3BucketContextProxy options(m_params);
    const kyx_put_object_handler handler = {{ResponseCallback, CompleteCallback}, PutObjectDataCallback, nullptr};
    put_object(&options, "put/key", layer.toSend.size(), nullptr, nullptr, &handler, layer.AsCallbackData());
    EXPECT_EQ(layer.m_completedStatus, KYX_STATUS_OK);
    EXPECT_EQ(Fetch("put/key"), layer.toSend);
}

// ---- Options and customer key on the wire ----

TEST_F(S3RequestTest, OptionsReachTheServer)
{
    TestRequestLayer layer;
    // Token set on a copy, in a scope so the options are gone before the header check; the
    // server's record of the header stays.
    S3IOParams params = m_params;
    params.securityToken = "session-token";
    {
        const S3BucketContextProxy options(params);
        const kyx_response_handler handler = {ResponseCallback, CompleteCallback};
        kyx_head_bucket(&options, &handler, layer.AsCallbackData());
        EXPECT_EQ(layer.m_completedStatus, KYX_STATUS_OK);
    }
    char token[64] = {};
    // Returns 1 and copies the value when the last HEAD-bucket request carried the header, and 0
    // when it did not.
    ASSERT_EQ(kyx_test_last_request_header(KYX_TEST_CALL_HEAD_BUCKET, "x-amz-security-token", token, sizeof(token)),
              1);
    EXPECT_STREQ(token, "session-token");

    const S3BucketContextProxy plain(m_params);
    const kyx_response_handler handler = {ResponseCallback, CompleteCallback};
    kyx_head_bucket(&plain, &handler, layer.AsCallbackData());
    EXPECT_EQ(kyx_test_last_request_header(KYX_TEST_CALL_HEAD_BUCKET, "x-amz-security-token", token, sizeof(token)),
              0);

    TestRequestLayer other;
    S3BucketContextProxy elsewhere(m_params);
    // A bucket name that does not exist must make the HEAD fail, which shows that SetBucketPath's
    // name reaches the request.
    elsewhere.SetBucketPath(m_bucket + "-missing");
    kyx_head_bucket(&elsewhere, &handler, other.AsCallbackData());
    EXPECT_NE(other.m_completedStatus, KYX_STATUS_OK);
}

TEST_F(S3RequestTest, TheCustomerKeyTravelsWithItsDigest)
{
    Store("obj", "encrypted");
    TestRequestLayer layer;
    // A 32-byte key, the key length of AES-256, matching the algorithm header checked below.
    layer.m_dek = std::string("0123456789abcdef0123456789ABCDEF");
    Run(layer, Kind::Head, "obj");
    EXPECT_EQ(layer.m_completedStatus, KYX_STATUS_OK);

    char value[128] = {};
    const auto header = [&](const char* name) {
        const int set = kyx_test_last_request_header(KYX_TEST_CALL_GET_OBJECT_METADATA, name, value, sizeof(value));
        return set == 1 ? std::string(value) : std::string("<unset>");
    };
    EXPECT_EQ(header("x-amz-server-side-encryption-customer-algorithm"), "AES256");
    // The key is sent but never recorded; the digest, which the library
    // computes on its own, shows which key went.
    EXPECT_EQ(header("x-amz-server-side-encryption-customer-key"), KYX_TEST_REDACTED);
    EXPECT_EQ(header("x-amz-server-side-encryption-customer-key-MD5"), layer.DekToMd5());

    // A second HEAD through a layer with no key must send no key header.
    TestRequestLayer plain;
    Run(plain, Kind::Head, "obj");
    EXPECT_EQ(header("x-amz-server-side-encryption-customer-key"), "<unset>");
}

// ---- Listing pages ----

TEST_F(S3RequestTest, ListingPagesContinueFromTheLastKey)
{
    // Each object's data is its own key, so "dir/c" is 5 bytes long.
    for (const char* key : {"dir/a", "dir/b", "dir/c"}) {
        Store(key, key);
    }
    TestRequestLayer layer;
    const S3BucketContextProxy options(m_params);
    const kyx_list_objects_handler handler = {{ResponseCallback, CompleteCallback}, ListBucketCallback};
    // At most 2 keys per page: the first page is truncated, and its next marker is the last key it
    // returned.
    list_bucket_objects(&options, "dir/", nullptr, nullptr, 2, &handler, layer.AsCallbackData());
    ASSERT_EQ(layer.m_completedStatus, KYX_STATUS_OK);
    EXPECT_EQ(layer.m_ListBucketInfo.isTruncated, 1);
    EXPECT_STREQ(layer.m_ListBucketInfo.nextMarker, "dir/b");

    const std::string marker = layer.m_ListBucketInfo.nextMarker;
    // The second page starts after the marker. The same layer collects both pages, so the lists
    // and the key count cover all 3 keys.
    list_bucket_objects(&options, "dir/", marker.c_str(), nullptr, 2, &handler, layer.AsCallbackData());
    ASSERT_EQ(layer.m_completedStatus, KYX_STATUS_OK);
    EXPECT_EQ(layer.m_ListBucketInfo.isTruncated, 0);
    EXPECT_EQ(layer.m_matchObjList, (std::vector<std::string>{"dir/a", "dir/b", "dir/c"}));
    ASSERT_EQ(layer.m_objectInfoList.size(), 3u);
    EXPECT_EQ(layer.m_objectInfoList[2].size, 5u);
    EXPECT_EQ(layer.m_ListBucketInfo.keyCount, 3);

    TestRequestLayer dirs;
    // With delimiter "/" and no prefix, the keys under "dir/" fold into the single common prefix
    // "dir/".
    list_bucket_objects(&options, "", nullptr, "/", 0, &handler, dirs.AsCallbackData());
    EXPECT_EQ(dirs.m_matchDirList, (std::vector<std::string>{"dir/"}));
}

}  // namespace
