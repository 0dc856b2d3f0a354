/*
 * Tests DedupeIndex, a leveldb database that maps each 64-bit value to a short list of block ids,
 * by writing records into the database directly while the index is closed, running index
 * operations, then closing it and comparing the whole database with the expected records. Before
 * each test the fixture writes the config file, allocates DedupeParams, creates the index
 * directory and clears the shared task error messages. Key and Ids build the stored bytes by hand,
 * so each expectation states the exact on-disk form. A table of scenarios drives adds, deletes and
 * lookups; separate tests cover closed indexes, damaged or unreadable databases, databases held
 * elsewhere, cleaning, and the per-value id limit read from the config.
 */
#include "dedupe_index.h"

#include "config_test_util.h"
#include "dedupe_params.h"
#include "dedupe_process_test_util.h"
#include "repo_layout.h"
#include "task_err_message.h"

#include <gtest/gtest.h>
#include <leveldb/db.h>
#include <leveldb/iterator.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace Dedupe {

// Ids show as their text in failure messages.
void PrintTo(const BlockId& id, std::ostream* os)
{
    *os << id.ToString();
}

namespace {

// Builds an id whose first byte is `first` and whose byte i is first XOR i, so ids made from
// different `first` values already differ at byte 0 and order by it.
BlockId MakeId(unsigned char first)
{
    BlockId id;
    for (size_t i = 0; i < BlockId::kSize; ++i) {
        // For example MakeId(0x10) starts 0x10, 0x11, 0x12, 0x13, and MakeId(0x20) starts 0x20,
        // 0x21, 0x22.
        id.m_id[i] = static_cast<char>(i == 0 ? first : first ^ i);
    }
    return id;
}

// In byte order A < B < C < D; Hi and Lo differ in their first byte only,
// 0x80 against 0x7F.
const BlockId A = MakeId(0x10);
const BlockId B = MakeId(0x20);
const BlockId C = MakeId(0x30);
const BlockId D = MakeId(0x40);
// As a signed char Hi's first byte is negative and Lo's is positive, so only an unsigned byte
// comparison ranks Hi above Lo; the "ids compare as unsigned bytes" scenario depends on this pair.
const BlockId Hi = MakeId(0x80);
const BlockId Lo = MakeId(0x7F);

// Keys order by their first byte, the low byte of H.
constexpr uint64_t H1 = 0x8877665544332211;
// H1, H2 and H3 differ only in their low byte (0x11, 0x22, 0x33), so Key(H1) < Key(H2) < Key(H3)
// in leveldb's bytewise order; ReadFailures places its keys around this range.
constexpr uint64_t H2 = 0x8877665544332222;
constexpr uint64_t H3 = 0x8877665544332233;

// The stored key of `h`, built byte by byte: little-endian.
std::string Key(uint64_t h)
{
    std::string key;
    for (int i = 0; i < 8; ++i) {
        // Lowest byte first: Key(H1) holds the bytes 11 22 33 44 55 66 77 88.
        key.push_back(static_cast<char>((h >> (8 * i)) & 0xFF));
    }
    return key;
}

// A stored value: the ids' bytes one after the other.
std::string Ids(const std::vector<BlockId>& ids)
{
    std::string value;
    for (const BlockId& id : ids) {
        // A value's length is a whole multiple of BlockId::kSize; the scenarios append tail7 to
        // test a trailing partial id.
        value.append(id.m_id, BlockId::kSize);
    }
    return value;
}

// The database's whole contents, key to value.
using Contents = std::map<std::string, std::string>;

// Fixture that opens the raw database only while no DedupeIndex holds it, since leveldb lets one
// open at a time hold a database.
class DedupeIndexTest : public ConfigFixture {
protected:
    void SetUp() override
    {
        ConfigFixture::SetUp();
        // Conf() is written before DedupeParams::Alloc, so a subclass's MaxNumIndexSameH line is
        // already in the file when the parameters are allocated.
        WriteConf("vadozu.conf", "[DedupeEngine]\n" + Conf());
        ASSERT_NE(DedupeParams::Alloc(), nullptr);
        // The index directory must exist beforehand: OpenFailures shows that Open fails on a
        // domain without it.
        std::filesystem::create_directories(RepoLayout::DirPath(Domain(), RepoLayout::kDedupeIndexDir));
        // The error message store is a singleton shared by every test; clearing it makes
        // TaskDetail read this test's first message.
        TaskErrMessage::GetInstance()->CleanErrorMessage();
    }

