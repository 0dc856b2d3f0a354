// The backend end to end on a repository in a bucket of the S3 test server.
#include "backend_round_trip_test_util.h"

#include "backend_s3_fixture.h"
#include "repo_layout.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class BackendS3Test : public BackendS3Fixture, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(BackendS3Test, BlocksAndSnapFileRoundTrip)
{
    BackendRoundTrip(m_params.bucketFullName + "/repo", GetParam());
    EXPECT_TRUE(
        Present(RepoLayout::DirPath("repo", RepoLayout::kSnapsDir) + "/0d6b4f7e-4c1f-4a36-9d57-2b7d1f0f6a11.snap"));
}

INSTANTIATE_TEST_SUITE_P(Layouts, BackendS3Test, ::testing::ValuesIn(kFileSpaceLayouts), CaseName<LayoutCase>);

}  // namespace
