// The fragment write road end to end on the S3 test server, through the
// fragment layer's public interface alone: an image of one disk written
// segment by segment, interrupted after its second segment (paused by its
// writer, or its writer process killed before or after the breakpoint of
// that segment), resumed from its breakpoint files and finished, leaves the
// objects of a write without interruption. Stored input that cannot be right
// (a breakpoint with a wrong block, a segment part cut short) gives a clear
// code and changes nothing else.
#include "fragment_snap.h"
#include "fragment_snap_test_util.h"
#include "fragment_write_s3_fixture.h"
#include "repo_layout.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <ostream>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

const boost::uuids::uuid kSnapId = Uuid("2d4e6f80-91a2-4b3c-8d4e-5f60718293a4");
const uint8_t kVersion = 3;
const BackendType kLayout = FileSpaceCompressed;
// Tells a copy of this program to be the writer that is killed: the
// bucket, the repository, whether the second segment's breakpoint is saved,
// and the descriptor on which it says it got there.
const char kWriterEnv[] = "DVK_E2E_FRAGMENT_WRITER";
const char kWriterTest[] = "E2eFragmentWriter.DISABLED_WriteUntilKilled";
// The longest the test waits for the writer before it fails instead of hanging.
const int kWaitMs = 120000;

class E2eFragmentTest : public FragmentWriteS3Fixture {
protected:
    std::shared_ptr<FragmentSnap> Create(const std::string& repo, TestImageWriter& writer)
    {
        boost::uuids::uuid id = kSnapId;
        return FragmentSnap::CreateNew(RepoPath(repo), kLayout, "", writer.Disk(), true, kSnapVersionUnset, kVersion,
                                       id);
    }
    // The image written in one go by `writer`.
    void WriteWhole(const std::string& repo, TestImageWriter& writer)
    {
        const std::shared_ptr<FragmentSnap> snap = Create(repo, writer);
        ASSERT_NE(snap, nullptr);
        writer.WriteSegments(*snap, 0, TestImageWriter::kSegments, kTask);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(snap->Close(FILE_CLOSE_STATUS_FINISH), BACKEND_SUCCESS);
        ASSERT_EQ(snap->DeleteBreakPointFiles(kTask), BACKEND_SUCCESS);
    }
    void WriteWhole(const std::string& repo)
    {
        TestImageWriter writer(kDisk, kVersion, true, "");
        WriteWhole(repo, writer);
    }
    // Every element and block of the image in `repo` as the read side gives
    // them: what `writer` wrote.
    void ReadBack(const std::string& repo, const TestImageWriter& writer)
    {
        CFragmentSnapForVADOZU reader;
        ASSERT_EQ(reader.Open(kSnapId, RepoPath(repo), kLayout, "", false, DEFAULT_SNAP), BACKEND_SUCCESS);
        writer.CheckReadBack(reader, kSnapId);
        EXPECT_EQ(reader.Close(FILE_CLOSE_STATUS_FINISH), BACKEND_SUCCESS);
    }
    // The first two segments of the image, left paused by their writer.
    void WritePaused(const std::string& repo, bool breakPointOfSecond = true)
    {
        TestImageWriter writer(kDisk, kVersion, true, "");
        const std::shared_ptr<FragmentSnap> snap = Create(repo, writer);
        ASSERT_NE(snap, nullptr);
        writer.WriteSegment(*snap, 0, kTask);
        writer.WriteSegment(*snap, 1, kTask, breakPointOfSecond);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(snap->Close(FILE_CLOSE_STATUS_PAUSE), BACKEND_SUCCESS);
    }
    // The rest of a paused image, written from its breakpoint file.
    void Resume(const std::string& repo, FileCloseStatus status = FILE_CLOSE_STATUS_FINISH,
                BackEndRetCode closed = BACKEND_SUCCESS)
    {
        TestImageWriter writer(kDisk, kVersion, true, "");
        FragmentSnap snap;
        writer.Resume(snap, RepoPath(repo), kLayout, kSnapId, kTask);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(snap.Close(status), closed);
        if (closed == BACKEND_SUCCESS) {
            ASSERT_EQ(snap.DeleteBreakPointFiles(kTask), BACKEND_SUCCESS);
        }
    }
    // A copy of this program writes the first two segments into `repo` of
    // this test's bucket and is killed once it says it got there.
    void WriteAndKill(const std::string& repo, bool breakPointOfSecond)
    {
        int ready[2];
        ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
        // Everything the child needs is made before the fork: after it, the
        // child only calls what is safe in a copy of a threaded process.
        char self[PATH_MAX] = {};
        ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
        const int childFd = 3;
        std::vector<std::string> argText = {self, "--gtest_also_run_disabled_tests",
                                            std::string("--gtest_filter=") + kWriterTest};
        std::vector<std::string> envText;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            envText.emplace_back(*entry);
        }
        envText.push_back(std::string(kWriterEnv) + "=" + m_bucket + " " + repo + " " +
                          (breakPointOfSecond ? "1" : "0") + " " + std::to_string(childFd));
        std::vector<char*> argv;
        std::vector<char*> envp;
        for (std::string& text : argText) {
            argv.push_back(text.data());
        }
        for (std::string& text : envText) {
            envp.push_back(text.data());
        }
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent || dup2(ready[1], childFd) < 0) {
                _exit(126);
            }
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(ready[1]);
        ASSERT_GT(pid, 0);
        pollfd wait{ready[0], POLLIN, 0};
        char got = 0;
        const bool there = poll(&wait, 1, kWaitMs) == 1 && read(ready[0], &got, 1) == 1;
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        close(ready[0]);
        ASSERT_TRUE(there) << "the writer did not get to its second segment";
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    std::string SnapKey(const std::string& repo) const
    {
        return RepoLayout::ImageFileName(repo, kSnapId, RepoLayout::ImageFile::Snap);
    }
    std::string BreakKey(const std::string& repo) const
    {
        return RepoLayout::BreakPointName(repo, kDisk, kTask, false);
    }
};

