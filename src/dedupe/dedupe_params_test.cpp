/*
 * Checks the values NewFromConfiguration produces from given "DedupeEngine" text: defaults,
 * constants, derived fields, values inside and outside their ranges, and oversized containers with
 * their single warning. It also checks the lines Dump writes. Each configuration is written to
 * vadozu.conf through ConfigFixture and built into a set owned by a unique_ptr, so none of these
 * tests touches the process's shared set.
 */
#include "dedupe_params.h"

#include "config_test_util.h"
#include "request_id.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

class DedupeParamsTest : public ConfigFixture {
protected:
    // Adds the section header to the given lines. The caller resets ConfigReader when an earlier
    // file may still be loaded.
    std::unique_ptr<DedupeParams> Build(const std::string& conf)
    {
        WriteConf("vadozu.conf", "[DedupeEngine]\n" + conf);
        return std::unique_ptr<DedupeParams>(DedupeParams::NewFromConfiguration());
    }
};

// One check: a configuration text, an accessor for the value, its name for the failure message,
// and the value expected.
struct ParamCase {
    std::string conf;
    std::function<uint32_t(const DedupeParams&)> field;
    const char* fieldName;
    uint32_t expected;
};

// Expands to two initialisers, a lambda and the stringised name, which fill ParamCase's field and
// fieldName.
#define FIELD(name) [](const DedupeParams& p) { return p.name; }, #name
// The same as FIELD, but it calls a member function instead of reading a field.
#define EFFECTIVE(name) [](const DedupeParams& p) { return p.name(); }, #name

TEST_F(DedupeParamsTest, ValuesFollowTheConfiguration)
{
    // Worked numbers: NumberOfHsPerBlock=3 gives 4194304 / 3 = 1398101 with the remainder dropped.
    // ContainerSize=8388608 keeps the configured 8388608 bytes and 4096 segments, but the
    // effective size is 4194304. ContainerSize=33554432 configures 16384 segments, and the
    // effective count is cut to 2048.
    const std::vector<ParamCase> cases = {
        // The defaults, the constants and the values derived from them.
        {"", FIELD(blockSize), 4194304},
        {"", FIELD(maxContainersPerBlock), 4},
        {"", FIELD(containerSize), 4194304},
        {"", FIELD(segmentFixedSize), 0},
        {"", FIELD(segmentAverageSize), 4096},
        {"", FIELD(segmentMinSize), 2048},
        {"", FIELD(segmentMaxSize), 16384},
        {"", FIELD(numberOfHsPerBlock), 4},
        {"", FIELD(indexHSize), 8},
        {"", FIELD(indexHOffset), 4},
        {"", FIELD(maxNumIndexSameH), 2},
        {"", FIELD(maxHandles), 256},
        {"", FIELD(indexCacheSize), 20971520},
        {"", FIELD(minSizeToDefrag), 10485760},
        {"", FIELD(cacheMaxBlocks), 512},
        {"", FIELD(cacheMaxContainers), 1024},
        {"", FIELD(cacheMaxBuffers), 128},
        {"", FIELD(dataSizePerH), 1048576},
        {"", FIELD(maxNumSegmentsPerBlock), 2048},
        {"", FIELD(maxSegmentsInContainer), 2048},
        {"", FIELD(maxThreads), 48},
        {"", FIELD(numberOpenContainers), 1},
        {"", FIELD(dedupelog), 0},
        {"", FIELD(skipWritingData), 0},
        {"", FIELD(useCleanRange), 0},
        {"", FIELD(checkCleanRange), 0},
        {"", FIELD(useContainerCRC), 1},
        {"", EFFECTIVE(EffectiveContainerSize), 4194304},
        {"", EFFECTIVE(EffectiveMaxSegmentsInContainer), 2048},
        // Values inside their ranges are taken.
        {"MinSizeToDefrag=2097152\n", FIELD(minSizeToDefrag), 2097152},
        {"MaxThreads=128\n", FIELD(maxThreads), 128},
        {"NumberOfHsPerBlock=3\n", FIELD(dataSizePerH), 1398101},
        {"DedupeLog=1\n", FIELD(dedupelog), 1},
        {"CacheMaxBuffers=16\n", FIELD(cacheMaxBuffers), 16},
        // The default of MinSizeToDefrag lies outside its own range: a setting
        // can only lower the threshold.
        {"MinSizeToDefrag=4194304\n", FIELD(minSizeToDefrag), 10485760},
        {"MinSizeToDefrag=10485760\n", FIELD(minSizeToDefrag), 10485760},
        // Values outside their ranges, or not numbers, fall back to the defaults.
        {"MaxThreads=200\n", FIELD(maxThreads), 48},
        {"MaxContainersPerBlock=0\n", FIELD(maxContainersPerBlock), 4},
        {"CacheMaxBuffers=2048\n", FIELD(cacheMaxBuffers), 128},
        {"DedupeLog=2\n", FIELD(dedupelog), 0},
        {"UseContainerCRC=-1\n", FIELD(useContainerCRC), 1},
        {"MaxNumberOfHandles=many\n", FIELD(maxHandles), 256},
        {"SegmentMinSize=4096\n", FIELD(segmentMinSize), 2048},
        // A container larger than its buffer is configured but not used.
        {"ContainerSize=8388608\n", FIELD(containerSize), 8388608},
        {"ContainerSize=8388608\n", FIELD(maxSegmentsInContainer), 4096},
        {"ContainerSize=8388608\n", EFFECTIVE(EffectiveContainerSize), 4194304},
        {"ContainerSize=33554432\n", EFFECTIVE(EffectiveMaxSegmentsInContainer), 2048},
    };
    // Cases with the same text share one build. The references that operator[] returns stay valid
    // while the map grows.
    std::map<std::string, std::unique_ptr<DedupeParams>> built;  // one set per configuration
    for (const ParamCase& c : cases) {
        // On the first sight of a text, operator[] inserts an empty pointer, which triggers the
        // build below.
        std::unique_ptr<DedupeParams>& params = built[c.conf];
        if (!params) {
            // Drops the reader's loaded file, so the text Build writes next is read anew.
            ConfigReader::destroy();
            params = Build(c.conf);
            // A failed build ends the whole test here, not just this case.
            ASSERT_NE(params, nullptr);
        }
        // The message names the field and the configuration, so a failure can be traced to one
        // row.
        EXPECT_EQ(c.field(*params), c.expected) << c.fieldName << " with \"" << c.conf << "\"";
    }
}

