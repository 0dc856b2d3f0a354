/*
 * Tests the request layer's shared behaviour, mostly through a test layer and the library-style
 * callbacks that receive it as opaque callback data. Covered are: the starting fields, how object
 * keys and names are stored, how responses and completions are recorded, the get and put data
 * paths, and how listing pages accumulate entries and a continuation marker. Further groups cover
 * the failure report, status names, retry policy, accelerator choice and key wiping on
 * destruction. Results are read from the layer's fields and from the captured log through Logged,
 * Messages and CountLogged. The error-message and accelerator-switch singletons outlive a test, so
 * tests that read them rely on process-wide state.
 */
#include "enable_vpp.h"
#include "s3_status_names.h"
#include "s3_test_util.h"

#include <gtest/gtest.h>

#include <new>
#include <ostream>
#include <string>
#include <vector>

namespace {

using S3BaseTest = S3ConfigFixture;

TEST_F(S3BaseTest, StartsWithAnUnfinishedRequestAndNothingKept)
{
    // A fresh layer holds a completed status other than OK, so it does not read as a finished
    // request, and all kept texts, counts and the key are empty.
    const TestRequestLayer layer;
    EXPECT_EQ(layer.m_completedStatus, KYX_STATUS_ErrorUnknown);
    EXPECT_EQ(layer.m_contentLength, 0u);
    EXPECT_STREQ(layer.m_requestID, "");
    EXPECT_STREQ(layer.m_objectName, "");
    EXPECT_STREQ(layer.m_objKey, "");
    EXPECT_TRUE(layer.m_dek.empty());
    EXPECT_EQ(layer.m_ListBucketInfo.isTruncated, 0);
    EXPECT_STREQ(layer.m_ListBucketInfo.nextMarker, "");
    EXPECT_EQ(layer.m_ListBucketInfo.keyCount, 0);
    EXPECT_FALSE(layer.m_useVpp);
}

// ---- Names and keys ----

struct NameCase {
    // Names the generated test and is all PrintTo prints.
    const char* label;
    // Number of characters in the generated key and name.
    size_t length;
    // Whether both setters accept the text and store it.
    bool kept;
};

// Lets gtest print a row by its label in failure messages instead of dumping the struct's bytes.
void PrintTo(const NameCase& row, std::ostream* os)
{
    *os << row.label;
}

// Brackets the 1024-character limit: every length up to 1024 is stored, and 1025 or more is
// refused.
const NameCase kNameCases[] = {
    {"Empty", 0, true},
    {"OneCharacter", 1, true},
    {"Length1023", 1023, true},
    {"LengthOfTheServicesKeyLimit", 1024, true},
    {"OneBeyondTheKeyLimit", 1025, false},
    {"FarBeyondTheKeyLimit", 4096, false},
};

// Each row runs with the configuration fixture's fresh setup.
class NameTable : public S3ConfigFixture, public ::testing::WithParamInterface<NameCase> {};

// A key is kept whole or refused; never cut, which would address another object.
TEST_P(NameTable, KeyAndNameAreKeptWholeOrRefused)
{
    const NameCase& row = GetParam();
    std::string text;
    // Cycles through a..z, so length 28 gives "abc…zab"; a shortened copy would compare unequal.
    for (size_t i = 0; i < row.length; ++i) {
        text += static_cast<char>('a' + i % 26);
    }
    TestRequestLayer layer;
    // Earlier values are stored first, so the expectations show that a refused text leaves the
    // field empty rather than keeping the old key or name.
    ASSERT_TRUE(layer.SetObjectKey("previous/key"));
    ASSERT_TRUE(layer.SetObjectName("previous/name"));

    EXPECT_EQ(layer.SetObjectKey(text), row.kept);
    EXPECT_EQ(layer.SetObjectName(text), row.kept);
    const std::string expected = row.kept ? text : std::string();
    EXPECT_EQ(std::string(layer.m_objKey), expected);
    EXPECT_EQ(std::string(layer.m_objectName), expected);
    // A refused row logs one error per setter, two in all; an accepted row logs none.
    EXPECT_EQ(CountLogged("ERR", "memcpy_s failed"), row.kept ? 0u : 2u);
}

// Each row of the table becomes one test of the suite.
INSTANTIATE_TEST_SUITE_P(S3Base, NameTable, ::testing::ValuesIn(kNameCases), CaseName<NameCase>);

// ---- Response and completion ----

kyx_response_properties Properties(const char* requestId, uint64_t contentLength)
{
    // Value-initialises the record, so only the id, the length and last_modified carry data.
    kyx_response_properties properties{};
    properties.request_id = requestId;
    properties.content_length = contentLength;
    properties.last_modified = -1;
    return properties;
}

TEST_F(S3BaseTest, ResponseKeepsTheFirst32CharactersOfTheRequestId)
{
    TestRequestLayer layer;
    // 40 characters, 8 more than the 32 the layer keeps.
    const std::string id40 = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    const kyx_response_properties properties = Properties(id40.c_str(), 4096);
    EXPECT_EQ(ResponseCallback(&properties, layer.AsCallbackData()), KYX_STATUS_OK);
    EXPECT_EQ(std::string(layer.m_requestID), id40.substr(0, 32));
    EXPECT_EQ(layer.m_contentLength, 4096u);

    // A shorter id replaces the stored one whole, with no tail of the 40-character id left behind.
    const kyx_response_properties shortId = Properties("REQ-7", 1);
    ResponseCallback(&shortId, layer.AsCallbackData());
    EXPECT_STREQ(layer.m_requestID, "REQ-7");
}

TEST_F(S3BaseTest, ResponseWithoutRequestIdKeepsTheOldIdAndTakesTheLength)
{
    TestRequestLayer layer;
    // The second response has no id, so only the length changes: 10 becomes 20 while the id stays
    // "REQ-1".
    const kyx_response_properties first = Properties("REQ-1", 10);
    ResponseCallback(&first, layer.AsCallbackData());
    const kyx_response_properties second = Properties(nullptr, 20);
    ResponseCallback(&second, layer.AsCallbackData());
    EXPECT_STREQ(layer.m_requestID, "REQ-1");
    EXPECT_EQ(layer.m_contentLength, 20u);
}

TEST_F(S3BaseTest, ResponseWithoutPropertiesChangesNothing)
{
    TestRequestLayer layer;
    const kyx_response_properties first = Properties("REQ-1", 10);
    ResponseCallback(&first, layer.AsCallbackData());
    // A null properties pointer still answers OK and only logs at INFO, leaving the earlier id and
    // length in place.
    EXPECT_EQ(ResponseCallback(nullptr, layer.AsCallbackData()), KYX_STATUS_OK);
    EXPECT_STREQ(layer.m_requestID, "REQ-1");
    EXPECT_EQ(layer.m_contentLength, 10u);
    EXPECT_TRUE(Logged("INFO", "properties is NULL."));
}

TEST_F(S3BaseTest, CompletionStoresTheStatusAndLogsTheDetails)
{
    TestRequestLayer layer;
    const kyx_name_value extra[] = {{"Code", "NoSuchKey"}, {"Key", "a/b"}};
    // Message, resource, the count of extra name/value pairs (2), and the pairs themselves.
    const kyx_error_details details = {"The key does not exist", "/bucket/a/b", 2, extra};
    CompleteCallback(KYX_STATUS_NoSuchKey, &details, layer.AsCallbackData());
    EXPECT_EQ(layer.m_completedStatus, KYX_STATUS_NoSuchKey);
    EXPECT_FALSE(layer.CheckStatus());
    // The service's details, one "name value" line each, stay in their record's line.
    EXPECT_NE(LogText().find("]errorDetailsG:Code NoSuchKey\\nKey a/b\\n\n"), std::string::npos);
    EXPECT_TRUE(Logged("TRACE", "CompleteCallback status: NoSuchKey"));
    // The warning shows the status as a number; 96 is NoSuchKey, as the status-name test pins.
    EXPECT_TRUE(Logged("WARN", "CompleteCallback error status: 96"));
    EXPECT_TRUE(Logged("DEBUG", "m_completedStatus:96"));

    // OK with no details logs an empty details line at DEBUG and adds no warning, so the error
    // warning above stays the only one.
    CompleteCallback(KYX_STATUS_OK, nullptr, layer.AsCallbackData());
    EXPECT_TRUE(layer.CheckStatus());
    EXPECT_TRUE(Logged("DEBUG", "errorDetailsG:"));
    EXPECT_EQ(Messages("WARN").size(), 1u);
}

// ---- Data callbacks ----

TEST_F(S3BaseTest, GetDataStoredOnlyInPartAbortsTheGet)
{
    TestRequestLayer layer;
    // The test layer stores at most 4096 bytes, half of what the callback is given.
    layer.capacity = 4096;
    const std::string data(8192, 'd');
    // The stored count differs from the size given, so the callback aborts the get instead of
    // losing bytes silently.
    EXPECT_EQ(GetObjectDataCallback(8192, data.data(), layer.AsCallbackData()), KYX_STATUS_AbortedByCallback);
    EXPECT_EQ(layer.received.size(), 4096u);
    EXPECT_TRUE(Logged("ERR", "the expect size if not the same write to buffer!. "));
}

TEST_F(S3BaseTest, GetDataStoredWholeGoesOn)
{
    TestRequestLayer layer;
    const std::string data(8192, 'd');
    EXPECT_EQ(GetObjectDataCallback(8192, data.data(), layer.AsCallbackData()), KYX_STATUS_OK);
    // A zero-length chunk is accepted and adds nothing, so the 8192 bytes received equal the data
    // sent.
    EXPECT_EQ(GetObjectDataCallback(0, data.data(), layer.AsCallbackData()), KYX_STATUS_OK);
    EXPECT_EQ(layer.received, data);
}

TEST_F(S3BaseTest, PutDataAnswersTheCountPlaced)
{
    TestRequestLayer layer;
    // 100 bytes to send through a 64-byte buffer: the first call fills the buffer, the second
    // places the remaining 36, the third places 0.
    layer.toSend = std::string(100, 'p');
    char buffer[64];
    EXPECT_EQ(PutObjectDataCallback(64, buffer, layer.AsCallbackData()), 64);
    EXPECT_TRUE(Messages("ERR").empty());
    // A short count is returned as is but logged at ERR, because it differs from the buffer size.
    EXPECT_EQ(PutObjectDataCallback(64, buffer, layer.AsCallbackData()), 36);
    EXPECT_TRUE(Logged("ERR", "the expect size if not the same read from buffer! "));
    EXPECT_EQ(PutObjectDataCallback(64, buffer, layer.AsCallbackData()), 0);
}

// A source that lost its data ends the put even after placing some bytes: a
// short count alone could pass for the end of the object.
TEST_F(S3BaseTest, PutDataFromAFailedSourceEndsThePut)
{
    TestRequestLayer layer;
    // Writes a byte before reporting failure, to show that placed bytes do not hide the failure.
    const PutDataSource failed = [](S3Base&, char* buffer, size_t) -> ssize_t {
        buffer[0] = 'x';
        return -1;
    };
    char buffer[16] = {};
    EXPECT_EQ(PutDataCallback(16, buffer, layer.AsCallbackData(), failed), -1);
    EXPECT_TRUE(Logged("ERR", "the expect size if not the same read from buffer! "));
    // A negative size also ends the put with -1 and logs the same error again.
    EXPECT_EQ(PutDataCallback(-1, buffer, layer.AsCallbackData(), failed), -1);
    EXPECT_EQ(CountLogged("ERR", "the expect size if not the same read from buffer! "), 2u);
}

TEST_F(S3BaseTest, TheBaseLayerMovesNoData)
{
    // Forwards to the base implementations, bypassing the test layer's data handling.
    struct Bare : TestRequestLayer {
        ssize_t CallbackWrite(const char* data, size_t size) override
        {
            return S3Base::CallbackWrite(data, size);
        }
        size_t CallbackRead(char* buffer, size_t size) override
        {
            return S3Base::CallbackRead(buffer, size);
        }
    } layer;
    char buffer[8] = {};
    // The base layer writes and reads nothing: every data method returns 0.
    EXPECT_EQ(layer.CallbackWrite(buffer, sizeof(buffer)), 0);
    EXPECT_EQ(layer.CallbackRead(buffer, sizeof(buffer)), 0u);
    EXPECT_EQ(layer.PartCallbackRead(buffer, sizeof(buffer)), 0u);
    // Storing 0 of the 8 bytes given differs from the size, so the get aborts.
    EXPECT_EQ(GetObjectDataCallback(8, buffer, layer.AsCallbackData()), KYX_STATUS_AbortedByCallback);
}

TEST_F(S3BaseTest, UploadDataComesFromTheSubclassAndNeedsABuffer)
{
    TestRequestLayer layer;
    char buffer[100];
    // The test layer answers 50 for a 100-byte buffer and records the buffer it got.
    EXPECT_EQ(layer.CallbackUploadData(100, buffer), 50);
    ASSERT_EQ(layer.uploadRequests.size(), 1u);
    EXPECT_EQ(layer.uploadRequests[0].first, buffer);
    // A null buffer is refused before the subclass is asked, so the request count stays at 1.
    EXPECT_EQ(layer.CallbackUploadData(100, nullptr), 0);
    EXPECT_EQ(layer.uploadRequests.size(), 1u);
    EXPECT_TRUE(Logged("ERR", "Param invalid."));
}

TEST_F(S3BaseTest, CallbacksWithoutCallbackDataRefuseAndSayWhy)
{
    const kyx_response_properties properties = Properties("id", 1);
    // Without callback data, each callback logs at CRI, in call order. The response callback still
    // answers OK and the complete callback returns nothing. The put callback answers -1, and the
    // get and list callbacks abort.
    EXPECT_EQ(ResponseCallback(&properties, nullptr), KYX_STATUS_OK);
    CompleteCallback(KYX_STATUS_OK, nullptr, nullptr);
    char buffer[16] = {};
    EXPECT_EQ(PutObjectDataCallback(16, buffer, nullptr), -1);
    EXPECT_EQ(GetObjectDataCallback(16, buffer, nullptr), KYX_STATUS_AbortedByCallback);
    EXPECT_EQ(ListBucketCallback(0, nullptr, 0, nullptr, 0, nullptr, nullptr), KYX_STATUS_AbortedByCallback);

    const std::vector<std::string> expected = {"ResponseCallback failed. ", "CompleteCallback failed. ",
                                               "PutObjectDataCallback failed. ", "GetObjectDataCallback failed. ",
                                               "ListBucketCallback failed. "};
    EXPECT_EQ(Messages("CRI"), expected);
}

// ---- Listing pages ----

kyx_list_objects_content Entry(const char* key, uint64_t size)
{
    // Fixed values that the assertions on the kept entry compare one by one.
    kyx_list_objects_content entry{};
    entry.key = key;
    entry.last_modified = 1700000000;
    entry.etag = "\"etag\"";
    entry.size = size;
    entry.owner_id = "owner";
    entry.owner_display_name = "Owner";
    entry.storage_class = "STANDARD";
    entry.type = "Normal";
    return entry;
}

TEST_F(S3BaseTest, ListingPagesAddUpAndContinueAfterTheLastKey)
{
    TestRequestLayer layer;
    {
        // The library's texts die with its callback; the kept entries must not.
        std::string first = "dir/a";
        std::string second = "dir/b";
        const kyx_list_objects_content page[] = {Entry(first.c_str(), 1), Entry(second.c_str(), 2)};
        const char* prefixes[] = {"dir/sub/"};
        // Truncated, with no marker given, so the next marker is taken from the page's last key,
        // "dir/b".
        EXPECT_EQ(ListBucketCallback(1, nullptr, 2, page, 1, prefixes, layer.AsCallbackData()), KYX_STATUS_OK);
        EXPECT_EQ(layer.m_ListBucketInfo.isTruncated, 1);
        EXPECT_STREQ(layer.m_ListBucketInfo.nextMarker, "dir/b");
        // Overwrites the source texts after the callback; the later checks for "dir/a" and "dir/b"
        // show the layer kept its own copies.
        first.assign(first.size(), 'x');
        second.assign(second.size(), 'x');
    }
    const kyx_list_objects_content page[] = {Entry("dir/c", 3)};
    // A given marker is used as is, even on the last page. The key count sums over pages: 2 + 1 =
    // 3.
    EXPECT_EQ(ListBucketCallback(0, "given-marker", 1, page, 0, nullptr, layer.AsCallbackData()), KYX_STATUS_OK);
    EXPECT_EQ(layer.m_ListBucketInfo.isTruncated, 0);
    EXPECT_STREQ(layer.m_ListBucketInfo.nextMarker, "given-marker");
    EXPECT_EQ(layer.m_ListBucketInfo.keyCount, 3);

    EXPECT_EQ(layer.m_matchObjList, (std::vector<std::string>{"dir/a", "dir/b", "dir/c"}));
    EXPECT_EQ(layer.m_matchDirList, (std::vector<std::string>{"dir/sub/"}));
    ASSERT_EQ(layer.m_objectInfoList.size(), 3u);
    const S3ObjectContent& kept = layer.m_objectInfoList[1];
    EXPECT_EQ(kept.m_ObjectName, "dir/b");
    EXPECT_STREQ(kept.key, "dir/b");
    EXPECT_EQ(kept.size, 2u);
    EXPECT_EQ(kept.last_modified, 1700000000);
    EXPECT_STREQ(kept.etag, "\"etag\"");
    EXPECT_STREQ(kept.owner_id, "owner");
    EXPECT_STREQ(kept.owner_display_name, "Owner");
    EXPECT_STREQ(kept.storage_class, "STANDARD");
    // The entry's type text is not carried into the kept record; its type reads null.
    EXPECT_EQ(kept.type, nullptr);
}

TEST_F(S3BaseTest, AnEmptyLastPageLeavesAnEmptyMarker)
{
    TestRequestLayer layer;
    // Neither a marker nor a last key exists, so the marker is left empty and nothing is kept.
    EXPECT_EQ(ListBucketCallback(0, nullptr, 0, nullptr, 0, nullptr, layer.AsCallbackData()), KYX_STATUS_OK);
    EXPECT_STREQ(layer.m_ListBucketInfo.nextMarker, "");
    EXPECT_TRUE(layer.m_objectInfoList.empty());
}

TEST_F(S3BaseTest, ATruncatedPageWhoseMarkerDoesNotFitEndsTheListing)
{
    TestRequestLayer layer;
    // One character past the key limit cannot fit the marker, so a truncated page with it as the
    // last key aborts the listing and leaves the marker empty.
    const std::string tooLong(S3_MAX_KEY_LENGTH + 1, 'k');
    const kyx_list_objects_content page[] = {Entry(tooLong.c_str(), 1)};
    EXPECT_EQ(ListBucketCallback(1, nullptr, 1, page, 0, nullptr, layer.AsCallbackData()),
              KYX_STATUS_AbortedByCallback);
    EXPECT_TRUE(Logged("ERR", "sprintf_s failed"));
    EXPECT_STREQ(layer.m_ListBucketInfo.nextMarker, "");

    // Exactly the limit fits, and the listing goes on with it as the marker.
    const std::string longest(S3_MAX_KEY_LENGTH, 'k');
    const kyx_list_objects_content fits[] = {Entry(longest.c_str(), 1)};
    EXPECT_EQ(ListBucketCallback(1, nullptr, 1, fits, 0, nullptr, layer.AsCallbackData()), KYX_STATUS_OK);
    EXPECT_EQ(std::string(layer.m_ListBucketInfo.nextMarker), longest);
}

TEST(S3ObjectContent, CopiesAndMovesKeepTheirOwnTexts)
{
    std::vector<S3ObjectContent> entries;
    // Twenty emplacements make the vector reallocate and move its entries; each key pointer must
    // follow its own string.
    for (int i = 0; i < 20; ++i) {  // growth moves the entries
        const std::string key = "key-" + std::to_string(i);
        entries.emplace_back(Entry(key.c_str(), static_cast<uint64_t>(i)));
    }
    std::swap(entries[0], entries[19]);
    S3ObjectContent copy;
    // The copy is assigned and then its source is erased, so the copy's texts must be its own.
    copy = entries[19];
    entries.erase(entries.begin() + 19);
    EXPECT_STREQ(copy.key, "key-0");
    EXPECT_EQ(copy.m_ObjectName, "key-0");
    EXPECT_STREQ(copy.storage_class, "STANDARD");
    EXPECT_STREQ(entries[0].key, "key-19");
    EXPECT_EQ(entries[0].size, 19u);
    for (const S3ObjectContent& entry : entries) {
        // Each key points into the entry's own object name, even after moves, the swap and the
        // erase.
        EXPECT_EQ(entry.key, entry.m_ObjectName.c_str());
    }
    // An all-null library record gives empty texts rather than null pointers.
    const kyx_list_objects_content bare{};
    const S3ObjectContent empty(bare);
    EXPECT_STREQ(empty.key, "");
    EXPECT_STREQ(empty.etag, "");
}

// ---- Failure report ----

class PrintStatusErrTest : public S3ConfigFixture {
protected:
    // Sets the status, feeds a response carrying the id, names the object, then reports a failure
    // of the "RecvData" operation.
    void Fail(kyx_status status, const char* requestId = "REQ-42")
    {
        m_layer.m_completedStatus = status;
        const kyx_response_properties properties = Properties(requestId, 0);
        m_layer.CallbackResponse(&properties);
        ASSERT_TRUE(m_layer.SetObjectName("dir/object"));
        m_layer.PrintStatusErr("RecvData");
    }
    static bool Arrears()
    {
        // Reads the process-wide flag from the error-message singleton.
        return TaskErrMessage::GetInstance()->GetArrearOrInsufficientBalance();
    }

