/*
 * Checks how the full store keeps its statistics record, a JSON file with a CRC file beside it, on
 * a local directory root: creating it, taking over what a root already holds, gathering deltas in
 * memory, rewriting the record at removal intervals, keeping the chain-size list, revisions, batch
 * removal, the legacy placeholder and the backup copy. RecordingUnit registers a device for every
 * path under the temporary directory, and that device logs each open, rename and existence check.
 * So a test can count record writes as "open w store/.metadata.json" events. Most tests seed a
 * record, open a store, call Take to forget the setup events, act, and then compare Stored() and
 * the CRC file.
 */
#include "full_file_system_manager.h"

#include "file_system_io.h"
#include "io_device_manager.h"
#include "json_helper.h"
#include "repo_layout.h"
#include "task_err_message.h"
#include "test_case_name.h"
#include "test_log_fixture.h"

#include <boost/crc.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

using TXC::FileSystemManager;
using TXC::Info;
using TXC::IOStatsJson;
using TXC::Transaction;

// The module name that Logged matches the store's log lines against.
const char kManagerModule[] = "ObjectStore";
const char kJson[] = ".metadata.json";
const char kCrc[] = ".CRCmetadata_Json";
// The legacy binary record, whose bytes LegacyBytes builds from an IOStats object.
const char kLegacy[] = ".metadata";

// The record of a new store, byte for byte.
const char kNewStoreJson[] =
    "{\"open\":false,\"stats\":{\"cur_task\":{\"bytes\":0,\"ms\":0},\"reCalcSize\":true,"
    "\"read\":{\"bytes\":0,\"ms\":0},\"remove\":{\"bytes\":0,\"ms\":0},\"total\":{\"bytes\":0,\"ms\":0},"
    "\"trasnsactions\":null,\"write\":{\"bytes\":0,\"ms\":0}}}\n";

// The CRC-32 of the text, as the four bytes of a uint32_t in host byte order. This is the form the
// CRC file is compared in.
std::string CrcBytes(const std::string& data)
{
    boost::crc_32_type crc;
    crc.process_bytes(data.data(), data.size());
    const uint32_t value = crc.checksum();
    // Four zero bytes that the memcpy below overwrites whole.
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &value, sizeof(value));
    return bytes;
}

// File-system devices for every path below a prefix that record, in order,
// the operations that reach the statistics files; FileExists of the JSON
// file can be made to give no answer.
class RecordingUnit {
public:
    // Each device the manager makes for a path under the prefix records into this unit, because
    // the factory captures this. That capture is why copying is deleted and why the destructor
    // must unregister.
    explicit RecordingUnit(std::string prefix) : m_prefix(std::move(prefix))
    {
        IODeviceInfo unit;
        unit.path_prefix = m_prefix;
        IODeviceManager::GetInstance().RegisterIODevice(
            unit, [this](const IODeviceInfo& info, OBJECT_TYPE) { return std::make_shared<Device>(info, *this); });
    }
    // Without unregistering, devices made after this fixture would hold a reference to a destroyed
    // unit.
    ~RecordingUnit()
    {
        IODeviceManager::GetInstance().UnregisterIODevice(m_prefix);
    }
    RecordingUnit(const RecordingUnit&) = delete;
    RecordingUnit& operator=(const RecordingUnit&) = delete;

    // The events so far, which are then forgotten.
    std::vector<std::string> Take()
    {
        // The lock keeps events that devices record on other threads from racing with the move.
        const std::lock_guard<std::mutex> lock(m_mutex);
        return std::move(m_events);
    }
    // How many of the events so far are `event`.
    size_t Count(const std::string& event)
    {
        // Counts whole-event matches only, so "open w store/.metadata" does not count writes of
        // ".metadata.json".
        const std::lock_guard<std::mutex> lock(m_mutex);
        size_t count = 0;
        for (const std::string& e : m_events) {
            count += e == event ? 1 : 0;
        }
        return count;
    }
    void SetJsonUnanswered(bool unanswered)
    {
        // While set, FileExists of any file named .metadata.json returns indeterminate, as storage
        // that cannot tell whether the file is there would. Every other call still reaches the
        // real file system.
        m_jsonUnanswered = unanswered;
    }

private:
    // Records first and then delegates to FileSystemIO, so apart from the unanswered case the
    // store sees the real file system.
    class Device : public FileSystemIO {
    public:
        Device(const IODeviceInfo& info, RecordingUnit& unit) : FileSystemIO(info), m_unit(unit) {}
        bool Open(const char* name, const char* mode, DVKFileHandle* handle) override
        {
            // The event reads as mode, then path, for example "open w store/.metadata.json", which
            // is the text JsonWrites counts.
            m_unit.Record(std::string("open ") + mode + " ", name);
            return FileSystemIO::Open(name, mode, handle);
        }
        bool Rename(const char* oldName, const char* newName) override
        {
            // Both names are made relative, as in "rename <dir>/.metadata.json.tmp
            // <dir>/.metadata.json", which BackupTest compares whole.
            m_unit.Record("rename " + m_unit.Relative(oldName) + " ", newName);
            return FileSystemIO::Rename(oldName, newName);
        }
        boost::logic::tribool FileExists(const char* name) override
        {
            m_unit.Record("exists ", name);
            // Only the file name is compared, so a JSON record in any directory goes unanswered.
            if (m_unit.m_jsonUnanswered && fs::path(name).filename() == kJson) {
                return boost::logic::indeterminate;
            }
            return FileSystemIO::FileExists(name);
        }

    private:
        RecordingUnit& m_unit;
    };

    std::string Relative(const std::string& path) const
    {
        // Cuts the prefix and the separator after it. With prefix "/t/x", "/t/x/store/a" becomes
        // "store/a". A path that does not start with the prefix is kept whole.
        return path.compare(0, m_prefix.size(), m_prefix) == 0 ? path.substr(m_prefix.size() + 1) : path;
    }
    void Record(const std::string& what, const std::string& path)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Several threads can report at once, as in DeltasFromManyThreadsAreAllWritten, so each
        // push is made under the lock.
        m_events.push_back(what + Relative(path));
    }

    const std::string m_prefix;
    std::mutex m_mutex;
    std::vector<std::string> m_events;
    // Read by FileExists on every check; set through SetJsonUnanswered.
    bool m_jsonUnanswered = false;
};

// A full store that shows how objects report to it.
class TestStore : public FileSystemManager {
public:
    using FileSystemManager::FileSystemManager;
    using FileSystemManager::UpdateStats;
};

