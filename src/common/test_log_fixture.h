// Test fixture: the process-wide logger writing "vadozu.log" into a fresh
// directory; afterwards it is left without a file, as at load.
#ifndef DVK_COMMON_TEST_LOG_FIXTURE_H
#define DVK_COMMON_TEST_LOG_FIXTURE_H

#include "logger.h"
#include "test_temp_dir.h"

#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>
#include <vector>

class LogFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitLogger(TRACE);
    }
    void TearDown() override
    {
        CLogger::GetInstance().SyncBeforeKill();
        CLogger::GetInstance().Init("", "", INFO, CLogger::DEFAULT_COUNT, 30, true);
    }

    void InitLogger(int level, int maxSizeMiB = 100)
    {
        CLogger::GetInstance().Init("vadozu.log", LogDir(), level, 3, maxSizeMiB, false);
    }
    std::string LogDir() const
    {
        return m_dir / "log";
    }
    std::string LogFile() const
    {
        return LogDir() + "/vadozu.log";
    }
    // The lines written so far (the logger's buffer flushed first).
    std::vector<std::string> Lines() const
    {
        CLogger::GetInstance().SyncBeforeKill();
        return SplitLines(ReadWholeFile(LogFile()));
    }
    // The same lines taken apart; a line of another shape fails the test.
    std::vector<struct LogRecord> Records() const;
    // Whether a line of the level word and module has `text` in its message.
    bool Logged(const std::string& levelWord, const std::string& module, const std::string& text) const;

    TempDir m_dir;
};

// One line written by LogEx: level word, module, function and message.
struct LogRecord {
    std::string level;
    std::string module;
    std::string function;
    std::string message;
};

inline std::ostream& operator<<(std::ostream& out, const LogRecord& record)
{
    return out << "[" << record.level << "][" << record.module << "][" << record.function << "]" << record.message;
}

inline std::vector<LogRecord> LogFixture::Records() const
{
    static const std::regex shape(
        R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}\]\[\d+\]\[0x[0-9a-f]{8}\]\[0x[0-9a-f]{8}\]\[([A-Z]*)\]\[([^\]]*)\]\[([^\],]*),\d+\](.*))");
    std::vector<LogRecord> records;
    for (const std::string& line : Lines()) {
        std::smatch match;
        if (!std::regex_match(line, match, shape)) {
            ADD_FAILURE() << "not a log line: " << line;
            continue;
        }
        records.push_back({match[1], match[2], match[3], match[4]});
    }
    return records;
}

inline bool LogFixture::Logged(const std::string& levelWord, const std::string& module, const std::string& text) const
{
    for (const LogRecord& record : Records()) {
        if (record.level == levelWord && record.module == module && record.message.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Escapes a text for use inside a regular expression.
inline std::string RegexQuote(const std::string& text)
{
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// A whole line (without its "\n") of the given level word, module, function
// and message; `where` is "module][function,line" or "file,line".
inline std::regex LineRegex(const std::string& levelWord, const std::string& where, const std::string& message)
{
    return std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}\]\[\d+\]\[0x[0-9a-f]{8}\]\[0x[0-9a-f]{8}\]\[)" +
                      RegexQuote(levelWord) + R"(\]\[)" + where + R"(\])" + message);
}

#endif  // DVK_COMMON_TEST_LOG_FIXTURE_H
