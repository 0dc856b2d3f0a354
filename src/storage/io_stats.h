// The statistics records of an object store: what its objects read, write
// and remove, the store's total size and the chain-size entries.
#ifndef DVK_STORAGE_IO_STATS_H
#define DVK_STORAGE_IO_STATS_H

#include <cstdint>
#include <string>
#include <vector>

namespace Json {
class Value;
}

// Each record with a Serial moves its fields to a JSON object, or from one
// when `reading`; reading leaves the fields of absent keys alone.
namespace TXC {

// Byte counts come from stored records, which may hold any value: sums and
// differences stop at the ends of the range instead of overflowing.
int64_t SaturatingAdd(int64_t a, int64_t b);
int64_t SaturatingSub(int64_t a, int64_t b);
// |a|, the largest count for the lowest.
int64_t SaturatingAbs(int64_t a);

// A byte count and the milliseconds spent on it.
struct BytesAndMilisecs {
    void Serial(Json::Value& value, bool reading);
    // Bytes saturate (see SaturatingAdd); milliseconds wrap.
    void Append(BytesAndMilisecs other);
    void Reset();
    bool operator==(const BytesAndMilisecs& other) const;

    int64_t bytes = 0;
    uint64_t ms = 0;
};

// One chain-size entry: the size applied for a snapshot.
struct Transaction {
    void Serial(Json::Value& value, bool reading);

    std::string id;
    int64_t bytes = 0;
};

// The fixed 88-byte layout of the older statistics file ".metadata"; its
// bytes are read and written as they lie in memory.
struct IOStats {
    bool open = false;
    uint8_t reserved[7] = {};
    BytesAndMilisecs read;
    BytesAndMilisecs write;
    BytesAndMilisecs remove;
    BytesAndMilisecs total;     // the store's size, and the time spent adding it up
    BytesAndMilisecs cur_task;  // bytes of the current task
};

// The statistics record.
struct IOStatsJson {
    // The list is written as null when it is empty; reading appends to it.
    void Serial(Json::Value& value, bool reading);
    // Adds the five counter pairs; reCalcSize, the list and `open` are not touched.
    void Append(const IOStatsJson& other);
    void Append(const IOStats& other);
    // Zeroes the five counter pairs; reCalcSize and the list stay.
    void Reset();
    // Compares total, write and remove only.
    bool operator==(const IOStatsJson& other) const;

    bool reCalcSize = false;  // the total must be recalculated from the store's contents
    BytesAndMilisecs read;
    BytesAndMilisecs write;
    BytesAndMilisecs remove;
    BytesAndMilisecs total;
    BytesAndMilisecs cur_task;
    std::vector<Transaction> trasnsactions;  // in insertion order
};

// The root record of ".metadata.json".
struct Info {
    void Serial(Json::Value& value, bool reading);

    bool open = false;
    IOStatsJson stats;
};

}  // namespace TXC

#endif  // DVK_STORAGE_IO_STATS_H
