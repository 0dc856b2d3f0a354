// Defragmentation passes that hold their container in the object cache, and
// a domain's pass over its list running them, over real stores in a
// temporary directory whose device fails the storage steps a test picks.
#include "dedupe_cache_test_util.h"
#include "dedupe_container.h"
#include "dedupe_handle.h"
#include "fault_io_device.h"
#include "repo_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <vector>

namespace Dedupe {
namespace {

// A second container id besides kId, for the tests that need two containers or one without its
// data object.
constexpr uint64_t kOtherContainerId = 0x2F;
constexpr uint32_t kSegmentSize = 8192;  // the segments SaveContainer stores

class CachedDefragTest : public CacheFixture {
protected:
    void SetUp() override
    {
        CacheFixture::SetUp();
        // The unit shares m_faults, so a test that arms a fault on it after SetUp makes this
        // unit's device fail the chosen storage step.
        m_unit = std::make_unique<FaultStorageUnit>(m_dir.Path(), m_faults);
    }
    void TearDown() override
    {
        // The unit goes before the fixture's own teardown, the reverse of the order SetUp builds
        // them in.
        m_unit.reset();
        CacheFixture::TearDown();
    }

    // Stores container `id` with three segments and drops the references of
    // those whose indices are in `dead`; answers the live ones.
    std::vector<SegmentMD> StoreWithDead(const std::vector<size_t>& dead, uint64_t id = kId)
    {
        // The stored container and its three segments come from SaveContainer; this container is
        // made outside the cache, so the cache sees only what the save below stores.
        const std::vector<SegmentMD> segments = SaveContainer(id);
        const auto container = NewContainer(id);
        EXPECT_EQ(container->LoadContainerMD(m_info, LATEST_VERSION), ENGINE_STATUS_SUCCESS);
        std::vector<SegmentMD> live;
        for (size_t i = 0; i < segments.size(); ++i) {
            if (std::find(dead.begin(), dead.end(), i) != dead.end()) {
                EXPECT_EQ(container->DeleteSegment(segments[i]), ENGINE_STATUS_SUCCESS);
            } else {
                live.push_back(segments[i]);
            }
        }
        // The save replaces the loaded record, so the stored metadata now counts the dropped
        // references as dead bytes while the data object keeps all three segments.
        EXPECT_EQ(container->SaveContainerMD(m_info), ENGINE_STATUS_SUCCESS);
        return live;
    }

    // The entries in use of container `id` as a shared reader finds it in
    // the cache; -1 when it cannot be opened.
    int64_t CachedEntries(uint64_t id = kId)
    {
        // The last argument false takes a shared hold, where Defrag takes an exclusive one; a
        // container not yet cached is loaded into the cache here.
        const Cache::OpenContainer open(m_info, id, READ, false);
        if (open.Status() != ENGINE_STATUS_SUCCESS || open.GetContainer() == nullptr) {
            return -1;
        }
        return open.GetContainer()->m_header.segmentIndex;
    }

