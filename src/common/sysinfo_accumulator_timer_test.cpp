/*
 * Tests the system resource sampler by giving its shell probes fixed outputs: fake vmstat, free
 * and df scripts sit in a directory put first on PATH, and a bandwidth script is written beside
 * the test program. Each probe is called directly on a sampler whose event loop never runs, so no
 * timer cycle ever fires. Each case checks the reading and only the ERR lines it added. The cycle
 * tests call Call_func and read the registry's sysinfo accumulators back by name, checking that a
 * second cycle replaces the first. One test runs the machine's real tools and checks only ranges.
 */
#include "sysinfo_accumulator_timer.h"

#include "test_log_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// Writes an executable shell script, replacing any earlier one at once.
void WriteScript(const std::string& path, const std::string& body)
{
    // Renaming over `path` swaps the whole file in one step, so a probe never runs a half-written
    // script; the permissions make it runnable by its owner only.
    const std::string temporary = path + ".new";
    WriteWholeFile(temporary, "#!/bin/sh\n" + body);
    std::filesystem::permissions(temporary, std::filesystem::perms::owner_all);
    std::filesystem::rename(temporary, path);
}

// vmstat's output with the given idle percentage in its second sample.
std::string VmstatScript(const std::string& idle)
{
    // The CPU probe keeps only tokens that hold a digit. Header lines carry none, and the first
    // sample gives 17, so `idle`, the second sample's 15th number, is the 32nd.
    return "echo 'procs -----------memory---------- ---swap-- -----io---- -system-- ------cpu-----'\n"
           "echo ' r  b   swpd   free   buff  cache   si   so    bi    bo   in   cs us sy id wa st'\n"
           "echo ' 1  0      0 100000  2000 300000    0    0     5     6   70   80  5  6 88  1  0'\n"
           "echo ' 2  0      0 100001  2001 300001    0    0     5     6   71   81  1  2 " +
           idle + "  0  0'\n";
}

// procps 3 "free" output whose buffers/cache line reports `used` KiB in use.
std::string FreeScript(unsigned long long used)
{
    // The probe reads the third field of the buffers/cache line, here `used`, and divides it by
    // the real MemTotal: used = total / 4 prints 250.
    return "echo '              total       used       free     shared    buffers     cached'\n"
           "echo 'Mem:       1000000     900000     100000          0      10000     20000'\n"
           "echo '-/+ buffers/cache:     " +
           std::to_string(used) + "     100000'\n";
}

std::string DfScript(const std::string& usePercent)
{
    // The probe takes df's second line and its fifth field, then drops what follows '%'. "85%"
    // gives 85, while "-" stays "-" and fails the pattern.
    return "echo 'Filesystem      Size  Used Avail Use% Mounted on'\n"
           "echo '/dev/sda1        20G   17G  3.0G  " +
           usePercent + " /'\n";
}

unsigned long long MemTotalKiB()
{
    std::ifstream meminfo("/proc/meminfo");
    std::string name;
    unsigned long long value = 0;
    // Reads name and value pairs, and ignore skips the unit at the end of each line. Returns 0
    // when MemTotal is absent or a line fails to parse, and the caller asserts against that.
    while (meminfo >> name >> value) {
        if (name == "MemTotal:") {
            return value;
        }
        meminfo.ignore(256, '\n');
    }
    return 0;
}

std::string BandwidthScriptPath()
{
    // The running test program's directory plus the script's relative path, matching the place
    // beside the host program that the sampler runs.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/bin/BandwidthUtilization.sh";
}

// The samples of scope "sysinfo" by accumulator name.
std::map<std::string, AccumulatorMsg> SysinfoSamples()
{
    std::vector<AccumulatorMsg> samples;
    StatisticsReporter::getInstance()->GetAccumulators(samples);
    std::map<std::string, AccumulatorMsg> byName;
    for (const AccumulatorMsg& sample : samples) {
        if (sample.accumulatorscope() == SYSINFO_SCOPE) {
            // A name seen twice would mean an earlier cycle's accumulator stayed registered, and
            // the map would hide it, so the check is made here.
            EXPECT_EQ(0u, byName.count(sample.accumulatorname())) << "twice: " << sample.accumulatorname();
            byName[sample.accumulatorname()] = sample;
        }
    }
    return byName;
}

class SysInfoSamplerTest : public LogFixture {
protected:
    // ERR lines of the sampler's own module.
    std::vector<std::string> Errors() const
    {
        std::vector<std::string> errors;
        for (const LogRecord& record : Records()) {
            // Only the sampler's module counts, so ERR lines from other code cannot shift the
            // per-case counts.
            if (record.level == "ERR" && record.module == "StatisticSS") {
                errors.push_back(record.message);
            }
        }
        return errors;
    }

    boost::asio::io_context m_loop;  // never run: the tests call the cycle directly
};

