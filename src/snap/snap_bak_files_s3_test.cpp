// ".bak" copies on a repository in a bucket of the S3 test server, where the
// storage can fail to say whether a source exists.
#include "snap_bak_files.h"

#include "backend_s3_fixture.h"
#include "repo_layout.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class BakFilesS3Test : public BackendS3Fixture {
protected:
    std::string Path(const std::string& key) const
    {
        return m_params.bucketFullName + "/" + key;
    }

    const std::string m_key =
        RepoLayout::DirPath("repo", RepoLayout::kSnapsDir) + "/00112233-4455-6677-8899-aabbccddeeff.snap";
};

TEST_F(BakFilesS3Test, AnExistingSourceIsCopiedOverAnOlderCopy)
{
    Store(m_key, "current");
    Store(m_key + RepoLayout::kBakSuffix, "older");
    EXPECT_TRUE(SnapFiles::BackupSnapFile(Path(m_key)));
    EXPECT_EQ(Fetch(m_key + RepoLayout::kBakSuffix), "current");
    EXPECT_EQ(Fetch(m_key), "current");
}

TEST_F(BakFilesS3Test, AMissingSourceIsNotCopied)
{
    EXPECT_TRUE(SnapFiles::BackupSnapFile(Path(m_key)));
    EXPECT_EQ(Calls(KYX_TEST_CALL_COPY_OBJECT), 0u);
    EXPECT_FALSE(Present(m_key + RepoLayout::kBakSuffix));
}

// Without an answer about the source the copy is tried: it succeeds for a
// source that is there and fails for one that is not.
TEST_F(BakFilesS3Test, WithoutAnAnswerTheCopyIsTried)
{
    Store(m_key, "current");
    kyx_test_inject_status(KYX_TEST_CALL_GET_OBJECT_METADATA, 0, 1, KYX_STATUS_InternalError);
    EXPECT_TRUE(SnapFiles::BackupSnapFile(Path(m_key)));
    EXPECT_EQ(Fetch(m_key + RepoLayout::kBakSuffix), "current");

    const std::string missing = RepoLayout::DirPath("repo", RepoLayout::kSnapsDir) + "/missing.snap";
    kyx_test_inject_status(KYX_TEST_CALL_GET_OBJECT_METADATA, 0, 1, KYX_STATUS_InternalError);
    const uint64_t copies = Calls(KYX_TEST_CALL_COPY_OBJECT);
    EXPECT_FALSE(SnapFiles::BackupSnapFile(Path(missing)));
    EXPECT_GT(Calls(KYX_TEST_CALL_COPY_OBJECT), copies);
    EXPECT_FALSE(Present(missing + RepoLayout::kBakSuffix));
}

}  // namespace
