// Bucket statistics and the bucket and connection tests of the engine against
// the S3 test server, with statuses injected where the server would not give
// them.
#include "libs3_io.h"

#include "libs3_io_test_util.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

// The capacity expected when the request is refused or the bucket has no quota.
constexpr uint64_t kNoLimit = 1152921504606846976ULL;  // 2^60

class BucketFixture : public EngineFixture {
protected:
    // True when no operation has recorded an error in the task's error detail.
    static bool NoTaskDetail()
    {
        return TaskErrMessage::GetInstance()->EmptyMsg();
    }

    // Parameters of a server that refuses connections: a port of the
    // loopback that nothing listens on.
    S3IOParams Unreachable() const
    {
        // Binding with sin_port left at 0 lets the system pick a free loopback port, which
        // getsockname then reads. Closing the socket without listening leaves that port refusing
        // connections.
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
        close(fd);
        S3IOParams params = m_params;
        // Both host and bucketFullName are rewritten, so the engine and the path-based tests both
        // point at the dead port.
        params.host = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
        params.bucketFullName = params.host + ":/" + params.bucket;
        return params;
    }

    // Same server, with a bucket name it does not have. bucketFullName is rebuilt in the
    // "host:/bucket" form that BucketOfPath splits.
    S3IOParams MissingBucket() const
    {
        S3IOParams params = m_params;
        params.bucket = m_bucket + "-missing";
        params.bucketFullName = m_endpoint.host + ":/" + params.bucket;
        return params;
    }
};

TEST_F(BucketFixture, StatisticsOfTheBucket)
{
    libs3IO engine(m_params, OBJECT_CACHE_DATA);
    // The start values differ from the expected ones, so each success must actually write its
    // output.
    int64_t count = -1;
    uint64_t used = 7;
    uint64_t capacity = 7;
    ASSERT_TRUE(engine.GetBucketObjNum(m_bucket.c_str(), count));
    EXPECT_EQ(count, 0);
    ASSERT_TRUE(engine.GetUsed(used));
    EXPECT_EQ(used, 0u);

    ASSERT_NO_FATAL_FAILURE(Store("a", "12345"));
    ASSERT_NO_FATAL_FAILURE(Store("d/b", "123"));
    ASSERT_TRUE(engine.GetBucketObjNum(m_bucket.c_str(), count));
    // "d/b" counts as one object beside "a", and the used bytes are 5 + 3 = 8.
    EXPECT_EQ(count, 2);
    ASSERT_TRUE(engine.GetUsed(used));
    EXPECT_EQ(used, 8u);

    // A bucket without a quota has no limit.
    ASSERT_TRUE(engine.GetCapacity(capacity));
    EXPECT_EQ(capacity, 1152921504606846976ULL);
    kyx_test_set_bucket_quota(5000);
    ASSERT_TRUE(engine.GetCapacity(capacity));
    EXPECT_EQ(capacity, 5000u);
    EXPECT_TRUE(NoTaskDetail());

    // Invalid names fail before any request and leave count at 2 from the last success.
    EXPECT_FALSE(engine.GetBucketObjNum("", count));
    EXPECT_FALSE(engine.GetBucketObjNum(nullptr, count));
    EXPECT_TRUE(Logged("ERR", "Param invalid."));
    EXPECT_EQ(count, 2);
}

// One status injected into both the storage-info and the quota requests.
struct StatisticsStatusCase {
    const char* label;
    kyx_status status;  // injected into the statistics requests
    bool answered;      // true, with the values below, and no task detail
    int64_t count;
    uint64_t used;
    uint64_t capacity;
};

void PrintTo(const StatisticsStatusCase& c, std::ostream* os)
{
    *os << c.label;
}

