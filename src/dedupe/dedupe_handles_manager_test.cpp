// The handle table: numbers and their reuse, shared opens, refusals, the
// close's wait for running operations, admission, permits, statistics
// lookups and the operation log. The parameters are read once per process:
// every test runs in a process of its own.
#include "dedupe_handles_manager.h"

#include "dedupe_handles_manager_test_util.h"
#include "dedupe_process_test_util.h"
#include "repo_layout.h"
#include "request_id.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Dedupe {
namespace {

namespace fs = std::filesystem;

// A table of 16 entries. The permit test below holds both of the permits that MaxThreads=2 allows.
constexpr char kSmallTable[] = "MaxNumberOfHandles=16\nMaxThreads=2\n";
// A full table's refusal of an open leaves this value in the caller's handle, in place of the -1
// it started with.
constexpr int32_t kNoHandle = std::numeric_limits<int32_t>::max();

class HandlesManagerTest : public TableFixture {};

// One scripted call: an open of path `path` (expecting the number) or a
// close of `number`.
struct Step {
    // A step is either an open, which must produce `number` and `result`, or a close of `number`,
    // which must produce `result`.
    enum Kind { kOpen, kClose } kind;
    int path;
    int32_t number;
    EngineRetCode result;
    const char* detail;  // the task error detail afterwards
};

// A number is its entry index shifted left by 16, plus the entry's magic. For example, 65536 is
// entry 1 with magic 0, and 1 is entry 0 with magic 1.
TEST_F(HandlesManagerTest, NumbersAndTheirReuse)
{
    StartTable(kSmallTable);
    std::vector<Step> steps = {
        {Step::kOpen, 0, 0, ENGINE_STATUS_SUCCESS, ""},
        {Step::kOpen, 1, 65536, ENGINE_STATUS_SUCCESS, ""},
        {Step::kOpen, 1, 65536, ENGINE_STATUS_SUCCESS, ""},   // shared: count 2
        {Step::kClose, 1, 65536, ENGINE_STATUS_SUCCESS, ""},  // count 1, still open
        {Step::kClose, 0, 0, ENGINE_STATUS_SUCCESS, ""},      // entry 0 freed, magic 1
        {Step::kClose, 0, 0, DEDUPE_INVALID_HANDLE, "Invalid handle."},
        {Step::kOpen, 2, 131072, ENGINE_STATUS_SUCCESS, ""},  // entry 0 went to the back
    };
    // Paths 3 to 15 take entries 3 to 15, numbers 196608 to 983040. Entry 0 is left at the back of
    // the free list.
    for (int i = 3; i <= 15; ++i) {
        steps.push_back({Step::kOpen, i, i * 65536, ENGINE_STATUS_SUCCESS, ""});
    }
    steps.push_back({Step::kOpen, 16, 1, ENGINE_STATUS_SUCCESS, ""});  // entry 0 last, magic 1
    // All 16 entries are in use, so a new path is refused, and the handle comes back as kNoHandle.
    steps.push_back({Step::kOpen, 17, kNoHandle, DEDUPE_TOO_MANY_OPENED_HANDLES, ""});
    // A path that is already open needs no entry. It only raises entry 1's count, here to 2, so it
    // succeeds even in a full table.
    steps.push_back({Step::kOpen, 1, 65536, ENGINE_STATUS_SUCCESS, ""});  // an open path, table full
    steps.push_back({Step::kClose, 1, 65536, ENGINE_STATUS_SUCCESS, ""});
    steps.push_back({Step::kClose, 1, 65536, ENGINE_STATUS_SUCCESS, ""});
    // The second close above took the count to 0 and freed entry 1, so a third close finds it
    // closed.
    steps.push_back({Step::kClose, 1, 65536, DEDUPE_INVALID_HANDLE, "Invalid handle."});
    // Entry 0 now carries magic 1, so number 0 no longer fits it.
    steps.push_back({Step::kClose, 0, 0, DEDUPE_INVALID_HANDLE, "Invalid handle."});  // stale: magic 1 now

    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        // The error detail is cleared before each step, so the detail each step checks is the one
        // it set.
        TaskErrMessage::GetInstance()->CleanErrorMessage();
        if (step.kind == Step::kOpen) {
            int32_t handle = -1;
            EXPECT_EQ(m_table->OpenHandle(PathOf(step.path), "", handle, false), step.result);
            EXPECT_EQ(handle, step.number);
        } else {
            EXPECT_EQ(m_table->CloseHandle(step.number, nullptr, 600), step.result);
        }
        EXPECT_EQ(TaskDetail(), step.detail);
    }
    EXPECT_TRUE(Logged("INFO", kModule,
                       "HandlesManager there are too many open handles, DedupeDomainName " + PathOf(17)));
    EXPECT_TRUE(Logged("ERR", kModule, "HandlesManager handle 65536 already closed"));
    EXPECT_TRUE(Logged("ERR", kModule, "HandlesManager invalid handle 0 magic doesn't fit"));

