// Faults under a host's feet, seen through the exported functions alone: the
// object storage going away during reads and writes and coming back, and a
// host process killed while it writes a new image. Each test runs a server of
// its own, which it stops, freezes and restarts on the same port over the
// same data; a hang is a failure (every wait is bounded), not a stuck run.
#include "dvksdk.h"
#include "e2e_faults_common.h"
#include "e2e_host.h"
#include "s3_test_server.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using e2e::kBlock;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The longest one call may take while the server is away or frozen: each
// of the few requests it makes spends its attempts, each ended by the
// request time limit at worst, before the call gives up.
constexpr auto kCallBound = 30s;
// The longest a test waits for anything else (a thread or process to get
// somewhere) before it fails instead of hanging.
constexpr auto kWaitBound = 60s;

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

// Reads one block whole. On success the bytes must be the ones the disk
// spec gives the block, and the block one that was written.
int ReadBlock(dvkHandle handle, const e2e::DiskSpec& disk, uint64_t index, std::vector<char>& buffer)
{
    buffer.assign(kBlock, 0x5A);
    dvkBlockInfo info{buffer.data(), kBlock, 0, 0};
    std::string id = disk.id;
    const int result = dvkReadBlock(handle, id.data(), index, &info);
    if (result == 0) {
        EXPECT_NE(disk.blocks[index], e2e::Fill::Never) << "disk " << disk.id << " block " << index
                                                        << " was never written but reads as data";
        EXPECT_TRUE(buffer == e2e::Expected(disk, index)) << "wrong bytes in disk " << disk.id << " block " << index;
    }
    return result;
}

// What a look at a whole image found, block by block.
struct Survey {
    int opened = -1;      // the open's result
    unsigned saved = 0;   // read back with the bytes written
    unsigned never = 0;   // reported as never written
    unsigned failed = 0;  // failed with EC_VADOZU_ERR_FAILED
};

// An image written whole and opened for reading, and a new image created
// for writing.
struct ReaderAndWriter {
    std::string readId;
    dvkHandle reading = nullptr;  // closed and freed by the teardown
    std::string writeId;
    dvkHandle writing = nullptr;  // the test's to close and free
};

