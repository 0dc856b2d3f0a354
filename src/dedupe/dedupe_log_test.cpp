// The operation log. The parameters (DedupeLog) are read once per process and
// the log's stream is process-wide: every test runs in a process of its own.
#include "dedupe_log.h"

#include "config_test_util.h"
#include "dedupe_params.h"
#include "request_id.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace Dedupe {
namespace {

class OpLogTest : public ConfigFixture {
protected:
    void SetUp() override
    {
        ConfigFixture::SetUp();
        // The log file is opened in LogDir(), so the directory has to exist before the first line
        // is written.
        std::filesystem::create_directories(LogDir());
    }
    void TearDown() override
    {
        // Closing the stream makes the next line open the file anew; resetting the request id to 0
        // is why tests that never set one expect "rid=0".
        deleteDedupeLogFilePoint();
        TSP_RequestID.reset(0);
        ConfigFixture::TearDown();
    }

    void Start(int dedupeLog)
    {
        // Start has to come before any OpLog call, because the switch those calls test is taken
        // from these parameters; the assertion proves the item was read as written.
        WriteConf("vadozu.conf", "[DedupeEngine]\nDedupeLog=" + std::to_string(dedupeLog) + "\n");
        const DedupeParams* params = DedupeParams::Alloc();
        ASSERT_NE(params, nullptr);
        ASSERT_EQ(params->dedupelog, static_cast<uint32_t>(dedupeLog));
    }

    std::string OpLogPath() const
    {
        return LogDir() + "/TXC_Dedupe.log";
    }

    // The lines written so far (the stream flushed first), each without its
    // time stamp; a line without "\r\n" or time stamp fails the test.
    std::vector<std::string> OpLines()
    {
        {
            // GetLogFilePointer needs dedupe_log_mu held, and it may open the file, so tests that
            // expect no file never call OpLines.
            const std::lock_guard<std::mutex> lock(dedupe_log_mu);
            FILE* stream = GetLogFilePointer();
            if (stream != nullptr) {
                fflush(stream);
            }
        }
        return Parse(ReadWholeFile(OpLogPath()));
    }

