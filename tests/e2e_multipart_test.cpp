// Multipart uploads of large local files through the object-storage device,
// end to end over each S3 test server: a 200 MiB file in 5 MiB and 16 MiB
// segments read back whole, a server stopped between parts, and part lists
// with a gap or without the last part.
//
// s3rver takes parts and completes uploads but answers neither ListParts nor
// AbortMultipartUpload. Over it the listing that the service cannot give is
// handed to the device the way the client library hands over a listed page,
// with the parts' ETags computed here, and an abort is seen to fail loudly;
// radosgw runs every step for real.
#include "libs3_io.h"
#include "libs3_io_test_util.h"
#include "test_case_name.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kLargeFile = 200 * kMiB;

// The bytes of a test file from `offset` on: every MiB differs from every
// other, so that a part sent from the wrong place, twice or not at all shows.
void FillFileBytes(uint64_t offset, char* out, size_t size)
{
    for (size_t i = 0; i < size;) {
        const uint64_t at = offset + i;
        uint64_t word = at / 8 * 0x9E3779B97F4A7C15ULL ^ (at / kMiB + 1) * 0xD1B54A32D192ED03ULL;
        word ^= word >> 29;
        const size_t skip = at % 8;
        const size_t take = std::min<size_t>(8 - skip, size - i);
        for (size_t b = 0; b < take; ++b) {
            out[i + b] = static_cast<char>(word >> (8 * (skip + b)));
        }
        i += take;
    }
}

// An engine that shows its upload bookkeeping.
class MultipartEngine : public libs3IO {
public:
    using libs3IO::libs3IO;
    using libs3IO::m_ListPartsInfo;
};

