// A pass beside a writer and a deletion: no lock cycle between a writer's
// open-container slot, a container held by a deletion, and the list's lock.
#include "dedupe_handle.h"

#include "deadlock_watchdog_test_util.h"
#include "dedupe_handle_test_util.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace Dedupe {
namespace {

using DefragThreadsTest = HandleFixture;

// The three locks in the order each path takes them: a writer its slot, then
// the container it fills; a deletion the container, then the list's lock to
// list it; a pass that removed the container the list's lock to book it, and
// the slots that still name it. The pass must not wait for a slot under the
// list's lock, or the three wait for each other for good.
TEST_F(DefragThreadsTest, RemovedContainerLeavesTheSlotsOutsideTheListLock)
{
    Open();
    ASSERT_EQ(m_handle.AddToDefragList(A), ENGINE_STATUS_SUCCESS);
    OpenContainerInfo& slot = m_handle.TEST_OpenContainers()[0];
    slot.id = A;
    std::mutex containerA;  // stands for the container's cache item
    std::mutex stepMu;
    std::condition_variable stepCv;
    int step = 0;
    const auto reach = [&](int next) {
        const std::lock_guard<std::mutex> lock(stepMu);
        step = next;
        stepCv.notify_all();
    };
    const auto await = [&](int wanted) {
        std::unique_lock<std::mutex> lock(stepMu);
        stepCv.wait(lock, [&] { return step >= wanted; });
    };

    std::thread deletion([&] {
        const std::lock_guard<std::mutex> hold(containerA);
        reach(1);
        await(3);
        // Give the pass the chance to take the list's lock first, as it
        // would if it booked the removal under it; it never does.
        for (int tries = 0; tries < 100000; ++tries) {
            if (!m_handle.TEST_DefragMutex().try_lock()) {
                break;
            }
            m_handle.TEST_DefragMutex().unlock();
            std::this_thread::yield();
        }
        EXPECT_EQ(m_handle.AddToDefragList(B), ENGINE_STATUS_SUCCESS);
    });
    std::thread writer([&] {
        await(1);
        const std::lock_guard<std::mutex> hold(slot.mu);
        reach(2);
        const std::lock_guard<std::mutex> fill(containerA);
    });
    m_handle.TEST_SetDefrag([&](HandleInfo&, uint64_t, uint64_t* deletedSize, bool& deleted) {
        await(2);
        *deletedSize = 0;
        deleted = true;
        reach(3);
        return ENGINE_STATUS_SUCCESS;
    });
    std::thread pass([&] {
        int progress = 0;
        EXPECT_EQ(m_handle.Defrag(&progress), ENGINE_STATUS_SUCCESS);
    });

    {
        // A lock cycle hangs the three for good: give up on them then.
        const DeadlockWatchdog watchdog("the pass, a writer and a deletion deadlocked");
        deletion.join();
        writer.join();
        pass.join();
    }
    EXPECT_EQ(slot.id, 0U);
    // B was listed while A was processed: the same pass took it too.
    ExpectList({}, 0);
}

}  // namespace
}  // namespace Dedupe