const StatisticsStatusCase kStatisticsStatusCases[] = {
    {"access denied reads as empty and unlimited", KYX_STATUS_AccessDenied, true, 0, 0, kNoLimit},
    {"signature mismatch reads as empty and unlimited", KYX_STATUS_SignatureDoesNotMatch, true, 0, 0, kNoLimit},
    {"missing bucket fails", KYX_STATUS_NoSuchBucket, false, 0, 0, 0},
    {"unavailable service fails", KYX_STATUS_ServiceUnavailable, false, 0, 0, 0},
};

class StatisticsStatusTable : public BucketFixture, public ::testing::WithParamInterface<StatisticsStatusCase> {};

TEST_P(StatisticsStatusTable, Answers)
{
    const StatisticsStatusCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Store("a", "12345"));
    libs3IO engine(m_params, OBJECT_CACHE_DATA);
    // Injected for up to 10 calls from the first, more than this test sends.
    kyx_test_inject_status(KYX_TEST_CALL_GET_BUCKET_STORAGE_INFO, 0, 10, c.status);
    kyx_test_inject_status(KYX_TEST_CALL_GET_BUCKET_QUOTA, 0, 10, c.status);
    int64_t count = 77;
    uint64_t used = 77;
    uint64_t capacity = 77;
    // All three calls run before any check, so each of them gets the injected status.
    const bool results[] = {engine.GetBucketObjNum(m_bucket.c_str(), count), engine.GetUsed(used),
                            engine.GetCapacity(capacity)};
    for (const bool result : results) {
        EXPECT_EQ(result, c.answered);
    }
    if (c.answered) {
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(used, c.used);
        EXPECT_EQ(capacity, c.capacity);
        EXPECT_TRUE(NoTaskDetail());
    } else {
        // Failures leave the values as they were and tell the task why.
        EXPECT_EQ(count, 77);
        EXPECT_EQ(used, 77u);
        EXPECT_EQ(capacity, 77u);
        const std::string name = kyx_get_status_name(c.status);
        // The detail is expected to begin with GetCapacity's entry, the last of the three calls
        // made.
        EXPECT_EQ(TaskDetail().find(" Opeation Name: GetCapacity, Request ID: "), 0u) << TaskDetail();
        EXPECT_NE(TaskDetail().find(", Error Code: KYX_STATUS_" + name), std::string::npos) << TaskDetail();
    }
    // Two storage-info requests, one from GetBucketObjNum and one from GetUsed, since
    // RequestStorageInfo sends a new request for each.
    EXPECT_EQ(Calls(KYX_TEST_CALL_GET_BUCKET_STORAGE_INFO), 2u);  // S3RetryTimes 0: one attempt each
    EXPECT_EQ(Calls(KYX_TEST_CALL_GET_BUCKET_QUOTA), 1u);
}

INSTANTIATE_TEST_SUITE_P(Injected, StatisticsStatusTable, ::testing::ValuesIn(kStatisticsStatusCases),
                         CaseName<StatisticsStatusCase>);

struct StatisticsTextCase {
    const char* label;
    const char* text;  // the service's used-bytes and object-count text
    bool countRead;
    int64_t count;
    bool usedRead;
    uint64_t used;
};

void PrintTo(const StatisticsTextCase& c, std::ostream* os)
{
    *os << c.label;
}

// "9223372036854775808" is 2^63, one past the maximum of int64_t but within uint64_t.
// "18446744073709551616" is 2^64, past both.
const StatisticsTextCase kStatisticsTextCases[] = {
    {"a number", "12345", true, 12345, true, 12345},
    {"empty", "", false, 0, false, 0},
    {"letters", "abc", false, 0, false, 0},
    {"trailing letters", "12x", false, 0, false, 0},
    {"blank first", " 12", false, 0, false, 0},
    {"above the signed range", "9223372036854775808", false, 0, true, 9223372036854775808ULL},
    {"above the unsigned range", "18446744073709551616", false, 0, false, 0},
};

class StatisticsTextTable : public BucketFixture, public ::testing::WithParamInterface<StatisticsTextCase> {};

