// Helpers shared by the configuration tests.
#ifndef DVK_CONFIG_CONFIG_TEST_UTIL_H
#define DVK_CONFIG_CONFIG_TEST_UTIL_H

#include "config_log.h"
#include "config_reader.h"
#include "logger.h"
#include "path.h"
#include "test_log_fixture.h"

#include <gmock/gmock.h>

#include <sys/time.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

// Lets every statement through, so that held lines can be inspected.
inline void EnableAllLogLevels()
{
    CLogger::GetInstance().SetLogConf(TRACE, 5, 100, false);
}

inline bool HasEntry(const ConfigLogBuffer& log, int level, const std::string& module, const std::string& text)
{
    for (const ConfigLogEntry& entry : log.Entries()) {
        if (entry.level == level && module == entry.module && entry.text == text) {
            return true;
        }
    }
    return false;
}

// Modification times have whole-second resolution: tests set them explicitly.
inline void SetModifyTime(const std::string& path, time_t seconds)
{
    const struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    if (utimes(path.c_str(), times) != 0) {
        throw std::runtime_error("utimes failed: " + path);
    }
}

// Matches a written line of the level word, message and module; the
// function and the request id are not compared.
inline ::testing::Matcher<const LogRecord&> Line(const std::string& level, const std::string& message,
                                                 const std::string& module = "ConfigValue")
{
    using ::testing::Field;
    return ::testing::AllOf(Field(&LogRecord::level, level), Field(&LogRecord::module, module),
                            Field(&LogRecord::message, message));
}

// An installation root with a "conf" directory (CPath points at it) and the
// logger writing every level; the reader is destroyed after each test.
class ConfigFixture : public LogFixture {
protected:
    void SetUp() override
    {
        LogFixture::SetUp();
        std::filesystem::create_directories(m_dir / "conf");
        CPath::GetInstance().SetRootPath(m_dir.Path());
    }

    void TearDown() override
    {
        ConfigReader::destroy();
        LogFixture::TearDown();
    }

    std::string ConfDir() const { return m_dir / "conf"; }
    std::string ConfPath(const std::string& name) const { return ConfDir() + "/" + name; }
    void WriteConf(const std::string& name, const std::string& text) const { WriteWholeFile(ConfPath(name), text); }
};

#endif  // DVK_CONFIG_CONFIG_TEST_UTIL_H