class E2eFaultTest : public ::testing::Test {
protected:
    // No retries: a call fails with its first failed request, an attempt
    // given up after three seconds without an answer. A test may change
    // the configuration before SetUp.
    E2eFaultTest()
    {
        m_conf.s3RetryTimes = 0;
        m_conf.s3TimeoutSeconds = 3;
        m_conf.s3ConnectionTimeoutSeconds = 1;
    }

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
        e2e::InstallHost(m_conf);
        m_repo = e2e::NewRepo(m_server.endpoint(), "dvk-faults");
        ASSERT_FALSE(m_repo.bucket.empty());
    }

    void TearDown() override
    {
        m_server.Thaw();
        for (dvkHandle handle : m_handles) {
            dvkCloseImage(handle);
            dvkClose(handle);
        }
    }

    // An image written whole and closed; its id.
    std::string WriteImage(const e2e::ImageSpec& spec)
    {
        std::string id;
        EXPECT_TRUE(e2e::CreateWriteClose(m_repo, spec, &id));
        return id;
    }

    // A handle the teardown closes and frees.
    int Open(const std::string& id, const e2e::ImageSpec& spec, dvkHandle* handle)
    {
        const int result = e2e::OpenImage(m_repo, id, spec.compressed, handle);
        if (result == 0) {
            m_handles.push_back(*handle);
        }
        return result;
    }
    dvkHandle Create(const e2e::ImageSpec& spec)
    {
        dvkHandle handle = nullptr;
        EXPECT_EQ(e2e::CreateImage(m_repo, spec, &handle), 0);
        return handle;
    }
    void ReadOneWriteOne(const e2e::ImageSpec& spec, ReaderAndWriter* images)
    {
        images->readId = WriteImage(spec);
        ASSERT_FALSE(images->readId.empty());
        ASSERT_EQ(Open(images->readId, spec, &images->reading), 0);
        images->writing = Create(spec);
        ASSERT_NE(images->writing, nullptr);
        images->writeId = e2e::ImageId(images->writing);
    }

    // Opens the image if it opens and reads every block: a block reads with
    // exactly the bytes written, as never written, or fails; nothing else.
    Survey SurveyImage(const std::string& id, const e2e::ImageSpec& spec)
    {
        Survey survey;
        dvkHandle handle = nullptr;
        survey.opened = e2e::OpenImage(m_repo, id, spec.compressed, &handle);
        if (survey.opened != 0) {
            return survey;
        }
        std::vector<char> buffer;
        for (const e2e::DiskSpec& disk : spec.disks) {
            for (uint64_t index = 0; index < disk.blocks.size(); ++index) {
                const int result = ReadBlock(handle, disk, index, buffer);
                if (result == 0) {
                    ++survey.saved;
                    EXPECT_TRUE(e2e::ReadsBack(handle, disk, index, buffer, spec.compressed));
                } else if (result == EC_VADOZU_BLOCK_NOT_BACKEDUP) {
                    ++survey.never;
                } else {
                    ++survey.failed;
                    EXPECT_EQ(result, EC_VADOZU_ERR_FAILED) << "disk " << disk.id << " block " << index;
                }
            }
        }
        EXPECT_EQ(dvkCloseImage(handle), 0);
        dvkClose(handle);
        return survey;
    }

    // Deletes the image; 0 or the code.
    int Delete(const std::string& id, const e2e::ImageSpec& spec) const
    {
        dvkDataLayout layout = spec.Layout();
        dvkBackendStorageInfo info = m_repo.StorageInfo();
        std::string path = m_repo.imagePath;
        std::string text = id;
        return dvkDeleteImage(path.data(), text.data(), &layout, &info);
    }
    // After a delete the image does not open, and no object named after it
    // is left in the bucket.
    void ExpectGone(const std::string& id, const e2e::ImageSpec& spec) const
    {
        dvkHandle handle = nullptr;
        EXPECT_EQ(e2e::OpenImage(m_repo, id, spec.compressed, &handle), EC_VADOZU_BACKUP_IMAGE_NOT_EXIST);
        for (const std::string& object : e2e::ListObjects(m_repo.endpoint, m_repo.bucket)) {
            EXPECT_EQ(object.find(id), std::string::npos) << "left behind: " << object;
        }
    }

    // What the server holds of the image's snap file, or of a side file of
    // it: "" while nothing (OwnS3Server::ObjectStamp).
    std::string SnapStamp(const std::string& id, const std::string& suffix = ".snap") const
    {
        return m_server.ObjectStamp(m_repo.bucket, "repo/SNAPS_DIR/" + id + suffix);
    }

    e2e::HostConf m_conf;
    TXC::test::OwnS3Server m_server{TXC::test::TestServerKind()};
    e2e::Repo m_repo;
    std::vector<dvkHandle> m_handles;
};

