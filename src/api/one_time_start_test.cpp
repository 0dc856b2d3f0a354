// The one-time start and the request prologue. A start that succeeded is
// never undone, so every test runs in a process of its own (one CTest entry
// each) over a fresh installation root: lib/libdvksdk.so (a link to the built
// library) and conf/vadozu.conf.
#include "one_time_start.h"

#include "api_test_util.h"
#include "config_reader.h"
#include "io_device_manager.h"
#include "logger.h"
#include "path.h"
#include "request_id.h"
#include "snap_store.h"
#include "syslog_capture_test_util.h"
#include "test_temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

namespace {

const char kStartSuccess[] = "init log and memory pool success.";

class StartRoot : public ::testing::Test {
public:
    void SetUp() override
    {
        InstallLibrary("lib");
        std::filesystem::create_directories(m_root / "conf");
        WriteConf("../log");
        SetVariable("/x:" + LibDir());
    }
    void TearDown() override
    {
        ConfigReader::destroy();
        CLogger::GetInstance().SyncBeforeKill();
        CLogger::GetInstance().Init("", "", INFO, CLogger::DEFAULT_COUNT, 30, true);
    }

    // Links the built library into a directory below the root.
    void InstallLibrary(const std::string& dir) const
    {
        std::filesystem::create_directories(m_root / dir);
        std::filesystem::create_symlink(DVK_SHARED_LIBRARY, m_root / dir + "/libdvksdk.so");
    }
    void WriteConf(const std::string& logPath) const
    {
        WriteWholeFile(m_root / "conf/vadozu.conf", "[General]\nLogLevel=0\nLogCount=4\nLogMaxSize=7\nVadOZULogPath=" +
                                                        logPath +
                                                        "\n[BackupNode]\nVadozuMemPoolSnapFragmentSize=4\n"
                                                        "VadozuMemPoolSnapFragmentNumber=16\n");
    }
    static void SetVariable(const std::string& value)
    {
        setenv("LD_LIBRARY_PATH", value.c_str(), 1);
    }
    std::string LibDir() const
    {
        return m_root / "lib";
    }
    std::string LogDir() const
    {
        return m_root / "log";
    }
    // The syslog text of a start that set up the log in LogDir().
    std::string StartText() const
    {
        return "log 0 4 7  " + LogDir() + ".\n";
    }
    std::vector<std::string> LogLines() const
    {
        CLogger::GetInstance().SyncBeforeKill();
        return SplitLines(ReadWholeFile(LogDir() + "/vadozu.log"));
    }
    std::vector<LogRecord> LogRecords() const
    {
        return ParseLogRecords(LogLines());
    }

    TempDir m_root;
};

TEST_F(StartRoot, RootFromTheLibraryEntryAndLogBelowIt)
{
    SyslogCapture syslog;
    EXPECT_EQ(initTask(), 0);
    syslog.Stop();

    EXPECT_EQ(CPath::GetInstance().GetLibPath(), LibDir());
    EXPECT_EQ(CLogger::GetInstance().GetLogPath(), LogDir());  // root/lib/../log, resolved
    EXPECT_EQ(syslog.Texts(), std::vector<std::string>{StartText()});
    const std::vector<LogRecord> lines = LogRecords();
    EXPECT_TRUE(HasLine(lines, "DEBUG", kStartSuccess, 0)) << lines.size() << " lines";
    EXPECT_EQ(CLogger::GetInstance().GetLogCount(), 4);
    EXPECT_EQ(CLogger::GetInstance().GetLogMaxSize(), 7 * 1024 * 1024);
    // The buffer pool has the configured buffers.
    EXPECT_TRUE(HasLine(lines, "DEBUG", "BlockMapBufferPool Initialize success.", 0));
    EXPECT_EQ(BlockMapBufferPool::Instance()->GetBufferItemSizeKB(), 4u);
    EXPECT_EQ(BlockMapBufferPool::Instance()->GetBufferItemNumber(), 16u);
}

// A pool whose first initialisation asks for buffers of 0 KiB, which the pool
// refuses; later ones pass the configured sizes through.
class FirstRefusingPool : public BlockMapBufferPool {
public:
    bool Initialize(uint32_t bufferItemSizeKB, uint32_t bufferItemNumber) override
    {
        m_calls.emplace_back(bufferItemSizeKB, bufferItemNumber);
        return BlockMapBufferPool::Initialize(m_calls.size() == 1 ? 0 : bufferItemSizeKB, bufferItemNumber);
    }