    virtual std::string Conf() const
    {
        return "";
    }

    std::string Domain() const
    {
        return m_dir / "domain";
    }
    std::string DbName() const
    {
        return RepoLayout::DirPath(Domain(), RepoLayout::kDedupeIndexDir) + "/" + RepoLayout::kDedupeIndexName;
    }

    // Reads and writes the database directly, with the index closed.
    static std::unique_ptr<leveldb::DB> OpenRaw(const std::string& dbName)
    {
        leveldb::Options options;
        // create_if_missing lets WriteRaw start a database in the empty index directory, even with
        // no records to write.
        options.create_if_missing = true;
        leveldb::DB* db = nullptr;
        const leveldb::Status status = leveldb::DB::Open(options, dbName, &db);
        // EXPECT rather than ASSERT so the function still returns, handing a null pointer to the
        // caller on failure.
        EXPECT_TRUE(status.ok()) << status.ToString();
        return std::unique_ptr<leveldb::DB>(db);
    }
    void WriteRaw(const Contents& records) const
    {
        // The database is closed when `db` leaves scope, freeing leveldb's lock before the index
        // opens it.
        const std::unique_ptr<leveldb::DB> db = OpenRaw(DbName());
        ASSERT_NE(db, nullptr);
        for (const auto& [key, value] : records) {
            ASSERT_TRUE(db->Put(leveldb::WriteOptions(), key, value).ok());
        }
    }
    Contents ReadRaw() const
    {
        const std::unique_ptr<leveldb::DB> db = OpenRaw(DbName());
        Contents records;
        // On a failed open the empty map is returned, which then fails the comparison with any
        // expected contents that hold records.
        if (db == nullptr) {
            return records;
        }
        const std::unique_ptr<leveldb::Iterator> it(db->NewIterator(leveldb::ReadOptions()));
        for (it->SeekToFirst(); it->Valid(); it->Next()) {
            records[it->key().ToString()] = it->value().ToString();
        }
        return records;
    }

    // The database's files, by name, with their bytes; not leveldb's text
    // log, which every open attempt starts anew before it finds the
    // database held.
    static std::map<std::string, std::string> FilesOf(const std::string& dbName)
    {
        std::map<std::string, std::string> files;
        for (const auto& file : std::filesystem::directory_iterator(dbName)) {
            const std::string name = file.path().filename().string();
            // Only these two log names are skipped; every other file is compared byte for byte.
            if (name != "LOG" && name != "LOG.old") {
                files[name] = ReadWholeFile(file.path().string());
            }
        }
        return files;
    }

    // The candidates a lookup of `hs` gives; the lookup must succeed.
    static std::vector<BlockId> Find(DedupeIndex& index, const std::vector<uint64_t>& hs)
    {
        std::vector<BlockId> hints;
        // A failing lookup is reported here, and the candidates gathered so far are still
        // returned.
        EXPECT_EQ(index.findEntries(hs, hints), 0);
        return hints;
    }