// While the server is gone, reads, queries, opens of an image not open yet,
// writes and creates fail at once with their failure codes (no retries are
// configured); a second open of an open image needs no storage. Once the
// server is back, the connections the library kept to the old server do not
// fail the first calls: everything reads back whole through the handles of
// before and new ones, and the created image takes its blocks and saves.
TEST_F(E2eFaultTest, ServerStoppedAndRestarted)
{
    const e2e::ImageSpec spec = faults::FaultImage(4, 4, false);
    const e2e::ImageSpec otherSpec = faults::FaultImage(1, 1, false);
    ReaderAndWriter images;
    ASSERT_NO_FATAL_FAILURE(ReadOneWriteOne(spec, &images));
    const std::string otherId = WriteImage(otherSpec);
    ASSERT_FALSE(otherId.empty());
    std::vector<char> buffer;
    ASSERT_EQ(ReadBlock(images.reading, spec.disks[0], 0, buffer), 0);
    ASSERT_EQ(e2e::WriteBlock(images.writing, spec.disks[0], 0), 0);

    ASSERT_TRUE(m_server.Stop());
    EXPECT_EQ(Timed("dvkReadBlock", [&] { return ReadBlock(images.reading, spec.disks[0], 1, buffer); }),
              EC_VADOZU_ERR_FAILED);
    std::string disk = spec.disks[1].id;
    std::vector<char> three(3 * size_t{kBlock});
    dvkBlockInfo blocks{three.data(), static_cast<unsigned>(three.size()), 7, 9};
    EXPECT_EQ(Timed("dvkReadBlocks", [&] { return dvkReadBlocks(images.reading, disk.data(), 0, 3, &blocks); }),
              EC_VADOZU_ERR_FAILED);
    unsigned got = 0;
    EXPECT_EQ(Timed("dvkRead",
                    [&] { return dvkRead(images.reading, disk.data(), kBlock + 100, buffer.data(), 4096, &got); }),
              EC_VADOZU_ERR_FAILED);
    std::vector<char> meta(16 * 4);
    std::vector<char> cache(64 * 4);
    unsigned count = 4;
    EXPECT_EQ(Timed("dvkGetBlocksMetaFromBackupStorage",
                    [&] {
                        return dvkGetBlocksMetaFromBackupStorage(images.reading, disk.data(), 0, meta.data(),
                                                                 static_cast<unsigned>(meta.size()), cache.data(),
                                                                 static_cast<unsigned>(cache.size()), &count);
                    }),
              EC_VADOZU_ERR_FAILED);
    dvkHandle other = nullptr;
    EXPECT_EQ(Timed("dvkOpenImage", [&] { return Open(otherId, otherSpec, &other); }), EC_VADOZU_ERR_FAILED);
    dvkHandle again = nullptr;
    EXPECT_EQ(Timed("dvkOpenImage", [&] { return Open(images.readId, spec, &again); }), 0);
    EXPECT_EQ(Timed("dvkWriteBlock", [&] { return e2e::WriteBlock(images.writing, spec.disks[0], 1); }),
              EC_VADOZU_ERR_FAILED);
    // The room for a new image cannot be told.
    dvkHandle created = nullptr;
    const int create = Timed("dvkCreateImage", [&] { return e2e::CreateImage(m_repo, spec, &created); });
    EXPECT_TRUE(create == EC_VADOZU_NO_ENOUGH_SPACE || create == EC_VADOZU_ERR_FAILED) << Hex(create);

    ASSERT_TRUE(m_server.Restart());
    EXPECT_TRUE(e2e::ReadsBackWhole(images.reading, spec));
    EXPECT_TRUE(e2e::ReadsBackWhole(again, spec));
    EXPECT_TRUE(e2e::ImageReadsBackWhole(m_repo, otherId, otherSpec));
    for (const e2e::DiskSpec& written : spec.disks) {
        EXPECT_EQ(e2e::WriteDisk(images.writing, written), 0);
    }
    ASSERT_TRUE(m_server.Restart());
    EXPECT_EQ(dvkCloseImage(images.writing), 0);
    dvkClose(images.writing);
    EXPECT_TRUE(e2e::ImageReadsBackWhole(m_repo, images.writeId, spec));
}