TEST_P(StatisticsTextTable, IsTheWholeNumberOrAFailure)
{
    const StatisticsTextCase& c = GetParam();
    libs3IO engine(m_params, OBJECT_CACHE_DATA);
    // The same text is served as both the used bytes and the object count.
    kyx_test_set_bucket_storage_info(c.text, c.text);
    int64_t count = 77;
    EXPECT_EQ(engine.GetBucketObjNum(m_bucket.c_str(), count), c.countRead);
    EXPECT_EQ(count, c.countRead ? c.count : 77);
    if (!c.countRead) {
        EXPECT_EQ(TaskDetail().find(" Opeation Name: GetBucketObjNum, Request ID: "), 0u) << TaskDetail();
    }
    // Cleared so that the GetUsed failure detail is checked on its own.
    TaskErrMessage::GetInstance()->CleanErrorMessage();
    uint64_t used = 77;
    EXPECT_EQ(engine.GetUsed(used), c.usedRead);
    EXPECT_EQ(used, c.usedRead ? c.used : 77u);
    if (!c.usedRead) {
        EXPECT_EQ(TaskDetail().find(" Opeation Name: GetUsed, Request ID: "), 0u) << TaskDetail();
    }
}

INSTANTIATE_TEST_SUITE_P(Service, StatisticsTextTable, ::testing::ValuesIn(kStatisticsTextCases),
                         CaseName<StatisticsTextCase>);

// ---- Bucket and connection tests ----

enum class Target {
    Bucket,       // the fixture's bucket, with a status injected
    Missing,      // a bucket the server does not have
    Unreachable,  // a port nothing listens on
};

struct BucketTestCase {
    const char* label;
    Target target;
    kyx_status injected;  // KYX_STATUS_OK: none
    bool connect;         // TestConnect
    bool subNotExisted;   // TestSubBucketIsNotExisted
    bool existed;         // TestBucketExisted
    bool subExisted;      // TestSubBucketExisted
};

void PrintTo(const BucketTestCase& c, std::ostream* os)
{
    *os << c.label;
}

// Each row's four answers follow from a single HEAD status. For example, an unreachable server's
// status is neither an absent bucket nor a name lookup error, so only TestBucketExisted reads it
// as existing.
const BucketTestCase kBucketTestCases[] = {
    {"reachable", Target::Bucket, KYX_STATUS_OK, true, true, true, true},
    {"missing bucket", Target::Missing, KYX_STATUS_OK, false, true, false, true},
    {"unreachable server", Target::Unreachable, KYX_STATUS_OK, false, false, true, false},
    {"no such bucket", Target::Bucket, KYX_STATUS_NoSuchBucket, false, true, false, true},
    {"not found", Target::Bucket, KYX_STATUS_HttpErrorNotFound, false, true, false, true},
    {"name lookup error", Target::Bucket, KYX_STATUS_NameLookupError, false, true, true, false},
    {"access denied", Target::Bucket, KYX_STATUS_AccessDenied, false, false, true, false},
    {"service unavailable", Target::Bucket, KYX_STATUS_ServiceUnavailable, false, false, true, false},
};

class BucketTestTable : public BucketFixture, public ::testing::WithParamInterface<BucketTestCase> {};

TEST_P(BucketTestTable, Answers)
{
    const BucketTestCase& c = GetParam();
    const S3IOParams params = c.target == Target::Missing       ? MissingBucket()
                              : c.target == Target::Unreachable ? Unreachable()
                                                                : m_params;
    libs3IO engine(params, OBJECT_CACHE_DATA);
    const std::string path = params.bucketFullName;
    // Each injection lasts for one call only, so it is reapplied before each of the four tests.
    const auto inject = [&] {
        if (c.injected != KYX_STATUS_OK) {
            kyx_test_inject_status(KYX_TEST_CALL_HEAD_BUCKET, 0, 1, c.injected);
        }
    };
    inject();
    EXPECT_EQ(engine.TestConnect(path.c_str(), 0), c.connect);
    inject();
    EXPECT_EQ(engine.TestSubBucketIsNotExisted(path.c_str(), 0), c.subNotExisted);
    inject();
    EXPECT_EQ(engine.TestBucketExisted(path.c_str()), c.existed);
    inject();
    EXPECT_EQ(engine.TestSubBucketExisted(path.c_str()), c.subExisted);
    // One HEAD per test: the first two pass a retry count of 0, and the last two use the
    // configured count, which here gives one attempt.
    EXPECT_EQ(Calls(KYX_TEST_CALL_HEAD_BUCKET), 4u);
}

