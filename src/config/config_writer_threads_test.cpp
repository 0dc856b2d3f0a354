// Change requests from many threads while others read the configuration.
#include "config_writer.h"

#include "config_test_util.h"
#include "config_writer_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using ConfigWriterThreadsTest = ConfigFixture;

struct Item {
    const char* section;
    const char* key;
};

// Integer items whose ranges hold 1 to 1 + kRounds.
const Item kItems[] = {
    {"General", "LogCount"},
    {"General", "LogMaxSize"},
    {"BackupNode", "S3ConnectionTimeOut"},
    {"BackupNode", "S3Timeout"},
};
constexpr int kRounds = 5;

// The configuration file with every item at `value`.
std::string FileWith(int value)
{
    const std::string v = std::to_string(value);
    return "[General]\nLogCount=" + v + "\nLogMaxSize=" + v + "\n[BackupNode]\nS3ConnectionTimeOut=" + v +
           "\nS3Timeout=" + v + "\n";
}

TEST_F(ConfigWriterThreadsTest, RequestsRunOneAtATimeWhileReadersRead)
{
    REQUIRE_SERVICE_ACCOUNT();
    InitLogger(CRIT);  // each refresh logs every item left at its default
    WriteConf("txcconf.ini", FileWith(1));
    for (const Item& item : kItems) {
        ASSERT_EQ(ConfigReader::getInt(item.section, item.key, true), 1);
    }

    // One writer per item; each request re-reads the files, so a request
    // that overlapped another would lose that one's change.
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (const Item& item : kItems) {
        writers.emplace_back([&item, &failures] {
            for (int round = 1; round <= kRounds; ++round) {
                const ConfigWriteValue change(item.section, item.key, std::uint64_t(1 + round),
                                              CONFIG_ITEM_VALUE_TYPE_INT);
                if (ConfigWriter::writeConfig({change}) != WRITE_CONFIG_OK) {
                    ++failures;
                }
            }
        });
    }
    // Requests refresh the reader in the order they ran: a reader never sees
    // a value go back.
    std::atomic<bool> writing{true};
    std::atomic<int> wrongReads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&writing, &wrongReads] {
            std::vector<int> last(std::size(kItems), 1);
            while (writing.load()) {
                for (size_t i = 0; i < std::size(kItems); ++i) {
                    const int value = ConfigReader::getInt(kItems[i].section, kItems[i].key, true);
                    if (value < last[i] || value > 1 + kRounds) {
                        ++wrongReads;
                    }
                    last[i] = value;
                }
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    writing = false;
    for (std::thread& reader : readers) {
        reader.join();
    }

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(wrongReads.load(), 0);
    for (const Item& item : kItems) {
        EXPECT_EQ(ConfigReader::getInt(item.section, item.key, true), 1 + kRounds) << item.key;
    }
    EXPECT_EQ(ReadWholeFile(ConfPath("txcconf.ini")), FileWith(1 + kRounds));
    EXPECT_FALSE(Exists(ConfPath("tmp_txcconf.ini")));
}

}  // namespace
