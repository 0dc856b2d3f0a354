// The request layer on its own against the S3 test servers: requests whose
// queries name subresources and their parameters, as the multipart calls
// send them ("?uploads", "?partNumber=1&uploadId=..."), are signed so that a
// service that checks signatures takes them.
#include <gtest/gtest.h>

#include <string>

#include "call.h"
#include "kyx_test_client.h"
#include "kyx_test_hooks.h"

namespace kyx {
namespace test {
namespace {

// The text of the first element `name` of a document, "" when there is none.
std::string Element(const std::string& document, const std::string& name) {
    const std::string open = "<" + name + ">";
    const size_t start = document.find(open);
    const size_t end = document.find("</" + name + ">");
    if (start == std::string::npos || end == std::string::npos || end < start) {
        return std::string();
    }
    return document.substr(start + open.size(), end - start - open.size());
}

class MultipartQueries : public BucketTest {
protected:
    // One exchange; the answer's document and the ETag it named.
    struct Answer {
        kyx_status status = KYX_STATUS_BUTT;
        std::string document;
        std::string etag;
    };

    Answer Send(const char* method, const std::string& key, const QueryParams& query,
                const std::string* body = nullptr) {
        class Sink : public DocumentSink {
        public:
            Sink() : DocumentSink(nullptr, nullptr) {}
            kyx_status OnProperties(const kyx_response_properties& properties) override {
                etag = properties.etag != nullptr ? properties.etag : "";
                return KYX_STATUS_OK;
            }
            std::string etag;
        } sink;
        HttpRequest request(options(), KYX_TEST_CALL_PUT_OBJECT, method);
        request.key = key;
        request.query = query;
        if (body != nullptr) {
            request.body = *body;
        }
        Answer answer;
        answer.status = Exchange(request, &sink).status;
        answer.document = sink.document();
        answer.etag = sink.etag;
        return answer;
    }

    bool Radosgw() const { return m_endpoint.kind == TXC::test::S3ServerKind::kRadosgw; }
};

TEST_F(MultipartQueries, InitiateUploadListCompleteAndAbort) {
    const std::string empty;
    // Initiate: "POST /bucket/key?uploads".
    const Answer initiated = Send("POST", "big", {{"uploads", ""}}, &empty);
    ASSERT_EQ(initiated.status, KYX_STATUS_OK) << kyx_get_status_name(initiated.status) << initiated.document;
    const std::string upload_id = Element(initiated.document, "UploadId");
    ASSERT_FALSE(upload_id.empty()) << initiated.document;
    char line[256];
    ASSERT_EQ(kyx_test_last_request_line(KYX_TEST_CALL_PUT_OBJECT, line, sizeof(line)), 1);
    EXPECT_EQ(std::string(line), "POST /" + m_bucket + "/big?uploads");

    // One part, the last and so of any size: "PUT ...?partNumber=1&uploadId=...".
    const std::string part = TestBytes(100000);
    const Answer uploaded = Send("PUT", "big", {{"partNumber", "1"}, {"uploadId", upload_id}}, &part);
    ASSERT_EQ(uploaded.status, KYX_STATUS_OK) << kyx_get_status_name(uploaded.status) << uploaded.document;
    ASSERT_FALSE(uploaded.etag.empty());

    // ListParts: "GET ...?uploadId=..." (s3rver has none).
    if (Radosgw()) {
        const Answer listed = Send("GET", "big", {{"uploadId", upload_id}});
        ASSERT_EQ(listed.status, KYX_STATUS_OK) << kyx_get_status_name(listed.status) << listed.document;
        EXPECT_EQ(Element(listed.document, "PartNumber"), "1") << listed.document;
    }

    // Complete: "POST ...?uploadId=..." with the list of parts.
    const std::string parts = "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>" + uploaded.etag +
                              "</ETag></Part></CompleteMultipartUpload>";
    const Answer completed = Send("POST", "big", {{"uploadId", upload_id}}, &parts);
    ASSERT_EQ(completed.status, KYX_STATUS_OK) << kyx_get_status_name(completed.status) << completed.document;
    EXPECT_TRUE(Get(options(), "big").data == part);

    // Abort: "DELETE ...?uploadId=..." of a second upload (s3rver has none).
    if (Radosgw()) {
        const Answer second = Send("POST", "other", {{"uploads", ""}}, &empty);
        ASSERT_EQ(second.status, KYX_STATUS_OK);
        const std::string second_id = Element(second.document, "UploadId");
        const Answer aborted = Send("DELETE", "other", {{"uploadId", second_id}});
        EXPECT_EQ(aborted.status, KYX_STATUS_OK) << kyx_get_status_name(aborted.status) << aborted.document;
        // radosgw's answer for an upload that is gone; AWS names it NoSuchUpload.
        EXPECT_EQ(Send("GET", "other", {{"uploadId", second_id}}).status, KYX_STATUS_NoSuchKey);
    }
}

}  // namespace
}  // namespace test
}  // namespace kyx
