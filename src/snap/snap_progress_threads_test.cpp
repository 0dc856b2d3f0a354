// Progress bookkeeping of one snap from two threads at once: restore tasks
// that come and go beside a task at work, and the sized checks of a redo;
// also run under ThreadSanitizer.
#include "snap_def.h"
#include "snap_write_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const uint64_t kBlocks = 16;
const int kTasks = 8;

// Two threads of which the steady one goes round until the other is done,
// and the other waits for whole rounds of it between its steps, so that the
// steady thread's calls fall between those steps however the threads are
// scheduled. Relaxed: the counts order nothing, so they hide no race from
// the sanitizer.
class Pacer {
public:
    // The steady thread: after each round, and whether to go on.
    void RoundDone()
    {
        m_rounds.fetch_add(1, std::memory_order_relaxed);
    }
    bool Going() const
    {
        return !m_done.load(std::memory_order_relaxed);
    }
    // The other thread: waits until a round began and ended since the call;
    // at its end, lets the steady thread stop.
    void AwaitRound() const
    {
        const uint64_t seen = m_rounds.load(std::memory_order_relaxed);
        while (m_rounds.load(std::memory_order_relaxed) < seen + 2) {
            std::this_thread::yield();
        }
    }
    void Done()
    {
        m_done.store(true, std::memory_order_relaxed);
    }

private:
    std::atomic<uint64_t> m_rounds{0};
    std::atomic<bool> m_done{false};
};

class SnapProgressThreadsTest : public SnapWriteTest {
protected:
    void SetUp() override
    {
        SnapWriteTest::SetUp();
        InitLogger(INFO);
    }
    // A saved image of kBlocks blocks, opened for the restore task "worker".
    std::unique_ptr<Snap> OpenForRestore()
    {
        std::unique_ptr<Snap> created = Create(FileSpace, 3, true, kBlocks);
        if (created == nullptr) {
            return nullptr;
        }
        m_id = Close(std::move(created), true);
        std::unique_ptr<Snap> snap;
        EXPECT_EQ(Snap::Open(m_id, Repo(), FileSpace, snap, "snap-test", nullptr, kTaskStateRestore, "worker", false),
                  SUCCESS);
        return snap;
    }
    static std::string Task(int i)
    {
        return "task-" + std::to_string(i);
    }

    boost::uuids::uuid m_id = {};
};

// While one thread loads, marks and releases task after task, another marks,
// checks and counts the blocks of its own task: the table of tasks changes
// under the lookups of the other thread.
TEST_F(SnapProgressThreadsTest, TasksComeAndGoWhileAnotherMarks)
{
    std::unique_ptr<Snap> snap = OpenForRestore();
    ASSERT_NE(snap, nullptr);
    std::vector<int> failures(2, 0);
    Pacer pacer;
    std::thread churn([&] {
        for (int i = 0; i < kTasks; ++i) {
            failures[0] += snap->LoadRestoreProcessSnapDisksMap(m_id, false, Task(i)) != SUCCESS;
            pacer.AwaitRound();
            failures[0] += !snap->UpdateBlockForRestore(kDisk, static_cast<uint64_t>(i), Task(i));
            failures[0] += snap->GetRestoreProgressBlocksNum(kDisk, Task(i)) != 1;
            failures[0] += snap->releaseResources(Task(i)) != SUCCESS;
            pacer.AwaitRound();
        }
        pacer.Done();
    });
    std::thread worker([&] {
        for (uint64_t round = 0; round < kBlocks || pacer.Going(); ++round) {
            const uint64_t block = round % kBlocks;
            failures[1] += !snap->UpdateBlockForRestore(kDisk, block, "worker");
            failures[1] += !snap->CheckBlockIsRestored(kDisk, block, "worker");
            failures[1] += snap->GetRestoreProgressBlocksNum(kDisk, "worker") != std::min(round + 1, kBlocks);
            pacer.RoundDone();
        }
    });
    churn.join();
    worker.join();
    EXPECT_EQ(failures[0], 0);
    EXPECT_EQ(failures[1], 0);
    for (int i = 0; i < kTasks; ++i) {
        EXPECT_EQ(snap->GetRestoreProgressBlocksNum(kDisk, Task(i)), 0u) << i;  // released
    }
    EXPECT_EQ(snap->GetRestoreProgressBlocksNum(kDisk, "worker"), kBlocks);
    Close(std::move(snap), false);
}

