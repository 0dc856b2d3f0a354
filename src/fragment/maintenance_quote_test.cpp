// Block deletion with quote tests and the disk snap sizes, over images whose
// block maps name chosen owners, on a file-system repository. The spy
// backend records which objects the deletions ask for.
#include "maintenance_manager.h"

#include "fragment_snap_test_util.h"
#include "maintenance_test_util.h"
#include "snap_def.h"
#include "test_image_util.h"

#include <gtest/gtest.h>

#include <boost/uuid/uuid_io.hpp>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// kDeleted is the snap whose blocks are deleted and kPrev and kNext are its neighbours. kAbsent is
// never written or opened, so it drives the undecided and not-found paths.
const boost::uuids::uuid kDeleted = Uuid("a0000000-0000-4000-8000-00000000000d");
const boost::uuids::uuid kPrev = Uuid("a0000000-0000-4000-8000-00000000000a");
const boost::uuids::uuid kNext = Uuid("a0000000-0000-4000-8000-00000000000b");
const boost::uuids::uuid kAbsent = Uuid("a0000000-0000-4000-8000-0000000000ff");

class QuoteTest : public MaintenanceFixture {
protected:
    // Close is repeated for each key until it stops succeeding, so every reference left on a snap
    // is dropped before the base fixture clears the repository, not only the one from Open.
    void TearDown() override
    {
        // Every snap a test left registered, with its backend handle.
        for (const auto& key : m_opened) {
            while (m_manager.Close(Repo(), key.first, FILE_CLOSE_STATUS_FINISH, nullptr, nullptr, key.second) ==
                   BACKEND_SUCCESS) {
            }
        }
        MaintenanceFixture::TearDown();
    }
    // Writes an image whose block map for each listed disk follows that disk's owner string, in
    // the given layout.
    void WriteImage(const boost::uuids::uuid& snapId,
                    const std::vector<std::pair<boost::uuids::uuid, std::string>>& disks,
                    uint16_t layout = FileSpace) const
    {
        WriteOwnersImage(m_handle, Repo(), snapId, disks, layout);
    }
    void Open(const boost::uuids::uuid& snapId, SnapRelationsInChain relation = DEFAULT_SNAP)
    {
        // A failing ASSERT here only leaves the helper; a snap is recorded for TearDown only after
        // it opened.
        ASSERT_EQ(m_manager.Open(snapId, Repo(), FileSpace, "", false, relation), BACKEND_SUCCESS);
        m_opened.emplace_back(snapId, relation);
    }
    // The deleted snap and its two neighbours, each neighbour through its
    // position copy.
    void OpenChain()
    {
        // By index, '.' is a nil owner and '0' a zero owner, as the nil block and zero block cases
        // at indices 0 and 1 show; letters are owners. The deleted map has six elements, prev's
        // five and next's seven.
        WriteImage(kPrev, {{kDisk, ".0AXD"}});
        WriteImage(kDeleted, {{kDisk, ".0ABCF"}});
        WriteImage(kNext, {{kDisk, ".0GBEHI"}});
        // The copies are written before the opens, since each neighbour relation is opened from
        // its copied file.
        ASSERT_EQ(m_manager.GenerateSnapForQuote(PREV_SNAP, Repo(), kDeleted, kPrev), BACKEND_SUCCESS);
        ASSERT_EQ(m_manager.GenerateSnapForQuote(NEXT_SNAP, Repo(), kDeleted, kNext), BACKEND_SUCCESS);
        Open(kDeleted);
        Open(kDeleted, PREV_SNAP);
        Open(kDeleted, NEXT_SNAP);
    }
    // The object name the spy is expected to record for an owner letter at an index of a disk.
    static std::string Name(char owner, uint64_t index, const boost::uuids::uuid& disk = kDisk)
    {
        return TestBlockName(OwnerId(owner), disk, index);
    }

    FragmentSnapManager m_manager;
    std::vector<std::pair<boost::uuids::uuid, SnapRelationsInChain>> m_opened;
};

// How a case fills one side: no neighbour, an opened position copy, or an id with nothing opened.
enum Neighbour { kNone, kRegistered, kUnregistered };

SNAPPOSID Position(Neighbour neighbour, SnapRelationsInChain relation)
{
    switch (neighbour) {
        case kRegistered:
            // Position copies are registered under the deleted snap's id and the relation, so
            // kDeleted, not kPrev or kNext, names a registered neighbour.
            return SNAPPOSID(kDeleted, relation);
        case kUnregistered:
            // Nothing is opened under this id, so CheckBlockQuoted finds no snap and answers
            // undecided.
            return SNAPPOSID(kAbsent, relation);
        default:
            // A nil id makes CheckBlockQuoted answer false without any lookup.
            return SNAPPOSID(kNil, relation);
    }
}

