/*
 * Implements the statistics record of a deduplication domain. Four tables pair names with members,
 * and Reset, Set, Dump and GetJson all walk the same totals and stages through them in one order.
 * AddSample and AddWrite feed the record under its mutex. Dump and GetJson also read under that
 * mutex, then log or serialise only after releasing it. Registration builds or registers the four
 * accumulators outside the lock and swaps the shared pointers in under it. Every JSON number
 * passes through JsonNumber, which reduces it to an unsigned 32-bit value.
 */
#include "dedupe_stats.h"

#include "dedupe_defs.h"
#include "json_helper.h"
#include "log_proxy.h"
#include "securec.h"

#include <json/value.h>

#include <sstream>

namespace Dedupe {

namespace {

// The totals that Dump and GetJson show, in Dump's order; `task` is not shown.
const struct {
    // `name` is both the label Dump prints and the JSON key; `group` is a member pointer applied
    // as this->*group.
    const char* name;
    SizesStats Stats::*group;
} kGroups[] = {
    {"read", &Stats::read},
    {"write", &Stats::write},
    {"remove", &Stats::remove},
    {"global", &Stats::global},
};

// The four byte counts of every group, joined to the group's label with a dot, so the first line
// Dump prints is "read.dataSize".
const struct {
    const char* name;
    uint64_t SizesStats::*field;
} kSizeFields[] = {
    {"dataSize", &SizesStats::dataSize},
    {"dedupedSize", &SizesStats::dedupedSize},
    {"compressedSize", &SizesStats::compressedSize},
    {"metadataSize", &SizesStats::metadataSize},
};

// #name stringizes the argument, so each label and JSON key is exactly the field's name:
// DEDUPE_STAGE(readCrc) gives {"readCrc", &Stats::readCrc}.
#define DEDUPE_STAGE(name) {#name, &Stats::name}
// All 32 stages in declaration order. Reset, Set, Dump and GetJson reach stages only through this
// table, so a FullStats member missing from it is never reset, copied or shown.
const struct {
    const char* name;
    FullStats Stats::*stage;
} kStages[] = {
    DEDUPE_STAGE(readOpenBlock),   DEDUPE_STAGE(readOpenContainer), DEDUPE_STAGE(readReadSegments),
    DEDUPE_STAGE(readCrc),         DEDUPE_STAGE(writeTotal),        DEDUPE_STAGE(write_01),
    DEDUPE_STAGE(write_02),        DEDUPE_STAGE(write_03),          DEDUPE_STAGE(write_03_01),
    DEDUPE_STAGE(write_03_02),     DEDUPE_STAGE(write_03_03),       DEDUPE_STAGE(write_04),
    DEDUPE_STAGE(write_05),        DEDUPE_STAGE(write_06),          DEDUPE_STAGE(write_06_01),
    DEDUPE_STAGE(write_06_02),     DEDUPE_STAGE(write_06_02_01),    DEDUPE_STAGE(write_06_02_02),
    DEDUPE_STAGE(write_06_02_02a), DEDUPE_STAGE(write_06_02_02b),   DEDUPE_STAGE(write_06_02_02c),
    DEDUPE_STAGE(write_06_02_03),  DEDUPE_STAGE(write_06_03),       DEDUPE_STAGE(write_06_03_01),
    DEDUPE_STAGE(write_06_03_02),  DEDUPE_STAGE(write_06_03_03),    DEDUPE_STAGE(write_06_04),
    DEDUPE_STAGE(write_07),        DEDUPE_STAGE(write_08),          DEDUPE_STAGE(write_09),
    DEDUPE_STAGE(write_10),        DEDUPE_STAGE(writeFinalizeNewData),
};
#undef DEDUPE_STAGE

// The items of a stage, as Dump and GetJson name them.
const struct {
    const char* name;
    // Each item reads one statistic through the Acc wrappers; `count` is printed separately
    // because it is an integer, not a double.
    double (*value)(const FullStats&);
} kStageItems[] = {
    {"mean", AccMean},
    {"var", AccVar},
    {"min", AccMin},
    {"max", AccMax},
};

// JSON numbers are unsigned 32-bit: a count keeps its low 32 bits.
Json::Value JsonNumber(uint64_t value)
{
    // Example: 4294967297 (2^32 + 1) keeps 1, and 4294967296 keeps 0.
    return Json::Value(static_cast<Json::UInt>(value & 0xFFFFFFFFU));
}

// A double is cut toward zero to a signed 64-bit number, which then keeps its
// low 32 bits; NaN and values beyond that range give 0.
Json::Value JsonNumber(double value)
{
    constexpr double kInt64Bound = 9223372036854775808.0;  // 2^63
    // The negated range test also rejects NaN, since every comparison with NaN is false. The bound
    // keeps the cast to int64_t defined. Example: 1e19 fails the test and gives 0.
    if (!(value >= -kInt64Bound && value < kInt64Bound)) {
        return JsonNumber(uint64_t{0});
    }
    // A negative value wraps through the unsigned cast: -2.5 cuts to -2, becomes 2^64 - 2, and
    // keeps 4294967294.
    return JsonNumber(static_cast<uint64_t>(static_cast<int64_t>(value)));
}

// Books one access: the elapsed span goes to `time` and the byte count to `bytes`, one sample
// each.
void AddGuiAccess(Accumulator& time, Accumulator& bytes, const TXC::TimePoint& start, const TXC::TimePoint& end,
                  uint64_t count)
{
    // A start at or after `end` books 0 rather than a negative span.
    time.IncrementValue(end > start ? static_cast<double>(end - start) : 0.0);
    bytes.IncrementValue(static_cast<double>(count));
}

}  // namespace

uint64_t AccCount(const FullStats& stats)
{
    return boost::accumulators::count(stats);
}

double AccMean(const FullStats& stats)
{
    return boost::accumulators::mean(stats);
}

double AccVar(const FullStats& stats)
{
    // Samples 1 and 3 give (1 + 9) / 2 = 5.
    return boost::accumulators::moment<2>(stats);
}

double AccMax(const FullStats& stats)
{
    return boost::accumulators::max(stats);
}

double AccMin(const FullStats& stats)
{
    return boost::accumulators::min(stats);
}

void SizesStats::Reset()
{
    dataSize = 0;
    dedupedSize = 0;
    compressedSize = 0;
    metadataSize = 0;
}

Stats::Stats() = default;

// std::mutex cannot be copied, so the new record keeps its own default-constructed mutex and takes
// the values through Set under both locks.
Stats::Stats(const Stats& other)
{
    Set(other);
}

Stats& Stats::operator=(const Stats& other)
{
    Set(other);
    return *this;
}

void Stats::Reset()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Walks kGroups, which leaves `task` out; assigning a fresh FullStats empties each stage.
    for (const auto& group : kGroups) {
        (this->*group.group).Reset();
    }
    for (const auto& stage : kStages) {
        this->*stage.stage = FullStats();
    }
}