// The system tools answer with fixed outputs from a directory put first on PATH.
class FakeToolsTest : public SysInfoSamplerTest {
protected:
    void SetUp() override
    {
        SysInfoSamplerTest::SetUp();
        // PATH may be unset. The fakes go first, so the probes' bare vmstat, free and df find
        // them, while tr, grep, sed, awk and the rest still come from the system.
        const char* path = getenv("PATH");
        m_path = path != nullptr ? path : "";
        std::filesystem::create_directories(ToolPath(""));
        setenv("PATH", (ToolPath("") + ":" + m_path).c_str(), 1);
    }
    void TearDown() override
    {
        // Restored so that later tests run the real tools.
        setenv("PATH", m_path.c_str(), 1);
        SysInfoSamplerTest::TearDown();
    }
    std::string ToolPath(const std::string& name) const
    {
        return m_dir / ("tools/" + name);
    }
    void FakeTool(const std::string& name, const std::string& body) const
    {
        WriteScript(ToolPath(name), body);
    }

    std::string m_path;
};

TEST_F(FakeToolsTest, ProbesTurnTheFirstOutputLineIntoTheirReading)
{
    SysInfoAccumulatorTimer sampler(m_loop);
    const unsigned long long total = MemTotalKiB();
    ASSERT_GT(total, 0u);
    // Worked readings: idle 97 gives 10 * (100 - 97) = 30 and idle 0 gives 1000. Used = total
    // prints 1000, four digits, so the memory pattern fails; "9.5" fails the integer pattern.
    const struct {
        const char* tool;
        std::string body;
        void (SysInfoAccumulatorTimer::*probe)(double&);
        double reading;
        std::string error;  // the one ERR line expected, or none
    } cases[] = {
        {"vmstat", VmstatScript("97"), &SysInfoAccumulatorTimer::CalculateCpuRate, 30, ""},
        {"vmstat", VmstatScript("100"), &SysInfoAccumulatorTimer::CalculateCpuRate, 0, ""},
        {"vmstat", VmstatScript("0"), &SysInfoAccumulatorTimer::CalculateCpuRate, 1000, ""},
        {"vmstat", VmstatScript("9.5"), &SysInfoAccumulatorTimer::CalculateCpuRate, 0, "cpu rate = 9.5"},
        {"free", FreeScript(total / 4), &SysInfoAccumulatorTimer::CalculateMemoryRate,
         static_cast<double>(total / 4 * 1000 / total), ""},
        {"free", FreeScript(total), &SysInfoAccumulatorTimer::CalculateMemoryRate, 0, "memory rate = 1000"},
        {"df", DfScript("85%"), &SysInfoAccumulatorTimer::CalculateRootPartition, 85, ""},
        {"df", DfScript("100%"), &SysInfoAccumulatorTimer::CalculateRootPartition, 100, ""},
        {"df", DfScript("-"), &SysInfoAccumulatorTimer::CalculateRootPartition, 0, "RootPartition rate = -"},
    };
    // The sampler is shared by all cases, so this counts the ERR lines already seen and each case
    // compares only the lines it added.
    size_t errorsBefore = 0;
    for (const auto& c : cases) {
        // The parentheses make the right side a std::string first; adding two character pointers
        // would not compile.
        SCOPED_TRACE(c.tool + (": " + c.body));
        FakeTool(c.tool, c.body);
        // Starting at -1 shows that a failed probe writes 0 rather than leaving the reading alone.
        double reading = -1;
        (sampler.*c.probe)(reading);
        EXPECT_EQ(c.reading, reading);
        const std::vector<std::string> errors = Errors();
        const std::vector<std::string> added(errors.begin() + errorsBefore, errors.end());
        EXPECT_EQ(c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error}, added);
        errorsBefore = errors.size();
    }
}

TEST_F(FakeToolsTest, ACommandWritingOnlyToStandardErrorReadsZero)
{
    // Nothing reaches standard output, so the probe logs its text alone, then once more for each
    // standard-error line, and reads 0.
    FakeTool("df", "echo 'df: cannot read table of mounted file systems' >&2\necho 'df: second' >&2\nexit 1\n");
    SysInfoAccumulatorTimer sampler(m_loop);
    double reading = -1;
    sampler.CalculateRootPartition(reading);
    EXPECT_EQ(0, reading);
    const std::string text = "RootPartition:query command can't get data ";
    EXPECT_EQ((std::vector<std::string>{text, text + "df: cannot read table of mounted file systems",
                                        text + "df: second"}),
              Errors());
}

