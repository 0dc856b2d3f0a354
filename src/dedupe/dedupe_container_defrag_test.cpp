// Container defragmentation and its crash recovery, over real stores in a
// temporary directory whose device fails the storage steps the test picks.
#include "dedupe_container.h"

#include "dedupe_configured_test_util.h"
#include "dedupe_container_recovery.h"
#include "dedupe_container_test_util.h"
#include "fault_io_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace Dedupe {
namespace {

namespace fs = std::filesystem;

// Segment sizes of the example container: A and C alive, B dead.
constexpr uint32_t kSizeA = 100;
constexpr uint32_t kSizeB = 50;
constexpr uint32_t kSizeC = 70;
constexpr uint32_t kOldDataSize = kSizeA + kSizeB + kSizeC;
constexpr uint32_t kNewDataSize = kSizeA + kSizeC;

class DefragTest : public ContainerFixture {
protected:
    void SetUp() override
    {
        ContainerFixture::SetUp();
        m_unit = std::make_unique<FaultStorageUnit>(m_dir.Path(), m_faults);
    }
    void TearDown() override
    {
        m_unit.reset();
        ContainerFixture::TearDown();
    }

    // Stores container kId holding A, B and C, uncompressed, and then drops
    // the references of the segments named in `dead` ("B": only B).
    void StoreExample(const std::string& dead = "B", bool useCompression = false)
    {
        const auto container = NewContainer();
        for (SegmentMD* segment : {&m_a, &m_b, &m_c}) {
            AddNew(*container, m_block, *segment, useCompression);
        }
        for (const char name : dead) {
            const SegmentMD& segment = name == 'A' ? m_a : name == 'B' ? m_b : m_c;
            ASSERT_EQ(container->DeleteSegment(segment), ENGINE_STATUS_SUCCESS);
        }
        Save(*container);
    }
    // Container kId as the cache opens it for a pass: metadata, newest
    // version first, and data, in a buffer of its own.
    std::unique_ptr<Container> Load()
    {
        auto container = NewContainer();
        container->m_pDataBuffer = m_passBuffer.data();
        if (container->LoadContainerMD(m_info, LATEST_VERSION) != ENGINE_STATUS_SUCCESS) {
            EXPECT_EQ(container->LoadContainerMD(m_info, OLDEST_VERSION), ENGINE_STATUS_SUCCESS);
        }
        EXPECT_EQ(container->LoadDataFile(m_info), ENGINE_STATUS_SUCCESS);
        return container;
    }
    // One pass over container kId, loaded afresh.
    EngineRetCode Pass(uint64_t* deletedSize = nullptr, bool* deleted = nullptr)
    {
        bool bDeleted = false;
        const EngineRetCode result = Load()->DefragLoaded(m_info, deletedSize, bDeleted);
        if (deleted != nullptr) {
            *deleted = bDeleted;
        }
        return result;
    }

    // The four objects of kId: ".md", ".dat", ".md.bk", ".dat.bk". The
    // regular ones read "old" (before the pass), "new" (after it),
    // "partial" (neither) or "-" (missing); the backups "bk" or "-".
    std::string State()
    {
        std::string md = "-";
        if (fs::exists(MdFile())) {
            const std::string record = StoredRecord();
            md = record.size() == ContainerMdRecordSize(3)   ? "old"
                 : record.size() == ContainerMdRecordSize(2) ? "new"
                                                             : "partial";
        }
        std::string data = "-";
        if (fs::exists(DataFile())) {
            const uintmax_t size = fs::file_size(DataFile());
            data = size == kOldDataSize ? "old" : size == kNewDataSize ? "new" : "partial";
        }
        return md + " " + data + " " + (fs::exists(MdFile() + ".bk") ? "bk" : "-") + " " +
               (fs::exists(DataFile() + ".bk") ? "bk" : "-");
    }

