// Faults under a host's feet, seen through the exported functions alone: the
// object storage going away during reads and writes and coming back, and a
// host process killed while it writes a new image. Each test runs a server of
// its own, which it stops, freezes and restarts on the same port over the
// same data; a hang is a failure (every wait is bounded), not a stuck run.
#include "dvksdk.h"
#include "e2e_faults_common.h"
#include "s3_test_server.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using faults::kBlock;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The configuration of these tests: one retry a second later, requests
// given up after three seconds, a small block-map buffer pool.
const char kConf[] =
    "[General]\nLogLevel=2\nVadOZULogPath=../log\n"
    "[BackupNode]\nVadozuMemPoolSnapFragmentSize=80\nVadozuMemPoolSnapFragmentNumber=64\n"
    "S3RetryTimes=1\nS3RetryTimeout=1\nS3Timeout=3\nS3ConnectionTimeOut=1\n";

// The longest one call may take while the server is away or frozen: each
// of the few requests it makes spends two attempts of at most the request
// time limit, a second apart, before the call gives up.
constexpr auto kCallBound = 30s;
// The longest a test waits for anything else (a thread or process to get
// somewhere) before it fails instead of hanging.
constexpr auto kWaitBound = 60s;

uint32_t Crc(const char* data, size_t size)
{
    return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size)));
}

std::string Hex(int code)
{
    char text[16];
    snprintf(text, sizeof(text), "0x%X", static_cast<unsigned>(code));
    return text;
}

// Runs `call` and checks that it returned within the bound.
int Timed(const std::string& what, const std::function<int()>& call)
{
    const Clock::time_point start = Clock::now();
    const int result = call();
    const auto took = Clock::now() - start;
    EXPECT_LT(took, kCallBound) << what << " took "
                                << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    return result;
}

