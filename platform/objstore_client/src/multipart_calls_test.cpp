// The multipart calls against the S3 test servers. s3rver initiates, takes
// parts and completes, but answers 405 to ListParts and Abort; radosgw does
// all of it and, as S3 does, refuses non-final parts under 5 MiB.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kyx_test_client.h"
#include "kyx_test_hooks.h"

namespace kyx {
namespace test {
namespace {

// 5 MiB, or 5,242,880 bytes; the smallest size radosgw accepts for a part that is not the last.
constexpr size_t kMinPart = 5 * 1024 * 1024;

// What the callbacks of one multipart call saw.
struct MultipartRecord {
    CallRecord call;
    // For a part, this is the ETag that Complete must later send.
    std::string etag;  // of the response properties
    // data and offset are consumed by OnUpload as the library asks for bytes.
    std::string data;  // the part's bytes still to hand out
    size_t offset = 0;
    std::vector<kyx_uploaded_parts_total_info> pages;
    std::vector<std::string> markers;  // each page's next marker, "<none>" when not given
    std::vector<kyx_list_parts> parts;
    // The ETag strings are copied here because the etag pointers inside the kyx_list_parts copies
    // in parts point into the library's page and are not valid after the callback.
    std::vector<std::string> part_etags;
    std::string completed_key;
    std::string completed_etag;
};

// A null ETag is stored as an empty string.
kyx_status OnMultipartProperties(const kyx_response_properties* properties, void* data) {
    auto* record = static_cast<MultipartRecord*>(data);
    record->etag = properties->etag != nullptr ? properties->etag : "";
    return KYX_STATUS_OK;
}

void OnMultipartComplete(kyx_status status, const kyx_error_details* details, void* data) {
    RecordCompletion(status, details, &static_cast<MultipartRecord*>(data)->call);
}

// Hands out at most the bytes still left: for a 5-byte part read in 4-byte buffers it returns 4,
// then 1, then 0.
int OnUpload(int size, char* buffer, void* data) {
    auto* record = static_cast<MultipartRecord*>(data);
    const size_t n = std::min(static_cast<size_t>(size), record->data.size() - record->offset);
    record->data.copy(buffer, n, record->offset);
    record->offset += n;
    return static_cast<int>(n);
}

// Records one entry in pages and markers for each callback, and appends that page's parts to parts
// and part_etags.
kyx_status OnParts(const kyx_uploaded_parts_total_info* total, const kyx_list_parts* parts, void* data) {
    auto* record = static_cast<MultipartRecord*>(data);
    record->pages.push_back(*total);
    record->markers.push_back(total->nextpart_number_marker != nullptr ? total->nextpart_number_marker : "<none>");
    for (int i = 0; i < total->parts_count; ++i) {
        record->parts.push_back(parts[i]);
        record->part_etags.push_back(parts[i].etag != nullptr ? parts[i].etag : "");
    }
    return KYX_STATUS_OK;
}

// Location and bucket are ignored. Key and ETag are copied, because they are read through pointers
// that are not kept.
kyx_status OnCompleted(const char*, const char*, const char* key, const char* etag, void* data) {
    auto* record = static_cast<MultipartRecord*>(data);
    record->completed_key = key;
    record->completed_etag = etag;
    return KYX_STATUS_OK;
}

// Every multipart handler below embeds this table, so the callback data of every multipart call is
// a MultipartRecord.
constexpr kyx_response_handler kMultipartHandler{OnMultipartProperties, OnMultipartComplete};

// An ETag as the request body carries it: its quotes escaped.
std::string XmlText(const std::string& etag) {
    std::string text;
    for (char c : etag) {
        text += c == '"' ? std::string("&quot;") : std::string(1, c);
    }
    return text;
}

class MultipartCalls : public BucketTest {
protected:
    bool Radosgw() const { return m_endpoint.kind == TXC::test::S3ServerKind::kRadosgw; }

    // The buffer is at least one zeroed byte, even for id_size 0, so reading it back always gives
    // a string. A failed call leaves it as "". id_size itself is passed unchanged, so 0 tests the
    // refusal.
    MultipartRecord Initiate(const std::string& key, std::string* upload_id, int id_size = 256) {
        MultipartRecord record;
        std::vector<char> id(static_cast<size_t>(std::max(id_size, 1)), '\0');
        initiate_multi_part_upload(options(), key.c_str(), id_size, id.data(), nullptr, nullptr, &kMultipartHandler, &record);
        *upload_id = id.data();
        return record;
    }

