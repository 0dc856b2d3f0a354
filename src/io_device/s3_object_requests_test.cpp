// The object requests of the request layer against the S3 test server, with
// statuses injected where the server would not give them.
#include "enable_vpp.h"
#include "s3_bucket_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The request layer with its object requests in reach.
class ObjectRequestLayer : public TestRequestLayer {
public:
    using S3Base::AllocForS3Variables;
    using S3Base::InitPutProperties;
    using S3Base::ListBucket;
    using S3Base::ReadDataFromS3;
    using S3Base::RemoveFile;
    using S3Base::WriteDataToS3;
};

// Each helper builds a fresh S3BucketContextProxy from m_params for its request. The proxy's
// constructor reads the time limits and other settings from the configuration, so a Configure call
// made earlier in a test applies to every later request.
class ObjectRequestTest : public S3BucketFixture {
protected:
    // A read of the layer's key; the layer keeps what arrived.
    void Read(size_t offset, size_t length)
    {
        S3BucketContextProxy options(m_params);
        m_layer.ReadDataFromS3(options, offset, length);
    }
    // toSend is set before the call because the layer reads the body from it. The answer is
    // WriteDataToS3's own: the tests expect the byte count after a success and 0 after a final
    // failure.
    size_t Write(const std::string& key, const std::string& data)
    {
        m_layer.toSend = data;
        S3BucketContextProxy options(m_params);
        return m_layer.WriteDataToS3(options, key, data.size());
    }
    boost::logic::tribool Exists(const std::string& name)
    {
        S3BucketContextProxy options(m_params);
        return m_layer.FileExists(options, name);
    }
    bool Remove(const std::string& name)
    {
        S3BucketContextProxy options(m_params);
        return m_layer.RemoveFile(options, name);
    }
    // Unlike the other helpers, this one passes m_params itself and builds no proxy here.
    bool List(const std::string& prefix, const char* marker, const char* delimiter, int maxkeys)
    {
        return m_layer.ListBucket(m_params, prefix, marker, delimiter, maxkeys);
    }
    // Keys of the layer's object entries, which must match its key list.
    std::vector<std::string> ListedKeys() const
    {
        std::vector<std::string> keys;
        for (const S3ObjectContent& entry : m_layer.m_objectInfoList) {
            keys.push_back(entry.m_ObjectName);
        }
        EXPECT_EQ(keys, m_layer.m_matchObjList);
        return keys;
    }
    static bool NoTaskDetail()
    {
        return TaskErrMessage::GetInstance()->EmptyMsg();
    }
    // The failure report of the operation with the status text `status`, or
    // none when it is null.
    static void ExpectReport(const std::string& operation, const char* status)
    {
        // A null status means no report may exist. Otherwise only the prefix and the suffix are
        // checked, because the request ID between them changes with every request.
        if (status == nullptr) {
            EXPECT_TRUE(NoTaskDetail());
            return;
        }
        EXPECT_THAT(TaskDetail(), ::testing::StartsWith(" Opeation Name: " + operation + ", Request ID: "));
        EXPECT_THAT(TaskDetail(), ::testing::EndsWith(std::string(", Error Code: ") + status));
    }

    // A new layer for each test. Tests read its fields (received, sent, begins, retries, capacity)
    // after each request.
    ObjectRequestLayer m_layer;
};

// ---- Ranged get ----

struct ReadCase {
    const char* label;
    // With the fixture's "obj" text, a range of offset 3 and length 4 traces to "3456".
    const char* key;  // the object "obj" holds "0123456789"
    size_t offset;
    size_t length;
    const char* received;
    kyx_status status;
    // Passed to ExpectReport, which looks for it at the end of the task detail.
    const char* detail;  // the failure report's status text; null for none
};

// GoogleTest prints a parameter through this overload, so failures show the case's label instead
// of raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << c.label;
}

