// Test fixture of the object-as-file engine: a fresh bucket on the S3 test
// server, device paths into it, and the request counts of the client.
#ifndef DVK_IO_DEVICE_LIBS3_IO_TEST_UTIL_H
#define DVK_IO_DEVICE_LIBS3_IO_TEST_UTIL_H

#include "libs3_io.h"
#include "s3_bucket_fixture.h"

#include <string>

// An engine that shows its protected helpers.
class TestEngine : public libs3IO {
public:
    using libs3IO::GetObjectKey;
    using libs3IO::libs3IO;
};

class EngineFixture : public S3BucketFixture {
protected:
    // The device path of an object key.
    std::string PathOf(const std::string& key) const
    {
        return m_params.bucketFullName + "/" + key;
    }

    // The configuration: no waiting between attempts, plus `more`.
    void ConfigureWith(const std::string& more, int retryTimes = 0)
    {
        Configure("[BackupNode]\nS3RetryTimes=" + std::to_string(retryTimes) + "\nS3RetryTimeout=1\n" + more);
    }

    // Requests that read or change objects, listings included.
    static uint64_t ObjectRequests()
    {
        return Calls(KYX_TEST_CALL_GET_OBJECT) + Calls(KYX_TEST_CALL_PUT_OBJECT) +
               Calls(KYX_TEST_CALL_GET_OBJECT_METADATA) + Calls(KYX_TEST_CALL_DELETE_OBJECT) +
               Calls(KYX_TEST_CALL_LIST_BUCKET_OBJECTS);
    }
};

#endif  // DVK_IO_DEVICE_LIBS3_IO_TEST_UTIL_H
