/*
 * Unit tests of the storage service over local directories and mocked storage devices, checking
 * return codes, out-parameters, log lines and files left on disk. ServiceOf swaps in a store class
 * of the test's own through the service's store factory, and keeps the newest store in `last` so a
 * test can set its fields between opening and closing a handle. FileSystemSSTest opens and closes
 * handles on the fixture's repository and lays block objects into the block store directly, so
 * queries meet objects that no write made. MockStorageUnit prefixes route a repository path to a
 * mock device whose answers and recorded arguments each test sets. FullStoreServiceTest uses a
 * service instance outside the process-wide one, whose handles keep statistics files.
 */
#include "file_system_ss.h"

#include "backend_test_util.h"
#include "block_test_util.h"
#include "full_file_system_manager.h"
#include "handle_number.h"
#include "json_helper.h"
#include "mock_io_device.h"
#include "object_id.h"
#include "repo_layout.h"
#include "test_case_name.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <ostream>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

namespace {

using ::testing::_;
using ::testing::NiceMock;
using ::testing::Return;

const char kAbc[] = "363E99A9_6A810647_71253EBA_6CC25078_9DD8D09C";  // the object of block "abc"

// A service whose handles get stores of the test's own class.
template <class Store>
struct ServiceOf : TestFileSystemSS {
    // Called for each opened handle; the store made replaces `last`, so `last` refers to the
    // newest handle's store, not to one chosen by number.
    std::shared_ptr<TXC::CFileSystemManagerForVADOZU> NewFileSystemManagerForVADOZU(const std::string& path,
                                                                                  bool update,
                                                                                  const std::string& domain,
                                                                                  OBJECT_TYPE type) override
    {
        last = std::make_shared<Store>(path, update, domain, type);
        return last;
    }
    std::shared_ptr<Store> last;  // the store of the newest handle
};

class FileSystemSSTest : public ServiceFixture {
protected:
    // Passes 0 as the preferred number; EXPECT rather than ASSERT lets a failed open return 0 and
    // the test go on.
    int32_t Open(const std::string& scope = "", bool compress = false)
    {
        int32_t handle = 0;
        EXPECT_EQ(m_service.OpenHandle(Repo(), scope, false, compress, handle), ENGINE_STATUS_SUCCESS);
        return handle;
    }
    EngineRetCode Close(int32_t handle)
    {
        // The size reports of the close are discarded; callers look only at the return code.
        uint64_t total = 0;
        uint64_t task = 0;
        return m_service.CloseHandle(handle, total, task);
    }
    // Stores a small object for a block as a plain write would.
    void PutObject(const std::string& objectName, const std::string& content = "data")
    {
        // Makes the subdirectory named by the object's first two characters, where ObjectFile
        // places the object, before writing it.
        std::filesystem::create_directories(RepoLayout::DirPath(Repo(), RepoLayout::kBlockStoreDir) + "/" +
                                            objectName.substr(0, 2));
        WriteWholeFile(ObjectFile(Repo(), objectName), content);
    }

