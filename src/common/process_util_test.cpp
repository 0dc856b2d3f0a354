/*
 * Exercises the process helpers against the real environment of the test binary: its own ps entry,
 * /proc/meminfo, signals, standard error and files next to the executable's directory. The log
 * fixture captures the records that each call emits, and most tests check their exact text, level
 * and order alongside the return values.
 */
#include "process_util.h"

#include "log_proxy.h"
#include "test_config_source.h"
#include "test_log_fixture.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace {

// This is the directory that getCurrentFilePath is expected to return for the test program.
std::string ExecutableDirectory()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

// A directory beside the test program's own ("../conf", "../tmp"), removed
// afterwards when the test made it.
class SiblingDirectory {
public:
    explicit SiblingDirectory(const std::string& name) : m_path(ExecutableDirectory() + "/../" + name)
    {
        // create_directories returns false when the directory already exists, so a directory the
        // test did not create is not removed.
        m_made = std::filesystem::create_directories(m_path);
    }
    ~SiblingDirectory()
    {
        // The error_code overload is used so that the destructor never throws.
        std::error_code ec;
        if (m_made) {
            std::filesystem::remove_all(m_path, ec);
        }
    }
    const std::string& Path() const
    {
        return m_path;
    }

private:
    std::string m_path;
    bool m_made = false;
};

class ProcessUtilTest : public LogFixture {
protected:
    std::vector<LogRecord> RecordsOf(const std::string& module)
    {
        std::vector<LogRecord> records;
        // The records are moved out of the fixture's list, so only the module's own records come
        // back and in their original order.
        for (LogRecord& record : Records()) {
            if (record.module == module) {
                records.push_back(std::move(record));
            }
        }
        return records;
    }
};

TEST(ProcessUtil, ServiceAccountNames)
{
    EXPECT_EQ(GetOwnerTxcProcessUser(), "txcprocess");
    EXPECT_EQ(GetOwnerTxcMgrGroup(), "txcmgr");
    EXPECT_EQ(GetOwnerTxcUser(), "txc");
    EXPECT_EQ(GetOwnerTxcGroup(), "txc");
}

TEST(ProcessUtil, DravikRootPathComesFromTheConfiguration)
{
    // With no configured value the call returns empty; once the fake source holds the key, the
    // same call returns that value.
    EXPECT_EQ(GetDravikRootPath("mod", 0), "");
    FakeConfigSource config({{{"General", "DravikRootPath"}, "/opt/root"}});
    EXPECT_EQ(GetDravikRootPath("mod", 0), "/opt/root");
}

TEST_F(ProcessUtilTest, CheckProcessExist)
{
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    // The test binary is itself running, so its file name must appear in the ps -ef output.
    EXPECT_TRUE(CheckProcessExist(self));
    // The filter is an extended regular expression.
    EXPECT_TRUE(CheckProcessExist(self.substr(0, self.size() - 1) + "[" + self.back() + "]", self));

    // Bad names answer false at once, a filter that matches nothing or is
    // refused after the command's failure.
    EXPECT_FALSE(CheckProcessExist("", "x"));
    EXPECT_FALSE(CheckProcessExist("x", ""));
    EXPECT_FALSE(CheckProcessExist("no_such_process_x"));
    EXPECT_FALSE(CheckProcessExist(self, "no_such_process_x"));
    // The ';' is refused by the parameter check of the shell helper, which gives the "check param
    // error" line asserted below.
    EXPECT_FALSE(CheckProcessExist("a;b", "a"));

    std::vector<std::string> errors;
    for (const LogRecord& record : RecordsOf("System")) {
        if (record.level == "ERR") {
            errors.push_back(record.message);
        }
    }
    // Five ERR lines: the two empty-name checks, the failed grep for the unmatched filter, "not
    // running" when the filter matched but the name did not, and the refused "a;b". The filter
    // name runs straight into "process name:" because the log line puts no separator between them.
    ASSERT_EQ(errors.size(), 5u);
    EXPECT_EQ(errors[0], "error parameter, filter name:process name:x");
    EXPECT_EQ(errors[1], "error parameter, filter name:xprocess name:");
    EXPECT_EQ(errors[2], "Run cmd failed, filter name: no_such_process_xprocess name:no_such_process_x error: value:1");
    EXPECT_EQ(errors[3], "no_such_process_x is not running.");
    EXPECT_EQ(errors[4], "Run cmd failed, filter name: a;bprocess name:a error:check param error value:1");
}

