// Chain-aware deletion over a temporary repository.
#include "snap.h"

#include "repo_layout.h"
#include "snap_test_util.h"

#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>

#include <list>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

const uint64_t kBlocks = 7;

class SnapDeleteTest : public SnapFixture {
protected:
    // A snap of one disk (from `prev` when given) whose listed blocks are
    // written: a size of 0 writes a zero block, any other size that many
    // bytes of data. Closed with saving; its id is returned.
    boost::uuids::uuid MakeSnap(const std::map<uint64_t, uint32_t>& blocks, const boost::uuids::uuid* prev = nullptr,
                                uint64_t version = 3)
    {
        std::unique_ptr<Snap> prevSnap;
        if (prev != nullptr) {
            EXPECT_EQ(Snap::Open(*prev, Repo(), FileSpace, prevSnap, "t", nullptr, 0, "", false), SUCCESS);
        }
        std::unique_ptr<Snap> snap =
            Snap::CreateNew({DiskInfo(kBlocks, kDisk)}, Repo(), FileSpace, "t", true, nullptr, prevSnap.get(),
                            version, boost::uuids::uuid{}, false, SnapCommParams());
        EXPECT_NE(snap, nullptr);
        for (const auto& block : blocks) {
            std::vector<char> data(block.second == 0 ? 4096 : block.second, block.second == 0 ? 0 : 'd');
            BlockInfo info;
            info.blockId = block.first;
            info.blockDataBuffer = data.data();
            info.bufferSize = static_cast<uint32_t>(data.size());
            EXPECT_EQ(snap->WriteBlock(kDisk, info, {}, boost::uuids::uuid{}, false), 0);
        }
        const boost::uuids::uuid id = snap->GetSnapId();
        EXPECT_EQ(Snap::Close(std::move(snap), true, nullptr, nullptr, SnapCommParams()), SUCCESS);
        if (prevSnap != nullptr) {
            Snap::Close(std::move(prevSnap), false, nullptr, nullptr, SnapCommParams());
        }
        return id;
    }
    std::unique_ptr<Snap> OpenSnap(boost::uuids::uuid id)
    {
        std::unique_ptr<Snap> snap;
        EXPECT_EQ(Snap::Open(id, Repo(), FileSpace, snap, "t", nullptr, 0, "", false), SUCCESS);
        return snap;
    }
    std::string ObjectOf(boost::uuids::uuid owner, uint64_t index, boost::uuids::uuid disk) const
    {
        std::string name;
        Snap::GetBlockName(owner, disk, index, name);
        return name;
    }
    bool Stored(boost::uuids::uuid owner, uint64_t index, boost::uuids::uuid disk = kDisk)
    {
        const int32_t handle = OpenRepoHandle();
        const bool stored = m_backend->CheckObject(handle, ObjectOf(owner, index, disk), 0) == BACKEND_SUCCESS;
        uint64_t total = 0;
        uint64_t task = 0;
        m_backend->CloseHandle(handle, total, task);
        return stored;
    }
    // The side files the creation road writes besides the snap file.
    void AddDescriptionFiles(boost::uuids::uuid id) const
    {
        const std::string text = to_string(id);
        for (const std::string& name : {ImageFileBaseName(text, RepoLayout::ImageFile::Ovf), ImageFileBaseName(text, RepoLayout::ImageFile::DisksOvf),
                                        ImageFileBaseName(text, RepoLayout::ImageFile::OvfCrc),
                                        ImageFileBaseName(text, RepoLayout::ImageFile::DisksOvfCrc)}) {
            WriteWholeFile(SnapsDir() + name, "x");
        }
    }
};