// A delete cut off by an outage after its first block objects went fails
// with the failure code; repeated once the server is back, it removes the
// rest: the image no longer opens and nothing of it is left in the bucket.
TEST_F(E2eFaultTest, DeleteInterruptedByOutageCanBeRepeated)
{
    const e2e::ImageSpec spec = faults::FaultImage(8, 8, false);
    const std::string id = WriteImage(spec);
    ASSERT_FALSE(id.empty());
    // The image's block objects that the server holds, at one look (one
    // request at most, so that it is quick enough to catch a delete under way).
    const auto blocksHeld = [&] {
        const std::vector<std::string> keys = m_server.KeysEndingIn(m_repo.bucket, "repo/FS_SS/", "");
        return std::count_if(keys.begin(), keys.end(),
                             [](const std::string& key) { return key.find("/.") == std::string::npos; });
    };
    const auto written = blocksHeld();
    ASSERT_GT(written, 0);

    const auto deleteImage = [&] { return Delete(id, spec); };
    std::atomic<int> deleted{-1};
    std::thread deleter([&] { deleted = Timed("dvkDeleteImage", deleteImage); });
    // Frozen as soon as the first block object is gone, then stopped: the
    // delete gets no further.
    const bool begun = WaitUntil([&] { return deleted != -1 || blocksHeld() < written; });
    const bool frozen = m_server.Freeze();
    const bool stopped = m_server.Stop();
    deleter.join();
    ASSERT_TRUE(begun && frozen && stopped);
    EXPECT_EQ(deleted, EC_VADOZU_ERR_FAILED) << Hex(deleted);

    ASSERT_TRUE(m_server.Restart());
    EXPECT_GT(blocksHeld(), 0) << "the delete was not cut off";
    EXPECT_EQ(Timed("dvkDeleteImage", deleteImage), 0);
    ExpectGone(id, spec);
    // Nor any block object: only the store's own statistics files
    // ("FS_SS/.metadata.json" and its CRC) stay.
    for (const std::string& object : e2e::ListObjects(m_repo.endpoint, m_repo.bucket)) {
        EXPECT_FALSE(object.rfind("repo/FS_SS/", 0) == 0 && object.find("/.") == std::string::npos)
            << "left behind: " << object;
    }
}

// A reader and a writer calling on threads of their own until finished,
// round and round the blocks of their images. Every call must give the
// right bytes or fail with the failure code, within the call bound.
class Traffic {
public:
    Traffic(const e2e::ImageSpec& spec, const ReaderAndWriter& images)
        : m_reader([this, &spec, &images] {
              std::vector<char> buffer;
              for (uint64_t n = 0; !m_finish; ++n) {
                  const e2e::DiskSpec& disk = spec.disks[n % spec.disks.size()];
                  const uint64_t index = n / spec.disks.size() % disk.blocks.size();
                  Count(Timed("dvkReadBlock", [&] { return ReadBlock(images.reading, disk, index, buffer); }),
                        m_reads, m_readFailures);
              }
          }),
          m_writer([this, &spec, &images] {
              for (uint64_t n = 0; !m_finish; ++n) {
                  const e2e::DiskSpec& disk = spec.disks[n % spec.disks.size()];
                  const uint64_t index = n / spec.disks.size() % disk.blocks.size();
                  Count(Timed("dvkWriteBlock", [&] { return e2e::WriteBlock(images.writing, disk, index); }),
                        m_writes, m_writeFailures);
              }
          })
    {
    }
    ~Traffic() { Finish(); }
    Traffic(const Traffic&) = delete;
    Traffic& operator=(const Traffic&) = delete;

    // Waits until both have made `count` more successful calls (or failed
    // ones); false after the wait bound.
    bool Succeed(int count) { return WaitFor(m_reads, m_writes, count); }
    bool Fail(int count) { return WaitFor(m_readFailures, m_writeFailures, count); }
    int Failures() const { return m_readFailures + m_writeFailures; }
    void Finish()
    {
        m_finish = true;
        if (m_reader.joinable()) {
            m_reader.join();
        }
        if (m_writer.joinable()) {
            m_writer.join();
        }
    }

private:
    static void Count(int result, std::atomic<int>& successes, std::atomic<int>& failures)
    {
        if (result == 0) {
            ++successes;
            return;
        }
        EXPECT_EQ(result, EC_VADOZU_ERR_FAILED) << Hex(result);
        ++failures;
    }
    static bool WaitFor(const std::atomic<int>& reads, const std::atomic<int>& writes, int count)
    {
        const int readsBefore = reads;
        const int writesBefore = writes;
        return WaitUntil([&] { return reads >= readsBefore + count && writes >= writesBefore + count; });
    }

    std::atomic<bool> m_finish{false};
    std::atomic<int> m_reads{0};
    std::atomic<int> m_writes{0};
    std::atomic<int> m_readFailures{0};
    std::atomic<int> m_writeFailures{0};
    std::thread m_reader;
    std::thread m_writer;
};