    const std::vector<char> m_block = MixedBlock();
    SegmentMD m_a = SegmentOf(m_block, 0, kSizeA);
    SegmentMD m_b = SegmentOf(m_block, 1000, kSizeB);
    SegmentMD m_c = SegmentOf(m_block, 2000, kSizeC);
    std::vector<char> m_passBuffer = std::vector<char>(kBlockSize);
    const std::shared_ptr<IOFaults> m_faults = std::make_shared<IOFaults>();
    std::unique_ptr<FaultStorageUnit> m_unit;
};

TEST_F(DefragTest, CompactionMovesLiveEntriesToTheFront)
{
    StoreExample();
    uint64_t deletedSize = 0;
    bool deleted = false;
    const auto container = Load();
    ASSERT_EQ(container->DefragLoaded(m_info, &deletedSize, deleted), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(deletedSize, kSizeB);
    EXPECT_FALSE(deleted);
    EXPECT_EQ(State(), "new new - -");

    // The data holds A's bytes at 0 and C's right behind them.
    const std::string data = ReadWholeFile(DataFile());
    EXPECT_EQ(data, std::string(m_block.data(), kSizeA) + std::string(m_block.data() + 2000, kSizeC));
    const std::string record = StoredRecord();
    EXPECT_EQ(GetU32(record, 8), 2U);  // segmentIndex
    EXPECT_EQ(GetU32(record, 24), 0U);  // deletedSpace
    EXPECT_EQ(GetU32(record, 28), kNewDataSize);
    EXPECT_EQ(GetU32(record, 40 + 36), kSizeA);  // C's offset
    EXPECT_EQ(record.substr(40 + 36 + 16, 20), std::string(m_c.H, 20));

    // The container in memory matches what was stored and takes new segments
    // behind the live ones.
    EXPECT_FALSE(container->Contains(m_b.size, m_b.H));
    EXPECT_TRUE(container->Contains(m_c.size, m_c.H));
    EXPECT_EQ(container->m_dataFileOffset, kNewDataSize);
    ExpectReadBack({m_a, m_c}, m_block);
}

TEST_F(DefragTest, CompactionMovesCompressedBytes)
{
    // Runs of letters: A and C shrink, so their stored lengths move.
    StoreExample("B", true);
    const std::string before = ReadWholeFile(DataFile());
    const std::string oldRecord = StoredRecord();
    const uint32_t storedA = GetU32(oldRecord, 40 + 8);
    const uint32_t storedC = GetU32(oldRecord, 40 + 2 * 36 + 8);
    ASSERT_LT(storedA, kSizeA);

    ASSERT_EQ(Pass(), ENGINE_STATUS_SUCCESS);
    const std::string record = StoredRecord();
    EXPECT_EQ(GetU32(record, 28), storedA + storedC);
    EXPECT_EQ(GetU32(record, 40 + 36), storedA);
    EXPECT_EQ(ReadWholeFile(DataFile()),
              before.substr(0, storedA) + before.substr(GetU32(oldRecord, 40 + 2 * 36), storedC));
    ExpectReadBack({m_a, m_c}, m_block);
}

TEST_F(DefragTest, CompactionKeepsTheOrderOfLiveEntries)
{
    struct Case {
        const char* dead;             // the entries without references
        std::vector<uint32_t> sizes;  // of the live entries, in the order kept
    };
    const Case cases[] = {
        {"A", {kSizeB, kSizeC}},
        {"C", {kSizeA, kSizeB}},
        {"AB", {kSizeC}},
        {"AC", {kSizeB}},
        {"", {kSizeA, kSizeB, kSizeC}},
    };
    std::vector<char> buffer(kBlockSize);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.dead);
        auto container = NewContainer();
        container->m_pDataBuffer = buffer.data();
        for (SegmentMD* segment : {&m_a, &m_b, &m_c}) {
            AddNew(*container, m_block, *segment);
        }
        for (const char name : std::string(test.dead)) {
            ASSERT_EQ(container->DeleteSegment(name == 'A' ? m_a : name == 'C' ? m_c : m_b), ENGINE_STATUS_SUCCESS);
        }
        const std::string before(buffer.data(), kOldDataSize);
        const uint32_t deletedSpace = container->m_header.deletedSpace;

        ASSERT_EQ(container->ProccessContainerForDefrag(), ENGINE_STATUS_SUCCESS);
        const bool dropped = test.dead[0] != '\0';
        EXPECT_EQ(container->m_isDirty, dropped);
        EXPECT_EQ(container->m_header.deletedSpace, dropped ? 0U : deletedSpace);
        ASSERT_EQ(container->m_header.segmentIndex, test.sizes.size());
        EXPECT_EQ(container->m_set.size(), test.sizes.size());
        uint32_t offset = 0;
        for (size_t i = 0; i < test.sizes.size(); ++i) {
            const ContainerMdSegment& entry = container->m_segments[i];
            EXPECT_EQ(entry.size, test.sizes[i]);
            EXPECT_EQ(entry.offset, offset);
            EXPECT_EQ(entry.refCount, 1U);
            const uint32_t from = entry.size == kSizeA ? 0 : entry.size == kSizeB ? kSizeA : kSizeA + kSizeB;
            EXPECT_EQ(std::string(buffer.data() + offset, entry.size), before.substr(from, entry.size));
            EXPECT_TRUE(container->Contains(entry.size, entry.H));
            offset += entry.size;
        }
        EXPECT_EQ(container->m_header.dataSize, offset);
        EXPECT_EQ(container->m_dataFileOffset, offset);
        EXPECT_EQ(container->m_dataFileOffsetStart, 0U);
    }
}