TEST_F(ProcessUtilTest, MemoryFigures)
{
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    unsigned long long kib = 0;
    ASSERT_TRUE(meminfo >> key >> kib);
    ASSERT_EQ(key, "MemTotal:");
    // Both figures come from the kernel's total-memory value, since MemTotal in KiB times 1024
    // should equal sysinfo's total in bytes.
    EXPECT_EQ(GetMemoryTotalSize(), kib * 1024);

    const mp_uint64 rss = GetRSSMemorySize("memtest");
    const mp_uint64 vsz = GetMemorySize("memtest");
    EXPECT_GT(rss, 0u);
    EXPECT_GE(vsz, rss);
    const std::vector<LogRecord> records = RecordsOf("memtest");
    // RSS is read first and logs at INFO; the vsz read logs at DEBUG as the raw ps line followed
    // directly by "vsz:" and the value.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(std::regex_match(records[0].message,
                                 std::regex("pid: " + std::to_string(getpid()) + ", rss:" + std::to_string(rss) +
                                            "KB, vsz: \\d+KB")))
        << records[0];
    EXPECT_EQ(records[0].level, "INFO");
    EXPECT_TRUE(std::regex_match(records[1].message,
                                 std::regex(" *" + std::to_string(getpid()) + " +\\d+ +" + std::to_string(vsz) +
                                            "vsz:" + std::to_string(vsz) + "KB")))
        << records[1];
    EXPECT_EQ(records[1].level, "DEBUG");
}

TEST_F(ProcessUtilTest, SystemVersionFile)
{
    SiblingDirectory conf("conf");
    const std::string file = conf.Path() + "/versions.conf";
    // The file is removed first so that the first read fails in read_ini.
    std::filesystem::remove(file);
    EXPECT_EQ(GetSystemVersion(), "");
    WriteWholeFile(file, "[System]\nSystem Version=1.2.3\n");
    EXPECT_EQ(GetSystemVersion(), "1.2.3");
    // Here the section exists but the key does not, which exercises the second failure path.
    WriteWholeFile(file, "[System]\nVersion=1.2.3\n");
    EXPECT_EQ(GetSystemVersion(), "");
    std::filesystem::remove(file);

    const std::vector<LogRecord> records = RecordsOf("system");
    // Four records: the read error with its follow-up INFO, the DEBUG line for the successful
    // read, and the missing-key error.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].level, "ERR");
    EXPECT_NE(records[0].message.find("versions.conf"), std::string::npos) << records[0];
    EXPECT_EQ(records[1].message, "will return empty version string");
    EXPECT_EQ(records[2].message, "current system version is: 1.2.3");
    EXPECT_EQ(records[2].level, "DEBUG");
    EXPECT_EQ(records[3].message.rfind("get the system version failed: ", 0), 0u) << records[3];
}

TEST(ProcessUtil, CurrentFilePathIsTheExecutablesDirectory)
{
    boost::filesystem::path path("/kept");
    getCurrentFilePath(path, "mod", 0);
    // The "/kept" starting value must be overwritten by the executable's directory.
    EXPECT_EQ(path.string(), ExecutableDirectory());
    std::string text;
    getCurrentFilePath(text, "mod", 0);
    EXPECT_EQ(text, ExecutableDirectory());
}