// Every block of the written image written once more, so that each holds
// a write that succeeded whatever failed before; then the image is saved.
void WriteAgainAndClose(const e2e::ImageSpec& spec, dvkHandle writing)
{
    for (const e2e::DiskSpec& disk : spec.disks) {
        EXPECT_EQ(e2e::WriteDisk(writing, disk), 0);
    }
    EXPECT_EQ(Timed("dvkCloseImage", [&] { return dvkCloseImage(writing); }), 0);
    dvkClose(writing);
}

// With a retry configured, a reader and a writer calling on while the
// server goes away: calls fail with the failure code once their retry is
// spent, none later than the bound; once the server is back they succeed
// again, the image written across the outage saves whole and the image
// written before it still reads whole.
class E2eRetryingTest : public E2eFaultTest {
protected:
    E2eRetryingTest() { m_conf.s3RetryTimes = 1; }
};

TEST_F(E2eRetryingTest, ServerStoppedDuringReadsAndWrites)
{
    const e2e::ImageSpec spec = faults::FaultImage(4, 4, true);
    ReaderAndWriter images;
    ASSERT_NO_FATAL_FAILURE(ReadOneWriteOne(spec, &images));
    Traffic traffic(spec, images);
    const bool busy = traffic.Succeed(2);
    const bool stopped = busy && m_server.Stop();
    const bool failed = stopped && traffic.Fail(2);
    const bool restarted = failed && m_server.Restart();
    const bool recovered = restarted && traffic.Succeed(4);
    traffic.Finish();
    ASSERT_TRUE(busy && stopped && failed && restarted && recovered)
        << "busy " << busy << ", stopped " << stopped << ", failed " << failed << ", restarted " << restarted
        << ", recovered " << recovered;
    WriteAgainAndClose(spec, images.writing);
    EXPECT_TRUE(e2e::ImageReadsBackWhole(m_repo, images.writeId, spec));
    EXPECT_TRUE(e2e::ReadsBackWhole(images.reading, spec));
}

// A server that is away for less time than the retries of a request cover
// goes unnoticed: reads and writes in flight when it goes (cut in the middle
// of their data, most of them) are tried again from their start and
// succeed, whole.
class E2eBriefOutageTest : public E2eFaultTest {
protected:
    // Three retries two seconds apart: a request rides out an outage of up
    // to six seconds, which covers a restart of the server.
    E2eBriefOutageTest()
    {
        m_conf.s3RetryTimes = 3;
        m_conf.s3RetryTimeoutSeconds = 2;
    }
};

TEST_F(E2eBriefOutageTest, RiddenOutByRetries)
{
    const e2e::ImageSpec spec = faults::FaultImage(4, 4, true);
    ReaderAndWriter images;
    ASSERT_NO_FATAL_FAILURE(ReadOneWriteOne(spec, &images));
    Traffic traffic(spec, images);
    bool busy = true;
    Clock::duration longest{};
    for (int outage = 0; outage < 2 && busy; ++outage) {
        busy = traffic.Succeed(2);
        const Clock::time_point start = Clock::now();
        busy = busy && m_server.Restart();
        longest = std::max(longest, Clock::now() - start);
    }
    busy = busy && traffic.Succeed(2);
    traffic.Finish();
    ASSERT_TRUE(busy);
    // A restart that took the server away for longer than the retries wait
    // (a very slow machine) may fail calls; they still must fail cleanly.
    if (longest < 5s) {
        EXPECT_EQ(traffic.Failures(), 0);
    }
    WriteAgainAndClose(spec, images.writing);
    EXPECT_TRUE(e2e::ImageReadsBackWhole(m_repo, images.writeId, spec));
    EXPECT_TRUE(e2e::ReadsBackWhole(images.reading, spec));
}

// A server that stops answering (frozen, its connections still accepted)
// makes reads, writes and the saving close fail within the request time
// limit; thawed, everything works again. A close that failed leaves an image
// that opens, with nothing of what it held in memory.
class E2eFrozenServerTest : public E2eFaultTest {
protected:
    // Each request is given up after two seconds without an answer, so
    // that a close, which makes several, ends soon too.
    E2eFrozenServerTest() { m_conf.s3TimeoutSeconds = 2; }
};