// Waits until `done` holds; false after the wait bound.
bool WaitUntil(const std::function<bool()>& done)
{
    const Clock::time_point until = Clock::now() + kWaitBound;
    while (!done()) {
        if (Clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// An installation root whose lib directory holds the library, with the test
// configuration, found through LD_LIBRARY_PATH by this process and by the
// writer processes it starts.
class InstallationRoot {
public:
    InstallationRoot()
    {
        const std::filesystem::path root = m_dir.path();
        std::filesystem::create_directories(root / "lib");
        std::filesystem::create_symlink(DVK_SHARED_LIBRARY, root / "lib/libdvksdk.so");
        std::filesystem::create_directories(root / "conf");
        std::ofstream(root / "conf/vadozu.conf") << kConf;
        setenv("LD_LIBRARY_PATH", (root / "lib").c_str(), 1);
    }

private:
    TXC::test::TempDir m_dir;
};

// The two disks of a test image are `blocks` blocks long; the first
// `written` blocks of each were written.
struct ImageShape {
    uint64_t blocks = 0;
    int compressed = 0;
    uint64_t written = blocks;
};

// What a check of a whole image found, block by block.
struct Survey {
    int opened = -1;     // the open's result
    unsigned saved = 0;  // read back with the bytes written
    unsigned never = 0;  // reported as never written
    unsigned failed = 0; // any other result
};

class FaultTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        switch (m_server.state()) {
            case TXC::test::S3ServerState::kReady:
                break;
            case TXC::test::S3ServerState::kUnavailable:
                GTEST_SKIP() << m_server.why();
            case TXC::test::S3ServerState::kMissing:
                FAIL() << m_server.why();
        }
        m_bucket = TXC::test::CreateBucket(m_server.endpoint(), "dvk-faults");
        ASSERT_FALSE(m_bucket.empty());
        m_imagePath = "/" + m_bucket + "/repo";
        m_info = faults::StorageInfo(m_server.endpoint().host, TXC::test::kS3AccessKey, TXC::test::kS3SecretKey);
    }

    void TearDown() override
    {
        m_server.Thaw();
        for (dvkHandle handle : m_handles) {
            dvkCloseImage(handle);
            dvkClose(handle);
        }
    }

    // Creates an image, writes every block of its disks and closes it.
    std::string WriteImage(const ImageShape& shape)
    {
        dvkHandle handle = nullptr;
        const std::string id = Create(shape, &handle);
        for (uint64_t index = 0; !id.empty() && index < shape.written; ++index) {
            for (unsigned disk = 0; disk < faults::DiskIds().size(); ++disk) {
                EXPECT_EQ(Write(handle, disk, index), 0) << "disk " << disk << " block " << index;
            }
        }
        if (handle != nullptr) {
            EXPECT_EQ(dvkCloseImage(handle), 0);
            dvkClose(handle);
        }
        return id;
    }

    // Creates an image; its id, or "" with a failure recorded.
    std::string Create(const ImageShape& shape, dvkHandle* handle)
    {
        std::vector<dvkDiskInfo> disks(faults::DiskIds().size());
        for (size_t d = 0; d < disks.size(); ++d) {
            disks[d].diskSize = shape.blocks * kBlock;
            snprintf(disks[d].diskUUID, sizeof(disks[d].diskUUID), "%s", faults::DiskIds()[d].c_str());
        }
        dvkDataLayout layout{shape.compressed, 0};
        const int result = dvkCreateImage(handle, m_imagePath.data(), &layout, disks.data(),
                                          static_cast<unsigned>(disks.size()), &m_info);
        if (result != 0) {
            ADD_FAILURE() << "dvkCreateImage gave " << Hex(result);
            *handle = nullptr;
            return std::string();
        }
        char id[37] = {};
        EXPECT_EQ(dvkGetImageUUID(*handle, id, 36), 0);
        return id;
    }

    static int Write(dvkHandle handle, unsigned disk, uint64_t index)
    {
        std::vector<char> data = faults::BlockData(disk, index);
        dvkBlockInfo info{data.data(), kBlock, 0, 0};
        std::string diskId = faults::DiskIds()[disk];
        return dvkWriteBlock(handle, diskId.data(), index, &info);
    }

    int Open(const std::string& id, const ImageShape& shape, dvkHandle* handle)
    {
        dvkDataLayout layout{shape.compressed, 0};
        std::string text = id;
        const int result = dvkOpenImage(handle, m_imagePath.data(), text.data(), &layout, &m_info);
        if (result == 0) {
            m_handles.push_back(*handle);
        }
        return result;
    }

    // Reads one block whole; on success checks it against what was written
    // and against the CRC-32 the image records for it.
    static int ReadAndCheck(dvkHandle handle, unsigned disk, uint64_t index, std::vector<char>* buffer)
    {
        buffer->assign(kBlock, '\x5A');
        dvkBlockInfo info{buffer->data(), kBlock, 0, 0};
        std::string diskId = faults::DiskIds()[disk];
        const int result = dvkReadBlock(handle, diskId.data(), index, &info);
        if (result != 0) {
            return result;
        }
        const std::vector<char> expected = faults::BlockData(disk, index);
        EXPECT_TRUE(*buffer == expected) << "wrong bytes in disk " << disk << " block " << index;
        EXPECT_EQ(info.blockCount, 1u);
        unsigned crc = 0;
        EXPECT_EQ(dvkGetBlockCRC(handle, diskId.data(), index, &crc), 0);
        EXPECT_EQ(crc, Crc(expected.data(), expected.size())) << "disk " << disk << " block " << index;
        return 0;
    }

    // Opens the image and reads every block of it back, byte for byte.
    void ExpectWhole(const std::string& id, const ImageShape& shape)
    {
        dvkHandle handle = nullptr;
        ASSERT_EQ(Open(id, shape, &handle), 0) << "image " << id;
        ExpectWhole(handle, shape);
    }
    static void ExpectWhole(dvkHandle handle, const ImageShape& shape)
    {
        std::vector<char> buffer;
        for (unsigned disk = 0; disk < faults::DiskIds().size(); ++disk) {
            for (uint64_t index = 0; index < shape.blocks; ++index) {
                EXPECT_EQ(ReadAndCheck(handle, disk, index, &buffer), 0) << "disk " << disk << " block " << index;
            }
        }
    }

    // Opens the image if it opens and reads every block: a block reads with
    // exactly the bytes written or as never written, nothing else.
    Survey SurveyImage(const std::string& id, const ImageShape& shape)
    {
        Survey survey;
        dvkHandle handle = nullptr;
        survey.opened = Open(id, shape, &handle);
        if (survey.opened != 0) {
            return survey;
        }
        std::vector<char> buffer;
        for (unsigned disk = 0; disk < faults::DiskIds().size(); ++disk) {
            for (uint64_t index = 0; index < shape.blocks; ++index) {
                const int result = ReadAndCheck(handle, disk, index, &buffer);
                if (result == 0) {
                    ++survey.saved;
                    EXPECT_LT(index, shape.written) << "a block never written reads as data: disk " << disk
                                                    << " block " << index;
                } else if (result == EC_VADOZU_BLOCK_NOT_BACKEDUP) {
                    ++survey.never;
                } else {
                    ++survey.failed;
                    ADD_FAILURE() << "disk " << disk << " block " << index << " read gave " << Hex(result);
                }
            }
        }
        return survey;
    }

    std::string SnapObject(const std::string& id, const std::string& suffix = ".snap") const
    {
        return m_server.ObjectFile(m_bucket, "repo/SNAPS_DIR/" + id + suffix);
    }

    TXC::test::OwnS3Server m_server;
    InstallationRoot m_root;
    std::string m_bucket;
    std::string m_imagePath;
    dvkBackendStorageInfo m_info{};
    std::vector<dvkHandle> m_handles;
};

// Reads, queries and opens while the server is gone fail with the failure
// code of a lower layer, each within the retry budget; once the server is
// back the image reads whole, through the handles opened before and new ones.
TEST_F(FaultTest, ServerStoppedBetweenReads)
{
    const ImageShape shape{4, 0};
    const std::string id = WriteImage(shape);
    const std::string otherId = WriteImage(shape);
    ASSERT_FALSE(id.empty() || otherId.empty());
    dvkHandle handle = nullptr;
    ASSERT_EQ(Open(id, shape, &handle), 0);
    std::vector<char> buffer;
    ASSERT_EQ(ReadAndCheck(handle, 0, 0, &buffer), 0);

    ASSERT_TRUE(m_server.Stop());
    std::string disk = faults::DiskIds()[1];
    EXPECT_EQ(Timed("dvkReadBlock", [&] { return ReadAndCheck(handle, 0, 1, &buffer); }), EC_VADOZU_ERR_FAILED);
    std::vector<char> three(3 * static_cast<size_t>(kBlock));
    dvkBlockInfo blocks{three.data(), static_cast<unsigned>(three.size()), 7, 9};
    EXPECT_EQ(Timed("dvkReadBlocks", [&] { return dvkReadBlocks(handle, disk.data(), 0, 3, &blocks); }),
              EC_VADOZU_ERR_FAILED);
    unsigned got = 0;
    EXPECT_EQ(Timed("dvkRead", [&] { return dvkRead(handle, disk.data(), kBlock + 100, buffer.data(), 4096, &got); }),
              EC_VADOZU_ERR_FAILED);
    std::vector<char> meta(16 * shape.blocks);
    std::vector<char> cache(64 * shape.blocks);
    unsigned count = static_cast<unsigned>(shape.blocks);
    EXPECT_EQ(Timed("dvkGetBlocksMetaFromBackupStorage",
                    [&] {
                        return dvkGetBlocksMetaFromBackupStorage(handle, disk.data(), 0, meta.data(),
                                                                 static_cast<unsigned>(meta.size()), cache.data(),
                                                                 static_cast<unsigned>(cache.size()), &count);
                    }),
              EC_VADOZU_ERR_FAILED);
    // An image not open yet needs its snap file; a second open of one that
    // is open shares what the first loaded.
    dvkHandle other = nullptr;
    EXPECT_EQ(Timed("dvkOpenImage", [&] { return Open(otherId, shape, &other); }), EC_VADOZU_ERR_FAILED);
    dvkHandle again = nullptr;
    EXPECT_EQ(Timed("dvkOpenImage", [&] { return Open(id, shape, &again); }), 0);

    ASSERT_TRUE(m_server.Restart());
    ExpectWhole(handle, shape);
    ExpectWhole(again, shape);
    ExpectWhole(otherId, shape);
}

// A reader that keeps reading while the server goes away and comes back:
// every read either fails with the failure code or gives the right bytes,
// none takes longer than the retry budget, and reads succeed again once
// the server is back.
TEST_F(FaultTest, ServerStoppedDuringReads)
{
    const ImageShape shape{4, 1};
    const std::string id = WriteImage(shape);
    ASSERT_FALSE(id.empty());
    dvkHandle handle = nullptr;
    ASSERT_EQ(Open(id, shape, &handle), 0);

    std::atomic<bool> finish{false};
    std::atomic<int> successes{0};
    std::atomic<int> failures{0};
    std::thread reader([&] {
        std::vector<char> buffer;
        const Clock::time_point until = Clock::now() + kWaitBound;
        for (uint64_t n = 0; !finish && Clock::now() < until; ++n) {
            const unsigned disk = n % 2;
            const uint64_t index = (n / 2) % shape.blocks;
            const int result = Timed("dvkReadBlock", [&] { return ReadAndCheck(handle, disk, index, &buffer); });
            if (result == 0) {
                ++successes;
            } else {
                EXPECT_EQ(result, EC_VADOZU_ERR_FAILED) << Hex(result);
                ++failures;
            }
        }
    });
    const bool read = WaitUntil([&] { return successes >= 2; });
    const bool stopped = read && m_server.Stop();
    const bool failed = stopped && WaitUntil([&] { return failures >= 2; });
    const bool restarted = failed && m_server.Restart();
    const int before = successes;
    const bool recovered = restarted && WaitUntil([&] { return successes >= before + 4; });
    finish = true;
    reader.join();
    EXPECT_TRUE(read && stopped && failed && restarted && recovered)
        << read << stopped << failed << restarted << recovered;
    ExpectWhole(handle, shape);
}

// A writer that keeps writing while the server goes away and comes back:
// writes fail with the failure code within the retry budget; written again
// after the restart, every block is there after the close, and an image
// written before the fault still reads whole.
TEST_F(FaultTest, ServerStoppedDuringWrites)
{
    const ImageShape shape{4, 1};
    const std::string earlier = WriteImage(shape);
    ASSERT_FALSE(earlier.empty());
    dvkHandle handle = nullptr;
    const std::string id = Create(shape, &handle);
    ASSERT_FALSE(id.empty());

    std::atomic<bool> restarted{false};
    std::atomic<int> successes{0};
    std::atomic<int> failures{0};
    // Writes every block over and over; it ends after the first pass in
    // which every write succeeded that began after the restart.
    std::thread writer([&] {
        const Clock::time_point until = Clock::now() + kWaitBound;
        bool clean = false;
        while (!clean && Clock::now() < until) {
            const bool afterRestart = restarted;
            clean = afterRestart;
            for (uint64_t index = 0; index < shape.blocks; ++index) {
                for (unsigned disk = 0; disk < faults::DiskIds().size(); ++disk) {
                    const int result = Timed("dvkWriteBlock", [&] { return Write(handle, disk, index); });
                    if (result == 0) {
                        ++successes;
                    } else {
                        EXPECT_EQ(result, EC_VADOZU_ERR_FAILED) << Hex(result);
                        ++failures;
                        clean = false;
                    }
                }
            }
        }
    });
    const bool wrote = WaitUntil([&] { return successes >= 2; });
    const bool stopped = wrote && m_server.Stop();
    const bool failed = stopped && WaitUntil([&] { return failures >= 2; });
    const bool back = failed && m_server.Restart();
    restarted = true;
    writer.join();
    EXPECT_TRUE(wrote && stopped && failed && back) << wrote << stopped << failed << back;

    EXPECT_EQ(Timed("dvkCloseImage", [&] { return dvkCloseImage(handle); }), 0);
    dvkClose(handle);
    ExpectWhole(id, shape);
    ExpectWhole(earlier, shape);
}

// A server that stops answering (frozen, its connections still accepted)
// makes reads, writes and the saving close fail within the request time
// limit and its retry; thawed, everything works again. A close that failed
// leaves an image that opens, with nothing of what it held in memory.
TEST_F(FaultTest, ServerFrozen)
{
    const ImageShape shape{3, 0};
    const std::string id = WriteImage(shape);
    ASSERT_FALSE(id.empty());
    dvkHandle reading = nullptr;
    ASSERT_EQ(Open(id, shape, &reading), 0);
    dvkHandle writing = nullptr;
    const std::string newId = Create(shape, &writing);
    ASSERT_FALSE(newId.empty());
    ASSERT_EQ(Write(writing, 0, 0), 0);
    dvkHandle lost = nullptr;
    const std::string lostId = Create(shape, &lost);
    ASSERT_FALSE(lostId.empty());
    ASSERT_EQ(Write(lost, 0, 0), 0);

    ASSERT_TRUE(m_server.Freeze());
    std::vector<char> buffer;
    EXPECT_EQ(Timed("dvkReadBlock", [&] { return ReadAndCheck(reading, 1, 1, &buffer); }), EC_VADOZU_ERR_FAILED);
    EXPECT_EQ(Timed("dvkWriteBlock", [&] { return Write(writing, 0, 1); }), EC_VADOZU_ERR_FAILED);
    EXPECT_EQ(Timed("dvkCloseImage", [&] { return dvkCloseImage(lost); }), EC_VADOZU_CLOSE_FAILED);
    dvkClose(lost);

    ASSERT_TRUE(m_server.Thaw());
    ExpectWhole(reading, shape);
    for (uint64_t index = 0; index < shape.blocks; ++index) {
        for (unsigned disk = 0; disk < faults::DiskIds().size(); ++disk) {
            EXPECT_EQ(Write(writing, disk, index), 0) << "disk " << disk << " block " << index;
        }
    }
    EXPECT_EQ(dvkCloseImage(writing), 0);
    dvkClose(writing);
    ExpectWhole(newId, shape);
    const Survey survey = SurveyImage(lostId, shape);
    EXPECT_EQ(survey.opened, 0);
    EXPECT_EQ(survey.saved, 0u);
}

// A writer process (e2e_fault_writer) and the lines of progress it reports.
// It dies with the test process, and is killed when the object goes.
class WriterProcess {
public:
    explicit WriterProcess(const std::vector<std::string>& args)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2 failed";
            return;
        }
        // Everything the child needs is made before the fork: after it, the
        // child only calls what is safe in a copy of a threaded process.
        std::vector<std::string> argText = {DVK_FAULT_WRITER};
        argText.insert(argText.end(), args.begin(), args.end());
        argText.push_back(std::to_string(kProgressFd));
        std::vector<char*> argv;
        for (std::string& arg : argText) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        std::string secret = std::string("DVK_FAULT_SK=") + TXC::test::kS3SecretKey;
        std::vector<char*> envp;
        for (char** variable = environ; *variable != nullptr; ++variable) {
            envp.push_back(*variable);
        }
        envp.push_back(secret.data());
        envp.push_back(nullptr);
        const pid_t parent = getpid();

        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) {
                _exit(126);
            }
            if (fds[1] == kProgressFd ? fcntl(kProgressFd, F_SETFD, 0) != 0 : dup2(fds[1], kProgressFd) < 0) {
                _exit(125);
            }
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(fds[1]);
        m_fd = fds[0];
        if (m_pid < 0) {
            ADD_FAILURE() << "fork failed";
        }
    }
    ~WriterProcess()
    {
        Kill();
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    WriterProcess(const WriterProcess&) = delete;
    WriterProcess& operator=(const WriterProcess&) = delete;

    // Takes what the process wrote within `ms` milliseconds; false once its
    // output has ended.
    bool Poll(int ms)
    {
        if (m_ended) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            return false;
        }
        pollfd ready{m_fd, POLLIN, 0};
        if (poll(&ready, 1, ms) > 0) {
            char data[4096];
            const ssize_t got = read(m_fd, data, sizeof(data));
            if (got > 0) {
                m_pending.append(data, static_cast<size_t>(got));
            } else {
                m_ended = true;
            }
        }
        return !m_ended;
    }
    // The next whole line taken by Poll, without its end.
    bool NextLine(std::string* line)
    {
        const size_t end = m_pending.find('\n');
        if (end == std::string::npos) {
            return false;
        }
        *line = m_pending.substr(0, end);
        m_pending.erase(0, end + 1);
        return true;
    }
    void Kill()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            Reap();
        }
    }
    // The exit status once the process has ended by itself; -1 when it was
    // killed or had to be.
    int Wait()
    {
        while (Poll(10)) {
        }
        const Clock::time_point until = Clock::now() + kWaitBound;
        while (m_pid > 0 && waitpid(m_pid, &m_status, WNOHANG) == 0 && Clock::now() < until) {
            std::this_thread::sleep_for(5ms);
        }
        Kill();
        return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
    }

