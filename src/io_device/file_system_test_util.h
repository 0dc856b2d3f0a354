// Test fixture of the file-system device: a device, a fresh data directory,
// the logger writing at TRACE level and the calling thread's task error
// detail cleared.
#ifndef DVK_IO_DEVICE_FILE_SYSTEM_TEST_UTIL_H
#define DVK_IO_DEVICE_FILE_SYSTEM_TEST_UTIL_H

#include "file_system_io.h"
#include "test_case_name.h"
#include "task_err_message.h"
#include "test_log_fixture.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

class FileSystemIOTest : public LogFixture {
protected:
    void SetUp() override
    {
        LogFixture::SetUp();
        std::filesystem::create_directories(Root());
        TaskErrMessage::GetInstance()->CleanErrorMessage();
    }

    std::string Root() const
    {
        return m_dir / "data";
    }
    std::string Data(const std::string& relative) const
    {
        return Root() + "/" + relative;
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

    static std::string TaskDetail()
    {
        return TaskErrMessage::GetInstance()->GetErrorMessage().msgList.at(0);
    }

    static mode_t Mode(const std::string& path)
    {
        struct stat info {};
        return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
    }

    FileSystemIO m_io{IODeviceInfo()};
};

#endif  // DVK_IO_DEVICE_FILE_SYSTEM_TEST_UTIL_H
