// The storage service on object storage, against the S3 test server: block
// objects of bucket 0 in the repository's bucket and of bucket 3 in the
// bucket whose name ends in "03", the stored forms through ranged GETs, and
// the requests each operation costs.
#include "block_test_util.h"
#include "libs3_io_test_util.h"
#include "repo_layout.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The one block name every test here writes, reads and removes; Key turns it into the object's key
// on the server.
const char kName[] = "11111111-2222-3333-4444-555555555555_snap/66666666-7777-8888-9999-000000000000_disk/"
                     "0000000000000002";

class ServiceS3Test : public EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        // When the base fixture skipped the test or failed fatally, no bucket is made and no
        // handle is opened.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // The second bucket is the repository's bucket name with "03" appended, where the service
        // places objects of bucket 3; it has to exist before any write to bucket 3.
        m_bucket03 = m_bucket + "03";
        ASSERT_EQ(TXC::test::RawRequest(m_endpoint, "PUT", "/" + m_bucket03).http_code, 200);
        RegisterStorageUnit();
        m_service = std::make_unique<TestFileSystemSS>();
        // Two handles on the same repository, one opened with compression and one without; tests
        // pick between them.
        ASSERT_EQ(m_service->OpenHandle(Repo(), "", false, true, m_compressed), ENGINE_STATUS_SUCCESS);
        ASSERT_EQ(m_service->OpenHandle(Repo(), "", false, false, m_plain), ENGINE_STATUS_SUCCESS);
        // Clears the test counters after the opens, so the request counts the tests check cover
        // only their own calls.
        kyx_test_reset();
    }
    void TearDown() override
    {
        // The service and its handles go before the base fixture's own teardown runs.
        m_service.reset();
        EngineFixture::TearDown();
    }

    std::string Repo() const
    {
        return m_params.bucketFullName + "/repo";
    }
    // Where the object of block `name` lies in a bucket of the server.
    static std::string Key(const std::string& bucket, const std::string& name)
    {
        // The key is the block-store directory of `bucket`/repo, then the first two characters of
        // the stored ID as a subdirectory, then the ID itself.
        const std::string object = ID(name).c_str;
        return "/" + RepoLayout::DirPath(bucket + "/repo", RepoLayout::kBlockStoreDir) + "/" + object.substr(0, 2) +
               "/" + object;
    }
    long Head(const std::string& target) const
    {
        return TXC::test::RawRequest(m_endpoint, "HEAD", target).http_code;
    }
    EngineRetCode ReadRange(int32_t handle, const BlockInfo& written, uint32_t offset, uint32_t length,
                            std::vector<char>& out)
    {
        // `out` is filled with 0x5A first, so a byte the read leaves unwritten cannot pass as
        // block data or as a zero.
        out.assign(length, '\x5A');
        BlockInfo record = ReadRecord(written, out, offset, true);
        return m_service->Read(handle, record);
    }

    std::string m_bucket03;
    std::unique_ptr<TestFileSystemSS> m_service;
    int32_t m_compressed = 0;
    int32_t m_plain = 0;
};

// One way of storing a block: `compress` picks the handle, `snapVersion` goes to WriteRecord, and
// `bucket` picks the bucket the object must land in.
struct S3Form {
    const char* label;
    bool compress;
    uint8_t snapVersion;
    uint8_t bucket;
};

void PrintTo(const S3Form& c, std::ostream* os)
{
    *os << c.label;
}

class S3FormTest : public ServiceS3Test, public ::testing::WithParamInterface<S3Form> {};

