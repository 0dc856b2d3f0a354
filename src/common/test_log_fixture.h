// Test fixture: the process-wide logger writing "vadozu.log" into a fresh
// directory; afterwards it is left without a file, as at load.
#ifndef DVK_COMMON_TEST_LOG_FIXTURE_H
#define DVK_COMMON_TEST_LOG_FIXTURE_H

#include "logger.h"
#include "test_temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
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
    // The same lines taken apart. A line of another shape continues the
    // message before it (a message may hold line feeds); before any line it
    // fails the test.
    std::vector<struct LogRecord> Records() const;
    // The records written since the previous call, or since the test began.
    std::vector<struct LogRecord> NewRecords();
    // Lines of the level word from `where` (a module word, or the source
    // file of a line written through CLogger::Log) whose message holds `text`.
    size_t CountLogged(const std::string& levelWord, const std::string& where, const std::string& text) const;
    bool Logged(const std::string& levelWord, const std::string& where, const std::string& text) const
    {
        return CountLogged(levelWord, where, text) != 0;
    }

    TempDir m_dir;

private:
    size_t m_recordsSeen = 0;
};

// One written line taken apart: level word, module, function, the low 32
// bits of the request id, and message. A line written through CLogger::Log
// names its source file as the module and has no function.
struct LogRecord {
    std::string level;
    std::string module;
    std::string function;
    unsigned long requestId = 0;
    std::string message;
};

inline std::ostream& operator<<(std::ostream& out, const LogRecord& record)
{
    return out << "[" << record.level << "][" << record.module << "][" << record.function << "]" << record.message;
}

// `line` (without its "\n") taken apart; false for a line of another shape.
inline bool ParseLogLine(const std::string& line, LogRecord& record)
{
    static const std::regex shape(
        R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}\]\[\d+\]\[0x[0-9a-f]{8}\]\[0x([0-9a-f]{8})\]\[([A-Z]*)\]\[([^\],]*)(?:\]\[([^\],]*))?,\d+\](.*))");
    std::smatch match;
    if (!std::regex_match(line, match, shape)) {
        return false;
    }
    record = {match[2], match[3], match[4], std::stoul(match[1], nullptr, 16), match[5]};
    return true;
}

inline std::vector<LogRecord> LogFixture::Records() const
{
    std::vector<LogRecord> records;
    for (const std::string& line : Lines()) {
        LogRecord record;
        if (ParseLogLine(line, record)) {
            records.push_back(std::move(record));
        } else if (!records.empty()) {
            records.back().message += "\n" + line;
        } else {
            ADD_FAILURE() << "not a log line: " << line;
        }
    }
    return records;
}

inline std::vector<LogRecord> LogFixture::NewRecords()
{
    std::vector<LogRecord> records = Records();
    records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(m_recordsSeen));
    m_recordsSeen += records.size();
    return records;
}

inline size_t LogFixture::CountLogged(const std::string& levelWord, const std::string& where,
                                      const std::string& text) const
{
    size_t count = 0;
    for (const LogRecord& record : Records()) {
        if (record.level == levelWord && record.module == where && record.message.find(text) != std::string::npos) {
            ++count;
        }
    }
    return count;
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

// One expected line of the source-file form (CLogger::Log): its request-id
// field (such as "0x00000004"), level word and message.
struct ExpectedLine {
    std::string requestIdField;
    std::string level;
    std::string message;
};

// The records are the expected lines written from source file `file`, one
// for one and in order.
inline ::testing::AssertionResult LinesAre(const std::vector<LogRecord>& records,
                                           const std::vector<ExpectedLine>& expected, const std::string& file)
{
    if (records.size() != expected.size()) {
        auto failure = ::testing::AssertionFailure() << records.size() << " lines, " << expected.size() << " expected:";
        for (const LogRecord& record : records) {
            failure << "\n  " << record;
        }
        return failure;
    }
    for (size_t i = 0; i < records.size(); ++i) {
        const LogRecord& got = records[i];
        const ExpectedLine& want = expected[i];
        char idField[24];
        snprintf(idField, sizeof(idField), "0x%08lx", got.requestId);
        if (idField != want.requestIdField || got.level != want.level || got.module != file || !got.function.empty() ||
            got.message != want.message) {
            return ::testing::AssertionFailure()
                   << "line " << i << ": [" << idField << "]" << got << "\n  expected [" << want.requestIdField << "]["
                   << want.level << "][" << file << "][]" << want.message;
        }
    }
    return ::testing::AssertionSuccess();
}

#endif  // DVK_COMMON_TEST_LOG_FIXTURE_H