    static std::vector<std::string> Parse(const std::string& text)
    {
        // Each line is "[digits] text\r", and group 2 is the text: "[1234] Defrag, rid=0,
        // cid=...\r" gives "Defrag, rid=0, cid=...". The "\r" stays at the end because lines are
        // split only at '\n'.
        static const std::regex shape(R"(\[(\d+)\] (.*)\r)");
        std::vector<std::string> lines;
        for (const std::string& line : SplitLines(text)) {
            std::smatch match;
            if (!std::regex_match(line, match, shape)) {
                ADD_FAILURE() << "not an operation-log line: " << line;
                continue;
            }
            lines.push_back(match[2]);
        }
        // A final line cut off before its '\n' would leave the text not ending in '\n', and this
        // check would fail.
        EXPECT_TRUE(text.empty() || text.back() == '\n');
        return lines;
    }
};

// Bytes 1, 2, ... up to kSize. Their order makes the byte grouping of BlockId::ToString visible in
// kBid.
BlockId Counting()
{
    char bytes[BlockId::kSize];
    for (size_t i = 0; i < sizeof(bytes); ++i) {
        bytes[i] = static_cast<char>(i + 1);
    }
    BlockId id;
    id.Set(bytes);
    return id;
}

// Every group of four bytes prints as one word with its bytes reversed: bytes 01 02 03 04 show as
// 04030201.
constexpr char kBid[] = "04030201_08070605_0C0B0A09_100F0E0D_14131211";

// Fewer than four ids are padded with 0, a fifth id is cut off, and a null array with a count of 0
// gives four zeros. The rid and the cids are lowercase hex without leading zeros.
TEST_F(OpLogTest, BlockLines)
{
    Start(1);
    TSP_RequestID.reset(0x2A);
    const uint64_t twoIds[] = {0x1F, 0xABCDEF0123456789ULL};
    const uint64_t fiveIds[] = {1, 2, 3, 4, 5};
    OpLogWriteBlock(Counting(), twoIds, 2);
    OpLogWriteBlock(NullBlockId, fiveIds, 5);
    OpLogWriteBlock(Counting(), nullptr, 0);
    OpLogDeleteBlock(Counting());
    EXPECT_EQ(OpLines(), (std::vector<std::string>{
                             std::string("WriteBlock, rid=2a, bid=") + kBid + ", cids=1f,abcdef0123456789,0,0",
                             "WriteBlock, rid=2a, bid=00000000_00000000_00000000_00000000_00000000, cids=1,2,3,4",
                             std::string("WriteBlock, rid=2a, bid=") + kBid + ", cids=0,0,0,0",
                             std::string("DeleteBlock, rid=2a, bid=") + kBid,
                         }));
}

TEST_F(OpLogTest, ContainerLines)
{
    Start(1);
    // The CRC values print as unsigned decimal, so 4294967295 does not show as -1.
    TSP_RequestID.reset(0x123456789ABULL);
    OpLogWriteContainerMd("000000000000001F", 3);
    OpLogWriteContainerData("000000000000001F", 0, 4194304);
    OpLogCheckContainerCrc("000000000000001F", 4294967295U, 7);
    EXPECT_EQ(OpLines(), (std::vector<std::string>{
                             "WriteContainer, rid=123456789ab, cid=000000000000001F.md, segments=3",
                             "WriteContainer, rid=123456789ab, cid=000000000000001F.dat, prev=0, now=4194304",
                             "CheckContainerCRC, rid=123456789ab, cid=000000000000001F.dat, expect=4294967295, "
                             "found=7",
                         }));
}

TEST_F(OpLogTest, DefragLines)
{
    Start(1);
    OpLogRecoverDefrag("00000000000000A0");
    OpLogDefrag("00000000000000A0");
    OpLogDefragDelete("00000000000000A0");
    EXPECT_EQ(OpLines(), (std::vector<std::string>{
                             "RecoverDefrag, rid=0, cid=00000000000000A0",
                             "Defrag, rid=0, cid=00000000000000A0",
                             "Defrag Delete, rid=0, cid=00000000000000A0",
                         }));
}

TEST_F(OpLogTest, HandleLines)
{
    Start(1);
    TSP_RequestID.reset(0x2A);
    // Handle ids are eight zero-padded hex digits: 65538 is 0x10002, shown as 00010002. A close
    // with 2 holders shows rc=1, and a close with 0 wraps to 4294967295.
    OpLogOpenHandle(65538, 1);
    OpLogOpenHandle(0, 3);
    OpLogCloseHandle(65538, 2);
    OpLogCloseHandle(0x7FFF0001, 0);
    EXPECT_EQ(OpLines(), (std::vector<std::string>{
                             "OpenHandle, rid=2a, hid=00010002, rc=1",
                             "OpenHandle, rid=2a, hid=00000000, rc=3",
                             "CloseHandle, rid=2a, hid=00010002, rc=1",
                             "CloseHandle, rid=2a, hid=7fff0001, rc=4294967295",
                         }));
}

int64_t UtcMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST_F(OpLogTest, TimeStampsAreLocalMilliseconds)
{
    Start(1);
    // The signs of POSIX TZ strings are inverted. "UTC-1" is one hour east, so local time is UTC +
    // 3600000 ms, and "UTC+5:30" is 5.5 h west, giving -19800000.
    const struct {
        const char* zone;
        int64_t offset;
    } cases[] = {
        {"UTC0", 0},
        {"UTC-1", 3600000},  // one hour east of UTC
        {"UTC+5:30", -19800000},
    };
    for (const auto& c : cases) {
        // tzset makes the new zone take effect before microseconds() reads the local time.
        setenv("TZ", c.zone, 1);
        tzset();
        const int64_t before = UtcMilliseconds();
        const int64_t stamp = microseconds();
        OpLogDefrag("0000000000000001");
        const int64_t after = UtcMilliseconds();
        // Once the zone's offset is taken off, the stamp must fall within the UTC window read
        // before and after it.
        EXPECT_GE(stamp - c.offset, before) << c.zone;
        EXPECT_LE(stamp - c.offset, after) << c.zone;

        (void)OpLines();  // flushes the stream
        const std::string lastLine = SplitLines(ReadWholeFile(OpLogPath())).back();
        // substr(1) skips the '[' and stoll stops at the ']', which leaves the line's time stamp.
        const int64_t lineStamp = std::stoll(lastLine.substr(1));
        EXPECT_GE(lineStamp - c.offset, before) << c.zone;
        EXPECT_LE(lineStamp - c.offset, after) << c.zone;
    }
    // TZ is restored so that no later code in this process runs in the last test zone.
    unsetenv("TZ");
    tzset();
}

// With DedupeLog at 0, every line except the CRC mismatch is skipped, and so no file is ever
// created. OpLines is not called, since it could open the file.
TEST_F(OpLogTest, SwitchedOffWritesNoFile)
{
    Start(0);
    const uint64_t ids[] = {1};
    OpLogWriteBlock(Counting(), ids, 1);
    OpLogDeleteBlock(Counting());
    OpLogWriteContainerMd("0000000000000001", 1);
    OpLogWriteContainerData("0000000000000001", 0, 1);
    OpLogRecoverDefrag("0000000000000001");
    OpLogDefrag("0000000000000001");
    OpLogDefragDelete("0000000000000001");
    OpLogOpenHandle(0, 1);
    OpLogCloseHandle(0, 1);
    EXPECT_FALSE(Exists(OpLogPath()));
}

TEST_F(OpLogTest, CrcMismatchIsOnDiskWhateverTheSwitch)
{
    Start(0);
    // The CRC line is synced before the call returns, so reading the file without any flush must
    // already find it.
    OpLogCheckContainerCrc("000000000000002A", 1, 2);
    // Read beside the open stream: only a flushed line can be seen.
    EXPECT_EQ(Parse(ReadWholeFile(OpLogPath())),
              std::vector<std::string>{"CheckContainerCRC, rid=0, cid=000000000000002A.dat, expect=1, found=2"});
}

TEST_F(OpLogTest, FileIsOwnerOnlyAndTheUmaskStays)
{
    Start(1);
    // With umask 0 a plain create could give wider bits, so a result of 0600 under every mask
    // shows the mode is set explicitly. umask returning `mask` shows the log code put the process
    // mask back.
    for (const mode_t mask : {mode_t{022}, mode_t{0}, mode_t{077}}) {
        const mode_t previous = umask(mask);
        OpLogDefrag("0000000000000001");
        EXPECT_EQ(ModeOf(OpLogPath()), mode_t{0600}) << "umask " << std::oct << mask;
        const mode_t after = umask(previous);
        EXPECT_EQ(after, mask) << "umask changed";
        // The stream is closed and the file removed, so each mask is tested on a newly created
        // file.
        deleteDedupeLogFilePoint();
        ASSERT_TRUE(std::filesystem::remove(OpLogPath()));
    }
}

TEST_F(OpLogTest, FileRemovedWhileOpenIsMadeAgain)
{
    Start(1);
    OpLogDefrag("0000000000000001");
    ASSERT_TRUE(Exists(OpLogPath()));
    ASSERT_TRUE(std::filesystem::remove(OpLogPath()));
    // The open stream points at the removed file. This line has to notice that, report it in the
    // system log and reopen, so the new file holds only this line.
    OpLogDefrag("0000000000000002");
    EXPECT_TRUE(Logged("ERR", "DedupeSS", "TXC Dedupe log missing"));
    EXPECT_EQ(OpLines(), std::vector<std::string>{"Defrag, rid=0, cid=0000000000000002"});
    EXPECT_EQ(ModeOf(OpLogPath()), mode_t{0600});
}

TEST_F(OpLogTest, LogDirectoryTooLongIsLoggedAndTheOperationGoesOn)
{
    Start(1);
    std::string longDir = m_dir.Path();
    // Each component is 100 characters and the path grows past 1100 characters. That is long
    // enough for formatting the log path to fail, as the expected message shows.
    while (longDir.size() < 1100) {
        longDir += "/" + std::string(100, 'd');
    }
    std::filesystem::create_directories(longDir);
    // Moves the system log, and with it the operation log's directory, into the long path.
    CLogger::GetInstance().Init("vadozu.log", longDir, TRACE, 3, 100, false);

    OpLogDefrag("0000000000000001");
    {
        const std::lock_guard<std::mutex> lock(dedupe_log_mu);
        EXPECT_EQ(GetLogFilePointer(), nullptr);
    }
    // Flushes the system logger so that its file can be read here.
    CLogger::GetInstance().SyncBeforeKill();
    const std::string systemLog = ReadWholeFile(longDir + "/vadozu.log");
    EXPECT_NE(systemLog.find("[ERR][DedupeSS]"), std::string::npos) << systemLog;
    EXPECT_NE(systemLog.find("snprintf_s failed, return len= -1"), std::string::npos) << systemLog;
    // The failed open leaves no file, and OpLogDefrag still returned normally.
    EXPECT_FALSE(Exists(longDir + "/TXC_Dedupe.log"));
}

}  // namespace
}  // namespace Dedupe
