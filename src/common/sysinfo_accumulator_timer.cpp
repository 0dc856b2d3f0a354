#include "sysinfo_accumulator_timer.h"

#include "config_source.h"
#include "log_proxy.h"
#include "process_util.h"
#include "shell_cmd.h"

#include <boost/regex.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

const char* const SYSINFO_SCOPE = "sysinfo";

namespace {

// Module word of the probes' command lines.
const char* const COMMAND_MODULE = "sysinfo statistics";
const mp_int64 FIRST_CYCLE_DELAY = 30;  // seconds
const mp_int64 CYCLE_GAP = 10;          // seconds added to the interval
const double MAX_BANDWIDTH = 1000;

// One probe: a command whose first output line, matched whole by `pattern`,
// is the number the probe reads.
struct Probe {
    const char* command;
    const char* pattern;
    const char* noOutputText;
    const char* noMatchText;
};

// The idle percentage of vmstat's second sample: its 32nd numeric field.
const Probe CPU_PROBE = {R"(vmstat 2 2 |tr [:blank:] \\\n | grep [0-9] |sed -n '32p')", R"(^\d{1,3}$)",
                         "cpu:query command can't get data ", "cpu rate = "};
// Memory in use without buffers and cache, in tenths of the total.
const Probe MEMORY_PROBE = {
    R"cmd(t=$(cat /proc/meminfo |grep 'MemTotal' | awk '{print $2}'); u=$(free  |grep 'buffers/cache' | awk '{print $3}'); R=$(expr $u \* 1000 / $t); echo "$R";)cmd",
    R"(^\d{1,3}$)", "memory:query command can't get data ", "memory rate = "};
// The script's path comes from where the host program lies, so it goes in as
// a checked, quoted parameter rather than as part of the command text.
const Probe BANDWIDTH_PROBE = {"sh '?'", R"(^\d{1,4}$)", "bandwidth:query command can't get data ",
                               "bandwidth rate = "};
const char* const BANDWIDTH_SCRIPT = "/bin/BandwidthUtilization.sh";
// Use percentage of the first file system that df lists.
const Probe ROOT_PARTITION_PROBE = {R"(df -h |sed -n 2p |awk -F' ' '{print $5}' | awk -F'%' '{print $1}')",
                                    R"(^\d{1,3}$)", "RootPartition:query command can't get data ",
                                    "RootPartition rate = "};

// The probe's number; false after its ERR lines when the command printed
// nothing or a first line of another shape.
bool RunProbe(const Probe& probe, const std::vector<mp_string>& params, double& number)
{
    std::vector<mp_string> stdOut;
    std::vector<mp_string> stdErr;
    (void)runShellCmdWithOutput(TRACE, COMMAND_MODULE, 0, probe.command, params, stdOut, stdErr, true);
    if (stdOut.empty()) {
        DVK_LOG_ID(ERR, STATISTIC, 0) << probe.noOutputText;
        for (const mp_string& line : stdErr) {
            DVK_LOG_ID(ERR, STATISTIC, 0) << probe.noOutputText << line;
        }
        return false;
    }
    const mp_string& line = stdOut.front();
    if (!SysInfoAccumulatorTimer::MatchRegex(line, probe.pattern)) {
        DVK_LOG_ID(ERR, STATISTIC, 0) << probe.noMatchText << line;
        return false;
    }
    number = std::strtod(line.c_str(), nullptr);
    return true;
}

}  // namespace

SysInfoAccumulatorTimer::SysInfoAccumulatorTimer(boost::asio::io_context& loop)
    : m_interval(ReadConfigInt(CONFIG_SECTION_BACKUPNODE, CONFIG_KEY_COLLECT_SYSINFO_INTERVAL)), m_timer(loop)
{
    ArmTimer(FIRST_CYCLE_DELAY);
}

void SysInfoAccumulatorTimer::ArmTimer(mp_int64 seconds)
{
    m_timer.expires_after(std::chrono::seconds(seconds));
    m_timer.async_wait([this](const boost::system::error_code&) { Call_func(); });
}

