// A domain left without a clean close: the next open recounts every
// container's references from the stored block objects and the chain size
// from the containers; a domain closed cleanly is opened as it is.
#include "dedupe_handle.h"

#include "dedupe_handle_domain_test_util.h"
#include "fault_io_device.h"
#include "persistence_file_edit_test_util.h"
#include "repo_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace Dedupe {
namespace {

namespace fs = std::filesystem;

constexpr size_t kSmallBlock = 256 * 1024;  // several blocks share a container

// A reference to one container entry: (container, size, fingerprint).
using Ref = std::tuple<uint64_t, uint32_t, std::string>;
using Counts = std::map<Ref, uint32_t>;

// Changes the stored entries of container `id`, as `edit` says, and saves
// them behind the cache's back.
void EditContainer(HandleInfo& info, uint64_t id,
                   const std::function<void(ContainerMdHeader&, ContainerMdSegment&)>& edit)
{
    Container container;
    container.Reset();
    container.SetId(id);
    ASSERT_EQ(container.LoadContainerMD(info, LATEST_VERSION), ENGINE_STATUS_SUCCESS);
    for (uint32_t j = 0; j < container.m_header.segmentIndex; ++j) {
        edit(container.m_header, container.m_segments[j]);
    }
    ASSERT_EQ(container.SaveContainerMD(info), ENGINE_STATUS_SUCCESS);
}

class RecountTest : public OpenDomainFixture {
protected:
    void SetUp() override
    {
        OpenDomainFixture::SetUp();
        m_unit = std::make_unique<FaultStorageUnit>(Domain(), m_faults);
        m_a = RandomBlock(1, kSmallBlock);
        m_b = RandomBlock(2, kSmallBlock);
        ASSERT_EQ(Write("A", m_a), ENGINE_STATUS_SUCCESS);
        ASSERT_EQ(Write("B", m_b), ENGINE_STATUS_SUCCESS);
        // C repeats A through its hint: A's entries count two references.
        ASSERT_EQ(Write("C", m_a, "A", {{0, static_cast<uint32_t>(kSmallBlock)}}), ENGINE_STATUS_SUCCESS);
        ASSERT_GT(Count(2), 0u);
        DropCache();
    }
    void TearDown() override
    {
        OpenDomainFixture::TearDown();
        m_unit.reset();
    }