// Traces against the 10 bytes "0123456789": offset 8 with length 5 has only 2 bytes left, so it
// gives "89". Offset 10 equals the size, so the server refuses it with InvalidRange and nothing
// arrives.
const ReadCase kReadCases[] = {
    {"offset 0 and length 0 read the whole object", "obj", 0, 0, "0123456789", KYX_STATUS_OK, nullptr},
    {"a range inside", "obj", 3, 4, "3456", KYX_STATUS_OK, nullptr},
    {"length 0 reads the rest", "obj", 7, 0, "789", KYX_STATUS_OK, nullptr},
    {"a range partly past the end gives what there is", "obj", 8, 5, "89", KYX_STATUS_OK, nullptr},
    {"a range at the end is refused", "obj", 10, 0, "", KYX_STATUS_InvalidRange, "KYX_STATUS_InvalidRange"},
    {"a missing key", "none", 0, 0, "", KYX_STATUS_NoSuchKey, "KYX_STATUS_NoSuchKey"},
};

class ReadTable : public ObjectRequestTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadTable, DataStatusAndReport)
{
    const ReadCase& c = GetParam();
    Store("obj", "0123456789");
    // SetObjectKey selects the key the read uses, so a missing key is tried through the same path
    // as an existing one.
    ASSERT_TRUE(m_layer.SetObjectKey(c.key));
    Read(c.offset, c.length);
    EXPECT_EQ(m_layer.received, c.received);
    EXPECT_EQ(m_layer.m_completedStatus, c.status);
    EXPECT_EQ(Calls(KYX_TEST_CALL_GET_OBJECT), 1u);
    // Exactly one GET and one begin per read, whatever the outcome.
    EXPECT_EQ(m_layer.begins, 1);
    EXPECT_STREQ(m_layer.m_objectName, c.key);
    ExpectReport("RecvData", c.detail);
    if (c.status == KYX_STATUS_OK) {
        // The debug line is written only on success, so it is checked only then.
        EXPECT_TRUE(LoggedStart("DEBUG", std::string("get_object object name=") + c.key + ", request ID:" +
                                             m_layer.m_requestID + ",duration = "));
    }
}

INSTANTIATE_TEST_SUITE_P(ObjectRequests, ReadTable, ::testing::ValuesIn(kReadCases), CaseName<ReadCase>);

// Reads of "obj" with one retry allowed.
class RetriedReadTest : public ObjectRequestTest {
protected:
    // S3RetryTimes=1 allows one retry, so at most two GETs. Configure runs before any Read so that
    // the proxy built in Read picks it up.
    void SetUp() override
    {
        ObjectRequestTest::SetUp();
        Configure("[BackupNode]\nS3RetryTimes=1\nS3RetryTimeout=1\n");
        Store("obj", "0123456789");
        ASSERT_TRUE(m_layer.SetObjectKey("obj"));
    }
};

// The client library hands the data of the failed first attempt to the
// layer before it reports the failure: the retry must start from the
// position noted before the first attempt, so the range arrives once.
TEST_F(RetriedReadTest, RetriedReadDeliversTheRangeOnce)
{
    // Only the first GET fails; the second gets the server's real answer.
    kyx_test_inject_status(KYX_TEST_CALL_GET_OBJECT, 0, 1, KYX_STATUS_HttpErrorNotFound);
    Read(2, 5);
    EXPECT_EQ(m_layer.m_completedStatus, KYX_STATUS_OK);
    EXPECT_EQ(m_layer.received, "23456");
    EXPECT_EQ(Calls(KYX_TEST_CALL_GET_OBJECT), 2u);
    // begins stays 1 across the two attempts, so the retry does not run the layer's start step
    // again, while retries reaches 2.
    EXPECT_EQ(m_layer.begins, 1);
    EXPECT_EQ(m_layer.retries, 2);
    EXPECT_TRUE(NoTaskDetail());
}

TEST_F(RetriedReadTest, ReadFailureIsReportedAfterTheBudget)
{
    // Five failures are injected, more than the budget of two attempts, so the GET count checks
    // the budget rather than the injection.
    kyx_test_inject_status(KYX_TEST_CALL_GET_OBJECT, 0, 5, KYX_STATUS_ServiceUnavailable);
    Read(0, 0);
    EXPECT_EQ(m_layer.m_completedStatus, KYX_STATUS_ServiceUnavailable);
    EXPECT_EQ(Calls(KYX_TEST_CALL_GET_OBJECT), 2u);
    ExpectReport("RecvData", "KYX_STATUS_ServiceUnavailable");
    EXPECT_TRUE(LoggedStart("ERR", "get_object object failed name=obj, request ID:"));
}

