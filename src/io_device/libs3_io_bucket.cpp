// Bucket-level requests of the object-as-file engine: the HEAD test of a
// bucket, its statistics (object count, capacity, used bytes), and the
// bucket and connection tests that fold the HEAD test's status into an answer.
#include "libs3_io.h"

#include "log_proxy.h"
#include "timer.h"

#include <charconv>
#include <system_error>

namespace {

// Size of the decimal texts of the storage statistics.
constexpr int kStatisticsTextSize = 64;

// Refusals of a statistics request, which read as "no objects, nothing used,
// no limit" rather than as failures.
bool IsRefusal(kyx_status status)
{
    // Both statuses count as refusals. GetCapacity and GetUsed turn a refusal into a successful
    // default answer, while GetBucketObjNum tests the same two statuses on its own.
    return status == KYX_STATUS_AccessDenied || status == KYX_STATUS_SignatureDoesNotMatch;
}

// Called only after IsRefusal held, so any status other than AccessDenied gets the signature text.
const char* RefusalText(kyx_status status)
{
    return status == KYX_STATUS_AccessDenied ? "Access Denied." : "KYX_STATUS_SignatureDoesNotMatch.";
}

// The answer "nothing is there" of a HEAD request on a bucket.
bool IsBucketMissing(kyx_status status)
{
    // TestSubBucketIsNotExisted, TestBucketExisted and TestSubBucketExisted all read either of
    // these two statuses as an absent bucket.
    return status == KYX_STATUS_NoSuchBucket || status == KYX_STATUS_HttpErrorNotFound;
}

// Reads the whole text as a decimal number; the error is set otherwise.
template <class Number>
std::error_code ParseDecimal(const char* text, Number& value)
{
    // The text is read up to its terminating NUL, so it must be NUL-terminated.
    const char* end = text + std::char_traits<char>::length(text);
    Number parsed = 0;
    // std::from_chars takes no leading blank or plus sign, so " 12" fails at its first character
    // with invalid_argument. A value beyond the range of Number, such as "9223372036854775808" for
    // int64_t, gives result_out_of_range.
    const std::from_chars_result result = std::from_chars(text, end, parsed);
    if (result.ec != std::errc()) {
        return std::make_error_code(result.ec);
    }
    // Digits followed by anything else are refused as a whole rather than read in part. For
    // example, "12x" stops at 'x' and fails instead of giving 12. Empty text is refused as well.
    if (result.ptr != end || text == end) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    // value is written only on success, so the caller's output keeps its previous value on every
    // error.
    value = parsed;
    return std::error_code();
}

// The bucket named by a bucket path: everything after the first ":/".
bool BucketOfPath(const std::string& path, std::string& bucket)
{
    // Only the first ":/" counts: "host:/bucket" yields "bucket", and "a:/" yields an empty bucket
    // with true.
    const size_t separator = path.find(":/");
    if (separator == std::string::npos) {
        return false;
    }
    bucket = path.substr(separator + 2);
    return true;
}

}  // namespace

kyx_status libs3IO::TestBucket(S3BucketContextProxy& options, int retryTimes)
{
    kyx_response_handler handler = {ResponseCallback, CompleteCallback};
    const kyx_bucket_options& bucket = options.bucket_options;
    DVK_LOG_ID(DEBUG, Libs3IOModule, 0) << "domain:" << (bucket.host_name != nullptr ? bucket.host_name : "");
    DVK_LOG_ID(DEBUG, Libs3IOModule, 0) << "protocol:" << static_cast<int>(bucket.protocol);
    DVK_LOG_ID(DEBUG, Libs3IOModule, 0) << "bucketname:" << (bucket.bucket_name != nullptr ? bucket.bucket_name : "");
    DVK_LOG_ID(DEBUG, Libs3IOModule, 0) << "ak:" << (bucket.access_key != nullptr ? bucket.access_key : "");
    // A retryTimes of 0 or more is used as it stands, so 0 means a single attempt. A negative
    // count takes the configured one from getS3RetryTimeAndSetConnectTImeOut.
    int budget = retryTimes >= 0 ? retryTimes : getS3RetryTimeAndSetConnectTImeOut();
    // Reset before the request so the status returned below is not one left over from an earlier
    // request on this engine.
    m_completedStatus = KYX_STATUS_ErrorUnknown;
    SetObjectName(bucket.bucket_name != nullptr ? bucket.bucket_name : "");
    // Each attempt sends one HEAD of the bucket. The tests count exactly one call for a budget of
    // 0.
    RetryRequest(RequestKind::Head, budget, [&] {
        kyx_head_bucket(&options, &handler, AsCallbackData());
        DVK_LOG(DEBUG, Libs3IOModule) << "headbucket test proxy :" << options.GetProxyAddress();
    });
    // The status is returned whether or not the test succeeded. A failure is also recorded by
    // PrintStatusErr under the operation name, which the tests read back from the task detail.
    if (!CheckStatus()) {
        PrintStatusErr("TestBucket");
    } else {
        DVK_LOG(TRACE, Libs3IOModule) << "Test bucket successfully.";
    }
    return m_completedStatus;
}

