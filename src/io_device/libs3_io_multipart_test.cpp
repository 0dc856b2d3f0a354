// The multipart upload of local files from a temporary directory, over each S3
// test server. s3rver takes parts but lists none and aborts none, so there an
// upload ends at its listing; radosgw completes uploads and, as S3 does,
// refuses non-final parts under 5 MiB.
#include "libs3_io.h"

#include "libs3_io_test_util.h"
#include "test_case_name.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

constexpr uint64_t kSegment = 5 * 1024 * 1024;  // S3's smallest part but the last

// An engine that shows its multipart bookkeeping.
class MultipartEngine : public libs3IO {
public:
    using libs3IO::libs3IO;
    using libs3IO::m_ListPartsInfo;
    using libs3IO::m_UploadPartInfo;
};

// Bytes whose every part differs from every other, so that a part sent from
// the wrong place shows in the object.
std::string FileBytes(uint64_t size)
{
    std::string data(size, '\0');
    for (uint64_t i = 0; i < size; ++i) {
        data[i] = static_cast<char>((i * 131 + i / 4093) % 251);
    }
    return data;
}

class MultipartFixture : public EngineFixture {
protected:
    bool ServerListsParts() const
    {
        return m_endpoint.kind == TXC::test::S3ServerKind::kRadosgw;
    }

    std::string LocalPath() const
    {
        return m_dir.Path() + "/local file";
    }

    std::string WriteLocal(uint64_t size) const
    {
        const std::string data = FileBytes(size);
        std::ofstream(LocalPath(), std::ios::binary) << data;
        return data;
    }

    // Initiates an upload of `key` and sends the parts of the local file.
    void SendParts(MultipartEngine& engine, S3BucketContextProxy& options, const std::string& key,
                   uint64_t segment, std::string& uploadId)
    {
        ASSERT_TRUE(engine.BigFileUploadInit(options, key, uploadId));
        ASSERT_TRUE(engine.SetUploadPartInfo(LocalPath(), segment));
        ASSERT_TRUE(engine.BeginUploadParts(options, key, uploadId, segment));
    }

    TempDir m_dir;
};

struct SizeCase {
    const char* label;
    int64_t size;  // of the local file; -1: no such file
    uint64_t segment;
    int parts;              // parts sent; 0: refused before any
    uint64_t lastPartSize;  // of the last part
    const char* refusal;    // the ERR line of a refusal, "@" standing for the local file's path
};

void PrintTo(const SizeCase& c, std::ostream* os)
{
    *os << c.label;
}

const SizeCase kSizeCases[] = {
    {"one segment", kSegment, kSegment, 1, kSegment, nullptr},
    {"one byte more", kSegment + 1, kSegment, 2, 1, nullptr},
    {"two segments", 2 * kSegment, kSegment, 2, kSegment, nullptr},
    {"one byte under a segment", kSegment - 1, kSegment, 0, 0, "@:file = 5242879little than segmentSize5242880"},
    {"empty file", 0, kSegment, 0, 0, "@:file = 0little than segmentSize5242880"},
    {"segment size 0", kSegment, 0, 0, 0, "segmentSize is 0, file:@"},
    {"missing file", -1, kSegment, 0, 0, "Get real path failed. FileName :@, errcode:2"},
};