INSTANTIATE_TEST_SUITE_P(Statuses, BucketTestTable, ::testing::ValuesIn(kBucketTestCases),
                         CaseName<BucketTestCase>);

TEST_F(BucketFixture, RetryCountOfTheBucketTest)
{
    // The configured count is 3, but the explicit 0 below overrides it.
    ConfigureWith("", 3);
    libs3IO engine(m_params, OBJECT_CACHE_DATA);
    S3BucketContextProxy options(m_params);
    // A count of 0 or more replaces the configured one: one attempt.
    kyx_test_inject_status(KYX_TEST_CALL_HEAD_BUCKET, 0, 10, KYX_STATUS_ServiceUnavailable);
    EXPECT_EQ(engine.TestBucket(options, 0), KYX_STATUS_ServiceUnavailable);
    EXPECT_EQ(Calls(KYX_TEST_CALL_HEAD_BUCKET), 1u);
    EXPECT_FALSE(engine.TestConnect(m_params.bucketFullName.c_str(), 0));
    EXPECT_EQ(Calls(KYX_TEST_CALL_HEAD_BUCKET), 2u);

    // A negative count takes the configured one.
    ConfigureWith("", 1);
    kyx_test_reset();
    kyx_test_inject_status(KYX_TEST_CALL_HEAD_BUCKET, 0, 1, KYX_STATUS_ServiceUnavailable);
    // With a configured count of 1, the injected failure takes the first attempt and the retry
    // gets OK. That makes two HEAD calls in all.
    EXPECT_EQ(engine.TestBucket(options, -1), KYX_STATUS_OK);
    EXPECT_EQ(Calls(KYX_TEST_CALL_HEAD_BUCKET), 2u);
}

TEST_F(BucketFixture, BucketPathsOfTheTests)
{
    // The engine is built for the missing bucket, yet the test succeeds because TestBucketExisted
    // asks about the bucket named in the path.
    libs3IO engine(MissingBucket(), OBJECT_CACHE_DATA);
    // The named bucket is asked, not the engine's own.
    EXPECT_TRUE(engine.TestBucketExisted(m_params.bucketFullName.c_str()));
    char line[256] = {};
    // Returns 1 when a HEAD request line was recorded.
    ASSERT_EQ(kyx_test_last_request_line(KYX_TEST_CALL_HEAD_BUCKET, line, sizeof(line)), 1);
    EXPECT_EQ(std::string(line), "HEAD /" + m_bucket);
    EXPECT_TRUE(Logged("DEBUG", "bucketName after assembling = " + m_bucket));

    // Refused paths send nothing.
    kyx_test_reset();
    EXPECT_FALSE(engine.TestBucketExisted("no-separator"));
    EXPECT_TRUE(Logged("ERR", "bucketpath is invalid. path= no-separator"));
    EXPECT_FALSE(engine.TestSubBucketExisted("no-separator"));
    EXPECT_FALSE(engine.TestSubBucketExisted(""));
    EXPECT_FALSE(engine.TestConnect("", 0));
    EXPECT_FALSE(engine.TestConnect(nullptr, 0));
    EXPECT_FALSE(engine.TestSubBucketIsNotExisted("", 0));
    EXPECT_TRUE(Logged("ERR", "Param invalid."));
    // Every refused path fails in the argument or path checks before any HEAD is sent.
    EXPECT_EQ(Calls(KYX_TEST_CALL_HEAD_BUCKET), 0u);
}

}  // namespace