struct Interruption {
    const char* name;
    bool killed;
    bool breakPointOfSecond;  // the breakpoint after the second segment was saved
};

void PrintTo(const Interruption& how, std::ostream* os)
{
    *os << how.name;
}

class E2eFragmentResume : public E2eFragmentTest, public ::testing::WithParamInterface<Interruption> {};

TEST_P(E2eFragmentResume, ResumedImageEqualsOneWrittenInOneGo)
{
    const Interruption& how = GetParam();
    TestImageWriter writer(kDisk, kVersion, true, "");
    WriteWhole("whole", writer);
    ASSERT_FALSE(HasFatalFailure());
    if (how.killed) {
        WriteAndKill(how.name, how.breakPointOfSecond);
    } else {
        WritePaused(how.name);
    }
    ASSERT_FALSE(HasFatalFailure());
    // Still parts: the header's, and one per appended segment.
    EXPECT_FALSE(Present(SnapKey(how.name)));
    EXPECT_TRUE(Present(SnapKey(how.name) + "_2"));
    EXPECT_EQ(Fetch(BreakKey(how.name)), how.breakPointOfSecond
                                             ? "{\"breakBlockId\":8,\"partNum\":3,\"taskSize\":8,\"totalCBT\":10}\n"
                                             : "{\"breakBlockId\":4,\"partNum\":2,\"taskSize\":4,\"totalCBT\":10}\n");
    Resume(how.name);
    ASSERT_FALSE(HasFatalFailure());

    const std::map<std::string, std::string> whole = RepoObjects("whole");
    EXPECT_EQ(whole.size(), 7u);  // five block objects, the snap file and its CRC side file
    EXPECT_TRUE(RepoObjects(how.name) == whole);
    EXPECT_FALSE(Present(SnapKey(how.name) + "_0"));
    ReadBack(how.name, writer);
}

INSTANTIATE_TEST_SUITE_P(Interruptions, E2eFragmentResume,
                         ::testing::Values(Interruption{"paused", false, true},
                                           Interruption{"killed_after_breakpoint", true, true},
                                           Interruption{"killed_before_breakpoint", true, false}),
                         [](const ::testing::TestParamInfo<Interruption>& info) { return info.param.name; });