class MultipartSizes : public MultipartFixture, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(MultipartSizes, PartsOfTheFile)
{
    const SizeCase& c = GetParam();
    std::string data;
    if (c.size >= 0) {
        data = WriteLocal(static_cast<uint64_t>(c.size));
    }
    MultipartEngine engine(m_params, OBJECT_CACHE_DATA);
    S3BucketContextProxy options(m_params);
    std::string uploadId;
    ASSERT_TRUE(engine.BigFileUploadInit(options, "big", uploadId));
    ASSERT_FALSE(uploadId.empty());
    const bool result = engine.BigFileUpload(options, LocalPath(), "big", uploadId, c.segment);
    EXPECT_EQ(Calls(KYX_TEST_CALL_UPLOAD_PART), static_cast<uint64_t>(c.parts));
    EXPECT_EQ(engine.m_UploadPartInfo.fp, nullptr);  // closed after the parts, or never kept
    if (c.refusal != nullptr) {
        EXPECT_FALSE(result);
        std::string refusal = c.refusal;
        refusal.replace(refusal.find('@'), 1, LocalPath());
        EXPECT_TRUE(Logged("ERR", refusal)) << refusal;
        EXPECT_TRUE(Logged("ERR", "set UploadPartInfo failed! "));
        EXPECT_TRUE(engine.BigFileUploadCancel(options, "big", uploadId) || !ServerListsParts());
        return;
    }
    EXPECT_EQ(engine.m_UploadPartInfo.uploadpartNum, c.parts);
    if (!ServerListsParts()) {
        EXPECT_FALSE(result);
        EXPECT_TRUE(Logged("ERR", "Begin ListParts failed !"));
        return;
    }
    ASSERT_TRUE(result);
    EXPECT_TRUE(Fetch("big") == data);
    const auto& listed = engine.m_ListPartsInfo;
    ASSERT_EQ(listed.partsCount, c.parts);
    ASSERT_EQ(listed.partMap.size(), static_cast<size_t>(c.parts));
    for (int n = 1; n <= c.parts; ++n) {
        const singlePart& part = listed.partMap.at(n);
        EXPECT_EQ(part.partNumber, static_cast<uint64_t>(n));
        EXPECT_EQ(part.partSzie, n < c.parts ? c.segment : c.lastPartSize) << n;
        EXPECT_FALSE(part.eTag.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Files, MultipartSizes, ::testing::ValuesIn(kSizeCases), CaseName<SizeCase>);

// A listing longer than a page is read page by page into one map, keyed 1, 2,
// 3, ... in listing order; each listing starts from an empty map, and a page
// read again after a failure adds its parts once.
TEST_F(MultipartFixture, ListingReadsEveryPageOnce)
{
    if (!ServerListsParts()) {
        GTEST_SKIP() << "s3rver has no ListParts";
    }
    ConfigureWith("", 1);
    WriteLocal(3 * 1024 + 1);
    MultipartEngine engine(m_params, OBJECT_CACHE_DATA);
    S3BucketContextProxy options(m_params);
    std::string uploadId;
    ASSERT_NO_FATAL_FAILURE(SendParts(engine, options, "paged", 1024, uploadId));
    kyx_test_set_list_parts_page(3);

    const auto expectParts = [&](const char* when) {
        const auto& listed = engine.m_ListPartsInfo;
        EXPECT_EQ(listed.partsCount, 4) << when;
        EXPECT_EQ(listed.keyCount, 4) << when;
        ASSERT_EQ(listed.partMap.size(), 4u) << when;
        for (int n = 1; n <= 4; ++n) {
            EXPECT_EQ(listed.partMap.at(n).partNumber, static_cast<uint64_t>(n)) << when;
            EXPECT_EQ(listed.partMap.at(n).partSzie, n < 4 ? 1024u : 1u) << when;
        }
        EXPECT_EQ(listed.isTruncated, 0) << when;
    };
    ASSERT_TRUE(engine.BeginListParts(options, "paged", uploadId));
    EXPECT_EQ(Calls(KYX_TEST_CALL_LIST_PARTS), 2u);
    expectParts("first listing");

    ASSERT_TRUE(engine.BeginListParts(options, "paged", uploadId));
    EXPECT_EQ(Calls(KYX_TEST_CALL_LIST_PARTS), 4u);
    expectParts("second listing");

    // The second page's answer is lost after its parts were taken.
    kyx_test_inject_status(KYX_TEST_CALL_LIST_PARTS, 1, 1, KYX_STATUS_ServiceUnavailable);
    ASSERT_TRUE(engine.BeginListParts(options, "paged", uploadId));
    EXPECT_EQ(Calls(KYX_TEST_CALL_LIST_PARTS), 7u);
    expectParts("listing with a page read again");

    // A listing of another upload keeps nothing of the one before.
    std::string otherId;
    ASSERT_NO_FATAL_FAILURE(SendParts(engine, options, "whole", 3 * 1024 + 1, otherId));
    ASSERT_TRUE(engine.BeginListParts(options, "whole", otherId));
    EXPECT_EQ(engine.m_ListPartsInfo.partsCount, 1);
    ASSERT_EQ(engine.m_ListPartsInfo.partMap.size(), 1u);
    EXPECT_EQ(engine.m_ListPartsInfo.partMap.at(1).partSzie, 3u * 1024 + 1);
    EXPECT_TRUE(engine.BigFileUploadCancel(options, "whole", otherId));

    EXPECT_TRUE(engine.BigFileUploadCancel(options, "paged", uploadId));
    EXPECT_FALSE(engine.BeginListParts(options, "paged", uploadId));
    EXPECT_TRUE(Logged("ERR", "ListParts failed!"));
}

// A part whose answer was lost is sent again from its first byte: the middle
// one, whose neighbour's bytes would follow otherwise, and the last, which
// keeps its full length.
TEST_F(MultipartFixture, PartSentAgainIsSentWhole)
{
    ConfigureWith("", 1);
    const std::string data = WriteLocal(2 * kSegment + 5);
    for (unsigned int failing : {1u, 2u}) {  // parts sent before the failing one
        SCOPED_TRACE(failing);
        kyx_test_reset();
        kyx_test_inject_status(KYX_TEST_CALL_UPLOAD_PART, failing, 1, KYX_STATUS_ServiceUnavailable);
        MultipartEngine engine(m_params, OBJECT_CACHE_DATA);
        S3BucketContextProxy options(m_params);
        std::string uploadId;
        ASSERT_TRUE(engine.BigFileUploadInit(options, "again", uploadId));
        const bool result = engine.BigFileUpload(options, LocalPath(), "again", uploadId, kSegment);
        EXPECT_EQ(Calls(KYX_TEST_CALL_UPLOAD_PART), 4u);
        if (!ServerListsParts()) {
            EXPECT_FALSE(result);
            EXPECT_TRUE(Logged("ERR", "Begin ListParts failed !"));
            continue;
        }
        ASSERT_TRUE(result);
        EXPECT_EQ(engine.m_ListPartsInfo.partMap.at(3).partSzie, 5u);
        EXPECT_TRUE(Fetch("again") == data);
    }
}

// Without attempts left the upload stops at the failing part and names it.
TEST_F(MultipartFixture, FailedPartStopsTheUpload)
{
    WriteLocal(2 * kSegment + 5);
    kyx_test_inject_status(KYX_TEST_CALL_UPLOAD_PART, 1, 1, KYX_STATUS_AccessDenied);
    MultipartEngine engine(m_params, OBJECT_CACHE_DATA);
    S3BucketContextProxy options(m_params);
    std::string uploadId;
    ASSERT_TRUE(engine.BigFileUploadInit(options, "stopped", uploadId));
    EXPECT_FALSE(engine.BigFileUpload(options, LocalPath(), "stopped", uploadId, kSegment));
    EXPECT_EQ(Calls(KYX_TEST_CALL_UPLOAD_PART), 2u);
    EXPECT_EQ(Calls(KYX_TEST_CALL_LIST_PARTS), 0u);
    EXPECT_TRUE(Logged("ERR", "uploadparts faied,this part num is:2"));
    EXPECT_TRUE(Logged("ERR", "Begin UploadPart failed !"));
    EXPECT_TRUE(LoggedStart("WARN", "UploadPart failed,request object name:stopped"));
    EXPECT_EQ(engine.m_UploadPartInfo.fp, nullptr);
    EXPECT_FALSE(Present("stopped"));
}

// With a customer key the object is stored encrypted under it: the initiate
// and every part carry the key (the completion and the abort carry none).
// radosgw, which honours the key, then gives the object to no key-less
// request and reads it back whole with the key; s3rver ignores keys, so there
// only the requests are looked at. A malformed key sends no request at all.
TEST_F(MultipartFixture, CustomerKeyProtectsTheUploadedObject)
{
    const std::string dek(64, 'c');  // the hex text of a 32-byte key
    const std::string data = WriteLocal(kSegment + 5);
    MultipartEngine engine(m_params, OBJECT_CACHE_DATA);
    engine.SetDek(dek);
    S3BucketContextProxy options(m_params);
    const std::string digest = KeyDigestOf(engine.Base64Encode());
    const auto expectKey = [&](kyx_test_call call, const char* label) {
        EXPECT_EQ(LastHeader(call, "x-amz-server-side-encryption-customer-algorithm"), "AES256") << label;
        EXPECT_EQ(LastHeader(call, "x-amz-server-side-encryption-customer-key-MD5"), digest) << label;
    };
    const auto expectNoKey = [&](kyx_test_call call, const char* label) {
        EXPECT_EQ(LastHeader(call, "x-amz-server-side-encryption-customer-algorithm"), "<none>") << label;
        EXPECT_EQ(LastHeader(call, "x-amz-server-side-encryption-customer-key-MD5"), "<none>") << label;
    };

    std::string uploadId;
    ASSERT_TRUE(engine.BigFileUploadInit(options, "sealed", uploadId));
    expectKey(KYX_TEST_CALL_INITIATE_MULTI_PART_UPLOAD, "initiate");
    ASSERT_TRUE(engine.SetUploadPartInfo(LocalPath(), kSegment));
    ASSERT_TRUE(engine.BigFileUploadPart(options, "sealed", uploadId, 1, kSegment));
    expectKey(KYX_TEST_CALL_UPLOAD_PART, "part 1");
    ASSERT_TRUE(engine.BigFileUploadPart(options, "sealed", uploadId, 2, kSegment));
    expectKey(KYX_TEST_CALL_UPLOAD_PART, "part 2");

    // An engine carries one upload at a time: another one is dropped.
    MultipartEngine dropping(m_params, OBJECT_CACHE_DATA);
    dropping.SetDek(dek);
    std::string droppedId;
    ASSERT_TRUE(dropping.BigFileUploadInit(options, "dropped", droppedId));
    EXPECT_EQ(dropping.BigFileUploadCancel(options, "dropped", droppedId), ServerListsParts());
    expectNoKey(KYX_TEST_CALL_ABORT_MULTI_PART_UPLOAD, "abort");

    MultipartEngine malformed(m_params, OBJECT_CACHE_DATA);
    malformed.SetDek("abc");
    const uint64_t initiates = Calls(KYX_TEST_CALL_INITIATE_MULTI_PART_UPLOAD);
    const uint64_t parts = Calls(KYX_TEST_CALL_UPLOAD_PART);
    EXPECT_FALSE(malformed.BigFileUploadInit(options, "clear", uploadId));
    ASSERT_TRUE(malformed.SetUploadPartInfo(LocalPath(), kSegment));
    EXPECT_FALSE(malformed.BigFileUploadPart(options, "sealed", uploadId, 1, kSegment));
    EXPECT_EQ(Calls(KYX_TEST_CALL_INITIATE_MULTI_PART_UPLOAD), initiates);
    EXPECT_EQ(Calls(KYX_TEST_CALL_UPLOAD_PART), parts);
    EXPECT_TRUE(Logged("ERR", "The data encryption key is invalid, no request is sent."));

    if (!ServerListsParts()) {
        return;  // s3rver can neither list the parts nor keep them from anyone
    }
    ASSERT_TRUE(engine.BeginListParts(options, "sealed", uploadId));
    ASSERT_TRUE(engine.BeginCompleteMultipartUpload(options, "sealed", uploadId));
    expectNoKey(KYX_TEST_CALL_COMPLETE_MULTI_PART_UPLOAD, "complete");
    EXPECT_EQ(Fetch("sealed"), "<HTTP 400>");
    const auto read = [&](const std::string& key) {
        libs3IO reader(m_params, OBJECT_NO_CACHE_DATA);
        std::string bytes(data.size(), '\0');
        size_t count = 0;
        return reader.ReadNoCache(PathOf("sealed"), key, 0, bytes.data(), bytes.size(), count)
                   ? bytes.substr(0, count)
                   : std::string("<refused>");
    };
    EXPECT_EQ(read(""), "<refused>");
    EXPECT_EQ(read(std::string(64, 'd')), "<refused>");
    EXPECT_TRUE(read(dek) == data) << "the bytes read back with the key differ";
}

// An upload the service no longer knows counts as aborted; any other refusal
// does not.
TEST_F(MultipartFixture, AbortOfAnUnknownUploadSucceeds)
{
    MultipartEngine engine(m_params, OBJECT_CACHE_DATA);
    S3BucketContextProxy options(m_params);
    if (ServerListsParts()) {
        std::string uploadId;
        ASSERT_TRUE(engine.BigFileUploadInit(options, "k", uploadId));
        EXPECT_TRUE(engine.BigFileUploadCancel(options, "k", uploadId));
        EXPECT_TRUE(engine.BigFileUploadCancel(options, "k", uploadId));  // the service says NoSuchUpload
        EXPECT_TRUE(engine.BigFileUploadCancel(options, "k", "no-such-upload"));
    }
    kyx_test_inject_status(KYX_TEST_CALL_ABORT_MULTI_PART_UPLOAD, 0, 1, KYX_STATUS_NoSuchUpload);
    EXPECT_TRUE(engine.BigFileUploadCancel(options, "k", "gone"));
    EXPECT_TRUE(Logged("DEBUG", "AbortMultipartUpload success!!"));
    kyx_test_inject_status(KYX_TEST_CALL_ABORT_MULTI_PART_UPLOAD, 0, 1, KYX_STATUS_AccessDenied);
    EXPECT_FALSE(engine.BigFileUploadCancel(options, "k", "gone"));
    EXPECT_TRUE(Logged("ERR", "AbortMultipartUpload faied!"));
}

}  // namespace
