// The object-as-file engine's close against the S3 test server: what is
// stored, how often, and the chain database's integrity check on real SQLite
// databases.
#include "libs3_io.h"

#include "fail_allocations_test_util.h"
#include "libs3_io_test_util.h"
#include "object_cache.h"
#include "repo_layout.h"
#include "request_id.h"
#include "thread_local.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kChainDb = RepoLayout::kChainDbName;

// ---- Storing at close ----

TEST_F(EngineFixture, CachedWriteIsStoredWithOnePutAtClose)
{
    libs3IO engine(m_params, OBJECT_CACHE_DATA);
    ASSERT_TRUE(engine.Open(PathOf("d/obj").c_str(), "w", nullptr));
    ASSERT_EQ(engine.Write("abc", 3), 3u);
    ASSERT_EQ(engine.Write("def", 3), 3u);
    EXPECT_EQ(ObjectRequests(), 0u);
    EXPECT_TRUE(engine.Close(FILE_CLOSE_STATUS_FINISH));
    EXPECT_EQ(Calls(KYX_TEST_CALL_PUT_OBJECT), 1u);
    EXPECT_EQ(ObjectRequests(), 1u);
    EXPECT_EQ(Fetch("d/obj"), "abcdef");
    EXPECT_FALSE(engine.Loaded());
    EXPECT_EQ(engine.GetErrorInfo(), "S3 return ErrorUnknown");  // no request status after a close
    EXPECT_EQ(LastHeader(KYX_TEST_CALL_PUT_OBJECT, "x-amz-acl"), "bucket-owner-full-control");

    // The buffer was emptied: the next object starts empty.
    ASSERT_TRUE(engine.Open(PathOf("empty").c_str(), "w", nullptr));
    EXPECT_TRUE(engine.Close(FILE_CLOSE_STATUS_PAUSE));
    EXPECT_EQ(Fetch("empty"), "");
    EXPECT_TRUE(Logged("WARN", "sendSize 0 btye ,key= empty"));
}

TEST_F(EngineFixture, ReadingClosesStoreNothing)
{
    Store("obj", "0123456789");
    libs3IO engine(m_params, OBJECT_CACHE_DATA);
    for (const char* mode : {"r", "t"}) {
        ASSERT_TRUE(engine.Open(PathOf("obj").c_str(), mode, nullptr)) << mode;
        EXPECT_TRUE(engine.Close(FILE_CLOSE_STATUS_FINISH)) << mode;
    }
    EXPECT_EQ(Calls(KYX_TEST_CALL_PUT_OBJECT), 0u);
    // A close without an open object stores nothing either.
    libs3IO fresh(m_params, OBJECT_CACHE_DATA);
    EXPECT_TRUE(fresh.Close(FILE_CLOSE_STATUS_FINISH));
    EXPECT_EQ(Calls(KYX_TEST_CALL_PUT_OBJECT), 0u);
}

TEST_F(EngineFixture, AppendToAMissingCachedObjectCreatesIt)
{
    libs3IO engine(m_params, OBJECT_CACHE_DATA);
    ASSERT_TRUE(engine.Open(PathOf("new").c_str(), "a", nullptr));
    ASSERT_EQ(engine.Append("ab", 2), 2u);
    ASSERT_EQ(engine.Append("cd", 2), 2u);
    EXPECT_TRUE(engine.Close(FILE_CLOSE_STATUS_FINISH));
    EXPECT_EQ(Fetch("new"), "abcd");
}

TEST_F(EngineFixture, DestructorStoresAnObjectOpenForWriting)
{
    Store("kept", "old");
    {
        libs3IO engine(m_params, OBJECT_CACHE_DATA);
        ASSERT_TRUE(engine.Open(PathOf("obj").c_str(), "w", nullptr));
        ASSERT_EQ(engine.Write("written", 7), 7u);
    }
    EXPECT_EQ(Fetch("obj"), "written");
    {
        libs3IO engine(m_params, OBJECT_CACHE_DATA);
        ASSERT_TRUE(engine.Open(PathOf("kept").c_str(), "r", nullptr));
    }
    EXPECT_EQ(Calls(KYX_TEST_CALL_PUT_OBJECT), 1u);
    EXPECT_EQ(Fetch("kept"), "old");
}

