// A fresh bucket of the S3 test server registered as a storage unit, for
// tests of the layers that reach storage through the backend. The backend
// singleton is dropped after each test, so that the next one builds its own
// over its own bucket.
#ifndef DVK_BACKEND_BACKEND_S3_FIXTURE_H
#define DVK_BACKEND_BACKEND_S3_FIXTURE_H

#include "backend_ss.h"
#include "s3_bucket_fixture.h"

class BackendS3Fixture : public S3BucketFixture {
protected:
    void SetUp() override
    {
        S3BucketFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        RegisterStorageUnit();
    }
    void TearDown() override
    {
        BackendSS::DeleteBackEndSS();
        S3BucketFixture::TearDown();
    }
};

#endif  // DVK_BACKEND_BACKEND_S3_FIXTURE_H
