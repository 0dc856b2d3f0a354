// Two processes and one deduplication domain. While the first has it open,
// up to the last write of its close, the second's open is refused and
// changes nothing of the domain; once that close is done, the second opens
// the domain as usual, and the first no longer touches it. The first is
// paused inside its close: in its last defragmentation pass, or in the
// final statistics save of the store it shuts down last, after it took its
// in-use marker away.
#include "dedupe_handle.h"

#include "dedupe_handle_domain_test_util.h"
#include "dedupe_process_test_util.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Dedupe {
namespace {

namespace fs = std::filesystem;

// A store that waits for `pause` at the start of its final save.
class PausingStore : public TXC::StorageObjectManager {
public:
    PausingStore(std::unique_ptr<TXC::StorageObjectManager> store, std::function<void()> pause)
        : m_store(std::move(store)), m_pause(std::move(pause))
    {
    }

    TXC::SharedStorageObj Get(const std::string& filename, uint8_t bucketNum) override
    {
        return m_store->Get(filename, bucketNum);
    }
    EngineRetCode GetStats(TXC::IOStatsJson& stats) override
    {
        return m_store->GetStats(stats);
    }
    EngineRetCode SaveMetaData() override
    {
        return m_store->SaveMetaData();
    }
    EngineRetCode SaveMetaDataV2(uintmax_t deleteSize, const std::string& snapid) override
    {
        return m_store->SaveMetaDataV2(deleteSize, snapid);
    }
    EngineRetCode DeleteFlashedSnapFromMD(const std::string& snapid) override
    {
        return m_store->DeleteFlashedSnapFromMD(snapid);
    }
    EngineRetCode RestoreTaskSize(bool resetCurTaskSize) override
    {
        return m_store->RestoreTaskSize(resetCurTaskSize);
    }
    bool ReviseStatsTotalBytes(uint32_t operateType, const std::string& snapId) override
    {
        return m_store->ReviseStatsTotalBytes(operateType, snapId);
    }
    bool RemoveObjs(const std::vector<uint8_t>& bucketNums, std::vector<std::string>& objs,
                    const uint8_t& snapVersion) override
    {
        return m_store->RemoveObjs(bucketNums, objs, snapVersion);
    }
    EngineRetCode EndSaveManager() override
    {
        m_pause();
        return m_store->EndSaveManager();
    }

private:
    const std::unique_ptr<TXC::StorageObjectManager> m_store;
    const std::function<void()> m_pause;
};

// Every entry below `root` by path, with its kind, permission bits and bytes.
std::map<std::string, std::string> TreeOf(const std::string& root)
{
    std::map<std::string, std::string> tree;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string path = entry.path().string();
        const std::string mode = std::to_string(ModeOf(path));
        tree[path] = entry.is_directory() ? "dir " + mode : "file " + mode + " " + ReadWholeFile(path);
    }
    return tree;
}

// The paths whose entries differ between two trees, or lie in one only.
std::vector<std::string> Changed(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after)
{
    std::vector<std::string> changed;
    for (const auto& [path, entry] : before) {
        const auto found = after.find(path);
        if (found == after.end() || found->second != entry) {
            changed.push_back(path);
        }
    }
    for (const auto& [path, entry] : after) {
        if (before.count(path) == 0) {
            changed.push_back(path);
        }
    }
    return changed;
}

// Where the first process stops inside its close.
enum class PausePoint { kClosingPass, kLastStoreSave };

void PrintTo(PausePoint point, std::ostream* out)
{
    *out << (point == PausePoint::kClosingPass ? "closing pass" : "last store save");
}

class DomainExclusionTest : public DomainFixture, public ::testing::WithParamInterface<PausePoint> {
protected:
    void SetUp() override
    {
        DomainFixture::SetUp();
        Start();
        // Before the fork, and nothing of leveldb yet: the first process
        // starts its own index after it.
        ASSERT_EQ(Cache::Init(32, 32, 16), ENGINE_STATUS_SUCCESS);
    }
    void TearDown() override
    {
        Cache::Delete();
        DomainFixture::TearDown();
    }

    // The first process: opens the domain, stores `m_kept`, stores and
    // deletes a block whose container the closing pass removes, and closes,
    // waiting at the pause point for `resume`. Exits with 0 when every step
    // succeeded.
    [[noreturn]] void First(ProcessSignal& paused, ProcessSignal& resume)
    {
        bool pausedOnce = false;
        const std::function<void()> pause = [&] {
            if (!pausedOnce) {
                pausedOnce = true;
                paused.Give();
                resume.Await();
            }
        };
        HandleOptions options;
        if (GetParam() == PausePoint::kClosingPass) {
            options.defragOps.defrag = [&pause, engine = options.defragOps.defrag](
                                           HandleInfo& info, uint64_t id, uint64_t* deleted, bool& removed) {
                pause();
                return engine(info, id, deleted, removed);
            };
        } else {
            options.storeFactory = [&pause, engine = options.storeFactory](
                                       StoreKind kind, const std::string& directory,
                                       const std::string& domainPath) -> std::unique_ptr<TXC::StorageObjectManager> {
                std::unique_ptr<TXC::StorageObjectManager> store = engine(kind, directory, domainPath);
                // The data store is the last the close shuts down.
                if (kind == StoreKind::Data) {
                    return std::make_unique<PausingStore>(std::move(store), pause);
                }
                return store;
            };
        }
        Handle first(std::move(options));
        const Bytes gone = RandomBlock(2);
        bool done = first.OpenDomain(Domain(), "", 7, false) == ENGINE_STATUS_SUCCESS &&
                    first.Write(1, "kept", m_kept.data(), kBlockSize) == ENGINE_STATUS_SUCCESS &&
                    first.Write(1, "gone", gone.data(), kBlockSize) == ENGINE_STATUS_SUCCESS &&
                    first.Delete(1, "gone") == ENGINE_STATUS_SUCCESS && !first.TEST_DefragList().empty();
        done = first.CloseDomain(nullptr) == ENGINE_STATUS_SUCCESS && done && pausedOnce;
        _exit(done ? 0 : 1);
    }