// A data callback that stores less than it was offered stops the get with
// KYX_STATUS_AbortedByCallback, which is final.
TEST_F(RetriedReadTest, FullBufferAbortsTheGet)
{
    // 9 bytes of room for a 10-byte object, so the callback keeps less than it is offered. Only
    // one GET follows even though a retry is allowed.
    m_layer.capacity = 9;
    Read(0, 0);
    EXPECT_EQ(m_layer.m_completedStatus, KYX_STATUS_AbortedByCallback);
    EXPECT_EQ(Calls(KYX_TEST_CALL_GET_OBJECT), 1u);
    ExpectReport("RecvData", "KYX_STATUS_AbortedByCallback");
}

// The accelerator is tried first when it is on; a failed accelerated attempt
// falls back to a direct one within the same pass.
TEST_F(ObjectRequestTest, FailedAcceleratorFallsBackToADirectAttempt)
{
    // Binding to port 0 lets the kernel pick a free loopback port. Reading it back and then
    // closing the socket leaves nothing listening there, so the accelerated attempt fails to
    // connect.
    const int closedPort = [] {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        close(fd);
        return static_cast<int>(ntohs(address.sin_port));
    }();
    // S3RetryTimes=0 means the second GET and the second PUT counted below are the direct
    // fallbacks, not retries.
    Configure("[BackupNode]\nS3RetryTimes=0\n[Vpp]\nISVPP=1\nTCPListenPort=" + std::to_string(closedPort) + "\n");
    EnableVpp::GetInstance().SetEnableVppSpeedUp(true);
    Store("obj", "0123456789");
    ASSERT_TRUE(m_layer.SetObjectKey("obj"));
    Read(0, 0);
    EXPECT_EQ(m_layer.received, "0123456789");
    const size_t sent = Write("put", "abc");
    // EnableVpp is a process-wide singleton, so the switch is turned back off once the requests
    // are done, before other tests run.
    EnableVpp::GetInstance().SetEnableVppSpeedUp(false);

    EXPECT_EQ(sent, 3u);
    EXPECT_EQ(Fetch("put"), "abc");
    EXPECT_EQ(Calls(KYX_TEST_CALL_GET_OBJECT), 2u);
    EXPECT_EQ(Calls(KYX_TEST_CALL_PUT_OBJECT), 2u);
    // After the fallback the layer no longer marks itself as accelerated, yet it keeps the
    // accelerator address it tried, built from loopback and the closed port.
    EXPECT_FALSE(m_layer.m_useVpp);
    EXPECT_EQ(m_layer.m_accelerator_proxy, "127.0.0.1:" + std::to_string(closedPort));
    // Only the GET's failed accelerated attempt writes this warning, once.
    EXPECT_EQ(CountLogged("WARN", "get_object failed. object name=obj, m_completedStatus=34"), 1u);
}

// ---- Put ----

TEST_F(ObjectRequestTest, WriteStoresTheObjectAndAnswersItsLength)
{
    // The object name used in messages differs from the key given to Write. The stored object
    // follows Write's key, while m_objectName keeps the name set here.
    ASSERT_TRUE(m_layer.SetObjectKey("named/for/messages"));
    const std::string data(300000, 'w');
    EXPECT_EQ(Write("dir/obj", data), data.size());
    EXPECT_EQ(Fetch("dir/obj"), data);
    EXPECT_EQ(Calls(KYX_TEST_CALL_PUT_OBJECT), 1u);
    EXPECT_EQ(m_layer.begins, 1);
    EXPECT_STREQ(m_layer.m_objectName, "named/for/messages");
    EXPECT_TRUE(NoTaskDetail());
}

TEST_F(ObjectRequestTest, EmptyWriteStoresAnEmptyObject)
{
    ASSERT_TRUE(m_layer.SetObjectKey("empty"));
    // An empty body also answers 0, so the completion status, not the 0, tells it apart from a
    // failure.
    EXPECT_EQ(Write("empty", ""), 0u);
    EXPECT_EQ(m_layer.m_completedStatus, KYX_STATUS_OK);
    EXPECT_TRUE(Present("empty"));
}