    TestRequestLayer m_layer;
};

TEST_F(PrintStatusErrTest, NamesOperationRequestAndStatus)
{
    Fail(KYX_STATUS_NoSuchKey);
    // The task detail names the operation, the request id and the status's enumerator.
    EXPECT_EQ(TaskDetail(), " Opeation Name: RecvData, Request ID: REQ-42, Error Code: KYX_STATUS_NoSuchKey");
    EXPECT_TRUE(Logged("WARN", "RecvData failed,request object name:dir/object,request ID:REQ-42,"
                               "error message:NoSuchKey"));
    const ErrObject detail = TaskErrMessage::GetInstance()->GetErrorMessage();
    // The detail holds three texts, and the two after the first are empty.
    EXPECT_EQ(detail.msgList, (std::vector<std::string>{detail.msgList.at(0), "", ""}));
}

TEST_F(PrintStatusErrTest, OnlyTheArrearsStatusRaisesTheArrearsFlag)
{
    // The flag lives in a singleton, and a later status does not lower it, so this test needs it
    // unraised on entry.
    ASSERT_FALSE(Arrears()) << "another test of this process raised the flag";
    Fail(KYX_STATUS_NoSuchTagSet);  // 124
    EXPECT_EQ(TaskDetail(), " Opeation Name: RecvData, Request ID: REQ-42, Error Code: KYX_STATUS_NoSuchTagSet");
    EXPECT_FALSE(Arrears());
    Fail(KYX_STATUS_InArrearOrInsufficientBalance);  // 125
    EXPECT_EQ(TaskDetail(), " Opeation Name: RecvData, Request ID: REQ-42, "
                            "Error Code: KYX_STATUS_InArrearOrInsufficientBalance");
    EXPECT_TRUE(Arrears());
    Fail(KYX_STATUS_NoSuchKey);
    EXPECT_TRUE(Arrears()) << "the flag stays raised";
}

TEST_F(PrintStatusErrTest, AStatusWithoutNameIsReportedWithoutErrorCode)
{
    // A status past the last enumerator has no name, so the detail leaves out the error code and
    // the log line moves from WARN to ERR.
    Fail(static_cast<kyx_status>(KYX_STATUS_BUTT + 7));
    EXPECT_EQ(TaskDetail(), " Opeation Name: RecvData, Request ID: REQ-42");
    EXPECT_TRUE(Logged("ERR", "RecvData failed,request object name:dir/object,request ID:REQ-42"));
}

TEST_F(PrintStatusErrTest, ReplacesAnEarlierDetail)
{
    // A three-part earlier detail is replaced whole: its parameters become empty, and an empty
    // request id prints as "Request ID: ".
    TaskErrMessage::GetInstance()->SetTaskDetail(ErrObject("earlier", "p1", "p2"));
    Fail(KYX_STATUS_AccessDenied, "");
    EXPECT_EQ(TaskErrMessage::GetInstance()->GetErrorMessage().msgList,
              (std::vector<std::string>{" Opeation Name: RecvData, Request ID: , Error Code: KYX_STATUS_AccessDenied",
                                        "", ""}));
}

// ---- Status names ----

TEST(S3StatusText, NamesEveryStatusByItsEnumerator)
{
    // 136 is the last enumerator, BUTT, which is still named; 137 is past it and is shown by
    // number.
    EXPECT_EQ(S3StatusText(KYX_STATUS_OK), "KYX_STATUS_OK");
    EXPECT_EQ(S3StatusText(static_cast<kyx_status>(6)), "KYX_STATUS_FailedToIInitializeRequest");
    EXPECT_EQ(S3StatusText(static_cast<kyx_status>(95)), "KYX_STATUS_NoSuchBucket");
    EXPECT_EQ(S3StatusText(static_cast<kyx_status>(96)), "KYX_STATUS_NoSuchKey");
    EXPECT_EQ(S3StatusText(static_cast<kyx_status>(125)), "KYX_STATUS_InArrearOrInsufficientBalance");
    EXPECT_EQ(S3StatusText(static_cast<kyx_status>(131)), "KYX_STATUS_HttpErrorNotFound");
    EXPECT_EQ(S3StatusText(static_cast<kyx_status>(136)), "KYX_STATUS_BUTT");
    EXPECT_EQ(S3StatusText(static_cast<kyx_status>(137)), "KYX_STATUS_137");
    // The client library names its statuses by the same enumerators.
    for (int status = 0; status < KYX_STATUS_BUTT; ++status) {
        // The library must name every status below BUTT.
        const char* name = kyx_get_status_name(static_cast<kyx_status>(status));
        ASSERT_NE(name, nullptr) << status;
        EXPECT_EQ(S3StatusText(static_cast<kyx_status>(status)), std::string("KYX_STATUS_") + name) << status;
    }
}

// ---- Retry policy ----

struct RetryTestCase {
    // Names the generated test.
    const char* label;
    kyx_status status;
    bool ordinary;  // S3_status_is_retryable
    bool head;      // S3_head_status_is_retryable
};

void PrintTo(const RetryTestCase& row, std::ostream* os)
{
    *os << row.label;
}

// Only HttpErrorNotFound tells the two kinds apart: ordinary requests retry it, head requests do
// not.
const RetryTestCase kRetryTestCases[] = {
    {"Ok", KYX_STATUS_OK, false, false},
    {"InternalError", KYX_STATUS_InternalError, true, true},
    {"ServiceUnavailable", KYX_STATUS_ServiceUnavailable, true, true},
    {"SlowDown", KYX_STATUS_SlowDown, true, true},
    {"HttpErrorNotFoundOnlyOnOrdinaryRequests", KYX_STATUS_HttpErrorNotFound, true, false},
    {"NameLookupErrorByTheLibrarysVerdict", KYX_STATUS_NameLookupError, true, true},
    {"RequestTimeoutByTheLibrarysVerdict", KYX_STATUS_RequestTimeout, true, true},
    {"NoSuchKey", KYX_STATUS_NoSuchKey, false, false},
    {"NoSuchBucket", KYX_STATUS_NoSuchBucket, false, false},
    {"AbortedByCallback", KYX_STATUS_AbortedByCallback, false, false},
    {"AccessDenied", KYX_STATUS_AccessDenied, false, false},
    {"ErrorUnknown", KYX_STATUS_ErrorUnknown, false, false},
};

class RetryTestTable : public S3ConfigFixture, public ::testing::WithParamInterface<RetryTestCase> {};

TEST_P(RetryTestTable, DecidesByStatusAndKind)
{
    const RetryTestCase& row = GetParam();
    TestRequestLayer layer;
    // The per-kind methods and StatusIsRetryable with a RequestKind must agree for every status.
    layer.m_completedStatus = row.status;
    EXPECT_EQ(layer.S3_status_is_retryable(), row.ordinary);
    EXPECT_EQ(layer.S3_head_status_is_retryable(), row.head);
    EXPECT_EQ(layer.StatusIsRetryable(TestRequestLayer::RequestKind::Ordinary), row.ordinary);
    EXPECT_EQ(layer.StatusIsRetryable(TestRequestLayer::RequestKind::Head), row.head);
}

INSTANTIATE_TEST_SUITE_P(S3Base, RetryTestTable, ::testing::ValuesIn(kRetryTestCases), CaseName<RetryTestCase>);

TEST_F(S3BaseTest, RetryableStatusesAreNamedInAWarning)
{
    TestRequestLayer layer;
    layer.m_completedStatus = KYX_STATUS_HttpErrorNotFound;
    layer.S3_status_is_retryable();
    layer.m_completedStatus = KYX_STATUS_SlowDown;
    layer.S3_head_status_is_retryable();
    // Each retryable verdict warns with the status number: 131 for HttpErrorNotFound and 114 for
    // SlowDown.
    EXPECT_EQ(Messages("WARN"), (std::vector<std::string>{"status:131 need retry.", "status:114 need retry."}));
}

TEST_F(S3BaseTest, RetryBudgetComesFromTheConfiguration)
{
    TestRequestLayer layer;
    // Unconfigured, the budget is 3. Configure replaces the configuration, so the setting of 0 is
    // read on the next call.
    EXPECT_EQ(layer.getS3RetryTimeAndSetConnectTImeOut(), 3);
    Configure("[BackupNode]\nS3RetryTimes=0\n");
    EXPECT_EQ(layer.getS3RetryTimeAndSetConnectTImeOut(), 0);
}

TEST_F(S3BaseTest, ASpentBudgetGrantsNoAttemptAndNoSleep)
{
    TestRequestLayer layer;
    // A budget of 0 or below grants no attempt but is still decremented, so 0 becomes -1 and -1
    // becomes -2. The INFO line shows the value before the step.
    for (int budget : {0, -1}) {
        int left = budget;
        EXPECT_EQ(layer.should_retry(left), 0);
        EXPECT_EQ(left, budget - 1);
    }
    EXPECT_EQ(Messages("INFO"), (std::vector<std::string>{"may will retry later, retryTimes: 0",
                                                          "may will retry later, retryTimes: -1"}));
    // No DEBUG line means the timeout was never read, so no sleep happened.
    EXPECT_TRUE(Messages("DEBUG").empty());
}

TEST_F(S3BaseTest, ABudgetStepSleepsTheConfiguredTimeout)
{
    // A timeout of 1 keeps the sleep of this test short.
    Configure("[BackupNode]\nS3RetryTimeout=1\n");
    TestRequestLayer layer;
    int budget = 2;
    // Budget 2 grants an attempt and steps down to 1, after reading the timeout.
    EXPECT_EQ(layer.should_retry(budget), 1);
    EXPECT_EQ(budget, 1);
    EXPECT_TRUE(Logged("INFO", "may will retry later, retryTimes: 2"));
    EXPECT_TRUE(Logged("DEBUG", "Get retry timeout =1"));
}

// ---- Accelerator ----

struct AcceleratorCase {
    // Names the generated test.
    const char* label;
    // Configuration text given to Configure.
    std::string ini;
    // Value of the process-wide accelerator switch.
    bool switchOn;
    // Whether the layer is expected to use the accelerator.
    bool used;
    // TRACE message naming the reason for the choice.
    std::string trace;
    // Expected proxy address; empty when the accelerator is not used.
    std::string proxy;
};

void PrintTo(const AcceleratorCase& row, std::ostream* os)
{
    *os << row.label;
}

// Both ISVPP=1 and the switch are needed; without TCPListenPort the proxy uses port 31120.
const AcceleratorCase kAcceleratorCases[] = {
    {"OffInTheConfiguration", "", true, false, "not use vpp from config file.", ""},
    {"OffByTheSwitch", "[Vpp]\nISVPP=1\n", false, false, "not use vpp from adminNode.", ""},
    {"OnWithTheDefaultPort", "[Vpp]\nISVPP=1\n", true, true, "use vpp speed up.", "127.0.0.1:31120"},
    {"OnWithAConfiguredPort", "[Vpp]\nISVPP=1\nTCPListenPort=40000\n", true, true, "use vpp speed up.",
     "127.0.0.1:40000"},
};

class AcceleratorTable : public S3ConfigFixture, public ::testing::WithParamInterface<AcceleratorCase> {
protected:
    // The switch is a singleton, so it is turned off again before later tests run.
    void TearDown() override
    {
        EnableVpp::GetInstance().SetEnableVppSpeedUp(false);
        S3ConfigFixture::TearDown();
    }
};

TEST_P(AcceleratorTable, NeedsTheConfigurationAndTheSwitch)
{
    const AcceleratorCase& row = GetParam();
    Configure(row.ini);
    EnableVpp::GetInstance().SetEnableVppSpeedUp(row.switchOn);
    TestRequestLayer layer;
    layer.m_completedStatus = KYX_STATUS_OK;
    EXPECT_EQ(layer.S3_is_accelerator(), row.used);
    // In every row, deciding the accelerator overwrites the completed status with
    // HttpErrorNotFound, even when it was OK.
    EXPECT_EQ(layer.m_completedStatus, KYX_STATUS_HttpErrorNotFound);
    EXPECT_EQ(layer.m_accelerator_proxy, row.proxy);
    EXPECT_TRUE(Logged("TRACE", row.trace));
}

INSTANTIATE_TEST_SUITE_P(S3Base, AcceleratorTable, ::testing::ValuesIn(kAcceleratorCases),
                         CaseName<AcceleratorCase>);

// ---- Destruction ----

TEST(S3Base, DestructionOverwritesTheDataEncryptionKey)
{
    // A short key lives inside its string object, so the storage of the
    // destroyed layer still shows it unless it was overwritten.
    alignas(TestRequestLayer) unsigned char storage[sizeof(TestRequestLayer)];
    // Builds the layer in local storage so that its bytes can still be read after the destructor
    // runs.
    auto* layer = new (storage) TestRequestLayer;
    layer->m_dek = "raw-dek-bytes";
    layer->~TestRequestLayer();
    const std::string bytes(reinterpret_cast<const char*>(storage), sizeof(storage));
    // The key's text must be gone from the storage the destroyed layer occupied.
    EXPECT_EQ(bytes.find("raw-dek-bytes"), std::string::npos);
}

}  // namespace