    MultipartRecord Part(const std::string& key, const std::string& upload_id, uint32_t number,
                         const std::string& data) {
        MultipartRecord record;
        record.data = data;
        const kyx_upload_handler handler{kMultipartHandler, OnUpload};
        // The upload id string must outlive the call, which it does because upload_part returns
        // only after its callbacks have run.
        const kyx_upload_part_info info{number, upload_id.c_str()};
        upload_part(options(), key.c_str(), &info, data.size(), nullptr, nullptr, &handler, &record);
        return record;
    }

    MultipartRecord ListParts(const std::string& key, const std::string& upload_id, int max_parts,
                              const char* marker) {
        MultipartRecord record;
        const kyx_list_parts_handler handler{kMultipartHandler, OnParts};
        const list_part_info info{upload_id.c_str(), max_parts, marker};
        list_parts(options(), key.c_str(), &info, &handler, &record);
        return record;
    }

    // parts.size() is passed as the count, so an empty vector sends a count of 0.
    MultipartRecord Complete(const std::string& key, const std::string& upload_id,
                             const std::vector<kyx_complete_upload_Info>& parts) {
        MultipartRecord record;
        const kyx_complete_multi_part_upload_handler handler{kMultipartHandler, OnCompleted};
        complete_multi_part_upload(options(), key.c_str(), upload_id.c_str(), static_cast<int>(parts.size()),
                                   parts.data(), nullptr, &handler, &record);
        return record;
    }

    MultipartRecord Abort(const std::string& key, const std::string& upload_id) {
        MultipartRecord record;
        abort_multi_part_upload(options(), key.c_str(), upload_id.c_str(), &kMultipartHandler, &record);
        return record;
    }

