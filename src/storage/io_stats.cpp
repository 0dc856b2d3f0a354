/*
 * Saturating 64-bit arithmetic for byte counts, plus JSON serialization, accumulation, reset and
 * comparison for the statistics records. Each Serial passes every field to SerialField with the
 * same `reading` flag, so one method both writes and reads a record. Byte sums from Append always
 * go through SaturatingAdd.
 */
#include "io_stats.h"

#include "json_helper.h"

#include <limits>

namespace TXC {

int64_t SaturatingAdd(int64_t a, int64_t b)
{
    int64_t sum = 0;
    // Addition can overflow only when both operands have the same sign, so the sign of b gives the
    // direction: max-3 plus 4194304 returns max.
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return sum;
}

int64_t SaturatingSub(int64_t a, int64_t b)
{
    int64_t difference = 0;
    // Subtraction can overflow only when the signs differ, and a negative b pushes the result
    // upward: 0 minus min returns max, while -2 minus max returns min.
    if (__builtin_sub_overflow(a, b, &difference)) {
        return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return difference;
}

int64_t SaturatingAbs(int64_t a)
{
    // Negating min would overflow, so SaturatingSub(0, min) returns max instead.
    return a < 0 ? SaturatingSub(0, a) : a;
}

using JsonHelper::SerialField;

void BytesAndMilisecs::Serial(Json::Value& value, bool reading)
{
    SerialField(value, "bytes", bytes, reading);
    SerialField(value, "ms", ms, reading);
}

void Transaction::Serial(Json::Value& value, bool reading)
{
    SerialField(value, "id", id, reading);
    SerialField(value, "bytes", bytes, reading);
}

void IOStatsJson::Serial(Json::Value& value, bool reading)
{
    SerialField(value, "reCalcSize", reCalcSize, reading);
    SerialField(value, "read", read, reading);
    SerialField(value, "write", write, reading);
    SerialField(value, "remove", remove, reading);
    SerialField(value, "total", total, reading);
    SerialField(value, "cur_task", cur_task, reading);
    // Serial both writes and looks up this exact key text, so changing it would stop lists in
    // records already written from being read.
    JsonHelper::SerialList(value, "trasnsactions", trasnsactions, reading);
}

void Info::Serial(Json::Value& value, bool reading)
{
    SerialField(value, "open", open, reading);
    SerialField(value, "stats", stats, reading);
}

void BytesAndMilisecs::Append(BytesAndMilisecs other)
{
    bytes = SaturatingAdd(bytes, other.bytes);
    ms += other.ms;
}

void BytesAndMilisecs::Reset()
{
    bytes = 0;
    ms = 0;
}

bool BytesAndMilisecs::operator==(const BytesAndMilisecs& other) const
{
    return bytes == other.bytes && ms == other.ms;
}

namespace {

// The five counter pairs of either statistics record, added field by field.
template <class Stats>
void AppendCounters(IOStatsJson& target, const Stats& other)
{
    // IOStats has the same five field names, so this one template serves both Append overloads;
    // its open and reserved bytes are never read.
    target.read.Append(other.read);
    target.write.Append(other.write);
    target.remove.Append(other.remove);
    target.total.Append(other.total);
    target.cur_task.Append(other.cur_task);
}

}  // namespace

void IOStatsJson::Append(const IOStatsJson& other)
{
    AppendCounters(*this, other);
}

void IOStatsJson::Append(const IOStats& other)
{
    AppendCounters(*this, other);
}

void IOStatsJson::Reset()
{
    read.Reset();
    write.Reset();
    remove.Reset();
    total.Reset();
    cur_task.Reset();
}

bool IOStatsJson::operator==(const IOStatsJson& other) const
{
    // Each compared pair checks ms as well as bytes.
    return total == other.total && write == other.write && remove == other.remove;
}

}  // namespace TXC
