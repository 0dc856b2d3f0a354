// What the engine forces to disk for a block, as a backup program drives it
// through a backend handle: each object the block's write changes is synced
// once (a container record twice: its new version, then the header that
// makes it count), in the order that crash safety needs (a container's data
// before the container record that describes it, the records before the
// block object that names their segments, and the block object, whole under
// a temporary name, before the folder that its rename put its name into),
// and the objects a write or a read only loaded are not synced at all. The
// syncs are those the file-system device makes, noted by the fault device
// below the domain.
#include "dedupe_block_format.h"
#include "dedupe_container_format.h"
#include "e2e_dedupe_backend_util.h"
#include "fault_io_device.h"
#include "repo_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace e2e_dedupe {
namespace {

// The container id in the name of one of its objects ending in `suffix`
// (the data and the record lie in stores of their own), or "".
std::string ContainerOf(const std::string& path, const std::string& suffix)
{
    return IOFaults::EndsWith(path, suffix) ? std::filesystem::path(path).stem().string() : std::string();
}

// The syncs of one block write: every path once, a container record (".md")
// twice in a row; last the block object under its temporary name, then the
// folder of the blocks store that holds it; before them container objects, a
// container's data (".dat") only before its record. The number of containers
// whose data was synced.
int ExpectBlockWriteSyncs(const std::vector<std::string>& synced, const std::string& what)
{
    EXPECT_GE(synced.size(), 2U) << what;
    if (synced.size() < 2) {
        return 0;
    }
    const std::string& folder = synced.back();
    const std::string& object = synced[synced.size() - 2];
    EXPECT_NE(folder.find(std::string(RepoLayout::kDedupeBlocksDir) + "/"), std::string::npos)
        << what << ": " << folder;
    EXPECT_EQ(std::filesystem::path(object).parent_path().string(), folder) << what << ": " << object;
    EXPECT_TRUE(IOFaults::EndsWith(object, Dedupe::kBlockTemporarySuffix)) << what << ": " << object;
    std::map<std::string, int> times;
    std::map<std::string, bool> dataSynced;  // by container id, until its record follows
    int containersWithData = 0;
    for (size_t i = 0; i + 2 < synced.size(); ++i) {
        const std::string& path = synced[i];
        EXPECT_EQ(++times[path], 1) << what << ": synced again " << path;
        const std::string data = ContainerOf(path, Dedupe::kContainerDataSuffix);
        const std::string record = ContainerOf(path, Dedupe::kContainerMdSuffix);
        if (!data.empty()) {
            dataSynced[data] = true;
            ++containersWithData;
        } else if (!record.empty()) {
            EXPECT_TRUE(i + 2 < synced.size() && synced[i + 1] == path) << what << ": header of " << path;
            ++i;
            dataSynced.erase(record);
        } else {
            ADD_FAILURE() << what << ": synced " << path;
        }
    }
    for (const auto& container : dataSynced) {
        ADD_FAILURE() << what << ": data of " << container.first << " synced without its record after it";
    }
    return containersWithData;
}

class E2eDedupeSync : public BackendChainFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        BackendChainFixture::SetUp();
        m_unit = std::make_unique<FaultStorageUnit>(m_dir.Path(), m_faults);
    }
    void TearDown() override
    {
        m_unit.reset();
        BackendChainFixture::TearDown();
    }

    const std::shared_ptr<IOFaults> m_faults = std::make_shared<IOFaults>();
    std::unique_ptr<FaultStorageUnit> m_unit;
};

TEST_P(E2eDedupeSync, EachChangedObjectOnceInOrderAndNothingLoaded)
{
    const int32_t handle = Open(GetParam());
    // Data blocks of the full image: new data in one or two containers.
    for (int index = 0; index < 5; ++index) {
        Content(0, index, m_expected);
        m_faults->Clear();
        ASSERT_EQ(WriteBlock(handle, 0, index, m_expected), BACKEND_SUCCESS);
        const std::vector<std::string> synced = m_faults->Synced();
        EXPECT_GE(ExpectBlockWriteSyncs(synced, BlockName(0, index)), 1) << "new data";
        const std::vector<IOFaults::Kind> steps = m_faults->Calls(Dedupe::kBlockTemporarySuffix);
        EXPECT_EQ(std::count(steps.begin(), steps.end(), IOFaults::kRename), 1) << "the block put in place once";
        EXPECT_LE(synced.size(), 8U) << "at most two containers, the block and its folder";
    }
    // An unchanged block of the incremental: only references are added.
    Content(1, 1, m_expected);
    m_faults->Clear();
    ASSERT_EQ(WriteBlock(handle, 1, 1, m_expected), BACKEND_SUCCESS);
    EXPECT_EQ(ExpectBlockWriteSyncs(m_faults->Synced(), BlockName(1, 1)), 0) << "no new data";

    m_faults->Clear();
    for (int index = 0; index < 5; ++index) {
        ASSERT_EQ(Read(handle, BlockName(0, index), m_read), BACKEND_SUCCESS);
        ExpectReadBack(0, index);
    }
    EXPECT_EQ(m_faults->Synced(), std::vector<std::string>()) << "reads change nothing";
    EXPECT_EQ(Close(handle), BACKEND_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Layouts, E2eDedupeSync, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return info.param ? std::string("DeDupeCompressed") : std::string("DeDupe");
});

}  // namespace
}  // namespace e2e_dedupe