// Shared by GetBucketObjNum and GetUsed. Each call sends its own request, so reading both values
// takes two requests.
kyx_status libs3IO::RequestStorageInfo(std::string& usedBytes, std::string& objectCount)
{
    S3BucketContextProxy options(m_S3IOInfo);
    options.PrintBucketContext();
    kyx_response_handler handler = {ResponseCallback, CompleteCallback};
    int budget = getS3RetryTimeAndSetConnectTImeOut();
    m_completedStatus = KYX_STATUS_ErrorUnknown;
    // Zero-filled so that a request that writes nothing yields two empty strings.
    char used[kStatisticsTextSize] = {};
    char count[kStatisticsTextSize] = {};
    RetryRequest(RequestKind::Ordinary, budget, [&] {
        get_bucket_storage_info(&options, kStatisticsTextSize, used, kStatisticsTextSize, count, &handler,
                                AsCallbackData());
    });
    // The library writes NUL-terminated texts; the last byte stays NUL anyway.
    used[kStatisticsTextSize - 1] = '\0';
    count[kStatisticsTextSize - 1] = '\0';
    usedBytes = used;
    objectCount = count;
    return m_completedStatus;
}

// A null or empty bucket name fails before any request is sent. Otherwise the name is only logged,
// because RequestStorageInfo asks about the bucket of m_S3IOInfo.
bool libs3IO::GetBucketObjNum(const char* bucketName, int64_t& objectNum)
{
    if (bucketName == nullptr || bucketName[0] == '\0') {
        DVK_LOG(ERR, Libs3IOModule) << "Param invalid.";
        return false;
    }
    DVK_LOG(DEBUG, Libs3IOModule) << "Begin to get Object Num, bucketName = " << bucketName;
    const TXC::Timer timer;
    std::string used;
    std::string count;
    const kyx_status status = RequestStorageInfo(used, count);
    // A refusal answers with 0 objects and true. The log line carries the time elapsed since timer
    // was created.
    if (status == KYX_STATUS_AccessDenied) {
        objectNum = 0;
        DVK_LOG(DEBUG, Libs3IOModule) << "Access Denied. GetBucketStorageInfoCA End, bucket name=" << bucketName
                                      << ", duration=" << timer.Duration();
        return true;
    }
    if (status == KYX_STATUS_SignatureDoesNotMatch) {
        objectNum = 0;
        DVK_LOG(DEBUG, Libs3IOModule) << "KYX_STATUS_SignatureDoesNotMatch. GetBucketStorageInfoCA End, bucket name="
                                      << bucketName << ", duration=" << timer.Duration();
        return true;
    }
    // Any other failure returns false and leaves objectNum as it was.
    if (status != KYX_STATUS_OK) {
        PrintStatusErr("GetBucketObjNum");
        DVK_LOG(DEBUG, Libs3IOModule) << "GetBucketStorageInfoCA End, bucket name=" << bucketName
                                      << ", duration=" << timer.Duration();
        return false;
    }
    // The count text must be entirely a decimal within int64_t; "2" gives 2. On a parse error
    // objectNum keeps its old value.
    const std::error_code error = ParseDecimal(count.c_str(), objectNum);
    if (error) {
        PrintStatusErr("GetBucketObjNum");
        DVK_LOG(DEBUG, Libs3IOModule) << "GetBucketObjNum throw a exception " << error.message() << ".";
        return false;
    }
    DVK_LOG(DEBUG, Libs3IOModule) << "GetBucketObjNum successfully. GetBucketStorageInfoCA End, bucket name="
                                  << bucketName << ", duration=" << timer.Duration();
    return true;
}

// Unlike the statistics, the quota arrives as a number from get_bucket_quota, so nothing is
// parsed.
bool libs3IO::GetCapacity(uint64_t& capacity)
{
    S3BucketContextProxy options(m_S3IOInfo);
    options.PrintBucketContext();
    kyx_response_handler handler = {ResponseCallback, CompleteCallback};
    int budget = getS3RetryTimeAndSetConnectTImeOut();
    m_completedStatus = KYX_STATUS_ErrorUnknown;
    uint64_t quota = 0;
    RetryRequest(RequestKind::Ordinary, budget,
                 [&] { get_bucket_quota(&options, &quota, &handler, AsCallbackData()); });
    // The refusal check comes before CheckStatus so that a refusal is answered with
    // S3_BRICK_DEFAULT_SIZE and true instead of being reported as a failure.
    if (IsRefusal(m_completedStatus)) {
        capacity = S3_BRICK_DEFAULT_SIZE;
        DVK_LOG(WARN, Libs3IOModule) << RefusalText(m_completedStatus);
        return true;
    }
    if (!CheckStatus()) {
        PrintStatusErr("GetCapacity");
        return false;
    }
    DVK_LOG(DEBUG, Libs3IOModule) << "GetCapacity successfully.";
    // A quota of 0 also falls back to S3_BRICK_DEFAULT_SIZE. The tests expect 2^60 for a bucket
    // without a quota and 5000 once a quota of 5000 is set.
    capacity = quota != 0 ? quota : S3_BRICK_DEFAULT_SIZE;
    return true;
}

