// Defragmentation passes over a domain's list: order, progress, booking,
// failures in the log, and the abort; the container operation gives the
// results each test sets.
#include "dedupe_handle.h"

#include "dedupe_handle_test_util.h"
#include "logger.h"
#include "repo_layout.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Dedupe {
namespace {

// What the container operation answers for one id.
struct Outcome {
    EngineRetCode result = ENGINE_STATUS_SUCCESS;
    uint64_t deletedSize = 0;
    bool deleted = false;
};

class DefragPassTest : public HandleFixture {
protected:
    void SetUp() override
    {
        HandleFixture::SetUp();
        Open();
        m_handle.TEST_SetDefrag([this](HandleInfo& info, uint64_t id, uint64_t* deletedSize, bool& deleted) {
            EXPECT_EQ(&info, &m_handle.TEST_Info());
            m_seen.push_back(id);
            m_progressSeen.push_back(m_progress);
            if (m_during) {
                m_during(id);
            }
            const Outcome outcome = m_outcomes.count(id) != 0 ? m_outcomes[id] : Outcome();
            *deletedSize = outcome.deletedSize;
            if (outcome.deleted) {
                deleted = true;
            }
            return outcome.result;
        });
    }

    void List(const std::vector<uint64_t>& ids)
    {
        for (const uint64_t id : ids) {
            ASSERT_EQ(m_handle.AddToDefragList(id), ENGINE_STATUS_SUCCESS);
        }
    }