TEST_F(ObjectRequestTest, RetriedWriteSendsTheDataAgainFromItsStart)
{
    Configure("[BackupNode]\nS3RetryTimes=1\nS3RetryTimeout=1\n");
    ASSERT_TRUE(m_layer.SetObjectKey("obj"));
    kyx_test_inject_status(KYX_TEST_CALL_PUT_OBJECT, 0, 1, KYX_STATUS_HttpErrorNotFound);
    // "retried data" is 12 bytes. The stored object equals the data exactly, so the second attempt
    // resent from the start instead of continuing where the first stopped.
    EXPECT_EQ(Write("obj", "retried data"), 12u);
    EXPECT_EQ(Fetch("obj"), "retried data");
    EXPECT_EQ(Calls(KYX_TEST_CALL_PUT_OBJECT), 2u);
    EXPECT_EQ(m_layer.retries, 2);
}

// The injected failure comes after the whole body was sent.
TEST_F(ObjectRequestTest, WriteAnswers0AfterAFinalFailure)
{
    ASSERT_TRUE(m_layer.SetObjectKey("obj"));
    kyx_test_inject_status(KYX_TEST_CALL_PUT_OBJECT, 0, 1, KYX_STATUS_AccessDenied);
    // "sent but failed" is 15 bytes: all of them are sent, yet Write answers 0 because of the
    // status injected afterwards.
    EXPECT_EQ(Write("obj", "sent but failed"), 0u);
    EXPECT_EQ(m_layer.sent, 15u);
    ExpectReport("SendData", "KYX_STATUS_AccessDenied");
    EXPECT_TRUE(LoggedStart("ERR", "SendData failed,accessKeyId: " + m_params.userName + ", duration="));
}

struct AclCase {
    const char* label;
    const char* config;
    const char* header;  // x-amz-acl of the put
};

void PrintTo(const AclCase& c, std::ostream* os)
{
    *os << c.label;
}

const AclCase kAclCases[] = {
    {"full control by default", "", "bucket-owner-full-control"},
    {"full control asked for", "[BackupNode]\nS3BucketFullControl=1\n", "bucket-owner-full-control"},
    {"the library's default without it", "[BackupNode]\nS3BucketFullControl=0\n", "<none>"},
};

class AclTable : public ObjectRequestTest, public ::testing::WithParamInterface<AclCase> {};

TEST_P(AclTable, CannedAccessRuleOfThePut)
{
    Configure(GetParam().config);
    ASSERT_TRUE(m_layer.SetObjectKey("obj"));
    ASSERT_EQ(Write("obj", "acl"), 3u);
    EXPECT_EQ(LastHeader(KYX_TEST_CALL_PUT_OBJECT, "x-amz-acl"), GetParam().header);

    // The properties are also checked directly: content type and md5 are left null and only the
    // canned ACL depends on the configuration.
    kyx_put_properties properties;
    m_layer.InitPutProperties(&properties);
    EXPECT_EQ(properties.content_type, nullptr);
    EXPECT_EQ(properties.md5, nullptr);
    EXPECT_EQ(properties.canned_acl, std::string(GetParam().header) == "<none>"
                                         ? KYX_CANNED_ACL_PRIVATE
                                         : KYX_CANNED_ACL_BUCKET_OWNER_FULL_CONTROL);
}

INSTANTIATE_TEST_SUITE_P(ObjectRequests, AclTable, ::testing::ValuesIn(kAclCases), CaseName<AclCase>);

TEST_F(ObjectRequestTest, RequestsCarryTheCustomerKey)
{
    // A 32-byte data key. The put, the get and the metadata request must all carry the AES256
    // algorithm header and the Base64 form of this key.
    m_layer.m_dek = std::string(32, '\x07');
    ASSERT_TRUE(m_layer.SetObjectKey("obj"));
    ASSERT_EQ(Write("obj", "secret"), 6u);
    Read(0, 0);
    ASSERT_EQ(m_layer.received, "secret");
    ASSERT_TRUE(Exists("obj"));
    for (const kyx_test_call call : {KYX_TEST_CALL_PUT_OBJECT, KYX_TEST_CALL_GET_OBJECT,
                                     KYX_TEST_CALL_GET_OBJECT_METADATA}) {
        // Tags any failure inside the loop with the call it came from.
        SCOPED_TRACE(call);
        EXPECT_EQ(LastHeader(call, "x-amz-server-side-encryption-customer-algorithm"), "AES256");
        EXPECT_EQ(LastHeader(call, "x-amz-server-side-encryption-customer-key"), m_layer.Base64Encode());
    }
}