    static std::string TaskDetail()
    {
        // Reads the first message recorded since the last CleanErrorMessage.
        return TaskErrMessage::GetInstance()->GetErrorMessage().msgList[0];
    }
    bool HasLine(const std::string& level, const std::string& message) const
    {
        for (const LogRecord& line : Records()) {
            // A line matches only on an exact level, the module "DedupeSS" and the whole message
            // text.
            if (line.level == level && line.module == "DedupeSS" && line.message == message) {
                return true;
            }
        }
        return false;
    }
    bool HasLineMatching(const std::string& level, const std::string& pattern) const
    {
        const std::regex re(pattern);
        for (const LogRecord& line : Records()) {
            // regex_match must match the whole message, so patterns spell out every part of the
            // line.
            if (line.level == level && line.module == "DedupeSS" && std::regex_match(line.message, re)) {
                return true;
            }
        }
        return false;
    }
};

// One operation of a scenario and what it must answer.
struct Op {
    // `result` is what AddEntries or DeleteEntries must return; a kFind must succeed and give
    // exactly `hints`, in order.
    enum Kind { kAdd, kDelete, kFind } kind;
    std::vector<Entry> entries;   // kAdd, kDelete
    std::vector<uint64_t> hs;     // kFind
    int result;
    std::vector<BlockId> hints;  // kFind
};

// Adds and deletes expect 0 unless a result is given.
Op Add(std::vector<Entry> entries, int result = 0)
{
    return {Op::kAdd, std::move(entries), {}, result, {}};
}
Op Delete(std::vector<Entry> entries, int result = 0)
{
    return {Op::kDelete, std::move(entries), {}, result, {}};
}
Op Lookup(std::vector<uint64_t> hs, std::vector<BlockId> hints)
{
    return {Op::kFind, {}, std::move(hs), 0, std::move(hints)};
}

// `before` is written raw into a fresh database; `after` must equal the whole database, so a stray
// key fails the scenario.
struct Scenario {
    const char* name;
    Contents before;  // written before the index is opened
    std::vector<Op> ops;
    Contents after;  // the whole database once the index is closed
};

TEST_F(DedupeIndexTest, AddDeleteLookup)
{
    // Seven bytes, shorter than an id.
    const std::string tail7 = "1234567";
    // The scenarios show that the default configuration keeps two ids per value: adding A, B and C
    // to H1 leaves B, C. Expected hints are in the order findEntries must return them.
    const std::vector<Scenario> scenarios = {
        {"a new key holds its one id", {}, {Add({{H1, A}})}, {{Key(H1), Ids({A})}}},
        {"ids are kept oldest first", {}, {Add({{H1, A}}), Add({{H1, B}})}, {{Key(H1), Ids({A, B})}}},
        {"a third id drops the oldest", {}, {Add({{H1, A}, {H1, B}, {H1, C}})}, {{Key(H1), Ids({B, C})}}},
        {"the same pair added twice is stored twice",
         {},
         {Add({{H1, A}}), Add({{H1, A}}), Lookup({H1}, {A})},
         {{Key(H1), Ids({A, A})}}},
        {"the pairs of one list go to their keys in order",
         {},
         {Add({{H1, A}, {H2, A}, {H1, B}})},
         {{Key(H1), Ids({A, B})}, {Key(H2), Ids({A})}}},
        {"deleting the only id removes the key",
         {{Key(H1), Ids({A})}, {Key(H2), Ids({B})}},
         {Delete({{H1, A}})},
         {{Key(H2), Ids({B})}}},
        {"deleting the older of two keeps the newer",
         {{Key(H1), Ids({A, B})}},
         {Delete({{H1, A}})},
         {{Key(H1), Ids({B})}}},
        {"deleting the newer of two keeps the older",
         {{Key(H1), Ids({A, B})}},
         {Delete({{H1, B}})},
         {{Key(H1), Ids({A})}}},
        {"deleting an id stored twice removes one of them",
         {{Key(H1), Ids({A, A})}},
         {Delete({{H1, A}})},
         {{Key(H1), Ids({A})}}},
        {"deleting an id that is not there changes nothing",
         {{Key(H1), Ids({A, B})}},
         {Delete({{H1, C}})},
         {{Key(H1), Ids({A, B})}}},
        {"deleting under a missing key changes nothing",
         {{Key(H1), Ids({A})}},
         {Delete({{H2, A}})},
         {{Key(H1), Ids({A})}}},
        {"the pairs of one list are deleted in order",
         {{Key(H1), Ids({A, B})}, {Key(H2), Ids({A})}},
         {Delete({{H1, A}, {H2, A}})},
         {{Key(H1), Ids({B})}}},
        {"candidates rank by score, newer positions weighing more",
         {{Key(H1), Ids({A, B})}, {Key(H2), Ids({B, C})}},
         {Lookup({H1, H2}, {A, C, B})},
         {{Key(H1), Ids({A, B})}, {Key(H2), Ids({B, C})}}},
        {"of equal scores only the greatest id remains",
         {{Key(H1), Ids({A})}, {Key(H2), Ids({C})}},
         {Lookup({H1, H2}, {C}), Lookup({H2, H1}, {C})},
         {{Key(H1), Ids({A})}, {Key(H2), Ids({C})}}},
        {"ids compare as unsigned bytes",
         {{Key(H1), Ids({Hi})}, {Key(H2), Ids({Lo})}},
         {Lookup({H1, H2}, {Hi})},
         {{Key(H1), Ids({Hi})}, {Key(H2), Ids({Lo})}}},
        {"values that are not there are skipped",
         {{Key(H1), Ids({A})}},
         {Lookup({H3, H1}, {A}), Lookup({H3}, {}), Lookup({}, {})},
         {{Key(H1), Ids({A})}}},
        {"a rest shorter than an id is ignored",
         {{Key(H1), Ids({A}) + tail7}},
         {Lookup({H1}, {A}), Add({{H1, B}})},
         {{Key(H1), Ids({A, B})}}},
        {"a value shorter than an id holds none",
         {{Key(H1), tail7}, {Key(H2), tail7}},
         {Lookup({H1}, {}), Delete({{H1, A}}), Add({{H2, B}})},
         {{Key(H2), Ids({B})}}},
        // A value written while MaxNumIndexSameH was larger: lookups and adds
        // use its newest ids, a delete refuses it.
        {"a lookup in an over-long value sees its newest ids",
         {{Key(H1), Ids({A, B, C})}},
         {Lookup({H1}, {B, C})},
         {{Key(H1), Ids({A, B, C})}}},
        {"an add to an over-long value keeps the newest ids",
         {{Key(H1), Ids({A, B, C})}},
         {Add({{H1, D}})},
         {{Key(H1), Ids({C, D})}}},
        {"a delete from an over-long value fails and changes nothing",
         {{Key(H1), Ids({A, B, C})}},
         {Delete({{H1, C}}, -1)},
         {{Key(H1), Ids({A, B, C})}}},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        // Each scenario starts with no database, so only its own `before` records exist.
        std::filesystem::remove_all(DbName());
        // Written before Open, since the index would otherwise hold leveldb's lock.
        WriteRaw(s.before);
        DedupeIndex index;
        ASSERT_EQ(index.Open(Domain()), 0);
        for (size_t i = 0; i < s.ops.size(); ++i) {
            const Op& op = s.ops[i];
            // Together with the scenario name, failure messages show which operation of the list
            // went wrong.
            SCOPED_TRACE("operation " + std::to_string(i));
            if (op.kind == Op::kAdd) {
                EXPECT_EQ(index.AddEntries(op.entries), op.result);
            } else if (op.kind == Op::kDelete) {
                EXPECT_EQ(index.DeleteEntries(op.entries), op.result);
            } else {
                EXPECT_EQ(Find(index, op.hs), op.hints);
            }
        }
        // Closing releases the lock so ReadRaw can open the database.
        index.Close();
        EXPECT_EQ(ReadRaw(), s.after);
    }
}

TEST_F(DedupeIndexTest, OverLongValueDeleteIsLogged)
{
    // Three ids under H1 is more than the default limit of two.
    WriteRaw({{Key(H1), Ids({A, B, C})}});
    DedupeIndex index;
    ASSERT_EQ(index.Open(Domain()), 0);
    EXPECT_EQ(index.DeleteEntries({{H1, A}}), -1);
    // The message carries the number of ids found in the value, here 3, after two spaces.
    EXPECT_TRUE(HasLine("ERR", "numBlocks overrunning:  3"));
    EXPECT_TRUE(HasLine("ERR", "DeleteEntry failed"));
}

TEST_F(DedupeIndexTest, LookupAppendsToHints)
{
    WriteRaw({{Key(H1), Ids({A})}});
    DedupeIndex index;
    ASSERT_EQ(index.Open(Domain()), 0);
    // D is there before the lookup; a found candidate is appended after it, not in its place.
    std::vector<BlockId> hints = {D};
    EXPECT_EQ(index.findEntries({H1}, hints), 0);
    EXPECT_EQ(hints, (std::vector<BlockId>{D, A}));
}

TEST_F(DedupeIndexTest, EntriesOutliveTheIndex)
{
    {
        DedupeIndex index;
        ASSERT_EQ(index.Open(Domain()), 0);
        // This index goes out of scope without Close; the second Open succeeds only because the
        // first one gave up the database.
        ASSERT_EQ(index.AddEntries({{H1, A}, {H2, B}}), 0);
    }
    DedupeIndex index;
    ASSERT_EQ(index.Open(Domain()), 0);
    // A under H1 and B under H2 score equally, so only the greater id B remains.
    EXPECT_EQ(Find(index, {H1, H2}), (std::vector<BlockId>{B}));  // equal scores
    EXPECT_EQ(Find(index, {H1}), (std::vector<BlockId>{A}));
    EXPECT_TRUE(HasLine("INFO", "Open level db success  path = " + DbName()));
    EXPECT_TRUE(HasLineMatching("INFO", "Open the level DB\\. path =" + DbName() + " duration = \\d+"));
}

TEST_F(DedupeIndexTest, ClosedIndex)
{
    WriteRaw({{Key(H1), Ids({A})}});
    // Each state leaves an index that holds no database.
    const struct {
        const char* name;
        std::function<void(DedupeIndex&)> prepare;
    } states[] = {
        {"never opened", [](DedupeIndex&) {}},
        {"closed after use", [this](DedupeIndex& index) { ASSERT_EQ(index.Open(Domain()), 0); index.Close(); }},
        {"failed to open", [](DedupeIndex& index) { ASSERT_EQ(index.Open("/nonexistent/domain"), -1); }},
    };
    for (const auto& state : states) {
        SCOPED_TRACE(state.name);
        DedupeIndex index;
        state.prepare(index);
        // Clears messages left by `prepare`, such as the failed open's, so the checks below see
        // only these calls.
        TaskErrMessage::GetInstance()->CleanErrorMessage();

        std::vector<BlockId> hints = {D};
        EXPECT_EQ(index.findEntries({H1}, hints), 0);
        // Unlike an open index, a closed one empties `hints`: D is removed.
        EXPECT_TRUE(hints.empty());
        // AddEntries on a closed index returns 0 and records no message, while the single-entry
        // calls and DeleteEntries below return -1.
        EXPECT_EQ(index.AddEntries({{H1, B}}), 0);
        EXPECT_TRUE(TaskErrMessage::GetInstance()->EmptyMsg());

        EXPECT_EQ(index.DeleteEntries({{H1, A}}), -1);
        EXPECT_EQ(TaskDetail(), "Database not initialized.");
        // Cleared after each call so TaskDetail reads the next call's message.
        TaskErrMessage::GetInstance()->CleanErrorMessage();
        EXPECT_EQ(index.AddEntry({H1, B}), -1);
        EXPECT_EQ(TaskDetail(), "Database not initialized.");
        TaskErrMessage::GetInstance()->CleanErrorMessage();
        EXPECT_EQ(index.DeleteEntry({H1, A}), -1);
        EXPECT_EQ(TaskDetail(), "Database not initialized.");
    }
    EXPECT_TRUE(HasLine("INFO", "index file is closed"));
    EXPECT_TRUE(HasLine("ERR", " leveldb not initialized"));
    // The adds of B never reached the database.
    EXPECT_EQ(ReadRaw(), (Contents{{Key(H1), Ids({A})}}));
}

// Ways a database directory can be damaged: each is thrown away and the index
// opens empty.
TEST_F(DedupeIndexTest, CorruptDatabaseIsRebuiltEmpty)
{
    const auto manifest = [this]() {
        for (const auto& file : std::filesystem::directory_iterator(DbName())) {
            // rfind with position 0 is a prefix test: the first file whose name starts with
            // "MANIFEST-".
            if (file.path().filename().string().rfind("MANIFEST-", 0) == 0) {
                return file.path().string();
            }
        }
        // An empty path when no manifest exists.
        return std::string();
    };
    const struct {
        const char* name;
        std::function<void()> damage;
    } cases[] = {
        {"CURRENT cut short", [this]() { WriteWholeFile(DbName() + "/CURRENT", "MANIFEST-0000"); }},
        {"CURRENT names a missing manifest",
         [this]() { WriteWholeFile(DbName() + "/CURRENT", "MANIFEST-009999\n"); }},
        {"manifest overwritten", [&manifest]() { WriteWholeFile(manifest(), std::string(300, 'x')); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages a freshly written database holding two keys.
        std::filesystem::remove_all(DbName());
        WriteRaw({{Key(H1), Ids({A})}, {Key(H2), Ids({B})}});
        c.damage();

        DedupeIndex index;
        // Open still succeeds: the damaged database is thrown away and an empty one is created.
        ASSERT_EQ(index.Open(Domain()), 0);
        // Recovery leaves no task error.
        EXPECT_TRUE(TaskErrMessage::GetInstance()->EmptyMsg());
        EXPECT_EQ(Find(index, {H1, H2}), std::vector<BlockId>{});
        EXPECT_EQ(index.AddEntries({{H3, C}}), 0);
        EXPECT_EQ(Find(index, {H3}), std::vector<BlockId>{C});
        index.Close();
        // Only the key added after recovery is stored; H1 and H2 are gone.
        EXPECT_EQ(ReadRaw(), (Contents{{Key(H3), Ids({C})}}));
    }
    EXPECT_TRUE(HasLine("WARN", "The level db is corruption. path =" + DbName()));
    EXPECT_TRUE(HasLineMatching("WARN", "Remove the level DB\\. path =" + DbName() + " result = true duration = \\d+"));
}

TEST_F(DedupeIndexTest, OpenFailures)
{
    // A regular file, so no index directory can exist below it.
    WriteWholeFile(m_dir / "file_domain", "");
    const std::string plainDb =
        RepoLayout::DirPath(m_dir / "plain", RepoLayout::kDedupeIndexDir) + "/" + RepoLayout::kDedupeIndexName;
    std::filesystem::create_directories(RepoLayout::DirPath(m_dir / "plain", RepoLayout::kDedupeIndexDir));
    // Here the index directory exists but the database path is a regular file.
    WriteWholeFile(plainDb, "not a database");
    const struct {
        const char* name;
        std::string domain;
    } cases[] = {
        {"domain without index directory", m_dir / "missing"},
        {"domain path is a file", m_dir / "file_domain"},
        {"database path is a file", m_dir / "plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TaskErrMessage::GetInstance()->CleanErrorMessage();
        DedupeIndex index;
        EXPECT_EQ(index.Open(c.domain), -1);
        EXPECT_EQ(TaskDetail(), "Open database failed.");
        // The ERR line shows that Open attempts a repair once the open fails, and reports that
        // attempt failing with the database path.
        EXPECT_TRUE(HasLine(
            "ERR", "Repair leveldb failed  path =" + RepoLayout::DirPath(c.domain, RepoLayout::kDedupeIndexDir) + "/" +
                       RepoLayout::kDedupeIndexName));
    }
    // The failed repair left the plain file as it was.
    EXPECT_EQ(ReadWholeFile(plainDb), "not a database");
}

// A second open of a database in use fails, and neither its repair attempt
// nor a cleaning may touch the files of the open one: what that one writes
// afterwards is kept.
TEST_F(DedupeIndexTest, DatabaseInUseIsLeftAlone)
{
    DedupeIndex first;
    ASSERT_EQ(first.Open(Domain()), 0);
    ASSERT_EQ(first.AddEntries({{H1, A}}), 0);

    DedupeIndex second;
    // The first index holds the database, so this open fails.
    EXPECT_EQ(second.Open(Domain()), -1);
    EXPECT_EQ(TaskDetail(), "Open database failed.");
    // Clean fails too while another index holds the database.
    EXPECT_EQ(second.Clean(Domain()), -1);

    EXPECT_EQ(first.AddEntries({{H2, B}}), 0);
    first.Close();
    // H2, written by the first index after the second one's attempts, is kept.
    EXPECT_EQ(ReadRaw(), (Contents{{Key(H1), Ids({A})}, {Key(H2), Ids({B})}}));
}

// The same with the database held by another process: the open and the
// cleaning of this one repair, remove and recreate nothing of it.
TEST_F(DedupeIndexTest, DatabaseAnotherProcessHoldsIsLeftAlone)
{
    ProcessSignal opened;
    ProcessSignal checked;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child only gives on `opened` and awaits on `checked`; the parent takes the other
        // ends.
        opened.KeepWriteEnd();
        checked.KeepReadEnd();
        DedupeIndex holder;
        // The child holds the database open through the parent's checks.
        const bool held = holder.Open(Domain()) == 0 && holder.AddEntries({{H1, A}}) == 0;
        opened.Give();
        const bool kept = checked.Await() && holder.AddEntries({{H2, B}}) == 0;
        // _exit skips the at-exit handlers inherited from the parent; the status is 0 only when
        // every step in the child succeeded.
        _exit(held && kept ? 0 : 1);
    }
    opened.KeepReadEnd();
    checked.KeepWriteEnd();

    const bool reached = opened.Await();
    // The files are recorded once the child holds the database; when the signal never came the
    // empty map stands in and `reached` fails the test after the child is reaped.
    const std::map<std::string, std::string> files = reached ? FilesOf(DbName()) : Contents{};
    DedupeIndex second;
    EXPECT_EQ(second.Open(Domain()), -1);
    EXPECT_EQ(second.Clean(Domain()), -1);
    // The second index's failed open and cleaning left every database file byte for byte as it
    // was.
    EXPECT_EQ(FilesOf(DbName()), files);
    checked.Give();
    checked.CloseWriteEnd();
    int status = 0;
    // Waiting before asserting `reached` means the child is always reaped.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(reached);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    // Read only after the child has exited, which frees the database's lock.
    EXPECT_EQ(ReadRaw(), (Contents{{Key(H1), Ids({A})}, {Key(H2), Ids({B})}}));
}

// Reads of a damaged table fail: each operation answers -1 and changes
// nothing it has not done already.
TEST_F(DedupeIndexTest, ReadFailures)
{
    WriteRaw({{Key(H1), Ids({A})}, {Key(H3), Ids({C})}});
    // A reopen moves the entries from leveldb's log into a table file.
    ReadRaw();
    for (const auto& file : std::filesystem::directory_iterator(DbName())) {
        if (file.path().extension() == ".ldb") {
            // Each table file keeps its size but loses its content, so any read from it fails with
            // a bad magic number.
            WriteWholeFile(file.path().string(), std::string(file.file_size(), 'x'));
        }
    }
    // Keys outside the table's key range are never looked up in it.
    constexpr uint64_t Before = 0x8877665544332201;
    // Low bytes 0x01, 0xF1 and 0xF2 lie outside the table's range from 0x11 to 0x33, while H2
    // (0x22) lies inside it, so only a get of H2 reads the damaged file.
    constexpr uint64_t After1 = 0x88776655443322F1;
    constexpr uint64_t After2 = 0x88776655443322F2;

    DedupeIndex index;
    // Open succeeds: only the table's content is damaged, not the manifest.
    ASSERT_EQ(index.Open(Domain()), 0);
    std::vector<BlockId> hints = {D};
    EXPECT_EQ(index.findEntries({Before, H2}, hints), -1);
    // The failed lookup added nothing to the hints it was given.
    EXPECT_EQ(hints, std::vector<BlockId>{D});
    EXPECT_TRUE(HasLine("INFO", "leveldb get returned Corruption: not an sstable (bad magic number)"));

    // Each list stops at the failing pair: the pair before it is done, the
    // pair after it is never tried.
    EXPECT_EQ(index.AddEntries({{After1, A}, {H2, B}, {After2, C}}), -1);
    EXPECT_TRUE(HasLine("INFO", "AddEntry failed"));
    // After1 was added before H2 failed, and After2 was never tried.
    EXPECT_EQ(Find(index, {After1}), std::vector<BlockId>{A});
    EXPECT_EQ(Find(index, {After2}), std::vector<BlockId>{});

    // After2 gets D so that the delete list has a pair after the failing one.
    ASSERT_EQ(index.AddEntries({{After2, D}}), 0);
    EXPECT_EQ(index.DeleteEntries({{After1, A}, {H1, A}, {After2, D}}), -1);
    EXPECT_TRUE(HasLine("ERR", "leveldb get returned Corruption: not an sstable (bad magic number)"));
    EXPECT_TRUE(HasLine("ERR", "DeleteEntry failed"));
    // After1's A was deleted before H1 failed, and After2's D was kept.
    EXPECT_EQ(Find(index, {After1}), std::vector<BlockId>{});
    EXPECT_EQ(Find(index, {After2}), std::vector<BlockId>{D});
}

TEST_F(DedupeIndexTest, CleanEmptiesTheIndex)
{
    WriteRaw({{Key(H1), Ids({A})}});
    const struct {
        const char* name;
        bool open;
    } cases[] = {{"open index", true}, {"closed index", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteRaw({{Key(H1), Ids({A})}});
        DedupeIndex index;
        // Clean is tried both on an open index and on one that was never opened.
        if (c.open) {
            ASSERT_EQ(index.Open(Domain()), 0);
        }
        EXPECT_EQ(index.Clean(Domain()), 0);
        // After Clean the index is open and empty even when it was not open before.
        EXPECT_EQ(Find(index, {H1}), std::vector<BlockId>{});
        EXPECT_EQ(index.AddEntries({{H2, B}}), 0);
        EXPECT_EQ(Find(index, {H2}), std::vector<BlockId>{B});
        index.Close();
        EXPECT_EQ(ReadRaw(), (Contents{{Key(H2), Ids({B})}}));
        // Removed so the next case's WriteRaw starts a new database.
        std::filesystem::remove_all(DbName());
    }
}

// The number of ids per value follows MaxNumIndexSameH.
class DedupeIndexThreeIdsTest : public DedupeIndexTest {
protected:
    std::string Conf() const override
    {
        // Raises the per-value id limit from the default two to three.
        return "MaxNumIndexSameH=3\n";
    }
};

TEST_F(DedupeIndexThreeIdsTest, KeepsThreeIds)
{
    DedupeIndex index;
    ASSERT_EQ(index.Open(Domain()), 0);
    // The fourth id pushes out the oldest, A.
    EXPECT_EQ(index.AddEntries({{H1, A}, {H1, B}, {H1, C}, {H1, D}}), 0);
    EXPECT_EQ(Find(index, {H1}), (std::vector<BlockId>{B, C, D}));
    index.Close();
    EXPECT_EQ(ReadRaw(), (Contents{{Key(H1), Ids({B, C, D})}}));
}

}  // namespace
}  // namespace Dedupe
