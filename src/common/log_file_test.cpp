/*
 * Tests of the logger's file side, driven through the log statement and CLogger calls. They cover
 * when the directory and file are made and with which modes, and reopening after SyncBeforeKill or
 * after the file is removed. They also cover the path length limit, directories that cannot hold
 * the file, a link to a missing directory, and moving to another directory by Init. The two
 * EXPECT_EXIT tests run in a child process, so that changing the working directory or calling exit
 * cannot disturb the other tests.
 */
#include "log_proxy.h"
#include "logger.h"
#include "mp_file_base.h"
#include "test_log_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

class LogFileTest : public LogFixture {
protected:
    void SetUp() override
    {
        // A fixed umask makes the modes checked below come out exactly as requested. With a runner
        // umask of 077, mkdir's 0750 would come out as 0700.
        m_oldMask = umask(022);
        LogFixture::SetUp();
    }
    void TearDown() override
    {
        LogFixture::TearDown();
        // The mask is restored only after the fixture's own teardown, the reverse of SetUp's
        // order.
        umask(m_oldMask);
    }
    mode_t m_oldMask = 0;
};

TEST(LogFileBeforeInit, NothingIsWrittenOrCreated)
{
    // Logging before Init must create nothing, neither in the working directory nor as
    // "/vadozu.log" at the root, whatever empty directory the logger would join to the name.
    TempDir dir;
    // In a child, whose working directory may change: the logger as the
    // library loads it (or as the fixtures leave it), without a file name.
    EXPECT_EXIT(
        {
            if (chdir(dir.Path().c_str()) != 0) {
                // Exit code 2 keeps a failed chdir apart from a file that was created (code 1).
                _exit(2);
            }
            DVK_LOG(CRIT, "mod") << "before init";
            CLogger::GetInstance().LogEx(CRIT, "mod", 0, "f()", 1, "before init");
            CLogger::GetInstance().Log(CRIT, 1, 0, "x.cpp", "before init");
            CLogger::GetInstance().SyncBeforeKill();
            _exit(std::filesystem::is_empty(dir.Path()) && !Exists("/vadozu.log") ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(LogFileTest, LinesBelowTheLevelCreateNothing)
{
    // A filtered statement never reaches OpenLogFile, so even the log directory is not made; only
    // the first enabled line makes it.
    InitLogger(WARN);
    DVK_LOG(INFO, "mod") << "filtered";
    CLogger::GetInstance().Log(DEBUG, 1, 0, "x.cpp", "filtered");
    EXPECT_FALSE(Exists(LogDir()));
    DVK_LOG(WARN, "mod") << "written";
    EXPECT_EQ(Lines().size(), 1u);
}

TEST_F(LogFileTest, DirectoriesAndFileGetTheirModes)
{
    // Three missing levels: CreateLogDir makes each from the root down with 0750, then
    // CreateLogFile makes the file with 0600.
    CLogger::GetInstance().Init("vadozu.log", m_dir / "a/b/log", INFO, 3, 100, false);
    DVK_LOG(INFO, "mod") << "first";
    CLogger::GetInstance().SyncBeforeKill();
    for (const char* dir : {"a", "a/b", "a/b/log"}) {
        EXPECT_EQ(ModeOf(m_dir / dir), 0750u) << dir;
    }
    EXPECT_EQ(ModeOf(m_dir / "a/b/log/vadozu.log"), 0600u);
    // Whether or not the service account exists and the file could be
    // given to it, the line that created the file is in it.
    EXPECT_EQ(SplitLines(ReadWholeFile(m_dir / "a/b/log/vadozu.log")).size(), 1u);
}

TEST_F(LogFileTest, LineAfterSyncBeforeKillReopensTheFile)
{
    DVK_LOG(INFO, "mod") << "one";
    // After SyncBeforeKill the next line goes through OpenLogFile again and opens the existing
    // file for appending, so "two" follows "one" rather than replacing it.
    CLogger::GetInstance().SyncBeforeKill();
    EXPECT_EQ(SplitLines(ReadWholeFile(LogFile())).size(), 1u);
    DVK_LOG(INFO, "mod") << "two";
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    // The last four characters show that the streamed text follows the header's closing bracket
    // directly.
    EXPECT_EQ(lines[1].substr(lines[1].size() - 4), "]two");
}

TEST_F(LogFileTest, VanishedFileIsCreatedAgain)
{
    DVK_LOG(INFO, "mod") << "first";
    // With the file unlinked, OpenLogFile's existence test fails, so it makes the file again and
    // drops the stream of the removed file. "first" went with the unlinked file, hence only two
    // lines.
    ASSERT_EQ(unlink(LogFile().c_str()), 0);
    DVK_LOG(INFO, "mod") << "second";
    DVK_LOG(INFO, "mod") << "third";
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(lines[0].size() - 7), "]second");
    EXPECT_EQ(lines[1].substr(lines[1].size() - 6), "]third");
    EXPECT_EQ(ModeOf(LogFile()), 0600u);
}

// OpenLogFile accepts a full path of at most 2047 characters and refuses 2048 before touching the
// disk.
TEST_F(LogFileTest, FullPathsBeyond2047CharactersWriteNothing)
{
    // Directories of 200-character names, then one that sets the length.
    const auto dirOfFullLength = [this](size_t fullLength) {
        std::string dir = m_dir.Path();
        const size_t fileLen = std::string("/vadozu.log").size();
        // Whole 200-character levels are added while one more still leaves room; the last level
        // then takes the exact remainder. For example, with a 20-character m_dir and a length of
        // 2047, ten levels bring the directory to 2030 characters, and a last level of 5 plus
        // "/vadozu.log" makes 2047.
        while (dir.size() + 1 + 200 + fileLen < fullLength) {
            dir += "/" + std::string(200, 'd');
        }
        dir += "/" + std::string(fullLength - fileLen - dir.size() - 1, 'e');
        return dir;
    };
    const std::string fits = dirOfFullLength(2047);
    CLogger::GetInstance().Init("vadozu.log", fits, INFO, 3, 100, false);
    DVK_LOG(INFO, "mod") << "fits";
    CLogger::GetInstance().SyncBeforeKill();
    ASSERT_EQ((fits + "/vadozu.log").size(), 2047u);
    EXPECT_EQ(SplitLines(ReadWholeFile(fits + "/vadozu.log")).size(), 1u);

    const std::string tooLong = dirOfFullLength(2048);
    CLogger::GetInstance().Init("vadozu.log", tooLong, INFO, 3, 100, false);
    DVK_LOG(INFO, "mod") << "too long";
    CLogger::GetInstance().SyncBeforeKill();
    // The 2048-character path is refused before CreateLogDir runs, so not even its directories
    // appear.
    EXPECT_FALSE(Exists(tooLong));
}

TEST_F(LogFileTest, UnusableDirectoriesDropLinesQuietly)
{
    WriteWholeFile(m_dir / "plain", "x");
    // mkdir below a plain file fails, so CreateLogDir returns -1 and the line is dropped.
    CLogger::GetInstance().Init("vadozu.log", m_dir / "plain/log", INFO, 3, 100, false);
    DVK_LOG(ERR, "mod") << "dropped";
    EXPECT_FALSE(Exists(m_dir / "plain/log"));

    // A directory holding a directory named like the log file.
    ASSERT_EQ(mkdir((m_dir / "d").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((m_dir / "d/vadozu.log").c_str(), 0700), 0);
    CLogger::GetInstance().Init("vadozu.log", m_dir / "d", INFO, 3, 100, false);
    DVK_LOG(ERR, "mod") << "dropped";

    if (geteuid() != 0) {  // root writes anywhere
        // Below a 0500 directory mkdir fails for a non-root user, so this line is dropped too.
        ASSERT_EQ(mkdir((m_dir / "ro").c_str(), 0500), 0);
        CLogger::GetInstance().Init("vadozu.log", m_dir / "ro/log", INFO, 3, 100, false);
        DVK_LOG(ERR, "mod") << "dropped";
        EXPECT_FALSE(Exists(m_dir / "ro/log"));
    }
    // The same logger still writes once it has a usable directory.
    InitLogger(INFO);
    DVK_LOG(ERR, "mod") << "written";
    EXPECT_EQ(Lines().size(), 1u);
}

TEST_F(LogFileTest, LinkToAMissingDirectoryCreatesItsTarget)
{
    const std::string target = m_dir / "target/a/b";
    ASSERT_EQ(symlink(target.c_str(), (m_dir / "link").c_str()), 0);
    // CreateLogDir reads the link and makes every level of its target, so the target gets 0750 and
    // the file lands there.
    CLogger::GetInstance().Init("vadozu.log", m_dir / "link", INFO, 3, 100, false);
    DVK_LOG(INFO, "mod") << "through the link";
    CLogger::GetInstance().SyncBeforeKill();
    EXPECT_EQ(ModeOf(target), 0750u);
    EXPECT_EQ(SplitLines(ReadWholeFile(target + "/vadozu.log")).size(), 1u);
}

TEST_F(LogFileTest, InitWithAnotherDirectoryMovesTheNextLine)
{
    DVK_LOG(INFO, "mod") << "to a";
    // Init with another directory takes effect on the next line. Going back reopens the first
    // directory's existing file and appends to it, so each file holds only its own lines.
    CLogger::GetInstance().Init("vadozu.log", m_dir / "other", INFO, 3, 100, false);
    DVK_LOG(INFO, "mod") << "to other";
    // Back to the first directory, whose file exists already.
    InitLogger(INFO);
    DVK_LOG(INFO, "mod") << "to a again";
    EXPECT_EQ(Lines().size(), 2u);
    EXPECT_EQ(SplitLines(ReadWholeFile(m_dir / "other/vadozu.log")).size(), 1u);
    // Both the logger and the free accessor report the directory of the last Init.
    EXPECT_EQ(CLogger::GetInstance().GetLogPath(), LogDir());
    EXPECT_EQ(get_log_directory_str(), LogDir());
}

// The log file runs these helpers while the logger holds its mutex: one that
// wrote a line, at any level, would wait for that mutex forever. Each is
// called here on the ways it fails, with every level enabled. (The shell
// runner's silent part has its own test in shell_cmd_test.cpp.)
TEST_F(LogFileTest, FileHelpersOfTheLogFileWriteNoLine)
{
    // One line is written first, so that any line a helper wrote would show as a second.
    DVK_LOG(INFO, "mod") << "the only line";
    const std::string missing = m_dir / "missing";
    const std::vector<std::pair<const char*, std::function<void()>>> calls{
        {"FileExist", [&] { (void)CMpFileBase::FileExist(missing.c_str()); }},
        {"DirExist", [&] { (void)CMpFileBase::DirExist(LogFile().c_str()); }},
        {"FileSize", [&] {
             mp_uint32 size = 0;
             (void)CMpFileBase::FileSize(missing.c_str(), size);
         }},
        {"GetlLastModifyTime", [&] {
             mp_time time = 0;
             (void)CMpFileBase::GetlLastModifyTime(missing.c_str(), time);
         }},
        {"ChownByName to unknown names", [&] {
             (void)CMpFileBase::ChownByName(LogFile(), "no-such-user-dvk", "no-such-group-dvk");
         }},
        {"ChownByName of a missing file", [&] {
             (void)CMpFileBase::ChownByName(missing, MICROSERVICE_RUNNING_USER, MICROSERVICE_RUNNING_GROUP);
         }},
    };
    for (const auto& [name, call] : calls) {
        call();
        // Checking after each call makes a failure name the helper that logged.
        EXPECT_EQ(Lines().size(), 1u) << name;
    }
}

TEST(LogFileAtExit, LoggingThreadsDoNotCrashTheExit)
{
    TempDir dir;
    // Two detached threads keep logging while the main thread calls exit; the child must end with
    // code 0, neither crashing nor hanging while the process winds down.
    EXPECT_EXIT(
        {
            CLogger::GetInstance().Init("vadozu.log", dir.Path(), INFO, 3, 100, false);
            std::atomic<int> written{0};
            for (int t = 0; t < 2; ++t) {
                std::thread([&written] {
                    for (;;) {
                        DVK_LOG(INFO, "mod") << "still logging";
                        ++written;
                    }
                }).detach();
            }
            while (written < 1000) {
                std::this_thread::yield();
            }
            exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