// Deleted snap ".0ABCF" between ".0AXD" and ".0GBEHI".
TEST_F(QuoteTest, DeleteBlockKeepsWhatANeighbourQuotes)
{
    OpenChain();
    const struct {
        const char* name;
        Neighbour prev;
        Neighbour next;
        uint64_t block;
        BackEndRetCode result;
        const char* deleted;  // the object name's owner letter; nullptr: none
        uint8_t bucket;
    } cases[] = {
        {"owner equal in prev, next not asked", kRegistered, kUnregistered, 2, BACKEND_SUCCESS, nullptr, 0},
        {"only next quotes", kRegistered, kRegistered, 3, BACKEND_SUCCESS, nullptr, 0},
        {"neither quotes", kRegistered, kRegistered, 4, BACKEND_SUCCESS, "C", 5},
        {"prev's disk shorter than the index", kRegistered, kRegistered, 5, BACKEND_SUCCESS, "F", 6},
        {"both neighbours nil", kNone, kNone, 2, BACKEND_SUCCESS, "A", 3},
        {"nil block", kRegistered, kRegistered, 0, BACKEND_SUCCESS, nullptr, 0},
        {"zero block", kRegistered, kRegistered, 1, BACKEND_SUCCESS, nullptr, 0},
        {"prev not registered", kUnregistered, kRegistered, 4, BACKEND_FAILURE, nullptr, 0},
        {"next not registered", kRegistered, kUnregistered, 4, BACKEND_FAILURE, nullptr, 0},
        {"past the block count: the snap's own object", kUnregistered, kUnregistered, 6, BACKEND_SUCCESS, "own", 0},
    };
    // Index 2 is A in prev and in the deleted snap, so prev quotes it and the unregistered next is
    // never asked. Index 3 is B in the deleted snap and in next. Index 4 is C against D and E, and
    // index 5 is F past prev's map and against H, so both are deleted with buckets 5 and 6.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = m_spy->Deletes().size();
        // The delete size is sampled per case, so each case checks only its own increase.
        const uint64_t sizeBefore = m_manager.GetFragmentSnap(Repo(), kDeleted, DEFAULT_SNAP)->GetDeleteSize();
        EXPECT_EQ(m_manager.DeleteBlock(Repo(), kDeleted, Position(c.prev, PREV_SNAP), Position(c.next, NEXT_SNAP),
                                        kDisk, c.block),
                  c.result);
        const auto deletes = m_spy->Deletes();
        if (c.deleted == nullptr) {
            EXPECT_EQ(deletes.size(), before);
            continue;
        }
        ASSERT_EQ(deletes.size(), before + 1);
        const bool own = std::string(c.deleted) == "own";
        // The case past the count expects a name built from kDeleted itself rather than from an
        // owner letter.
        EXPECT_EQ(deletes.back().first, own ? TestBlockName(kDeleted, kDisk, c.block) : Name(c.deleted[0], c.block));
        EXPECT_EQ(deletes.back().second, c.bucket);
        // The expected increase is 100 × (index + 1): 500 for C at index 4. The own-object path
        // adds nothing because its size is left unset.
        EXPECT_EQ(m_manager.GetFragmentSnap(Repo(), kDeleted, DEFAULT_SNAP)->GetDeleteSize() - sizeBefore,
                  own ? 0 : 100 * (c.block + 1));
    }
    // A snap never opened under DEFAULT_SNAP fails before either side is looked at.
    EXPECT_EQ(m_manager.DeleteBlock(Repo(), kAbsent, Position(kNone, PREV_SNAP), Position(kNone, NEXT_SNAP), kDisk, 2),
              BACKEND_FAILURE);
}