void SysInfoAccumulatorTimer::Call_func()
{
    double cpu = 0;
    double memory = 0;
    double bandwidth = 0;
    double rootPartition = 0;
    CalculateCpuRate(cpu);
    CalculateMemoryRate(memory);
    CalculateBandwidthRate(bandwidth);
    CalculateRootPartition(rootPartition);

    const std::shared_ptr<Accumulator> previous[] = {cpuAcc, memoryAcc, bandwidthAcc, rootpartitionAcc};
    StatisticsReporter* registry = StatisticsReporter::getInstance();
    cpuAcc = registry->RegisterAccumulator(ACCUMULATOR_SCOPE_GENERAL_CONTEXT, SYSINFO_SCOPE, "cpu utilization");
    memoryAcc = registry->RegisterAccumulator(ACCUMULATOR_SCOPE_GENERAL_CONTEXT, SYSINFO_SCOPE, "memory utilization");
    bandwidthAcc =
        registry->RegisterAccumulator(ACCUMULATOR_SCOPE_GENERAL_CONTEXT, SYSINFO_SCOPE, "bandwidth utilization");
    rootpartitionAcc =
        registry->RegisterAccumulator(ACCUMULATOR_SCOPE_GENERAL_CONTEXT, SYSINFO_SCOPE, "root partition utilization");

    const struct {
        const std::shared_ptr<Accumulator>& accumulator;
        const char* member;
        double reading;
    } published[] = {{cpuAcc, "cpuAcc", cpu},
                     {memoryAcc, "memoryAcc", memory},
                     {bandwidthAcc, "bandwidthAcc", bandwidth},
                     {rootpartitionAcc, "rootpartitionAcc", rootPartition}};
    for (const auto& item : published) {
        if (!item.accumulator) {
            DVK_LOG_ID(ERR, STATISTIC, 0) << "This pointer " << item.member << " is null.";
            return;
        }
    }
    for (const auto& item : published) {
        item.accumulator->SetValue(item.reading);
        item.accumulator->SetCount(1);
    }
    // Only the latest readings stay registered; keeping every cycle's would
    // grow the registry by four accumulators a cycle for as long as it runs.
    for (const std::shared_ptr<Accumulator>& accumulator : previous) {
        if (accumulator) {
            registry->UnregisterAccumulator(SYSINFO_SCOPE, accumulator);
        }
    }
    ArmTimer(m_interval + CYCLE_GAP);
}

void SysInfoAccumulatorTimer::CalculateCpuRate(double& rate)
{
    rate = 0;
    double idle = 0;
    if (RunProbe(CPU_PROBE, {}, idle)) {
        rate = 10 * (100 - idle);
    }
}

void SysInfoAccumulatorTimer::CalculateMemoryRate(double& rate)
{
    rate = 0;
    (void)RunProbe(MEMORY_PROBE, {}, rate);
}

void SysInfoAccumulatorTimer::CalculateBandwidthRate(double& rate)
{
    rate = 0;
    mp_string directory;
    getCurrentFilePath(directory, STATISTIC, 0);
    double used = 0;
    if (RunProbe(BANDWIDTH_PROBE, {directory + BANDWIDTH_SCRIPT}, used)) {
        rate = std::min(used, MAX_BANDWIDTH);
    }
}

void SysInfoAccumulatorTimer::CalculateRootPartition(double& rate)
{
    rate = 0;
    (void)RunProbe(ROOT_PARTITION_PROBE, {}, rate);
}

bool SysInfoAccumulatorTimer::MatchRegex(mp_string value, mp_string pattern)
{
    return boost::regex_match(value, boost::regex(pattern, boost::regex::perl));
}

void StatisticsReporter::InitSysInfoTimer()
{
    boost::asio::io_context loop;
    SysInfoAccumulatorTimer sampler(loop);
    // The sampler re-arms its timer every cycle, so this returns only if the
    // loop is stopped; the sampler then goes before its loop.
    loop.run();
}