// ---- Existence ----

struct ExistsCase {
    const char* label;
    const char* name;
    kyx_status injected;  // KYX_STATUS_OK: nothing injected
    // The S3RetryTimes value configured for the case.
    int budget;
    int answer;  // 1 true, 0 false, -1 indeterminate
    // The expected number of metadata requests.
    uint64_t heads;
    const char* detail;  // the task error detail's end; null for none
};

void PrintTo(const ExistsCase& c, std::ostream* os)
{
    *os << c.label;
}

// A NotFound answer is not retried even with a budget of 1, and AccessDenied stays at one request
// as well, while ServiceUnavailable uses both attempts. The db-wal and db-journal names answer
// false with no request at all, even though both objects are stored.
const ExistsCase kExistsCases[] = {
    {"an existing object", "dir/obj", KYX_STATUS_OK, 0, 1, 1, nullptr},
    {"a missing object, not retried", "dir/none", KYX_STATUS_OK, 1, 0, 1, "KYX_STATUS_HttpErrorNotFound"},
    {"a prefix of an object is no object", "dir", KYX_STATUS_OK, 0, 0, 1, "KYX_STATUS_HttpErrorNotFound"},
    {"a missing key as the service names it", "dir/obj", KYX_STATUS_NoSuchKey, 0, 0, 1, "KYX_STATUS_NoSuchKey"},
    {"a missing bucket", "dir/obj", KYX_STATUS_NoSuchBucket, 0, 0, 1, "KYX_STATUS_NoSuchBucket"},
    {"a database log never is in the bucket", "x/db-wal", KYX_STATUS_OK, 0, 0, 0, nullptr},
    {"nor is a database journal", "x/db-journal", KYX_STATUS_OK, 0, 0, 0, nullptr},
    {"no answer after the retries", "dir/obj", KYX_STATUS_ServiceUnavailable, 1, -1, 2,
     "KYX_STATUS_ServiceUnavailable"},
    {"no answer when access is denied", "dir/obj", KYX_STATUS_AccessDenied, 1, -1, 1, "KYX_STATUS_AccessDenied"},
};

class ExistsTable : public ObjectRequestTest, public ::testing::WithParamInterface<ExistsCase> {};

TEST_P(ExistsTable, AnswerRequestsAndReport)
{
    const ExistsCase& c = GetParam();
    Configure("[BackupNode]\nS3RetryTimes=" + std::to_string(c.budget) + "\nS3RetryTimeout=1\n");
    Store("dir/obj", "x");
    Store("x/db-wal", "x");
    Store("x/db-journal", "x");
    if (c.injected != KYX_STATUS_OK) {
        // Ten failures exceed every case's budget, so every metadata request of the case fails.
        kyx_test_inject_status(KYX_TEST_CALL_GET_OBJECT_METADATA, 0, 10, c.injected);
    }
    const boost::logic::tribool answer = Exists(c.name);
    // Comparing a tribool yields a tribool, and an indeterminate one counts as false. That is why
    // the -1 case is tested with indeterminate() and not by comparison.
    switch (c.answer) {
        case 1:
            EXPECT_TRUE(answer == true);
            break;
        case 0:
            EXPECT_TRUE(answer == false);
            break;
        default:
            EXPECT_TRUE(boost::logic::indeterminate(answer));
    }
    EXPECT_EQ(Calls(KYX_TEST_CALL_GET_OBJECT_METADATA), c.heads);
    ExpectReport("FileExists", c.detail);
}

INSTANTIATE_TEST_SUITE_P(ObjectRequests, ExistsTable, ::testing::ValuesIn(kExistsCases), CaseName<ExistsCase>);