// A failed store is reported; the engine is closed all the same.
TEST_F(EngineFixture, FailedStoreIsReportedAndClosesTheObject)
{
    libs3IO engine(m_params, OBJECT_CACHE_DATA);
    ASSERT_TRUE(engine.Open(PathOf("obj").c_str(), "w", nullptr));
    ASSERT_EQ(engine.Write("data", 4), 4u);
    kyx_test_inject_status(KYX_TEST_CALL_PUT_OBJECT, 0, 1, KYX_STATUS_AccessDenied);
    EXPECT_FALSE(engine.Close(FILE_CLOSE_STATUS_FINISH));
    EXPECT_FALSE(engine.Loaded());
    EXPECT_TRUE(LoggedStart("ERR", "SendData failed,accessKeyId: " + m_params.userName +
                                       ". PutObjectWithServerSideEncryption End, object name=obj, duration="));
    EXPECT_THAT(TaskDetail(), ::testing::StartsWith(" Opeation Name: Close, "));
    EXPECT_EQ(Calls(KYX_TEST_CALL_PUT_OBJECT), 1u);
}

// Memory running out while the image grows loses the image: what is left of
// it must not replace the stored object.
TEST_F(EngineFixture, LostImageIsNotStored)
{
    Store("obj", "the stored object");
    libs3IO engine(m_params, OBJECT_CACHE_DATA);
    ASSERT_TRUE(engine.Open(PathOf("obj").c_str(), "a", nullptr));
    ASSERT_EQ(engine.Append("more", 4), 4u);
    const std::string block(Cache::kGrowthStep, 'x');
    FailLargeAllocations fail(Cache::kGrowthStep);
    EXPECT_EQ(engine.Append(block.data(), block.size()), 0u);
    EXPECT_FALSE(engine.Close(FILE_CLOSE_STATUS_FINISH));
    EXPECT_TRUE(Logged("ERR", "The object image is lost, it is not stored. object name=obj"));
    EXPECT_EQ(Calls(KYX_TEST_CALL_PUT_OBJECT), 0u);
    EXPECT_EQ(Fetch("obj"), "the stored object");

    // A load that cannot make room for the object fails the open.
    EXPECT_FALSE(engine.Open(PathOf("obj").c_str(), "r", nullptr));
    EXPECT_FALSE(engine.GetNotExistError());
    EXPECT_FALSE(engine.Loaded());
}

// A retried store sends the whole object again from its first byte.
TEST_F(EngineFixture, RetriedStoreSendsTheWholeObjectAgain)
{
    ConfigureWith("", 1);
    const std::string data(3 * 1048576, 'x');
    libs3IO engine(m_params, OBJECT_CACHE_DATA);
    ASSERT_TRUE(engine.Open(PathOf("obj").c_str(), "w", nullptr));
    ASSERT_EQ(engine.Write(data.data(), data.size()), data.size());
    ASSERT_EQ(engine.Seek(100, 0), 0);
    kyx_test_inject_status(KYX_TEST_CALL_PUT_OBJECT, 0, 1, KYX_STATUS_HttpErrorNotFound);
    EXPECT_TRUE(engine.Close(FILE_CLOSE_STATUS_FINISH));
    EXPECT_EQ(Calls(KYX_TEST_CALL_PUT_OBJECT), 2u);
    EXPECT_EQ(Fetch("obj"), data);
}

// ---- Chain databases ----

// Bytes of SQLite databases made by SQLite itself.
class Databases {
public:
    explicit Databases(std::string dir) : m_dir(std::move(dir)) {}

    // A database with a table, an index and rows.
    std::string Valid(bool wal = false) const
    {
        return Build({wal ? "PRAGMA journal_mode=WAL;" : "", "CREATE TABLE t(a, b);", "CREATE INDEX i ON t(a);",
                      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 500) "
                      "INSERT INTO t SELECT x, 1000 - x FROM n;"});
    }
    // A database whose statements all complete, but whose index no longer
    // matches its table: the integrity check answers with rows of problems.
    std::string Corrupt() const
    {
        return Build({"CREATE TABLE t(a, b);", "CREATE INDEX i ON t(a);",
                      "INSERT INTO t VALUES (1, 99), (2, 98), (3, 97);", "PRAGMA writable_schema=ON;",
                      "UPDATE sqlite_master SET sql = 'CREATE INDEX i ON t(b)' WHERE name = 'i';"});
    }

private:
    std::string Build(const std::vector<std::string>& statements) const
    {
        const std::string path = m_dir + "/db" + std::to_string(m_count++);
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        for (const std::string& statement : statements) {
            EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << statement;
        }
        sqlite3_close(db);
        return ReadWholeFile(path);
    }

    std::string m_dir;
    mutable int m_count = 0;
};