    std::string Marker() const
    {
        return InDomain(RepoLayout::kDedupeInUseMarkerName);
    }

    const Bytes m_kept = RandomBlock(1);
};

TEST_P(DomainExclusionTest, SecondOpenIsRefusedUntilTheFirstCloseIsDone)
{
    ProcessSignal paused;
    ProcessSignal resume;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        paused.KeepWriteEnd();
        resume.KeepReadEnd();
        First(paused, resume);
    }
    paused.KeepReadEnd();
    resume.KeepWriteEnd();

    const bool reached = paused.Await();
    if (reached) {
        const std::map<std::string, std::string> before = TreeOf(Domain());
        Handle second;
        EXPECT_EQ(second.OpenDomain(Domain(), "", 9, false), DEDUPE_ITEM_LOCKED);
        EXPECT_EQ(TaskDetail(), "Deduplication domain in use.");
        EXPECT_TRUE(Logged("ERR", kModule, " domain in use by another open, refused, domainPath=" + Domain()));
        // Refused before it read anything of the domain.
        EXPECT_EQ(second.TEST_Info().dataOBM, nullptr);
        EXPECT_FALSE(second.TEST_DefragListFile().Loaded());
        // What the handle table does after a failed open.
        second.CloseDomain(nullptr);
        EXPECT_EQ(Changed(before, TreeOf(Domain())), std::vector<std::string>{}) << "the refused open changed them";
    }
    resume.Give();
    resume.CloseWriteEnd();
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(reached) << "the first process did not reach its pause";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the first process failed: status " << status;
    EXPECT_FALSE(fs::exists(Marker())) << "the first close was clean";

    // The first close is done: the domain opens as usual, holds what the
    // first stored, and keeps the marker of this open until its own close.
    Handle second;
    ASSERT_EQ(second.OpenDomain(Domain(), "", 9, false), ENGINE_STATUS_SUCCESS);
    EXPECT_TRUE(fs::exists(Marker()));
    Bytes read(kBlockSize);
    uint32_t size = kBlockSize;
    EXPECT_EQ(second.Read(1, "kept", read.data(), size), ENGINE_STATUS_SUCCESS);
    EXPECT_TRUE(read == m_kept);
    const Bytes added = RandomBlock(3);
    EXPECT_EQ(second.Write(1, "added", added.data(), kBlockSize), ENGINE_STATUS_SUCCESS);
    EXPECT_TRUE(fs::exists(Marker()));
    EXPECT_EQ(second.CloseDomain(nullptr), ENGINE_STATUS_SUCCESS);
    EXPECT_FALSE(fs::exists(Marker()));
}

INSTANTIATE_TEST_SUITE_P(PausePoints, DomainExclusionTest,
                         ::testing::Values(PausePoint::kClosingPass, PausePoint::kLastStoreSave));

class DomainLockTest : public DomainFixture {
protected:
    void SetUp() override
    {
        DomainFixture::SetUp();
        Start();
    }

    // The lock does not depend on the stores: fakes spare the time real ones
    // take to lay themselves out.
    HandleOptions WithFakeStores()
    {
        return HandleOptions{EngineDefragOps(), FakeStoreFactory(m_fakes)};
    }

    FakeStores m_fakes;
};

// In one process too: a second handle on a domain that is open (its path
// spelled differently, so the handle table does not share the first) is
// refused, and opens once the first has closed.
TEST_F(DomainLockTest, SecondHandleOfTheSameProcessIsRefusedUntilTheFirstCloses)
{
    Handle first(WithFakeStores());
    Handle second(WithFakeStores());
    ASSERT_EQ(first.OpenDomain(Domain(), "", 1, false), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(second.OpenDomain(Domain() + "/", "", 2, false), DEDUPE_ITEM_LOCKED);
    second.CloseDomain(nullptr);
    EXPECT_EQ(first.CloseDomain(nullptr), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(second.OpenDomain(Domain() + "/", "", 2, false), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(second.CloseDomain(nullptr), ENGINE_STATUS_SUCCESS);
}

// The lock goes with a process that dies with the domain open; the lock
// file it leaves holds nothing, and the next open repairs as after any
// unclean stop.
TEST_F(DomainLockTest, DomainOfAKilledProcessOpens)
{
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        Handle killed(WithFakeStores());
        if (killed.OpenDomain(Domain(), "", 1, false) == ENGINE_STATUS_SUCCESS) {
            raise(SIGKILL);
        }
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    ASSERT_TRUE(fs::exists(InDomain(RepoLayout::kDedupeLockName)));

    Handle next(WithFakeStores());
    EXPECT_EQ(next.OpenDomain(Domain(), "", 2, false), ENGINE_STATUS_SUCCESS);
    EXPECT_TRUE(Logged("WARN", kModule, " domain was not closed, recounting container references"));
    EXPECT_EQ(next.CloseDomain(nullptr), ENGINE_STATUS_SUCCESS);
}

}  // namespace
}  // namespace Dedupe