void Stats::Set(const Stats& other)
{
    // Self-assignment must return before locking, because scoped_lock would otherwise lock the
    // same mutex twice.
    if (&other == this) {
        return;
    }
    // scoped_lock takes both mutexes with deadlock avoidance, so two records copying each other at
    // the same time do not block forever.
    const std::scoped_lock lock(m_mutex, other.m_mutex);
    for (const auto& group : kGroups) {
        this->*group.group = other.*group.group;
    }
    // Only the pointers are copied, so afterwards both records feed the same four accumulators.
    guiReadBytes = other.guiReadBytes;
    guiReadMs = other.guiReadMs;
    guiWriteBytes = other.guiWriteBytes;
    guiWriteMs = other.guiWriteMs;
    for (const auto& stage : kStages) {
        this->*stage.stage = other.*stage.stage;
    }
}

void Stats::RegisterGuiStatistics(const std::string& scope)
{
    std::shared_ptr<Accumulator> readBytes;
    std::shared_ptr<Accumulator> readMs;
    std::shared_ptr<Accumulator> writeBytes;
    std::shared_ptr<Accumulator> writeMs;
    // The accumulators are created or registered before the lock is taken, so registry calls never
    // run while the record's mutex is held.
    if (scope.empty()) {
        // Nothing lists these; they only spare the feeders a null test.
        readBytes = std::make_shared<Accumulator>(ACCUMULATOR_SCOPE_GENERAL_CONTEXT, "", "");
        readMs = writeBytes = writeMs = readBytes;
    } else {
        StatisticsReporter* registry = StatisticsReporter::getInstance();
        readBytes = registry->RegisterAccumulator(ACCUMULATOR_SCOPE_CHAINID, scope, "read bytes");
        readMs = registry->RegisterAccumulator(ACCUMULATOR_SCOPE_CHAINID, scope, "read millisec");
        writeBytes = registry->RegisterAccumulator(ACCUMULATOR_SCOPE_CHAINID, scope, "write bytes");
        writeMs = registry->RegisterAccumulator(ACCUMULATOR_SCOPE_CHAINID, scope, "write millisec");
    }
    // All four pointers change together under the lock, so a concurrent copy sees either the old
    // four or the new four.
    const std::lock_guard<std::mutex> lock(m_mutex);
    guiReadBytes = std::move(readBytes);
    guiReadMs = std::move(readMs);
    guiWriteBytes = std::move(writeBytes);
    guiWriteMs = std::move(writeMs);
}