    const std::shared_ptr<IOFaults> m_faults = std::make_shared<IOFaults>();
    std::unique_ptr<FaultStorageUnit> m_unit;
};

TEST_F(CachedDefragTest, CompactsAContainerWithDeadEntries)
{
    ASSERT_EQ(Cache::Init(4, 4, 4), ENGINE_STATUS_SUCCESS);
    const std::vector<SegmentMD> live = StoreWithDead({1});
    uint64_t deletedSize = 0;
    bool deleted = false;
    // One dead segment of three: its 8192 bytes are above the threshold, so the pass compacts
    // rather than removes.
    EXPECT_EQ(Container::Defrag(m_info, kId, &deletedSize, deleted), ENGINE_STATUS_SUCCESS);
    // The dead bytes are reported only after the compacted objects are stored: 1 × 8192.
    EXPECT_EQ(deletedSize, kSegmentSize);
    EXPECT_FALSE(deleted);
    EXPECT_EQ(StoredRecord().size(), ContainerMdRecordSize(2));
    // The data object is written anew from offset 0 with the two live segments: 2 × 8192 = 16384
    // bytes.
    EXPECT_EQ(std::filesystem::file_size(DataFile()), 2 * kSegmentSize);
    ExpectReadBack(live, m_block);
    // The compacted copy stays in the cache and serves the next reader.
    const Cache::OpenContainer open(m_info, kId, READ, false);
    ASSERT_EQ(open.Status(), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(open.GetContainer()->m_header.segmentIndex, 2U);
    EXPECT_TRUE(ReadsBack(*open.GetContainer(), live));
}

TEST_F(CachedDefragTest, RemovedContainerLeavesTheCache)
{
    ASSERT_EQ(Cache::Init(4, 4, 4), ENGINE_STATUS_SUCCESS);
    StoreWithDead({0, 1, 2});
    // Opening it here puts a copy in the cache, so the check below shows that the removal
    // discarded a cached copy.
    ASSERT_EQ(CachedEntries(), 3);
    bool deleted = false;
    // All three segments are dead, so deletedSpace equals dataSize and the pass removes both
    // objects; a null size pointer is allowed.
    EXPECT_EQ(Container::Defrag(m_info, kId, nullptr, deleted), ENGINE_STATUS_SUCCESS);
    EXPECT_TRUE(deleted);
    EXPECT_FALSE(std::filesystem::exists(MdFile()));
    EXPECT_FALSE(std::filesystem::exists(DataFile()));
    // No reader may find the removed container in memory.
    EXPECT_EQ(CachedEntries(), -1);
}

TEST_F(CachedDefragTest, FailedPassLeavesNoHalfCompactedCopyInTheCache)
{
    ASSERT_EQ(Cache::Init(4, 4, 4), ENGINE_STATUS_SUCCESS);
    const std::vector<SegmentMD> live = StoreWithDead({1});
    // The pass's first storage step renames the data object to its backup, so it fails there
    // before anything is written, and Defrag discards its cached copy.
    m_faults->FailNth(IOFaults::kRename, ".dat");
    bool deleted = false;
    EXPECT_EQ(Container::Defrag(m_info, kId, nullptr, deleted), DEDUPE_IO_ERROR);
    m_faults->Clear();
    EXPECT_FALSE(deleted);
    // Readers see the container as stored, and the next pass compacts it.
    EXPECT_EQ(CachedEntries(), 3);
    EXPECT_EQ(Container::Defrag(m_info, kId, nullptr, deleted), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(StoredRecord().size(), ContainerMdRecordSize(2));
    ExpectReadBack(live, m_block);
}

TEST_F(CachedDefragTest, FailedOpenGivesItsStatusAndChangesNothing)
{
    ASSERT_EQ(Cache::Init(4, 4, 4), ENGINE_STATUS_SUCCESS);
    StoreWithDead({1}, kOtherContainerId);
    RemoveContainer(kOtherContainerId, false);
    const struct {
        const char* name;
        uint64_t id;
    } tests[] = {
        {"missing container", kId},
        {"missing data object", kOtherContainerId},
    };
    for (const auto& test : tests) {
        SCOPED_TRACE(test.name);
        EngineRetCode expected = ENGINE_STATUS_SUCCESS;
        {
            const Cache::OpenContainer open(m_info, test.id, READ, true);
            expected = open.Status();
        }
        ASSERT_NE(expected, ENGINE_STATUS_SUCCESS);
        uint64_t deletedSize = std::numeric_limits<uint64_t>::max();
        bool deleted = false;
        EXPECT_EQ(Container::Defrag(m_info, test.id, &deletedSize, deleted), expected);
        // Defrag returns before the pass, so the maximum-value sentinel stays untouched.
        EXPECT_EQ(deletedSize, std::numeric_limits<uint64_t>::max());
        EXPECT_FALSE(deleted);
    }
    // kId was never stored, so no record exists for it.
    EXPECT_EQ(StoredRecord(), "");
}

TEST_F(CachedDefragTest, PassWithoutACacheFails)
{
    StoreWithDead({1});
    bool deleted = false;
    // Without Cache::Init, the pass is expected to fail with DEDUPE_GENERAL_ERROR and leave the
    // three-entry record as stored.
    EXPECT_EQ(Container::Defrag(m_info, kId, nullptr, deleted), DEDUPE_GENERAL_ERROR);
    EXPECT_EQ(StoredRecord().size(), ContainerMdRecordSize(3));
}

// A domain's pass over its defragmentation list runs the engine's passes.
TEST_F(CachedDefragTest, DomainPassCompactsAndRemovesListedContainers)
{
    ASSERT_EQ(Cache::Init(4, 4, 4), ENGINE_STATUS_SUCCESS);
    const std::vector<SegmentMD> live = StoreWithDead({1});
    StoreWithDead({0, 1, 2}, kOtherContainerId);
    std::filesystem::create_directories(m_dir / RepoLayout::kDedupeContainersDir);
    Handle handle;
    handle.TEST_Info().handle = m_info.handle;
    handle.TEST_Info().path = m_info.path;
    handle.TEST_Info().containerOBM = m_info.containerOBM;
    handle.TEST_Info().dataOBM = m_info.dataOBM;
    handle.TEST_Info().stats.RegisterGuiStatistics("domain pass test");
    // The chain size lets the freed bytes be traced: 1 dead segment of kId plus 3 of the other is
    // 4 × 8192, so 100 × 8192 drops to 96 × 8192.
    handle.TEST_ChainInfo().chainSize = 100 * kSegmentSize;
    // The list is recovered first, empty here, and then both ids are listed.
    ASSERT_EQ(handle.RecoverDefragList(), ENGINE_STATUS_SUCCESS);
    ASSERT_EQ(handle.AddToDefragList(kId), ENGINE_STATUS_SUCCESS);
    ASSERT_EQ(handle.AddToDefragList(kOtherContainerId), ENGINE_STATUS_SUCCESS);

    int progress = 0;
    EXPECT_EQ(handle.Defrag(&progress), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(progress, 100);
    // Every listed id is taken off the list once it has been compacted or removed.
    EXPECT_TRUE(handle.TEST_DefragList().empty());
    EXPECT_EQ(handle.TEST_ChainInfo().chainSize, 96U * kSegmentSize);
    EXPECT_EQ(StoredRecord().size(), ContainerMdRecordSize(2));
    ExpectReadBack(live, m_block);
    EXPECT_EQ(CachedEntries(kOtherContainerId), -1);
    // The handle's list file and its statistics are released before the fixture tears down.
    handle.TEST_DefragListFile().Reset(nullptr, "r");
    handle.TEST_Info().stats.UnregisterGuiStatistics("domain pass test");
}

}  // namespace
}  // namespace Dedupe