    std::vector<std::pair<uint32_t, uint32_t>> m_calls;  // sizes asked for, in order
};

FirstRefusingPool& RefusingPool()
{
    static FirstRefusingPool pool;
    return pool;
}

TEST_F(StartRoot, FailedPoolRunsTheWholeStartAgain)
{
    const BufferPoolInstance noPool = [] { return static_cast<BlockMapBufferPool*>(nullptr); };
    const BufferPoolInstance refusingPool = [] { return static_cast<BlockMapBufferPool*>(&RefusingPool()); };
    const struct {
        const char* label;
        BufferPoolInstance pool;
        int result;
        bool started;       // the log was set up (again)
        const char* error;  // the pool's ERR line, then "init memory pool error."
        size_t initializeCalls;
    } calls[] = {
        {"no pool", noPool, EC_VADOZU_ERR_FAILED, true, "BlockMapBufferPool Instance failed", 0},
        {"refused", refusingPool, EC_VADOZU_ERR_FAILED, true, "BlockMapBufferPool Initialize failed", 1},
        {"initialised", refusingPool, 0, true, nullptr, 2},
        {"started", refusingPool, 0, false, nullptr, 2},
        {"process-wide pool", &BlockMapBufferPool::Instance, 0, false, nullptr, 2},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.label);
        SyslogCapture syslog;
        EXPECT_EQ(initTask(call.pool), call.result);
        syslog.Stop();

        EXPECT_EQ(syslog.Texts(), call.started ? std::vector<std::string>{StartText()} : std::vector<std::string>());
        EXPECT_EQ(RefusingPool().m_calls.size(), call.initializeCalls);
        if (call.error != nullptr) {
            const std::vector<LogRecord> lines = LogRecords();
            EXPECT_TRUE(HasLine(lines, "ERR", call.error, 0));
            EXPECT_TRUE(HasLine(lines, "ERR", "init memory pool error.", 0));
        }
    }
    using Sizes = std::pair<uint32_t, uint32_t>;
    EXPECT_EQ(RefusingPool().m_calls, (std::vector<Sizes>{{4, 16}, {4, 16}}));
    EXPECT_EQ(RefusingPool().GetBufferItemSizeKB(), 4u);
    EXPECT_EQ(RefusingPool().GetBufferItemNumber(), 16u);
    // The start ended with the test's pool: the process-wide one was never asked.
    EXPECT_EQ(BlockMapBufferPool::Instance()->GetBufferItemSizeKB(), 0u);
}

// Each way a start can fail leaves nothing started: the next call runs the
// whole start again and then succeeds.
struct FailedStart {
    const char* label;
    void (*cause)(StartRoot&, const std::string& root);
    void (*mend)(const std::string& root);  // null: a valid LD_LIBRARY_PATH mends it
    std::vector<const char*> syslog;        // texts the failure writes, in order; "*" ends a prefix
};

void PrintTo(const FailedStart& start, std::ostream* out)
{
    *out << start.label;
}

const char kNoVariable[] = "LD_LIBRARY_PATH enviroment has no exist\n";
const char kProblem[] = "LD_LIBRARY_PATH has a problem\n";
const char kSetRootFail[] = "set root path fail\n";
const char kInitLogFail[] = "init log path fail.\n";

class FailedStartTest : public StartRoot, public ::testing::WithParamInterface<FailedStart> {};

const FailedStart kFailedStarts[] = {
    {"unset variable", [](StartRoot&, const std::string&) { unsetenv("LD_LIBRARY_PATH"); }, nullptr,
     {kNoVariable, kSetRootFail, kInitLogFail}},
    {"empty variable", [](StartRoot&, const std::string&) { setenv("LD_LIBRARY_PATH", "", 1); }, nullptr,
     {kNoVariable, kSetRootFail, kInitLogFail}},
    {"library outside a lib directory",
     [](StartRoot& test, const std::string& root) {
         test.InstallLibrary("opt/p/bin");
         setenv("LD_LIBRARY_PATH", (root + "/opt/p/bin").c_str(), 1);
     },
     nullptr, {kProblem, kSetRootFail, kInitLogFail}},
    {"no entry holds the library",
     [](StartRoot&, const std::string& root) { setenv("LD_LIBRARY_PATH", ("/x:" + root + "/log").c_str(), 1); },
     nullptr, {kProblem, kSetRootFail, kInitLogFail}},
    {"log directory cannot be created",
     [](StartRoot& test, const std::string& root) {
         WriteWholeFile(root + "/file", "");
         test.WriteConf(root + "/file/log");
     },
     [](const std::string& root) { std::filesystem::remove(root + "/file"); },
     {"create log path *", "create real path *", kInitLogFail}},
};

