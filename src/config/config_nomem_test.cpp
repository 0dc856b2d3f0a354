// The reader's facade when the reader cannot be allocated. Its own program:
// it replaces the non-throwing operator new.
#include "config_reader.h"

#include "config_test_util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <new>

namespace {
std::atomic<bool> g_failNothrowNew{false};
}  // namespace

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
    EXPECT_EQ(ConfigReaderImpl::instance(), nullptr);
    EXPECT_EQ(ConfigReader::getInt("General", "LogLevel", true), -1);
    EXPECT_EQ(ConfigReader::getString("General", "VadOZULogPath", true), "");
    EXPECT_EQ(ConfigReader::getUint("General", "LogLevel"), 0u);
    bool isInt = true;
    EXPECT_FALSE(ConfigReader::checkConfigInfo("General", "LogLevel", "3", isInt));
    EXPECT_TRUE(isInt);
    EXPECT_EQ(ConfigReader::getConfigVersion(), "");
    ConfigReader::setIntConfigInfo("Extra", "Number", 0, 1, 1);
    g_failNothrowNew = false;

    EXPECT_THAT(Records(), Contains(Line("ERR", "new ConfigReaderImpl failed")));
    // The next read tries again.
    EXPECT_EQ(ConfigReader::getInt("General", "LogLevel", true), 2);
}

}  // namespace
