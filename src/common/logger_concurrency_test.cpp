/*
 * Tests the CLogger singleton under concurrent use. Two threads write numbered, padded INFO lines
 * through writeLines. The first test checks that each line arrives whole, that each thread's
 * numbers come in order and that the time field never goes back. The second repeats Init and
 * SetLogConf, switching the log directory, while the writers log and a third thread reads the
 * directory; it then counts every line across both files.
 */
#include "log_proxy.h"
#include "logger.h"
#include "test_log_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

static void writeLines(int thread, int count)
{
    // Sixty 'x' characters lengthen each line, and the layout regex requires exactly sixty, so a
    // line cut short or joined with another fails to match.
    const std::string padding(60, 'x');
    for (int i = 0; i < count; ++i) {
        DVK_LOG_ID(INFO, "mod", thread) << "t" << thread << " n=" << i << " " << padding;
    }
}

namespace {

class LoggerConcurrencyTest : public LogFixture {};

// The time field of a line, comparable as text.
std::string TimeOf(const std::string& line)
{
    // Position 1 skips the opening '[', and the 26 characters after it are the fixed-width time
    // field, so text order is time order.
    return line.substr(1, 26);
}

TEST_F(LoggerConcurrencyTest, TwoThreadsWriteWholeLinesInOrder)
{
    const int perThread = 20000;
    std::thread a(writeLines, 1, perThread);
    std::thread b(writeLines, 2, perThread);
    a.join();
    b.join();

    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u * perThread);
    const std::regex layout = LineRegex("INFO", R"(mod\]\[writeLines\(\),\d+)", R"(t([12]) n=(\d+) x{60})");
    // The next expected number for each thread, indexed by the thread number 1 or 2 read from the
    // line; index 0 is unused.
    int next[3] = {0, 0, 0};
    std::string previousTime;
    for (const std::string& line : lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, layout)) << line;
        const int thread = std::stoi(match[1]);
        ASSERT_EQ(std::stoi(match[2]), next[thread]) << line;
        ++next[thread];
        // One clock reading per line, taken under the lock: time never
        // goes back from one line to the next.
        ASSERT_GE(TimeOf(line), previousTime) << line;
        previousTime = TimeOf(line);
    }
    EXPECT_EQ(next[1], perThread);
    EXPECT_EQ(next[2], perThread);
}

TEST_F(LoggerConcurrencyTest, InitAndSetLogConfWhileThreadsLog)
{
    const int perThread = 5000;
    std::atomic<bool> stop{false};
    std::thread a(writeLines, 1, perThread);
    std::thread b(writeLines, 2, perThread);
    // Reads the log directory in a loop while Init keeps switching it, and stops only after both
    // writers have joined.
    std::thread reader([&stop] {
        while (!stop) {
            (void)get_log_directory_str();
        }
    });
    CLogger& logger = CLogger::GetInstance();
    const std::string dirs[] = {LogDir(), m_dir / "other"};
    for (int i = 0; i < 2000; ++i) {
        // Alternates between the two directories, with level INFO when i is a multiple of 3 and
        // TRACE otherwise; both levels pass INFO lines. For example, i = 1 gives dirs[1] and
        // TRACE, and i = 3 gives dirs[1] and INFO.
        logger.Init("vadozu.log", dirs[i % 2], (i % 3 == 0) ? INFO : TRACE, 3, 100, false);
        logger.SetLogConf(INFO, 2, 50, true);
    }
    a.join();
    b.join();
    stop = true;
    reader.join();
    // Syncs the logger so that every line is in its file before the files are read back.
    logger.SyncBeforeKill();

    // Every line landed whole in one of the two files.
    const std::regex layout = LineRegex("INFO", R"(mod\]\[writeLines\(\),\d+)", R"(t[12] n=\d+ x{60})");
    size_t total = 0;
    for (const std::string& dir : dirs) {
        for (const std::string& line : SplitLines(ReadWholeFile(dir + "/vadozu.log"))) {
            ASSERT_TRUE(std::regex_match(line, layout)) << line;
            ++total;
        }
    }
    // No line is lost or doubled across the switches: the two files together hold exactly 2 * 5000
    // lines.
    EXPECT_EQ(total, 2u * perThread);
}

}  // namespace