TEST_F(ObjectRequestTest, ExistenceLogLines)
{
    Store("obj", "x");
    ASSERT_TRUE(Exists("obj") == true);
    ASSERT_TRUE(Exists("none") == false);
    ASSERT_TRUE(Exists("a/db-wal") == false);
    // The trace text is checked exactly as the layer writes it.
    EXPECT_TRUE(Logged("TRACE", "fileName: a/db-walis invalid sqlite file, not exist."));
    EXPECT_TRUE(LoggedStart("DEBUG", "FileExists successfully ,request ID : "));
    EXPECT_TRUE(LoggedStart("DEBUG", "File of none is not exists,request ID : "));
}

// ---- Removal ----

struct RemoveCase {
    const char* label;
    const char* name;
    kyx_status injected;
    bool answer;
    bool stillThere;  // "obj" afterwards
    const char* detail;
};

void PrintTo(const RemoveCase& c, std::ostream* os)
{
    *os << c.label;
}

// The server deletes "obj" before the injected status replaces its answer, so "obj" is gone even
// in the failed cases. NoSuchKey and NoSuchBucket still answer true, and only AccessDenied answers
// false.
const RemoveCase kRemoveCases[] = {
    {"an existing object", "obj", KYX_STATUS_OK, true, false, nullptr},
    {"a missing object", "none", KYX_STATUS_OK, true, true, nullptr},
    {"a missing key as the service names it", "obj", KYX_STATUS_NoSuchKey, true, false, "KYX_STATUS_NoSuchKey"},
    {"a missing bucket", "obj", KYX_STATUS_NoSuchBucket, true, false, "KYX_STATUS_NoSuchBucket"},
    {"a refused delete", "obj", KYX_STATUS_AccessDenied, false, false, "KYX_STATUS_AccessDenied"},
};

class RemoveTable : public ObjectRequestTest, public ::testing::WithParamInterface<RemoveCase> {};

TEST_P(RemoveTable, AnswerAndReport)
{
    const RemoveCase& c = GetParam();
    Store("obj", "x");
    if (c.injected != KYX_STATUS_OK) {
        kyx_test_inject_status(KYX_TEST_CALL_DELETE_OBJECT, 0, 1, c.injected);
    }
    EXPECT_EQ(Remove(c.name), c.answer);
    EXPECT_EQ(Present("obj"), c.stillThere);
    // One DELETE in each case: removal is not retried.
    EXPECT_EQ(Calls(KYX_TEST_CALL_DELETE_OBJECT), 1u);
    ExpectReport("RemoveFile", c.detail);
}

INSTANTIATE_TEST_SUITE_P(ObjectRequests, RemoveTable, ::testing::ValuesIn(kRemoveCases), CaseName<RemoveCase>);

// ---- Names that are no object key ----

// A name longer than the service's key limit would reach another object if
// it were cut: every request refuses it without sending anything.
TEST_F(ObjectRequestTest, OverlongNamesAreRefusedWithoutARequest)
{
    // Path components the test server can store as file names.
    std::string longest(1024, 'k');
    // Slashes at 100, 200, …, 1000 split the 1024 characters into components of at most 100
    // characters each.
    for (size_t i = 100; i < longest.size(); i += 100) {
        longest[i] = '/';
    }
    // 1025 characters, one more than the longest accepted name.
    const std::string overlong = longest + "k";
    Store("obj", "x");

    EXPECT_TRUE(boost::logic::indeterminate(Exists(overlong)));
    EXPECT_FALSE(Remove(overlong));
    EXPECT_FALSE(List(overlong, nullptr, nullptr, 0));
    EXPECT_EQ(Calls(KYX_TEST_CALL_GET_OBJECT_METADATA) + Calls(KYX_TEST_CALL_DELETE_OBJECT) +
                  Calls(KYX_TEST_CALL_LIST_BUCKET_OBJECTS),
              0u);
    EXPECT_TRUE(Present("obj"));
    // Each of the three refusals logs once, and the task detail left afterwards is the last one's,
    // ListBucket's.
    EXPECT_EQ(CountLogged("ERR", "memcpy_s failed"), 3u);
    EXPECT_THAT(TaskDetail(), ::testing::StartsWith(" Opeation Name: ListBucket, "));

    // The longest key is whole.
    EXPECT_TRUE(Exists(longest) == false);
    // The 1024-character name reaches the request untouched: it is neither cut nor refused.
    EXPECT_EQ(std::string(m_layer.m_objectName), longest);
}