TEST_F(FakeToolsTest, EachCycleReplacesThePreviousCyclesAccumulators)
{
    FakeTool("vmstat", VmstatScript("97"));
    FakeTool("df", DfScript("85%"));
    // In-use memory of 0 prints 0, so the memory reading is 0 in both cycles.
    FakeTool("free", FreeScript(0));
    SysInfoAccumulatorTimer sampler(m_loop);
    const std::vector<std::string> names = {"bandwidth utilization", "cpu utilization", "memory utilization",
                                            "root partition utilization"};

    sampler.Call_func();
    // A copy of the first cycle's samples, left non-const for operator[]; the second cycle must
    // leave it unchanged.
    std::map<std::string, AccumulatorMsg> first = SysinfoSamples();
    ASSERT_EQ(4u, first.size());
    // Changed outputs show that the registered values are the second cycle's: idle 60 gives 10 *
    // (100 - 60) = 400.
    FakeTool("vmstat", VmstatScript("60"));
    FakeTool("df", DfScript("7%"));
    sampler.Call_func();

    // Four, not eight: the second cycle's readings alone.
    const std::map<std::string, AccumulatorMsg> second = SysinfoSamples();
    std::vector<std::string> listed;
    for (const auto& [name, sample] : second) {
        listed.push_back(name);
        EXPECT_EQ(1u, sample.count()) << name;
        EXPECT_EQ(ACCUMULATOR_SCOPE_GENERAL_CONTEXT, sample.accumulatorscopetype()) << name;
    }
    // The map lists names in sorted order, so `names` is sorted too; equal lists mean exactly
    // these four, each once.
    EXPECT_EQ(names, listed);
    EXPECT_EQ(30, first["cpu utilization"].value());
    EXPECT_EQ(400, second.at("cpu utilization").value());
    EXPECT_EQ(0, second.at("memory utilization").value());
    EXPECT_EQ(7, second.at("root partition utilization").value());
}

TEST_F(SysInfoSamplerTest, BandwidthScriptBesideTheProgramIsCappedAndChecked)
{
    const std::string script = BandwidthScriptPath();
    // The directory beside the program may not exist yet.
    std::filesystem::create_directories(std::filesystem::path(script).parent_path());
    SysInfoAccumulatorTimer sampler(m_loop);
    // Four digits pass the pattern, and 1500 and 9999 are capped to 1000. Five digits or a sign
    // fail it and read 0.
    const struct {
        const char* printed;
        double reading;
        std::string error;
    } cases[] = {
        {"0", 0, ""},
        {"7", 7, ""},
        {"1000", 1000, ""},
        {"1500", 1000, ""},
        {"9999", 1000, ""},
        {"12345", 0, "bandwidth rate = 12345"},
        {"-5", 0, "bandwidth rate = -5"},
    };
    size_t errorsBefore = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printed);
        // The second echo shows that only the first line counts.
        WriteScript(script, std::string("echo ") + c.printed + "\necho 3\n");
        double reading = -1;
        sampler.CalculateBandwidthRate(reading);
        EXPECT_EQ(c.reading, reading);
        const std::vector<std::string> errors = Errors();
        EXPECT_EQ(c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error},
                  std::vector<std::string>(errors.begin() + errorsBefore, errors.end()));
        errorsBefore = errors.size();
    }

    // With the script gone, sh prints nothing on standard output. Only the first added ERR line is
    // checked, because the standard-error lines that follow come from sh.
    std::filesystem::remove(script);
    double reading = -1;
    sampler.CalculateBandwidthRate(reading);
    EXPECT_EQ(0, reading);
    const std::vector<std::string> errors = Errors();
    ASSERT_GT(errors.size(), errorsBefore);
    EXPECT_EQ("bandwidth:query command can't get data ", errors[errorsBefore]);
}

// One cycle over the machine's own tools (vmstat takes two seconds).
TEST_F(SysInfoSamplerTest, OneCycleOverTheSystemToolsPublishesFourReadings)
{
    SysInfoAccumulatorTimer sampler(m_loop);
    sampler.Call_func();

    const std::map<std::string, AccumulatorMsg> samples = SysinfoSamples();
    ASSERT_EQ(4u, samples.size());
    for (const auto& [name, sample] : samples) {
        EXPECT_EQ(1u, sample.count()) << name;
    }
    const double cpu = samples.at("cpu utilization").value();
    EXPECT_GE(cpu, 0);
    EXPECT_LE(cpu, 1000);
    const double root = samples.at("root partition utilization").value();
    EXPECT_GE(root, 0);
    EXPECT_LE(root, 100);
    const double bandwidth = samples.at("bandwidth utilization").value();
    EXPECT_GE(bandwidth, 0);
    EXPECT_LE(bandwidth, 1000);
    // procps 4 prints no buffers/cache line, so the memory probe has no number.
    EXPECT_EQ(0, samples.at("memory utilization").value());
    const std::vector<std::string> errors = Errors();
    // The command prints an empty line, which fails the pattern, so the ERR line is the bare
    // prefix.
    EXPECT_NE(std::find(errors.begin(), errors.end(), "memory rate = "), errors.end());
}

TEST(SysInfoMatchRegex, MatchesTheWholeValueOnly)
{
    EXPECT_TRUE(SysInfoAccumulatorTimer::MatchRegex("97", R"(^\d{1,3}$)"));
    EXPECT_FALSE(SysInfoAccumulatorTimer::MatchRegex("1000", R"(^\d{1,3}$)"));
    // The pattern has no anchors, yet the trailing space still fails, because regex_match needs
    // the whole value to match.
    EXPECT_FALSE(SysInfoAccumulatorTimer::MatchRegex("97 ", R"(\d{1,3})"));
}

}  // namespace
