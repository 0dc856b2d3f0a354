// The registry end to end against the S3 test server: a registered storage
// unit turns a path into a device that reaches the object. The registry is
// one object per process; each test runs in a process of its own.
#include "io_device_manager.h"

#include "libs3_io_test_util.h"
#include "s3_system_io.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

class RegistryS3Fixture : public EngineFixture {
protected:
    void TearDown() override
    {
        for (const std::string& prefix : m_registered) {
            IODeviceManager::GetInstance().UnregisterIODevice(prefix);
        }
        EngineFixture::TearDown();
    }

    // Registers the test server's unit under `prefix`, undone after the test.
    void Register(const std::string& prefix)
    {
        BrickData brick;
        brick.add_type(BrickTypeS3);
        brick.add_path(prefix);
        brick.add_username(m_params.userName);
        brick.add_passwd(m_params.passWord);
        brick.add_protocol(BrickProtocolHttp);
        ASSERT_TRUE(IODeviceManager::GetInstance().RegisterIODevice(brick, ""));
        m_registered.push_back(prefix);
    }

    static std::shared_ptr<IODevice> DeviceFor(const std::string& path, OBJECT_TYPE type)
    {
        std::shared_ptr<IODevice> device = IODeviceManager::GetInstance().CreateIODeviceByPath(path, type);
        EXPECT_NE(dynamic_cast<S3SystemIO*>(device.get()), nullptr) << path;
        return device;
    }

    // 4 MiB that differ from block to block.
    static std::string Block()
    {
        std::string data(4u << 20, '\0');
        for (size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
        }
        return data;
    }

    std::vector<std::string> m_registered;
};

TEST_F(RegistryS3Fixture, PathOfARegisteredUnitWritesAndReadsAnObject)
{
    ASSERT_NO_FATAL_FAILURE(Register(m_params.bucketFullName));
    const std::string path = PathOf("images/block.bin");
    const std::string block = Block();

    const std::shared_ptr<IODevice> writer = DeviceFor(path, OBJECT_NO_CACHE_DATA);
    ASSERT_NE(writer, nullptr);
    ASSERT_TRUE(writer->Open(path.c_str(), "w", nullptr));
    EXPECT_EQ(writer->Write(block.data(), 4096, block.size() / 4096), block.size() / 4096);
    EXPECT_TRUE(writer->Close(FILE_CLOSE_STATUS_FINISH));
    EXPECT_EQ(Calls(KYX_TEST_CALL_PUT_OBJECT), 1u);
    EXPECT_TRUE(Fetch("images/block.bin") == block);

    const std::shared_ptr<IODevice> reader = DeviceFor(path, OBJECT_NO_CACHE_DATA);
    ASSERT_NE(reader, nullptr);
    std::string read(block.size(), '\0');
    size_t bytesRead = 0;
    ASSERT_TRUE(reader->ReadNoCache(path.c_str(), "", 0, &read[0], read.size(), bytesRead));
    EXPECT_EQ(bytesRead, block.size());
    EXPECT_TRUE(read == block);
    EXPECT_EQ(Calls(KYX_TEST_CALL_GET_OBJECT), 1u);
}

// The unit of a bucket also serves the buckets whose names extend its name,
// with its credentials, and each device addresses the bucket of its path.
TEST_F(RegistryS3Fixture, UnitServesTheBucketsThatExtendItsName)
{
    const std::string base = m_params.bucketFullName.substr(0, m_params.bucketFullName.size() - 2);
    ASSERT_NO_FATAL_FAILURE(Register(base));
    ASSERT_NO_FATAL_FAILURE(Store("x", "in the longer bucket"));

    const std::shared_ptr<IODevice> device = DeviceFor(PathOf("x"), OBJECT_CACHE_DATA);
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->Open(PathOf("x").c_str(), "r", nullptr));
    char buffer[64] = {};
    EXPECT_EQ(device->Read(buffer, 1, sizeof(buffer)), 20u);
    EXPECT_EQ(std::string(buffer), "in the longer bucket");
    EXPECT_TRUE(device->Close(FILE_CLOSE_STATUS_FINISH));
}

TEST_F(RegistryS3Fixture, DevicesKeepWorkingAfterTheirUnitGoes)
{
    ASSERT_NO_FATAL_FAILURE(Store("kept", "still here"));
    ASSERT_NO_FATAL_FAILURE(Register(m_params.bucketFullName));
    const std::shared_ptr<IODevice> device = DeviceFor(PathOf("kept"), OBJECT_NO_CACHE_DATA);
    ASSERT_NE(device, nullptr);
    IODeviceManager::GetInstance().UnregisterIODevice(m_params.bucketFullName);
    m_registered.clear();
    ASSERT_EQ(IODeviceManager::GetInstance().GetDeviceInfo(PathOf("kept")).path_prefix, "");

    char buffer[10] = {};
    size_t bytesRead = 0;
    ASSERT_TRUE(device->ReadNoCache(PathOf("kept").c_str(), "", 0, buffer, sizeof(buffer), bytesRead));
    EXPECT_EQ(std::string(buffer, bytesRead), "still here");
}

}  // namespace