bool libs3IO::GetUsed(uint64_t& used)
{
    std::string usedText;
    std::string count;
    const kyx_status status = RequestStorageInfo(usedText, count);
    // A refusal reads as nothing used and is not reported through PrintStatusErr.
    if (IsRefusal(status)) {
        used = 0;
        DVK_LOG(DEBUG, Libs3IOModule) << RefusalText(status);
        return true;
    }
    if (status != KYX_STATUS_OK) {
        PrintStatusErr("GetUsed");
        return false;
    }
    // The text is parsed as uint64_t, so "9223372036854775808" is accepted here while
    // GetBucketObjNum refuses it.
    const std::error_code error = ParseDecimal(usedText.c_str(), used);
    if (error) {
        PrintStatusErr("GetUsed");
        DVK_LOG(DEBUG, Libs3IOModule) << "GetUsed throw a exception " << error.message() << ".";
        return false;
    }
    return true;
}

// Returns false only for a null or empty path; otherwise it returns true with the HEAD result in
// status. The path is only logged, because the bucket tested is the one of m_S3IOInfo.
bool libs3IO::TestOwnBucket(const char* path, int retryTimes, kyx_status& status)
{
    if (path == nullptr || path[0] == '\0') {
        DVK_LOG(ERR, Libs3IOModule) << "Param invalid.";
        return false;
    }
    DVK_LOG(DEBUG, Libs3IOModule) << "bucketName = " << path;
    S3BucketContextProxy options(m_S3IOInfo);
    // retryTimes passes through unchanged, so a negative value takes the configured count.
    status = TestBucket(options, retryTimes);
    return true;
}

// Unlike TestOwnBucket, the bucket path is replaced by the given name, and the configured retry
// count is always used.
kyx_status libs3IO::TestNamedBucket(const std::string& bucket)
{
    DVK_LOG(DEBUG, Libs3IOModule) << "bucketName after assembling = " << bucket;
    S3BucketContextProxy options(m_S3IOInfo);
    options.SetBucketPath(bucket);
    return TestBucket(options, getS3RetryTimeAndSetConnectTImeOut());
}

// True only for a valid path whose HEAD answered KYX_STATUS_OK. A missing bucket, a refusal or an
// unreachable server all give false.
bool libs3IO::TestConnect(const char* path, int retryTimes)
{
    kyx_status status = KYX_STATUS_ErrorUnknown;
    return TestOwnBucket(path, retryTimes, status) && status == KYX_STATUS_OK;
}

bool libs3IO::TestSubBucketIsNotExisted(const char* path, int retryTimes)
{
    kyx_status status = KYX_STATUS_ErrorUnknown;
    if (!TestOwnBucket(path, retryTimes, status)) {
        return false;
    }
    // A name lookup error counts as absence too. OK also gives true, while refusals and other
    // errors such as ServiceUnavailable give false.
    if (IsBucketMissing(status) || status == KYX_STATUS_NameLookupError) {
        DVK_LOG(DEBUG, Libs3IOModule) << "subBucket is not existed, will return true";
        return true;
    }
    return status == KYX_STATUS_OK;
}

bool libs3IO::TestBucketExisted(const char* path)
{
    // Only null is tested here. An empty path has no ":/", so it fails in BucketOfPath and nothing
    // is sent.
    if (path == nullptr) {
        DVK_LOG(ERR, Libs3IOModule) << "Param invalid.";
        return false;
    }
    DVK_LOG(INFO, Libs3IOModule) << "Begin to TestBucketExisted.bucketName = " << path;
    std::string bucket;
    if (!BucketOfPath(path, bucket)) {
        DVK_LOG(ERR, Libs3IOModule) << "bucketpath is invalid. path= " << path;
        return false;
    }
    // Only an absent-bucket status gives false. Every other status, including a refusal or that of
    // an unreachable server, reads as existing.
    if (IsBucketMissing(TestNamedBucket(bucket))) {
        DVK_LOG(DEBUG, Libs3IOModule) << "Bucket is not existed, will return false";
        return false;
    }
    return true;
}

bool libs3IO::TestSubBucketExisted(const char* path)
{
    if (path == nullptr || path[0] == '\0') {
        DVK_LOG(ERR, Libs3IOModule) << "Param invalid.";
        return false;
    }
    std::string bucket;
    // No error is logged here, unlike in TestBucketExisted.
    if (!BucketOfPath(path, bucket)) {
        return false;
    }
    const kyx_status status = TestNamedBucket(bucket);
    // Both an absent bucket and OK give true. NameLookupError, refusals and other errors give
    // false.
    if (IsBucketMissing(status)) {
        DVK_LOG(DEBUG, Libs3IOModule) << "subBucket is not existed, will return true";
        return true;
    }
    return status == KYX_STATUS_OK;
}