// The ownership decision with both neighbours loaded. The chain on one
// disk of 7 blocks (P previous, S deleted, N next):
//   block   0    1     2    3    4    5    6
//   P       -    -     -    -    P    P    P
//   S       -    zero  S    S    P    S    P
//   N       -    zero  S    N    P    S    N
TEST_F(SnapDeleteTest, DecisionTable)
{
    const boost::uuids::uuid p = MakeSnap({{4, 100}, {5, 100}, {6, 100}});
    const boost::uuids::uuid s = MakeSnap({{1, 0}, {2, 200}, {3, 300}, {5, 500}}, &p);
    const boost::uuids::uuid n = MakeSnap({{3, 100}, {6, 100}}, &s);
    const struct {
        const char* row;
        uint64_t block;
        bool aborted;
        bool deletable;
        uint64_t sizeAdded;
        bool invalidSnap;
    } cases[] = {
        {"never written", 0, false, false, 0, true},
        {"zero block", 1, false, false, 0, false},
        {"next names the owner", 2, false, false, 0, false},
        {"previous names the owner", 6, false, false, 0, false},
        {"nobody else names it", 3, false, true, 300, false},
        {"aborted, own block", 3, true, true, 300, false},
        {"aborted, another image's block", 6, true, false, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        std::unique_ptr<Snap> snap = OpenSnap(s);
        ASSERT_NE(snap, nullptr);
        ASSERT_TRUE(snap->LoadSnaps(p, n, nullptr));
        if (c.aborted) {
            // An aborted deletion whose journal cannot be read deletes nothing.
            m_backend->FailOnPath(FaultBackend::kOpen, "journalBitMap", BACKEND_FAILURE);
            ASSERT_FALSE(snap->DeleteAborted(true));
            m_backend->Clear();
        }
        BackendSS::CleanErrMessage();
        EXPECT_EQ(snap->ShouldDeleteBlock(kDisk, c.block, boost::uuids::uuid{}), c.deletable);
        EXPECT_EQ(snap->GetShouldDeleteSize(), c.sizeAdded);
        EXPECT_EQ(Detail() == "invalid snap", c.invalidSnap);
    }
    // A given owner decides instead of the recorded one.
    std::unique_ptr<Snap> snap = OpenSnap(s);
    ASSERT_TRUE(snap->LoadSnaps(p, n, nullptr));
    EXPECT_FALSE(snap->ShouldDeleteBlock(kDisk, 5, p));  // P names itself at block 5
    EXPECT_TRUE(snap->ShouldDeleteBlock(kDisk, 4, s));   // nobody names S at block 4
    EXPECT_EQ(snap->GetShouldDeleteSize(), 100u);       // the size recorded in S's own map
}

// Blocks outside the snap select nothing and add no disk.
TEST_F(SnapDeleteTest, UnknownDisksAndIndexes)
{
    const boost::uuids::uuid s = MakeSnap({{2, 200}});
    std::unique_ptr<Snap> snap = OpenSnap(s);
    ASSERT_TRUE(snap->LoadSnaps(boost::uuids::uuid{}, boost::uuids::uuid{}, nullptr));
    EXPECT_FALSE(snap->ShouldDeleteBlock(kOtherDisk, 2, boost::uuids::uuid{}));
    EXPECT_FALSE(snap->ShouldDeleteBlock(kDisk, kBlocks, boost::uuids::uuid{}));
    EXPECT_EQ(snap->DeleteBlock(kOtherDisk, 2, boost::uuids::uuid{}), FAILURE);
    EXPECT_EQ(snap->DeleteBlock(kDisk, kBlocks, s), FAILURE);
    uint8_t version = 3;
    EXPECT_FALSE(snap->DeleteBlocks(kOtherDisk, {2}, version, boost::uuids::uuid{}));
    EXPECT_FALSE(snap->DeleteBlocks(kDisk, {2, kBlocks}, version, boost::uuids::uuid{}));
    EXPECT_EQ(snap->GetShouldDeleteSize(), 0u);
    EXPECT_EQ(snap->GetDisksMap().size(), 1u);
    EXPECT_TRUE(Stored(s, 2));
}

TEST_F(SnapDeleteTest, NeighbourLoadFailures)
{
    const boost::uuids::uuid s = MakeSnap({{2, 200}});
    const boost::uuids::uuid missing = Uuid("0d6b4f7e-4c1f-4a36-9d57-2b7d1f0f6a11");
    std::unique_ptr<Snap> snap = OpenSnap(s);
    LoadSnapResult result{SUCCESS, boost::uuids::uuid{}};
    EXPECT_FALSE(snap->LoadSnaps(s, missing, &result));
    EXPECT_EQ(result.resultCode, DOES_NOT_EXIST);
    EXPECT_EQ(result.snapId, missing);
    result = {SUCCESS, boost::uuids::uuid{}};
    EXPECT_FALSE(snap->LoadSnaps(missing, boost::uuids::uuid{}, &result));
    EXPECT_EQ(result.snapId, missing);
    // A neighbour's file does not change how the snap reads its own, also
    // when it loads and is of another version.
    EXPECT_EQ(snap->GetReadSnapVersion(), 3);
    result = {SUCCESS, boost::uuids::uuid{}};
    EXPECT_TRUE(snap->LoadSnaps(boost::uuids::uuid{}, boost::uuids::uuid{}, &result));
    EXPECT_TRUE(result.snapId.is_nil());
    const boost::uuids::uuid older = MakeSnap({{2, 200}}, nullptr, 2);
    EXPECT_TRUE(snap->LoadSnaps(older, boost::uuids::uuid{}, nullptr));
    EXPECT_EQ(snap->GetReadSnapVersion(), 3);
}

// The road of the exported delete: every block tested and deleted, then the
// metadata, then a close without saving: nothing of the image is left.
TEST_F(SnapDeleteTest, ExportedRoad)
{
    const boost::uuids::uuid s = MakeSnap({{0, 1000}, {1, 0}, {3, 3000}});
    AddDescriptionFiles(s);
    ASSERT_FALSE(ObjectFiles().empty());
    std::unique_ptr<Snap> snap = OpenSnap(s);
    ASSERT_TRUE(snap->LoadSnaps(boost::uuids::uuid{}, boost::uuids::uuid{}, nullptr));
    for (const auto& disk : snap->GetDisksMap()) {
        for (uint64_t i = 0; i < disk.second->_GetSize(); ++i) {
            if (snap->ShouldDeleteBlock(disk.first, i, boost::uuids::uuid{})) {
                EXPECT_EQ(snap->DeleteBlock(disk.first, i, boost::uuids::uuid{}), SUCCESS) << i;
            }
        }
    }
    EXPECT_EQ(snap->GetShouldDeleteSize(), 4000u);
    EXPECT_TRUE(ObjectFiles().empty());
    // Deleting a block whose object is gone is no failure.
    EXPECT_EQ(snap->DeleteBlock(kDisk, 0, boost::uuids::uuid{}), SUCCESS);
    uint64_t chainSize = 12345;
    EXPECT_TRUE(Snap::DeleteSnapMD(s, Repo(), FileSpace, &chainSize));
    EXPECT_NE(chainSize, 12345u);
    WriteWholeFile(RepoLayout::BackupProgressName(Repo(), s), "p");
    WriteWholeFile(RepoLayout::BackupProgressName(Repo(), s) + RepoLayout::kCrcSuffix, "c");
    EXPECT_EQ(Snap::Close(std::move(snap), false, nullptr, nullptr, SnapCommParams()), SUCCESS);
    EXPECT_TRUE(SnapDirFiles().empty());
}

TEST_F(SnapDeleteTest, MetadataDeletionFailures)
{
    const boost::uuids::uuid s = MakeSnap({});
    AddDescriptionFiles(s);
    const std::string id = to_string(s);
    // A missing file is no failure; another failure stops the deletion and
    // the chain size is still reported.
    std::filesystem::remove(RepoLayout::ImageFileName(Repo(), id, RepoLayout::ImageFile::Ovf));
    m_backend->FailOnPath(FaultBackend::kDelete, id + ".snap", BACKEND_ERROR_IO_ERROR);
    uint64_t chainSize = 12345;
    EXPECT_FALSE(Snap::DeleteSnapMD(s, Repo(), FileSpace, &chainSize));
    EXPECT_NE(chainSize, 12345u);
    EXPECT_EQ(SnapDirFiles().count(ImageFileBaseName(id, RepoLayout::ImageFile::Snap)), 1u);
    EXPECT_EQ(SnapDirFiles().count(ImageFileBaseName(id, RepoLayout::ImageFile::DisksOvf)), 0u);
    // The snap file's CRC side file failing is only logged.
    m_backend->FailOnPath(FaultBackend::kDelete, id + "_Snap", BACKEND_ERROR_IO_ERROR);
    EXPECT_TRUE(Snap::DeleteSnapMD(s, Repo(), FileSpace, nullptr));
    EXPECT_EQ(SnapDirFiles().count(ImageFileBaseName(id, RepoLayout::ImageFile::SnapCrc)), 1u);
    EXPECT_TRUE(Snap::DeleteSnapMD(s, Repo(), FileSpace, nullptr));
    EXPECT_TRUE(SnapDirFiles().empty());
}

// The snap-file road of an aborted backup without journal: exactly its own
// blocks go, and the chain size entry is removed once, after them.
TEST_F(SnapDeleteTest, AbortedWithoutJournal)
{
    m_backend->engineLog = std::make_shared<EngineLog>();
    const boost::uuids::uuid p = MakeSnap({{4, 100}, {5, 100}});
    const boost::uuids::uuid s = MakeSnap({{1, 0}, {2, 200}, {5, 500}}, &p);
    AddDescriptionFiles(s);
    std::unique_ptr<Snap> snap = OpenSnap(s);
    EXPECT_TRUE(snap->DeleteAborted(false));
    EXPECT_FALSE(Stored(s, 2));
    EXPECT_FALSE(Stored(s, 5));
    EXPECT_TRUE(Stored(p, 4));
    EXPECT_TRUE(Stored(p, 5));
    ASSERT_EQ(m_backend->engineLog->chainSizeCalls.size(), 1u);
    const EngineLog::ChainSizeCall& call = m_backend->engineLog->chainSizeCalls[0];
    EXPECT_EQ(call.snapID, to_string(s));
    EXPECT_EQ(call.taskSize, 0);
    EXPECT_TRUE(call.isRevoke);
    EXPECT_TRUE(call.isInsideSize);
    EXPECT_EQ(SnapDirFiles().count(ImageFileBaseName(to_string(s), RepoLayout::ImageFile::Snap)), 0u);
    EXPECT_EQ(SnapDirFiles().count(ImageFileBaseName(to_string(p), RepoLayout::ImageFile::Snap)), 1u);
}

// The journal road: the marked blocks go under the image's own id, found
// in the bucket the bucket choice gives, whatever the maps say. A failing
// block stops its own disk only, and keeps the journal and the metadata.
TEST_F(SnapDeleteTest, AbortedWithJournal)
{
    using Blocks = std::set<std::pair<boost::uuids::uuid, uint64_t>>;
    const struct {
        const char* row;
        Blocks written;
        Blocks marked;
        bool updateSize;
        int failDeleteAt;  // 0: none
        bool result;
        Blocks gone;
        size_t chainSizeCalls;
    } cases[] = {
        {"marked blocks go, written ones stay", {{kDisk, 1}, {kDisk, 3}, {kDisk, 6}}, {{kDisk, 1}, {kDisk, 3}},
         true, 0, true, {{kDisk, 1}, {kDisk, 3}}, 0},
        {"the chain size entry goes after the blocks", {{kDisk, 1}}, {{kDisk, 1}}, false, 0, true, {{kDisk, 1}}, 1},
        {"empty journal", {{kDisk, 1}, {kOtherDisk, 2}}, {}, true, 0, true, {}, 0},
        {"a failing block stops its own disk only",
         {{kDisk, 1}, {kDisk, 3}, {kDisk, 5}, {kOtherDisk, 2}},
         {{kDisk, 1}, {kDisk, 3}, {kDisk, 5}, {kOtherDisk, 2}},
         false, 2, false, {{kDisk, 1}, {kOtherDisk, 2}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        m_backend->engineLog = std::make_shared<EngineLog>();
        std::unique_ptr<Snap> snap =
            Snap::CreateNew({DiskInfo(kBlocks, kDisk), DiskInfo(kBlocks, kOtherDisk)}, Repo(), FileSpace, "t", true,
                            nullptr, nullptr, 3, boost::uuids::uuid{}, false, SnapCommParams());
        ASSERT_NE(snap, nullptr);
        const boost::uuids::uuid s = snap->GetSnapId();
        std::vector<char> data(4096, 'd');
        for (const auto& block : c.written) {
            BlockInfo info;
            info.blockId = block.second;
            info.blockDataBuffer = data.data();
            info.bufferSize = static_cast<uint32_t>(data.size());
            ASSERT_EQ(snap->WriteBlock(block.first, info, {}, boost::uuids::uuid{}, false), 0);
        }
        for (const auto& block : c.marked) {
            ASSERT_EQ(snap->SetBitInBlockMap(block.first, block.second), 0);
        }
        ASSERT_EQ(snap->SaveJournalFile(), SUCCESS);
        // An aborted backup: the maps on storage are those of its creation.
        snap.reset();
        AddDescriptionFiles(s);

        std::unique_ptr<Snap> aborted = OpenSnap(s);
        m_backend->engineLog->failDeleteAt = c.failDeleteAt;
        EXPECT_EQ(aborted->DeleteAborted(c.updateSize), c.result);
        for (const auto& block : c.written) {
            EXPECT_EQ(Stored(s, block.second, block.first), c.gone.count(block) == 0)
                << block.first << " " << block.second;
        }
        EXPECT_EQ(m_backend->engineLog->chainSizeCalls.size(), c.chainSizeCalls);
        const std::set<std::string> left = SnapDirFiles();
        EXPECT_EQ(Exists(RepoLayout::JournalName(Repo(), s)), !c.result);
        EXPECT_EQ(left.count(ImageFileBaseName(to_string(s), RepoLayout::ImageFile::Snap)), c.result ? 0u : 1u);
    }
}

TEST_F(SnapDeleteTest, TruncatedJournalIsRemoved)
{
    const boost::uuids::uuid s = MakeSnap({{2, 200}});
    const std::string journal = RepoLayout::JournalName(Repo(), s);
    WriteWholeFile(journal, std::string("\x01\x00\x00\x00\x07\x00", 6));
    std::unique_ptr<Snap> snap = OpenSnap(s);
    EXPECT_FALSE(snap->DeleteAborted(true));
    EXPECT_FALSE(Exists(journal));
    EXPECT_TRUE(Stored(s, 2));
    // The next attempt takes the snap-file road.
    EXPECT_TRUE(snap->DeleteAborted(true));
    EXPECT_FALSE(Stored(s, 2));
}

// One block deletion failing: the others go on, the metadata stays, and a
// second pass finishes the work.
TEST_F(SnapDeleteTest, FailureThenResume)
{
    m_backend->engineLog = std::make_shared<EngineLog>();
    const boost::uuids::uuid s = MakeSnap({{0, 100}, {2, 200}, {4, 400}});
    AddDescriptionFiles(s);
    std::unique_ptr<Snap> snap = OpenSnap(s);
    ASSERT_TRUE(snap->LoadSnaps(boost::uuids::uuid{}, boost::uuids::uuid{}, nullptr));
    m_backend->engineLog->failDeleteAt = 2;
    EXPECT_FALSE(snap->DeleteWithoutJournal(false));
    EXPECT_FALSE(Stored(s, 0));
    EXPECT_TRUE(Stored(s, 2));
    EXPECT_FALSE(Stored(s, 4));
    EXPECT_TRUE(m_backend->engineLog->chainSizeCalls.empty());
    EXPECT_EQ(SnapDirFiles().count(ImageFileBaseName(to_string(s), RepoLayout::ImageFile::Snap)), 1u);

    EXPECT_TRUE(snap->DeleteWithoutJournal(false));
    EXPECT_FALSE(Stored(s, 2));
    EXPECT_EQ(m_backend->engineLog->chainSizeCalls.size(), 1u);
    EXPECT_EQ(SnapDirFiles().count(ImageFileBaseName(to_string(s), RepoLayout::ImageFile::Snap)), 0u);
}

TEST_F(SnapDeleteTest, BatchDeletion)
{
    m_backend->engineLog = std::make_shared<EngineLog>();
    const boost::uuids::uuid s = MakeSnap({{0, 100}, {2, 200}, {4, 400}});
    std::unique_ptr<Snap> snap = OpenSnap(s);
    uint8_t version = 3;
    EXPECT_TRUE(snap->DeleteBlocks(kDisk, {0, 4}, version, boost::uuids::uuid{}));
    EXPECT_FALSE(Stored(s, 0));
    EXPECT_TRUE(Stored(s, 2));
    EXPECT_FALSE(Stored(s, 4));
    EXPECT_EQ(m_backend->engineLog->batchDeletes, 1);
    // An empty list is still one batch call.
    EXPECT_TRUE(snap->DeleteBlocks(kDisk, {}, version, boost::uuids::uuid{}));
    EXPECT_EQ(m_backend->engineLog->batchDeletes, 2);
}

}  // namespace