TEST_F(E2eFrozenServerTest, CallsFailInTimeAndWorkAfterThaw)
{
    const e2e::ImageSpec spec = faults::FaultImage(3, 3, false);
    ReaderAndWriter images;
    ASSERT_NO_FATAL_FAILURE(ReadOneWriteOne(spec, &images));
    dvkHandle lost = Create(spec);
    ASSERT_NE(lost, nullptr);
    const std::string lostId = e2e::ImageId(lost);
    ASSERT_EQ(e2e::WriteBlock(images.writing, spec.disks[0], 0), 0);
    ASSERT_EQ(e2e::WriteBlock(lost, spec.disks[0], 0), 0);

    ASSERT_TRUE(m_server.Freeze());
    std::vector<char> buffer;
    EXPECT_EQ(Timed("dvkReadBlock", [&] { return ReadBlock(images.reading, spec.disks[1], 1, buffer); }),
              EC_VADOZU_ERR_FAILED);
    EXPECT_EQ(Timed("dvkWriteBlock", [&] { return e2e::WriteBlock(images.writing, spec.disks[0], 1); }),
              EC_VADOZU_ERR_FAILED);
    EXPECT_EQ(Timed("dvkCloseImage", [&] { return dvkCloseImage(lost); }), EC_VADOZU_CLOSE_FAILED);
    dvkClose(lost);

    ASSERT_TRUE(m_server.Thaw());
    EXPECT_TRUE(e2e::ReadsBackWhole(images.reading, spec));
    for (const e2e::DiskSpec& disk : spec.disks) {
        EXPECT_EQ(e2e::WriteDisk(images.writing, disk), 0);
    }
    EXPECT_EQ(dvkCloseImage(images.writing), 0);
    dvkClose(images.writing);
    EXPECT_TRUE(e2e::ImageReadsBackWhole(m_repo, images.writeId, spec));
    const Survey survey = SurveyImage(lostId, spec);
    EXPECT_EQ(survey.opened, 0);
    EXPECT_EQ(survey.saved, 0u);
    EXPECT_EQ(survey.failed, 0u);
}

