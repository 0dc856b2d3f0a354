/*
 * Tests of log rotation: SwitchLogFile over a table of directories, names, counts and existing
 * archives, the archive name length limit, the choice between boost and vfork for gzip, and
 * rotations driven by real lines past the size limit. Gunzip reads archives back with zlib, so the
 * checks see real gzip content. WriteLines numbers lines of about 1 KiB, so that Numbers can show
 * every line ending up once, in order, in the archives or the live file.
 */
#include "log_proxy.h"
#include "logger.h"
#include "shell_cmd.h"
#include "test_config_source.h"
#include "test_log_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The content of a gzip file, read with zlib; false when the file is not
// gzip data or is damaged.
bool Gunzip(const std::string& path, std::string& content)
{
    gzFile file = gzopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    // gzopen also reads plain files as they are; gzdirect tells them apart, so a file that gzip
    // did not write fails here.
    const bool isGzip = gzdirect(file) == 0;
    content.clear();
    char buffer[65536];
    int got = 0;
    while ((got = gzread(file, buffer, sizeof(buffer))) > 0) {
        content.append(buffer, static_cast<size_t>(got));
    }
    // got == 0 means the loop stopped at the end of the data, not on a read error of -1.
    return gzclose(file) == Z_OK && got == 0 && isGzip;
}

std::string Archive(const std::string& dir, const std::string& name, int n)
{
    return dir + "/" + name + "." + std::to_string(n) + ".gz";
}

class LogRotationTest : public LogFixture {
protected:
    void SetUp() override
    {
        m_oldMask = umask(022);
        LogFixture::SetUp();
    }
    void TearDown() override
    {
        m_config.reset();
        LogFixture::TearDown();
        umask(m_oldMask);
    }
    void UseConfig(const std::string& microServiceName)
    {
        // The service name under General/MicroServiceName is what CompressWithBoost is given
        // during a rotation.
        m_config = std::make_unique<FakeConfigSource>(
            FakeConfigSource::Items{{{"General", "MicroServiceName"}, microServiceName}});
    }
    // Lines "<n> ppp..." of about 1 KiB, numbered from `first`.
    static void WriteLines(int first, int count)
    {
        // With lines of about 1 KiB and a limit of 1 MiB, roughly 1000 lines fill a file.
        const std::string payload(1000, 'p');
        for (int i = first; i < first + count; ++i) {
            DVK_LOG(INFO, "mod") << i << " " << payload;
        }
    }
    // The numbers of the lines in a text of log lines, in order.
    static std::vector<int> Numbers(const std::string& text)
    {
        std::vector<int> numbers;
        for (const std::string& line : SplitLines(text)) {
            // The number sits between the last ']' before the payload and the payload itself, so
            // brackets earlier in the header do not matter.
            const size_t end = line.rfind(" ppp");
            const size_t begin = line.rfind(']', end);
            numbers.push_back(std::stoi(line.substr(begin + 1, end - begin - 1)));
        }
        return numbers;
    }
    static std::vector<int> Range(int first, int count)
    {
        std::vector<int> numbers;
        for (int i = first; i < first + count; ++i) {
            numbers.push_back(i);
        }
        return numbers;
    }

    std::unique_ptr<FakeConfigSource> m_config;
    mode_t m_oldMask = 0;
};

