// Test fixture of the object-storage requests: a fresh bucket on the S3 test
// server, the connection parameters that reach it, the client's test hooks
// reset, and plain requests that look at the bucket past the code under test.
#ifndef DVK_IO_DEVICE_S3_BUCKET_FIXTURE_H
#define DVK_IO_DEVICE_S3_BUCKET_FIXTURE_H

#include "BasicTypes.pb.h"
#include "io_device_manager.h"
#include "kyx_test_hooks.h"
#include "s3_test_server.h"
#include "s3_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class S3BucketFixture : public S3ConfigFixture {
protected:
    void SetUp() override
    {
        S3ConfigFixture::SetUp();
        // No waiting between attempts of a test.
        Configure("[BackupNode]\nS3RetryTimes=0\nS3RetryTimeout=1\n");
        DVK_REQUIRE_S3_SERVER(m_endpoint);
        m_bucket = TXC::test::CreateBucket(m_endpoint, "requests");
        ASSERT_FALSE(m_bucket.empty());
        m_params.host = m_endpoint.host;
        m_params.bucket = m_bucket;
        m_params.userName = m_endpoint.access_key;
        m_params.passWord = m_endpoint.secret_key;
        m_params.protocol = KYX_PROTOCOL_HTTP;
        m_params.uriStyle = KYX_URI_STYLE_PATH;
        m_params.bucketFullName = m_endpoint.host + ":/" + m_bucket;
        kyx_test_reset();
    }

    void TearDown() override
    {
        if (m_unitRegistered) {
            IODeviceManager::GetInstance().UnregisterIODevice(m_params.bucketFullName);
        }
        kyx_test_reset();
        S3ConfigFixture::TearDown();
    }

    // Registers the bucket as a storage unit, as the image functions do, so
    // that its paths reach it through the device registry; undone after the test.
    void RegisterStorageUnit()
    {
        BrickData brick;
        brick.add_type(BrickTypeS3);
        brick.add_path(m_params.bucketFullName);
        brick.add_username(m_params.userName);
        brick.add_passwd(m_params.passWord);
        brick.add_protocol(BrickProtocolHttp);
        ASSERT_TRUE(IODeviceManager::GetInstance().RegisterIODevice(brick, ""));
        m_unitRegistered = true;
    }

    // Stores an object without the code under test.
    void Store(const std::string& key, const std::string& data) const
    {
        ASSERT_EQ(TXC::test::RawRequest(m_endpoint, "PUT", Target(key), data).http_code, 200) << key;
    }
    // The object's content, or "<HTTP n>" when it cannot be read.
    std::string Fetch(const std::string& key) const
    {
        const TXC::test::RawResponse response = TXC::test::RawRequest(m_endpoint, "GET", Target(key));
        return response.http_code == 200 ? response.body : "<HTTP " + std::to_string(response.http_code) + ">";
    }
    bool Present(const std::string& key) const
    {
        return TXC::test::RawRequest(m_endpoint, "HEAD", Target(key)).http_code == 200;
    }
    // Calls of the kind since the test began.
    static uint64_t Calls(kyx_test_call call)
    {
        return kyx_test_call_count(call);
    }
    // The keys of the bucket, in order.
    std::vector<std::string> Keys() const
    {
        return TXC::test::ListKeys(m_endpoint, m_bucket);
    }

    // A line of the level word whose message begins with `start`.
    bool LoggedStart(const std::string& level, const std::string& start) const
    {
        for (const std::string& message : Messages(level)) {
            if (message.compare(0, start.size(), start) == 0) {
                return true;
            }
        }
        return false;
    }

    // The value of a header of the last request of the kind; "<none>" when
    // it was not set.
    static std::string LastHeader(kyx_test_call call, const char* name)
    {
        char value[256] = {};
        return kyx_test_last_request_header(call, name, value, sizeof(value)) == 1 ? std::string(value) : "<none>";
    }

    std::string Target(const std::string& key) const
    {
        return "/" + m_bucket + "/" + key;
    }

    TXC::test::S3Endpoint m_endpoint;
    std::string m_bucket;
    S3IOParams m_params;

private:
    bool m_unitRegistered = false;
};

#endif  // DVK_IO_DEVICE_S3_BUCKET_FIXTURE_H
