// Helpers shared by the configuration tests.
#ifndef DVK_CONFIG_CONFIG_TEST_UTIL_H
#define DVK_CONFIG_CONFIG_TEST_UTIL_H

#include "config_log.h"
#include "config_reader.h"
#include "logger.h"
#include "path.h"
#include "test_log_fixture.h"

#include <sys/time.h>

#include <filesystem>
#include <ostream>
#include <regex>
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

// One written log line, split into its fields.
struct LogLine {
    std::string level;
    std::string module;
    unsigned long requestId;
    std::string message;
    bool operator==(const LogLine& other) const
    {
        return level == other.level && module == other.module && message == other.message;
    }
};

inline void PrintTo(const LogLine& line, std::ostream* os)
{
    *os << "[" << line.level << "][" << line.module << "]" << line.message;
}

// A line to look for; the request id is not compared.
inline LogLine Line(const std::string& level, const std::string& message, const std::string& module = "ConfigValue")
{
    return {level, module, 0, message};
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

    std::vector<LogLine> LogLines() const
    {
        static const std::regex layout(
            R"(^\[[^\]]*\]\[\d+\]\[0x[0-9a-f]{8}\]\[0x([0-9a-f]{8})\]\[([A-Z]*)\]\[([^\]]*)\]\[[^\]]*\](.*)$)");
        std::vector<LogLine> lines;
        for (const std::string& text : Lines()) {
            std::smatch match;
            if (std::regex_match(text, match, layout)) {
                lines.push_back({match[2], match[3], std::stoul(match[1], nullptr, 16), match[4]});
            }
        }
        return lines;
    }
};

#endif  // DVK_CONFIG_CONFIG_TEST_UTIL_H
