// The redundant-file helpers on an object-storage repository: a fresh bucket
// on the S3 test server, registered as a storage unit, so that the paths
// "host:port:/bucket/key" reach it through the device registry.
#include "redundant_file_matrix_test.h"

#include "BasicTypes.pb.h"
#include "config_reader.h"
#include "io_device_manager.h"
#include "s3_test_server.h"
#include "test_temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Reaches the bucket in two ways. The code under test goes through the registered device, while
// Put, Get and Exists send raw requests straight to the server.
class ObjectStorageRepository : public TestRepository {
public:
    // m_prefix is set only after registration succeeds, so a failed or skipped Open unregisters
    // nothing.
    ~ObjectStorageRepository() override
    {
        if (!m_prefix.empty()) {
            IODeviceManager::GetInstance().UnregisterIODevice(m_prefix);
        }
    }

    void Open(const std::string& confDir) override
    {
        // A failed request fails at once instead of waiting for retries.
        WriteWholeFile(confDir + "/txcconf.ini", "[BackupNode]\nS3RetryTimes=0\nS3RetryTimeout=1\n");
        // Destroyed after the file is written, so no reader built before the new settings stays in
        // use.
        ConfigReader::destroy();
        DVK_REQUIRE_S3_SERVER(m_endpoint);
        m_bucket = TXC::test::CreateBucket(m_endpoint, "redundant");
        ASSERT_FALSE(m_bucket.empty());

        // With bucket b, PathOf("dir/file") becomes "<host>:/b/dir/file".
        const std::string prefix = m_endpoint.host + ":/" + m_bucket;
        BrickData brick;
        brick.add_type(BrickTypeS3);
        brick.add_path(prefix);
        brick.add_username(m_endpoint.access_key);
        brick.add_passwd(m_endpoint.secret_key);
        brick.add_protocol(BrickProtocolHttp);
        ASSERT_TRUE(IODeviceManager::GetInstance().RegisterIODevice(brick, ""));
        m_prefix = prefix;
    }
    std::string PathOf(const std::string& name) const override
    {
        return m_prefix + "/" + name;
    }
    void Put(const std::string& name, const std::string& content) const override
    {
        // Callers wrap it in ASSERT_NO_FATAL_FAILURE, because an ASSERT here only returns from
        // Put.
        ASSERT_EQ(TXC::test::RawRequest(m_endpoint, "PUT", Target(name), content).http_code, 200) << name;
    }
    std::string Get(const std::string& name) const override
    {
        const TXC::test::RawResponse response = TXC::test::RawRequest(m_endpoint, "GET", Target(name));
        // Any other failure shows up as "<HTTP n>", which no expected content can equal.
        if (response.http_code == 404) {
            return "<absent>";
        }
        return response.http_code == 200 ? response.body : "<HTTP " + std::to_string(response.http_code) + ">";
    }
    bool Exists(const std::string& name) const override
    {
        // Every answer except 200, errors included, counts as absent.
        return TXC::test::RawRequest(m_endpoint, "HEAD", Target(name)).http_code == 200;
    }

private:
    std::string Target(const std::string& name) const
    {
        return "/" + m_bucket + "/" + name;
    }

    TXC::test::S3Endpoint m_endpoint;
    std::string m_bucket;
    std::string m_prefix;  // the registered unit; empty until registered
};

std::unique_ptr<TestRepository> MakeObjectStorageRepository()
{
    return std::make_unique<ObjectStorageRepository>();
}

}  // namespace

// objectStorage true turns on every SKIP_GAP_ON_OBJECT_STORAGE in the shared tests.
const StorageKind kStorageUnderTest = {"ObjectStorage", MakeObjectStorageRepository, true};