TEST_F(LogRotationTest, SwitchLogFileTable)
{
    const struct {
        const char* what;
        std::string dir;  // below the case's own directory
        const char* name;
        int count;
        bool useBoost;
        const char* service;
        std::vector<int> before;  // archives present before, holding "old<n>"
        bool blockIntermediate;   // a directory stands where gzip must write
        int result;
        // After a rotation: archive n holds "live" (the old live file) or
        // "old<k>"; every other archive up to 5 is absent. A refused
        // rotation leaves every file as it was.
        std::vector<std::pair<int, std::string>> after;
        bool compressed;
    } cases[] = {
        {"count 3", "log", "vadozu.log", 3, true, "", {1, 2, 3}, false, 0,
         {{1, "live"}, {2, "old1"}, {3, "old2"}}, true},
        {"count 3 with vfork", "log", "vadozu.log", 3, false, "", {1, 2, 3}, false, 0,
         {{1, "live"}, {2, "old1"}, {3, "old2"}}, true},
        {"backup service", "log", "vadozu.log", 3, true, "dvk_backup", {1, 2}, false, 0,
         {{1, "live"}, {2, "old1"}, {3, "old2"}}, true},
        {"count 1", "log", "vadozu.log", 1, true, "", {1}, false, 0, {{1, "live"}}, true},
        {"first rotation", "log", "vadozu.log", 3, true, "", {}, false, 0, {{1, "live"}}, true},
        {"smaller count keeps the archives above it", "log", "vadozu.log", 2, true, "", {1, 2, 3}, false, 0,
         {{1, "live"}, {2, "old1"}, {3, "old3"}}, true},
        {"copy log moved uncompressed", "log", "dvk_copy.log", 3, true, "", {1}, false, 0,
         {{1, "live"}, {2, "old1"}}, false},
        {"blank, mark and glob characters", "odd dir ?*[x]", "vadozu.log", 2, true, "", {1}, false, 0,
         {{1, "live"}, {2, "old1"}}, true},
        {"semicolon", "semi;colon", "vadozu.log", 3, true, "", {1, 2, 3}, false, -1, {}, true},
        {"single quote", "it's", "vadozu.log", 3, true, "", {1, 2}, false, -1, {}, true},
        {"double quote", "say \"x\"", "vadozu.log", 3, true, "", {1, 2}, false, -1, {}, true},
        {"command substitution", "$(touch pwned)", "vadozu.log", 3, true, "", {1}, false, -1, {}, true},
        {"backquotes", "`touch pwned`", "vadozu.log", 3, true, "", {1}, false, -1, {}, true},
        {"gzip fails", "log", "vadozu.log", 3, true, "", {1, 2, 3}, true, -1, {}, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        // Each case gets its own directory, so archives of one case never meet another's.
        const std::string base = m_dir / ("case" + std::to_string(i));
        const std::string dir = base + "/" + c.dir;
        std::filesystem::create_directories(dir);
        const std::string live = dir + "/" + c.name;
        const std::string liveText = "first line\nsecond line " + std::to_string(i) + "\n";
        WriteWholeFile(live, liveText);
        for (int n : c.before) {
            WriteWholeFile(Archive(dir, c.name, n), "old" + std::to_string(n));
        }
        if (c.blockIntermediate) {
            std::filesystem::create_directories(live + ".gz/inside");
        }
        // The last argument picks boost or vfork for the case's gzip run; "backup service" checks
        // that the service name forces vfork even with boost on.
        CLogger::GetInstance().SetLogConf(TRACE, 3, 100, c.useBoost);

        // Only a gzip that runs and fails prints "run Shell fail". A parameter the shell runner
        // refuses returns -1 silently, so the quoting rows expect no output.
        testing::internal::CaptureStdout();
        EXPECT_EQ(CLogger::GetInstance().SwitchLogFile(dir.c_str(), c.name, c.count, c.service), c.result);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed.rfind("run Shell fail ", 0) == 0, c.blockIntermediate) << printed;

        // The rows with command syntax in the directory name must not run it; the touch would have
        // left this file behind.
        EXPECT_FALSE(Exists(base + "/pwned"));
        // A refused rotation must leave the live text and exactly the archives that were there,
        // with their old contents, because names and compression come before any move.
        if (c.result != 0) {
            EXPECT_EQ(ReadWholeFile(live), liveText);
            for (int n = 1; n <= 5; ++n) {
                const bool was = std::find(c.before.begin(), c.before.end(), n) != c.before.end();
                EXPECT_EQ(Exists(Archive(dir, c.name, n)), was) << n;
                if (was) {
                    EXPECT_EQ(ReadWholeFile(Archive(dir, c.name, n)), "old" + std::to_string(n)) << n;
                }
            }
            continue;
        }
        // After a rotation the live file is new, empty and 0600, and the intermediate "<name>.gz"
        // has become archive 1.
        EXPECT_EQ(ReadWholeFile(live), "");
        EXPECT_EQ(ModeOf(live), 0600u);
        EXPECT_FALSE(Exists(live + ".gz"));
        for (int n = 1; n <= 5; ++n) {
            const std::string archive = Archive(dir, c.name, n);
            const auto expected = std::find_if(c.after.begin(), c.after.end(), [n](const auto& a) { return a.first == n; });
            if (expected == c.after.end()) {
                EXPECT_FALSE(Exists(archive)) << n;
                continue;
            }
            // For "smaller count keeps the archives above it", count 2 builds names 1 and 2 only.
            // Archive 2 is removed, 1 moves to 2 and the new archive becomes 1, while archive 3
            // keeps "old3" and its 0644.
            if (expected->second != "live") {
                EXPECT_EQ(ReadWholeFile(archive), expected->second) << n;
            } else if (c.compressed) {
                std::string content;
                EXPECT_TRUE(Gunzip(archive, content)) << n;
                EXPECT_EQ(content, liveText);
            } else {
                EXPECT_EQ(ReadWholeFile(archive), liveText);
            }
            // Every archive the rotation moved; one above the count stays as it was.
            EXPECT_EQ(ModeOf(archive), n <= c.count ? 0440u : 0644u) << n;
        }
    }
}