    // The paths of the objects of the blocks store, sorted.
    std::vector<std::string> BlockObjects() const
    {
        std::vector<std::string> paths;
        for (const auto& entry : fs::recursive_directory_iterator(InDomain(RepoLayout::kDedupeBlocksDir))) {
            if (entry.is_regular_file() && entry.path().parent_path() != InDomain(RepoLayout::kDedupeBlocksDir)) {
                paths.push_back(entry.path().string());
            }
        }
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    std::vector<uint64_t> ContainerIds() const
    {
        std::vector<uint64_t> ids;
        for (const auto& entry : fs::recursive_directory_iterator(InDomain(RepoLayout::kDedupeContainersDir))) {
            if (entry.is_regular_file() && entry.path().extension() == ".md") {
                ids.push_back(std::stoull(entry.path().filename().string().substr(0, 16), nullptr, 16));
            }
        }
        return ids;
    }

public:
    // What the damage cases use.
    using OpenDomainFixture::BlockFile;

    // Changes the stored entries of every container, as `edit` says, and
    // saves them behind the cache's back.
    void EditContainers(const std::function<void(ContainerMdHeader&, ContainerMdSegment&)>& edit)
    {
        for (const uint64_t id : ContainerIds()) {
            EditContainer(m_handle->TEST_Info(), id, edit);
        }
    }

protected:
    // The references the containers count, dead entries left out.
    Counts Counted() const
    {
        Counts counts;
        for (const uint64_t id : ContainerIds()) {
            Container container;
            container.Reset();
            container.SetId(id);
            if (container.LoadContainerMD(m_handle->TEST_Info(), LATEST_VERSION) != ENGINE_STATUS_SUCCESS) {
                continue;
            }
            uint32_t dead = 0;
            for (uint32_t j = 0; j < container.m_header.segmentIndex; ++j) {
                const ContainerMdSegment& entry = container.m_segments[j];
                if (entry.refCount == 0) {
                    dead += entry.compressedSize;
                    continue;
                }
                counts[Ref(id, entry.size, std::string(entry.H, sizeof(entry.H)))] = entry.refCount;
            }
            EXPECT_EQ(container.m_header.deletedSpace, dead) << ContainerName(id);
        }
        return counts;
    }
    // The references the stored blocks among A, B and C hold.
    Counts Held() const
    {
        Counts counts;
        for (const char* name : {"A", "B", "C"}) {
            if (!fs::exists(BlockFile(name))) {
                continue;
            }
            BlockId id;
            CalcBlockId(name, id);
            Block block;
            if (block.LoadBlockMd(id, m_handle->TEST_Info()) != ENGINE_STATUS_SUCCESS) {
                continue;
            }
            for (int32_t i = 0; i < block.m_header.segmentIndex; ++i) {
                const SegmentMD& segment = block.m_pSegmentMds[i];
                ++counts[Ref(segment.containerId, segment.size, std::string(segment.H, sizeof(segment.H)))];
            }
        }
        return counts;
    }
    // Entries that `Held` counts `n` references to.
    size_t Count(uint32_t n) const
    {
        size_t entries = 0;
        for (const auto& held : Held()) {
            entries += held.second == n ? 1 : 0;
        }
        return entries;
    }

    Bytes m_a;
    Bytes m_b;
    const std::shared_ptr<IOFaults> m_faults = std::make_shared<IOFaults>();
    std::unique_ptr<FaultStorageUnit> m_unit;
};

// What a crash left behind, and which blocks stay stored.
struct Damage {
    const char* name;
    std::function<void(RecountTest&)> apply;
    std::vector<std::string> stored;
};

void PrintTo(const Damage& damage, std::ostream* out)
{
    *out << damage.name;
}

class RecountDamageTest : public RecountTest, public ::testing::WithParamInterface<Damage> {
};

const Damage kDamages[] = {
    {"ExtraReferences",  // a write's containers saved, its block object not
     [](RecountTest& t) { t.EditContainers([](ContainerMdHeader&, ContainerMdSegment& e) { ++e.refCount; }); },
     {"A", "B", "C"}},
    {"TooFewReferences",  // a later delete would free what a block still uses
     [](RecountTest& t) {
         t.EditContainers([](ContainerMdHeader&, ContainerMdSegment& e) { e.refCount = e.refCount > 1 ? 1 : e.refCount; });
     },
     {"A", "B", "C"}},
    {"UsedEntriesDead",
     [](RecountTest& t) {
         t.EditContainers([](ContainerMdHeader& h, ContainerMdSegment& e) {
             h.deletedSpace += e.compressedSize;
             e.refCount = 0;
         });
     },
     {"A", "B", "C"}},
    {"BlockObjectLost",  // a write killed before its block object was stored
     [](RecountTest& t) { ASSERT_TRUE(fs::remove(t.BlockFile("B"))); },
     {"A", "C"}},
    {"BlockObjectLeftTemporary",  // killed before the object was renamed into place
     [](RecountTest& t) { fs::rename(t.BlockFile("B"), t.BlockFile("B") + kBlockTemporarySuffix); },
     {"A", "C"}},
    {"BlockObjectLeftEmpty",  // an in-place write of earlier versions killed right after its open
     [](RecountTest& t) { fs::resize_file(t.BlockFile("B"), 0); },
     {"A", "C"}},
    {"BlockObjectLeftCutShort",  // the same killed in the middle of its write
     [](RecountTest& t) { fs::resize_file(t.BlockFile("B"), fs::file_size(t.BlockFile("B")) - 1); },
     {"A", "C"}},
    {"NoBlockUsesTheContainers",
     [](RecountTest& t) {
         for (const char* name : {"A", "B", "C"}) {
             ASSERT_TRUE(fs::remove(t.BlockFile(name)));
         }
     },
     {}},
};

TEST_P(RecountDamageTest, OpenAfterACrashRecountsReferencesAndChainSize)
{
    GetParam().apply(*this);
    Crash();
    ASSERT_EQ(OpenAgain(), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(Counted(), Held());
    EXPECT_EQ(m_handle->TEST_ChainInfo().chainSize, ContainersDataSize());
    EXPECT_TRUE(Marked());
    // What a write cut short left is gone with its references.
    std::vector<std::string> stored;
    for (const std::string& name : GetParam().stored) {
        stored.push_back(BlockFile(name));
    }
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(BlockObjects(), stored);

    // The closing pass frees what no block uses; the chain size it saves
    // is what the containers keep.
    ASSERT_EQ(m_handle->CloseDomain(nullptr), ENGINE_STATUS_SUCCESS);
    EXPECT_FALSE(Marked());
    ASSERT_EQ(OpenAgain(), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(Counted(), Held());
    EXPECT_EQ(m_handle->TEST_ChainInfo().chainSize, ContainersDataSize());
    if (GetParam().stored.empty()) {
        EXPECT_EQ(ContainerIds(), std::vector<uint64_t>{});
        EXPECT_EQ(m_handle->TEST_ChainInfo().chainSize, 0u);
    }
    for (const std::string& name : GetParam().stored) {
        EXPECT_EQ(Read(name, kSmallBlock), name == "B" ? m_b : m_a) << name;
    }
    // Deleting the rest frees everything; a count left too low would have
    // freed a shared segment early and failed the reads above or this.
    for (const std::string& name : GetParam().stored) {
        ASSERT_EQ(m_handle->Delete(1, name), ENGINE_STATUS_SUCCESS) << name;
        for (const std::string& other : GetParam().stored) {
            if (other > name) {
                EXPECT_EQ(Read(other, kSmallBlock), other == "B" ? m_b : m_a) << other << " after " << name;
            }
        }
    }
    Reopen();
    EXPECT_EQ(ContainerIds(), std::vector<uint64_t>{});
    EXPECT_EQ(m_handle->TEST_ChainInfo().chainSize, 0u);
}

INSTANTIATE_TEST_SUITE_P(Damages, RecountDamageTest, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& info) { return info.param.name; });

// What becomes of C, and whether its object was first cut short by a write:
// the write stored references that no block names now.
struct CutShortCase {
    const char* name;
    bool cutShort;
    bool deleted;
    bool written;  // again, after the delete when there is one
};

void PrintTo(const CutShortCase& c, std::ostream* out)
{
    *out << c.name;
}

class CutShortBlockTest : public RecountTest, public ::testing::WithParamInterface<CutShortCase> {};

const CutShortCase kCutShortCases[] = {
    {"Deleted", false, true, false},
    {"DeletedAndWrittenAgain", false, true, true},
    {"CutShortDeleted", true, true, false},
    {"CutShortDeletedAndWrittenAgain", true, true, true},
    {"CutShortWrittenAgain", true, false, true},
};

// The close leaves the domain marked when C was cut short, and the next open
// counts the references again: the counts end as after a normal delete and
// write, never one too high per segment of C.
TEST_P(CutShortBlockTest, CountsEndAsAfterANormalDeleteAndWrite)
{
    const CutShortCase& c = GetParam();
    if (c.cutShort) {
        fs::resize_file(BlockFile("C"), fs::file_size(BlockFile("C")) - 1);
    }
    if (c.deleted) {
        // What a write cut short left is no block.
        EXPECT_EQ(m_handle->Delete(1, "C"), c.cutShort ? DEDUPE_NOT_FOUND : ENGINE_STATUS_SUCCESS);
    }
    if (c.written) {
        ASSERT_EQ(Write("C", m_a), ENGINE_STATUS_SUCCESS);
    }
    ASSERT_EQ(m_handle->CloseDomain(nullptr), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(Marked(), c.cutShort);
    ASSERT_EQ(OpenAgain(), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(CountEngineLines("WARN", "recounting"), c.cutShort ? 1u : 0u);
    EXPECT_EQ(Counted(), Held());
    EXPECT_EQ(m_handle->TEST_ChainInfo().chainSize, ContainersDataSize());
    EXPECT_EQ(fs::exists(BlockFile("C")), c.written);
    EXPECT_EQ(Read("A", kSmallBlock), m_a);
    EXPECT_EQ(Read("B", kSmallBlock), m_b);
    if (c.written) {
        EXPECT_EQ(Read("C", kSmallBlock), m_a);
    } else {
        EXPECT_EQ(ReadCode("C"), DEDUPE_NOT_FOUND);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CutShortBlockTest, ::testing::ValuesIn(kCutShortCases),
                         [](const ::testing::TestParamInfo<CutShortCase>& info) { return info.param.name; });

TEST_F(RecountTest, CleanCloseLeavesNoMarkerAndTheNextOpenRecountsNothing)
{
    EXPECT_TRUE(Marked());
    EditContainers([](ContainerMdHeader&, ContainerMdSegment& e) { ++e.refCount; });
    const Counts edited = Counted();
    Reopen();
    EXPECT_TRUE(Marked());
    EXPECT_EQ(Counted(), edited);
    EXPECT_EQ(CountEngineLines("WARN", "recounting"), 0u);
    ASSERT_EQ(m_handle->CloseDomain(nullptr), ENGINE_STATUS_SUCCESS);
    EXPECT_FALSE(Marked());
    m_handle.reset();
}

// A failed open, write, sync or close (which stores what the write
// buffered): the close answers the failure, and goes on with the rest.
class FailedChainSizeSaveTest : public RecountTest, public ::testing::WithParamInterface<IOFaults::Kind> {};

TEST_P(FailedChainSizeSaveTest, FailsTheCloseAndKeepsTheMarker)
{
    m_faults->FailNth(GetParam(), RepoLayout::kDedupeChainInfoName);
    ASSERT_EQ(m_handle->CloseDomain(nullptr), DEDUPE_IO_ERROR);
    EXPECT_EQ(CountEngineLines("ERR", " chain information not saved, the next open recounts, path=" + Domain()), 1u);
    EXPECT_EQ(m_handle->TEST_Info().dataOBM, nullptr) << "the stores were shut down";
    EXPECT_TRUE(Marked());
    m_faults->Clear();
    ASSERT_EQ(OpenAgain(), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(CountEngineLines("WARN", "recounting"), 1u);
    EXPECT_EQ(m_handle->TEST_ChainInfo().chainSize, ContainersDataSize());
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedChainSizeSaveTest,
                         ::testing::Values(IOFaults::kOpen, IOFaults::kWrite, IOFaults::kSync, IOFaults::kClose));

// A record that the recount cannot save keeps its counts, too high here:
// the open goes on, and the domain stays marked until a recount saves it.
TEST_F(RecountTest, ContainerTheRecountCannotSaveIsRecountedByALaterOpen)
{
    ASSERT_EQ(ContainerIds().size(), 1u);
    EditContainers([](ContainerMdHeader&, ContainerMdSegment& e) { e.refCount += 3; });
    const Counts edited = Counted();
    Crash();
    m_faults->FailNth(IOFaults::kWrite, ".md");
    ASSERT_EQ(OpenAgain(), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(CountEngineLines("ERR", " recount cannot save container "), 1u);
    EXPECT_EQ(Counted(), edited);
    EXPECT_EQ(m_handle->TEST_ChainInfo().chainSize, ContainersDataSize());
    EXPECT_EQ(Read("B", kSmallBlock), m_b);
    ASSERT_EQ(m_handle->CloseDomain(nullptr), ENGINE_STATUS_SUCCESS);
    EXPECT_TRUE(Marked());
    m_faults->Clear();

    ASSERT_EQ(OpenAgain(), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(CountEngineLines("WARN", "recounting"), 2u);
    EXPECT_EQ(Counted(), Held());
    EXPECT_EQ(m_handle->TEST_ChainInfo().chainSize, ContainersDataSize());
    ASSERT_EQ(m_handle->CloseDomain(nullptr), ENGINE_STATUS_SUCCESS);
    EXPECT_FALSE(Marked());
}

// A whole block in container X, another block repeating it there, and a
// whole block in container Y.
class SharedContainerTest : public OpenDomainFixture {
protected:
    void SetUp() override
    {
        OpenDomainFixture::SetUp();
        m_unit = std::make_unique<FaultStorageUnit>(Domain(), m_faults);
        ASSERT_EQ(Write("A", m_a), ENGINE_STATUS_SUCCESS);
        ASSERT_EQ(Write("C", m_a, "A", {{0, static_cast<uint32_t>(kBlockSize)}}), ENGINE_STATUS_SUCCESS);
        ASSERT_EQ(Write("B", m_b), ENGINE_STATUS_SUCCESS);
        m_x = Stored("A")->m_pContainerIds[0];
        ASSERT_EQ(Stored("A")->m_header.containerIdsIndex, 1);
        ASSERT_EQ(Stored("C")->m_pContainerIds[0], m_x);
        ASSERT_NE(Stored("B")->m_pContainerIds[0], m_x);
        DropCache();
    }
    void TearDown() override
    {
        OpenDomainFixture::TearDown();
        m_unit.reset();
    }

    const Bytes m_a = RandomBlock(1);
    const Bytes m_b = RandomBlock(2);
    uint64_t m_x = NullContainerId;
    const std::shared_ptr<IOFaults> m_faults = std::make_shared<IOFaults>();
    std::unique_ptr<FaultStorageUnit> m_unit;
};

// X's record counts one reference to the entries that A and C use, as a
// record that lost some would, and the recount cannot save the raised
// counts. Were the open to go on, a delete of C would take the last count,
// and the closing pass would remove the container that A uses.
TEST_F(SharedContainerTest, RaisedCountsTheRecountCannotSaveFailTheOpen)
{
    EditContainer(m_handle->TEST_Info(), m_x, [](ContainerMdHeader&, ContainerMdSegment& e) { e.refCount = 1; });
    const std::string edited = ReadWholeFile(MdFile(m_x));
    Crash();
    m_faults->FailNth(IOFaults::kWrite, ".md");
    const EngineRetCode opened = OpenAgain();
    m_faults->Clear();
    EXPECT_NE(opened, ENGINE_STATUS_SUCCESS);
    if (opened != ENGINE_STATUS_SUCCESS) {
        EXPECT_EQ(CountEngineLines("ERR", " recount cannot save the raised counts of container " + ContainerName(m_x)),
                  1u);
        // Nothing lowered, and the domain still marked for the next open.
        m_handle->CloseDomain(nullptr);
        EXPECT_EQ(ReadWholeFile(MdFile(m_x)), edited);
        EXPECT_TRUE(Marked());
        ASSERT_EQ(OpenAgain(), ENGINE_STATUS_SUCCESS);
    }
    ASSERT_EQ(m_handle->Delete(1, "C"), ENGINE_STATUS_SUCCESS);
    Reopen();
    EXPECT_EQ(Read("A"), m_a);
    EXPECT_EQ(Read("B"), m_b);
}

// The listing names the objects of A and C, but the store cannot tell
// whether they are there (a stat that failed with EIO, ENOMEM or EACCES):
// they are unread, not absent. No count is lowered, so that the closing
// pass frees nothing of the container the two share.
TEST_F(SharedContainerTest, BlocksWhoseExistenceCannotBeToldLowerNoCount)
{
    const std::string record = ReadWholeFile(MdFile(m_x));
    Crash();
    std::vector<std::string> unknown;
    for (const char* name : {"A", "C"}) {
        BlockId id;
        CalcBlockId(name, id);
        unknown.push_back(id.ToString());
    }
    m_faults->SetFileExists([unknown](const std::string& path, boost::logic::tribool stored) {
        for (const std::string& id : unknown) {
            if (IOFaults::EndsWith(path, id)) {
                return boost::logic::tribool(boost::logic::indeterminate);
            }
        }
        return stored;
    });
    ASSERT_EQ(OpenAgain(), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(CountEngineLines("ERR", " recount cannot read block "), 2u);
    m_faults->Clear();
    EXPECT_EQ(ReadWholeFile(MdFile(m_x)), record);
    Reopen();
    EXPECT_EQ(Read("A"), m_a);
    EXPECT_EQ(Read("C"), m_a);
    EXPECT_EQ(Read("B"), m_b);
}

// X's record is renumbered to the last version a record file can hold: it
// still loads, but no save can follow it.
class LastVersionTest : public SharedContainerTest {
protected:
    void RenumberToTheLastVersion()
    {
        const std::string file = ReadWholeFile(MdFile(m_x));
        const std::string renumbered = TXC::WithNewestVersion(file, std::numeric_limits<uint64_t>::max());
        ASSERT_NE(renumbered, file);
        WriteWholeFile(MdFile(m_x), renumbered);
    }
    size_t UnsavedLines() const
    {
        return CountEngineLines("ERR", " recount cannot save container " + ContainerName(m_x) + ".md");
    }
};

TEST_F(LastVersionTest, DeleteTouchingItLeavesTheDomainOpenAndReadable)
{
    RenumberToTheLastVersion();
    EXPECT_NE(m_handle->Delete(1, "A"), ENGINE_STATUS_SUCCESS);
    ASSERT_EQ(m_handle->CloseDomain(nullptr), ENGINE_STATUS_SUCCESS);
    EXPECT_TRUE(Marked());
    for (size_t open = 1; open <= 3; ++open) {
        SCOPED_TRACE(open);
        ASSERT_EQ(OpenAgain(), ENGINE_STATUS_SUCCESS);
        EXPECT_EQ(UnsavedLines(), open);
        EXPECT_EQ(Read("B"), m_b);
        // The record still describes its data.
        EXPECT_EQ(Read("C"), m_a);
        EXPECT_EQ(m_handle->TEST_ChainInfo().chainSize, ContainersDataSize());
        ASSERT_EQ(m_handle->CloseDomain(nullptr), ENGINE_STATUS_SUCCESS);
        // Each open tries again.
        EXPECT_TRUE(Marked());
    }
    m_handle.reset();
}

// The record counts no reference to entries that A and C use, as an older
// record that lost them would, and listed, a pass would remove the whole
// container. Counts below the uses that cannot be saved raised fail the
// open, which lowers and frees nothing; once the record can be saved, the
// open recounts it.
TEST_F(LastVersionTest, CountsBelowTheUsesThatCannotBeSavedFailTheOpen)
{
    EditContainer(m_handle->TEST_Info(), m_x, [](ContainerMdHeader& h, ContainerMdSegment& e) {
        h.deletedSpace += e.compressedSize;
        e.refCount = 0;
    });
    const std::string saveable = ReadWholeFile(MdFile(m_x));
    RenumberToTheLastVersion();
    const std::string unsaveable = ReadWholeFile(MdFile(m_x));
    ASSERT_EQ(m_handle->AddToDefragList(m_x), ENGINE_STATUS_SUCCESS);
    Crash();
    EXPECT_NE(OpenAgain(), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(CountEngineLines("ERR", " recount cannot save the raised counts of container " + ContainerName(m_x)), 1u);
    m_handle->CloseDomain(nullptr);
    EXPECT_TRUE(Marked());
    EXPECT_EQ(ReadWholeFile(MdFile(m_x)), unsaveable);
    EXPECT_TRUE(fs::exists(DataFile(m_x)));

    WriteWholeFile(MdFile(m_x), saveable);
    ASSERT_EQ(OpenAgain(), ENGINE_STATUS_SUCCESS);
    Reopen();
    EXPECT_EQ(Read("A"), m_a);
    EXPECT_EQ(Read("C"), m_a);
    EXPECT_EQ(Read("B"), m_b);
}

TEST_F(RecountTest, UnwritableMarkerFailsTheOpen)
{
    ASSERT_EQ(m_handle->CloseDomain(nullptr), ENGINE_STATUS_SUCCESS);
    m_faults->FailNth(IOFaults::kOpen, RepoLayout::kDedupeInUseMarkerName);
    EXPECT_EQ(OpenAgain(), DEDUPE_IO_ERROR);
    m_handle->CloseDomain(nullptr);
    m_faults->Clear();
    ASSERT_EQ(OpenAgain(), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(CountEngineLines("WARN", "recounting"), 0u);
}

// The marker is kept only once its close has succeeded.
TEST_F(RecountTest, MarkerWhoseCloseFailsFailsTheOpen)
{
    ASSERT_EQ(m_handle->CloseDomain(nullptr), ENGINE_STATUS_SUCCESS);
    m_faults->FailNth(IOFaults::kClose, RepoLayout::kDedupeInUseMarkerName);
    EXPECT_EQ(OpenAgain(), DEDUPE_IO_ERROR);
    m_handle->CloseDomain(nullptr);
}

TEST_F(RecountTest, UnreadableBlockLowersNoCount)
{
    // C's object is damaged: the references it held are unknown.
    EditContainers([](ContainerMdHeader& h, ContainerMdSegment& e) {
        if (e.refCount == 1) {
            h.deletedSpace += e.compressedSize;
            e.refCount = 0;
        } else {
            ++e.refCount;
        }
    });
    const Counts edited = Counted();
    std::string bytes = ReadWholeFile(BlockFile("C"));
    bytes[100] ^= 0x5A;
    WriteWholeFile(BlockFile("C"), bytes);
    Crash();
    ASSERT_EQ(OpenAgain(), ENGINE_STATUS_SUCCESS);
    const Counts counted = Counted();
    // A's entries keep the count too high; B's dead ones live again.
    for (const auto& ref : edited) {
        EXPECT_EQ(counted.at(ref.first), ref.second);
    }
    EXPECT_EQ(counted.size(), Held().size());
    EXPECT_EQ(Read("A", kSmallBlock), m_a);
    EXPECT_EQ(Read("B", kSmallBlock), m_b);
}

TEST_F(RecountTest, DamagedContainerIsLeftForItsReads)
{
    const std::vector<uint64_t> ids = ContainerIds();
    ASSERT_FALSE(ids.empty());
    // No version of the record is left to load.
    const std::string bytes = "not a record";
    WriteWholeFile(MdFile(ids[0]), bytes);
    Crash();
    ASSERT_EQ(OpenAgain(), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(ReadWholeFile(MdFile(ids[0])), bytes);
    EXPECT_NE(ReadCode("A"), ENGINE_STATUS_SUCCESS);
}

TEST_F(RecountTest, BlockOfAMissingContainerIsLeftForItsReads)
{
    const std::vector<uint64_t> ids = ContainerIds();
    ASSERT_FALSE(ids.empty());
    for (const uint64_t id : ids) {
        ASSERT_TRUE(fs::remove(MdFile(id)));
        ASSERT_TRUE(fs::remove(DataFile(id)));
    }
    Crash();
    ASSERT_EQ(OpenAgain(), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(m_handle->TEST_ChainInfo().chainSize, 0u);
    EXPECT_TRUE(fs::exists(BlockFile("A")));
    EXPECT_NE(ReadCode("A"), ENGINE_STATUS_SUCCESS);
}

TEST(BlockIdTextTest, TextFormReadsBack)
{
    BlockId id;
    CalcBlockId("disk0/img1/blk7", id);
    BlockId back;
    ASSERT_TRUE(back.FromString(id.ToString()));
    EXPECT_EQ(back, id);
    const std::string text = id.ToString();
    for (const std::string& bad : {std::string(), text.substr(1), text + "0", "g" + text.substr(1),
                                   text.substr(0, 8) + "-" + text.substr(9), std::string(".metadata.json")}) {
        BlockId untouched;
        EXPECT_FALSE(untouched.FromString(bad)) << bad;
        EXPECT_EQ(untouched, NullBlockId) << bad;
    }
    // Lower-case digits are not the text the store names objects by.
    std::string lower = text;
    for (char& c : lower) {
        c = static_cast<char>(tolower(c));
    }
    if (lower != text) {
        EXPECT_FALSE(back.FromString(lower));
    }
}

}  // namespace
}  // namespace Dedupe
