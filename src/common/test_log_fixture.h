// Test fixture: the process-wide logger writing "vadozu.log" into a fresh
// directory; afterwards it is left without a file, as at load.
#ifndef DVK_COMMON_TEST_LOG_FIXTURE_H
#define DVK_COMMON_TEST_LOG_FIXTURE_H

#include "logger.h"
#include "test_temp_dir.h"

#include <gtest/gtest.h>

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

    TempDir m_dir;
};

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