TEST_F(LogRotationTest, ArchiveNamesBeyondTheBufferRefuseTheRotation)
{
    // A live path of 2045 characters fits; its archive names do not.
    const size_t dirLength = 2045 - std::string("/vadozu.log").size();
    // A 2045-character live path gives 2050-character archive names (".1.gz") and a 2048-character
    // intermediate, past the 2047 the name buffer holds, so SwitchLogFile returns -1 before gzip
    // runs and nothing moves.
    std::string dir = m_dir.Path();
    while (dir.size() + 1 + 200 < dirLength) {
        dir += "/" + std::string(200, 'd');
    }
    dir += "/" + std::string(dirLength - dir.size() - 1, 'e');
    std::filesystem::create_directories(dir);
    WriteWholeFile(dir + "/vadozu.log", "live\n");
    WriteWholeFile(Archive(dir, "vadozu.log", 1), "old1");
    ASSERT_EQ((dir + "/vadozu.log").size(), 2045u);
    EXPECT_EQ(CLogger::GetInstance().SwitchLogFile(dir.c_str(), "vadozu.log", 3, ""), -1);
    EXPECT_EQ(ReadWholeFile(dir + "/vadozu.log"), "live\n");
    EXPECT_EQ(ReadWholeFile(Archive(dir, "vadozu.log", 1)), "old1");
    EXPECT_FALSE(Exists(dir + "/vadozu.log.gz"));
}

TEST(CompressWithBoost, BackupServiceAlwaysUsesVfork)
{
    // Only the backup service is forced to vfork; any other name follows the flag.
    EXPECT_TRUE(CLogger::CompressWithBoost(true, ""));
    EXPECT_TRUE(CLogger::CompressWithBoost(true, "dvk_copy"));
    EXPECT_FALSE(CLogger::CompressWithBoost(true, "dvk_backup"));
    EXPECT_FALSE(CLogger::CompressWithBoost(false, ""));
    EXPECT_FALSE(CLogger::CompressWithBoost(false, "dvk_backup"));
}

TEST_F(LogRotationTest, RotationThroughLinesLosesNoLine)
{
    UseConfig("dvk_backup");
    // The service name is read only for a rotation, and never while the
    // logger's mutex is held: another thread must be able to take it.
    std::atomic<int> lockedReads{0};
    // The hook runs on each configuration read. It starts a thread that needs the logger's mutex
    // (GetLogCount) and waits up to 10 s for it, so a read made while the mutex is held would time
    // out and count in lockedReads.
    FakeConfigSource::SetOnRead([&lockedReads] {
        auto free = std::make_shared<std::atomic<bool>>(false);
        std::thread([free] {
            (void)CLogger::GetInstance().GetLogCount();
            *free = true;
        }).detach();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!*free && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        lockedReads += *free ? 0 : 1;
    });
    // A 1 MiB limit with count 3: about 2.6 MiB of lines give two rotations, so archive 3 never
    // appears and archives 2 and 1 each hold at least 1 MiB.
    CLogger::GetInstance().Init("vadozu.log", LogDir(), INFO, 3, 1, true);
    const int count = 2600;  // about 2.6 MiB at a limit of 1 MiB
    WriteLines(0, count);
    CLogger::GetInstance().SyncBeforeKill();

    EXPECT_EQ(lockedReads, 0);
    // Two reads for the two rotations: the service name is read for nothing else.
    EXPECT_EQ(FakeConfigSource::Reads(), 2);
    std::vector<int> all;
    // Reading from archive 3 down to 1 puts the oldest lines first, before the live file's.
    for (int n = 3; n >= 1; --n) {
        const std::string archive = Archive(LogDir(), "vadozu.log", n);
        if (n == 3) {
            EXPECT_FALSE(Exists(archive));
            continue;
        }
        std::string content;
        ASSERT_TRUE(Gunzip(archive, content)) << n;
        EXPECT_GE(content.size(), 1u << 20) << n;
        EXPECT_EQ(ModeOf(archive), 0440u) << n;
        const std::vector<int> numbers = Numbers(content);
        all.insert(all.end(), numbers.begin(), numbers.end());
    }
    const std::vector<int> live = Numbers(ReadWholeFile(LogFile()));
    EXPECT_LT(ReadWholeFile(LogFile()).size(), 1u << 20);
    all.insert(all.end(), live.begin(), live.end());
    // The numbers must come out as exactly 0 to 2599: no line lost, repeated or reordered across
    // the rotations.
    EXPECT_EQ(all, Range(0, count));
}