class ChainDbFixture : public EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        std::filesystem::create_directories(TmpDir());
        std::filesystem::create_directories(m_dir / "made");
    }

    std::string TmpDir() const
    {
        return m_dir / "tmp";
    }
    // The files left in the installation's temporary directory.
    std::vector<std::string> TmpFiles() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(TmpDir())) {
            names.push_back(entry.path().filename());
        }
        return names;
    }

    // Writes `data` as object `key` through a cached engine: the close's result.
    bool WriteAndClose(const std::string& key, const std::string& data, const char* mode = "w")
    {
        libs3IO engine(m_params, OBJECT_CACHE_DATA);
        EXPECT_TRUE(engine.Open(PathOf(key).c_str(), mode, nullptr));
        EXPECT_EQ(engine.Write(data.data(), data.size()), data.size());
        return engine.Close(FILE_CLOSE_STATUS_FINISH);
    }

    Databases m_databases{m_dir / "made"};
};

struct ChainKeyCase {
    const char* label;
    std::string key;
    bool chainDb;
};

void PrintTo(const ChainKeyCase& c, std::ostream* os)
{
    *os << c.label;
}

const ChainKeyCase kChainKeyCases[] = {
    {"in a directory", "a/" + kChainDb, true},
    {"with a name before", "x" + kChainDb, true},
    {"alone", kChainDb, true},
    {"with a suffix", "a/" + kChainDb + ".bak", false},
    {"twice", kChainDb + kChainDb, false},
    {"another database", "a/chaindb.db", false},
};

class ChainKeyTable : public ChainDbFixture, public ::testing::WithParamInterface<ChainKeyCase> {};