private:
    static constexpr int kProgressFd = 3;

    void Reap()
    {
        while (waitpid(m_pid, &m_status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }

    pid_t m_pid = -1;
    int m_fd = -1;
    int m_status = 0;
    bool m_ended = false;
    std::string m_pending;
};

// Where a writer process is killed: on a line of its progress, or when the
// server shows a step of the saving close in its data.
enum class KillAt {
    Created,           // the image was created, nothing written
    SecondWrite,       // two blocks written
    Closing,           // dvkCloseImage called
    BackupCopy,        // the old snap file was copied aside
    SnapRewritten,     // the server began to store the new snap file
    SnapCrcRewritten,  // the new snap file was stored whole, its CRC is being stored
    BackupRemoved,     // the copies were removed again
    Never,             // the writer finishes
};

struct KillCase {
    const char* name;
    KillAt at;
};

// Modification time of a file in nanoseconds; -1 when it does not exist.
long long FileTime(const std::string& path)
{
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        return -1;
    }
    return static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec;
}

class KilledWriterTest : public FaultTest, public ::testing::WithParamInterface<KillCase> {
protected:
    // A large disk gives a snap file that takes the server many writes to
    // store; only its first blocks are written.
    static constexpr ImageShape kShape{4096, 1, 4};

    // Runs a writer process and kills it at `at`: the server is frozen
    // first, so that the writer gets no further with its storage than the
    // step that was seen, then killed, then thawed. The image's id, or "".
    std::string RunAndKill(KillAt at)
    {
        WriterProcess writer({m_server.endpoint().host, m_imagePath, std::to_string(kShape.blocks),
                              std::to_string(kShape.written), std::to_string(kShape.compressed)});
        std::string id;
        long long snapTime = -1;
        long long crcTime = -1;
        int writes = 0;
        bool closing = false;
        bool killed = false;
        const Clock::time_point until = Clock::now() + kWaitBound;
        while (!killed && Clock::now() < until) {
            const bool running = writer.Poll(1);
            std::string line;
            while (writer.NextLine(&line)) {
                if (line.rfind("created ", 0) == 0) {
                    id = line.substr(8);
                    snapTime = FileTime(SnapObject(id));
                    crcTime = FileTime(SnapObject("CRC" + id, "_Snap"));
                } else if (line.rfind("wrote ", 0) == 0) {
                    ++writes;
                } else if (line == "closing") {
                    closing = true;
                }
            }
            if (!running) {
                break;
            }
            if (id.empty()) {
                continue;
            }
            const bool crcRewritten = FileTime(SnapObject("CRC" + id, "_Snap")) != crcTime;
            switch (at) {
                case KillAt::Created:
                    killed = true;
                    break;
                case KillAt::SecondWrite:
                    killed = writes >= 2;
                    break;
                case KillAt::Closing:
                    killed = closing;
                    break;
                case KillAt::BackupCopy:
                    killed = FileTime(SnapObject(id, ".snap.bak")) >= 0;
                    break;
                case KillAt::SnapRewritten:
                    killed = FileTime(SnapObject(id)) != snapTime;
                    break;
                case KillAt::SnapCrcRewritten:
                    killed = crcRewritten;
                    break;
                case KillAt::BackupRemoved:
                    killed = crcRewritten && FileTime(SnapObject(id, ".snap.bak")) < 0;
                    break;
                case KillAt::Never:
                    break;
            }
        }
        if (killed) {
            EXPECT_TRUE(m_server.Freeze());
            writer.Kill();
            EXPECT_TRUE(m_server.Thaw());
        } else {
            EXPECT_EQ(writer.Wait(), at == KillAt::Never ? 0 : -1) << "the writer ended before its kill point";
            EXPECT_EQ(at, KillAt::Never) << "the kill point was not reached";
        }
        return id;
    }
};