TEST_F(DefragTest, CompactionRefusesLiveBytesBeyondTheBuffer)
{
    // A record can name entries that overlap, each inside the buffer, whose
    // live bytes together would not fit it: nothing may move.
    const auto container = NewContainer();
    const uint32_t half = kBlockSize / 2 + 1;
    for (uint32_t i = 0; i < 3; ++i) {
        ContainerMdSegment& entry = container->m_segments[i];
        entry.offset = i == 0 ? 0 : kBlockSize - half;
        entry.size = entry.compressedSize = half;
        entry.refCount = i == 0 ? 0 : 1;
        entry.H[0] = static_cast<char>(i);
    }
    container->m_header.segmentIndex = 3;
    m_buffer[kBlockSize - half] = 'x';

    EXPECT_EQ(container->ProccessContainerForDefrag(), DEDUPE_GENERAL_ERROR);
    EXPECT_FALSE(container->m_isDirty);
    EXPECT_EQ(container->m_header.segmentIndex, 3U);
    EXPECT_EQ(container->m_segments[1].offset, kBlockSize - half);
    EXPECT_EQ(m_buffer[0], '\0');
}

TEST_F(DefragTest, NoDeadEntryWritesNothing)
{
    StoreExample("");
    const std::string md = ReadWholeFile(MdFile());
    const std::string data = ReadWholeFile(DataFile());
    uint64_t deletedSize = 99;
    bool deleted = false;
    ASSERT_EQ(Pass(&deletedSize, &deleted), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(deletedSize, 0U);
    EXPECT_FALSE(deleted);
    EXPECT_EQ(ReadWholeFile(MdFile()), md);
    EXPECT_EQ(ReadWholeFile(DataFile()), data);
    EXPECT_EQ(State(), "old old - -");
}

TEST_F(DefragTest, FullyDeadContainerIsRemoved)
{
    StoreExample("ABC");
    uint64_t deletedSize = 0;
    bool deleted = false;
    ASSERT_EQ(Pass(&deletedSize, &deleted), ENGINE_STATUS_SUCCESS);
    EXPECT_TRUE(deleted);
    EXPECT_EQ(deletedSize, kOldDataSize);
    EXPECT_EQ(State(), "- - - -");
    EXPECT_EQ(fs::directory_iterator(ContainersDir() + "/00"), fs::directory_iterator());
    EXPECT_EQ(fs::directory_iterator(DataDir() + "/00"), fs::directory_iterator());
}

TEST_F(DefragTest, NoPassWhileABackupIsLeft)
{
    struct Case {
        const char* name;
        const char* dead;
        const char* leftover;  // the backup present before the pass
        bool noAnswer;         // the storage cannot say whether ".md.bk" exists
    };
    const Case cases[] = {
        {"data backup before a compaction", "B", ".dat", false},
        {"metadata backup before a compaction", "B", ".md", false},
        {"metadata backup before a removal", "ABC", ".md", false},
        {"no answer about the metadata backup", "B", "", true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        fs::remove_all(ContainersDir());
        fs::remove_all(DataDir());
        StoreExample(test.dead);
        const std::string leftover = std::string(test.leftover) == ".md" ? MdFile() : DataFile();
        if (test.leftover[0] != '\0') {
            fs::copy_file(leftover, leftover + ".bk");
        }
        if (test.noAnswer) {
            m_faults->SetFileExists([](const std::string& path, boost::logic::tribool stored) {
                return IOFaults::EndsWith(path, ".md.bk") ? boost::logic::indeterminate : stored;
            });
        }
        const std::string before = State();
        const std::string md = ReadWholeFile(MdFile());
        const std::string data = ReadWholeFile(DataFile());
        bool deleted = false;
        EXPECT_EQ(Pass(nullptr, &deleted), DEDUPE_IO_ERROR);
        EXPECT_FALSE(deleted);
        EXPECT_EQ(State(), before);
        EXPECT_EQ(ReadWholeFile(MdFile()), md);
        EXPECT_EQ(ReadWholeFile(DataFile()), data);
        m_faults->Clear();
    }
}

// One pass cut short at a storage step, then the recovery: both protocols,
// every step.
struct CutCase {
    const char* step;
    const char* dead;        // "B": the rewrite; "ABC": the removal
    IOFaults::Kind kind;     // the failing call, on a path ending in suffix
    const char* suffix;      // null: no cut
    int nth;
    bool truncate;
    EngineRetCode result;    // of the pass
    const char* cut;         // the objects after the pass (see State)
    const char* recovered;   // the objects after the recovery
    bool exist;
    uint64_t freed;          // reported by the pass; none when it failed, whatever the repair keeps
};

TEST_F(DefragTest, EveryCutRecoversToOnePairOfOnePass)
{
    const CutCase cases[] = {
        // The rewrite: data renamed and written anew, metadata renamed and
        // written anew, then the backups dropped, the data's first.
        {"rewrite, uncut", "B", IOFaults::kRename, nullptr, 0, false, ENGINE_STATUS_SUCCESS, "new new - -",
         "new new - -", true, kSizeB},
        {"rewrite, data rename fails", "B", IOFaults::kRename, ".dat", 1, false, DEDUPE_IO_ERROR, "old old - -",
         "old old - -", true, 0},
        {"rewrite, after the data rename", "B", IOFaults::kOpen, ".dat", 1, false, DEDUPE_IO_ERROR, "old - - bk",
         "old old - -", true, 0},
        {"rewrite, during the data write", "B", IOFaults::kWrite, ".dat", 1, true, DEDUPE_IO_ERROR,
         "old partial - bk", "old old - -", true, 0},
        {"rewrite, metadata rename fails", "B", IOFaults::kRename, ".md", 1, false, DEDUPE_IO_ERROR, "old new - bk",
         "old old - -", true, 0},
        {"rewrite, after the metadata rename", "B", IOFaults::kOpen, ".md", 1, false, DEDUPE_GENERAL_ERROR,
         "- new bk bk", "old old - -", true, 0},
        {"rewrite, during the metadata write", "B", IOFaults::kWrite, ".md", 3, true, DEDUPE_GENERAL_ERROR,
         "partial new bk bk", "old old - -", true, 0},
        {"rewrite, after the metadata write", "B", IOFaults::kRemove, ".dat.bk", 1, false, DEDUPE_IO_ERROR,
         "new new bk bk", "new new - -", false, 0},
        {"rewrite, after the data backup went", "B", IOFaults::kRemove, ".md.bk", 1, false, DEDUPE_IO_ERROR,
         "new new bk -", "new new - -", false, 0},
        // The removal: data renamed, metadata renamed, then both backups
        // removed, the metadata's first.
        {"removal, uncut", "ABC", IOFaults::kRename, nullptr, 0, false, ENGINE_STATUS_SUCCESS, "- - - -", "- - - -",
         false, kOldDataSize},
        {"removal, data rename fails", "ABC", IOFaults::kRename, ".dat", 1, false, DEDUPE_GENERAL_ERROR,
         "old old - -", "old old - -", true, 0},
        {"removal, after the data rename", "ABC", IOFaults::kRename, ".md", 1, false, DEDUPE_GENERAL_ERROR,
         "old - - bk", "old old - -", true, 0},
        {"removal, after the metadata rename", "ABC", IOFaults::kRemove, ".md.bk", 1, false, DEDUPE_GENERAL_ERROR,
         "- - bk bk", "- - - -", false, 0},
        {"removal, after the metadata backup went", "ABC", IOFaults::kRemove, ".dat.bk", 1, false,
         DEDUPE_GENERAL_ERROR, "- - - bk", "- - - -", false, 0},
    };
    for (const CutCase& test : cases) {
        SCOPED_TRACE(test.step);
        fs::remove_all(ContainersDir());
        fs::remove_all(DataDir());
        StoreExample(test.dead);
        const bool removal = std::string(test.dead) == "ABC";
        const auto container = Load();
        if (test.suffix != nullptr) {
            m_faults->FailNth(test.kind, test.suffix, test.nth, test.truncate);
        }
        bool deleted = false;
        uint64_t freed = 99;
        EXPECT_EQ(container->DefragLoaded(m_info, &freed, deleted), test.result);
        m_faults->Clear();
        EXPECT_EQ(State(), test.cut);
        // Nothing is freed before the pass has stored the container without it.
        EXPECT_EQ(freed, test.freed);

        bool exist = false;
        EXPECT_EQ(Container::RecoverDefrag(m_info, kId, exist), ENGINE_STATUS_SUCCESS);
        EXPECT_EQ(exist, test.exist);
        const std::string recovered = State();
        EXPECT_EQ(recovered, test.recovered);
        if (recovered == "- - - -") {
            continue;
        }
        // Whichever pair came back is whole: the live segments read back,
        // and a pass over an old pair now finishes the work.
        ExpectReadBack({m_a, m_c}, m_block);
        if (recovered == "old old - -") {
            EXPECT_EQ(Pass(), ENGINE_STATUS_SUCCESS);
            EXPECT_EQ(State(), removal ? "- - - -" : "new new - -");
        }
    }
}

// The renames, removals and syncs of a pass or a repair, in order, each
// "<step> <path>" with the path below the test's directory and the id's text
// as "T"; the other steps (opens, reads, writes) left out.
std::vector<std::string> NameSteps(const std::vector<std::pair<IOFaults::Kind, std::string>>& steps,
                                   const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& [kind, path] : steps) {
        const char* word = kind == IOFaults::kRename ? "rename " : kind == IOFaults::kRemove ? "remove "
                           : kind == IOFaults::kSync ? "sync " : nullptr;
        if (word == nullptr) {
            continue;
        }
        std::string relative = path.compare(0, dir.size() + 1, dir + "/") == 0 ? path.substr(dir.size() + 1) : path;
        const size_t id = relative.find(kIdText);
        if (id != std::string::npos) {
            relative.replace(id, std::strlen(kIdText), "T");
        }
        names.push_back(word + relative);
    }
    return names;
}

// Every name that a pass or a repair changes reaches the disk before its
// next step does: the folder of each rename, removal and object made anew
// is synced right after it. A crash then keeps a prefix of the steps, which
// the repair knows, never a later step without an earlier one.
TEST_F(DefragTest, EachNameChangedIsSyncedBeforeTheNextStep)
{
    struct Case {
        const char* name;
        const char* dead;        // "B": the rewrite; "ABC": the removal
        const char* cutSuffix;   // null: the pass's steps; else the repair's after this cut
        IOFaults::Kind cutKind;
        std::vector<std::string> steps;
    };
    const Case cases[] = {
        {"rewrite", "B", nullptr, IOFaults::kOpen,
         {"rename data/00/T.dat", "sync data/00", "sync data/00/T.dat", "sync data/00", "rename containers/00/T.md",
          "sync containers/00", "sync containers/00/T.md", "sync containers/00/T.md", "sync containers/00",
          "remove data/00/T.dat.bk", "sync data/00", "remove containers/00/T.md.bk", "sync containers/00"}},
        {"removal", "ABC", nullptr, IOFaults::kOpen,
         {"rename data/00/T.dat", "sync data/00", "rename containers/00/T.md", "sync containers/00",
          "remove containers/00/T.md.bk", "sync containers/00", "remove data/00/T.dat.bk", "sync data/00"}},
        {"repair putting the old pair back", "B", ".md", IOFaults::kOpen,
         {"rename containers/00/T.md.bk", "sync containers/00", "remove data/00/T.dat", "rename data/00/T.dat.bk",
          "sync data/00"}},
        {"repair dropping the backups", "B", ".dat.bk", IOFaults::kRemove,
         {"remove data/00/T.dat.bk", "sync data/00", "remove containers/00/T.md.bk", "sync containers/00"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        fs::remove_all(ContainersDir());
        fs::remove_all(DataDir());
        StoreExample(test.dead);
        const auto container = Load();
        m_faults->Clear();
        if (test.cutSuffix != nullptr) {
            m_faults->FailNth(test.cutKind, test.cutSuffix);
        }
        bool deleted = false;
        const EngineRetCode passed = container->DefragLoaded(m_info, nullptr, deleted);
        if (test.cutSuffix == nullptr) {
            EXPECT_EQ(passed, ENGINE_STATUS_SUCCESS);
            EXPECT_EQ(NameSteps(m_faults->Steps(), m_dir.Path()), test.steps);
            continue;
        }
        EXPECT_NE(passed, ENGINE_STATUS_SUCCESS);
        m_faults->Clear();
        bool exist = false;
        EXPECT_EQ(Container::RecoverDefrag(m_info, kId, exist), ENGINE_STATUS_SUCCESS);
        EXPECT_EQ(NameSteps(m_faults->Steps(), m_dir.Path()), test.steps);
    }
}

TEST_F(DefragTest, RecoveryThatCannotFinishChangesNothingItCannotUndo)
{
    struct Case {
        const char* name;
        IOFaults::Kind kind;
        const char* suffix;
        const char* after;  // the objects after the failed recovery
    };
    // All four objects, the metadata cut short: the old pair is to return.
    const Case cases[] = {
        // A metadata object that stays must not be paired with old data.
        {"the cut metadata cannot be removed", IOFaults::kRemove, ".md", "partial new bk bk"},
        {"the metadata backup cannot be renamed", IOFaults::kRename, ".md.bk", "- new bk bk"},
        {"the data backup cannot be renamed", IOFaults::kRename, ".dat.bk", "old - - bk"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        fs::remove_all(ContainersDir());
        fs::remove_all(DataDir());
        StoreExample();
        const auto container = Load();
        m_faults->FailNth(IOFaults::kWrite, ".md", 3, true);
        bool deleted = false;
        EXPECT_EQ(container->DefragLoaded(m_info, nullptr, deleted), DEDUPE_GENERAL_ERROR);
        m_faults->Clear();
        ASSERT_EQ(State(), "partial new bk bk");

        m_faults->FailNth(test.kind, test.suffix);
        bool exist = false;
        EXPECT_EQ(Container::RecoverDefrag(m_info, kId, exist), DEDUPE_IO_ERROR);
        EXPECT_TRUE(exist);
        EXPECT_EQ(State(), test.after);
        m_faults->Clear();

        // The next opening of the domain repairs it.
        EXPECT_EQ(Container::RecoverDefrag(m_info, kId, exist), ENGINE_STATUS_SUCCESS);
        EXPECT_TRUE(exist);
        EXPECT_EQ(State(), "old old - -");
        ExpectReadBack({m_a, m_c}, m_block);
    }
}

TEST_F(DefragTest, RecoveryWithoutAnExistenceAnswerChangesNothing)
{
    StoreExample();
    m_faults->FailNth(IOFaults::kRemove, ".dat.bk");
    EXPECT_EQ(Pass(), DEDUPE_IO_ERROR);
    m_faults->Clear();
    ASSERT_EQ(State(), "new new bk bk");
    const std::string md = ReadWholeFile(MdFile());

    for (const char* silent : {".md", ".dat", ".md.bk", ".dat.bk"}) {
        SCOPED_TRACE(silent);
        m_faults->SetFileExists([silent](const std::string& path, boost::logic::tribool stored) {
            return IOFaults::EndsWith(path, silent) ? boost::logic::indeterminate : stored;
        });
        bool exist = false;
        EXPECT_EQ(Container::RecoverDefrag(m_info, kId, exist), DEDUPE_IO_ERROR);
        EXPECT_TRUE(exist);
        EXPECT_EQ(State(), "new new bk bk");
        EXPECT_EQ(ReadWholeFile(MdFile()), md);
    }
    EXPECT_TRUE(Logged("ERR", kModule, "Get file exist status failed,  id=31 containerIdChar=000000000000001F"));
}

TEST_F(DefragTest, RecoveryOfAContainerThatNeverExisted)
{
    bool exist = true;
    EXPECT_EQ(Container::RecoverDefrag(m_info, 0xABC, exist), ENGINE_STATUS_SUCCESS);
    EXPECT_FALSE(exist);
    EXPECT_TRUE(Logged("DEBUG", kModule, "Original files not exists, containerIdChar = 0000000000000ABC"));
}

using LoggedDefragTest = Configured<DefragTest, kDedupeLog>;

TEST_F(LoggedDefragTest, RemovalAndRecoveryAreInTheOperationLog)
{
    StoreExample("ABC");
    TSP_RequestID.reset(0x2a);
    const auto container = Load();
    bool deleted = false;
    ASSERT_EQ(container->DefragLoaded(m_info, nullptr, deleted), ENGINE_STATUS_SUCCESS);
    bool exist = true;
    ASSERT_EQ(Container::RecoverDefrag(m_info, kId, exist), ENGINE_STATUS_SUCCESS);
    const std::vector<std::string> lines = OpLines();
    TSP_RequestID.reset(0);
    ASSERT_GE(lines.size(), 2U);
    EXPECT_EQ(lines[lines.size() - 2], "Defrag Delete, rid=2a, cid=000000000000001F\r");
    EXPECT_EQ(lines.back(), "RecoverDefrag, rid=2a, cid=000000000000001F\r");
}

TEST(RecoverOrRemoveTest, DecisionTable)
{
    struct Case {
        bool md, dat, mdBk, datBk;
        bool recover, remove;
    };
    // All four present is decided by the metadata record: see the cut cases.
    const Case cases[] = {
        {false, false, false, false, false, true}, {false, false, true, true, false, true},
        {false, false, false, true, false, true},  {false, true, false, false, true, false},
        {false, true, true, true, true, false},    {true, false, false, false, true, false},
        {true, false, false, true, true, false},   {true, true, false, false, false, false},
        {true, true, true, false, false, true},    {true, true, false, true, true, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << test.md << test.dat << test.mdBk << test.datBk);
        bool recover = false;
        bool remove = false;
        RecoverOrRemove(test.md, test.dat, test.mdBk, test.datBk, recover, remove, kIdText, nullptr);
        EXPECT_EQ(recover, test.recover);
        EXPECT_EQ(remove, test.remove);
    }
}

class DefaultThresholdTest : public ContainerFixture {};

constexpr char kLowThreshold[] = "MinSizeToDefrag=1048576\n";
using LowThresholdTest = Configured<ContainerFixture, kLowThreshold>;

struct Classification {
    uint32_t deletedSpace;
    uint32_t dataSize;
    ContainerDefragAction action;
};

void ExpectClassified(const std::vector<Classification>& cases)
{
    Container container;
    for (const Classification& test : cases) {
        SCOPED_TRACE(testing::Message() << test.deletedSpace << " of " << test.dataSize);
        container.m_header.deletedSpace = test.deletedSpace;
        container.m_header.dataSize = test.dataSize;
        EXPECT_EQ(container.ShouldDefrag(), test.action);
    }
}

TEST_F(DefaultThresholdTest, NoContainerIsEverCompacted)
{
    ExpectClassified({
        {0, 0, REMOVE},
        {4194304, 4194304, REMOVE},
        {4194304 - 100, 4194304, NONE},
        {1048576, 4194304, NONE},
    });
}

TEST_F(LowThresholdTest, DeadBytesFromTheThresholdOn)
{
    ExpectClassified({
        {0, 0, REMOVE},
        {1048575, 4194304, NONE},
        {1048576, 4194304, DEFRAG},
        {4194303, 4194304, DEFRAG},
        {4194304, 4194304, REMOVE},
        {0, 4194304, NONE},
    });
}

}  // namespace
}  // namespace Dedupe