TEST_F(LogRotationTest, BusyCommandMutexDefersTheRotation)
{
    UseConfig("");
    CLogger::GetInstance().Init("vadozu.log", LogDir(), INFO, 3, 1, true);
    // While the test holds the command mutex, RotateLocked's TryLockCmd fails, so each size test
    // past the limit leaves the live file in place and all 1200 lines stay in it.
    ASSERT_TRUE(TryLockCmd());
    WriteLines(0, 1200);
    CLogger::GetInstance().SyncBeforeKill();
    EXPECT_FALSE(Exists(Archive(LogDir(), "vadozu.log", 1)));
    EXPECT_EQ(Numbers(ReadWholeFile(LogFile())), Range(0, 1200));

    // Once it is free, the first size test rotates (the first line after the
    // file was closed above only reopens it).
    UnlockCmd();
    WriteLines(1200, 2);
    CLogger::GetInstance().SyncBeforeKill();
    std::string content;
    ASSERT_TRUE(Gunzip(Archive(LogDir(), "vadozu.log", 1), content));
    EXPECT_EQ(Numbers(content), Range(0, 1201));
    EXPECT_EQ(Numbers(ReadWholeFile(LogFile())), Range(1201, 1));
}

TEST_F(LogRotationTest, RefusedDirectoryKeepsArchivesAndEveryLine)
{
    UseConfig("");
    const std::string dir = m_dir / "semi;colon";
    std::filesystem::create_directories(dir);
    WriteWholeFile(Archive(dir, "vadozu.log", 1), "old1");
    WriteWholeFile(Archive(dir, "vadozu.log", 2), "old2");
    // checkParam refuses a directory name holding ';', so every rotation attempt fails without
    // output. The archives keep their contents and the live file keeps all 1500 lines; Reads above
    // zero shows that rotations were attempted.
    CLogger::GetInstance().Init("vadozu.log", dir, INFO, 2, 1, true);
    testing::internal::CaptureStdout();
    WriteLines(0, 1500);
    CLogger::GetInstance().SyncBeforeKill();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_GT(FakeConfigSource::Reads(), 0);
    EXPECT_EQ(Numbers(ReadWholeFile(dir + "/vadozu.log")), Range(0, 1500));
    EXPECT_EQ(ReadWholeFile(Archive(dir, "vadozu.log", 1)), "old1");
    EXPECT_EQ(ReadWholeFile(Archive(dir, "vadozu.log", 2)), "old2");
    EXPECT_FALSE(Exists(Archive(dir, "vadozu.log", 3)));
    EXPECT_FALSE(Exists(dir + "/vadozu.log.gz"));
}

// Every level enabled while the log file's helpers fail and succeed under
// the logger's mutex: a directory it cannot make, a directory in the log
// file's place, a rotation the shell runner refuses and one that runs. Had
// the log file called a helper that logs, the first line would never return.
TEST_F(LogRotationTest, FailingHelpersUnderAVerboseLoggerLetEveryLineReturn)
{
    UseConfig("");
    WriteWholeFile(m_dir / "plain", "x");
    ASSERT_EQ(mkdir((m_dir / "d").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((m_dir / "d/vadozu.log").c_str(), 0700), 0);
    const std::string refused = m_dir / "semi;colon";
    // The same 1100 lines go to each directory in turn. The first two drop them, the refused one
    // keeps them all in its live file, and LogDir rotates once.
    for (const std::string& dir : {std::string(m_dir / "plain/log"), std::string(m_dir / "d"), refused, LogDir()}) {
        CLogger::GetInstance().Init("vadozu.log", dir, TRACE, 2, 1, true);
        WriteLines(0, 1100);  // past the limit of 1 MiB
        CLogger::GetInstance().SyncBeforeKill();
    }
    EXPECT_EQ(Numbers(ReadWholeFile(refused + "/vadozu.log")), Range(0, 1100));
    std::string content;
    ASSERT_TRUE(Gunzip(Archive(LogDir(), "vadozu.log", 1), content));
    std::vector<int> all = Numbers(content);
    const std::vector<int> live = Numbers(ReadWholeFile(LogFile()));
    all.insert(all.end(), live.begin(), live.end());
    // In LogDir archive 1 followed by the live file must give every line from 0 to 1099.
    EXPECT_EQ(all, Range(0, 1100));
}

}  // namespace