// Killed anywhere while it writes a new image, a host leaves an image that
// either does not open or reads only what was saved: each block with
// exactly the bytes written, or as never written, never other bytes. Up to
// the start of the saving close nothing of the blocks is saved; once the new
// snap file is stored, all of them are, whatever of the close is left.
TEST_P(KilledWriterTest, LeavesOnlyWhatWasSaved)
{
    const KillAt at = GetParam().at;
    const std::string id = RunAndKill(at);
    ASSERT_FALSE(id.empty());
    const Survey survey = SurveyImage(id, kShape);
    const unsigned written = static_cast<unsigned>(kShape.written * faults::DiskIds().size());
    const unsigned all = static_cast<unsigned>(kShape.blocks * faults::DiskIds().size());
    RecordProperty("opened", Hex(survey.opened));
    RecordProperty("saved", static_cast<int>(survey.saved));
    EXPECT_TRUE(survey.opened == 0 || survey.opened == EC_VADOZU_ERR_FAILED) << Hex(survey.opened);
    EXPECT_EQ(survey.failed, 0u);
    switch (at) {
        case KillAt::Created:
        case KillAt::SecondWrite:
        case KillAt::BackupCopy:
            EXPECT_EQ(survey.opened, 0);
            EXPECT_EQ(survey.never, all);
            break;
        case KillAt::SnapCrcRewritten:
        case KillAt::BackupRemoved:
        case KillAt::Never:
            EXPECT_EQ(survey.opened, 0);
            EXPECT_EQ(survey.saved, written);
            EXPECT_EQ(survey.never, all - written);
            break;
        case KillAt::Closing:
        case KillAt::SnapRewritten:
            break;
    }

    // The repository stays usable: another host writes an image in it whole.
    const ImageShape small{3, 1};
    const std::string next = WriteImage(small);
    ASSERT_FALSE(next.empty());
    ExpectWhole(next, small);
}

INSTANTIATE_TEST_SUITE_P(KillPoints, KilledWriterTest,
                         ::testing::Values(KillCase{"Created", KillAt::Created},
                                           KillCase{"SecondWrite", KillAt::SecondWrite},
                                           KillCase{"Closing", KillAt::Closing},
                                           KillCase{"BackupCopy", KillAt::BackupCopy},
                                           KillCase{"SnapRewritten", KillAt::SnapRewritten},
                                           KillCase{"SnapCrcRewritten", KillAt::SnapCrcRewritten},
                                           KillCase{"BackupRemoved", KillAt::BackupRemoved},
                                           KillCase{"Never", KillAt::Never}),
                         [](const ::testing::TestParamInfo<KillCase>& info) { return info.param.name; });

}  // namespace