// While one thread saves its task's file again and again, another ends the
// other tasks one after the other; the saved file holds the task's marks.
TEST_F(SnapProgressThreadsTest, TasksEndWhileAnotherSaves)
{
    std::unique_ptr<Snap> snap = OpenForRestore();
    ASSERT_NE(snap, nullptr);
    for (int i = 0; i < kTasks; ++i) {
        ASSERT_EQ(snap->LoadRestoreProcessSnapDisksMap(m_id, false, Task(i)), SUCCESS);
        ASSERT_TRUE(snap->UpdateBlockForRestore(kDisk, static_cast<uint64_t>(i), "worker"));
    }
    std::vector<int> failures(2, 0);
    std::atomic<int> saves{0};
    std::thread saving([&] {
        for (int i = 0; i < kTasks; ++i) {
            failures[0] += !snap->SaveSnapForRestoreProgress("worker");
            saves.store(i + 1, std::memory_order_relaxed);
        }
    });
    std::thread ending([&] {
        // Task i ends while save i runs, or soon after.
        for (int i = 0; i < kTasks; ++i) {
            while (saves.load(std::memory_order_relaxed) < i) {
                failures[1] += snap->CheckBlockIsRestored(kDisk, 0, Task(i)) ? 1 : 0;  // nothing marked
            }
            failures[1] += snap->releaseResources(Task(i)) != SUCCESS;
        }
    });
    saving.join();
    ending.join();
    EXPECT_EQ(failures[0], 0);
    EXPECT_EQ(failures[1], 0);

    // A redo of the task finds every mark it saved.
    std::unique_ptr<Snap> redone;
    ASSERT_EQ(Snap::Open(m_id, Repo(), FileSpace, redone, "snap-test", nullptr, kTaskStateRedoRestore, "worker",
                         false),
              SUCCESS);
    EXPECT_EQ(redone->GetRestoreProgressBlocksNum(kDisk, "worker"), static_cast<uint64_t>(kTasks));
    Close(std::move(redone), false);
    Close(std::move(snap), false);
}

// Sized redo checks of different blocks from two threads add up every
// stored size once.
TEST_F(SnapProgressThreadsTest, SizedRedoChecksFromTwoThreads)
{
    std::unique_ptr<Snap> snap = Create(FileSpace, 3, true, kBlocks);
    ASSERT_NE(snap, nullptr);
    const boost::uuids::uuid id = snap->GetSnapId();
    uint64_t expected = 0;
    for (uint64_t block = 0; block < kBlocks; ++block) {
        ASSERT_EQ(Write(*snap, block, DataBlock(4096, static_cast<unsigned>(block))), 0) << block;
        expected += Element(*snap, block).m_saveSize;
    }
    ASSERT_GT(expected, 0u);
    ASSERT_TRUE(snap->SaveSnapForBackupProgress());
    ASSERT_EQ(snap->LoadRedoProcessSnap(id, SAVE_SNAP), SUCCESS);
    std::vector<int> failures(2, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (uint64_t block = static_cast<uint64_t>(t); block < kBlocks; block += 2) {
                failures[t] += snap->CheckBlockIsBackuped(kDisk, block, true, true) != SUCCESS;
                (void)snap->GetIsBackupBlockSize();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures[0], 0);
    EXPECT_EQ(failures[1], 0);
    EXPECT_EQ(snap->GetIsBackupBlockSize(), expected);
    Close(std::move(snap), false);
}

}  // namespace
