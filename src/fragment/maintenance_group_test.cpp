// Consistency-group metadata through the maintenance manager: the group's two
// description files with their side files, and the registry entry each
// operation borrows.
#include "maintenance_manager.h"

#include "fragment_snap_test_util.h"
#include "fragment_test_util.h"
#include "repo_layout.h"

#include <gtest/gtest.h>

#include <boost/thread/lock_guard.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <filesystem>
#include <list>
#include <string>

namespace {

const boost::uuids::uuid kGroupId = Uuid("9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d");

// A manager of the test's own whose registry counts can be read.
class CountingManager : public FragmentSnapManager {
public:
    using FragmentSnapManager::AddSnapsMap;
    // Gives back a reference that AddSnapsMap took.
    bool Release(const std::string& path, const boost::uuids::uuid& id)
    {
        std::shared_ptr<FragmentSnap> released;
        return EraseSnapsMap(id, path, released, DEFAULT_SNAP);
    }
    // The entry's reference count; 0 when there is none.
    uint64_t RefCount(const std::string& path, const boost::uuids::uuid& id)
    {
        const boost::lock_guard<boost::mutex> lock(s_mutex);
        const auto it = m_snapsMap.find(path + boost::uuids::to_string(id));
        return it == m_snapsMap.end() ? 0 : it->second.refCount;
    }
};

class ConsistencyGroupTest : public FragmentFixture {
protected:
    std::string File(BackendFileFlag flag) const
    {
        return FragmentSnap::GetFileName(Repo(), kGroupId, flag);
    }
    bool Generate(const std::list<std::string>& disks)
    {
        return m_manager.GenerateConsistencyGroupMetaData(kGroupId, Repo(), "group text", disks, "group vm");
    }
    bool Load(std::string& ovf, std::list<std::string>& disks, std::string& vmName)
    {
        return m_manager.LoadConsistencyGroupMetaData(kGroupId, Repo(), ovf, disks, vmName);
    }

    CountingManager m_manager;
};

// Generate, Verify and Load of an unregistered group, and of one whose
// entry is held elsewhere: the count is back to its value before each call.
TEST_F(ConsistencyGroupTest, RoundTripLeavesTheRegistryAsItWas)
{
    for (const uint64_t held : {0, 1}) {
        SCOPED_TRACE("held " + std::to_string(held));
        std::shared_ptr<FragmentSnap> holder;
        if (held != 0) {
            holder = m_manager.AddSnapsMap(kGroupId, Repo(), DEFAULT_SNAP);
        }
        const std::list<std::string> disks = {"first disk", "<second & disk>", ""};
        ASSERT_TRUE(Generate(disks));
        EXPECT_EQ(m_manager.RefCount(Repo(), kGroupId), held);
        EXPECT_FALSE(std::filesystem::exists(File(SNAP)));

        EXPECT_TRUE(m_manager.VerifyConsistencyGroupMetaData(kGroupId, Repo()));
        EXPECT_EQ(m_manager.RefCount(Repo(), kGroupId), held);

        std::string ovf;
        std::list<std::string> loaded;
        std::string vmName;
        ASSERT_TRUE(Load(ovf, loaded, vmName));
        EXPECT_EQ(m_manager.RefCount(Repo(), kGroupId), held);
        EXPECT_EQ(ovf, "group text");
        EXPECT_EQ(loaded, disks);
        EXPECT_EQ(vmName, "group vm");
        if (holder != nullptr) {
            // The borrowed entry was the held one, and stays so.
            EXPECT_EQ(m_manager.GetFragmentSnap(Repo(), kGroupId, DEFAULT_SNAP), holder);
            ASSERT_TRUE(m_manager.Release(Repo(), kGroupId));
            EXPECT_EQ(m_manager.RefCount(Repo(), kGroupId), 0U);
        }
    }
}

TEST_F(ConsistencyGroupTest, VerifyFailsOnAChangedDescription)
{
    ASSERT_TRUE(Generate({"disk"}));
    for (BackendFileFlag flag : {OVF, DISKSOVF}) {
        SCOPED_TRACE(flag);
        const std::string original = ReadWholeFile(File(flag));
        std::string changed = original;
        changed[changed.size() - 1] = static_cast<char>(changed.back() ^ 0x20);
        WriteWholeFile(File(flag), changed);
        EXPECT_FALSE(m_manager.VerifyConsistencyGroupMetaData(kGroupId, Repo()));
        EXPECT_EQ(m_manager.RefCount(Repo(), kGroupId), 0U);
        WriteWholeFile(File(flag), original);
        EXPECT_TRUE(m_manager.VerifyConsistencyGroupMetaData(kGroupId, Repo()));
    }
}

TEST_F(ConsistencyGroupTest, AGroupWithoutDisks)
{
    ASSERT_TRUE(Generate({}));
    EXPECT_TRUE(m_manager.VerifyConsistencyGroupMetaData(kGroupId, Repo()));
    std::string ovf = "untouched";
    std::list<std::string> disks;
    std::string vmName;
    // The disk list is read first, and a count of 0 does not load.
    EXPECT_FALSE(Load(ovf, disks, vmName));
    EXPECT_EQ(ovf, "untouched");
    EXPECT_EQ(vmName, "group vm");
    EXPECT_EQ(m_manager.RefCount(Repo(), kGroupId), 0U);
}

TEST_F(ConsistencyGroupTest, FailedFileWork)
{
    const std::string failed = "generate matadata failed, snapId:" + boost::uuids::to_string(kGroupId);

    // No disks file: the load fails before the description text is read.
    ASSERT_TRUE(Generate({"disk"}));
    std::filesystem::remove(File(DISKSOVF));
    std::string ovf = "untouched";
    std::list<std::string> disks;
    std::string vmName;
    EXPECT_FALSE(Load(ovf, disks, vmName));
    EXPECT_EQ(ovf, "untouched");
    EXPECT_TRUE(Logged("ERR", "FragmentSnapManager", failed));

    // The description text cannot be written: the disks file is not either.
    std::filesystem::remove_all(RepoLayout::DirPath(Repo(), RepoLayout::kSnapsDir));
    std::filesystem::create_directories(File(OVF));
    EXPECT_FALSE(Generate({"disk"}));
    EXPECT_FALSE(std::filesystem::exists(File(DISKSOVF)));
    EXPECT_EQ(m_manager.RefCount(Repo(), kGroupId), 0U);
    EXPECT_EQ(CountLogged("ERR", "FragmentSnapManager", failed), 2U);

    // Nothing to verify.
    EXPECT_FALSE(m_manager.VerifyConsistencyGroupMetaData(kGroupId, Repo()));
    EXPECT_EQ(m_manager.RefCount(Repo(), kGroupId), 0U);
}

}  // namespace