// A breakpoint whose block the paused image cannot go on from is refused,
// and nothing of the repository changes; the right record then resumes it.
TEST_F(E2eFragmentTest, BreakPointWithAWrongBlockRefused)
{
    WriteWhole("whole");
    WritePaused("paused");
    ASSERT_FALSE(HasFatalFailure());
    const std::string record = Fetch(BreakKey("paused"));
    for (const char* wrong : {"12", "5"}) {
        SCOPED_TRACE(wrong);
        Store(BreakKey("paused"), std::string("{\"breakBlockId\":") + wrong + ",\"partNum\":3}\n");
        const std::map<std::string, std::string> before = RepoObjects("paused");
        TestImageWriter writer(kDisk, kVersion, true, "");
        FragmentSnap snap;
        ASSERT_EQ(snap.RedoWriteOpen(kSnapId, RepoPath("paused"), kLayout, "", writer.Disk(), true, kSnapVersionUnset,
                                     kVersion),
                  BACKEND_SUCCESS);
        BreakPointInfo breakInfo;
        ASSERT_EQ(snap.GetBreakPointInfo(kDisk, breakInfo, BREAK_POINT, kTask), BACKEND_SUCCESS);
        EXPECT_EQ(snap.UpdateSnapOffsetAndPartNum(kDisk, breakInfo), BACKEND_FAILURE);
        EXPECT_EQ(snap.InitWriteBlocksMap(kDisk, nullptr, 0, kSnapVersionUnset, 2), BACKEND_SUCCESS);
        std::vector<char> data = TestImageWriter::Data(8);
        BlockInfo info;
        info.blockId = 8;
        info.blockDataBuffer = data.data();
        info.bufferSize = kTestBlockSize;
        EXPECT_EQ(snap.WriteBlock(kDisk, info), BACKEND_FAILURE);
        EXPECT_EQ(snap.SaveSegmentSnap(kDisk, 2), BACKEND_FAILURE);
        EXPECT_EQ(snap.Close(FILE_CLOSE_STATUS_PAUSE), BACKEND_SUCCESS);
        EXPECT_TRUE(RepoObjects("paused") == before);
    }
    Store(BreakKey("paused"), record);
    Resume("paused");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(RepoObjects("paused") == RepoObjects("whole"));
}

// A segment part cut short while the image was paused: the finished snap
// file is not whole, so the close fails, no CRC side file is written and
// the read side refuses the image; the blocks stay as written.
TEST_F(E2eFragmentTest, SegmentPartCutShortRefused)
{
    WriteWhole("whole");
    WritePaused("cut");
    ASSERT_FALSE(HasFatalFailure());
    const std::string part = Fetch(SnapKey("cut") + "_2");
    ASSERT_EQ(part.size(), TestImageWriter::kInterval * 64);
    Store(SnapKey("cut") + "_2", part.substr(0, part.size() / 2));
    Resume("cut", FILE_CLOSE_STATUS_FINISH, BACKEND_FAILURE);
    ASSERT_FALSE(HasFatalFailure());

    EXPECT_EQ(Fetch(SnapKey("cut")).size(), 48 + 8 * 64u);
    EXPECT_FALSE(Present(RepoLayout::ImageFileName("cut", kSnapId, RepoLayout::ImageFile::SnapCrc)));
    CFragmentSnapForVADOZU reader;
    EXPECT_EQ(reader.Open(kSnapId, RepoPath("cut"), kLayout, "", false, DEFAULT_SNAP), BACKEND_FAILURE);
    const std::map<std::string, std::string> whole = RepoObjects("whole");
    const std::map<std::string, std::string> cut = RepoObjects("cut");
    for (const auto& [key, content] : whole) {
        if (key.compare(0, 6, std::string(RepoLayout::kBlockStoreDir) + "/") == 0) {
            EXPECT_TRUE(cut.count(key) == 1 && cut.at(key) == content) << key;
        }
    }
}

// The writer that WriteAndKill runs in a copy of this program: the first
// two segments into the parent's bucket, then a word to the parent, then it
// waits to be killed. Disabled: it runs only when asked for.
using E2eFragmentWriter = E2eFragmentTest;

TEST_F(E2eFragmentWriter, DISABLED_WriteUntilKilled)
{
    const char* spec = getenv(kWriterEnv);
    ASSERT_NE(spec, nullptr);
    std::istringstream in(spec);
    std::string bucket;
    std::string repo;
    int breakPointOfSecond = 1;
    int fd = -1;
    ASSERT_TRUE(in >> bucket >> repo >> breakPointOfSecond >> fd);
    m_bucket = bucket;
    m_params.bucket = bucket;
    m_params.bucketFullName = m_endpoint.host + ":/" + bucket;
    RegisterStorageUnit();
    TestImageWriter writer(kDisk, kVersion, true, "");
    const std::shared_ptr<FragmentSnap> snap = Create(repo, writer);
    ASSERT_NE(snap, nullptr);
    writer.WriteSegment(*snap, 0, kTask);
    writer.WriteSegment(*snap, 1, kTask, breakPointOfSecond != 0);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(write(fd, "w", 1), 1);
    for (;;) {
        pause();
    }
}

}  // namespace
