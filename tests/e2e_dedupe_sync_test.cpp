// What the engine forces to disk, as a backup program drives it through a
// backend handle. For a block: each object the block's write changes is
// synced once (a container record twice: its new version, then the header
// that makes it count), in the order that crash safety needs (a container's
// data before the container record that describes it, the records before the
// block object that names their segments, and the block object, whole under
// a temporary name, before the folder that its rename put its name into);
// the folder of each container object the write made is synced right after
// the object, before the block is put in place; and the objects a write or a
// read only loaded are not synced at all. For a delete: the folder that lost
// the block object before any count drops. For a domain: every folder an
// open makes, and the in-use marker's, before the open returns. The syncs are
// those the file-system device makes, noted by the fault device below the
// domain.
#include "dedupe_block_format.h"
#include "dedupe_container_format.h"
#include "dedupe_segmentation.h"
#include "e2e_dedupe_backend_util.h"
#include "fault_io_device.h"
#include "repo_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace e2e_dedupe {
namespace {

namespace fs = std::filesystem;

// The container id in the name of one of its objects ending in `suffix`
// (the data and the record lie in stores of their own), or "".
std::string ContainerOf(const std::string& path, const std::string& suffix)
{
    return IOFaults::EndsWith(path, suffix) ? fs::path(path).stem().string() : std::string();
}

std::string FolderOf(const std::string& path)
{
    return fs::path(path).parent_path().string();
}

// The ids of the containers whose record is stored in `domain`.
std::set<std::string> StoredContainers(const std::string& domain)
{
    std::set<std::string> ids;
    for (const std::string& path :
         FilesEndingWith(domain + "/" + RepoLayout::kDedupeContainersDir, Dedupe::kContainerMdSuffix)) {
        ids.insert(ContainerOf(path, Dedupe::kContainerMdSuffix));
    }
    return ids;
}

// The syncs of one block write: every path once, a container record (".md")
// twice in a row; last the block object under its temporary name, then the
// folder of the blocks store that holds it; before them container objects, a
// container's data (".dat") only before its record, and for each container
// in `made` (new in this write) the folder of its data right after the data
// and the folder of its record right after the record. The number of
// containers whose data was synced.
int ExpectBlockWriteSyncs(const std::vector<std::string>& synced, const std::set<std::string>& made,
                          const std::string& what)
{
    EXPECT_GE(synced.size(), 2U) << what;
    if (synced.size() < 2) {
        return 0;
    }
    const std::string& folder = synced.back();
    const std::string& object = synced[synced.size() - 2];
    EXPECT_NE(folder.find(std::string(RepoLayout::kDedupeBlocksDir) + "/"), std::string::npos)
        << what << ": " << folder;
    EXPECT_EQ(FolderOf(object), folder) << what << ": " << object;
    EXPECT_TRUE(IOFaults::EndsWith(object, Dedupe::kBlockTemporarySuffix)) << what << ": " << object;
    const size_t end = synced.size() - 2;  // the container syncs come before the block's
    // The folder that must follow synced[i]: true when it does.
    const auto folderFollows = [&](size_t i) {
        const bool follows = i + 1 < end && synced[i + 1] == FolderOf(synced[i]);
        EXPECT_TRUE(follows) << what << ": the folder of " << synced[i] << " not synced next";
        return follows;
    };
    std::map<std::string, int> times;
    std::map<std::string, bool> dataSynced;  // by container id, until its record follows
    std::map<std::string, int> foldersOfMade;  // by container id
    int containersWithData = 0;
    for (size_t i = 0; i < end; ++i) {
        const std::string& path = synced[i];
        EXPECT_EQ(++times[path], 1) << what << ": synced again " << path;
        const std::string data = ContainerOf(path, Dedupe::kContainerDataSuffix);
        const std::string record = ContainerOf(path, Dedupe::kContainerMdSuffix);
        if (!data.empty()) {
            dataSynced[data] = true;
            ++containersWithData;
            if (made.count(data) != 0 && folderFollows(i)) {
                ++foldersOfMade[data];
                ++i;
            }
        } else if (!record.empty()) {
            EXPECT_TRUE(i + 1 < end && synced[i + 1] == path) << what << ": header of " << path;
            ++i;
            dataSynced.erase(record);
            if (made.count(record) != 0 && folderFollows(i)) {
                ++foldersOfMade[record];
                ++i;
            }
        } else {
            ADD_FAILURE() << what << ": synced " << path;
        }
    }
    for (const auto& container : dataSynced) {
        ADD_FAILURE() << what << ": data of " << container.first << " synced without its record after it";
    }
    for (const std::string& container : made) {
        EXPECT_EQ(foldersOfMade[container], 2) << what << ": folders of the new container " << container;
    }
    return containersWithData;
}

// The fault device below the domain, noting every sync.
class SyncFixture : public BackendChainFixture {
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

class E2eDedupeSync : public SyncFixture, public ::testing::WithParamInterface<bool> {};

class E2eDedupeSyncDomain : public SyncFixture {};

TEST_P(E2eDedupeSync, EachChangedObjectOnceInOrderAndNothingLoaded)
{
    const int32_t handle = Open(GetParam());
    // Data blocks of the full image: new data in one or two containers.
    size_t containersMade = 0;
    for (int index = 0; index < 5; ++index) {
        Content(0, index, m_expected);
        const std::set<std::string> before = StoredContainers(Domain());
        m_faults->Clear();
        ASSERT_EQ(WriteBlock(handle, 0, index, m_expected), BACKEND_SUCCESS);
        const std::vector<std::string> synced = m_faults->Synced();
        std::set<std::string> made;
        for (const std::string& id : StoredContainers(Domain())) {
            if (before.count(id) == 0) {
                made.insert(id);
            }
        }
        containersMade += made.size();
        EXPECT_GE(ExpectBlockWriteSyncs(synced, made, BlockName(0, index)), 1) << "new data";
        const std::vector<IOFaults::Kind> steps = m_faults->Calls(Dedupe::kBlockTemporarySuffix);
        EXPECT_EQ(std::count(steps.begin(), steps.end(), IOFaults::kRename), 1) << "the block put in place once";
        EXPECT_LE(synced.size(), 12U) << "at most two containers made anew, the block and its folder";
    }
    EXPECT_GE(containersMade, 1U);
    // An unchanged block of the incremental: only references are added.
    Content(1, 1, m_expected);
    m_faults->Clear();
    ASSERT_EQ(WriteBlock(handle, 1, 1, m_expected), BACKEND_SUCCESS);
    EXPECT_EQ(ExpectBlockWriteSyncs(m_faults->Synced(), {}, BlockName(1, 1)), 0) << "no new data";

    m_faults->Clear();
    for (int index = 0; index < 5; ++index) {
        ASSERT_EQ(Read(handle, BlockName(0, index), m_read), BACKEND_SUCCESS);
        ExpectReadBack(0, index);
    }
    EXPECT_EQ(m_faults->Synced(), std::vector<std::string>()) << "reads change nothing";
    EXPECT_EQ(Close(handle), BACKEND_SUCCESS);
}

// A delete takes a block's references back only once the removal of its
// object is durable: a block that a crash brought back would hold
// references that no count has any more.
TEST_P(E2eDedupeSync, DeleteSyncsTheBlocksFolderBeforeItsCountsDrop)
{
    const int32_t handle = Open(GetParam());
    for (int index = 0; index < 3; ++index) {
        Content(0, index, m_expected);
        ASSERT_EQ(WriteBlock(handle, 0, index, m_expected), BACKEND_SUCCESS);
    }
    Dedupe::BlockId id;
    Dedupe::CalcBlockId(BlockName(0, 1), id);
    const std::string text = id.ToString();
    const std::string folder = Domain() + "/" + RepoLayout::kDedupeBlocksDir + "/" + text.substr(0, 2);
    m_faults->Clear();
    ASSERT_EQ(m_backend->DeleteObject(handle, BlockName(0, 1), 0), BACKEND_SUCCESS);
    const std::vector<std::string> synced = m_faults->Synced();
    const auto record = std::find_if(synced.begin(), synced.end(), [](const std::string& path) {
        return IOFaults::EndsWith(path, Dedupe::kContainerMdSuffix);
    });
    ASSERT_NE(record, synced.end()) << "the lowered counts are saved";
    EXPECT_NE(std::find(synced.begin(), record, folder), record) << "the block's folder before the counts";
    EXPECT_FALSE(fs::exists(folder + "/" + text));
    EXPECT_EQ(Close(handle), BACKEND_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Layouts, E2eDedupeSync, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return info.param ? std::string("DeDupeCompressed") : std::string("DeDupe");
});

// The folders a domain's first open makes, in a repository that does not
// exist yet, are durable before the open returns, each synced in the folder
// that holds it, and so is the in-use marker's name, right after the marker;
// so is the chain information's name at the first close, and the list file's
// that every closing pass makes anew. A later open makes only the marker anew.
TEST_F(E2eDedupeSyncDomain, FoldersItMakesAndTheMarkerAreDurableBeforeItReturns)
{
    const std::string repository = m_dir / "repository";
    const std::string domain = repository + "/nested/domain";
    const std::string store = domain + "/" + RepoLayout::kDedupeDir;
    ASSERT_FALSE(fs::exists(repository));
    for (int open = 0; open < 2; ++open) {
        SCOPED_TRACE(open == 0 ? "first open" : "second open");
        m_faults->Clear();
        int32_t handle = -1;
        ASSERT_EQ(m_backend->OpenHandle(domain, "", DeDupe, handle, false), BACKEND_SUCCESS);
        std::vector<std::string> synced = m_faults->Synced();
        const std::string marker = domain + "/" + RepoLayout::kDedupeInUseMarkerName;
        const auto markerSync = std::find(synced.begin(), synced.end(), marker);
        ASSERT_NE(markerSync, synced.end());
        ASSERT_NE(markerSync + 1, synced.end());
        EXPECT_EQ(*(markerSync + 1), store) << "the marker's name right after the marker";
        synced.erase(markerSync, markerSync + 2);
        std::vector<std::string> folders;
        std::copy_if(synced.begin(), synced.end(), std::back_inserter(folders),
                     [](const std::string& path) { return fs::is_directory(path); });
        std::vector<std::string> expected;
        if (open == 0) {
            // Outermost first: each folder made synced in its parent, then
            // the folders of the stores' subdirectories, then that of the
            // defragmentation list made at the open.
            expected = {m_dir.Path(), repository, repository + "/nested", domain, store};
            for (const char* dir : {RepoLayout::kDedupeDataDir, RepoLayout::kDedupeBlocksDir,
                                    RepoLayout::kDedupeContainersDir}) {
                expected.push_back(domain + "/" + dir);
            }
            expected.push_back(domain + "/" + RepoLayout::kDedupeContainersDir);
        }
        EXPECT_EQ(folders, expected);

        m_faults->Clear();
        ASSERT_EQ(Close(handle), BACKEND_SUCCESS);
        synced = m_faults->Synced();
        const std::string chainInfo = domain + "/" + RepoLayout::kDedupeChainInfoName;
        const auto chainSync = std::find(synced.begin(), synced.end(), chainInfo);
        ASSERT_NE(chainSync, synced.end());
        const bool nameSynced = chainSync + 1 != synced.end() && *(chainSync + 1) == store;
        EXPECT_EQ(nameSynced, open == 0) << "the chain information's name at its first save only";
        const std::string listFolder = domain + "/" + RepoLayout::kDedupeContainersDir;
        EXPECT_NE(std::find(synced.begin(), chainSync, listFolder), chainSync)
            << "the list file that the closing pass makes anew";
    }
}

}  // namespace
}  // namespace e2e_dedupe