    static std::string LastLine(kyx_test_call call) {
        char line[512] = {};
        return kyx_test_last_request_line(call, line, sizeof(line)) == 1 ? line : "<none>";
    }
};

// Parts given out of order, the first sent twice: the object is the parts in
// number order, the second sending of a number replacing the first.
TEST_F(MultipartCalls, PartsBecomeOneObjectInNumberOrder) {
    std::string upload_id;
    const MultipartRecord initiated = Initiate("big object", &upload_id);
    ASSERT_EQ(initiated.call.status, KYX_STATUS_OK) << kyx_get_status_name(initiated.call.status);
    EXPECT_EQ(initiated.call.completions, 1);
    ASSERT_FALSE(upload_id.empty());
    // The space in the key is sent as %20, and "uploads" appears with no value.
    EXPECT_EQ(LastLine(KYX_TEST_CALL_INITIATE_MULTI_PART_UPLOAD), "POST /" + m_bucket + "/big%20object?uploads");

    const std::string first = TestBytes(kMinPart);
    const std::string last = "the last part may be short";
    ASSERT_EQ(Part("big object", upload_id, 1, std::string(kMinPart, 'x')).call.status, KYX_STATUS_OK);
    const MultipartRecord second = Part("big object", upload_id, 2, last);
    ASSERT_EQ(second.call.status, KYX_STATUS_OK) << kyx_get_status_name(second.call.status);
    // The query parameters appear in alphabetical order, partNumber before uploadId.
    EXPECT_EQ(LastLine(KYX_TEST_CALL_UPLOAD_PART),
              "PUT /" + m_bucket + "/big%20object?partNumber=2&uploadId=" + upload_id);
    const MultipartRecord replaced = Part("big object", upload_id, 1, first);
    ASSERT_EQ(replaced.call.status, KYX_STATUS_OK);
    ASSERT_FALSE(replaced.etag.empty());
    EXPECT_EQ(second.call.completions, 1);

    // Only radosgw answers ListParts.
    if (Radosgw()) {
        const MultipartRecord listed = ListParts("big object", upload_id, 0, nullptr);
        ASSERT_EQ(listed.call.status, KYX_STATUS_OK) << kyx_get_status_name(listed.call.status);
        ASSERT_EQ(listed.parts.size(), 2u);
        EXPECT_EQ(listed.parts[0].part_number, 1u);
        EXPECT_EQ(listed.parts[0].size, kMinPart);
        // Both versions of part 1 have the size kMinPart, so only the ETag shows that the listing
        // holds the replacement.
        EXPECT_EQ(listed.part_etags[0], replaced.etag);
        EXPECT_EQ(listed.parts[1].part_number, 2u);
        EXPECT_EQ(listed.parts[1].size, last.size());
        EXPECT_GT(listed.parts[1].last_modified, 0);
        EXPECT_EQ(listed.pages[0].is_truncated, 0);
    }

    // The parts are given in the order 2 then 1, while the expected body below lists 1 then 2.
    const MultipartRecord completed =
        Complete("big object", upload_id, {{2, second.etag.c_str()}, {1, replaced.etag.c_str()}});
    ASSERT_EQ(completed.call.status, KYX_STATUS_OK) << kyx_get_status_name(completed.call.status);
    EXPECT_EQ(completed.call.completions, 1);
    // radosgw leaves the result's ETag empty.
    EXPECT_EQ(completed.completed_key, "big object");
    char body[1024] = {};
    ASSERT_EQ(kyx_test_last_request_body(KYX_TEST_CALL_COMPLETE_MULTI_PART_UPLOAD, body, sizeof(body)), 1);
    EXPECT_EQ(std::string(body), "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>" +
                                     XmlText(replaced.etag) + "</ETag></Part><Part><PartNumber>2</PartNumber><ETag>" +
                                     XmlText(second.etag) + "</ETag></Part></CompleteMultipartUpload>");
    // The object matches only if the replacement, not the filler of x's, became part 1.
    EXPECT_TRUE(Get(options(), "big object").data == first + last);
}

// Pages of one part each: every page ends at its marker, the next starts
// after it, and the last says no more follow.
TEST_F(MultipartCalls, ListingPagesContinueAtTheirMarker) {
    if (!Radosgw()) {
        GTEST_SKIP() << "s3rver has no ListParts";
    }
    std::string upload_id;
    ASSERT_EQ(Initiate("paged", &upload_id).call.status, KYX_STATUS_OK);
    // Part n is n bytes of 'p', so a size in a listing identifies its part; part 3 is 3 bytes.
    for (uint32_t n = 1; n <= 3; ++n) {
        ASSERT_EQ(Part("paged", upload_id, n, std::string(n, 'p')).call.status, KYX_STATUS_OK);
    }
    const MultipartRecord first = ListParts("paged", upload_id, 1, nullptr);
    ASSERT_EQ(first.call.status, KYX_STATUS_OK);
    EXPECT_EQ(LastLine(KYX_TEST_CALL_LIST_PARTS), "GET /" + m_bucket + "/paged?max-parts=1&uploadId=" + upload_id);
    ASSERT_EQ(first.parts.size(), 1u);
    EXPECT_EQ(first.parts[0].part_number, 1u);
    EXPECT_EQ(first.pages[0].is_truncated, 1);
    // After one part per page, the next marker is the number of the last part on that page.
    EXPECT_EQ(first.markers[0], "1");

    // The test hook pages a listing that leaves the page size to the service.
    kyx_test_set_list_parts_page(2);
    // Passing max_parts 0 leaves the page size to the hook's 2, and the marker "1" makes the
    // listing start after part 1.
    const MultipartRecord rest = ListParts("paged", upload_id, 0, "1");
    ASSERT_EQ(rest.call.status, KYX_STATUS_OK);
    EXPECT_EQ(LastLine(KYX_TEST_CALL_LIST_PARTS),
              "GET /" + m_bucket + "/paged?max-parts=2&part-number-marker=1&uploadId=" + upload_id);
    ASSERT_EQ(rest.parts.size(), 2u);
    EXPECT_EQ(rest.parts[0].part_number, 2u);
    EXPECT_EQ(rest.parts[1].part_number, 3u);
    EXPECT_EQ(rest.parts[1].size, 3u);
    EXPECT_EQ(rest.pages[0].is_truncated, 0);
    // Aborting removes the upload from the server as well as checking the DELETE.
    EXPECT_EQ(Abort("paged", upload_id).call.status, KYX_STATUS_OK);
}

// radosgw drops an aborted upload; s3rver cannot abort (405).
TEST_F(MultipartCalls, AbortDropsTheUpload) {
    std::string upload_id;
    ASSERT_EQ(Initiate("dropped", &upload_id).call.status, KYX_STATUS_OK);
    ASSERT_EQ(Part("dropped", upload_id, 1, "bytes").call.status, KYX_STATUS_OK);
    const MultipartRecord aborted = Abort("dropped", upload_id);
    // Checked before the server branch, so the DELETE is sent on both servers.
    EXPECT_EQ(LastLine(KYX_TEST_CALL_ABORT_MULTI_PART_UPLOAD), "DELETE /" + m_bucket + "/dropped?uploadId=" + upload_id);
    EXPECT_EQ(aborted.call.completions, 1);
    if (!Radosgw()) {
        EXPECT_EQ(aborted.call.status, KYX_STATUS_MethodNotAllowed);
        return;
    }
    EXPECT_EQ(aborted.call.status, KYX_STATUS_OK) << kyx_get_status_name(aborted.call.status);
    const MultipartRecord again = Abort("dropped", upload_id);
    // A second abort of the same id is expected to fail with NoSuchUpload, not succeed again.
    EXPECT_EQ(again.call.status, KYX_STATUS_NoSuchUpload) << kyx_get_status_name(again.call.status);
    EXPECT_NE(ListParts("dropped", upload_id, 0, nullptr).call.status, KYX_STATUS_OK);
    // The ETag is arbitrary; any completion of the dropped upload must fail.
    EXPECT_NE(Complete("dropped", upload_id, {{1, "\"0\""}}).call.status, KYX_STATUS_OK);
}

// Arguments that would send another request than the one asked for, or none
// that could succeed, are refused before anything is sent.
TEST_F(MultipartCalls, BadArgumentsAreRefusedWithoutARequest) {
    std::string upload_id;
    ASSERT_EQ(Initiate("k", &upload_id).call.status, KYX_STATUS_OK);
    kyx_test_reset();
    // An empty string, used both as an empty upload id and as an empty key.
    const std::string none;
    // Every case runs while the array is built, before any check. The last case overwrites
    // upload_id, which no later case uses.
    const struct {
        const char* name;
        MultipartRecord record;
    } cases[] = {
        {"part 0", Part("k", upload_id, 0, "x")},
        {"part past the last number", Part("k", upload_id, KYX_MAX_PART_NUMBER + 1, "x")},
        {"part without an upload id", Part("k", none, 1, "x")},
        {"part without a key", Part(none, upload_id, 1, "x")},
        {"listing without an upload id", ListParts("k", none, 0, nullptr)},
        {"listing of a negative page", ListParts("k", upload_id, -1, nullptr)},
        {"completion of no part", Complete("k", upload_id, {})},
        {"completion of part 0", Complete("k", upload_id, {{0, "\"e\""}})},
        {"completion of one number twice", Complete("k", upload_id, {{1, "\"e\""}, {1, "\"f\""}})},
        {"completion without an ETag", Complete("k", upload_id, {{1, nullptr}})},
        {"completion of an ETag XML cannot carry", Complete("k", upload_id, {{1, "\"e\x01\""}})},
        {"abort without an upload id", Abort("k", none)},
        {"initiate without an id buffer", Initiate("k", &upload_id, 0)},
    };
    // Every refused call must still complete exactly once.
    for (const auto& c : cases) {
        EXPECT_EQ(c.record.call.status, KYX_STATUS_InvalidParameter) << c.name;
        EXPECT_EQ(c.record.call.completions, 1) << c.name;
    }
    // Each of the five multipart call kinds must show no request line at all.
    for (kyx_test_call call : {KYX_TEST_CALL_INITIATE_MULTI_PART_UPLOAD, KYX_TEST_CALL_UPLOAD_PART,
                               KYX_TEST_CALL_LIST_PARTS, KYX_TEST_CALL_COMPLETE_MULTI_PART_UPLOAD,
                               KYX_TEST_CALL_ABORT_MULTI_PART_UPLOAD}) {
        EXPECT_EQ(LastLine(call), "<none>") << call;
    }
}

// An id buffer too small for the service's id fails the call: a cut id would
// name another upload.
TEST_F(MultipartCalls, UploadIdThatDoesNotFitFails) {
    std::string upload_id;
    // A 4-byte buffer holds at most a 3-character id, so any longer id from the service fails. The
    // zeroed buffer then reads back as "".
    const MultipartRecord record = Initiate("k", &upload_id, 4);
    EXPECT_EQ(record.call.status, KYX_STATUS_InternalError);
    EXPECT_EQ(upload_id, "");
}

}  // namespace
}  // namespace test
}  // namespace kyx