TEST_F(QuoteTest, DeleteBlocksDecidesTheWholeRangeBeforeOneBatch)
{
    OpenChain();
    const struct {
        const char* name;
        Neighbour prev;
        Neighbour next;
        uint64_t start;
        uint64_t count;
        bool result;
        std::vector<std::string> batch;  // empty: no batch
    } cases[] = {
        {"neighbours keep theirs", kRegistered, kRegistered, 0, 6, true, {Name('C', 4), Name('F', 5)}},
        {"no neighbours", kNone, kNone, 0, 6, true, {Name('A', 2), Name('B', 3), Name('C', 4), Name('F', 5)}},
        {"nothing left to delete", kRegistered, kRegistered, 0, 4, true, {}},
        {"no blocks", kRegistered, kRegistered, 2, 0, true, {}},
        {"range past the disk's end", kNone, kNone, 4, 3, false, {}},
        {"neighbour not registered", kRegistered, kUnregistered, 0, 6, false, {}},
    };
    // With both neighbours, indices 0 to 5 leave only C4 and F5, in index order; with none, A2 and
    // B3 join them. Indices 0 to 3 with neighbours leave nothing, so no batch is sent. The range
    // from 4 fails at index 6, and the unregistered next fails at index 3. Neither failure sends a
    // batch, though earlier indices were deletable.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = m_spy->Batches().size();
        EXPECT_EQ(m_manager.DeleteBlocks(Repo(), kDeleted, Position(c.prev, PREV_SNAP), Position(c.next, NEXT_SNAP),
                                         kDisk, c.start, c.count),
                  c.result);
        const auto batches = m_spy->Batches();
        if (c.batch.empty()) {
            EXPECT_EQ(batches.size(), before);
            continue;
        }
        ASSERT_EQ(batches.size(), before + 1);
        EXPECT_EQ(batches.back().names, c.batch);
        // 3 is what these file-space images give as their snap version.
        EXPECT_EQ(batches.back().snapVersion, 3);
    }
    // The range path never uses the single-block delete.
    EXPECT_EQ(m_spy->Deletes().size(), 0U);
}

TEST_F(QuoteTest, DeleteBlocksOfADeduplicatedSnapNamesVersionOne)
{
    // The aborted open loads the deduplicated header on the file-space
    // engine: it does not compare the stored layout.
    WriteImage(kDeleted, {{kDisk, "AB"}}, DeDupe);
    ASSERT_EQ(m_manager.OpenForAborted(kDeleted, Repo(), FileSpace, ""), BACKEND_SUCCESS);
    m_opened.emplace_back(kDeleted, DEFAULT_SNAP);
    // With no neighbours both owners, A at 0 and B at 1, go in one batch.
    EXPECT_TRUE(m_manager.DeleteBlocks(Repo(), kDeleted, Position(kNone, PREV_SNAP), Position(kNone, NEXT_SNAP), kDisk,
                                       0, 2));
    ASSERT_EQ(m_spy->Batches().size(), 1U);
    // A deduplicating layout forces version 1 whatever version the header holds.
    EXPECT_EQ(m_spy->Batches()[0].snapVersion, 1);
}

TEST_F(QuoteTest, PositionCopies)
{
    WriteImage(kPrev, {{kDisk, "AB"}});
    WriteImage(kDeleted, {{kDisk, "ABC"}});
    const std::string own = FragmentSnap::GetFileName(Repo(), kDeleted, SNAP);
    const std::string ownBytes = ReadWholeFile(own);
    const std::string copy = FragmentSnap::GetSnapPosFileName(Repo(), kDeleted, PREV_SNAP);

    // The snap's own file is never a position copy.
    for (const auto relation : {DEFAULT_SNAP, static_cast<SnapRelationsInChain>(3)}) {
        // Any relation other than PREV_SNAP or NEXT_SNAP fails in both methods before a file is
        // named, and the own file keeps its bytes.
        EXPECT_EQ(m_manager.GenerateSnapForQuote(relation, Repo(), kDeleted, kPrev), BACKEND_FAILURE);
        EXPECT_EQ(m_manager.DeleteSnapForQuote(relation, Repo(), kDeleted), BACKEND_FAILURE);
        EXPECT_EQ(ReadWholeFile(own), ownBytes);
    }
    // No neighbour: nothing to copy.
    EXPECT_EQ(m_manager.GenerateSnapForQuote(PREV_SNAP, Repo(), kDeleted, kNil), BACKEND_SUCCESS);
    // Success with a nil neighbour still writes no copy.
    EXPECT_FALSE(std::filesystem::exists(copy));
    // A neighbour without a snap file.
    EXPECT_EQ(m_manager.GenerateSnapForQuote(PREV_SNAP, Repo(), kDeleted, kAbsent), BACKEND_FAILURE);
    EXPECT_FALSE(std::filesystem::exists(copy));

    EXPECT_EQ(m_manager.GenerateSnapForQuote(PREV_SNAP, Repo(), kDeleted, kPrev), BACKEND_SUCCESS);
    // The copy is byte for byte the neighbour's own snap file.
    EXPECT_EQ(ReadWholeFile(copy), ReadWholeFile(FragmentSnap::GetFileName(Repo(), kPrev, SNAP)));
    EXPECT_EQ(m_manager.DeleteSnapForQuote(PREV_SNAP, Repo(), kDeleted), BACKEND_SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(copy));
    // A second delete of the copy, already gone, still succeeds.
    EXPECT_EQ(m_manager.DeleteSnapForQuote(PREV_SNAP, Repo(), kDeleted), BACKEND_SUCCESS);
    // Neither copying nor deleting changed the deleted snap's own file.
    EXPECT_EQ(ReadWholeFile(own), ownBytes);
}