TEST_P(FailedStartTest, NextCallRunsTheStartAgain)
{
    const FailedStart& start = GetParam();
    const std::string root = m_root.Path();
    start.cause(*this, root);
    {
        SyslogCapture syslog;
        EXPECT_EQ(initTask(), EC_VADOZU_INIT_LOG_FAILED);
        syslog.Stop();
        const std::vector<std::string> texts = syslog.Texts();
        ASSERT_EQ(texts.size(), start.syslog.size());
        for (size_t i = 0; i < texts.size(); ++i) {
            const std::string expected = start.syslog[i];
            if (expected.back() == '*') {
                EXPECT_EQ(texts[i].compare(0, expected.size() - 1, expected, 0, expected.size() - 1), 0) << texts[i];
            } else {
                EXPECT_EQ(texts[i], expected);
            }
        }
    }
    EXPECT_FALSE(Exists(LogDir() + "/vadozu.log"));

    if (start.mend != nullptr) {
        start.mend(root);
    } else {
        SetVariable(LibDir());
    }
    const std::string logDir = start.mend != nullptr ? root + "/file/log" : LogDir();
    SyslogCapture syslog;
    EXPECT_EQ(initTask(), 0);
    syslog.Stop();
    EXPECT_EQ(syslog.Texts(), std::vector<std::string>{"log 0 4 7  " + logDir + ".\n"});
    EXPECT_EQ(CPath::GetInstance().GetLibPath(), LibDir());
    EXPECT_EQ(CLogger::GetInstance().GetLogPath(), logDir);
}

INSTANTIATE_TEST_SUITE_P(Causes, FailedStartTest, ::testing::ValuesIn(kFailedStarts),
                         [](const ::testing::TestParamInfo<FailedStart>& info) {
                             std::string name = info.param.label;
                             for (char& c : name) {
                                 c = isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

TEST_F(StartRoot, SucceededStartIsNeverRunAgain)
{
    ASSERT_EQ(initTask(), 0);
    InstallLibrary("other/lib");

    for (const char* variable : {"other", "unset", ""}) {
        SCOPED_TRACE(variable);
        if (std::string(variable) == "unset") {
            unsetenv("LD_LIBRARY_PATH");
        } else {
            SetVariable(variable[0] != '\0' ? m_root / "other/lib" : "");
        }
        SyslogCapture syslog;
        EXPECT_EQ(initTask(), 0);
        syslog.Stop();
        EXPECT_TRUE(syslog.Texts().empty());
        EXPECT_EQ(CPath::GetInstance().GetLibPath(), LibDir());
        EXPECT_EQ(CLogger::GetInstance().GetLogPath(), LogDir());
    }
    // Every call says so at DEBUG level.
    const std::vector<std::string> lines = LogLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find(kStartSuccess) != std::string::npos; }),
              4);
}

// The start reads the log settings before the log has a file. What the files
// hold that the reader cannot use reaches the log all the same, one line for
// each value, also when it is the log level itself.
TEST_F(StartRoot, UnusableFileValuesReachTheLogOnce)
{
    const std::string conf = m_root / "conf/vadozu.conf";
    WriteWholeFile(conf,
                   "[General]\nLogLevel=abc\nVadOZULogPath=../log\n[BackupNode]\nVadozuMemPoolSnapFragmentSize=4\n"
                   "VadozuMemPoolSnapFragmentNumber=0\n");
    ASSERT_EQ(initTask(), 0);
    ASSERT_EQ(initTask(), 0);
    EXPECT_EQ(CLogger::GetInstance().GetLogLevel(), INFO);
    EXPECT_EQ(BlockMapBufferPool::Instance()->GetBufferItemNumber(), 3600u);

    std::vector<std::string> said;
    for (const LogRecord& record : LogRecords()) {
        if (record.level == "WARN" && record.message.find(" has the value ") != std::string::npos) {
            said.push_back(record.message);
        }
    }
    EXPECT_EQ(said, (std::vector<std::string>{
                        "Config item BackupNode.VadozuMemPoolSnapFragmentNumber has the value \"0\" in " + conf +
                            ", which is no plain decimal number from 1 to 10800; use the default value: 3600",
                        "Config item General.LogLevel has the value \"abc\" in " + conf +
                            ", which is no plain decimal number from 0 to 5; use the default value: 2",
                    }));
}