// Garbage under a chain database's key fails the check and is not stored;
// under any other key it is an ordinary object.
TEST_P(ChainKeyTable, OnlyChainDatabasesAreChecked)
{
    const ChainKeyCase& c = GetParam();
    EXPECT_EQ(WriteAndClose(c.key, "no database"), !c.chainDb);
    EXPECT_EQ(Present(c.key), !c.chainDb);
    EXPECT_EQ(Logged("ERR", "Thread check chaindb failed, no need upload to S3."), c.chainDb);
    EXPECT_EQ(Logged("WARN", "0x00000000 thread check chaindb failed,set the dataload to false."), c.chainDb);
    EXPECT_THAT(TmpFiles(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Libs3IO, ChainKeyTable, ::testing::ValuesIn(kChainKeyCases), CaseName<ChainKeyCase>);

struct IntegrityCase {
    const char* label;
    std::function<std::string(const Databases&)> content;
    bool stored;
    const char* warning;  // the start of the WARN line of the failed check; "" for none
};

void PrintTo(const IntegrityCase& c, std::ostream* os)
{
    *os << c.label;
}

const IntegrityCase kIntegrityCases[] = {
    {"a real database", [](const Databases& d) { return d.Valid(); }, true, ""},
    {"a database in WAL mode", [](const Databases& d) { return d.Valid(true); }, true, ""},
    {"an empty file is an empty database", [](const Databases&) { return std::string(); }, true, ""},
    {"garbage", [](const Databases&) { return std::string(8192, 'g'); }, false, " check database failed. fileName="},
    {"a database cut short", [](const Databases& d) { return d.Valid().substr(0, 8192); }, false,
     " check database failed. fileName="},
    {"a corrupt index", [](const Databases& d) { return d.Corrupt(); }, false, " check database failed. fileName="},
};

class IntegrityTable : public ChainDbFixture, public ::testing::WithParamInterface<IntegrityCase> {};

TEST_P(IntegrityTable, OnlyHealthyDatabasesAreStored)
{
    const IntegrityCase& c = GetParam();
    Store("c/" + kChainDb, "the good copy");
    const std::string data = c.content(m_databases);
    EXPECT_EQ(WriteAndClose("c/" + kChainDb, data), c.stored);
    EXPECT_EQ(Fetch("c/" + kChainDb), c.stored ? data : "the good copy");
    EXPECT_EQ(LoggedStart("DEBUG", "CheckLocalChainDBIntegrity Success. fileName=" + TmpDir() + "/"), c.stored);
    if (c.warning[0] != '\0') {
        EXPECT_TRUE(LoggedStart("WARN", c.warning + TmpDir() + "/"));
    }
    // The temporary copy is gone, with any side file SQLite made.
    EXPECT_THAT(TmpFiles(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Libs3IO, IntegrityTable, ::testing::ValuesIn(kIntegrityCases), CaseName<IntegrityCase>);

// A database read and appended to through the cache is checked as well.
TEST_F(ChainDbFixture, AppendedDatabaseIsChecked)
{
    const std::string db = m_databases.Valid();
    Store(kChainDb, db.substr(0, 4096));
    libs3IO engine(m_params, OBJECT_CACHE_DATA);
    ASSERT_TRUE(engine.Open(PathOf(kChainDb).c_str(), "a", nullptr));
    ASSERT_EQ(engine.Append(db.data() + 4096, db.size() - 4096), db.size() - 4096);
    EXPECT_TRUE(engine.Close(FILE_CLOSE_STATUS_FINISH));
    EXPECT_EQ(Fetch(kChainDb), db);
}

TEST_F(ChainDbFixture, CheckCanBeSwitchedOff)
{
    ConfigureWith("CheckLocalChainDBIntegrity=0\n");
    EXPECT_TRUE(WriteAndClose(kChainDb, "no database"));
    EXPECT_EQ(Fetch(kChainDb), "no database");
    EXPECT_TRUE(Logged("DEBUG", " Ignore CheckLocalChainDBIntegrity."));
}

// A request marked as failed for the calling thread stores no chain database,
// however healthy; other requests and other threads are not affected.
TEST_F(ChainDbFixture, MarkedRequestStoresNoChainDatabase)
{
    ConfigureWith("CheckLocalChainDBIntegrity=0\n");
    const std::string db = m_databases.Valid();
    TSP_RequestID.reset(0x123456789);
    TSP_CHAINDB_CHKERR.value()[std::to_string(0x123456789ULL)] = "failed";
    std::thread([&] {
        TSP_RequestID.reset(0x123456789);
        EXPECT_TRUE(WriteAndClose("other/" + kChainDb, db));
    }).join();
    EXPECT_FALSE(WriteAndClose(kChainDb, db));
    EXPECT_TRUE(Logged("WARN", "0x23456789 thread check chaindb failed,set the dataload to false."));
    EXPECT_TRUE(WriteAndClose("plain", db));  // no chain database: no check
    TSP_RequestID.reset(7);
    EXPECT_TRUE(WriteAndClose(kChainDb, db));
    TSP_CHAINDB_CHKERR.value().clear();
    TSP_RequestID.reset(0);
    EXPECT_THAT(Keys(), ElementsAre(kChainDb, "other/" + kChainDb, "plain"));
}

// The direct buffer holds no image to check: a chain database fails.
TEST_F(ChainDbFixture, DirectBufferCannotCheckAChainDatabase)
{
    Store(kChainDb, m_databases.Valid());
    libs3IO engine(m_params, OBJECT_NO_CACHE_DATA);
    ASSERT_TRUE(engine.Open(PathOf(kChainDb).c_str(), "r", nullptr));
    EXPECT_FALSE(engine.Close(FILE_CLOSE_STATUS_FINISH));
    EXPECT_TRUE(Logged("ERR", " dump chaindb file to local failed."));
    EXPECT_FALSE(engine.Loaded());
}

TEST_F(ChainDbFixture, NoTemporaryDirectoryNoStore)
{
    std::filesystem::remove(TmpDir());
    EXPECT_FALSE(WriteAndClose(kChainDb, m_databases.Valid()));
    EXPECT_TRUE(Logged("ERR", " dump chaindb file to local failed."));
    EXPECT_FALSE(Present(kChainDb));
}

// Checks of the same key at the same time each work on a copy of their own.
TEST_F(ChainDbFixture, ConcurrentChecksOfOneKeyKeepTheirCopiesApart)
{
    const std::string db = m_databases.Valid();
    std::vector<std::thread> threads;
    std::vector<int> results(4, -1);
    for (size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&, i] { results[i] = WriteAndClose(kChainDb, db) ? 1 : 0; });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_THAT(results, ::testing::Each(1));
    EXPECT_EQ(Fetch(kChainDb), db);
    EXPECT_THAT(TmpFiles(), IsEmpty());
}

TEST(GetFileNameTest, HashDigitsAndSuffix)
{
    const std::string name = GetFileName("a/" + kChainDb);
    EXPECT_TRUE(std::regex_match(name, std::regex("[0-9A-F]{16}\\.ChainDB"))) << name;
    char digits[17];
    snprintf(digits, sizeof(digits), "%016llX",
             static_cast<unsigned long long>(std::hash<std::string>()("a/" + kChainDb)));
    EXPECT_EQ(name, std::string(digits) + ".ChainDB");
    EXPECT_NE(GetFileName("b/" + kChainDb), name);
}

}  // namespace
