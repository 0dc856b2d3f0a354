// The process's parameter set: every test runs in a process of its own.
#include "block_format.h"
#include "dedupe_params.h"

#include "config_test_util.h"

#include <gtest/gtest.h>

namespace {

// Counts the records of one level from the DedupeSS module whose message matches exactly.
class DedupeParamsAllocTest : public ConfigFixture {
protected:
    int CountLines(const std::string& level, const std::string& message) const
    {
        int count = 0;
        for (const LogRecord& line : Records()) {
            count += line.level == level && line.module == "DedupeSS" && line.message == message ? 1 : 0;
        }
        return count;
    }
};

// After the file changes and the reader is reset, a second Alloc must still return the first set
// with its first values, and the set must have been built once.
TEST_F(DedupeParamsAllocTest, SecondAllocKeepsTheFirstValues)
{
    WriteConf("vadozu.conf", "[DedupeEngine]\nMaxThreads=64\n");
    DedupeParams* first = DedupeParams::Alloc();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->maxThreads, 64U);

    WriteConf("vadozu.conf", "[DedupeEngine]\nMaxThreads=100\n");
    ConfigReader::destroy();
    // Confirms that the reader now sees 100, so the unchanged maxThreads can only come from the
    // kept set.
    ASSERT_EQ(ConfigReader::getInt("DedupeEngine", "MaxThreads", true), 100);
    EXPECT_EQ(DedupeParams::Alloc(), first);
    EXPECT_EQ(DedupeParams::GetInstance(), first);
    EXPECT_EQ(first->maxThreads, 64U);
    EXPECT_EQ(CountLines("DEBUG", "DeDupe Subsystem param init finished OK"), 1);
    EXPECT_EQ(CountLines("ERR", "DedupeParams::Alloc is called automatically"), 0);
}

// With no prior Alloc, the first GetInstance builds the set and writes the error line once. Later
// calls of either function take the published pointer.
TEST_F(DedupeParamsAllocTest, GetInstanceBuildsOnFirstUseWithOneErrorLine)
{
    DedupeParams* params = DedupeParams::GetInstance();
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(DedupeParams::GetInstance(), params);
    EXPECT_EQ(DedupeParams::Alloc(), params);
    EXPECT_EQ(params->blockSize, kBlockSize);
    EXPECT_EQ(CountLines("ERR", "DedupeParams::Alloc is called automatically"), 1);
    EXPECT_EQ(CountLines("DEBUG", "DeDupe Subsystem param init finished OK"), 1);
}

}  // namespace
