// Test helpers for the lines that the service helpers write through the
// logger's source-file form: the lines added since the last look, and a
// pattern for one whole line with its request-id field.
#ifndef DVK_SERVICE_CHECK_LOG_TEST_UTIL_H
#define DVK_SERVICE_CHECK_LOG_TEST_UTIL_H

#include "test_log_fixture.h"

#include <regex>
#include <string>
#include <vector>

class ServiceLogTest : public LogFixture {
protected:
    // The lines written since the previous call.
    std::vector<std::string> NewLines()
    {
        const std::vector<std::string> lines = Lines();
        std::vector<std::string> fresh(lines.begin() + static_cast<std::ptrdiff_t>(m_seen), lines.end());
        m_seen = lines.size();
        return fresh;
    }

private:
    size_t m_seen = 0;
};

// A whole line of `levelWord` written from source file `file` whose
// request-id field reads `requestIdField` (such as "0x00000004") and whose
// message is exactly `message`.
inline bool IsLogLine(const std::string& line, const std::string& requestIdField, const std::string& levelWord,
                      const std::string& file, const std::string& message)
{
    const std::regex shape(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}\]\[\d+\]\[0x[0-9a-f]{8}\]\[)" +
                           RegexQuote(requestIdField) + R"(\]\[)" + RegexQuote(levelWord) + R"(\]\[)" +
                           RegexQuote(file) + R"(,\d+\])" + RegexQuote(message));
    return std::regex_match(line, shape);
}

// One expected line: request-id field, level word and message.
struct ExpectedLine {
    std::string requestIdField;
    std::string level;
    std::string message;
};

// The lines match the expected ones from `file`, one for one and in order.
inline ::testing::AssertionResult LinesAre(const std::vector<std::string>& lines,
                                           const std::vector<ExpectedLine>& expected, const std::string& file)
{
    if (lines.size() != expected.size()) {
        auto failure = ::testing::AssertionFailure() << lines.size() << " lines, " << expected.size() << " expected:";
        for (const std::string& line : lines) {
            failure << "\n  " << line;
        }
        return failure;
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        const ExpectedLine& want = expected[i];
        if (!IsLogLine(lines[i], want.requestIdField, want.level, file, want.message)) {
            return ::testing::AssertionFailure() << "line " << i << ": " << lines[i] << "\n  expected ["
                                                 << want.requestIdField << "][" << want.level << "][" << file << ",n]"
                                                 << want.message;
        }
    }
    return ::testing::AssertionSuccess();
}

#endif  // DVK_SERVICE_CHECK_LOG_TEST_UTIL_H
