// The reader's facade, and the writer, when the reader cannot be allocated.
// Its own program: it replaces the non-throwing operator new.
#include "config_reader.h"

#include "config_test_util.h"
#include "config_writer.h"
#include "config_writer_test_util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <new>

namespace {
// While this is true, every non-throwing new in the program fails, including the one that
// instance() uses to build the reader.
std::atomic<bool> g_failNothrowNew{false};
}  // namespace

// This replaces the global non-throwing operator new for the whole test program; when the flag is
// false it forwards to the throwing form and turns bad_alloc into nullptr.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (g_failNothrowNew.load()) {
        return nullptr;
    }
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

namespace {

using ::testing::Contains;

using ConfigNoMemoryTest = ConfigFixture;

TEST_F(ConfigNoMemoryTest, FacadeAnswersWithoutAReader)
{
    g_failNothrowNew = true;
    // The null result is stored, so each later call tries to allocate again.
    EXPECT_EQ(ConfigReaderImpl::instance(), nullptr);
    // Without a reader, getInt gives -1, getString gives "", getUint maps the -1 to 0, and
    // checkConfigInfo gives false and leaves isInt as it was.
    EXPECT_EQ(ConfigReader::getInt("General", "LogLevel", true), -1);
    EXPECT_EQ(ConfigReader::getString("General", "VadOZULogPath", true), "");
    EXPECT_EQ(ConfigReader::getUint("General", "LogLevel"), 0u);
    bool isInt = true;
    EXPECT_FALSE(ConfigReader::checkConfigInfo("General", "LogLevel", "3", isInt));
    EXPECT_TRUE(isInt);
    EXPECT_EQ(ConfigReader::getConfigVersion(), "");
    // Registration does nothing when there is no reader.
    ConfigReader::setIntConfigInfo("Extra", "Number", 0, 1, 1);
    g_failNothrowNew = false;

    EXPECT_THAT(Records(), Contains(Line("ERR", "new ConfigReaderImpl failed")));
    // The next read tries again.
    EXPECT_EQ(ConfigReader::getInt("General", "LogLevel", true), 2);
}

TEST_F(ConfigNoMemoryTest, WriterSucceedsWithoutAReaderToRefresh)
{
    REQUIRE_SERVICE_ACCOUNT();
    WriteConf("txcconf.ini", "[General]\nLogLevel=1\n");
    g_failNothrowNew = true;
    // The write runs while allocation fails, so when it goes to refresh there is no reader to
    // find.
    const WRITE_CONFIG_RC_E rc =
        ConfigWriter::writeConfig({ConfigWriteValue("General", "LogLevel", "3", CONFIG_ITEM_VALUE_TYPE_INT)});
    g_failNothrowNew = false;
    // The files hold the new value, which a reader built later reads.
    EXPECT_EQ(rc, WRITE_CONFIG_OK);
    EXPECT_EQ(ReadWholeFile(ConfPath("txcconf.ini")), "[General]\nLogLevel=3\n");
    EXPECT_THAT(Records(), Contains(Line("WARN", "No config reader to refresh.", "ConfigWriter")));
    // With the flag cleared, this read builds a reader, which reads the file as it was written.
    EXPECT_EQ(ConfigReader::getInt("General", "LogLevel", true), 3);
}

}  // namespace