// ---- Listing ----

class ListingTest : public ObjectRequestTest {
protected:
    void SetUp() override
    {
        ObjectRequestTest::SetUp();
        // Each key is stored with its own text as its data, so an entry's size equals the key's
        // length.
        for (const char* key : {"a/1", "a/2", "a/3", "b/1", "b/x/1", "b/y/2", "c", "d"}) {
            Store(key, key);
        }
    }
};

TEST_F(ListingTest, KeysAndCommonPrefixes)
{
    // With a "/" delimiter at the root, "c" and "d" come back as keys, while everything under "a/"
    // and "b/" collapses into the two common prefixes.
    ASSERT_TRUE(List("", nullptr, "/", 0));
    EXPECT_THAT(ListedKeys(), ElementsAre("c", "d"));
    EXPECT_THAT(m_layer.m_matchDirList, ElementsAre("a/", "b/"));

    ASSERT_TRUE(List("b/", nullptr, "/", 0));
    EXPECT_THAT(ListedKeys(), ElementsAre("b/1"));
    EXPECT_THAT(m_layer.m_matchDirList, ElementsAre("b/x/", "b/y/"));

    ASSERT_TRUE(List("a/", nullptr, nullptr, 0));
    EXPECT_THAT(ListedKeys(), ElementsAre("a/1", "a/2", "a/3"));
    EXPECT_THAT(m_layer.m_matchDirList, IsEmpty());
    // "a/1" holds its own 3-character name.
    EXPECT_EQ(m_layer.m_objectInfoList.at(0).size, 3u);
    EXPECT_EQ(Calls(KYX_TEST_CALL_LIST_BUCKET_OBJECTS), 3u);
    EXPECT_TRUE(NoTaskDetail());
}

TEST_F(ListingTest, MarkerAndPages)
{
    // The marker lists only the keys after "a/1".
    ASSERT_TRUE(List("a/", "a/1", nullptr, 0));
    EXPECT_THAT(ListedKeys(), ElementsAre("a/2", "a/3"));

    // A limit reads one page of that many keys.
    kyx_test_reset();
    ASSERT_TRUE(List("", nullptr, nullptr, 2));
    EXPECT_THAT(ListedKeys(), ElementsAre("a/1", "a/2"));
    EXPECT_EQ(Calls(KYX_TEST_CALL_LIST_BUCKET_OBJECTS), 1u);
    // Eight keys exceed the limit of 2, so the page is marked truncated.
    EXPECT_EQ(m_layer.m_ListBucketInfo.isTruncated, 1);

    // A limit beyond the keys reads them all in one page.
    kyx_test_reset();
    ASSERT_TRUE(List("", nullptr, nullptr, 1000));
    EXPECT_EQ(ListedKeys().size(), 8u);
    EXPECT_EQ(Calls(KYX_TEST_CALL_LIST_BUCKET_OBJECTS), 1u);
}

TEST_F(ListingTest, OverlongMarkerIsRefused)
{
    // Cut or dropped, the marker would start the listing over.
    EXPECT_FALSE(List("a/", std::string(1025, 'm').c_str(), nullptr, 0));
    EXPECT_EQ(Calls(KYX_TEST_CALL_LIST_BUCKET_OBJECTS), 0u);
    EXPECT_TRUE(Logged("ERR", "sprintf_s failed"));
    EXPECT_THAT(TaskDetail(), ::testing::StartsWith(" Opeation Name: ListBucket, "));
}

TEST_F(ListingTest, NewListingForgetsTheLastOne)
{
    ASSERT_TRUE(List("a/", nullptr, nullptr, 0));
    ASSERT_TRUE(List("b/", nullptr, "/", 0));
    // The second listing replaces the first one's keys and prefixes rather than adding to them.
    EXPECT_THAT(ListedKeys(), ElementsAre("b/1"));
    EXPECT_THAT(m_layer.m_matchDirList, ElementsAre("b/x/", "b/y/"));
}

