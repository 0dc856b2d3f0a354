// Test fixture: a fresh bucket on the S3 test server, registered with the IO
// device registry as a storage unit, as the image functions register the
// buckets they are given; the registration goes with the test.
#ifndef DVK_IO_DEVICE_S3_STORAGE_UNIT_FIXTURE_H
#define DVK_IO_DEVICE_S3_STORAGE_UNIT_FIXTURE_H

#include "io_device_manager.h"
#include "s3_bucket_fixture.h"

#include <gtest/gtest.h>

// Registers the bucket of `params` as a storage unit; false when refused.
inline bool RegisterBucketStorageUnit(const S3IOParams& params)
{
    BrickData brick;
    brick.add_type(BrickTypeS3);
    brick.add_path(params.bucketFullName);
    brick.add_username(params.userName);
    brick.add_passwd(params.passWord);
    brick.add_protocol(BrickProtocolHttp);
    return IODeviceManager::GetInstance().RegisterIODevice(brick, "");
}

class S3StorageUnitFixture : public S3BucketFixture {
protected:
    void SetUp() override
    {
        S3BucketFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(RegisterBucketStorageUnit(m_params));
        m_registered = true;
    }
    void TearDown() override
    {
        if (m_registered) {
            IODeviceManager::GetInstance().UnregisterIODevice(m_params.bucketFullName);
        }
        S3BucketFixture::TearDown();
    }

    bool m_registered = false;
};

#endif  // DVK_IO_DEVICE_S3_STORAGE_UNIT_FIXTURE_H
