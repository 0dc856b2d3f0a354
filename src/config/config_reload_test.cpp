/*
 * Checks reloading against real files in the fixture's conf directory. A changed file must be
 * picked up without the test calling refresh, its LogLevel must reach the logger, and the reload
 * must be logged. While the test drives refresh directly and registers items, two reader threads
 * must never see a value that neither file version held. The fixture destroys the reader after
 * each test, so each test starts from a fresh reader.
 */
#include "config_reader.h"

#include "config_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using ConfigReloadTest = ConfigFixture;

TEST_F(ConfigReloadTest, ChangedFileIsReloadedAndLogSettingsApplied)
{
    // Both writes may fall in the same second, so the times are set to past and past + 1 to make
    // the change visible to a check of modification times.
    const time_t past = time(nullptr) - 100;
    WriteWholeFile(ConfPath("txcconf.ini"), "[General]\nReadConfInterval=1\n");
    WriteWholeFile(ConfPath("privateconf.ini"), "[General]\nLogLevel=1\n");
    SetModifyTime(ConfPath("privateconf.ini"), past);
    ASSERT_EQ(ConfigReader::getInt("General", "LogLevel", true), 1);

    WriteWholeFile(ConfPath("privateconf.ini"), "[General]\nLogLevel=4\n");
    SetModifyTime(ConfPath("privateconf.ini"), past + 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // Polls every 20 ms for at most 3 seconds instead of sleeping a fixed time, since the reload
    // comes from the reader itself with ReadConfInterval=1.
    while (ConfigReader::getInt("General", "LogLevel", true) != 4 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(ConfigReader::getInt("General", "LogLevel", true), 4);

    // The reader hands the new level to the logger right after the reload.
    for (int i = 0; i < 100 && CLogger::GetInstance().IsEnabled(WARN); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(CLogger::GetInstance().IsEnabled(WARN));
    EXPECT_TRUE(CLogger::GetInstance().IsEnabled(ERR));
    const std::regex reloadLine =
        LineRegex("INFO", R"(ConfigValue\]\[ConfigReaderImpl::refresh\(\),\d+)",
                  RegexQuote("Find config file is modifyed. path=" + ConfPath("privateconf.ini") + "."));
    bool found = false;
    for (const std::string& line : Lines()) {
        found = found || std::regex_match(line, reloadLine);
    }
    EXPECT_TRUE(found);
}

// Readers must only ever see the whole old or the whole new value while
// reloads replace them.
TEST_F(ConfigReloadTest, ReadersSeeOldOrNewValueDuringReloads)
{
    // The lengths differ, so a mixed or partly copied name would equal neither.
    const std::string nameA(300, 'a');
    const std::string nameB(17, 'b');
    const std::string path = ConfPath("privateconf.ini");
    WriteWholeFile(path, "[General]\nMicroServiceName=" + nameA + "\nLogCount=10\n");
    ConfigReaderImpl* reader = ConfigReaderImpl::instance();
    ASSERT_NE(reader, nullptr);
    CLogger::GetInstance().SetLogConf(CRIT, 5, 100, false);

    std::atomic<bool> done{false};
    std::atomic<int> badReads{0};
    auto readLoop = [&] {
        while (!done.load()) {
            const std::string name = ConfigReader::getString("General", "MicroServiceName", true);
            const int count = ConfigReader::getInt("General", "LogCount", true);
            // Name and count come from two calls and may come from different snapshots; only a
            // value that neither version held counts as bad.
            if ((name != nameA && name != nameB) || (count != 10 && count != 20)) {
                ++badReads;
            }
        }
    };
    std::thread first(readLoop);
    std::thread second(readLoop);
    for (int i = 0; i < 200; ++i) {
        // Even rounds write B, so the last round (i = 199) leaves A, which is what the final read
        // expects.
        const bool useB = i % 2 == 0;
        WriteWholeFile(path, "[General]\nMicroServiceName=" + (useB ? nameB : nameA) +
                                 "\nLogCount=" + (useB ? "20" : "10") + "\n");
        reader->refresh(std::vector<std::string>{path});
        // Registrations publish new snapshots too.
        ConfigReader::setIntConfigInfo("Stress", "Item" + std::to_string(i), 0, 1, 0);
    }
    done = true;
    first.join();
    second.join();
    EXPECT_EQ(badReads.load(), 0);
    EXPECT_EQ(ConfigReader::getString("General", "MicroServiceName", true), nameA);
}

}  // namespace
