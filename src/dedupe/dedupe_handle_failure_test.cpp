// Operations of a domain that fail midway, on real stores whose storage
// steps a fault device cuts short: whatever failed, every block stored
// before stays readable, no stored count falls below the blocks' uses, and
// what leaked is recounted by the next open. Every test runs in a process of
// its own.
#include "crc32.h"
#include "dedupe_handle_domain_test_util.h"
#include "fault_io_device.h"
#include "repo_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace Dedupe {
namespace {

namespace fs = std::filesystem;

constexpr size_t kSmallBlock = 1 << 20;  // several blocks share a container
// A save of an existing metadata record writes the record, then the header
// that points at it.
constexpr int kWritesPerRecordSave = 2;

class FailureTest : public OpenDomainFixture {
protected:
    void SetUp() override
    {
        OpenDomainFixture::SetUp();
        m_unit = std::make_unique<FaultStorageUnit>(Domain(), m_faults);
        m_a = RandomBlock(1, kSmallBlock);
        ASSERT_EQ(Write("A", m_a), ENGINE_STATUS_SUCCESS);
        m_c = Stored("A")->m_pContainerIds[0];
        DropCache();
    }
    void TearDown() override
    {
        m_faults->Clear();
        OpenDomainFixture::TearDown();
        m_unit.reset();
    }

    // The stored record of container `id`, loaded afresh.
    std::unique_ptr<Container> Record(uint64_t id)
    {
        auto container = std::make_unique<Container>();
        container->Reset();
        container->SetId(id);
        EXPECT_EQ(container->LoadContainerMD(m_handle->TEST_Info(), LATEST_VERSION), ENGINE_STATUS_SUCCESS);
        return container;
    }
    // The lowest stored count of the entries that block `name` uses in
    // container `id`.
    uint32_t LowestCount(const std::string& name, uint64_t id)
    {
        const std::unique_ptr<Block> block = Stored(name);
        const std::unique_ptr<Container> container = Record(id);
        uint32_t lowest = NumericMax(uint32_t());
        for (int32_t i = 0; i < block->m_header.segmentIndex; ++i) {
            const SegmentMD& segment = block->m_pSegmentMds[i];
            if (segment.containerId != id) {
                continue;
            }
            const ContainerMdSegment* entry = container->m_set.find(segment.size, segment.H);
            lowest = std::min(lowest, entry != nullptr ? entry->refCount : 0);
        }
        return lowest;
    }
    // A pass over container `id` alone; its result.
    EngineRetCode Pass(uint64_t id)
    {
        EXPECT_EQ(m_handle->AddToDefragList(id), ENGINE_STATUS_SUCCESS);
        int progress = 0;
        return m_handle->Defrag(&progress);
    }
    bool BackupsLeft(uint64_t id) const
    {
        return fs::exists(MdFile(id, ".md.bk")) || fs::exists(DataFile(id) + ".bk");
    }