TEST_F(QuoteTest, DiskSnapSizes)
{
    const struct {
        const char* name;
        std::string current;
        std::string previous;  // empty: no previous snap
        uint64_t size;
    } cases[] = {
        {"owners (nil,X,Y) after (nil,X,Z)", ".XY", ".XZ", 4},
        {"no previous snap: zero blocks count", ".X0Y", "", 12},
        {"every owner as before", "X0Y", "X0Y", 0},
        {"a zero block that was data", "X0", "XY", 4},
        {"previous disk shorter", "XXYZ", "XX", 8},
    };
    // Only kDisk's entry is replaced: the 999 placeholder is overwritten, while kDiskB, which has
    // no map in these images, keeps its 7. With a previous snap, one differing index gives 4 and
    // two extra indices give 8.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteImage(kDeleted, {{kDisk, c.current}});
        if (!c.previous.empty()) {
            WriteImage(kPrev, {{kDisk, c.previous}});
        }
        std::map<boost::uuids::uuid, uint64_t> sizes = {{kDisk, 999}, {kDiskB, 7}};
        EXPECT_EQ(m_manager.ComputeDiskSnapSize(kDeleted, c.previous.empty() ? kNil : kPrev, Repo(), FileSpace, "",
                                                sizes),
                  BACKEND_SUCCESS);
        EXPECT_EQ(sizes, (std::map<boost::uuids::uuid, uint64_t>{{kDisk, c.size}, {kDiskB, 7}}));
        // The test expects the computation to leave neither snap registered afterwards.
        EXPECT_EQ(m_manager.GetFragmentSnap(Repo(), kDeleted, DEFAULT_SNAP), nullptr);
        EXPECT_EQ(m_manager.GetFragmentSnap(Repo(), kPrev, DEFAULT_SNAP), nullptr);
    }

    std::map<boost::uuids::uuid, uint64_t> sizes;
    // A nil current id fails, and an id with no file on either side gives BACKEND_NOT_EXIST; none
    // of these calls writes into sizes.
    EXPECT_EQ(m_manager.ComputeDiskSnapSize(kNil, kPrev, Repo(), FileSpace, "", sizes), BACKEND_FAILURE);
    EXPECT_EQ(m_manager.ComputeDiskSnapSize(kAbsent, kNil, Repo(), FileSpace, "", sizes), BACKEND_NOT_EXIST);
    EXPECT_EQ(m_manager.ComputeDiskSnapSize(kDeleted, kAbsent, Repo(), FileSpace, "", sizes), BACKEND_NOT_EXIST);
    EXPECT_TRUE(sizes.empty());
    EXPECT_EQ(m_manager.GetFragmentSnap(Repo(), kDeleted, DEFAULT_SNAP), nullptr);
}

TEST_F(QuoteTest, DiskSnapSizeFailingOnTheSecondDiskKeepsTheFirstAndClosesBoth)
{
    WriteImage(kDeleted, {{kDisk, "XY"}, {kDiskB, "XY"}});
    WriteImage(kPrev, {{kDisk, "XZ"}, {kDiskB, "XZ"}});
    // The previous snap is open already with its first disk's map loaded;
    // then its file goes, so that its second disk cannot be read.
    Open(kPrev);
    BlockElement element;
    ASSERT_EQ(m_manager.GetFragmentSnap(Repo(), kPrev, DEFAULT_SNAP)->GetBlockElement(kDisk, 0, element),
              BACKEND_SUCCESS);
    std::filesystem::remove(FragmentSnap::GetFileName(Repo(), kPrev, SNAP));

    std::map<boost::uuids::uuid, uint64_t> sizes;
    EXPECT_EQ(m_manager.ComputeDiskSnapSize(kDeleted, kPrev, Repo(), FileSpace, "", sizes), BACKEND_FAILURE);
    // The first disk's size, 4 for its one differing index, stays in the map although the call
    // fails.
    EXPECT_EQ(sizes, (std::map<boost::uuids::uuid, uint64_t>{{kDisk, 4}}));
    EXPECT_EQ(m_manager.GetFragmentSnap(Repo(), kDeleted, DEFAULT_SNAP), nullptr);
    // The previous snap's reference from before the call is the only one.
    EXPECT_EQ(m_manager.Close(Repo(), kPrev, FILE_CLOSE_STATUS_FINISH, nullptr, nullptr, DEFAULT_SNAP),
              BACKEND_SUCCESS);
    EXPECT_EQ(m_manager.GetFragmentSnap(Repo(), kPrev, DEFAULT_SNAP), nullptr);
}

}  // namespace
