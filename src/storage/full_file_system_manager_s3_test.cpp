// The full store's size recalculation on object storage: a root in a bucket
// of the S3 test server with the numbered sub-buckets "01" and "02" beside it
// and no "03".
#include "full_file_system_manager.h"

#include "guarded_file.h"
#include "json_helper.h"
#include "repo_layout.h"
#include "s3_bucket_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using TXC::FileSystemManager;

class FullStoreS3Test : public S3BucketFixture {
protected:
    void SetUp() override
    {
        S3BucketFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        for (const char* suffix : {"01", "02"}) {
            ASSERT_EQ(TXC::test::RawRequest(m_endpoint, "PUT", "/" + m_bucket + suffix).http_code, 200);
        }
        RegisterStorageUnit();
    }
    // An object of `size` bytes in the bucket whose name ends in `suffix`.
    void PutSized(const std::string& suffix, const std::string& key, size_t size) const
    {
        ASSERT_EQ(TXC::test::RawRequest(m_endpoint, "PUT", "/" + m_bucket + suffix + "/" + key,
                                        std::string(size, 'o'))
                      .http_code,
                  200)
            << key;
    }
    static std::string BlockStore(const std::string& repo)
    {
        return RepoLayout::DirPath(repo, RepoLayout::kBlockStoreDir);
    }
    // The stored total after a recalculating revision of the store at `dir`.
    int64_t RecalculatedTotal(const std::string& dir)
    {
        const std::string root = m_params.bucketFullName + "/" + dir;
        { FileSystemManager created(root, true, m_params.bucketFullName, OBJECT_NO_CACHE_DATA); }
        FileSystemManager store(root, true, m_params.bucketFullName, OBJECT_NO_CACHE_DATA);
        kyx_test_reset();
        EXPECT_TRUE(store.ReviseStatsTotalBytes(1, "snap"));
        m_headBuckets = Calls(KYX_TEST_CALL_HEAD_BUCKET);
        m_listings = Calls(KYX_TEST_CALL_LIST_BUCKET_OBJECTS);
        TXC::Info stored;
        EXPECT_TRUE(JsonHelper::JsonStringToStruct(Fetch(dir + "/.metadata.json"), stored));
        EXPECT_FALSE(stored.stats.reCalcSize);
        return stored.stats.total.bytes;
    }
    // The listings that the size of one directory costs.
    uint64_t ListingsPerDirectory()
    {
        kyx_test_reset();
        TXC::GuardedFile file(OBJECT_NO_CACHE_DATA);
        EXPECT_GE(file.DirSize((BlockStore(m_params.bucketFullName + "/repo") + "/00").c_str()), 0);
        return Calls(KYX_TEST_CALL_LIST_BUCKET_OBJECTS);
    }

    uint64_t m_headBuckets = 0;
    uint64_t m_listings = 0;
};

TEST_F(FullStoreS3Test, SubBucketsAreSummedUpToTheFirstMissingOne)
{
    PutSized("", BlockStore("repo") + "/00/a", 10);
    PutSized("", BlockStore("repo") + "/FF/b", 20);
    PutSized("", BlockStore("repo") + "/loose", 1000);  // beside the subdirectories
    PutSized("01", BlockStore("repo") + "/00/c", 30);
    PutSized("01", BlockStore("repo") + "/7A/d", 40);
    PutSized("02", BlockStore("repo") + "/FF/e", 50);
    PutSized("02", BlockStore("other") + "/FF/f", 2000);  // another store
    EXPECT_EQ(RecalculatedTotal(BlockStore("repo")), 150);
    // The first sub-bucket once to choose the kind of root, then 1, 2 and 3,
    // which is missing: a failed connection and the test that it is absent.
    EXPECT_EQ(m_headBuckets, 5u);
    EXPECT_EQ(m_listings, 3 * 256 * ListingsPerDirectory());
}

TEST_F(FullStoreS3Test, BrickRootIsOneBucketWithoutProbe)
{
    PutSized("", BlockStore("bricks") + "/00/a", 10);
    PutSized("01", BlockStore("bricks") + "/00/b", 30);
    EXPECT_EQ(RecalculatedTotal(BlockStore("bricks")), 10);
    EXPECT_EQ(m_headBuckets, 0u);
    EXPECT_EQ(m_listings, 256 * ListingsPerDirectory());
}

}  // namespace