    TestFileSystemSS m_service;
};

TEST_F(FileSystemSSTest, HandlesArePreferredNumberThenCounter)
{
    const int32_t first = Open();
    const int32_t second = Open();
    // 0 is taken while free; the second open finds it in use and gets the counter's next number.
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_TRUE(std::filesystem::is_directory(RepoLayout::DirPath(Repo(), RepoLayout::kBlockStoreDir)));
    EXPECT_EQ(Close(first), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(Open(), 0);   // free again: the preferred number
    EXPECT_EQ(Open(), 2);   // the counter moves on
    int32_t preferred = 7;  // a free preferred number is taken as it is
    EXPECT_EQ(m_service.OpenHandle(Repo(), "", false, false, preferred), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(preferred, 7);
}

TEST(HandleNumber, CounterRestartsAfterTheLargestNumber)
{
    const int32_t largest = std::numeric_limits<int32_t>::max();
    // Preferred 0 is in use in both calls, so the counter decides; it ends holding the number
    // handed out, 3 in the first call and largest - 1 in the second, where that number was free at
    // once.
    std::set<int32_t> used{0, largest, 2};
    const auto inUse = [&used](int32_t number) { return used.count(number) != 0; };
    int32_t counter = largest - 1;
    EXPECT_EQ(ChooseHandleNumber(0, counter, inUse), 3);  // tried largest, then restarted: 2, 3
    EXPECT_EQ(counter, 3);
    counter = largest - 2;
    EXPECT_EQ(ChooseHandleNumber(0, counter, inUse), largest - 1);
    EXPECT_EQ(counter, largest - 1);
}

TEST_F(FileSystemSSTest, UnknownHandleGives34AndNoDetail)
{
    // Non-zero starting values show that an unknown handle leaves every out-parameter and the name
    // list untouched and sets no detail text; only the lookup's ERR line is left.
    uint64_t total = 7;
    uint64_t task = 8;
    EXPECT_EQ(m_service.CloseHandle(99, total, task), FS_INVALID_HANDLE);
    EXPECT_EQ(total, 7u);
    EXPECT_EQ(task, 8u);
    uint64_t size = 5;
    std::vector<std::string> names{"abc"};
    TXC::IOStatsJson stats;
    EXPECT_EQ(m_service.FileSize(99, "abc", size, 0), FS_INVALID_HANDLE);
    EXPECT_EQ(m_service.Check(99, "abc", 0), FS_INVALID_HANDLE);
    EXPECT_EQ(m_service.Delete(99, "abc", 0), FS_INVALID_HANDLE);
    EXPECT_EQ(m_service.DeleteObjs(99, names, {0}, 3), FS_INVALID_HANDLE);
    EXPECT_EQ(m_service.SetDek(99, "00"), FS_INVALID_HANDLE);
    EXPECT_EQ(m_service.SaveMetaData(99), FS_INVALID_HANDLE);
    EXPECT_EQ(m_service.GetIOStats(99, stats), FS_INVALID_HANDLE);
    EXPECT_EQ(m_service.ReviseIOStatsTotalBytes(99, 1, "snap"), FS_INVALID_HANDLE);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(names, std::vector<std::string>{"abc"});
    EXPECT_EQ(Detail(), "");
    EXPECT_TRUE(Logged("ERR", kFileSystemSSModule, " handle=99 does not exist"));
}

TEST_F(FileSystemSSTest, StoreDirectoryThatCannotBeMadeGives9)
{
    // A plain file at the repository path makes creating the block-store directory fail; the open
    // gives DEDUPE_GENERAL_ERROR, the failure text becomes the detail, and no handle is entered.
    WriteWholeFile(Repo(), "a file where the repository directory should be");
    int32_t handle = 0;
    EXPECT_EQ(m_service.OpenHandle(Repo(), "", false, false, handle), DEDUPE_GENERAL_ERROR);
    EXPECT_EQ(Detail(), "Not a directory, create directories failed!");
    EXPECT_TRUE(Logged("ERR", kFileSystemSSModule,
                       "what=Not a directory, create directories failed!, path=" +
                           RepoLayout::DirPath(Repo(), RepoLayout::kBlockStoreDir)));
    EXPECT_EQ(m_service.Check(0, "abc", 0), FS_INVALID_HANDLE);  // nothing was entered
}

TEST_F(FileSystemSSTest, ClosingReportsTheStoreSizesAndEndsIt)
{
    // GetStats and EndSaveManager are replaced so the test sets the total reported on close and
    // counts how often the store is ended.
    struct Store : TXC::CFileSystemManagerForVADOZU {
        using CFileSystemManagerForVADOZU::CFileSystemManagerForVADOZU;
        EngineRetCode GetStats(TXC::IOStatsJson& stats) override
        {
            stats.total.bytes = total;
            stats.cur_task.bytes = 5;
            return ENGINE_STATUS_SUCCESS;
        }
        EngineRetCode EndSaveManager() override
        {
            ++ended;
            return endResult;
        }
        int64_t total = 0;
        EngineRetCode endResult = ENGINE_STATUS_SUCCESS;
        int ended = 0;
    };
    ServiceOf<Store> service;

    // Each round opens a fresh handle, so `last` is that round's store; a negative total is
    // reported as 0 with a WARN line, the task size 5 comes from cur_task, and the store is ended
    // exactly once per close.
    for (const int64_t total : {int64_t{4096}, int64_t{-4096}}) {
        int32_t handle = 0;
        ASSERT_EQ(service.OpenHandle(Repo(), "", true, false, handle), ENGINE_STATUS_SUCCESS);
        service.last->total = total;
        uint64_t totalSize = 1;
        uint64_t curTaskSize = 1;
        EXPECT_EQ(service.CloseHandle(handle, totalSize, curTaskSize), ENGINE_STATUS_SUCCESS);
        EXPECT_EQ(totalSize, total < 0 ? 0u : 4096u);
        EXPECT_EQ(curTaskSize, 5u);
        EXPECT_EQ(service.last->ended, 1);
    }
    EXPECT_TRUE(Logged("WARN", kFileSystemSSModule, " total bytes is:-4096"));

    // A store that cannot end: 2, and the handle is closed all the same.
    int32_t handle = 0;
    ASSERT_EQ(service.OpenHandle(Repo(), "", true, false, handle), ENGINE_STATUS_SUCCESS);
    service.last->endResult = ENGINE_STATUS_FAILURE;
    uint64_t totalSize = 0;
    uint64_t curTaskSize = 0;
    EXPECT_EQ(service.CloseHandle(handle, totalSize, curTaskSize), ENGINE_STATUS_FAILURE);
    // The failed end is passed out as the close's result, yet the handle is gone, so closing it
    // again gives FS_INVALID_HANDLE.
    EXPECT_EQ(service.CloseHandle(handle, totalSize, curTaskSize), FS_INVALID_HANDLE);
}

// Check, Delete and FileSize over an object that is there, one that is not,
// and a storage that gives no answer.
struct QueryCase {
    // Also the state the test sets up: "present", "absent" or "no answer".
    const char* label;  // the object's state
    // Expected results of Check, Delete and FileSize for that state.
    EngineRetCode check;
    EngineRetCode remove;
    EngineRetCode size;
};

void PrintTo(const QueryCase& c, std::ostream* os)
{
    *os << c.label;
}

class QueryTest : public FileSystemSSTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(QueryTest, AnswersFollowTheObjectsState)
{
    const QueryCase& c = GetParam();
    const std::string state = c.label;
    // The mock device answers existence as indeterminate and sizes as failure; only the "no
    // answer" case reaches it, through a repository under the "silent:/" prefix, and it must never
    // be asked to remove anything.
    const auto device = std::make_shared<NiceMock<MockIODevice>>();
    ON_CALL(*device, CreateDirectory(_)).WillByDefault(Return(true));
    ON_CALL(*device, FileExists(_)).WillByDefault(Return(boost::logic::tribool(boost::logic::indeterminate)));
    ON_CALL(*device, FileSize(_, _)).WillByDefault(Return(false));
    const MockStorageUnit silent("silent:/", device);
    EXPECT_CALL(*device, Remove(_)).Times(0);

    int32_t handle = 0;
    // The other states use the fixture's local repository, where the object exists only when
    // "present" puts it there.
    const std::string repo = state == "no answer" ? "silent:/bkt/repo" : Repo();
    ASSERT_EQ(m_service.OpenHandle(repo, "", false, false, handle), ENGINE_STATUS_SUCCESS);
    if (state == "present") {
        PutObject(kAbc, "12345");
    }
    uint64_t size = 77;
    EXPECT_EQ(m_service.FileSize(handle, "abc", size, 0), c.size);
    // `size` keeps its starting 77 on every failure; "present" reports 5, the length of the
    // content put.
    EXPECT_EQ(size, c.size == ENGINE_STATUS_SUCCESS ? 5u : 77u);
    EXPECT_EQ(m_service.Check(handle, "abc", 0), c.check);
    EXPECT_EQ(m_service.Delete(handle, "abc", 0), c.remove);
    // The object must be gone afterwards in every state: deleted when present, never made
    // otherwise.
    EXPECT_FALSE(std::filesystem::exists(ObjectFile(Repo(), kAbc)));
    if (c.check != ENGINE_STATUS_SUCCESS) {
        EXPECT_TRUE(Logged("ERR", kFileSystemSSModule, std::string("Check file[") + kAbc + "] failed. bucketNum=0"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    States, QueryTest,
    ::testing::Values(QueryCase{"present", ENGINE_STATUS_SUCCESS, ENGINE_STATUS_SUCCESS, ENGINE_STATUS_SUCCESS},
                      QueryCase{"absent", FS_BLOCK_NOT_FOUND, ENGINE_STATUS_NOT_EXIST, ENGINE_STATUS_FAILURE},
                      QueryCase{"no answer", ENGINE_STATUS_FAILURE, ENGINE_STATUS_FAILURE, ENGINE_STATUS_FAILURE}),
    CaseName<QueryCase>);

// A store that can make no storage object counts as a storage failure.
TEST_F(FileSystemSSTest, StoreWithoutObjectsFailsEveryQuery)
{
    struct Store : TXC::CFileSystemManagerForVADOZU {
        using CFileSystemManagerForVADOZU::CFileSystemManagerForVADOZU;
        // Always null, so every per-block query meets an empty object.
        TXC::SharedStorageObj Get(const std::string&, uint8_t) override
        {
            return nullptr;
        }
    };
    ServiceOf<Store> service;
    int32_t handle = 0;
    ASSERT_EQ(service.OpenHandle(Repo(), "", false, false, handle), ENGINE_STATUS_SUCCESS);
    PutObject(kAbc);
    uint64_t size = 0;
    EXPECT_EQ(service.FileSize(handle, "abc", size, 0), ENGINE_STATUS_FAILURE);
    EXPECT_EQ(service.Check(handle, "abc", 0), ENGINE_STATUS_FAILURE);
    EXPECT_EQ(service.Delete(handle, "abc", 0), ENGINE_STATUS_FAILURE);
    // The object put beforehand must survive the failed Delete.
    EXPECT_TRUE(std::filesystem::exists(ObjectFile(Repo(), kAbc)));
    std::vector<char> block(64, 'x');
    BlockInfo record;
    record.blockName = "abc";
    record.blockDataBuffer = block.data();
    record.bufferSize = static_cast<uint32_t>(block.size());
    // Write and Read fail as well, with FS_INVALID_HANDLE and FS_GENERAL_ERROR, and the object
    // keeps its content "data".
    EXPECT_EQ(service.Write(handle, record), FS_INVALID_HANDLE);
    EXPECT_EQ(service.Read(handle, record), FS_GENERAL_ERROR);
    EXPECT_EQ(ReadWholeFile(ObjectFile(Repo(), kAbc)), "data");
}

// Block name, bucket and repository path give the object's path.
struct NameCase {
    const char* label;
    const char* repo;
    const char* blockName;
    uint8_t bucket;
    // The full path the device must be asked about for that name, bucket and repository.
    std::string objectPath;
};

void PrintTo(const NameCase& c, std::ostream* os)
{
    *os << c.label;
}

class ObjectNameTest : public FileSystemSSTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ObjectNameTest, ChecksReachTheNamedObject)
{
    const NameCase& c = GetParam();
    const auto device = std::make_shared<NiceMock<MockIODevice>>();
    ON_CALL(*device, CreateDirectory(_)).WillByDefault(Return(true));
    std::string reached;
    // Records the last name asked about and answers that it exists, so Check succeeds and the path
    // reached can be compared.
    ON_CALL(*device, FileExists(_)).WillByDefault([&reached](const char* name) {
        reached = name;
        return boost::logic::tribool(true);
    });
    // One mock device serves both the object-storage prefix and the local "/repo" path, so both
    // kinds of repository resolve through it.
    const MockStorageUnit objectStorage("host:/", device);
    const MockStorageUnit fileSystem("/repo", device);
    int32_t handle = 0;
    ASSERT_EQ(m_service.OpenHandle(c.repo, "", false, false, handle), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(m_service.Check(handle, c.blockName, c.bucket), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(reached, c.objectPath);
}

// The stored path of block "abc" inside the block store: its first two characters as subdirectory,
// then the object's name.
#define ABC_OBJECT "36/363E99A9_6A810647_71253EBA_6CC25078_9DD8D09C"
// On a file-system repository the bucket number leaves the path unchanged; on object storage it is
// appended to the bucket name as two lowercase hex digits, so bucket 3 gives bkt03 and bucket 255
// gives bktff.
INSTANTIATE_TEST_SUITE_P(
    Table, ObjectNameTest,
    ::testing::Values(NameCase{"file system", "/repo", "abc", 0,
                               RepoLayout::DirPath("/repo", RepoLayout::kBlockStoreDir) + "/" ABC_OBJECT},
                      NameCase{"empty block name", "/repo", "", 0,
                               RepoLayout::DirPath("/repo", RepoLayout::kBlockStoreDir) +
                                   "/EE/EEA339DA_0D4B6B5E_EFBF5532_90186095_0907D8AF"},
                      NameCase{"bucket on file system", "/repo", "abc", 3,
                               RepoLayout::DirPath("/repo", RepoLayout::kBlockStoreDir) + "/" ABC_OBJECT},
                      NameCase{"bucket 3", "host:/bkt/repo", "abc", 3,
                               RepoLayout::DirPath("host:/bkt03/repo", RepoLayout::kBlockStoreDir) + "/" ABC_OBJECT},
                      NameCase{"bucket 255", "host:/bkt/repo",
                               "11111111-2222-3333-4444-555555555555_snap/66666666-7777-8888-9999-000000000000_disk/"
                               "0000000000000000",
                               255,
                               RepoLayout::DirPath("host:/bktff/repo", RepoLayout::kBlockStoreDir) +
                                   "/65/653E62B6_BFDBD2AB_E7594671_E1AD3506_6CEA6DE5"}),
    CaseName<NameCase>);
#undef ABC_OBJECT

TEST_F(FileSystemSSTest, DeleteObjsLeavesTheStoredNamesInTheCallersList)
{
    const int32_t handle = Open();
    PutObject(kAbc);
    std::vector<std::string> names{"abc"};
    // Two bucket numbers for one name make the store's removal fail; the name is still rewritten
    // to its stored form and the object is kept.
    EXPECT_EQ(m_service.DeleteObjs(handle, names, {0, 1}, 3), ENGINE_STATUS_FAILURE);
    EXPECT_EQ(names, std::vector<std::string>{kAbc});
    EXPECT_TRUE(Logged("ERR", kFileSystemSSModule, "Remove Objs failed."));
    EXPECT_TRUE(std::filesystem::exists(ObjectFile(Repo(), kAbc)));

    names = {"abc"};
    // With one bucket number per name the removal succeeds and the object file is gone.
    EXPECT_EQ(m_service.DeleteObjs(handle, names, {0}, 3), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(names, std::vector<std::string>{kAbc});
    EXPECT_FALSE(std::filesystem::exists(ObjectFile(Repo(), kAbc)));
}

TEST_F(FileSystemSSTest, ScopeRegistersFourAccumulatorsUntilTheLastUserGoes)
{
    // Collects the registered accumulators as "scope:name" entries in a multiset, so a second
    // registration of the same name would show.
    const auto registered = []() {
        std::vector<AccumulatorMsg> samples;
        StatisticsReporter::getInstance()->GetAccumulators(samples);
        std::multiset<std::string> names;
        for (const AccumulatorMsg& sample : samples) {
            names.insert(sample.accumulatorscope() + ":" + sample.accumulatorname());
        }
        return names;
    };
    const int32_t unscoped = Open();
    // A handle opened without a scope registers no accumulators.
    EXPECT_TRUE(registered().empty());
    const int32_t scoped = Open("chain-7");
    EXPECT_EQ(registered(), (std::multiset<std::string>{"chain-7:read bytes", "chain-7:read millisec",
                                                        "chain-7:write bytes", "chain-7:write millisec"}));
    // Closing the only scoped handle removes all four.
    EXPECT_EQ(Close(scoped), ENGINE_STATUS_SUCCESS);
    EXPECT_TRUE(registered().empty());
    EXPECT_EQ(Close(unscoped), ENGINE_STATUS_SUCCESS);
}

TEST_F(FileSystemSSTest, ConcurrentOpensNeverShareAHandle)
{
    // Eight threads open, use and close handles 40 times each; `open` holds the numbers that are
    // open at the moment, across all threads.
    constexpr int kThreads = 8;
    constexpr int kRounds = 40;
    std::mutex mutex;
    std::set<int32_t> open;
    std::atomic<int> duplicates{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&]() {
            for (int round = 0; round < kRounds; ++round) {
                int32_t handle = 0;
                if (m_service.OpenHandle(Repo(), "", false, false, handle) != ENGINE_STATUS_SUCCESS) {
                    ++failures;
                    continue;
                }
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    // A number already in `open` would mean two live handles share it.
                    duplicates += open.insert(handle).second ? 0 : 1;
                }
                // Some work on the handle while it is open.
                failures += m_service.Check(handle, "abc", 0) == FS_BLOCK_NOT_FOUND ? 0 : 1;
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    // The number leaves `open` before CloseHandle, since once closed it may be
                    // handed to another thread at once and must not count as a duplicate.
                    open.erase(handle);
                }
                uint64_t total = 0;
                uint64_t task = 0;
                failures += m_service.CloseHandle(handle, total, task) == ENGINE_STATUS_SUCCESS ? 0 : 1;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(duplicates.load(), 0);
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(FileSystemSSTest, RedundantCopyDirectory)
{
    EXPECT_EQ(FileSystemSS::CreateRedundantFilePath(Repo()), ENGINE_STATUS_SUCCESS);
    EXPECT_TRUE(std::filesystem::is_directory(RepoLayout::DirPath(Repo(), RepoLayout::kRedundantDir)));
    WriteWholeFile(m_dir / "plain", "x");
    // A plain file in place of the repository makes the directory creation fail, logged with the
    // directory's full path.
    EXPECT_EQ(FileSystemSS::CreateRedundantFilePath(m_dir / "plain"), ENGINE_STATUS_FAILURE);
    EXPECT_TRUE(
        Logged("ERR", kFileSystemSSModule,
               "create_directories failed: " + RepoLayout::DirPath((m_dir / "plain"), RepoLayout::kRedundantDir)));
}

TEST(FileSystemSSHelpers, AllZeroLooksAtEveryByte)
{
    // 3 × 8192 + 5 bytes give three full chunks and a 5-byte tail; the marked positions are the
    // first byte, both sides of the first chunk boundary and the last byte.
    std::vector<char> block(3 * 8192 + 5, 0);
    EXPECT_TRUE(FileSystemSS::isAllZero(block.data(), block.size()));
    // A zero length counts as all zero.
    EXPECT_TRUE(FileSystemSS::isAllZero(block.data(), 0));
    for (const size_t at : {size_t{0}, size_t{8191}, size_t{8192}, block.size() - 1}) {
        block[at] = 1;
        EXPECT_FALSE(FileSystemSS::isAllZero(block.data(), block.size())) << at;
        block[at] = 0;
    }
}

// The first GetInstance of the process fixes the class.
TEST_F(ServiceFixture, LibraryServiceFirstGivesLightStoresToEveryCaller)
{
    // The first call is made through CFileSystemSSForVADOZU with OBJECT_NO_CACHE_DATA; the later
    // call with OBJECT_CACHE_DATA gets the same object back, so its type argument makes no second
    // instance.
    FileSystemSS* service = CFileSystemSSForVADOZU::GetInstance(OBJECT_NO_CACHE_DATA);
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(FileSystemSS::GetInstance(OBJECT_CACHE_DATA), service);
    EXPECT_NE(dynamic_cast<CFileSystemSSForVADOZU*>(service), nullptr);
    // Stores this service makes are exactly of the base store class and keep the object type asked
    // for.
    const auto store = service->NewFileSystemManagerForVADOZU(RepoLayout::DirPath(Repo(), RepoLayout::kBlockStoreDir),
                                                              true, Repo(), OBJECT_NO_CACHE_DATA);
    EXPECT_EQ(typeid(*store), typeid(TXC::CFileSystemManagerForVADOZU));
    EXPECT_EQ(store->GetObjectType(), OBJECT_NO_CACHE_DATA);
}

// The service class whose handles get full stores, outside the process-wide one.
class FullStoreFileSystemSS : public FileSystemSS {
public:
    // Constructed directly, so it is a separate instance from the one GetInstance gives.
    FullStoreFileSystemSS() : FileSystemSS(OBJECT_NO_CACHE_DATA) {}
};

class FullStoreServiceTest : public ServiceFixture {
protected:
    std::string StoreFile(const std::string& name) const
    {
        // Path of `name` inside the repository's block-store directory.
        return RepoLayout::DirPath(Repo(), RepoLayout::kBlockStoreDir) + "/" + name;
    }
    TXC::Info Stored(const std::string& path) const
    {
        TXC::Info info;
        // A file that does not parse fails the test and yields a default Info.
        EXPECT_TRUE(JsonHelper::JsonStringToStruct(ReadWholeFile(path), info)) << path;
        return info;
    }

    FullStoreFileSystemSS m_service;
};

TEST_F(FullStoreServiceTest, HandlesKeepTheStoreSizeInItsStatisticsFiles)
{
    int32_t handle = 0;
    ASSERT_EQ(m_service.OpenHandle(Repo(), "", true, false, handle), ENGINE_STATUS_SUCCESS);
    // Opening already makes the block store's "FF" subdirectory, before any write.
    EXPECT_TRUE(std::filesystem::is_directory(StoreFile("FF")));
    std::vector<char> data = MakeBlock(Content::Random);
    BlockInfo written = WriteRecord("image_snap/disk_disk/0000000000000001", data, 0);
    ASSERT_EQ(m_service.Write(handle, written), ENGINE_STATUS_SUCCESS);
    // The stored total is still 0 after the write; the file holds the new size only after the
    // close.
    EXPECT_EQ(Stored(StoreFile(".metadata.json")).stats.total.bytes, 0);

    uint64_t total = 0;
    uint64_t task = 0;
    ASSERT_EQ(m_service.CloseHandle(handle, total, task), ENGINE_STATUS_SUCCESS);
    // Close reports one block's size as both the total and the task size, and the statistics file
    // then holds it as the total and the written bytes.
    EXPECT_EQ(total, kBlockSize);
    EXPECT_EQ(task, kBlockSize);
    const TXC::Info stored = Stored(StoreFile(".metadata.json"));
    EXPECT_EQ(stored.stats.total.bytes, static_cast<int64_t>(kBlockSize));
    EXPECT_EQ(stored.stats.write.bytes, static_cast<int64_t>(kBlockSize));

    ASSERT_EQ(FileSystemSS::CreateRedundantFilePath(Repo()), ENGINE_STATUS_SUCCESS);
    ASSERT_EQ(FileSystemSS::BackupMetadataJson(Repo()), ENGINE_STATUS_SUCCESS);
    // The backup copies both .metadata.json and .CRCmetadata_Json into the redundant directory
    // made just before.
    EXPECT_EQ(ReadWholeFile(RepoLayout::DirPath(Repo(), RepoLayout::kRedundantDir) + "/.metadata.json"),
              ReadWholeFile(StoreFile(".metadata.json")));
    EXPECT_EQ(ReadWholeFile(RepoLayout::DirPath(Repo(), RepoLayout::kRedundantDir) + "/.CRCmetadata_Json"),
              ReadWholeFile(StoreFile(".CRCmetadata_Json")));
}

TEST_F(FullStoreServiceTest, StoreThatCannotBeOpenedFailsTheHandle)
{
    // A directory at the statistics file's path makes the store fail to open; the handle fails
    // with FS_GENERAL_ERROR and the exception text as detail.
    std::filesystem::create_directories(StoreFile(".metadata.json"));
    int32_t handle = 7;
    EXPECT_EQ(m_service.OpenHandle(Repo(), "", true, false, handle), FS_GENERAL_ERROR);
    EXPECT_EQ(Detail(), "Get dir size error");
    EXPECT_TRUE(Logged("ERR", kFileSystemSSModule, "Exception occurs when init HandleInfo, what:Get dir size error"));
    uint64_t total = 0;
    uint64_t task = 0;
    // No handle was entered, so handle 0 is unknown.
    EXPECT_EQ(m_service.CloseHandle(0, total, task), FS_INVALID_HANDLE);
}

}  // namespace
