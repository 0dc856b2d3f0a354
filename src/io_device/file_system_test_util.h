// Test fixture of the file-system device: a device, a fresh data directory,
// the logger writing at TRACE level and the calling thread's task error
// detail cleared.
#ifndef DVK_IO_DEVICE_FILE_SYSTEM_TEST_UTIL_H
#define DVK_IO_DEVICE_FILE_SYSTEM_TEST_UTIL_H

#include "file_system_io.h"
#include "io_device_test_util.h"

#include <filesystem>
#include <string>

class FileSystemIOTest : public DeviceLogTest {
protected:
    void SetUp() override
    {
        DeviceLogTest::SetUp();
        std::filesystem::create_directories(Root());
    }

    std::string Root() const
    {
        return m_dir / "data";
    }
    std::string Data(const std::string& relative) const
    {
        return Root() + "/" + relative;
    }

    FileSystemIO m_io{IODeviceInfo()};
};

#endif  // DVK_IO_DEVICE_FILE_SYSTEM_TEST_UTIL_H