std::string HexMd5(const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        snprintf(pair, sizeof(pair), "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

class E2eMultipartTest : public EngineFixture {
protected:
    bool ServerListsParts() const
    {
        return m_endpoint.kind == TXC::test::S3ServerKind::kRadosgw;
    }
    std::string LocalPath() const
    {
        return m_dir.Path() + "/large file";
    }
    void WriteLocal(uint64_t size) const
    {
        std::ofstream out(LocalPath(), std::ios::binary);
        std::vector<char> chunk(kMiB);
        for (uint64_t at = 0; at < size; at += chunk.size()) {
            const size_t length = static_cast<size_t>(std::min<uint64_t>(chunk.size(), size - at));
            FillFileBytes(at, chunk.data(), length);
            out.write(chunk.data(), static_cast<std::streamsize>(length));
        }
        ASSERT_TRUE(out.good());
    }
    // Hands the device the listing of the parts it sent, 1 to `count` but
    // the `missing` ones, as the client library hands over a listed page.
    void FeedListing(MultipartEngine& engine, uint64_t segment, uint64_t size, int count,
                     const std::vector<uint32_t>& missing = {})
    {
        std::vector<std::string> etags;
        std::vector<kyx_list_parts> parts;
        etags.reserve(static_cast<size_t>(count));
        for (uint32_t n = 1; n <= static_cast<uint32_t>(count); ++n) {
            if (std::find(missing.begin(), missing.end(), n) != missing.end()) {
                continue;
            }
            const uint64_t start = (n - 1) * segment;
            std::string data(static_cast<size_t>(std::min(segment, size - start)), '\0');
            FillFileBytes(start, data.data(), data.size());
            etags.push_back("\"" + HexMd5(data) + "\"");
            parts.push_back(kyx_list_parts{n, -1, nullptr, data.size()});
        }
        for (size_t i = 0; i < parts.size(); ++i) {
            parts[i].etag = etags[i].c_str();
        }
        engine.m_ListPartsInfo.partMap.clear();
        engine.m_ListPartsInfo.partsCount = 0;
        engine.m_ListPartsInfo.keyCount = 0;
        ASSERT_EQ(engine.CallbackListParts(0, static_cast<int>(parts.size()), parts.data()), KYX_STATUS_OK);
    }
    // Reads the object back through the device, range by range, and compares
    // every byte with the local file's.
    void ExpectObjectIsTheFile(const std::string& key, uint64_t size)
    {
        libs3IO reader(m_params, OBJECT_NO_CACHE_DATA);
        uint64_t stored = 0;
        ASSERT_TRUE(reader.FileSize(PathOf(key).c_str(), stored));
        ASSERT_EQ(stored, size);
        const size_t range = 8 * kMiB;
        std::vector<char> got(range);
        std::vector<char> want(range);
        for (uint64_t at = 0; at < size; at += range) {
            const size_t length = static_cast<size_t>(std::min<uint64_t>(range, size - at));
            size_t read = 0;
            ASSERT_TRUE(reader.ReadNoCache(PathOf(key), "", at, got.data(), length, read)) << at;
            ASSERT_EQ(read, length) << at;
            FillFileBytes(at, want.data(), length);
            ASSERT_TRUE(std::equal(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(length), got.begin()))
                << "bytes differ in [" << at << ", " << at + length << ")";
        }
    }

    TempDir m_dir;
};

struct SegmentCase {
    const char* label;
    uint64_t segment;
};

void PrintTo(const SegmentCase& c, std::ostream* os)
{
    *os << c.label;
}

class E2eMultipartSegments : public E2eMultipartTest, public ::testing::WithParamInterface<SegmentCase> {};

TEST_P(E2eMultipartSegments, LargeFileReadsBackByteExact)
{
    const uint64_t segment = GetParam().segment;
    WriteLocal(kLargeFile);
    const int parts = static_cast<int>((kLargeFile + segment - 1) / segment);
    MultipartEngine engine(m_params, OBJECT_CACHE_DATA);
    S3BucketContextProxy options(m_params);
    std::string uploadId;
    ASSERT_TRUE(engine.BigFileUploadInit(options, "large", uploadId));

    if (ServerListsParts()) {
        ASSERT_TRUE(engine.BigFileUpload(options, LocalPath(), "large", uploadId, segment));
    } else {
        ASSERT_TRUE(engine.SetUploadPartInfo(LocalPath(), segment));
        ASSERT_TRUE(engine.BeginUploadParts(options, "large", uploadId, segment));
        FeedListing(engine, segment, kLargeFile, parts);
        ASSERT_TRUE(engine.BeginCompleteMultipartUpload(options, "large", uploadId));
    }
    EXPECT_EQ(Calls(KYX_TEST_CALL_UPLOAD_PART), static_cast<uint64_t>(parts));
    EXPECT_EQ(Calls(KYX_TEST_CALL_COMPLETE_MULTI_PART_UPLOAD), 1u);
    ExpectObjectIsTheFile("large", kLargeFile);
}

const SegmentCase kSegmentCases[] = {
    {"segments_of_5_MiB", 5 * kMiB},
    {"segments_of_16_MiB", 16 * kMiB},
};

INSTANTIATE_TEST_SUITE_P(Sizes, E2eMultipartSegments, ::testing::ValuesIn(kSegmentCases), CaseName<SegmentCase>);

// A listing that does not hold every part of the file, 1 to 4.
struct ShortListingCase {
    const char* label;
    uint32_t missing;     // the part that never reaches the service
    const char* refusal;  // the start of the ERR line of the refusal
};

void PrintTo(const ShortListingCase& c, std::ostream* os)
{
    *os << c.label;
}

class E2eShortListing : public E2eMultipartTest, public ::testing::WithParamInterface<ShortListingCase> {};

TEST_P(E2eShortListing, IsRefusedBeforeCompleting)
{
    const ShortListingCase& c = GetParam();
    const uint64_t segment = 5 * kMiB;
    const uint64_t size = 4 * segment;
    WriteLocal(size);
    MultipartEngine engine(m_params, OBJECT_CACHE_DATA);
    S3BucketContextProxy options(m_params);
    std::string uploadId;
    ASSERT_TRUE(engine.BigFileUploadInit(options, "short", uploadId));
    ASSERT_TRUE(engine.SetUploadPartInfo(LocalPath(), segment));
    for (uint64_t n = 1; n <= 4; ++n) {
        if (n != c.missing) {
            ASSERT_TRUE(engine.BigFileUploadPart(options, "short", uploadId, n, segment)) << n;
        }
    }
    if (ServerListsParts()) {
        ASSERT_TRUE(engine.BeginListParts(options, "short", uploadId));
        ASSERT_EQ(engine.m_ListPartsInfo.partsCount, 3);
    } else {
        FeedListing(engine, segment, size, 4, {c.missing});
    }

    EXPECT_FALSE(engine.BeginCompleteMultipartUpload(options, "short", uploadId));
    EXPECT_TRUE(LoggedStart("ERR", c.refusal)) << c.refusal;
    EXPECT_EQ(Calls(KYX_TEST_CALL_COMPLETE_MULTI_PART_UPLOAD), 0u);
    EXPECT_FALSE(Present("short"));
    // A caller drops the upload it cannot complete.
    EXPECT_EQ(engine.BigFileUploadCancel(options, "short", uploadId), ServerListsParts());
}

const ShortListingCase kShortListingCases[] = {
    {"a_gap", 3, "part list has a gap: part 3 is missing, object name=short"},
    {"no_last_part", 4, "part list holds 3 of the 4 parts of the file, object name=short"},
};

INSTANTIATE_TEST_SUITE_P(Listings, E2eShortListing, ::testing::ValuesIn(kShortListingCases),
                         CaseName<ShortListingCase>);

TEST_F(E2eMultipartTest, ServerStoppedBetweenPartsFailsAndAbortLeavesNoPart)
{
    TXC::test::OwnS3Server server(m_endpoint.kind);
    if (server.state() != TXC::test::S3ServerState::kReady) {
        FAIL() << server.why();
    }
    const std::string bucket = TXC::test::CreateBucket(server.endpoint(), "stopped");
    ASSERT_FALSE(bucket.empty());
    S3IOParams params = m_params;
    params.host = server.endpoint().host;
    params.bucket = bucket;
    params.bucketFullName = params.host + ":/" + bucket;
    const uint64_t segment = 5 * kMiB;
    WriteLocal(4 * segment);
    MultipartEngine engine(params, OBJECT_CACHE_DATA);
    S3BucketContextProxy options(params);
    std::string uploadId;
    ASSERT_TRUE(engine.BigFileUploadInit(options, "cut", uploadId));
    ASSERT_TRUE(engine.SetUploadPartInfo(LocalPath(), segment));
    ASSERT_TRUE(engine.BigFileUploadPart(options, "cut", uploadId, 1, segment));
    ASSERT_TRUE(engine.BigFileUploadPart(options, "cut", uploadId, 2, segment));

    ASSERT_TRUE(server.Stop());
    EXPECT_FALSE(engine.BigFileUploadPart(options, "cut", uploadId, 3, segment));
    const std::string error = engine.GetErrorInfo();
    EXPECT_EQ(error.rfind("S3 return ", 0), 0u) << error;
    EXPECT_NE(error, "S3 return OK");
    ASSERT_TRUE(server.Restart());

    if (!ServerListsParts()) {
        // s3rver cannot abort: the failure is reported, not passed off as done.
        EXPECT_FALSE(engine.BigFileUploadCancel(options, "cut", uploadId));
        EXPECT_TRUE(LoggedStart("ERR", "AbortMultipartUpload faied!"));
    } else {
        // The two parts were on the service before the abort, and none after:
        // the service no longer knows the upload.
        ASSERT_TRUE(engine.BeginListParts(options, "cut", uploadId));
        EXPECT_EQ(engine.m_ListPartsInfo.partsCount, 2);
        EXPECT_TRUE(engine.BigFileUploadCancel(options, "cut", uploadId));
        EXPECT_FALSE(engine.BeginListParts(options, "cut", uploadId));
        EXPECT_EQ(engine.m_ListPartsInfo.partsCount, 0);
        EXPECT_TRUE(engine.GetNotExistError() || engine.GetErrorInfo() == "S3 return NoSuchUpload")
            << engine.GetErrorInfo();
    }
    EXPECT_TRUE(TXC::test::ListKeys(server.endpoint(), bucket).empty());
}

}  // namespace