// A store root "store" in the temporary directory whose devices record.
class FullStoreTest : public LogFixture {
protected:
    std::string Root() const
    {
        // Events name paths under this root starting with "store/".
        return m_dir / "store";
    }
    std::string RootFile(const std::string& name) const
    {
        return Root() + "/" + name;
    }
    std::unique_ptr<TestStore> MakeStore(bool update = true) const
    {
        // The second argument chooses a store that keeps statistics. With false, the tests below
        // expect the legacy placeholder instead of record writes. Objects are not cached.
        return std::make_unique<TestStore>(Root(), update, m_dir.Path(), OBJECT_NO_CACHE_DATA);
    }
    // Writes the record and its CRC file as a store would.
    void Seed(Info info) const
    {
        // The root may not exist yet when a test seeds it before any store opens.
        fs::create_directories(Root());
        std::string text;
        ASSERT_TRUE(JsonHelper::StructToJsonString(info, text));
        // The CRC is taken over exactly the text written, so a store loading this pair finds them
        // matching.
        WriteWholeFile(RootFile(kJson), text);
        WriteWholeFile(RootFile(kCrc), CrcBytes(text));
    }
    // The stored record; a file that does not parse fails the test.
    Info Stored() const
    {
        Info info;
        // Parsing with the store's own helper means field names and types are read as the store
        // reads them.
        EXPECT_TRUE(JsonHelper::JsonStringToStruct(ReadWholeFile(RootFile(kJson)), info));
        return info;
    }
    void ExpectCrcMatches() const
    {
        // Holds after every write the store makes, since it recomputes the CRC over the record as
        // it now stands on disk.
        EXPECT_EQ(ReadWholeFile(RootFile(kCrc)), CrcBytes(ReadWholeFile(RootFile(kJson))));
    }
    // A file below the root, with its directories.
    void Put(const std::string& name, const std::string& content) const
    {
        // Object files live in subdirectories such as "aa/", which may not exist yet.
        fs::create_directories(fs::path(RootFile(name)).parent_path());
        WriteWholeFile(RootFile(name), content);
    }
    size_t JsonWrites()
    {
        // Only opens for writing of the root's record count; reads and the CRC file's writes do
        // not.
        return m_unit.Count("open w store/.metadata.json");
    }
    // Whether any line of the log holds `text`; the lines of a parser's
    // message need not have the log's shape.
    bool LoggedText(const std::string& text) const
    {
        // Searching raw lines rather than parsed entries finds text that a multi-line parser error
        // spreads outside the log's line format.
        for (const std::string& line : Lines()) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    size_t SubDirCount() const
    {
        // Only directories count, so the record files beside them do not; a new store makes 256.
        size_t count = 0;
        for (const fs::directory_entry& entry : fs::directory_iterator(Root())) {
            count += entry.is_directory() ? 1 : 0;
        }
        return count;
    }

    // Built after the LogFixture base and its directory, and destroyed before them, so the device
    // is unregistered while the directory still exists.
    RecordingUnit m_unit{m_dir.Path()};
};

// A record with only the total, the recalculation flag and the list set; every other counter keeps
// its default.
Info Record(int64_t total, std::vector<Transaction> list = {}, bool reCalcSize = false)
{
    Info info;
    info.stats.total.bytes = total;
    info.stats.reCalcSize = reCalcSize;
    info.stats.trasnsactions = std::move(list);
    return info;
}

// One "id:bytes " per entry, with a trailing space; {{"a",100},{"b",200}} gives "a:100 b:200 ".
std::string ListText(const std::vector<Transaction>& list)
{
    std::string text;
    for (const Transaction& entry : list) {
        text += entry.id + ":" + std::to_string(entry.bytes) + " ";
    }
    return text;
}

TEST_F(FullStoreTest, NewStoreThroughOperationsAndReload)
{
    {
        const auto store = MakeStore();
        // A new store writes the exact new-store record, with reCalcSize true and a null list.
        EXPECT_EQ(ReadWholeFile(RootFile(kJson)), kNewStoreJson);
        ExpectCrcMatches();
        // The names are two upper-case hex digits from 00 to FF, so "0a" must not exist.
        EXPECT_EQ(SubDirCount(), 256u);
        for (const char* name : {"00", "09", "0A", "7F", "FF"}) {
            EXPECT_TRUE(fs::is_directory(RootFile(name))) << name;
        }
        EXPECT_FALSE(fs::exists(RootFile("0a")));
        // A store that keeps statistics writes no legacy file.
        EXPECT_FALSE(fs::exists(RootFile(kLegacy)));

        // Object transfers stay in memory until the end.
        const std::string data(1000, 'd');
        bool useVpp = false;
        const TXC::SharedStorageObj object = store->Get("abcdef", 0);
        ASSERT_TRUE(object);
        ASSERT_EQ(object->Write(data.data(), data.size(), useVpp), data.size());
        std::string back(data.size(), '\0');
        ASSERT_EQ(object->Read(back.data(), back.size(), useVpp), data.size());
        // Forgets the events of creation and of the object's I/O, so JsonWrites counts only what
        // follows.
        m_unit.Take();
        IOStatsJson stats;
        // The write of 1000 bytes raises total, write and cur_task, and the read raises read. All
        // of this is held in memory, and the stored total is still 0.
        ASSERT_EQ(store->GetStats(stats), ENGINE_STATUS_SUCCESS);
        EXPECT_EQ(stats.total.bytes, 1000);
        EXPECT_EQ(stats.write.bytes, 1000);
        EXPECT_EQ(stats.read.bytes, 1000);
        EXPECT_EQ(stats.cur_task.bytes, 1000);
        EXPECT_EQ(JsonWrites(), 0u);
        EXPECT_EQ(Stored().stats.total.bytes, 0);

        // Ending the store is the single point where the gathered deltas reach the record.
        EXPECT_EQ(store->EndSaveManager(), ENGINE_STATUS_SUCCESS);
        EXPECT_EQ(JsonWrites(), 1u);
    }
    Info saved = Stored();
    EXPECT_EQ(saved.stats.total.bytes, 1000);
    EXPECT_EQ(saved.stats.write.bytes, 1000);
    EXPECT_EQ(saved.stats.read.bytes, 1000);
    EXPECT_EQ(saved.stats.cur_task.bytes, 1000);
    // Writes do not clear the flag that the new store set.
    EXPECT_TRUE(saved.stats.reCalcSize);
    ExpectCrcMatches();

    // Reopening clears the stored task size and remembers it.
    const auto store = MakeStore();
    // On reopening, cur_task in the file is 0, while total keeps the 1000 saved before.
    EXPECT_EQ(Stored().stats.cur_task.bytes, 0);
    EXPECT_EQ(Stored().stats.total.bytes, 1000);
    ExpectCrcMatches();
    IOStatsJson stats;
    ASSERT_EQ(store->GetStats(stats), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(stats.cur_task.bytes, 0);
    // With false, the task size from before reopening comes back, both in memory and in the file.
    ASSERT_EQ(store->RestoreTaskSize(false), ENGINE_STATUS_SUCCESS);
    ASSERT_EQ(store->GetStats(stats), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(stats.cur_task.bytes, 1000);
    EXPECT_EQ(Stored().stats.cur_task.bytes, 1000);
    // With true, the task size goes back to 0 while the total stays at 1000.
    ASSERT_EQ(store->RestoreTaskSize(true), ENGINE_STATUS_SUCCESS);
    ASSERT_EQ(store->GetStats(stats), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(stats.cur_task.bytes, 0);
    EXPECT_EQ(stats.total.bytes, 1000);
}

// A stored total near the top of the range: the writes of a task saturate
// it when they are added at the end.
TEST_F(FullStoreTest, WritesAddedToAStoredTotalAtTheTopSaturate)
{
    // INT64_MAX - 3; adding the 4194304 bytes written below would pass INT64_MAX.
    Seed(Record(9223372036854775804));
    {
        const auto store = MakeStore();
        const std::string data(4 << 20, 'd');
        bool useVpp = false;
        ASSERT_EQ(store->Get("abcdef", 0)->Write(data.data(), data.size(), useVpp), data.size());
        IOStatsJson stats;
        ASSERT_EQ(store->GetStats(stats), ENGINE_STATUS_SUCCESS);
        // The in-memory total is already held at INT64_MAX before the end, not wrapped negative.
        EXPECT_EQ(stats.total.bytes, INT64_MAX);
        EXPECT_EQ(store->EndSaveManager(), ENGINE_STATUS_SUCCESS);
    }
    EXPECT_EQ(Stored().stats.total.bytes, INT64_MAX);
    // The write counter takes the full 4 MiB, since it starts from 0.
    EXPECT_EQ(Stored().stats.write.bytes, 4 << 20);
    ExpectCrcMatches();
}

TEST_F(FullStoreTest, DeltasNotEndedAreDropped)
{
    {
        // The store is destroyed without EndSaveManager, so the 3 bytes held in memory never reach
        // the file.
        const auto store = MakeStore();
        bool useVpp = false;
        ASSERT_EQ(store->Get("abcdef", 0)->Write("xyz", 3, useVpp), 3u);
    }
    EXPECT_EQ(Stored().stats.total.bytes, 0);
}

// What the root holds before the store opens it, and what the store makes of it.
struct RootCase {
    const char* label;
    std::map<std::string, std::string> files;
    // The total expected in the record once the store has opened the root.
    int64_t total;
    int64_t write;
    bool reCalcSize;
    // Whether opening makes the 256 subdirectories, which only a new store does.
    bool subDirsMade;
    // LoggedText matches by substring, so the leading space and the trailing ": " are part of the
    // match.
    const char* logged;  // an ERR or INFO line that must be written; "" for none
};

// Lets gtest print a case by its label.
void PrintTo(const RootCase& c, std::ostream* os)
{
    *os << c.label;
}

// The raw bytes of an IOStats with write 22, remove 33, total 44 and cur_task 55, zero-padded or
// cut to size. The table expects 88 bytes to load and 87 to fail.
std::string LegacyBytes(size_t size)
{
    TXC::IOStats stats;
    stats.write.bytes = 22;
    stats.remove.bytes = 33;
    stats.total.bytes = 44;
    stats.cur_task.bytes = 55;
    std::string bytes(reinterpret_cast<const char*>(&stats), sizeof(stats));
    bytes[0] = 1;  // open
    bytes.resize(size, '\0');
    return bytes;
}

// JSON of a record exactly as the store's helper writes it, so a seeded CRC can be taken over the
// same text.
std::string JsonOf(const Info& record)
{
    Info copy = record;
    std::string text;
    JsonHelper::StructToJsonString(copy, text);
    return text;
}

class RootTest : public FullStoreTest, public ::testing::WithParamInterface<RootCase> {};

TEST_P(RootTest, StoreTakesOverWhatTheRootHolds)
{
    // Writes the case's files into the root before any store opens it, so the first store must
    // take them over.
    const RootCase& c = GetParam();
    fs::create_directories(Root());
    for (const auto& [name, content] : c.files) {
        WriteWholeFile(RootFile(name), content);
    }
    const auto store = MakeStore();
    const Info stored = Stored();
    EXPECT_EQ(stored.stats.total.bytes, c.total);
    EXPECT_EQ(stored.stats.write.bytes, c.write);
    // Whatever cur_task a case held, the opened store stores 0.
    EXPECT_EQ(stored.stats.cur_task.bytes, 0);
    EXPECT_EQ(stored.stats.reCalcSize, c.reCalcSize);
    EXPECT_FALSE(stored.open);
    // In every case, including a mismatch or a file that fails to parse, the CRC file afterwards
    // matches the record.
    ExpectCrcMatches();
    EXPECT_EQ(SubDirCount(), c.subDirsMade ? 256u : 0u);
    // An empty logged text checks no log line.
    if (*c.logged != '\0') {
        EXPECT_TRUE(LoggedText(c.logged)) << c.logged;
    }
}

// Total 77 with one entry s1:7 and reCalcSize false, used by the JSON cases.
const Info kSeventySeven = Record(77, {{"s1", 7}});

// Only an empty root makes a new store with subdirectories. 88 legacy bytes give total 44 and
// write 22; 96 zero bytes and an 87-byte file give zeros. All three ask for recalculation. A JSON
// record with a matching CRC, with no CRC file, or with a stored CRC of 0 is taken as it is, and
// it wins over a legacy file beside it. A mismatched CRC keeps 77 but sets reCalcSize. A record
// that does not parse gives zeros.
INSTANTIATE_TEST_SUITE_P(
    Roots, RootTest,
    ::testing::Values(
        RootCase{"empty root", {}, 0, 0, true, true, " Creating a new store."},
        RootCase{"legacy record", {{kLegacy, LegacyBytes(88)}}, 44, 22, true, false, " totalSize=44"},
        RootCase{"legacy placeholder", {{kLegacy, std::string(96, '\0')}}, 0, 0, true, false, ""},
        RootCase{"legacy record one byte short", {{kLegacy, LegacyBytes(87)}}, 0, 0, true, false, " LoadInfoError"},
        RootCase{"record with its CRC", {{kJson, JsonOf(kSeventySeven)}, {kCrc, CrcBytes(JsonOf(kSeventySeven))}},
                 77, 0, false, false, ""},
        RootCase{"record without a CRC file", {{kJson, JsonOf(kSeventySeven)}}, 77, 0, false, false, ""},
        RootCase{"record with a stored CRC of 0",
                 {{kJson, JsonOf(kSeventySeven)}, {kCrc, std::string(4, '\0')}},
                 77,
                 0,
                 false,
                 false,
                 ""},
        RootCase{"record whose CRC does not match",
                 {{kJson, JsonOf(kSeventySeven)}, {kCrc, "\x01\x02\x03\x04"}},
                 77,
                 0,
                 true,
                 false,
                 "check crc info  failed: "},
        RootCase{"record that does not parse", {{kJson, "{\"open\":fal"}}, 0, 0, true, false,
                 "get info from file failed: "},
        RootCase{"record beside a legacy file", {{kJson, JsonOf(kSeventySeven)}, {kLegacy, LegacyBytes(88)}},
                 77, 0, false, false, ""}),
    CaseName<RootCase>);

TEST_F(FullStoreTest, LegacyRecordKeepsItsTransactionsWhenRewritten)
{
    // A record with a bad CRC keeps its list: only the total is in doubt.
    Seed(Record(500, {{"a", 100}, {"b", 200}}));
    // Overwriting only the CRC file leaves a record that parses but fails its check.
    WriteWholeFile(RootFile(kCrc), "\x01\x02\x03\x04");
    const auto store = MakeStore();
    EXPECT_EQ(ListText(Stored().stats.trasnsactions), "a:100 b:200 ");
    EXPECT_TRUE(Stored().stats.reCalcSize);
}

TEST_F(FullStoreTest, UnwritableRecordMakesConstructionThrow)
{
    // A directory at the record's path: the store cannot open it as a file, so construction throws
    // "Get dir size error" and logs the open failure with the root's path.
    fs::create_directories(RootFile(kJson));
    try {
        MakeStore();
        // Reached only if construction returns normally.
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Get dir size error");
    }
    EXPECT_TRUE(Logged("ERR", kManagerModule, "Open .metadata.json failed. path:" + Root()));
}

TEST_F(FullStoreTest, StorageWithoutAnswerFailsAndWritesNothing)
{
    // Opening happens while storage still answers; only the calls after SetJsonUnanswered face the
    // indeterminate existence check.
    Seed(Record(900, {{"a", 100}}));
    const auto store = MakeStore();
    const std::string before = ReadWholeFile(RootFile(kJson));
    m_unit.Take();
    m_unit.SetJsonUnanswered(true);
    IOStatsJson stats;
    // Each of the four calls fails rather than guessing that the record is missing and writing a
    // new one, so the file stays byte for byte as it was.
    EXPECT_EQ(store->GetStats(stats), ENGINE_STATUS_FAILURE);
    EXPECT_EQ(store->AddTaskSizeToChainSizeFile("b", 5), ENGINE_STATUS_FAILURE);
    EXPECT_EQ(store->SaveMetaDataV2(5, "c"), ENGINE_STATUS_FAILURE);
    EXPECT_EQ(store->EndSaveManager(), ENGINE_STATUS_FAILURE);
    EXPECT_EQ(JsonWrites(), 0u);
    EXPECT_EQ(ReadWholeFile(RootFile(kJson)), before);
    EXPECT_TRUE(Logged("ERR", kManagerModule, "Open metadata.json failed"));

    // Opening a store while the record's existence is unknown throws instead of creating a new
    // record.
    EXPECT_THROW(MakeStore(), std::runtime_error);
}

// One statistics delta that objects report.
struct Delta {
    // Read, write or removal, as DeltaOf maps each one onto the counters.
    enum Kind { Read, Write, Remove } kind;
    int64_t bytes;
};

struct IntervalCase {
    const char* label;
    // Passed as the second argument of UpdateStats; the table shows batch deltas using a larger
    // removal interval.
    bool batch;
    std::vector<Delta> deltas;
    // Whether the deltas make exactly one record write.
    bool rewritten;
    int64_t storedRemove;  // the removed bytes in the file afterwards
};

void PrintTo(const IntervalCase& c, std::ostream* os)
{
    *os << c.label;
}

// A write of n adds n to write, total and cur_task. A removal of n adds n to remove and subtracts
// n from total. A read only adds to read. For example, Remove 5 gives remove 5 and total -5.
IOStatsJson DeltaOf(const Delta& d)
{
    IOStatsJson delta;
    switch (d.kind) {
        case Delta::Read:
            delta.read.bytes = d.bytes;
            break;
        case Delta::Write:
            delta.write.bytes = d.bytes;
            delta.total.bytes = d.bytes;
            delta.cur_task.bytes = d.bytes;
            break;
        case Delta::Remove:
            delta.remove.bytes = d.bytes;
            delta.total.bytes = -d.bytes;
            break;
    }
    return delta;
}

class IntervalTest : public FullStoreTest, public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(IntervalTest, OnlyRemovalsPastTheIntervalRewriteTheFile)
{
    const IntervalCase& c = GetParam();
    const auto store = MakeStore();
    // Forgets creation events, so only writes caused by the deltas count.
    m_unit.Take();
    for (const Delta& d : c.deltas) {
        IOStatsJson delta = DeltaOf(d);
        // Each delta goes through UpdateStats one at a time, so removals add up across calls.
        EXPECT_TRUE(store->UpdateStats(delta, c.batch));
    }
    EXPECT_EQ(JsonWrites(), c.rewritten ? 1u : 0u);
    EXPECT_EQ(Stored().stats.remove.bytes, c.storedRemove);
    ExpectCrcMatches();
}

// 2^20 bytes; the plain interval is 100 MiB = 104857600 and the batch interval is 400 MiB =
// 419430400.
constexpr int64_t kMiB = 1048576;

// A plain removal of 104857599 bytes stays in memory, and 104857600 writes the record. 60 MiB +
// (40 MiB - 1) + 1 reaches 100 MiB exactly on the third delta. Batch removals need 419430400, so
// 104857600 is not enough for them. Writes and reads never rewrite, even at 2 GiB.
INSTANTIATE_TEST_SUITE_P(
    Deltas, IntervalTest,
    ::testing::Values(
        IntervalCase{"removal at the interval", false, {{Delta::Remove, 104857599}}, false, 0},
        IntervalCase{"removal past the interval", false, {{Delta::Remove, 104857600}}, true, 104857600},
        IntervalCase{"removals adding up past the interval",
                     false,
                     {{Delta::Remove, 60 * kMiB}, {Delta::Remove, 40 * kMiB - 1}, {Delta::Remove, 1}},
                     true,
                     100 * kMiB},
        IntervalCase{"batch removal at its interval", true, {{Delta::Remove, 419430399}}, false, 0},
        IntervalCase{"batch removal past the plain interval", true, {{Delta::Remove, 104857600}}, false, 0},
        IntervalCase{"batch removal past its interval", true, {{Delta::Remove, 419430400}}, true, 419430400},
        IntervalCase{"large writes", false, {{Delta::Write, 1024 * kMiB}, {Delta::Write, 1024 * kMiB}}, false, 0},
        IntervalCase{"large reads", true, {{Delta::Read, 1024 * kMiB}}, false, 0}),
    CaseName<IntervalCase>);

TEST_F(FullStoreTest, RemovingObjectsPastTheIntervalRewritesTheFile)
{
    const auto store = MakeStore();
    // Sparse files: large in size, nothing on disk.
    for (const char* name : {"aa01", "aa02"}) {
        const std::string relative = std::string("aa/") + name;
        Put(relative, "");
        // Extending with resize_file gives 60 MiB of file size without writing data, and the
        // removal is counted by that size.
        fs::resize_file(RootFile(relative), 60 * kMiB);
    }
    m_unit.Take();
    // 60 MiB is below the 100 MiB interval, so nothing is written yet.
    ASSERT_TRUE(store->Get("aa01", 0)->Remove());
    EXPECT_EQ(JsonWrites(), 0u);
    // The second file brings removals to 120 MiB, past the interval, so the record is written
    // once.
    ASSERT_TRUE(store->Get("aa02", 0)->Remove());
    EXPECT_EQ(JsonWrites(), 1u);
    const Info stored = Stored();
    EXPECT_EQ(stored.stats.remove.bytes, 120 * kMiB);
    // The stored total is 0, not -120 MiB; reCalcSize is still true, as set by the new store.
    EXPECT_EQ(stored.stats.total.bytes, 0);
    EXPECT_TRUE(stored.stats.reCalcSize);
}

TEST_F(FullStoreTest, DeltasFromManyThreadsAreAllWritten)
{
    const auto store = MakeStore();
    constexpr int kThreads = 8;
    constexpr int kDeltas = 10;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each of the 8 threads reports 10 removals of 30 MiB and 10 writes of 1 byte.
        threads.emplace_back([&store] {
            for (int i = 0; i < kDeltas; ++i) {
                IOStatsJson removal = DeltaOf({Delta::Remove, 30 * kMiB});
                EXPECT_TRUE(store->UpdateStats(removal, false));
                IOStatsJson write = DeltaOf({Delta::Write, 1});
                EXPECT_TRUE(store->UpdateStats(write, false));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // The 2400 MiB of removals pass the 100 MiB interval many times, so the record is written
    // during the run, not only at the end.
    EXPECT_GT(JsonWrites(), 1u);
    EXPECT_EQ(store->EndSaveManager(), ENGINE_STATUS_SUCCESS);
    const Info stored = Stored();
    // 8 × 10 × 30 MiB = 2516582400 bytes and 80 written bytes, which show that no delta from any
    // thread was lost.
    EXPECT_EQ(stored.stats.remove.bytes, kThreads * kDeltas * 30 * kMiB);
    EXPECT_EQ(stored.stats.write.bytes, kThreads * kDeltas);
    ExpectCrcMatches();
}

// One chain-size operation on a store that holds a list and a total.
struct ChainCase {
    const char* label;
    Info initial;
    // Runs on the opened store; it must succeed in every case.
    std::function<EngineRetCode(FileSystemManager&)> operation;
    std::string list;
    int64_t total;
    bool reCalcSize;
    // Whether the operation writes the record exactly once.
    bool written;
};

void PrintTo(const ChainCase& c, std::ostream* os)
{
    *os << c.label;
}

class ChainSizeTest : public FullStoreTest, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(ChainSizeTest, OperationChangesListAndTotal)
{
    const ChainCase& c = GetParam();
    // Seeding with the CRC means the store opens the seeded list and total as they are.
    Seed(c.initial);
    const auto store = MakeStore();
    m_unit.Take();
    EXPECT_EQ(c.operation(*store), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(JsonWrites(), c.written ? 1u : 0u);
    const Info stored = Stored();
    EXPECT_EQ(ListText(stored.stats.trasnsactions), c.list);
    EXPECT_EQ(stored.stats.total.bytes, c.total);
    EXPECT_EQ(stored.stats.reCalcSize, c.reCalcSize);
    ExpectCrcMatches();
}

EngineRetCode Add(FileSystemManager& store, const std::string& id, int64_t size)
{
    return store.AddTaskSizeToChainSizeFile(id, size);
}

// revoke and inside are passed straight through, so the table can cover each pair of values.
EngineRetCode RemoveId(FileSystemManager& store, const std::string& id, int64_t size, bool revoke, bool inside)
{
    return store.RemoveSnapIDFromChainSizeFile(id, size, revoke, inside);
}

using std::placeholders::_1;

// Most table cases start from here, so their expected totals are offsets from 1000: adding c:50
// gives 1050, revoking b's listed 200 gives 800, and revoking a given 30 gives 970.
const Info kAB = Record(1000, {{"a", 100}, {"b", 200}});

// Re-adding a listed id, saving a listed id and removing an empty id leave the record unwritten,
// while "ab" counts as a new id. A removal of 5000 from 1000 stores 0 and sets reCalcSize. Only
// the first of two equal ids goes. Totals saturate: revoking INT64_MIN from 1000 gives INT64_MAX,
// a removal of 2^64-1 is listed as -1, and revoking INT64_MAX from -5 gives 0 with reCalcSize set.
INSTANTIATE_TEST_SUITE_P(
    Operations, ChainSizeTest,
    ::testing::Values(
        ChainCase{"add a new id", kAB, std::bind(Add, _1, "c", 50), "a:100 b:200 c:50 ", 1050, false, true},
        ChainCase{"add a listed id", kAB, std::bind(Add, _1, "a", 70), "a:100 b:200 ", 1000, false, false},
        ChainCase{"add an id that only begins like a listed one", kAB, std::bind(Add, _1, "ab", 5),
                  "a:100 b:200 ab:5 ", 1005, false, true},
        ChainCase{"save a removal larger than the total",
                  kAB,
                  [](FileSystemManager& s) { return s.SaveMetaDataV2(5000, "c"); },
                  "a:100 b:200 c:5000 ",
                  0,
                  true,
                  true},
        ChainCase{"save the removal of a listed id",
                  kAB,
                  [](FileSystemManager& s) { return s.SaveMetaDataV2(10, "a"); },
                  "a:100 b:200 ",
                  1000,
                  false,
                  false},
        ChainCase{"remove an empty id", kAB, std::bind(RemoveId, _1, "", 30, true, false), "a:100 b:200 ", 1000,
                  false, false},
        ChainCase{"revoke the listed size", kAB, std::bind(RemoveId, _1, "b", 999, true, true), "a:100 ", 800, false,
                  true},
        ChainCase{"revoke the given size", kAB, std::bind(RemoveId, _1, "b", 30, true, false), "a:100 ", 970, false,
                  true},
        ChainCase{"remove without revoking", kAB, std::bind(RemoveId, _1, "b", 30, false, true), "a:100 ", 1000,
                  false, true},
        ChainCase{"revoke an unknown id", kAB, std::bind(RemoveId, _1, "z", 30, true, false), "a:100 b:200 ", 1000,
                  false, true},
        ChainCase{"revoke more than the total", Record(150, {{"a", 100}, {"b", 200}}),
                  std::bind(RemoveId, _1, "b", 0, true, true), "a:100 ", 0, true, true},
        ChainCase{"revoke the first of two equal ids", Record(1000, {{"a", 100}, {"a", 300}}),
                  std::bind(RemoveId, _1, "a", 0, true, true), "a:300 ", 900, false, true},
        // Stored totals and sizes at the ends of the range saturate.
        ChainCase{"add to a total at the top", Record(9223372036854775804), std::bind(Add, _1, "c", 4194304),
                  "c:4194304 ", INT64_MAX, false, true},
        ChainCase{"add below a total at the bottom", Record(INT64_MIN), std::bind(Add, _1, "c", -1), "c:-1 ",
                  INT64_MIN, false, true},
        ChainCase{"revoke a listed size of -2^63", Record(1000, {{"a", INT64_MIN}}),
                  std::bind(RemoveId, _1, "a", 0, true, true), "", INT64_MAX, false, true},
        ChainCase{"revoke a listed size of 2^63-1 below 0", Record(-5, {{"a", INT64_MAX}}),
                  std::bind(RemoveId, _1, "a", 0, true, true), "", 0, true, true},
        ChainCase{"save a removal of 2^64-1", Record(INT64_MAX),
                  [](FileSystemManager& s) { return s.SaveMetaDataV2(UINT64_MAX, "c"); }, "c:-1 ", INT64_MAX,
                  false, true},
        ChainCase{"delete a flashed id",
                  kAB,
                  [](FileSystemManager& s) { return s.DeleteFlashedSnapFromMD("a"); },
                  "b:200 ",
                  1000,
                  false,
                  true},
        ChainCase{"delete an unknown flashed id",
                  kAB,
                  [](FileSystemManager& s) { return s.DeleteFlashedSnapFromMD("z"); },
                  "a:100 b:200 ",
                  1000,
                  false,
                  true}),
    CaseName<ChainCase>);

TEST_F(FullStoreTest, RepeatedChainSizeCallsApplyOnce)
{
    Seed(Record(1000));
    const auto store = MakeStore();
    IOStatsJson stats;
    // Adding a new id raises both the total and the in-memory task size by 300.
    ASSERT_EQ(store->AddTaskSizeToChainSizeFile("t", 300), ENGINE_STATUS_SUCCESS);
    ASSERT_EQ(store->GetStats(stats), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(stats.total.bytes, 1300);
    EXPECT_EQ(stats.cur_task.bytes, 300);
    m_unit.Take();
    // The id is already listed, so the total stays 1300 and nothing is written; only the in-memory
    // task size follows the new 450.
    ASSERT_EQ(store->AddTaskSizeToChainSizeFile("t", 450), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(JsonWrites(), 0u);
    ASSERT_EQ(store->GetStats(stats), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(stats.total.bytes, 1300);
    EXPECT_EQ(stats.cur_task.bytes, 450);

    // 2000 is more than the 1300 total, so the total becomes 0 with reCalcSize set; the repeat
    // finds "gone" listed and writes nothing.
    ASSERT_EQ(store->SaveMetaDataV2(2000, "gone"), ENGINE_STATUS_SUCCESS);
    m_unit.Take();
    ASSERT_EQ(store->SaveMetaDataV2(2000, "gone"), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(JsonWrites(), 0u);
    EXPECT_EQ(Stored().stats.total.bytes, 0);
    EXPECT_TRUE(Stored().stats.reCalcSize);
}

TEST_F(FullStoreTest, RemovingAnEmptyIdReadsNothing)
{
    const auto store = MakeStore();
    m_unit.Take();
    // An empty id returns before any device call, so no existence check, open or rename is
    // recorded.
    EXPECT_EQ(store->RemoveSnapIDFromChainSizeFile("", 10, true, true), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(m_unit.Take(), std::vector<std::string>());
    EXPECT_TRUE(Logged("INFO", kManagerModule, "no need to remove taskId."));
}

TEST_F(FullStoreTest, RevisionTypesOtherThanClearAndRecalculateDoNothing)
{
    Seed(Record(10, {}, true));
    const auto store = MakeStore();
    m_unit.Take();
    // The record asks for recalculation, yet type 7 touches no file and still returns true.
    EXPECT_TRUE(store->ReviseStatsTotalBytes(7, "s"));
    EXPECT_EQ(m_unit.Take(), std::vector<std::string>());
}

TEST_F(FullStoreTest, RecalculationOnlyWhenTheRecordAsksForIt)
{
    Seed(Record(10));
    const auto store = MakeStore();
    m_unit.Take();
    // With reCalcSize false, recalculation is skipped with a warning and still counts as success.
    EXPECT_TRUE(store->ReviseStatsTotalBytes(1, "s"));
    EXPECT_EQ(JsonWrites(), 0u);
    EXPECT_TRUE(Logged("WARN", kManagerModule, "reCalcSize is false, no need CalcStorageSize."));
    EXPECT_EQ(Stored().stats.total.bytes, 10);
}

TEST_F(FullStoreTest, FileSystemRootCannotBeRecalculated)
{
    Seed(Record(10, {}, true));
    const auto store = MakeStore();
    // A plain directory root lacks the path layout that recalculation needs, so it fails and the
    // record keeps its total and flag.
    EXPECT_FALSE(store->ReviseStatsTotalBytes(1, "s"));
    EXPECT_TRUE(Logged("ERR", kManagerModule, "GetMainPathPos, path format err, path=" + Root()));
    EXPECT_TRUE(Logged("ERR", kManagerModule, "Error occur when CalcStorageSize."));
    EXPECT_EQ(Stored().stats.total.bytes, 10);
    EXPECT_TRUE(Stored().stats.reCalcSize);
}

TEST_F(FullStoreTest, BrickRootIsSummedOverItsSubdirectories)
{
    // A block-store root under a repository layout, the layout that recalculation accepts.
    const std::string root = RepoLayout::DirPath(m_dir / "bricks", RepoLayout::kBlockStoreDir);
    {
        // The first store only creates the root, its subdirectories and its record; it ends here,
        // before the files are added.
        TestStore store(root, true, m_dir.Path(), OBJECT_NO_CACHE_DATA);
    }
    WriteWholeFile(root + "/00/a", std::string(10, 'a'));
    WriteWholeFile(root + "/FF/b", std::string(20, 'b'));
    fs::create_directories(root + "/7A/deeper");
    WriteWholeFile(root + "/7A/deeper/c", std::string(30, 'c'));
    // The expected sum is 10 + 20 + 30 = 60: nested files in a subdirectory count, but this file
    // at the root does not.
    WriteWholeFile(root + "/loose", std::string(1000, 'x'));  // not in a subdirectory
    TestStore store(root, true, m_dir.Path(), OBJECT_NO_CACHE_DATA);
    ASSERT_TRUE(store.ReviseStatsTotalBytes(1, "s"));
    Info stored;
    ASSERT_TRUE(JsonHelper::JsonStringToStruct(ReadWholeFile(root + "/" + kJson), stored));
    EXPECT_EQ(stored.stats.total.bytes, 60);
    EXPECT_FALSE(stored.stats.reCalcSize);
}

TEST_F(FullStoreTest, ClearSetsTheTotalToZeroAndStopsIntervalWrites)
{
    Seed(Record(5000, {{"listed", 5}}));
    const auto store = MakeStore();
    // A pending write of 70 bytes held in memory, which the clear later discards.
    IOStatsJson pending = DeltaOf({Delta::Write, 70});
    store->UpdateStats(pending, false);

    m_unit.Take();
    // Clearing with an id already in the list writes nothing.
    EXPECT_TRUE(store->ReviseStatsTotalBytes(0, "listed"));
    EXPECT_EQ(JsonWrites(), 0u);

    // Any other id sets the total to 0 and clears reCalcSize, but is not added to the list.
    ASSERT_TRUE(store->ReviseStatsTotalBytes(0, "other"));
    EXPECT_EQ(JsonWrites(), 1u);
    Info stored = Stored();
    EXPECT_EQ(stored.stats.total.bytes, 0);
    EXPECT_FALSE(stored.stats.reCalcSize);
    EXPECT_EQ(ListText(stored.stats.trasnsactions), "listed:5 ");

    m_unit.Take();
    IOStatsJson removal = DeltaOf({Delta::Remove, 200 * kMiB});
    // After a clear, even a 200 MiB removal, past the interval, and ending the store write
    // nothing, so the total stays 0.
    EXPECT_TRUE(store->UpdateStats(removal, false));
    EXPECT_EQ(JsonWrites(), 0u);
    EXPECT_EQ(store->EndSaveManager(), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(JsonWrites(), 0u);
    EXPECT_EQ(Stored().stats.total.bytes, 0);
}

TEST_F(FullStoreTest, StoreWithoutStatisticsRecordsTheClearedId)
{
    const auto store = MakeStore(false);
    // A store without statistics records the cleared id with size 0 instead of changing a total.
    ASSERT_TRUE(store->ReviseStatsTotalBytes(0, "gone"));
    EXPECT_EQ(ListText(Stored().stats.trasnsactions), "gone:0 ");
}

struct RemoveCase {
    const char* label;
    // One bucket number per name; fewer numbers than names fails the whole call.
    std::vector<uint8_t> buckets;
    uint8_t snapVersion;
    bool succeeds;
    // The expected remove counter, and the negative in-memory total, after the call.
    int64_t removedBytes;  // recorded as removed
};

void PrintTo(const RemoveCase& c, std::ostream* os)
{
    *os << c.label;
}

class RemoveObjsTest : public FullStoreTest, public ::testing::WithParamInterface<RemoveCase> {};

TEST_P(RemoveObjsTest, BatchRemovalOnAFileSystemRoot)
{
    const RemoveCase& c = GetParam();
    const auto store = MakeStore();
    // Each object lives in the subdirectory named by the first two characters of its name.
    Put("ab/abcd", std::string(40, 'a'));
    Put("ef/ef01", std::string(2, 'e'));
    std::vector<std::string> names{"abcd", "ef01"};
    EXPECT_EQ(store->RemoveObjs(c.buckets, names, c.snapVersion), c.succeeds);
    // Both files are gone exactly when the call succeeds, and both remain when it fails.
    EXPECT_NE(fs::exists(RootFile("ab/abcd")), c.succeeds);
    EXPECT_NE(fs::exists(RootFile("ef/ef01")), c.succeeds);
    if (c.succeeds) {
        // On success the names are replaced by their paths relative to the root.
        EXPECT_EQ(names, (std::vector<std::string>{"ab/abcd", "ef/ef01"}));
    }
    IOStatsJson stats;
    ASSERT_EQ(store->GetStats(stats), ENGINE_STATUS_SUCCESS);
    // 40 + 2 = 42 bytes for snap versions 0 and 1. Versions 2 and 3 remove the files but count no
    // bytes.
    EXPECT_EQ(stats.remove.bytes, c.removedBytes);
    EXPECT_EQ(stats.total.bytes, -c.removedBytes);
}

INSTANTIATE_TEST_SUITE_P(Batches, RemoveObjsTest,
                         ::testing::Values(RemoveCase{"bucket 0", {0, 0}, 0, true, 42},
                                           RemoveCase{"snap version 1", {0, 0}, 1, true, 42},
                                           RemoveCase{"snap version 2", {0, 0}, 2, true, 0},
                                           RemoveCase{"snap version 3", {0, 0}, 3, true, 0},
                                           RemoveCase{"bucket 1", {0, 1}, 0, false, 0},
                                           RemoveCase{"fewer buckets than names", {0}, 0, false, 0}),
                         CaseName<RemoveCase>);

TEST_F(FullStoreTest, EmptyBatchRemovesNothingAndSucceeds)
{
    const auto store = MakeStore();
    std::vector<std::string> names;
    // An empty batch succeeds without touching the subdirectories.
    EXPECT_TRUE(store->RemoveObjs({}, names, 0));
    EXPECT_EQ(SubDirCount(), 256u);
}

TEST_F(FullStoreTest, SubBucketOnAFileSystemRootIsAPathFormatError)
{
    const auto store = MakeStore();
    std::vector<std::string> names{"abcd"};
    // A non-zero bucket on a directory root is logged as a path format error, and the names are
    // left as given.
    EXPECT_FALSE(store->RemoveObjs({1}, names, 0));
    EXPECT_TRUE(Logged("ERR", kManagerModule, "path format err, path=" + Root() + ", bucketNum=1"));
    EXPECT_EQ(names, std::vector<std::string>{"abcd"});
}

struct PlaceholderCase {
    const char* label;
    // Whether a legacy file with this content exists before the store ends.
    bool exists;
    std::string content;
    std::string after;
};

void PrintTo(const PlaceholderCase& c, std::ostream* os)
{
    *os << c.label;
}

class PlaceholderTest : public FullStoreTest, public ::testing::WithParamInterface<PlaceholderCase> {};

TEST_P(PlaceholderTest, StoreWithoutStatisticsEndsWithAPlaceholder)
{
    const PlaceholderCase& c = GetParam();
    // The legacy file is written after the store opens, so the store meets it only at
    // EndSaveManager.
    const auto store = MakeStore(false);
    if (c.exists) {
        WriteWholeFile(RootFile(kLegacy), c.content);
    }
    m_unit.Take();
    EXPECT_EQ(store->EndSaveManager(), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(ReadWholeFile(RootFile(kLegacy)), c.after);
    // A missing or empty file is filled with the 96-byte zero placeholder in one write; any other
    // content is kept without being opened for writing.
    EXPECT_EQ(m_unit.Count("open w store/.metadata"), c.after == c.content && c.exists ? 0u : 1u);
    // A store without statistics never writes the JSON record at the end.
    EXPECT_EQ(JsonWrites(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Files, PlaceholderTest,
                         ::testing::Values(PlaceholderCase{"missing", false, "", std::string(96, '\0')},
                                           PlaceholderCase{"empty", true, "", std::string(96, '\0')},
                                           PlaceholderCase{"with content", true, "x", "x"},
                                           PlaceholderCase{"legacy record", true, LegacyBytes(88),
                                                           LegacyBytes(88)}),
                         CaseName<PlaceholderCase>);

TEST_F(FullStoreTest, PlaceholderLoadsAsZeroCounters)
{
    {
        const auto store = MakeStore(false);
        // Writes the legacy placeholder file of a store without statistics.
        ASSERT_TRUE(store->GenerateMetadataFile());
    }
    // Removing the JSON record and its CRC file leaves only the placeholder for the next store to
    // load.
    fs::remove(RootFile(kJson));
    fs::remove(RootFile(kCrc));
    const auto store = MakeStore();
    EXPECT_EQ(Stored().stats.total.bytes, 0);
    // A placeholder loads as zero counters but asks for recalculation.
    EXPECT_TRUE(Stored().stats.reCalcSize);
}

class BackupTest : public FullStoreTest {
protected:
    std::string Backup() const
    {
        // The backup directory sits beside the store root under the temporary directory.
        return m_dir / RepoLayout::kRedundantDir;
    }
    std::string BackupFile(const std::string& name) const
    {
        return Backup() + "/" + name;
    }
    EngineRetCode RunBackup()
    {
        fs::create_directories(Backup());
        // The backup directory must exist before the copy; the base path, root and target are
        // passed as they stand.
        return FileSystemManager::BackupMetadataJson(m_dir.Path(), Root(), Backup());
    }
    std::vector<std::string> Renames()
    {
        std::vector<std::string> renames;
        for (const std::string& event : m_unit.Take()) {
            // Seven characters, the length of "rename ".
            if (event.compare(0, 7, "rename ") == 0) {
                renames.push_back(event);
            }
        }
        return renames;
    }
};

TEST_F(BackupTest, CrcCopyTakesItsNameBeforeTheRecord)
{
    Seed(Record(321, {{"a", 1}}));
    m_unit.Take();
    ASSERT_EQ(RunBackup(), ENGINE_STATUS_SUCCESS);
    const std::string dir = RepoLayout::kRedundantDir;
    // The CRC copy is renamed from its .tmp name first, and then the record, so a finished record
    // copy always has its CRC copy in place beside it.
    EXPECT_EQ(Renames(), (std::vector<std::string>{
                             "rename " + dir + "/.CRCmetadata_Json.tmp " + dir + "/.CRCmetadata_Json",
                             "rename " + dir + "/.metadata.json.tmp " + dir + "/.metadata.json",
                         }));
    EXPECT_EQ(ReadWholeFile(BackupFile(kJson)), ReadWholeFile(RootFile(kJson)));
    EXPECT_EQ(ReadWholeFile(BackupFile(kCrc)), ReadWholeFile(RootFile(kCrc)));
    // Both renames leave no temporary copy of the record behind.
    EXPECT_FALSE(fs::exists(BackupFile(".metadata.json.tmp")));
}

TEST_F(BackupTest, RecordWithoutCrcFileIsCopiedAlone)
{
    Seed(Record(321));
    fs::remove(RootFile(kCrc));
    // A missing CRC file is only a warning; the record is still copied.
    ASSERT_EQ(RunBackup(), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(ReadWholeFile(BackupFile(kJson)), ReadWholeFile(RootFile(kJson)));
    EXPECT_FALSE(fs::exists(BackupFile(kCrc)));
    EXPECT_TRUE(Logged("WARN", kManagerModule, "Not find .CRCmetadata_Json. Name: " + RootFile(kCrc)));
}

TEST_F(BackupTest, MismatchedCrcLeavesOnlyTheCopies)
{
    Seed(Record(321));
    WriteWholeFile(RootFile(kCrc), "\x01\x02\x03\x04");
    // With a mismatched CRC the temporary copies stay and neither is renamed, so no backup record
    // exists.
    EXPECT_EQ(RunBackup(), ENGINE_STATUS_FAILURE);
    EXPECT_TRUE(fs::exists(BackupFile(".metadata.json.tmp")));
    EXPECT_TRUE(fs::exists(BackupFile(".CRCmetadata_Json.tmp")));
    EXPECT_FALSE(fs::exists(BackupFile(kJson)));
    EXPECT_FALSE(fs::exists(BackupFile(kCrc)));
    EXPECT_TRUE(Logged("ERR", kManagerModule, "Check CRC failed. name: " + BackupFile(".metadata.json.tmp")));
}

TEST_F(BackupTest, MissingRecordFails)
{
    fs::create_directories(Root());
    // With no record to copy, the backup fails and the backup directory stays empty.
    EXPECT_EQ(RunBackup(), ENGINE_STATUS_FAILURE);
    EXPECT_TRUE(Logged("ERR", kManagerModule, "Backup failed. name: " + RootFile(kJson)));
    EXPECT_TRUE(fs::is_empty(Backup()));
}

}  // namespace