    std::map<uint64_t, Outcome> m_outcomes;
    std::function<void(uint64_t id)> m_during;  // runs inside the operation
    std::vector<uint64_t> m_seen;               // ids in the order they were processed
    int m_progress = -7;
    std::vector<int> m_progressSeen;            // progress as each container began
};

TEST_F(DefragPassTest, ProcessesEveryListedIdInOrder)
{
    List({C, A, B});
    EXPECT_EQ(m_handle.Defrag(&m_progress), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(m_seen, (std::vector<uint64_t>{A, B, C}));
    EXPECT_EQ(m_progressSeen, (std::vector<int>{-7, 33, 66}));
    EXPECT_EQ(m_progress, 100);
    ExpectList({}, 0);
    // The emptied list starts again in an empty file.
    EXPECT_EQ(FileIds(), std::vector<uint64_t>{});
    EXPECT_FALSE(m_handle.TEST_DefragInProcess());
    EXPECT_TRUE(Logged("INFO", kModule, "Handle Defrag started"));
    EXPECT_TRUE(Logged("INFO", kModule, "Handle Defrag Ended"));
}

TEST_F(DefragPassTest, EmptyListMakesTheFileAnew)
{
    WriteWholeFile(ListFile(), Bytes({A, B}));
    Open();
    EXPECT_EQ(m_handle.Defrag(&m_progress), ENGINE_STATUS_SUCCESS);
    EXPECT_TRUE(m_seen.empty());
    EXPECT_EQ(m_progress, -7);
    EXPECT_EQ(FileIds(), std::vector<uint64_t>{});
    // The file stays open for the next adds.
    EXPECT_EQ(m_handle.AddToDefragList(D), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(FileIds(), std::vector<uint64_t>{D});
}

// The emptied list's file that cannot be made anew, or whose new name cannot
// be synced, lists no id; the next add writes the list anew, whole, with its
// name synced: adds do not fail until the next opening.
TEST_F(DefragPassTest, ListFileNotMadeAnewIsMadeByTheNextAdd)
{
    struct Case {
        const char* name;
        IOFaults::Kind kind;
        const char* path;
    };
    for (const Case& c : {Case{"file not made", IOFaults::kOpen, RepoLayout::kDedupeDefragListName},
                          Case{"name not synced", IOFaults::kSync, RepoLayout::kDedupeContainersDir}}) {
        SCOPED_TRACE(c.name);
        List({A});
        m_faults->FailNth(c.kind, c.path);
        EXPECT_EQ(m_handle.Defrag(&m_progress), ENGINE_STATUS_SUCCESS);
        EXPECT_FALSE(m_handle.TEST_DefragListFile().Loaded());
        m_faults->Clear();
        EXPECT_EQ(m_handle.AddToDefragList(B), ENGINE_STATUS_SUCCESS);
        ExpectList({{B, 0}}, 1);
        EXPECT_EQ(FileIds(), std::vector<uint64_t>{B});
        const std::vector<std::string> synced = m_faults->Synced();
        EXPECT_NE(std::find(synced.begin(), synced.end(), ContainersDir()), synced.end());
        EXPECT_EQ(m_handle.AddToDefragList(C), ENGINE_STATUS_SUCCESS);
        EXPECT_EQ(FileIds(), (std::vector<uint64_t>{B, C}));
        ASSERT_EQ(m_handle.RemoveFromDefragList(B), ENGINE_STATUS_SUCCESS);
        ASSERT_EQ(m_handle.RemoveFromDefragList(C), ENGINE_STATUS_SUCCESS);
    }
    EXPECT_TRUE(Logged("INFO", kModule, "defragList File Name is " + ListFile() + " failed "));
}

TEST_F(DefragPassTest, IdsListedDuringThePassAreProcessedByIt)
{
    List({B});
    m_during = [this](uint64_t id) {
        if (id == B) {
            EXPECT_EQ(m_handle.AddToDefragList(A), ENGINE_STATUS_SUCCESS);
            EXPECT_EQ(m_handle.AddToDefragList(C), ENGINE_STATUS_SUCCESS);
            // Listed again while it is processed: processed once.
            EXPECT_EQ(m_handle.AddToDefragList(B), ENGINE_STATUS_SUCCESS);
        }
    };
    EXPECT_EQ(m_handle.Defrag(&m_progress), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(m_seen, (std::vector<uint64_t>{B, A, C}));
    // Three containers out of one counted at the start: the share stops at 100.
    EXPECT_EQ(m_progressSeen, (std::vector<int>{-7, 100, 100}));
    EXPECT_EQ(m_progress, 100);
}

TEST_F(DefragPassTest, RemovedContainerLeavesItsSlotsAndTheChainSize)
{
    struct Case {
        const char* name;
        uint64_t chainSize;
        Outcome outcome;
        uint64_t chainAfter;
        std::vector<uint64_t> slotsAfter;
        bool weird;
    };
    const Case cases[] = {
        {"removed", 10000, {ENGINE_STATUS_SUCCESS, 4000, true}, 6000, {0, B, 0, A}, false},
        {"compacted", 10000, {ENGINE_STATUS_SUCCESS, 4000, false}, 6000, {A, B, 0, A}, false},
        // A failure books what the container reported all the same.
        {"failed after the removal", 10000, {DEDUPE_IO_ERROR, 4000, true}, 6000, {0, B, 0, A}, false},
        {"more freed than the chain holds", 3000, {ENGINE_STATUS_SUCCESS, 4000, true}, 0, {0, B, 0, A}, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        m_handle.TEST_ChainInfo().chainSize = test.chainSize;
        m_handle.TEST_OpenContainerCount() = 3;
        const uint64_t slots[] = {A, B, 0, A};  // the fourth slot is not in use
        for (size_t i = 0; i < 4; ++i) {
            m_handle.TEST_OpenContainers()[i].id = slots[i];
        }
        m_outcomes[A] = test.outcome;
        List({A});
        m_handle.Defrag(&m_progress);
        EXPECT_EQ(m_handle.TEST_ChainInfo().chainSize, test.chainAfter);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(m_handle.TEST_OpenContainers()[i].id, test.slotsAfter[i]) << i;
        }
        EXPECT_EQ(Logged("ERR", kModule, " weird, chainSize=3000, deletedSize=4000"), test.weird);
    }
}

// Runs `call` in a child process whose standard output goes to a file, and
// answers what it printed there. The child's log lines reach the log file.
std::string ChildOutput(const std::string& file, const std::function<void()>& call)
{
    // Nothing the parent buffered is written twice.
    CLogger::GetInstance().SyncBeforeKill();
    const pid_t child = fork();
    if (child == 0) {
        // A new stream has no orientation yet, as a host's may.
        if (freopen(file.c_str(), "w", stdout) == nullptr) {
            _exit(2);
        }
        call();
        fflush(stdout);
        CLogger::GetInstance().SyncBeforeKill();
        _exit(0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return ReadWholeFile(file);
}

// A library's lines go to its log, never to its host's standard output,
// which stays byte-oriented for the host's own printf.
TEST_F(DefragPassTest, FailedContainerIsLoggedAndTheHostsOutputIsLeftAlone)
{
    List({A});
    m_outcomes[A] = {DEDUPE_GENERAL_ERROR, 0, false};
    const std::string output = ChildOutput(m_dir / "stdout", [this] {
        const EngineRetCode result = m_handle.Defrag(&m_progress);
        PrintContainerID(0xFEDCBA9876543210ULL);
        const int orientation = fwide(stdout, 0);
        printf("result=%d progress=%d listed=%zu file=%zu orientation=%d\n", result, m_progress,
               m_handle.TEST_DefragList().size(), FileIds().size(), orientation);
    });
    EXPECT_EQ(output, "result=9 progress=100 listed=0 file=0 orientation=0\n");
    EXPECT_TRUE(Logged("ERR", kModule, "Defrag failed containerID:161(00000000000000A1)"));
    EXPECT_TRUE(Logged("ERR", kModule, "Defrag failed containerID:18364758544493064720(FEDCBA9876543210)"));
}

TEST_F(DefragPassTest, LaterFailureKeepsTheLastResult)
{
    List({A, B, C});
    m_outcomes[A] = {DEDUPE_GENERAL_ERROR, 0, false};
    m_outcomes[B] = {DEDUPE_IO_ERROR, 0, false};
    EXPECT_EQ(m_handle.Defrag(&m_progress), DEDUPE_IO_ERROR);
    EXPECT_EQ(m_seen, (std::vector<uint64_t>{A, B, C}));
    EXPECT_TRUE(Logged("ERR", kModule, "Defrag failed, id=161, path " + m_dir.Path() + ", rv=9"));
    EXPECT_TRUE(Logged("ERR", kModule, "Defrag failed, id=178, path " + m_dir.Path() + ", rv=18"));
    EXPECT_TRUE(Logged("ERR", kModule, "Defrag failed containerID:161(00000000000000A1)"));
    EXPECT_TRUE(Logged("ERR", kModule, "Defrag failed containerID:178(00000000000000B2)"));
    EXPECT_FALSE(Logged("ERR", kModule, "Defrag failed containerID:195"));
}

// A pass that throws has stopped all the same: an abort asked after it
// returns at once instead of waiting for ever.
TEST_F(DefragPassTest, PassThatThrowsStops)
{
    List({A, B});
    m_during = [](uint64_t id) {
        if (id == B) {
            throw std::runtime_error("container broke");
        }
    };
    EXPECT_THROW(m_handle.Defrag(&m_progress), std::runtime_error);
    ASSERT_FALSE(m_handle.TEST_DefragInProcess());
    EXPECT_EQ(m_handle.DefragAbort(), ENGINE_STATUS_SUCCESS);
    EXPECT_FALSE(m_handle.TEST_DefragAbortRequested());
    ExpectList({{B, 1}}, 2);
    // The next pass takes what this one left.
    m_during = nullptr;
    EXPECT_EQ(m_handle.Defrag(&m_progress), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(m_seen, (std::vector<uint64_t>{A, B, B}));
}

TEST_F(DefragPassTest, AbortStopsAfterTheCurrentContainer)
{
    const std::vector<uint64_t> ids = {0x1, 0x2, 0x3, 0x4, 0x5};
    List(ids);
    std::thread aborter;
    m_during = [&](uint64_t id) {
        if (id != 0x3) {
            return;
        }
        aborter = std::thread([this] { EXPECT_EQ(m_handle.DefragAbort(), ENGINE_STATUS_SUCCESS); });
        // The pass goes on only once the abort is asked for.
        for (bool asked = false; !asked; std::this_thread::yield()) {
            asked = m_handle.TEST_DefragAbortRequested();
        }
    };
    EXPECT_EQ(m_handle.Defrag(&m_progress), ENGINE_STATUS_SUCCESS);
    aborter.join();
    EXPECT_EQ(m_seen, (std::vector<uint64_t>{0x1, 0x2, 0x3}));
    EXPECT_EQ(m_progress, 40);
    EXPECT_TRUE(Logged("INFO", kModule, "Handle aborting defrag, count 2 out of 5"));
    // The container being processed stays listed, in the map and the file.
    ExpectList({{0x3, 2}, {0x4, 3}, {0x5, 4}}, 5);
    EXPECT_EQ(FileIds(), ids);
    EXPECT_FALSE(m_handle.TEST_DefragInProcess());

    // The request stays: every later pass stops after one container.
    m_during = nullptr;
    EXPECT_EQ(m_handle.Defrag(&m_progress), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(m_seen, (std::vector<uint64_t>{0x1, 0x2, 0x3, 0x3}));
    EXPECT_TRUE(Logged("INFO", kModule, "Handle aborting defrag, count 0 out of 3"));
}

TEST_F(DefragPassTest, NoPassWithoutTheContainerOperation)
{
    List({A, B});
    m_handle.TEST_SetDefrag(nullptr);
    EXPECT_EQ(m_handle.Defrag(&m_progress), DEDUPE_NOT_IMPLEMENTED);
    EXPECT_EQ(m_progress, -7);
    ExpectList({{A, 0}, {B, 1}}, 2);
    EXPECT_EQ(FileIds(), (std::vector<uint64_t>{A, B}));
}

TEST_F(DefragPassTest, AbortWithoutAPassReturnsAtOnce)
{
    List({A});
    EXPECT_EQ(m_handle.DefragAbort(), ENGINE_STATUS_SUCCESS);
    EXPECT_FALSE(m_handle.TEST_DefragAbortRequested());
    EXPECT_EQ(m_handle.Defrag(&m_progress), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(m_seen, std::vector<uint64_t>{A});
    EXPECT_EQ(m_progress, 100);
}

}  // namespace
}  // namespace Dedupe
