// Test helpers of the IO devices and their buffers: the logger writing at
// TRACE level with a way to look for a line, and the calling thread's task
// error detail cleared before each test.
#ifndef DVK_IO_DEVICE_IO_DEVICE_TEST_UTIL_H
#define DVK_IO_DEVICE_IO_DEVICE_TEST_UTIL_H

#include "io_device.h"
#include "task_err_message.h"
#include "test_case_name.h"
#include "test_log_fixture.h"

#include <sys/stat.h>

#include <regex>
#include <string>

class DeviceLogTest : public LogFixture {
protected:
    void SetUp() override
    {
        LogFixture::SetUp();
        TaskErrMessage::GetInstance()->CleanErrorMessage();
    }

    // A line of the level word and module whose message begins with `message`.
    bool Logged(const std::string& levelWord, const std::string& message,
                const std::string& module = IODeviceModule) const
    {
        const std::regex line = LineRegex(levelWord, RegexQuote(module) + R"(\]\[[^\]]*)", RegexQuote(message));
        for (const std::string& text : Lines()) {
            if (std::regex_search(text, line)) {
                return true;
            }
        }
        return false;
    }

    // Permission bits of a file, 0 when it cannot be seen.
    static mode_t Mode(const std::string& path)
    {
        struct stat info {};
        return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
    }

    static std::string TaskDetail()
    {
        return TaskErrMessage::GetInstance()->GetErrorMessage().msgList.at(0);
    }
};

#endif  // DVK_IO_DEVICE_IO_DEVICE_TEST_UTIL_H