TEST_P(S3FormTest, BlockRoundTripsInItsBucket)
{
    const S3Form& form = GetParam();
    const int32_t handle = form.compress ? m_compressed : m_plain;
    std::vector<char> block = MakeBlock(Content::Mixed);
    BlockInfo written = WriteRecord(kName, block, form.snapVersion);
    written.bucketNum = form.bucket;
    ASSERT_EQ(m_service->Write(handle, written), ENGINE_STATUS_SUCCESS);
    const std::string& bucket = form.bucket == 0 ? m_bucket : m_bucket03;
    const std::string& other = form.bucket == 0 ? m_bucket03 : m_bucket;
    // The object must be found only in its own bucket: HEAD answers 200 there and 404 in the
    // other.
    EXPECT_EQ(Head(Key(bucket, kName)), 200);
    EXPECT_EQ(Head(Key(other, kName)), 404);

    std::vector<char> out(kBlockSize);
    BlockInfo read = ReadRecord(written, out);
    ASSERT_EQ(m_service->Read(handle, read), ENGINE_STATUS_SUCCESS);
    EXPECT_TRUE(out == block);
    // A ranged read of bytes 1048000 to 1048999 must equal the same slice of the written block in
    // every stored form.
    ASSERT_EQ(ReadRange(handle, written, 1048000, 1000, out), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(std::string(out.begin(), out.end()), Bytes(block, 1048000, 1000));

    uint64_t size = 0;
    EXPECT_EQ(m_service->FileSize(handle, kName, size, form.bucket), ENGINE_STATUS_SUCCESS);
    // FileSize reports the size the write recorded in blockRealSize.
    EXPECT_EQ(size, written.blockRealSize);
    EXPECT_EQ(m_service->Check(handle, kName, form.bucket), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(m_service->Delete(handle, kName, form.bucket), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(Head(Key(bucket, kName)), 404);
    // After removal Check gives FS_BLOCK_NOT_FOUND, and a second Delete gives
    // ENGINE_STATUS_NOT_EXIST rather than a failure.
    EXPECT_EQ(m_service->Check(handle, kName, form.bucket), FS_BLOCK_NOT_FOUND);
    EXPECT_EQ(m_service->Delete(handle, kName, form.bucket), ENGINE_STATUS_NOT_EXIST);
}

INSTANTIATE_TEST_SUITE_P(Forms, S3FormTest,
                         ::testing::Values(S3Form{"plain bucket 0", false, 3, 0}, S3Form{"plain bucket 3", false, 3, 3},
                                           S3Form{"whole block bucket 0", true, 2, 0},
                                           S3Form{"fragments bucket 3", true, 3, 3}),
                         CaseName<S3Form>);

TEST_F(ServiceS3Test, EachOperationCostsOneRequest)
{
    std::vector<char> block = MakeBlock(Content::Mixed);
    BlockInfo written = WriteRecord(kName, block, 3);
    ASSERT_EQ(m_service->Write(m_compressed, written), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(ObjectRequests(), 1u);
    EXPECT_EQ(Calls(KYX_TEST_CALL_PUT_OBJECT), 1u);

    // Counters are reset before each step so each count covers one operation: a write is one PUT,
    // a full read one request, a ranged read one GET, and Check one metadata request.
    kyx_test_reset();
    std::vector<char> out(kBlockSize);
    BlockInfo read = ReadRecord(written, out);
    ASSERT_EQ(m_service->Read(m_compressed, read), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(ObjectRequests(), 1u);

    kyx_test_reset();
    // The last ten bytes of the block come back in a single GET and must match the block's tail.
    ASSERT_EQ(ReadRange(m_compressed, written, kBlockSize - 10, 10, out), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(ObjectRequests(), 1u);
    EXPECT_EQ(Calls(KYX_TEST_CALL_GET_OBJECT), 1u);
    EXPECT_EQ(std::string(out.begin(), out.end()), Bytes(block, kBlockSize - 10, 10));

    kyx_test_reset();
    EXPECT_EQ(m_service->Check(m_compressed, kName, 0), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(ObjectRequests(), 1u);
    EXPECT_EQ(Calls(KYX_TEST_CALL_GET_OBJECT_METADATA), 1u);
}

TEST_F(ServiceS3Test, NoAnswerFromTheStorageFailsCheckAndDelete)
{
    std::vector<char> block(kBlockSize, 'p');
    BlockInfo written = WriteRecord(kName, block, 3);
    ASSERT_EQ(m_service->Write(m_plain, written), ENGINE_STATUS_SUCCESS);
    // Metadata requests are made to answer ServiceUnavailable, so existence cannot be learned.
    kyx_test_inject_status(KYX_TEST_CALL_GET_OBJECT_METADATA, 0, 100, KYX_STATUS_ServiceUnavailable);
    EXPECT_EQ(m_service->Check(m_plain, kName, 0), ENGINE_STATUS_FAILURE);
    // Delete has to stop at the unanswered existence check: no DELETE request is sent, and the
    // object still answers 200 to a direct HEAD.
    EXPECT_EQ(m_service->Delete(m_plain, kName, 0), ENGINE_STATUS_FAILURE);
    EXPECT_EQ(Calls(KYX_TEST_CALL_DELETE_OBJECT), 0u);
    EXPECT_EQ(Head(Key(m_bucket, kName)), 200);
}

TEST_F(ServiceS3Test, DeleteObjsRemovesFromEachBucket)
{
    std::vector<char> block(kBlockSize, 'd');
    for (const uint8_t bucket : {uint8_t{0}, uint8_t{3}}) {
        BlockInfo written = WriteRecord(kName, block, 3);
        written.bucketNum = bucket;
        ASSERT_EQ(m_service->Write(m_plain, written), ENGINE_STATUS_SUCCESS);
    }
    std::vector<std::string> names{kName, kName};
    // Names and bucket numbers pair up by position, so one call removes the same block from bucket
    // 0 and from bucket 3; the names come back in stored ID form.
    ASSERT_EQ(m_service->DeleteObjs(m_plain, names, {0, 3}, 3), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(names, (std::vector<std::string>{ID(kName).c_str, ID(kName).c_str}));
    EXPECT_EQ(Head(Key(m_bucket, kName)), 404);
    EXPECT_EQ(Head(Key(m_bucket03, kName)), 404);
}

TEST_F(ServiceS3Test, RangesOfAZeroMarkerObjectReadAsZeros)
{
    const std::string marker(kZeroBlockMarker, kZeroBlockMarkerSize);
    // The marker is put straight on the server under the block's key, without the service's write;
    // the record carries only the block name.
    ASSERT_EQ(TXC::test::RawRequest(m_endpoint, "PUT", Key(m_bucket, kName), marker).http_code, 200);
    BlockInfo record;
    record.blockName = kName;
    std::vector<char> out;
    // Ranges of 100 bytes at several offsets must all read as zeros, whatever the marker's own
    // bytes are.
    for (const uint32_t offset : {0u, 64u, 200u}) {
        SCOPED_TRACE(offset);
        ASSERT_EQ(ReadRange(m_plain, record, offset, 100, out), ENGINE_STATUS_SUCCESS);
        EXPECT_TRUE(out == std::vector<char>(100, 0));
    }
}

}  // namespace
