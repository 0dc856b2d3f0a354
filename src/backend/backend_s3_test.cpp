// The backend end to end on a repository in a bucket of the S3 test server.
#include "backend_round_trip.h"

#include "io_device_manager.h"
#include "s3_bucket_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class BackendS3Test : public S3BucketFixture, public ::testing::WithParamInterface<LayoutCase> {
protected:
    void SetUp() override
    {
        S3BucketFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // The bucket's storage unit, as the image functions register it.
        BrickData brick;
        brick.add_type(BrickTypeS3);
        brick.add_path(m_params.bucketFullName);
        brick.add_username(m_params.userName);
        brick.add_passwd(m_params.passWord);
        brick.add_protocol(BrickProtocolHttp);
        ASSERT_TRUE(IODeviceManager::GetInstance().RegisterIODevice(brick, ""));
        m_registered = true;
    }
    void TearDown() override
    {
        BackendSS::DeleteBackEndSS();
        if (m_registered) {
            IODeviceManager::GetInstance().UnregisterIODevice(m_params.bucketFullName);
        }
        S3BucketFixture::TearDown();
    }

    bool m_registered = false;
};

TEST_P(BackendS3Test, BlocksAndSnapFileRoundTrip)
{
    BackendRoundTrip(m_params.bucketFullName + "/repo", GetParam());
    EXPECT_TRUE(Present("repo/SNAPS_DIR/0d6b4f7e-4c1f-4a36-9d57-2b7d1f0f6a11.snap"));
}

INSTANTIATE_TEST_SUITE_P(Layouts, BackendS3Test, ::testing::ValuesIn(kFileSpaceLayouts), CaseName<LayoutCase>);

}  // namespace
