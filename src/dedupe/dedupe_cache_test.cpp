// The object cache over real stores in a temporary directory: building the
// pools, the block and container accessors in every mode, and what they
// count. Every test runs in a process of its own.
#include "dedupe_cache.h"

#include "deadlock_watchdog_test_util.h"
#include "dedupe_cache_test_util.h"
#include "dedupe_domain_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Dedupe {
namespace {

using Cache::CacheCounters;
using Cache::NewBlock;
using Cache::OpenBlock;
using Cache::OpenContainer;

constexpr uint64_t kOtherId = 0x2E;

class CacheTest : public CacheFixture {
protected:
    static std::vector<int> Counts(const CacheCounters& counters)
    {
        std::vector<int> counts;
        for (const auto& counter : counters.counters) {
            counts.push_back(counter.load());
        }
        return counts;
    }
};

TEST_F(CacheTest, InitBuildsThePoolsOnce)
{
    EXPECT_EQ(Cache::CloseHandle(1), DEDUPE_GENERAL_ERROR);
    EXPECT_EQ(Cache::Init(0, 4, 4), DEDUPE_ALREADY_INITIALIZED);
    EXPECT_EQ(Cache::Init(4, 4, 0), DEDUPE_ALREADY_INITIALIZED);
    EXPECT_EQ(Cache::CloseHandle(1), DEDUPE_GENERAL_ERROR) << "a count of 0 builds no pool";

    EXPECT_EQ(Cache::Init(4, -1, 4), DEDUPE_ALLOC_FAILED);
    EXPECT_TRUE(AllLogged({{"ERR", "size <= 0"}, {"ERR", "s_pContainers Allocation failed"}}));
    EXPECT_EQ(Cache::CloseHandle(1), DEDUPE_GENERAL_ERROR) << "a failed build leaves no pool";

    ASSERT_EQ(Cache::Init(4, 4, 2), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(Cache::CloseHandle(1), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(Cache::Init(4, 4, 2), DEDUPE_ALREADY_INITIALIZED);
    EXPECT_EQ(Cache::Init(8, 8, 8), DEDUPE_ALREADY_INITIALIZED);

    EXPECT_EQ(Cache::Delete(), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(Cache::CloseHandle(1), DEDUPE_GENERAL_ERROR);
    EXPECT_EQ(Cache::Init(2, 2, 2), ENGINE_STATUS_SUCCESS) << "after Delete the cache can be built again";
}

TEST_F(CacheTest, AccessorsBeforeInit)
{
    SaveBlock(BlockIdOf(1));
    SaveContainer(kId);
    NewBlock writer(m_info, BlockIdOf(2));
    EXPECT_EQ(writer.Status(), DEDUPE_NOT_INITIALIZED);
    EXPECT_EQ(writer.GetBlock(), nullptr);
    OpenBlock reader(m_info, BlockIdOf(1), false);
    EXPECT_EQ(reader.Status(), DEDUPE_NOT_INITIALIZED);
    EXPECT_EQ(reader.GetBlock(), nullptr);
    for (const ContainerMode mode : {READ, UPDATE, WRITE, CHECK, CREATE}) {
        OpenContainer container(m_info, kId, mode, true);
        EXPECT_EQ(container.Status(), DEDUPE_GENERAL_ERROR) << mode;
        EXPECT_EQ(container.GetContainer(), nullptr) << mode;
    }
    EXPECT_TRUE(AllLogged({{"ERR", "Not Initialized"}}));
}

TEST_F(CacheTest, NewBlockOfAStoredBlockIsRefusedAndCounted)
{
    ASSERT_EQ(Cache::Init(2, 2, 2), ENGINE_STATUS_SUCCESS);
    SaveBlock(BlockIdOf(1));
    {
        NewBlock writer(m_info, BlockIdOf(1));
        EXPECT_EQ(writer.Status(), DEDUPE_GENERAL_ERROR);
        EXPECT_EQ(writer.GetBlock(), nullptr);
        EXPECT_EQ(writer.Delete(false), DEDUPE_GENERAL_ERROR);
    }
    EXPECT_TRUE(AllLogged({{"ERR", "Already exists, id = " + BlockIdOf(1).ToString()}}));
    EXPECT_EQ(Counts(Cache::GetBlockStats()), (std::vector<int>{0, 0, 1, 0}));
    EXPECT_EQ(Counts(Cache::GetBlockStats()), (std::vector<int>{0, 0, 0, 0}));

    // Both items are still free: nothing was kept by the refusal.
    NewBlock first(m_info, BlockIdOf(2));
    NewBlock second(m_info, BlockIdOf(3));
    EXPECT_EQ(first.Status(), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(second.Status(), ENGINE_STATUS_SUCCESS);
}

TEST_F(CacheTest, NewBlockBuildsAClearedBlockAndLeavesItLoaded)
{
    ASSERT_EQ(Cache::Init(1, 1, 1), ENGINE_STATUS_SUCCESS);
    {
        NewBlock writer(m_info, BlockIdOf(7));
        ASSERT_EQ(writer.Status(), ENGINE_STATUS_SUCCESS);
        ASSERT_NE(writer.GetBlock(), nullptr);
        EXPECT_EQ(writer.GetBlock()->GetId(), BlockIdOf(7));
        EXPECT_EQ(writer.GetBlock()->m_header.segmentIndex, 0U);
        writer.GetBlock()->m_header.segmentIndex = 5;
        EXPECT_EQ(writer.Delete(true), ENGINE_STATUS_SUCCESS);
        EXPECT_EQ(writer.Delete(true), DEDUPE_GENERAL_ERROR);
    }
    EXPECT_EQ(Counts(Cache::GetBlockStats()), (std::vector<int>{0, 0, 1, 1}));
    // The one item was given back and cleared: the next block reuses it.
    NewBlock next(m_info, BlockIdOf(8));
    ASSERT_EQ(next.Status(), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(next.GetBlock()->m_header.segmentIndex, 0U);
    NewBlock exhausted(m_info, BlockIdOf(9));
    EXPECT_EQ(exhausted.Status(), DEDUPE_GENERAL_ERROR);
    EXPECT_TRUE(AllLogged({{"ERR", "The pool is empty"}, {"ERR", "s_pBlocks->AquireItem failed"}}));
}

TEST_F(CacheTest, SharedOpensLoadOnceAndShareTheBlock)
{
    ASSERT_EQ(Cache::Init(2, 2, 2), ENGINE_STATUS_SUCCESS);
    SaveBlock(BlockIdOf(1));
    {
        OpenBlock first(m_info, BlockIdOf(1), false);
        OpenBlock second(m_info, BlockIdOf(1), false);
        ASSERT_EQ(first.Status(), ENGINE_STATUS_SUCCESS);
        ASSERT_EQ(second.Status(), ENGINE_STATUS_SUCCESS);
        EXPECT_EQ(first.GetBlock(), second.GetBlock());
        EXPECT_EQ(first.GetBlock()->GetId(), BlockIdOf(1));
        EXPECT_EQ(Counts(Cache::GetBlockStats()), (std::vector<int>{2, 1, 0, 0}));
        EXPECT_EQ(second.Invalidate(), DEDUPE_GENERAL_ERROR) << "a shared holder may not invalidate";
    }
    // Every holder gone: the next open loads again.
    OpenBlock again(m_info, BlockIdOf(1), true);
    ASSERT_EQ(again.Status(), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(Counts(Cache::GetBlockStats()), (std::vector<int>{1, 1, 0, 0}));
    EXPECT_TRUE(AllLogged({{"ERR", "Not opened exclusivly"}}));
}

TEST_F(CacheTest, OpenBlockOfAMissingBlockGivesTheLoadFailure)
{
    ASSERT_EQ(Cache::Init(1, 1, 1), ENGINE_STATUS_SUCCESS);
    {
        OpenBlock reader(m_info, BlockIdOf(4), false);
        EXPECT_NE(reader.Status(), ENGINE_STATUS_SUCCESS);
        EXPECT_EQ(reader.GetBlock(), nullptr);
    }
    EXPECT_EQ(Counts(Cache::GetBlockStats()), (std::vector<int>{0, 1, 0, 0}));
    // The one item went back to the pool: once stored, the block opens.
    SaveBlock(BlockIdOf(4));
    OpenBlock reader(m_info, BlockIdOf(4), false);
    EXPECT_EQ(reader.Status(), ENGINE_STATUS_SUCCESS);
    EXPECT_TRUE(AllLogged({{"ERR", "LoadBlockMdById failed, blockId=" + BlockIdOf(4).ToString()}}));
}

// A deleter holds the block exclusively and invalidates it; an opener that
// waited for it fails once the deleter lets go, and so does a writer that
// comes after.
TEST_F(CacheTest, InvalidatedBlockFailsItsWaitingOpener)
{
    ASSERT_EQ(Cache::Init(2, 2, 2), ENGINE_STATUS_SUCCESS);
    SaveBlock(BlockIdOf(1));
    auto deleter = std::make_unique<OpenBlock>(m_info, BlockIdOf(1), true);
    ASSERT_EQ(deleter->Status(), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(deleter->Invalidate(), ENGINE_STATUS_SUCCESS);

    std::atomic<int> status{-1};
    std::thread waiter([&] {
        OpenBlock reader(m_info, BlockIdOf(1), false);
        status = reader.Status();
        EXPECT_EQ(reader.GetBlock(), nullptr);
    });
    WaitForHolders(Cache::Blocks(), BlockIdOf(1), 2);
    deleter.reset();
    waiter.join();
    EXPECT_EQ(status.load(), DEDUPE_GENERAL_ERROR);
}

// Two writers of one block: the second waits for the first and then finds
// the block built.
TEST_F(CacheTest, OnlyOneWriterBuildsABlock)
{
    ASSERT_EQ(Cache::Init(2, 2, 2), ENGINE_STATUS_SUCCESS);
    auto first = std::make_unique<NewBlock>(m_info, BlockIdOf(5));
    ASSERT_EQ(first->Status(), ENGINE_STATUS_SUCCESS);
    std::atomic<int> status{-1};
    std::thread second([&] {
        NewBlock writer(m_info, BlockIdOf(5));
        status = writer.Status();
    });
    WaitForHolders(Cache::Blocks(), BlockIdOf(5), 2);
    first.reset();
    second.join();
    EXPECT_EQ(status.load(), DEDUPE_GENERAL_ERROR);
    EXPECT_TRUE(AllLogged({{"ERR", "state=2, id = " + BlockIdOf(5).ToString()}}));
}

struct ModeCase {
    ContainerMode mode;
    bool exclusive;
    bool takesBuffer;   // a data buffer item is held
    bool bindsBuffer;   // the buffer is bound and holds the data
    bool loadsRecord;   // the metadata record is loaded
};

// Each mode over one stored container, with a pool of a single data buffer:
// whether the accessor holds the buffer shows in whether a READ of another
// container can still get one.
TEST_F(CacheTest, ContainerModes)
{
    ASSERT_EQ(Cache::Init(2, 4, 1), ENGINE_STATUS_SUCCESS);
    const std::vector<SegmentMD> segments = SaveContainer(kId);
    SaveContainer(kOtherId, 2, 65536);
    {
        // A READ binds the only buffer: an UPDATE that follows once it is
        // gone must not find the old buffer bound.
        OpenContainer reader(m_info, kId, READ, false);
        ASSERT_EQ(reader.Status(), ENGINE_STATUS_SUCCESS);
    }
    const std::vector<ModeCase> cases = {
        {READ, false, true, true, true},   {READ, true, true, true, true},
        {UPDATE, true, false, false, true}, {UPDATE, false, false, false, true},
        {WRITE, true, true, true, true},   {CHECK, false, true, false, false},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << (c.exclusive ? " exclusive" : " shared") << " " << int(c.mode));
        OpenContainer accessor(m_info, kId, c.mode, c.exclusive);
        ASSERT_EQ(accessor.Status(), ENGINE_STATUS_SUCCESS);
        const Container* container = accessor.GetContainer();
        ASSERT_NE(container, nullptr);
        EXPECT_EQ(container->GetId(), kId);
        EXPECT_EQ(container->m_header.segmentIndex, c.loadsRecord ? 3U : 0U);
        EXPECT_EQ(container->m_pDataBuffer != nullptr, c.bindsBuffer);
        if (c.bindsBuffer) {
            EXPECT_TRUE(ReadsBack(*container, segments));
        }
        OpenContainer probe(m_info, kOtherId, READ, false);
        EXPECT_EQ(probe.Status(), c.takesBuffer ? DEDUPE_GENERAL_ERROR : ENGINE_STATUS_SUCCESS);
        EXPECT_EQ(probe.GetContainer() == nullptr, c.takesBuffer);
    }
}

TEST_F(CacheTest, CreateReadsNothing)
{
    ASSERT_EQ(Cache::Init(2, 2, 2), ENGINE_STATUS_SUCCESS);
    SaveContainer(kId);
    {
        OpenContainer created(m_info, kId, CREATE, true);
        ASSERT_EQ(created.Status(), ENGINE_STATUS_SUCCESS);
        const Container* container = created.GetContainer();
        ASSERT_NE(container, nullptr);
        EXPECT_EQ(container->GetId(), kId);
        EXPECT_STREQ(container->m_containerIdStr, kIdText);
        EXPECT_EQ(container->m_header.segmentIndex, 0U) << "the stored record was not read";
        EXPECT_EQ(container->m_dataFileOffset, 0U);
        EXPECT_NE(container->m_pDataBuffer, nullptr);
    }
    // A new id that has no objects at all.
    OpenContainer fresh(m_info, 0x77, CREATE, true);
    ASSERT_EQ(fresh.Status(), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(fresh.GetContainer()->GetId(), 0x77U);
}

TEST_F(CacheTest, FailedLoadsHoldNothing)
{
    ASSERT_EQ(Cache::Init(1, 1, 1), ENGINE_STATUS_SUCCESS);
    const std::vector<SegmentMD> segments = SaveContainer(kId);
    // A container that was never stored: its load fails, in every mode
    // that loads.
    for (const ContainerMode mode : {READ, WRITE}) {
        OpenContainer missing(m_info, kOtherId, mode, false);
        EXPECT_NE(missing.Status(), ENGINE_STATUS_SUCCESS) << mode;
        EXPECT_EQ(missing.GetContainer(), nullptr) << mode;
    }
    // The single container and buffer items are free again.
    OpenContainer reader(m_info, kId, READ, false);
    ASSERT_EQ(reader.Status(), ENGINE_STATUS_SUCCESS);
    EXPECT_TRUE(ReadsBack(*reader.GetContainer(), segments));
    EXPECT_TRUE(AllLogged({{"WARN", "Load LATEST_VERSION ContainerMD failed, containerId=46"},
                           {"ERR", "OpenContainer failed, containerId=46"}}));
}

// A load that throws leaves nothing held: the handle table answers the
// exception with a code and goes on, and the next opener of the same block
// or container must not wait for good.
TEST_F(CacheTest, AnOpenerWhoseLoadThrowsHoldsNothing)
{
    ASSERT_EQ(Cache::Init(1, 1, 1), ENGINE_STATUS_SUCCESS);
    SaveBlock(BlockIdOf(1));
    const std::vector<SegmentMD> segments = SaveContainer(kId);
    ThrowingStore throwing("throwing", std::make_shared<StoreCalls>());
    const DeadlockWatchdog watchdog("an opener that threw still holds its item");

    m_info.blockOBM = &throwing;
    EXPECT_THROW(OpenBlock thrown(m_info, BlockIdOf(1), true), std::runtime_error);
    m_info.blockOBM = m_blocks.get();
    {
        const OpenBlock again(m_info, BlockIdOf(1), true);
        EXPECT_EQ(again.Status(), ENGINE_STATUS_SUCCESS);
    }
    for (const ContainerMode mode : {UPDATE, READ}) {
        m_info.containerOBM = &throwing;
        EXPECT_THROW(OpenContainer thrown(m_info, kId, mode, true), std::runtime_error) << mode;
        m_info.containerOBM = m_containers.get();
        const OpenContainer again(m_info, kId, mode, true);
        ASSERT_EQ(again.Status(), ENGINE_STATUS_SUCCESS) << mode;
        if (mode == READ) {
            EXPECT_TRUE(ReadsBack(*again.GetContainer(), segments));
        }
    }
}

TEST_F(CacheTest, OlderRecordServesWhenTheNewestIsDamaged)
{
    ASSERT_EQ(Cache::Init(1, 1, 1), ENGINE_STATUS_SUCCESS);
    const std::vector<SegmentMD> segments = SaveContainer(kId);
    std::string damaged = StoredRecord();
    damaged[20] ^= 0x01;  // a header byte: the header CRC no longer matches
    StoreRecord(damaged);
    OpenContainer reader(m_info, kId, READ, false);
    ASSERT_EQ(reader.Status(), ENGINE_STATUS_SUCCESS);
    EXPECT_TRUE(ReadsBack(*reader.GetContainer(), segments));
    EXPECT_TRUE(AllLogged({{"WARN", "Load LATEST_VERSION ContainerMD failed, containerId=31"}}));
}

TEST_F(CacheTest, EveryBufferHeldFailsReadAtOnceButNotUpdate)
{
    ASSERT_EQ(Cache::Init(2, 4, 1), ENGINE_STATUS_SUCCESS);
    SaveContainer(kId);
    SaveContainer(kOtherId, 2, 65536);
    OpenContainer holder(m_info, kOtherId, READ, false);
    ASSERT_EQ(holder.Status(), ENGINE_STATUS_SUCCESS);
    {
        OpenContainer reader(m_info, kId, READ, false);
        EXPECT_EQ(reader.Status(), DEDUPE_GENERAL_ERROR);
        EXPECT_EQ(reader.GetContainer(), nullptr);
    }
    OpenContainer updater(m_info, kId, UPDATE, true);
    EXPECT_EQ(updater.Status(), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(updater.GetContainer()->m_header.segmentIndex, 3U);
    EXPECT_TRUE(AllLogged({{"ERR", "m_pDataBufferItem failed"}}));
}

TEST_F(CacheTest, ExhaustedContainerPoolFailsAtOnce)
{
    ASSERT_EQ(Cache::Init(1, 1, 2), ENGINE_STATUS_SUCCESS);
    SaveContainer(kId);
    SaveContainer(kOtherId, 2, 65536);
    OpenContainer holder(m_info, kId, UPDATE, true);
    ASSERT_EQ(holder.Status(), ENGINE_STATUS_SUCCESS);
    for (const ContainerMode mode : {READ, UPDATE}) {
        OpenContainer other(m_info, kOtherId, mode, false);
        EXPECT_EQ(other.Status(), DEDUPE_GENERAL_ERROR) << mode;
    }
    EXPECT_TRUE(AllLogged({{"ERR", "AquireItem failed"}}));
}

// A container that a defragmentation pass removed while a changer waited for
// it is still in memory; the changer must not save it back.
TEST_F(CacheTest, ChangerOfARemovedContainerGetsNotFound)
{
    ASSERT_EQ(Cache::Init(2, 2, 2), ENGINE_STATUS_SUCCESS);
    for (const ContainerMode mode : {UPDATE, WRITE}) {
        SCOPED_TRACE(mode);
        SaveContainer(kId);
        auto pass = std::make_unique<OpenContainer>(m_info, kId, READ, true);
        ASSERT_EQ(pass->Status(), ENGINE_STATUS_SUCCESS);
        std::atomic<int> status{-1};
        std::thread changer([&] {
            OpenContainer container(m_info, kId, mode, true);
            status = container.Status();
            EXPECT_EQ(container.GetContainer(), nullptr);
        });
        WaitForHolders(Cache::Containers(), kId, 2);
        RemoveContainer(kId);
        pass.reset();
        changer.join();
        EXPECT_EQ(status.load(), DEDUPE_NOT_FOUND);
    }
    // Readers are not refused by it, and a new container is still created.
    OpenContainer created(m_info, kId, CREATE, true);
    EXPECT_EQ(created.Status(), ENGINE_STATUS_SUCCESS);
}

TEST_F(CacheTest, CloseHandleKeepsHeldKeysAndOtherHandles)
{
    ASSERT_EQ(Cache::Init(2, 2, 2), ENGINE_STATUS_SUCCESS);
    SaveBlock(BlockIdOf(1));
    SaveContainer(kId);
    {
        OpenContainer held(m_info, kId, READ, false);
        ASSERT_EQ(held.Status(), ENGINE_STATUS_SUCCESS);
        EXPECT_EQ(Cache::CloseHandle(m_info.handle), DEDUPE_GENERAL_ERROR);
        EXPECT_EQ(Cache::CloseHandle(m_info.handle + 1), ENGINE_STATUS_SUCCESS);
        // The key was kept: a second open shares the loaded container.
        OpenContainer again(m_info, kId, READ, false);
        ASSERT_EQ(again.Status(), ENGINE_STATUS_SUCCESS);
        EXPECT_EQ(again.GetContainer(), held.GetContainer());
    }
    OpenBlock block(m_info, BlockIdOf(1), false);
    ASSERT_EQ(block.Status(), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(Cache::CloseHandle(m_info.handle), DEDUPE_GENERAL_ERROR);
    block.Delete(false);
    EXPECT_EQ(Cache::CloseHandle(m_info.handle), ENGINE_STATUS_SUCCESS);
    EXPECT_TRUE(AllLogged({{"ERR", "s_pContainers->CloseHandle failed"}, {"ERR", "s_pBlocks->CloseHandle failed"}}));
}

}  // namespace
}  // namespace Dedupe