void Stats::UnregisterGuiStatistics(const std::string& scope)
{
    if (scope.empty()) {
        return;
    }
    // The pointers are copied under the lock and unregistered after it is released. Only the
    // accumulators the record points at now are removed; those from an earlier registration stay
    // listed.
    std::shared_ptr<Accumulator> accumulators[4];
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        accumulators[0] = guiReadBytes;
        accumulators[1] = guiReadMs;
        accumulators[2] = guiWriteBytes;
        accumulators[3] = guiWriteMs;
    }
    StatisticsReporter* registry = StatisticsReporter::getInstance();
    for (const std::shared_ptr<Accumulator>& accumulator : accumulators) {
        registry->UnregisterAccumulator(scope, accumulator);
    }
}

void Stats::Dump() const
{
    // The lambda's lock_guard ends with the lambda, so the text is built under the lock and logged
    // after the lock is released.
    const auto text = [this] {
        std::ostringstream out;
        out << "Totals:";
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& group : kGroups) {
            for (const auto& field : kSizeFields) {
                out << "\n  " << group.name << "." << field.name << " = " << (this->*group.group).*field.field;
            }
        }
        for (const auto& stage : kStages) {
            const FullStats& values = this->*stage.stage;
            out << "\n  " << stage.name << ".count = " << AccCount(values);
            for (const auto& item : kStageItems) {
                out << "\n  " << stage.name << "." << item.name << " = " << item.value(values);
            }
        }
        return out.str();
    };
    // One record of many lines, all of them labels and numbers.
    DVK_LOG_LINES(DEBUG, kModule) << text();
}

void Stats::GetJson(char* buffer, uint64_t size) const
{
    // Returning here leaves the buffer exactly as it was.
    if (buffer == nullptr || size == 0) {
        return;
    }
    Json::Value root(Json::objectValue);
    {
        // Values are gathered under the lock; WriteJsonText runs after the lock is released.
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& group : kGroups) {
            Json::Value& object = root[group.name];
            for (const auto& field : kSizeFields) {
                object[field.name] = JsonNumber((this->*group.group).*field.field);
            }
        }
        for (const auto& stage : kStages) {
            const FullStats& values = this->*stage.stage;
            Json::Value& object = root[stage.name];
            object["count"] = JsonNumber(AccCount(values));
            for (const auto& item : kStageItems) {
                object[item.name] = JsonNumber(item.value(values));
            }
        }
    }
    const std::string text = JsonHelper::WriteJsonText(root);
    // The buffer needs the text length plus 2. A 2208-character text fails at size 2209 (2208 >=
    // 2208) and is copied at 2210; a size of 1 always gives the empty string.
    if (text.size() >= size - 1) {
        buffer[0] = '\0';
        return;
    }
    (void)strncpy_s(buffer, size, text.c_str(), size);
}

void Stats::AddSample(FullStats Stats::*stage, int64_t microseconds)
{
    // Feeding under the lock lets concurrent operations of one domain add to one stage without
    // losing samples.
    const std::lock_guard<std::mutex> lock(m_mutex);
    (this->*stage)(static_cast<double>(microseconds));
}

void Stats::AddWrite(uint64_t dataSize, uint64_t dedupedSize, uint64_t compressedSize)
{
    // The three sums rise under one lock, so a copy never sees half of a write. metadataSize is
    // not fed here.
    const std::lock_guard<std::mutex> lock(m_mutex);
    write.dataSize += dataSize;
    write.dedupedSize += dedupedSize;
    write.compressedSize += compressedSize;
}

void Stats::AddGuiRead(const TXC::TimePoint& start, const TXC::TimePoint& end, uint64_t bytes) const
{
    // Time goes to the millisec accumulator and bytes to the bytes accumulator; the record's own
    // lock is not taken.
    AddGuiAccess(*guiReadMs, *guiReadBytes, start, end, bytes);
}

void Stats::AddGuiWrite(const TXC::TimePoint& start, const TXC::TimePoint& end, uint64_t bytes) const
{
    AddGuiAccess(*guiWriteMs, *guiWriteBytes, start, end, bytes);
}

StatsGuard::~StatsGuard()
{
    // release() clears the pointer, so only a guard that was never released unregisters.
    if (m_stats != nullptr) {
        m_stats->UnregisterGuiStatistics(m_scope);
    }
}

}  // namespace Dedupe