    // A guarded operation with a stale number is refused without a detail;
    // the current number of the entry works.
    TaskErrMessage::GetInstance()->CleanErrorMessage();
    // A guarded operation refuses a stale number with only a log line. Unlike a close, it leaves
    // the task error detail empty.
    EXPECT_EQ(m_table->SaveMetaData(0), DEDUPE_INVALID_HANDLE);
    EXPECT_EQ(TaskDetail(), "");
    EXPECT_TRUE(Logged("ERR", kModule, " BeforeOp failed, handle=0"));
    EXPECT_EQ(m_table->SaveMetaData(1), ENGINE_STATUS_SUCCESS);
    // Paths 2 to 16 are still open. Paths 0 and 1 were closed for good.
    EXPECT_EQ(m_table->TEST_OpenPaths().size(), 15U);
}

TEST_F(HandlesManagerTest, FirstCloseOfASharedDomainOnlyLowersTheCount)
{
    StartTable(kSmallTable);
    const int32_t handle = Open(0);
    // A second open of the same path shares the entry and returns the same number.
    EXPECT_EQ(Open(0), handle);
    EXPECT_EQ(EntryOf(handle).m_openCount, 2U);
    EXPECT_EQ(m_table->CloseHandle(handle, nullptr, 600), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(EntryOf(handle).m_openCount, 1U);
    EXPECT_EQ(m_table->SaveMetaData(handle), ENGINE_STATUS_SUCCESS) << "the domain stays open";
    EXPECT_TRUE(Stores(handle).blocks != nullptr);
    Stats stats;
    // The data store's byte count becomes the compressed size in the statistics. Only the last
    // close fills them in.
    Stores(handle).data->totalBytes = 4096;
    EXPECT_EQ(m_table->CloseHandle(handle, &stats, 600), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(stats.global.compressedSize, 4096U) << "the last close hands out the statistics";
    EXPECT_FALSE(EntryOf(handle).m_isOpen);
    EXPECT_TRUE(m_table->TEST_OpenPaths().empty());
}

TEST_F(HandlesManagerTest, FailedDomainOpenReturnsTheEntryUnchanged)
{
    StartTable(kSmallTable);
    // A plain file where the domain's directory should be makes the domain open fail.
    WriteWholeFile(PathOf(0), "a file");
    int32_t handle = -1;
    EXPECT_EQ(m_table->OpenHandle(PathOf(0), "", handle, false), DEDUPE_GENERAL_ERROR);
    // The number of the entry the failed open used, 0, is still written to the caller.
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(m_table->TEST_FreeIndexes().back(), 0) << "to the back of the free list";
    EXPECT_EQ(m_table->TEST_FreeIndexes().size(), 16U);
    // The magic stays 0, unlike after a real close, so the entry is handed out again unchanged.
    EXPECT_EQ(EntryOf(0).m_magic, 0U);
    EXPECT_FALSE(EntryOf(0).m_isOpen);
    EXPECT_TRUE(m_table->TEST_OpenPaths().empty());
    // Entry 0 went to the back of the free list, so the next open takes entry 1, number 65536.
    EXPECT_EQ(Open(1), 65536) << "the next open takes the next entry";
}

TEST_F(HandlesManagerTest, CloseWaitsForTheRunningOperation)
{
    StartTable(kSmallTable);
    const int32_t handle = Open(0);
    Gate gate;
    // OperationHeld starts an admitted operation on the handle that stops at the gate until it is
    // released.
    std::thread operation = OperationHeld(handle, gate);
    Stats stats;
    std::thread closer([&] { EXPECT_EQ(m_table->CloseHandle(handle, &stats, 600), ENGINE_STATUS_SUCCESS); });
    // The close stays until the operation ends.
    for (;;) {
        {
            // m_pendingClose is read under the entry's mutex, which is where the close sets it.
            // Once it is set, the close is known to be waiting.
            const std::lock_guard<std::mutex> lock(EntryOf(handle).m_mu);
            if (EntryOf(handle).m_pendingClose) {
                break;
            }
        }
        std::this_thread::yield();
    }
    // While the operation runs, the waiting close has not yet closed the domain.
    EXPECT_TRUE(EntryOf(handle).m_isOpen);
    gate.Release();
    operation.join();
    closer.join();
    EXPECT_FALSE(EntryOf(handle).m_isOpen);
    // The data store's EndSaveManager comes last, after the released operation. This shows that
    // the close finished only after the operation ended.
    EXPECT_EQ(m_stores[0].calls->Get().back(), "data EndSaveManager");
}

TEST_F(HandlesManagerTest, CloseGivesUpAfterItsTimeLimit)
{
    StartTable(kSmallTable);
    const int32_t handle = Open(0);
    Gate gate;
    std::thread operation = OperationHeld(handle, gate);
    // The operation is still held when the limit of 1 runs out. The close gives up with
    // DEDUPE_GENERAL_ERROR and lowers nothing.
    EXPECT_EQ(m_table->CloseHandle(handle, nullptr, 1), DEDUPE_GENERAL_ERROR);
    EXPECT_TRUE(EntryOf(handle).m_isOpen);
    EXPECT_EQ(EntryOf(handle).m_openCount, 1U);
    gate.Release();
    operation.join();
    // The blocks store's hook is cleared so the next SaveMetaData and the close's own saves run
    // straight through.
    Stores(handle).blocks->during = nullptr;
    EXPECT_EQ(m_table->SaveMetaData(handle), ENGINE_STATUS_SUCCESS) << "the handle stays usable";
    EXPECT_EQ(m_table->CloseHandle(handle, nullptr, 600), ENGINE_STATUS_SUCCESS);
}

// Between the end of a last close's domain close and the freeing of its
// entry, no operation may be admitted: the domain's stores are gone.
TEST_F(HandlesManagerTest, NothingIsAdmittedOnceTheLastCloseStopsWaiting)
{
    StartTable("MaxNumberOfHandles=16\nMaxThreads=3\n");
    const int32_t handle = Open(0);
    Gate inClose;
    // The last close is stopped inside its pass until inClose is released.
    std::thread closer = CloseHeldInItsPass(handle, inClose);

    // An open of another domain holds the manager mutex, so the close
    // cannot free its entry yet.
    Gate inOpen;
    const StoreFactory fakes = FakeStoreFactory(m_stores[1]);
    // The open of path 1 stops when its data store is built. Per the comment above, that is while
    // it holds the manager mutex.
    m_storeFactory = [&](StoreKind kind, const std::string& dir, const std::string& domain) {
        if (kind == StoreKind::Data) {
            inOpen.Hold();
        }
        return fakes(kind, dir, domain);
    };
    std::thread opener([&] { EXPECT_EQ(Open(1), 65536); });
    inOpen.WaitEntered();
    inClose.Release();
    // A count of 0 shows the close has finished with the domain and now waits for the manager
    // mutex to free the entry.
    while (EntryOf(handle).m_openCount != 0) {
        std::this_thread::yield();
    }

    // In this window, the entry still holds the number, but the operation must be refused.
    EXPECT_EQ(m_table->SaveMetaData(handle), DEDUPE_INVALID_HANDLE);
    // Domain 0's stores saw only the close's three EndSaveManager calls, so the refused
    // SaveMetaData reached none of them.
    EXPECT_EQ(m_stores[0].calls->Get(),
              (std::vector<std::string>{"blocks EndSaveManager", "containers EndSaveManager", "data EndSaveManager"}))
        << "the operation never reached the closed domain";
    inOpen.Release();
    opener.join();
    closer.join();
    // Once the opener lets go of the mutex, the close frees the entry and clears m_closing.
    EXPECT_FALSE(EntryOf(handle).m_closing) << "the freed entry admits its next domain";
}

// An open of a path whose last close is under way waits for the entry to be
// free, then opens the domain afresh in the next free entry.
TEST_F(HandlesManagerTest, OpenOfAClosingPathWaitsAndOpensAfresh)
{
    StartTable(kSmallTable);
    const int32_t handle = Open(0);
    Gate inClose;
    std::thread closer = CloseHeldInItsPass(handle, inClose);
    int32_t reopened = -1;
    std::thread opener([&] { reopened = Open(0); });
    // Once the opener has started it finds the path still in the map.
    const std::string called = "HandlesManager open handle called, DedupeDomainName " + PathOf(0);
    // The first line came from the Open at the top of the test. A second line means the opener is
    // inside OpenHandle while the close is still held.
    while (CountLogged("INFO", kModule, called) < 2) {
        std::this_thread::yield();
    }
    inClose.Release();
    closer.join();
    opener.join();
    // The freed entry 0 went to the back of the free list, so the fresh open takes entry 1.
    EXPECT_EQ(reopened, 65536);
    EXPECT_EQ(m_table->TEST_OpenPaths().at(PathOf(0)), 1);
    EXPECT_FALSE(EntryOf(handle).m_isOpen);
    // Freeing entry 0 raised its magic from 0 to 1.
    EXPECT_EQ(EntryOf(handle).m_magic, 1U);
}

// A domain close that throws still frees the entry, whatever it throws.
TEST_F(HandlesManagerTest, CloseThatThrowsFreesTheEntry)
{
    StartTable(kSmallTable);
    const struct {
        const char* text;  // what the line tells of it
        std::function<void()> toss;
    } throws[] = {
        {"pass broke", [] { throw std::runtime_error("pass broke"); }},
        {"unknown exception", [] { throw 7; }},
    };
    int path = 0;
    for (const auto& thrown : throws) {
        // A path of its own: the one left by a close that threw is recounted.
        const int32_t handle = Open(path++);
        // The defrag hook runs in the close's pass after the entry is added to the defrag list. It
        // throws whatever the case chooses.
        DomainOf(handle).TEST_SetDefrag([&thrown](HandleInfo&, uint64_t, uint64_t*, bool&) -> EngineRetCode {
            thrown.toss();
            return ENGINE_STATUS_SUCCESS;
        });
        ASSERT_EQ(DomainOf(handle).AddToDefragList(0x1F), ENGINE_STATUS_SUCCESS);
        // The throw comes out of the close as DEDUPE_GENERAL_ERROR. The line checked next names
        // the handle and what was thrown.
        EXPECT_EQ(m_table->CloseHandle(handle, nullptr, 600), DEDUPE_GENERAL_ERROR) << thrown.text;
        EXPECT_TRUE(
            Logged("ERR", kModule,
                   " some exception happened when close domain, handle=" + std::to_string(handle) + " " + thrown.text));
        EXPECT_FALSE(EntryOf(handle).m_isOpen) << thrown.text;
        EXPECT_TRUE(m_table->TEST_OpenPaths().empty()) << thrown.text;
        // The freed entry goes to the back of the free list. Its index is the handle shifted right
        // by 16.
        EXPECT_EQ(m_table->TEST_FreeIndexes().back(), static_cast<int>(static_cast<uint32_t>(handle) >> 16))
            << thrown.text;
        // The entry is freed, so its number is stale for any guarded operation.
        EXPECT_EQ(m_table->SaveMetaData(handle), DEDUPE_INVALID_HANDLE) << thrown.text;
    }
}

// Where the last close of a domain throws.
enum class CloseThrows { kInThePass, kInTheFirstStoresLastSave };

// This gives gtest a readable name for each parameter in its output.
void PrintTo(CloseThrows where, std::ostream* out)
{
    *out << (where == CloseThrows::kInThePass ? "in the pass" : "in the first store's last save");
}

class CloseThatThrowsTest : public TableFixture, public ::testing::WithParamInterface<CloseThrows> {};

// A close that throws lets the domain go all the same: another process opens
// it at once, and so does this one. A close cut short before its save leaves
// the marker, and the next open recounts.
TEST_P(CloseThatThrowsTest, DomainOpensAgainHereAndInAnotherProcess)
{
    // Only the pass case needs engine stores. The other case uses the fixture's fakes, whose
    // blocks hook can throw in the last save.
    if (GetParam() == CloseThrows::kInThePass) {
        // The next open repairs the listed container: stores that hold it.
        m_storeFactory = EngineStoreFactory();
    }
    StartTable(kSmallTable);
    const std::string marker = PathOf(0) + "/" + RepoLayout::kDedupeInUseMarkerName;
    // Before any index is opened here: the other process starts its own.
    ProcessSignal closed;
    // The child waits for the signal, then opens and closes path 0 in its own table. It reports
    // the result through its exit code.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        closed.KeepReadEnd();
        int32_t handle = -1;
        const bool reopened = closed.Await() &&
                              m_table->OpenHandle(PathOf(0), "", handle, false) == ENGINE_STATUS_SUCCESS &&
                              m_table->CloseHandle(handle, nullptr, 600) == ENGINE_STATUS_SUCCESS;
        // _exit ends the child without running its atexit handlers or gtest's teardown of the
        // parent's state.
        _exit(reopened ? 0 : 1);
    }
    // The parent keeps the write end. The child keeps only the read end, so the child's Await
    // depends on what the parent gives or closes.
    closed.KeepWriteEnd();

    const int32_t handle = Open(0);
    if (GetParam() == CloseThrows::kInThePass) {
        DomainOf(handle).TEST_SetDefrag([](HandleInfo&, uint64_t, uint64_t*, bool&) -> EngineRetCode {
            throw std::runtime_error("pass broke");
        });
        ASSERT_EQ(DomainOf(handle).AddToDefragList(0x1F), ENGINE_STATUS_SUCCESS);
    } else {
        Stores(handle).blocks->during = [] { throw std::runtime_error("last save broke"); };
    }
    EXPECT_EQ(m_table->CloseHandle(handle, nullptr, 600), DEDUPE_GENERAL_ERROR);
    // A throw in the pass cuts the close short before its save, so the marker stays. A throw in
    // the last save comes after the marker is gone.
    EXPECT_EQ(fs::exists(marker), GetParam() == CloseThrows::kInThePass);
    // The signal goes only after the throwing close has returned, so the child opens a domain this
    // process has let go.
    closed.Give();
    closed.CloseWriteEnd();
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "not opened in the other process: " << status;
    // The child's clean close removed the marker, whether or not the parent's close had left one.
    EXPECT_FALSE(fs::exists(marker)) << "closed there cleanly";

    // This process opens the domain again as well, in the pass case recounting from the marker's
    // absence.
    const int32_t again = Open(0);
    EXPECT_EQ(m_table->CloseHandle(again, nullptr, 600), ENGINE_STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Where, CloseThatThrowsTest,
                         ::testing::Values(CloseThrows::kInThePass, CloseThrows::kInTheFirstStoresLastSave));

// A domain open that fails after it took the domain, also one that throws,
// or whose close then throws, closes what it built, the domain's lock with
// it, and frees its entry; the domain opens once the cause is gone.
TEST_F(HandlesManagerTest, FailedOpenLetsTheDomainGo)
{
    FakeStores stores;
    const StoreFactory fakes = FakeStoreFactory(stores);
    std::function<void()> breakBlocksStore;
    bool dataSaveThrows = false;
    // Store creation can be made to throw on the blocks store. Separately, the data store's last
    // save can be made to throw, which is how a case makes the close after a failed open throw.
    m_storeFactory = [&](StoreKind kind, const std::string& dir, const std::string& domain) {
        if (breakBlocksStore && kind == StoreKind::Blocks) {
            breakBlocksStore();
        }
        std::unique_ptr<TXC::StorageObjectManager> store = fakes(kind, dir, domain);
        if (dataSaveThrows && kind == StoreKind::Data) {
            stores.data->during = [] { throw std::runtime_error("last save broke"); };
        }
        return store;
    };
    StartTable(kSmallTable);
    // A std exception out of store building comes back as ENGINE_STATUS_ALLOC_FAILED. The int in
    // the second case comes back as DEDUPE_GENERAL_ERROR.
    const auto storeBroke = [] { throw std::runtime_error("store broke"); };
    const struct {
        const char* name;
        std::function<void()> raise;
        bool dataSaveThrows;
        EngineRetCode result;
        std::string logged;
    } cases[] = {
        {"a failure", storeBroke, false, ENGINE_STATUS_ALLOC_FAILED,
         "It is failed to allocate memory, an exception occured.store broke"},
        // In the third entry: each case takes two.
        {"an exception out of the open", [] { throw 7; }, false, DEDUPE_GENERAL_ERROR,
         " some exception happened when open domain, handle=131072 unknown exception"},
        {"an exception out of the close after it", storeBroke, true, ENGINE_STATUS_ALLOC_FAILED,
         " some exception happened when close a domain that failed to open last save broke"},
    };
    int32_t next = 0;  // the entry the next open takes
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        breakBlocksStore = test.raise;
        dataSaveThrows = test.dataSaveThrows;
        int32_t handle = -1;
        EXPECT_EQ(m_table->OpenHandle(PathOf(0), "", handle, false), test.result);
        EXPECT_EQ(handle, 0);
        EXPECT_TRUE(Logged("ERR", kModule, test.logged));
        // All 16 entries are free again after each failed open.
        EXPECT_EQ(m_table->TEST_FreeIndexes().size(), 16U);
        // The failed open's entry goes to the back of the free list.
        EXPECT_EQ(m_table->TEST_FreeIndexes().back(), next);
        EXPECT_TRUE(m_table->TEST_OpenPaths().empty());

        breakBlocksStore = nullptr;
        dataSaveThrows = false;
        const int32_t opened = Open(0);
        // The failed open used entry `next`, so the open that succeeds takes the following entry.
        EXPECT_EQ(opened, (next + 1) * 65536);
        EXPECT_EQ(m_table->CloseHandle(opened, nullptr, 600), ENGINE_STATUS_SUCCESS);
        // Each case uses two entries, one for the failed open and one for the open that succeeds.
        next += 2;
    }
}

TEST_F(HandlesManagerTest, DefragAbortNeedsNoPermit)
{
    StartTable(kSmallTable);
    const int32_t handle = Open(0);
    Gate first;
    Gate second;
    // The first operation waits at the first gate, the second at the second.
    Stores(handle).blocks->during = [&] {
        first.Hold();
        second.Hold();
    };
    // The two SaveMetaData calls each hold one of the two permits until their gate is released.
    std::thread a([&] { EXPECT_EQ(m_table->SaveMetaData(handle), ENGINE_STATUS_SUCCESS); });
    std::thread b([&] { EXPECT_EQ(m_table->SaveMetaData(handle), ENGINE_STATUS_SUCCESS); });
    first.WaitEntered();
    second.WaitEntered();
    // Both permits are held.
    EXPECT_EQ(m_table->DefragAbort(handle), ENGINE_STATUS_SUCCESS);
    first.Release();
    second.Release();
    a.join();
    b.join();
    // The hook is cleared so the close's saves do not stop at the gates.
    Stores(handle).blocks->during = nullptr;
    EXPECT_EQ(m_table->CloseHandle(handle, nullptr, 600), ENGINE_STATUS_SUCCESS);
}

TEST_F(HandlesManagerTest, NumbersBeyondTheTableAreRefused)
{
    StartTable(kSmallTable);
    const int32_t handle = Open(0);
    EXPECT_EQ(m_table->GetStats(handle), &DomainOf(handle).TEST_Info().stats);
    // A negative number is refused before any entry is looked at, and an ERR line is logged.
    EXPECT_EQ(m_table->GetStats(-1), nullptr);
    EXPECT_TRUE(Logged("ERR", kModule, " Not initialized, or handle less than 0, handle = -1"));
    // Entry 1 has never held a domain object, so there are no statistics to hand out.
    EXPECT_EQ(m_table->GetStats(65536), nullptr) << "an entry that never held a domain object";
    const int32_t freed = Open(1);
    ASSERT_EQ(freed, 65536);
    Handle& domain = DomainOf(freed);
    ASSERT_EQ(m_table->CloseHandle(freed, nullptr, 600), ENGINE_STATUS_SUCCESS);
    // GetStats reads a freed entry's domain object without admission. Here it returns the object
    // of the domain just closed.
    EXPECT_EQ(m_table->GetStats(65536), &domain.TEST_Info().stats) << "a free entry's domain object, without admission";

    // 16 << 16 is entry 16, one past this 16-entry table. 0x7FFF0000 is entry 32767.
    for (const int32_t beyond : {16 << 16, 0x7FFF0000}) {
        SCOPED_TRACE(beyond);
        EXPECT_EQ(m_table->GetStats(beyond), nullptr);
        TaskErrMessage::GetInstance()->CleanErrorMessage();
        EXPECT_EQ(m_table->CloseHandle(beyond, nullptr, 600), DEDUPE_INVALID_HANDLE);
        EXPECT_EQ(TaskDetail(), "Invalid handle.");
        EXPECT_EQ(m_table->SaveMetaData(beyond), DEDUPE_INVALID_HANDLE);
        EXPECT_EQ(m_table->CleanIndexData(beyond), DEDUPE_INVALID_HANDLE);
        int progress = 0;
        EXPECT_EQ(m_table->Defrag(beyond, &progress), DEDUPE_INVALID_HANDLE);
        EXPECT_EQ(m_table->DefragAbort(beyond), DEDUPE_INVALID_HANDLE);
        EXPECT_FALSE(m_table->ReviseStatsTotalBytes(beyond, 1, "snap"));
    }
    // None of the refusals reached domain 0's stores, and its open count and open path are
    // untouched.
    EXPECT_TRUE(m_stores[0].calls->Get().empty());
    EXPECT_EQ(EntryOf(handle).m_openCount, 1U);
    EXPECT_EQ(m_table->TEST_OpenPaths().size(), 1U);
}

TEST_F(HandlesManagerTest, GuardedOperationsReachTheDomain)
{
    StartTable(kSmallTable);
    const int32_t handle = Open(0);
    EXPECT_EQ(m_table->SaveMetaDataV2(handle, 5, "s"), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(m_table->DeleteFlashedSnapFromMD(handle, "t"), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(m_table->RestoreTaskSize(handle, false), ENGINE_STATUS_SUCCESS);
    EXPECT_TRUE(m_table->ReviseStatsTotalBytes(handle, 0, "u"));
    EXPECT_EQ(m_stores[0].calls->Get().size(), 12U);

    // From here the data store fails. ReviseStatsTotalBytes reports false and SaveMetaData reports
    // ENGINE_STATUS_FAILURE, while CleanIndexData still succeeds.
    Stores(handle).data->fails = true;
    NewRecords();
    EXPECT_FALSE(m_table->ReviseStatsTotalBytes(handle, 1, "u"));
    EXPECT_TRUE(Logged("ERR", kModule, " ReviseStatsTotalBytes failed, handle=0, operateType=1"));
    EXPECT_EQ(m_table->SaveMetaData(handle), ENGINE_STATUS_FAILURE);
    EXPECT_EQ(m_stores[0].calls->Get().back(), "data SaveMetaData") << "the data store answers last";
    EXPECT_EQ(m_table->CleanIndexData(handle), ENGINE_STATUS_SUCCESS);
    // The failed operations ended just like the successful ones, leaving no operation counted as
    // running.
    EXPECT_EQ(EntryOf(handle).m_numInProgressOps, 0U);
    EXPECT_EQ(m_table->CloseHandle(handle, nullptr, 600), DEDUPE_GENERAL_ERROR) << "the data store did not close";
    // The close failed, yet the number is refused afterwards, so the failing close still let the
    // entry go.
    EXPECT_FALSE(m_table->ReviseStatsTotalBytes(handle, 1, "u")) << "a stale number";
}

TEST_F(HandlesManagerTest, TableThatCouldNotBeBuiltRefusesEverything)
{
    Start(kSmallTable);
    // The factory returns no array, so the table refuses every call with DEDUPE_NOT_INITIALIZED.
    // GetStats and ReviseStatsTotalBytes answer null and false.
    HandlesManager table([](uint32_t) { return std::shared_ptr<HandleEntry[]>(); });
    EXPECT_TRUE(Logged("ERR", kModule, " m_handleEntryArray == NULL"));
    int32_t handle = 5;
    EXPECT_EQ(table.OpenHandle(PathOf(0), "", handle, false), DEDUPE_NOT_INITIALIZED);
    EXPECT_EQ(handle, 5) << "untouched";
    EXPECT_EQ(table.CloseHandle(0, nullptr, 600), DEDUPE_NOT_INITIALIZED);
    EXPECT_EQ(table.SaveMetaData(0), DEDUPE_NOT_INITIALIZED);
    EXPECT_EQ(table.CleanIndexData(0), DEDUPE_NOT_INITIALIZED);
    EXPECT_EQ(table.DefragAbort(0), DEDUPE_NOT_INITIALIZED);
    EXPECT_FALSE(table.ReviseStatsTotalBytes(0, 1, "s"));
    EXPECT_EQ(table.GetStats(0), nullptr);
    // The refused open created nothing at the domain's path.
    EXPECT_FALSE(fs::exists(PathOf(0)));
}

TEST_F(HandlesManagerTest, OperationLogLines)
{
    StartTable("MaxNumberOfHandles=16\nMaxThreads=2\nDedupeLog=1\n");
    // The request id is printed in hex as rid=2a on every operation log line written while it is
    // set.
    TSP_RequestID.reset(0x2A);
    Open(0);
    Open(1);
    Open(1);
    EXPECT_EQ(m_table->CloseHandle(65536, nullptr, 600), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(m_table->CloseHandle(65536, nullptr, 600), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(m_table->CloseHandle(65536, nullptr, 600), DEDUPE_INVALID_HANDLE);
    TSP_RequestID.reset(0);
    deleteDedupeLogFilePoint();

    // hid is the handle as eight hex digits. rc is the open count after the call, so 2 for the
    // shared open and 0 for the last close. The refused third close prints 4294967295.
    const std::vector<std::string> expected = {
        "OpenHandle, rid=2a, hid=00000000, rc=1",  "OpenHandle, rid=2a, hid=00010000, rc=1",
        "OpenHandle, rid=2a, hid=00010000, rc=2",  "CloseHandle, rid=2a, hid=00010000, rc=1",
        "CloseHandle, rid=2a, hid=00010000, rc=0", "CloseHandle, rid=2a, hid=00010000, rc=4294967295",
    };
    const std::string text = ReadWholeFile(LogDir() + "/TXC_Dedupe.log");
    std::string want;
    for (const std::string& line : expected) {
        // Each line starts with a bracketed number and ends with CRLF. regex_match must cover the
        // whole file, so no other lines may appear.
        want += R"(\[\d+\] )" + RegexQuote(line) + "\r\n";
    }
    EXPECT_TRUE(std::regex_match(text, std::regex(want))) << text;
}

}  // namespace
}  // namespace Dedupe