TEST_F(ProcessUtilTest, KillAfterSyncLogKillsTheProcessAfterWritingItsLine)
{
    // The block runs in a child process; _exit(0) is reached only if kill fails, and that outcome
    // would fail the expectation of death by SIGKILL.
    EXPECT_EXIT(
        {
            DVK_LOG(INFO, "mod") << "before";
            killAfterSyncLog();
            _exit(0);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    const std::vector<LogRecord> records = Records();
    // Both lines from the child are present, which shows that they were written out before the
    // SIGKILL.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "before");
    EXPECT_EQ(records[1].level, "ERR");
    EXPECT_EQ(records[1].module, "killAfterSyncLog");
    EXPECT_EQ(records[1].function, "killAfterSyncLog()");
    EXPECT_TRUE(std::regex_match(records[1].message, std::regex(R"(The process\(\d+\), will be killed\.)")))
        << records[1];
    // The pid in the message belongs to the killed child, so the parent's pid must not appear in
    // it.
    EXPECT_EQ(records[1].message.find("(" + std::to_string(getpid()) + ")"), std::string::npos);
}

std::atomic<int> g_signalled{0};

void CountSignal(int signo)
{
    g_signalled = signo;
}

TEST_F(ProcessUtilTest, SetSigHandler)
{
    const std::string address = std::to_string(reinterpret_cast<uintptr_t>(&CountSignal));
    EXPECT_TRUE(SetSigHandler(SIGUSR1, &CountSignal));
    // raise delivers the signal to the calling thread, and the handler runs before raise returns,
    // so the value can be checked right away.
    ASSERT_EQ(raise(SIGUSR1), 0);
    EXPECT_EQ(g_signalled, SIGUSR1);
    // SIGKILL cannot have a handler, so sigaction fails and the "Can't set" line is logged.
    EXPECT_FALSE(SetSigHandler(SIGKILL, &CountSignal));
    // Restoring the default action keeps later SIGUSR1 signals from calling the test handler; this
    // third record is counted but not checked.
    EXPECT_TRUE(SetSigHandler(SIGUSR1, SIG_DFL));

    const std::vector<LogRecord> records = RecordsOf("Signal handler");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].level + records[0].message,
              "INFOSignal handler of signal " + std::to_string(SIGUSR1) + " is set to " + address);
    EXPECT_EQ(records[1].level + records[1].message,
              "INFOCan't set signal handler of signal " + std::to_string(SIGKILL) + " to " + address);
}

TEST(ProcessUtil, SaveTimeStampToLLE)
{
    testing::internal::CaptureStderr();
    saveTimeStampToLLE();
    const std::string text = testing::internal::GetCapturedStderr();
    // The pattern allows two-digit day, a three-letter month name, a four-digit year and no
    // trailing newline.
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[\d\d-[A-Z][a-z]{2}-\d{4} \d\d:\d\d:\d\d\])"))) << text;
}

TEST_F(ProcessUtilTest, TimestampThreadEndsWhenTheOwnerCannotBeSet)
{
    // As root with both accounts present the owner change succeeds, so saveTimeStamp would loop
    // forever and the test could not end.
    if (getpwnam("txc") != nullptr && getgrnam("txc") != nullptr && geteuid() == 0) {
        GTEST_SKIP() << "the owner can be set here, so the thread would not end";
    }
    SiblingDirectory tmp("tmp");
    const std::string file = tmp.Path() + "/AdminNode.timestamp";
    // The loop runs on the test thread: the first pass writes the file and sets its mode, then the
    // failed owner change returns.
    DeadThreadCheck().saveTimeStamp();
    // to_iso_string gives eight date digits, 'T', six time digits, '.' and six microsecond digits.
    EXPECT_TRUE(std::regex_match(ReadWholeFile(file), std::regex(R"(\d{8}T\d{6}\.\d{6})"))) << ReadWholeFile(file);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    std::filesystem::remove(file);

    const std::vector<LogRecord> records = RecordsOf("AdminNode");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].message, "Begin to save timestamp to file. ");
    EXPECT_EQ(records[1].message.rfind("MAIN:write timestamp: ", 0), 0u) << records[1];
    EXPECT_EQ(records[2].level + records[2].message, "ERRFailed to change owner of timestamp file.");
}

}  // namespace