TEST_F(StartRoot, ConcurrentFirstCallsRunTheStartOnce)
{
    const int kThreads = 8;
    std::atomic<int> waiting{kThreads};
    std::vector<int> results(kThreads, -1);
    SyslogCapture syslog;
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                // All threads call at once, so that several find the start not done.
                --waiting;
                while (waiting.load() > 0) {
                    std::this_thread::yield();
                }
                results[i] = initTask();
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    syslog.Stop();

    EXPECT_EQ(results, std::vector<int>(kThreads, 0));
    EXPECT_EQ(syslog.Texts(), std::vector<std::string>{StartText()});
    const std::vector<std::string> lines = LogLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find(kStartSuccess) != std::string::npos; }),
              kThreads);
}

// The prologue of open, create and delete, after a successful start.
TEST_F(StartRoot, RequestIdIsTheTimeAndBecomesTheThreads)
{
    const dvkBackendStorageInfo info = ValidStorageInfo();
    const char kRepository[] = "127.0.0.1:9000:/b1/images/x";
    const struct {
        const char* label;
        dvkDataLayout layout;
        bool store;  // a snapshot store is handed in
        int result;
        const char* line;        // the line of the last step, carrying the request id
        const char* fullPath;    // what the prologue leaves in fullPath
        const char* registered;  // the bucket's unit after the call ("": none)
    } rows[] = {
        {"refused layout", {1, 1}, true, EC_VADOZU_INVALID_PARAMETER, "Invalid dataLayout params.", "untouched", ""},
        {"valid", {1, 0}, true, 0, "register brick instance success.", kRepository, "127.0.0.1:9000:/b1"},
        {"no store", {0, 0}, false, EC_VADOZU_NULL_POINTER, "Failed to allocate new snap store obj.", kRepository,
         "127.0.0.1:9000:/b1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        TSP_RequestID.reset(7);
        size_t requestID = 0;
        std::string fullPath = "untouched";
        const std::shared_ptr<SnapStore> store = row.store ? std::make_shared<SnapStore>() : nullptr;
        const time_t before = time(nullptr);

        EXPECT_EQ(initTaskAndCheckParam("/b1/images/x", &row.layout, &info, store, requestID, fullPath), row.result);

        const time_t after = time(nullptr);
        EXPECT_GE(requestID, static_cast<size_t>(before));
        EXPECT_LE(requestID, static_cast<size_t>(after));
        EXPECT_EQ(*TSP_RequestID.get(), requestID);
        EXPECT_EQ(fullPath, row.fullPath);
        if (row.result == 0) {
            // The store works on the repository path with the layout's backend type.
            EXPECT_EQ(store->GetBackupStoragePath(), kRepository);
            EXPECT_EQ(store->GetBackendType(), FileSpaceCompressed);
        }
        const std::vector<LogRecord> lines = LogRecords();
        EXPECT_TRUE(HasLine(lines, row.result == 0 ? "DEBUG" : "ERR", row.line, requestID));
        // The start's own line still carries the thread's earlier id.
        EXPECT_TRUE(HasLine(lines, "DEBUG", kStartSuccess, 7));
        // Only a call whose checks passed registers the bucket.
        EXPECT_EQ(IODeviceManager::GetInstance().GetDeviceInfo(kRepository).path_prefix, row.registered);
    }
}

TEST_F(StartRoot, FailedStartEndsThePrologueBeforeTheRequest)
{
    unsetenv("LD_LIBRARY_PATH");
    const dvkDataLayout layout{0, 0};
    const dvkBackendStorageInfo info = ValidStorageInfo();
    TSP_RequestID.reset(7);
    size_t requestID = 5;
    std::string fullPath = "untouched";

    SyslogCapture syslog;
    EXPECT_EQ(initTaskAndCheckParam("/b1/images/x", &layout, &info, std::make_shared<SnapStore>(), requestID, fullPath),
              EC_VADOZU_INIT_LOG_FAILED);
    syslog.Stop();

    EXPECT_EQ(requestID, 5u);
    EXPECT_EQ(*TSP_RequestID.get(), 7u);
    EXPECT_EQ(fullPath, "untouched");
    EXPECT_EQ(IODeviceManager::GetInstance().GetDeviceInfo("127.0.0.1:9000:/b1/images/x").path_prefix, "");
}

}  // namespace