// A writer process (e2e_fault_writer) and the lines of progress it reports.
// After each line it waits for Go, so that it can be killed exactly there.
// It dies with the test process, and is killed when the object goes.
class WriterProcess {
public:
    explicit WriterProcess(const std::vector<std::string>& args)
    {
        int progress[2];
        int go[2];
        if (pipe2(progress, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2 failed";
            return;
        }
        m_fd = progress[0];
        // A socket, not a pipe: a Go to a writer that died fails instead of
        // raising SIGPIPE.
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, go) != 0) {
            ADD_FAILURE() << "socketpair failed";
            close(progress[1]);
            return;
        }
        m_go = go[0];
        // Everything the child needs is made before the fork: after it, the
        // child only calls what is safe in a copy of a threaded process.
        std::vector<std::string> argText = {DVK_FAULT_WRITER};
        argText.insert(argText.end(), args.begin(), args.end());
        argText.push_back(std::to_string(kProgressFd));
        argText.push_back(std::to_string(kGoFd));
        std::vector<char*> argv;
        for (std::string& arg : argText) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        const pid_t parent = getpid();

        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) {
                _exit(126);
            }
            // Both ends above the fixed numbers first, so that neither
            // takes the place of the other; dup2 leaves them open for exec.
            const int progressEnd = fcntl(progress[1], F_DUPFD_CLOEXEC, 10);
            const int goEnd = fcntl(go[1], F_DUPFD_CLOEXEC, 10);
            if (progressEnd < 0 || goEnd < 0 || dup2(progressEnd, kProgressFd) < 0 || dup2(goEnd, kGoFd) < 0) {
                _exit(125);
            }
            execve(argv[0], argv.data(), environ);
            _exit(127);
        }
        close(progress[1]);
        close(go[1]);
        if (m_pid < 0) {
            ADD_FAILURE() << "fork failed";
        }
    }
    ~WriterProcess()
    {
        Kill();
        for (const int fd : {m_fd, m_go}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    WriterProcess(const WriterProcess&) = delete;
    WriterProcess& operator=(const WriterProcess&) = delete;

    // Lets the process go on after its last line.
    void Go()
    {
        const char go = 'g';
        (void)send(m_go, &go, 1, MSG_NOSIGNAL);
    }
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
    // killed, or had to be after the wait bound.
    int Wait()
    {
        const Clock::time_point until = Clock::now() + kWaitBound;
        while (m_pid > 0 && Clock::now() < until) {
            Poll(10);  // a full pipe would stop the process
            if (waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
                m_pid = -1;
            }
        }
        if (m_pid > 0) {
            Kill();
            return -1;
        }
        return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
    }

private:
    static constexpr int kProgressFd = 3;
    static constexpr int kGoFd = 4;

    void Reap()
    {
        while (waitpid(m_pid, &m_status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }

    pid_t m_pid = -1;
    int m_fd = -1;
    int m_go = -1;
    int m_status = 0;
    bool m_ended = false;
    std::string m_pending;
};

// Where a writer process is killed: on a line of its progress, or when the
// server shows a step of the create or of the saving close in its data.
enum class KillAt {
    SnapCreated,       // the server began to store the new image's snap file
    Created,           // the image was created, nothing written
    SecondWrite,       // two blocks written
    Closing,           // about to call dvkCloseImage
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

const KillCase kKillCases[] = {
    {"snap created", KillAt::SnapCreated},
    {"created", KillAt::Created},
    {"second write", KillAt::SecondWrite},
    {"closing", KillAt::Closing},
    {"backup copy", KillAt::BackupCopy},
    {"snap rewritten", KillAt::SnapRewritten},
    {"snap CRC rewritten", KillAt::SnapCrcRewritten},
    {"backup removed", KillAt::BackupRemoved},
    {"never", KillAt::Never},
};


class E2eKilledWriterTest : public E2eFaultTest {
protected:
    // Two large disks give a snap file that takes the server several writes
    // to store; only their first blocks are written.
    static constexpr uint64_t kDiskBlocks = 1024;
    static constexpr uint64_t kWritten = 4;
    const e2e::ImageSpec m_spec = faults::FaultImage(kDiskBlocks, kWritten, true);
    std::set<std::string> m_killed;  // the images of the cases so far

    // Runs a writer process and kills it at `at`: the server is frozen
    // first, so that the writer gets no further with its storage than the
    // step that was seen, then killed, then thawed. The image's id, or "".
    std::string RunAndKill(KillAt at)
    {
        WriterProcess writer({m_server.endpoint().host, m_repo.imagePath, std::to_string(kDiskBlocks),
                              std::to_string(kWritten), m_spec.compressed ? "1" : "0"});
        std::string id;
        std::string snapStamp;
        std::string crcStamp;
        int writes = 0;
        // Steps the server shows; the writer runs on through them.
        const auto stepSeen = [&] {
            if (id.empty()) {
                // The create stores the snap file first.
                id = at == KillAt::SnapCreated ? NewSnapId() : std::string();
                return !id.empty();
            }
            const bool crcRewritten = SnapStamp("CRC" + id, "_Snap") != crcStamp;
            switch (at) {
                case KillAt::SnapCreated:
                    return true;
                case KillAt::BackupCopy:
                    return !SnapStamp(id, ".snap.bak").empty();
                case KillAt::SnapRewritten:
                    return SnapStamp(id) != snapStamp;
                case KillAt::SnapCrcRewritten:
                    return crcRewritten;
                case KillAt::BackupRemoved:
                    return crcRewritten && SnapStamp(id, ".snap.bak").empty();
                default:
                    return false;
            }
        };
        bool reached = false;
        bool running = true;
        const Clock::time_point until = Clock::now() + kWaitBound;
        while (!reached && running && Clock::now() < until) {
            running = writer.Poll(1);
            std::string line;
            // Steps the writer reports; it waits on each.
            while (!reached && writer.NextLine(&line)) {
                if (line.rfind("created ", 0) == 0) {
                    id = line.substr(8);
                    snapStamp = SnapStamp(id);
                    crcStamp = SnapStamp("CRC" + id, "_Snap");
                    reached = at == KillAt::Created;
                } else if (line.rfind("wrote ", 0) == 0) {
                    reached = at == KillAt::SecondWrite && ++writes == 2;
                } else if (line == "closing") {
                    reached = at == KillAt::Closing;
                }
                if (!reached) {
                    writer.Go();
                }
            }
            reached = reached || stepSeen();
        }
        if (reached && running) {
            EXPECT_TRUE(m_server.Freeze());
            writer.Kill();
            EXPECT_TRUE(m_server.Thaw());
        } else {
            // A writer seen past its last step by then had nothing left to
            // be killed in.
            EXPECT_TRUE(reached || at == KillAt::Never) << "the writer ended before its kill point";
            EXPECT_EQ(writer.Wait(), 0);
        }
        return id;
    }

    // Kills a writer at `at` and checks what it left.
    void CheckKilledAt(KillAt at);

    // The id of an image of no earlier case whose snap file the server
    // holds, or "".
    std::string NewSnapId() const
    {
        const std::string dir = "repo/SNAPS_DIR/";
        const std::string suffix = ".snap";
        for (const std::string& key : m_server.KeysEndingIn(m_repo.bucket, dir, suffix)) {
            const std::string id = key.substr(dir.size(), key.size() - dir.size() - suffix.size());
            if (m_killed.count(id) == 0) {
                return id;
            }
        }
        return std::string();
    }
};

// Killed anywhere while it writes a new image, a host leaves an image that
// either does not open or reads only what was saved: each block with
// exactly the bytes written or as never written, never other bytes. Up to
// the start of the saving close nothing of the blocks is saved; once the new
// snap file is stored, all of them are, whatever of the close is left. A
// snap file cut while the server stored it (s3rver writes objects in place;
// radosgw shows an object only once whole) may fail the reads of the blocks
// it lost. Afterwards the image can
// be deleted, unless the writer died before the create wrote its marker,
// and the repository, with all that the writers left in it, takes new
// images as before.
TEST_F(E2eKilledWriterTest, LeavesOnlyWhatWasSaved)
{
    for (const KillCase& killCase : kKillCases) {
        SCOPED_TRACE(std::string("killed at: ") + killCase.name);
        CheckKilledAt(killCase.at);
    }
    const e2e::ImageSpec small = faults::FaultImage(3, 3, true);
    const std::string next = WriteImage(small);
    ASSERT_FALSE(next.empty());
    EXPECT_TRUE(e2e::ImageReadsBackWhole(m_repo, next, small));
}

void E2eKilledWriterTest::CheckKilledAt(KillAt at)
{
    const std::string id = RunAndKill(at);
    ASSERT_FALSE(id.empty());
    m_killed.insert(id);
    const Survey survey = SurveyImage(id, m_spec);
    const unsigned all = static_cast<unsigned>(m_spec.disks.size() * kDiskBlocks);
    const unsigned written = static_cast<unsigned>(m_spec.disks.size() * kWritten);
    EXPECT_TRUE(survey.opened == 0 || survey.opened == EC_VADOZU_ERR_FAILED) << Hex(survey.opened);
    switch (at) {
        case KillAt::Created:
        case KillAt::SecondWrite:
        case KillAt::Closing:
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
        case KillAt::SnapCreated:
        case KillAt::SnapRewritten:
            break;
    }

    // Only an image that got its marker can be deleted through the library:
    // one killed before it is refused.
    if (survey.opened == 0 && survey.failed == 0) {
        const int deleted = Delete(id, m_spec);
        if (at == KillAt::SnapCreated && deleted == EC_VADOZU_NO_DELETE_PERMISSION) {
            return;
        }
        EXPECT_EQ(deleted, 0) << Hex(deleted);
        ExpectGone(id, m_spec);
    }
}

}  // namespace