// Oversized containers must produce exactly one WARN from DedupeSS, with the configured size
// against the 4194304-byte buffer and 2048 segments.
TEST_F(DedupeParamsTest, OversizedContainersAreReportedOnce)
{
    const std::unique_ptr<DedupeParams> params = Build("ContainerSize=8388608\n");
    ASSERT_NE(params, nullptr);
    // Takes a copy of the records before scanning them.
    const std::vector<LogRecord> lines = Records();
    std::vector<std::string> warnings;
    for (const LogRecord& line : lines) {
        if (line.level == "WARN" && line.module == "DedupeSS") {
            warnings.push_back(line.message);
        }
    }
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_EQ(warnings[0],
              "ContainerSize 8388608 does not fit the container buffer of 4194304 bytes and 2048 segments: "
              "containers are filled up to 4194304 bytes and 2048 segments");
}

// The default container fits its buffer, so the build writes no WARN, only its DEBUG line.
TEST_F(DedupeParamsTest, DefaultContainersRaiseNoWarning)
{
    ASSERT_NE(Build(""), nullptr);
    for (const LogRecord& line : Records()) {
        EXPECT_FALSE(line.level == "WARN" && line.module == "DedupeSS") << line.message;
    }
    EXPECT_TRUE(Logged("DEBUG", "DedupeSS", "DeDupe Subsystem param init finished OK"));
}

// The request id is set to a nonzero value during Dump, and each line must still carry 0, because
// Dump logs with an explicit id.
TEST_F(DedupeParamsTest, DumpWritesTwentyFourInfoLinesWithRequestIdZero)
{
    const std::unique_ptr<DedupeParams> params = Build("");
    ASSERT_NE(params, nullptr);
    TSP_RequestID.reset(0x2A);
    // Counts the lines already written, such as the build's DEBUG line, so that only Dump's output
    // is compared.
    const size_t before = Lines().size();
    params->Dump();
    TSP_RequestID.reset(0);

    const std::vector<std::string> expected = {
        " blockSize=4194304",        " maxContainersPerBlock=4",   " containerSize=4194304",
        " segmentFixedSize=0",       " segmentAverageSize=4096",   " segmentMinSize=2048",
        " segmentMaxSize=16384",     " numberOfHsPerBlock=4",      " indexHSize=8",
        " maxNumIndexSameH=2",       " maxHandles=256",            " indexCacheSize=20971520",
        " minSizeToDefrag=10485760", " cacheMaxBlocks=512",        " cacheMaxContainers=1024",
        " cacheMaxBuffers=128",      " dataSizePerH=1048576",      " maxNumSegmentsPerBlock=2048",
        " maxSegmentsInContainer=2048", " numberOpenContainers=1", " dedupelog=0",
        " UseCleanRange=0",          " checkCleanRange=0",         " useContainerCRC=1",
    };
    const std::vector<LogRecord> lines = Records();
    // Dump must add exactly 24 lines and nothing else.
    ASSERT_EQ(lines.size(), before + expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const LogRecord& line = lines[before + i];
        EXPECT_EQ(line.level, "INFO");
        EXPECT_EQ(line.module, "DedupeSS");
        EXPECT_EQ(line.requestId, 0U);
        EXPECT_EQ(line.message, expected[i]);
    }
}

}  // namespace