    const std::shared_ptr<IOFaults> m_faults = std::make_shared<IOFaults>();
    std::unique_ptr<FaultStorageUnit> m_unit;
    Bytes m_a;
    uint64_t m_c = NullContainerId;  // the container that holds A
};

// ---- A failed placement takes back only the references it stored ----

// B repeats A: its placement only adds references in A's container, whose
// save fails. The references were never stored; none may be taken back.
TEST_F(FailureTest, FailedReferenceSaveTakesNothingBack)
{
    m_faults->FailNth(IOFaults::kWrite, ".md");
    EXPECT_NE(Write("B", m_a), ENGINE_STATUS_SUCCESS);
    m_faults->Clear();
    EXPECT_GE(LowestCount("A", m_c), 1u);
    EXPECT_EQ(Pass(m_c), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(Read("A", kSmallBlock), m_a);
}

// B repeats A and adds data of its own, which goes to the same container,
// the slot's open one: the new data is stored, the references to A's
// segments are not. Only B's own entries are taken back.
TEST_F(FailureTest, FailedReferenceSaveInTheOpenContainerTakesBackOnlyTheNewData)
{
    Bytes b = m_a;
    const Bytes own = RandomBlock(2, kSmallBlock);
    b.insert(b.end(), own.begin(), own.end());
    m_faults->FailNth(IOFaults::kWrite, ".md", kWritesPerRecordSave + 1);
    EXPECT_NE(Write("B", b), ENGINE_STATUS_SUCCESS);
    m_faults->Clear();
    EXPECT_GE(LowestCount("A", m_c), 1u);
    const std::unique_ptr<Container> record = Record(m_c);
    EXPECT_GT(record->m_header.segmentIndex, static_cast<uint32_t>(Stored("A")->m_header.segmentIndex))
        << "B's own data was stored";
    EXPECT_GT(record->m_header.deletedSpace, 0u) << "and taken back";
    EXPECT_EQ(Pass(m_c), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(Read("A", kSmallBlock), m_a);
    ASSERT_EQ(Write("B", b), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(Read("B", b.size()), b);
}

// B repeats A and adds data of its own, and the index no longer finds A:
// all of B goes to A's container, the slot's open one, A's segments as
// references there. The data is saved, the record is not: nothing of B is
// stored, A keeps its counts, and B written again puts its data over what
// the failed save left.
TEST_F(FailureTest, FailedNewDataSaveInTheOpenContainerTakesNothingBack)
{
    Bytes b = m_a;
    const Bytes own = RandomBlock(2, kSmallBlock);
    b.insert(b.end(), own.begin(), own.end());
    ASSERT_EQ(m_handle->CleanIndexData(), ENGINE_STATUS_SUCCESS);
    const uint32_t entries = Record(m_c)->m_header.segmentIndex;
    m_faults->FailNth(IOFaults::kWrite, ".md");
    EXPECT_NE(Write("B", b), ENGINE_STATUS_SUCCESS);
    m_faults->Clear();
    EXPECT_EQ(Record(m_c)->m_header.segmentIndex, entries);
    EXPECT_GE(LowestCount("A", m_c), 1u);
    EXPECT_EQ(Pass(m_c), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(Read("A", kSmallBlock), m_a);
    ASSERT_EQ(Write("B", b), ENGINE_STATUS_SUCCESS);
    DropCache();
    EXPECT_EQ(Read("B", b.size()), b);
    EXPECT_EQ(Read("A", kSmallBlock), m_a);
}

// ---- A failed compaction is repaired at once ----

class CompactionFailureTest : public FailureTest {
protected:
    void SetUp() override
    {
        FailureTest::SetUp();
        // B shares A's container; deleting it leaves dead bytes beside A's.
        m_b = RandomBlock(2, kSmallBlock);
        ASSERT_EQ(Write("B", m_b), ENGINE_STATUS_SUCCESS);
        ASSERT_EQ(Stored("B")->m_pContainerIds[0], m_c);
        ASSERT_EQ(m_handle->Delete(1, "B"), ENGINE_STATUS_SUCCESS);
        DropCache();
    }

    Bytes m_b;
};

// A step of the rewrite that fails, and whether the repair that follows
// keeps the compacted pair (the metadata was stored) or puts the old one back.
struct CompactionCut {
    const char* name;
    IOFaults::Kind kind;
    const char* suffix;
    int nth;
    bool truncate;
    bool freed;
};

void PrintTo(const CompactionCut& cut, std::ostream* out)
{
    *out << cut.name;
}

class CompactionCutTest : public CompactionFailureTest, public ::testing::WithParamInterface<CompactionCut> {};

const CompactionCut kCompactionCuts[] = {
    {"DataRename", IOFaults::kRename, ".dat", 1, false, false},
    {"DataWrite", IOFaults::kWrite, ".dat", 1, true, false},
    {"MetadataRename", IOFaults::kRename, ".md", 1, false, false},
    // The new record file's two empty headers, then the record.
    {"MetadataWrite", IOFaults::kWrite, ".md", 3, true, false},
    {"BackupRemoval", IOFaults::kRemove, ".dat.bk", 1, false, true},
};

// The pass is repaired before the container is let go. What it did not
// free stays booked and listed, through a close whose pass fails at the same
// step and that saves the domain all the same, until a pass without the
// fault frees it: booked once in all.
TEST_P(CompactionCutTest, RepairedPassBooksOnlyWhatItFreedAndKeepsTheRestListed)
{
    const CompactionCut& cut = GetParam();
    const uint64_t chainSize = m_handle->TEST_ChainInfo().chainSize;
    const uint32_t dead = Record(m_c)->m_header.deletedSpace;
    ASSERT_GT(dead, 0u);
    const uint64_t booked = cut.freed ? chainSize - dead : chainSize;
    const size_t listed = cut.freed ? 0 : 1;

    m_faults->FailNth(cut.kind, cut.suffix, cut.nth, cut.truncate);
    EXPECT_NE(Pass(m_c), ENGINE_STATUS_SUCCESS);
    EXPECT_FALSE(BackupsLeft(m_c));
    EXPECT_EQ(Read("A", kSmallBlock), m_a);
    EXPECT_EQ(m_handle->TEST_ChainInfo().chainSize, booked);
    EXPECT_EQ(m_handle->TEST_DefragList().count(m_c), listed);

    m_faults->FailNth(cut.kind, cut.suffix, cut.nth, cut.truncate);
    EXPECT_EQ(m_handle->CloseDomain(nullptr), ENGINE_STATUS_SUCCESS);
    m_faults->Clear();
    EXPECT_FALSE(Marked()) << "repaired: nothing to recount";
    ASSERT_EQ(OpenAgain(), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(m_handle->TEST_ChainInfo().chainSize, booked);
    EXPECT_EQ(m_handle->TEST_DefragList().count(m_c), listed);

    int progress = 0;
    EXPECT_EQ(m_handle->Defrag(&progress), ENGINE_STATUS_SUCCESS);
    EXPECT_TRUE(m_handle->TEST_DefragList().empty());
    EXPECT_EQ(Record(m_c)->m_header.deletedSpace, 0u);
    Reopen();
    EXPECT_EQ(m_handle->TEST_ChainInfo().chainSize, chainSize - dead);
    EXPECT_EQ(m_handle->TEST_ChainInfo().chainSize, ContainersDataSize());
    EXPECT_EQ(Read("A", kSmallBlock), m_a);
}

INSTANTIATE_TEST_SUITE_P(Cuts, CompactionCutTest, ::testing::ValuesIn(kCompactionCuts),
                         [](const ::testing::TestParamInfo<CompactionCut>& info) { return info.param.name; });

TEST_F(CompactionFailureTest, UnrepairedContainerStaysListedForTheNextOpen)
{
    m_faults->FailNth(IOFaults::kWrite, ".dat", 1, true);
    m_faults->FailNth(IOFaults::kRename, ".dat.bk", 1);
    EXPECT_EQ(Pass(m_c), DEDUPE_IO_ERROR);
    m_faults->Clear();
    EXPECT_TRUE(BackupsLeft(m_c));
    EXPECT_EQ(m_handle->TEST_DefragList().count(m_c), 1u);
    const std::string list = ReadWholeFile(InDomain(RepoLayout::kDedupeDefragListName));
    EXPECT_EQ(list, std::string(reinterpret_cast<const char*>(&m_c), sizeof(m_c)));

    Crash();
    ASSERT_EQ(OpenAgain(), ENGINE_STATUS_SUCCESS);
    EXPECT_FALSE(BackupsLeft(m_c));
    EXPECT_EQ(Read("A", kSmallBlock), m_a);
}

// A pass that stored the compacted pair and whose repair could not drop the
// backups either: what it freed is known only once the next opening has
// repaired it, and that opening recounts the chain size.
TEST_F(CompactionFailureTest, UnrepairedPassLeavesTheChainSizeToTheRecount)
{
    const uint64_t chainSize = m_handle->TEST_ChainInfo().chainSize;
    m_faults->FailNth(IOFaults::kRemove, ".dat.bk", 1);
    m_faults->FailNth(IOFaults::kRemove, ".dat.bk", 2);
    EXPECT_EQ(Pass(m_c), DEDUPE_IO_ERROR);
    m_faults->Clear();
    EXPECT_TRUE(BackupsLeft(m_c));
    EXPECT_EQ(m_handle->TEST_ChainInfo().chainSize, chainSize);
    Reopen();
    EXPECT_FALSE(BackupsLeft(m_c));
    EXPECT_EQ(CountEngineLines("WARN", "recounting"), 1u);
    EXPECT_LT(m_handle->TEST_ChainInfo().chainSize, chainSize);
    EXPECT_EQ(m_handle->TEST_ChainInfo().chainSize, ContainersDataSize());
    EXPECT_EQ(Read("A", kSmallBlock), m_a);
}

// A lasting cause, a data file that cannot be rewritten: every pass over the
// container fails, and its repair puts the container back as it was. The
// closes save the domain and answer so, the container stays listed and is
// logged each time, until a pass after the cause is gone frees it.
TEST_F(CompactionFailureTest, ContainerThatCannotBeCompactedFailsNoClose)
{
    const uint64_t chainSize = m_handle->TEST_ChainInfo().chainSize;
    const uint32_t dead = Record(m_c)->m_header.deletedSpace;
    ASSERT_GT(dead, 0u);
    ASSERT_EQ(m_handle->AddToDefragList(m_c), ENGINE_STATUS_SUCCESS);
    const std::string listed(reinterpret_cast<const char*>(&m_c), sizeof(m_c));
    const int closes = 2;
    for (int nth = 1; nth <= closes; ++nth) {
        m_faults->FailNth(IOFaults::kWrite, ".dat", nth, true);
    }
    for (int close = 1; close <= closes; ++close) {
        SCOPED_TRACE(close);
        EXPECT_EQ(m_handle->CloseDomain(nullptr), ENGINE_STATUS_SUCCESS);
        EXPECT_FALSE(Marked()) << "saved";
        EXPECT_EQ(ReadWholeFile(InDomain(RepoLayout::kDedupeDefragListName)), listed);
        EXPECT_EQ(CountEngineLines("ERR", "Defrag failed containerID:" + std::to_string(m_c) + "("),
                  static_cast<size_t>(close));
        EXPECT_EQ(CountEngineLines("WARN", " containers listed for a later pass: 1"), static_cast<size_t>(close));
        ASSERT_EQ(OpenAgain(), ENGINE_STATUS_SUCCESS);
        EXPECT_EQ(m_handle->TEST_DefragList().count(m_c), 1u);
        EXPECT_EQ(m_handle->TEST_ChainInfo().chainSize, chainSize);
        EXPECT_EQ(Read("A", kSmallBlock), m_a);
    }
    m_faults->Clear();
    Reopen();
    EXPECT_TRUE(m_handle->TEST_DefragList().empty());
    EXPECT_EQ(Record(m_c)->m_header.deletedSpace, 0u);
    EXPECT_EQ(m_handle->TEST_ChainInfo().chainSize, chainSize - dead);
    EXPECT_EQ(Read("A", kSmallBlock), m_a);
}

// A backup left of a pass that finished its metadata: the container loads,
// yet no pass may start over it before it is repaired.
TEST_F(CompactionFailureTest, LeftoverBackupIsRepairedAndThePassGoesOn)
{
    fs::copy_file(MdFile(m_c), MdFile(m_c, ".md.bk"));
    const uint32_t dataSize = Record(m_c)->m_header.dataSize;
    EXPECT_EQ(Pass(m_c), ENGINE_STATUS_SUCCESS);
    EXPECT_FALSE(BackupsLeft(m_c));
    EXPECT_LT(Record(m_c)->m_header.dataSize, dataSize) << "compacted";
    EXPECT_EQ(Read("A", kSmallBlock), m_a);
}

// A pass cut short while it wrote the new data, the container not listed:
// its reads fail until a pass over it puts the old data back.
TEST_F(CompactionFailureTest, CutShortDataIsPutBackByTheNextPass)
{
    const std::string data = ReadWholeFile(DataFile(m_c));
    WriteWholeFile(DataFile(m_c) + ".bk", data);
    WriteWholeFile(DataFile(m_c), data.substr(0, data.size() / 2));
    EXPECT_NE(ReadCode("A"), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(Pass(m_c), ENGINE_STATUS_SUCCESS);
    EXPECT_FALSE(BackupsLeft(m_c));
    EXPECT_EQ(Read("A", kSmallBlock), m_a);
}

// ---- Leaks of a process that closes cleanly are recounted ----

TEST_F(FailureTest, FailedPlacementLeavesTheDomainToBeRecounted)
{
    m_faults->FailNth(IOFaults::kWrite, ".md");
    EXPECT_NE(Write("B", m_a), ENGINE_STATUS_SUCCESS);
    m_faults->Clear();
    Reopen();
    EXPECT_EQ(CountEngineLines("WARN", "recounting"), 1u);
    // The recount left nothing to do: the close after it clears the marker.
    Reopen();
    EXPECT_EQ(CountEngineLines("WARN", "recounting"), 1u);
    EXPECT_EQ(Read("A", kSmallBlock), m_a);
}

// A delete that removed the block but not its references: the close keeps
// the marker, the recount frees them, and the closing pass the container.
// So too when the removal cannot be made durable: the block may come back,
// its references are not taken back.
TEST_F(FailureTest, PartialDeleteIsRecountedAndItsContainerFreed)
{
    const struct {
        const char* name;
        IOFaults::Kind kind;
        std::string suffix;
    } cases[] = {
        {"the lowered counts are not saved", IOFaults::kWrite, ".md"},
        {"the removal is not synced", IOFaults::kSync, fs::path(BlockFile("A")).parent_path().string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!fs::exists(BlockFile("A"))) {
            ASSERT_EQ(Write("A", m_a), ENGINE_STATUS_SUCCESS);
            m_c = Stored("A")->m_pContainerIds[0];
        }
        const size_t recounts = CountEngineLines("WARN", "recounting");
        m_faults->FailNth(c.kind, c.suffix);
        EXPECT_NE(m_handle->Delete(1, "A"), ENGINE_STATUS_SUCCESS);
        m_faults->Clear();
        EXPECT_FALSE(fs::exists(BlockFile("A")));
        const std::unique_ptr<Container> record = Record(m_c);
        for (uint32_t i = 0; i < record->m_header.segmentIndex; ++i) {
            EXPECT_EQ(record->m_segments[i].refCount, 1u) << "nothing taken back, entry " << i;
        }
        Reopen();
        EXPECT_TRUE(Marked());
        EXPECT_EQ(CountEngineLines("WARN", "recounting"), recounts + 1);
        Reopen();
        EXPECT_FALSE(fs::exists(MdFile(m_c)));
        EXPECT_FALSE(fs::exists(DataFile(m_c)));
        EXPECT_EQ(m_handle->TEST_ChainInfo().chainSize, 0u);
    }
}

// A new container whose data was saved and whose metadata never was: its
// data object belongs to no container until the recount removes it.
TEST_F(FailureTest, DataOfAContainerNeverSavedIsRemovedByTheRecount)
{
    // The next block goes to a fresh container, whose first record save fails.
    for (OpenContainerInfo& slot : m_handle->TEST_OpenContainers()) {
        slot.id = NullContainerId;
    }
    std::vector<std::string> before;
    for (const auto& entry : fs::recursive_directory_iterator(InDomain(RepoLayout::kDedupeDataDir))) {
        before.push_back(entry.path().string());
    }
    m_faults->FailNth(IOFaults::kWrite, ".md");
    EXPECT_NE(Write("B", RandomBlock(2, kSmallBlock)), ENGINE_STATUS_SUCCESS);
    m_faults->Clear();
    std::vector<std::string> orphans;
    for (const auto& entry : fs::recursive_directory_iterator(InDomain(RepoLayout::kDedupeDataDir))) {
        if (entry.is_regular_file() && entry.path().extension() == ".dat" &&
            std::find(before.begin(), before.end(), entry.path().string()) == before.end()) {
            orphans.push_back(entry.path().string());
        }
    }
    ASSERT_EQ(orphans.size(), 1u);
    const uint64_t id = std::stoull(fs::path(orphans[0]).stem().string(), nullptr, 16);
    EXPECT_TRUE(fs::exists(MdFile(id))) << "created, but no record in it";
    // Even listed, it goes: no pass could load it.
    ASSERT_EQ(m_handle->AddToDefragList(id), ENGINE_STATUS_SUCCESS);
    Crash();
    ASSERT_EQ(OpenAgain(), ENGINE_STATUS_SUCCESS);
    EXPECT_FALSE(fs::exists(orphans[0]));
    EXPECT_FALSE(fs::exists(MdFile(id)));
    EXPECT_EQ(m_handle->TEST_DefragList().count(id), 0u);
    EXPECT_TRUE(fs::exists(DataFile(m_c)));
    EXPECT_EQ(Read("A", kSmallBlock), m_a);
}

// ---- A failed sync of the defragmentation list ----

// Whether the list file written anew after the failed sync fails too.
class ListSyncFailureTest : public FailureTest, public ::testing::WithParamInterface<bool> {};

// The containers that deletes empty are listed, each add synced. One sync
// that fails fails no delete after it: the list is written anew, whole, at
// once, or, when that fails too, by the next delete; the delete that could
// not list its container leaves it to the next open's recount. The closing
// passes free them all.
TEST_P(ListSyncFailureTest, AFailedSyncOfTheListFailsNoLaterDelete)
{
    const bool rewriteFails = GetParam();
    // The list file's device is made by the open.
    Reopen();
    for (OpenContainerInfo& slot : m_handle->TEST_OpenContainers()) {
        slot.id = NullContainerId;
    }
    ASSERT_EQ(Write("B", RandomBlock(2, kSmallBlock)), ENGINE_STATUS_SUCCESS);
    const uint64_t b = Stored("B")->m_pContainerIds[0];
    ASSERT_NE(b, m_c);

    m_faults->FailNth(IOFaults::kSync, RepoLayout::kDedupeDefragListName);
    if (rewriteFails) {
        m_faults->FailNth(IOFaults::kWrite, RepoLayout::kDedupeDefragListNewName);
    }
    EXPECT_EQ(m_handle->Delete(1, "A"), rewriteFails ? DEDUPE_IO_ERROR : ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(m_handle->Delete(1, "B"), ENGINE_STATUS_SUCCESS);
    m_faults->Clear();
    EXPECT_EQ(m_handle->TEST_DefragList().count(m_c), rewriteFails ? 0u : 1u);
    EXPECT_EQ(m_handle->TEST_DefragList().count(b), 1u);

    Reopen();
    EXPECT_EQ(CountEngineLines("WARN", "recounting"), rewriteFails ? 1u : 0u);
    Reopen();
    for (const uint64_t id : {m_c, b}) {
        EXPECT_FALSE(fs::exists(MdFile(id))) << id;
        EXPECT_FALSE(fs::exists(DataFile(id))) << id;
    }
    EXPECT_EQ(m_handle->TEST_ChainInfo().chainSize, 0u);
}

INSTANTIATE_TEST_SUITE_P(Rewrites, ListSyncFailureTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "RewriteFailsToo" : "RewriteSucceeds";
                         });

// The close writes the list anew when a failed write or sync, its own
// included, left the file unknown. When it cannot, the domain is not saved:
// the close says so and leaves the marker, and the next open's recount lists
// again what a pass has to free.
TEST_F(FailureTest, CloseWritesAnUnknownListAnew)
{
    struct Case {
        const char* name;
        bool rewriteFails;
        EngineRetCode closed;
    };
    const Case cases[] = {
        {"the close's sync fails", false, ENGINE_STATUS_SUCCESS},
        {"its rewrite fails too", true, DEDUPE_IO_ERROR},
    };
    const uint64_t gone = 0x77;  // listed, and taken off again in place
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The list file's device is made by the open.
        Reopen();
        m_handle->TEST_SetDefrag(nullptr);  // the closing pass keeps the list
        ASSERT_EQ(m_handle->AddToDefragList(m_c), ENGINE_STATUS_SUCCESS);
        ASSERT_EQ(m_handle->AddToDefragList(gone), ENGINE_STATUS_SUCCESS);
        ASSERT_EQ(m_handle->RemoveFromDefragList(gone), ENGINE_STATUS_SUCCESS);
        m_faults->FailNth(IOFaults::kSync, RepoLayout::kDedupeDefragListName);
        if (test.rewriteFails) {
            m_faults->FailNth(IOFaults::kWrite, RepoLayout::kDedupeDefragListNewName);
        }
        const size_t recounts = CountEngineLines("WARN", "recounting");
        EXPECT_EQ(m_handle->CloseDomain(nullptr), test.closed);
        m_faults->Clear();
        EXPECT_EQ(Marked(), test.rewriteFails);
        EXPECT_EQ(CountEngineLines("ERR", " defrag list not saved, the next open recounts"),
                  test.rewriteFails ? 1u : 0u);
        ASSERT_EQ(OpenAgain(), ENGINE_STATUS_SUCCESS);
        EXPECT_EQ(CountEngineLines("WARN", "recounting"), recounts + (test.rewriteFails ? 1 : 0));
        if (!test.rewriteFails) {
            EXPECT_EQ(ReadWholeFile(InDomain(RepoLayout::kDedupeDefragListName)),
                      std::string(reinterpret_cast<const char*>(&m_c), sizeof(m_c)));
            EXPECT_EQ(m_handle->TEST_DefragList(), (std::map<uint64_t, uint64_t>{{m_c, 0}}));
        }
        EXPECT_EQ(Read("A", kSmallBlock), m_a);
    }
}

// ---- A damaged candidate does not stop writes ----

TEST_F(FailureTest, DamagedCandidateIsSkippedAndTheDataStoredAnew)
{
    // Neither version of its record loads any more.
    WriteWholeFile(MdFile(m_c), "not a record");
    const Bytes b = m_a;
    ASSERT_EQ(Write("B", b), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(CountEngineLines("WARN", "candidate skipped, containerId=" + std::to_string(m_c)), 1u);
    const std::unique_ptr<Block> stored = Stored("B");
    for (int32_t i = 0; i < stored->m_header.containerIdsIndex; ++i) {
        EXPECT_NE(stored->m_pContainerIds[i], m_c);
    }
    DropCache();
    EXPECT_EQ(Read("B", kSmallBlock), b);
}

// ---- A candidate block the index names may be gone or damaged ----

class CandidateTest : public FailureTest {
protected:
    // Room for every block these tests index under one value: no entry is
    // pushed out by a newer one.
    std::string EngineConf() const override
    {
        return "MaxNumIndexSameH=4\n";
    }
    void SetUp() override
    {
        FailureTest::SetUp();
        const std::unique_ptr<Block> block = Stored("A");
        m_hs.assign(block->m_pIndexHs.get(), block->m_pIndexHs.get() + block->m_header.nIndexHs);
    }

    // Whether a lookup of the values sampled from A's bytes names `name`.
    bool IndexNames(const std::string& name)
    {
        std::vector<BlockId> found;
        EXPECT_EQ(m_handle->TEST_Index().findEntries(m_hs, found), OK);
        BlockId id;
        CalcBlockId(name, id);
        return std::find(found.begin(), found.end(), id) != found.end();
    }
    std::string IdText(const std::string& name) const
    {
        BlockId id;
        CalcBlockId(name, id);
        return id.ToString();
    }

    std::vector<uint64_t> m_hs;  // the values sampled from A's bytes
};

// The index is not synced: a power loss may lose the removal of a deleted
// block's entries while the removal of its object is durable. The index is
// put back as it was before the delete, with the domain closed.
TEST_F(CandidateTest, ADeleteTheIndexLostDoesNotStopLaterWrites)
{
    // L holds A's bytes: the index lists both under the same values.
    ASSERT_EQ(Write("L", m_a), ENGINE_STATUS_SUCCESS);
    ASSERT_TRUE(IndexNames("A"));
    ASSERT_TRUE(IndexNames("L"));
    const std::string index = InDomain(RepoLayout::kDedupeIndexDir);
    const std::string aside = m_dir / "index-before-the-delete";
    ASSERT_EQ(m_handle->CloseDomain(nullptr), ENGINE_STATUS_SUCCESS);
    fs::copy(index, aside, fs::copy_options::recursive);
    ASSERT_EQ(OpenAgain(), ENGINE_STATUS_SUCCESS);
    ASSERT_EQ(m_handle->Delete(1, "A"), ENGINE_STATUS_SUCCESS);
    ASSERT_EQ(m_handle->CloseDomain(nullptr), ENGINE_STATUS_SUCCESS);
    fs::remove_all(index);
    fs::copy(aside, index, fs::copy_options::recursive);
    ASSERT_EQ(OpenAgain(), ENGINE_STATUS_SUCCESS);
    ASSERT_FALSE(fs::exists(BlockFile("A")));

    const uint64_t chainSize = m_handle->TEST_ChainInfo().chainSize;
    ASSERT_EQ(Write("B", m_a), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(CountEngineLines("WARN", " Cache::OpenBlock failed, candidate skipped, id=" + IdText("A")), 1u);
    // Only A's entries went: B was found in L, which the index still names.
    EXPECT_FALSE(IndexNames("A"));
    EXPECT_TRUE(IndexNames("L"));
    EXPECT_TRUE(IndexNames("B"));
    EXPECT_EQ(m_handle->TEST_ChainInfo().chainSize, chainSize);
    DropCache();
    EXPECT_EQ(Read("B", kSmallBlock), m_a);
    // Neither is the next write of the same bytes hindered.
    ASSERT_EQ(Write("C", m_a), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(CountEngineLines("WARN", "candidate skipped"), 1u);
    EXPECT_EQ(Read("C", kSmallBlock), m_a);
}

// A candidate whose object cannot be read now, or whose existence the store
// cannot tell, is passed over and not taken for a gone one: the bytes are
// stored anew and the block keeps its entries.
TEST_F(CandidateTest, ACandidateThatCannotBeReadIsPassedOverAndKeepsItsEntries)
{
    const std::string a = IdText("A");
    const struct {
        const char* label;
        std::function<void()> fault;
    } cases[] = {
        {"read fails", [&] { m_faults->FailNth(IOFaults::kRead, a); }},
        {"existence unknown",
         [&] {
             m_faults->SetFileExists([a](const std::string& path, boost::logic::tribool stored) {
                 return IOFaults::EndsWith(path, a) ? boost::logic::tribool(boost::logic::indeterminate) : stored;
             });
         }},
    };
    size_t skipped = 0;
    for (const auto& c : cases) {
        // The new data of the writes goes to containers of its own.
        for (OpenContainerInfo& slot : m_handle->TEST_OpenContainers()) {
            slot.id = NullContainerId;
        }
        c.fault();
        EXPECT_EQ(Write("B", m_a), ENGINE_STATUS_SUCCESS) << c.label;
        m_faults->Clear();
        EXPECT_EQ(CountEngineLines("WARN", " Cache::OpenBlock failed, candidate skipped, id=" + a), ++skipped)
            << c.label;
        EXPECT_TRUE(IndexNames("A")) << c.label;
        EXPECT_NE(Stored("B")->m_pContainerIds[0], m_c) << c.label << ": B was not found in A";
        DropCache();
        EXPECT_EQ(Read("B", kSmallBlock), m_a) << c.label;
        EXPECT_EQ(Read("A", kSmallBlock), m_a) << c.label;
        // B goes again, with its entries: A is the only candidate.
        ASSERT_EQ(m_handle->Delete(1, "B"), ENGINE_STATUS_SUCCESS) << c.label;
        DropCache();
    }
    for (OpenContainerInfo& slot : m_handle->TEST_OpenContainers()) {
        slot.id = NullContainerId;
    }
    ASSERT_EQ(Write("B", m_a), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(Stored("B")->m_pContainerIds[0], m_c) << "B was found in A";
    EXPECT_EQ(Read("B", kSmallBlock), m_a);
}

// A block object whose count of containers in use is negative, its CRCs
// right: refused as damaged by every operation, which throws nothing and
// leaves the block's container as it is.
TEST_F(CandidateTest, ABlockWithANegativeContainerCountIsRefusedAsDamaged)
{
    std::string bytes = ReadWholeFile(BlockFile("A"));
    const int32_t negative = -1;
    std::memcpy(&bytes[offsetof(BlockHeader, containerIdsIndex)], &negative, sizeof(negative));
    const uint32_t crc = TXC::Crc32(bytes.data() + BlockHeader::kCrcStart, kBlockHeaderSize - BlockHeader::kCrcStart);
    std::memcpy(&bytes[offsetof(BlockHeader, headerCrc)], &crc, sizeof(crc));
    WriteWholeFile(BlockFile("A"), bytes);
    // The new data of the writes goes to containers of its own.
    for (OpenContainerInfo& slot : m_handle->TEST_OpenContainers()) {
        slot.id = NullContainerId;
    }
    const std::string record = ReadWholeFile(MdFile(m_c));

    EXPECT_EQ(ReadCode("A"), DEDUPE_IO_ERROR);
    EXPECT_EQ(m_handle->Check(1, "A"), DEDUPE_IO_ERROR);
    EXPECT_EQ(Write("hinted", m_a, "A"), DEDUPE_IO_ERROR);
    // As a candidate of the index it is passed over: the bytes are stored anew.
    ASSERT_EQ(Write("B", m_a), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(CountEngineLines("WARN", " Cache::OpenBlock failed, candidate skipped, id=" + IdText("A")), 1u);
    EXPECT_NE(Stored("B")->m_pContainerIds[0], m_c);
    EXPECT_TRUE(IndexNames("A")) << "a damaged block is no gone one";
    EXPECT_EQ(m_handle->Delete(1, "A"), ENGINE_STATUS_BLOCK_NOT_BACKEDUP);
    EXPECT_TRUE(fs::exists(BlockFile("A")));
    EXPECT_EQ(ReadWholeFile(MdFile(m_c)), record);
    DropCache();
    EXPECT_EQ(Read("B", kSmallBlock), m_a);
}

}  // namespace
}  // namespace Dedupe