// The service's own page size is 1000 keys and it gives no next marker
// without a delimiter: the listing continues after each page's last key.
TEST_F(ObjectRequestTest, PagesOfALargeBucket)
{
    // 2001 keys give pages of 1000, 1000 and 1, hence three list requests. "%05d" makes the text
    // order match the number order, from "p/00000" to "p/02000".
    constexpr int kKeys = 2001;
    const auto key = [](int i) {
        char text[16];
        snprintf(text, sizeof(text), "p/%05d", i);
        return std::string(text);
    };
    std::vector<std::thread> writers;
    constexpr int kWriters = 8;
    // Eight threads split the stores between them: thread w stores the keys i with i % 8 == w.
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int i = w; i < kKeys; i += kWriters) {
                Store(key(i), "");
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    // Lies outside the "p/" prefix, so it must appear in no listing.
    Store("q", "outside the prefix");
    std::vector<std::string> all;
    for (int i = 0; i < kKeys; ++i) {
        all.push_back(key(i));
    }

    // No limit: every page.
    ASSERT_TRUE(List("p/", nullptr, nullptr, 0));
    EXPECT_EQ(ListedKeys(), all);
    EXPECT_EQ(Calls(KYX_TEST_CALL_LIST_BUCKET_OBJECTS), 3u);
    EXPECT_EQ(m_layer.m_ListBucketInfo.keyCount, kKeys);

    // A limit of one page: the first page only.
    kyx_test_reset();
    ASSERT_TRUE(List("p/", nullptr, nullptr, 1000));
    EXPECT_EQ(ListedKeys(), std::vector<std::string>(all.begin(), all.begin() + 1000));
    EXPECT_EQ(Calls(KYX_TEST_CALL_LIST_BUCKET_OBJECTS), 1u);

    // The third page fails: false, and the first two pages stay.
    kyx_test_reset();
    // Only the third list request, with index 2, fails; the 2000 keys of the first two pages
    // remain.
    kyx_test_inject_status(KYX_TEST_CALL_LIST_BUCKET_OBJECTS, 2, 1, KYX_STATUS_AccessDenied);
    EXPECT_FALSE(List("p/", nullptr, nullptr, 0));
    EXPECT_EQ(ListedKeys(), std::vector<std::string>(all.begin(), all.begin() + 2000));
    EXPECT_EQ(Calls(KYX_TEST_CALL_LIST_BUCKET_OBJECTS), 3u);
    ExpectReport("ListBucket", "KYX_STATUS_AccessDenied");

    // The second page is read again after a failure that came with its data:
    // every key once.
    Configure("[BackupNode]\nS3RetryTimes=1\nS3RetryTimeout=1\n");
    kyx_test_reset();
    // The second request, with index 1, fails after delivering its page. The retry reads that page
    // again, making four requests, yet no key appears twice.
    kyx_test_inject_status(KYX_TEST_CALL_LIST_BUCKET_OBJECTS, 1, 1, KYX_STATUS_HttpErrorNotFound);
    ASSERT_TRUE(List("p/", nullptr, nullptr, 0));
    EXPECT_EQ(ListedKeys(), all);
    EXPECT_EQ(Calls(KYX_TEST_CALL_LIST_BUCKET_OBJECTS), 4u);
}

// ---- Records ----

TEST_F(ObjectRequestTest, GetRecordsNameTheLayersKey)
{
    ASSERT_TRUE(m_layer.SetObjectKey("d/x"));
    // Prefilled values that AllocForS3Variables must overwrite: the key becomes the layer's key,
    // and the version and byte range are cleared.
    kyx_object_info info = {"stale", "v1"};
    kyx_get_conditions conditions = {5, 6};
    ASSERT_TRUE(m_layer.AllocForS3Variables(info, conditions));
    EXPECT_STREQ(info.key, "d/x");
    EXPECT_EQ(info.version_id, nullptr);
    EXPECT_EQ(conditions.start_byte, 0u);
    EXPECT_EQ(conditions.byte_count, 0u);
}

}  // namespace
