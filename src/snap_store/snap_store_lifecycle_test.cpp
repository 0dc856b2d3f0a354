// Creating, opening and closing snaps through the store, over a repository
// in a temporary directory.
#include "snap_store.h"

#include "repo_layout.h"
#include "snap_store_test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <list>
#include <string>

namespace {

// A fixed id for creations that ask for a given id; the table test below rewrites its last byte
// for each case.
const boost::uuids::uuid kGiven = Uuid("c0ffee00-0000-4000-8000-000000000001");
const boost::uuids::uuid kDiskA = Uuid("d15c0000-0000-4000-8000-00000000000a");
const boost::uuids::uuid kDiskB = Uuid("d15c0000-0000-4000-8000-00000000000b");
// Two disks, so every snap created from this list reports a disk count of 2.
const std::list<DiskInfo> kDisks{DiskInfo(3, kDiskA), DiskInfo(2, kDiskB)};

using LifecycleTest = StoreFixture;

// The number of disks the store reports for a snap; -1 when it is not
// registered.
int DiskCount(SnapStore& store, const boost::uuids::uuid& id)
{
    std::list<DiskInfo> disks;
    // Any non-zero answer counts as unregistered, and the store gives one for an id it has not
    // registered.
    return store.GetDisksInfo(id, disks) == 0 ? static_cast<int>(disks.size()) : -1;
}

TEST_F(LifecycleTest, CreateWithoutPreviousSnapMakesAFullRegisteredSnap)
{
    // Runs once with a nil id, which the store must replace with a fresh one, and once with
    // kGiven, which it must keep.
    for (const boost::uuids::uuid& requested : {kNil, kGiven}) {
        boost::uuids::uuid id = requested;
        SnapType kind = Incremental;
        // After the kind: CRC on, no chain-size output, size update on, write version 3. With a
        // nil previous id the requested Incremental must come back as Full.
        EXPECT_EQ(m_store->CreateNew(kDisks, id, kNil, TaskID(), kind, true, nullptr, true, 3, SnapCommParams()), 0);
        EXPECT_EQ(kind, Full);
        EXPECT_FALSE(id.is_nil());
        if (!requested.is_nil()) {
            EXPECT_EQ(id, requested);
        }
        uint8_t prevVersion = 0;
        EXPECT_EQ(m_store->GetPrevSnapVersion(id, prevVersion), SUCCESS);
        // 255 is what the store reports as the previous version of a snap that has none.
        EXPECT_EQ(prevVersion, 255);
        EXPECT_EQ(DiskCount(*m_store, id), 2);
        EXPECT_TRUE(Exists(SnapFile(id)));
        EXPECT_TRUE(Exists(RepoLayout::BackupProgressName(Repo(), id)));
        EXPECT_TRUE(Detail().empty());
        EXPECT_EQ(CloseSnap(id, false), SUCCESS);
    }
}

TEST_F(LifecycleTest, CreateRefusesAnIdThatIsAlreadyOpen)
{
    const boost::uuids::uuid id = CreateSnap(kDisks);
    boost::uuids::uuid again = id;
    SnapType kind = Full;
    // A second creation with the id of an open snap is refused with -1 and adds no reference, so
    // the single close below frees the snap.
    EXPECT_EQ(m_store->CreateNew(kDisks, again, kNil, TaskID(), kind, true, nullptr, true, 3, SnapCommParams()), -1);
    EXPECT_EQ(DiskCount(*m_store, id), 2);
    EXPECT_EQ(CloseSnap(id, false), SUCCESS);
    EXPECT_EQ(DiskCount(*m_store, id), -1);
}

// The kind a creation decides from the layout, the previous snap's version
// and the version to write.
TEST_F(LifecycleTest, CreateDecidesTheKindFromThePreviousSnap)
{
    // kMissing names an id that has no image, and kV2 and kV3 name a previous snap written with
    // version 2 or 3.
    enum Prev { kNone, kMissing, kV2, kV3 };
    const struct {
        BackendType type;
        Prev prev;
        uint64_t writeVersion;
        SnapType requested;
        SnapType decided;
        int result;
        const char* detail;   // of a refusal
        const char* warning;  // why the kind became Full, when the previous snap made it
    } cases[] = {
        {FileSpace, kNone, 3, Incremental, Full, 0, "", nullptr},
        {FileSpace, kMissing, 3, Incremental, Full, 0, "",
         "Failed Open previous Snap, with continue with FULL backup."},
        {FileSpace, kV2, 3, Incremental, Incremental, 0, "", nullptr},
        {FileSpace, kV3, 3, Incremental, Incremental, 0, "", nullptr},
        {FileSpaceCompressed, kV2, 3, Incremental, Full, 0, "",
         "compress not support V2-->V3, with continue with FULL backup."},
        {FileSpaceCompressed, kV2, 2, Incremental, Incremental, 0, "", nullptr},
        {FileSpaceCompressed, kV3, 3, Incremental, Incremental, 0, "", nullptr},
        {FileSpace, kV3, 2, Incremental, Incremental, -1, "not support snap high version to lower", nullptr},
        {FileSpace, kV3, 1, Incremental, Incremental, -1, "not support snap high version to lower", nullptr},
        {FileSpace, kV3, 2, Full, Full, 0, "", nullptr},
        {FileSpaceCompressed, kV3, 1, Full, Full, 0, "", nullptr},
    };
    // Each case gets its own id through the last byte, so the files a refused creation leaves
    // behind cannot meet a later case.
    uint8_t caseNumber = 0;
    for (const auto& c : cases) {
        // A fresh store per case starts with no registrations, while the repository directory and
        // its files stay shared.
        SnapStore store;
        store.Init(Repo(), c.type, "");
        boost::uuids::uuid prevId = kNil;
        if (c.prev == kMissing) {
            prevId = Uuid("00000000-0000-4000-8000-0000000000ff");
        } else if (c.prev != kNone) {
            prevId = CreateSnap(kDisks, c.prev == kV2 ? 2 : 3, kNil, &store);
            // Saved to disk with operate type 2, which requests no chain-size revision.
            ASSERT_EQ(CloseSnap(prevId, true, 2, &store), SUCCESS);
        }

        boost::uuids::uuid id = kGiven;
        // The first case writes 1, which gives kGiven itself; the second ends in 02, and so on.
        id.data[15] = ++caseNumber;
        const boost::uuids::uuid requestedId = id;
        SnapType kind = c.requested;
        const int rv =
            store.CreateNew(kDisks, id, prevId, TaskID(), kind, true, nullptr, true, c.writeVersion, SnapCommParams());
        // Enum values print as integers, so a failing case is labelled by its type, previous kind,
        // write version and requested kind.
        const std::string label = std::to_string(c.type) + "/" + std::to_string(c.prev) + "/" +
                                  std::to_string(c.writeVersion) + "/" + std::to_string(c.requested);
        EXPECT_EQ(rv, c.result) << label;
        EXPECT_EQ(kind, c.decided) << label;
        if (rv != 0) {
            EXPECT_EQ(Detail(), c.detail) << label;
        }
        if (c.warning != nullptr) {
            EXPECT_TRUE(Logged("WARN", "SnapStore", c.warning)) << label;
        }
        if (rv == 0) {
            EXPECT_EQ(DiskCount(store, id), 2) << label;
            EXPECT_EQ(CloseSnap(id, false, 2, &store), SUCCESS) << label;
        } else {
            // Refused: nothing registered; the files written stay.
            EXPECT_TRUE(Exists(SnapFile(requestedId))) << label;
            EXPECT_EQ(DiskCount(store, requestedId), -1) << label;
        }
    }
}

TEST_F(LifecycleTest, OpenAndCloseCountReferencesAndReviseTheChainSizeForTypesZeroAndOne)
{
    const boost::uuids::uuid id = CreateSnap(kDisks);
    ASSERT_EQ(CloseSnap(id, true), SUCCESS);
    const std::string idText = boost::uuids::to_string(id);

    // Types 0 and 1 record one revision for each successful close and type 2 records none; the
    // failing third close records nothing.
    for (const uint32_t operateType : {0u, 1u, 2u}) {
        const size_t before = m_backend->Revisions().size();
        ASSERT_EQ(m_store->Open(id, true, nullptr, "", 1, 0), SUCCESS);
        ASSERT_EQ(m_store->Open(id, true, nullptr, "", 1, 0), SUCCESS);
        EXPECT_EQ(DiskCount(*m_store, id), 2);

        EXPECT_EQ(CloseSnap(id, false, operateType), SUCCESS);
        EXPECT_EQ(DiskCount(*m_store, id), 2) << "the first close keeps the snap";
        EXPECT_EQ(CloseSnap(id, false, operateType), SUCCESS);
        EXPECT_EQ(DiskCount(*m_store, id), -1) << "the second close frees it";
        // A close of an id that is no longer registered fails with the generic detail.
        EXPECT_EQ(CloseSnap(id, false, operateType), FAILURE);
        EXPECT_EQ(Detail(), "Internal error");

        const auto revisions = m_backend->Revisions();
        // Two successful closes per round, so two revisions for types 0 and 1.
        const size_t asked = operateType <= 1 ? 2 : 0;
        ASSERT_EQ(revisions.size(), before + asked) << operateType;
        for (size_t i = before; i < revisions.size(); ++i) {
            // Every revision carries the operate type and the snap id as text.
            EXPECT_EQ(revisions[i], std::make_pair(operateType, idText));
        }
    }
}

TEST_F(LifecycleTest, AFailedRevisionAtTheLastCloseStillReleasesTheSnap)
{
    const boost::uuids::uuid id = CreateSnap(kDisks);
    ASSERT_EQ(CloseSnap(id, true), SUCCESS);
    ASSERT_EQ(m_store->Open(id, true, nullptr, "", 1, 0), SUCCESS);
    // From here every backend revision fails, so the last close reports FAILURE.
    m_backend->FailRevisions(true);
    EXPECT_EQ(CloseSnap(id, false, 0), FAILURE);
    // The failure still removed the registration.
    EXPECT_EQ(DiskCount(*m_store, id), -1);
    m_backend->FailRevisions(false);
    // Its handle was closed: the image opens and closes cleanly again.
    EXPECT_EQ(m_store->Open(id, true, nullptr, "", 1, 0), SUCCESS);
    EXPECT_EQ(CloseSnap(id, false, 0), SUCCESS);
}

TEST_F(LifecycleTest, OpenOfAMissingImageRegistersNothing)
{
    // Nothing was registered, so the failed open must not leave a reference behind.
    EXPECT_EQ(m_store->Open(kGiven, true, nullptr, "", 1, 0), DOES_NOT_EXIST);
    EXPECT_EQ(DiskCount(*m_store, kGiven), -1);
    EXPECT_FALSE(Detail().empty());
}

TEST_F(LifecycleTest, RedoRestoreWithoutProgressFileRegistersTheSnap)
{
    const boost::uuids::uuid id = CreateSnap(kDisks);
    ASSERT_EQ(CloseSnap(id, true), SUCCESS);

    // Registers the snap and counts a reference even though it answers PROGRESS_DOES_NOT_EXIST.
    EXPECT_EQ(m_store->OpenForRedoRestore(id, nullptr, "task-1"), PROGRESS_DOES_NOT_EXIST);
    EXPECT_EQ(DiskCount(*m_store, id), 2);
    EXPECT_EQ(m_store->OpenForRedoRestore(id, nullptr, "task-1"), PROGRESS_DOES_NOT_EXIST);
    // The second call raised the count all the same: two closes end it.
    EXPECT_EQ(CloseSnap(id, false), SUCCESS);
    EXPECT_EQ(DiskCount(*m_store, id), 2);
    EXPECT_EQ(CloseSnap(id, false), SUCCESS);
    EXPECT_EQ(DiskCount(*m_store, id), -1);
}

// A further open of a registered snap only counts the reference, reading no
// file, unless it is a restore, which loads the task's progress.
TEST_F(LifecycleTest, ARegisteredSnapLoadsProgressOnlyForARestore)
{
    const boost::uuids::uuid id = CreateSnap(kDisks);
    ASSERT_EQ(CloseSnap(id, true), SUCCESS);
    ASSERT_EQ(m_store->Open(id, true, nullptr, "", 1, 0), SUCCESS);
    // With the image gone, only the existing registration can satisfy the next open.
    ASSERT_TRUE(std::filesystem::remove(SnapFile(id)));
    EXPECT_EQ(m_store->Open(id, true, nullptr, "", 1, 0), SUCCESS);
    EXPECT_TRUE(Detail().empty());
    // A restore of the registered snap reads the task's progress file.
    EXPECT_EQ(m_store->Open(id, true, nullptr, "task-1", 1, 4), PROGRESS_DOES_NOT_EXIST);
    // Three references need three closes, and the last one frees the snap.
    for (int open = 3; open > 0; --open) {
        EXPECT_EQ(DiskCount(*m_store, id), 2) << open;
        EXPECT_EQ(CloseSnap(id, false), SUCCESS) << open;
    }
    EXPECT_EQ(DiskCount(*m_store, id), -1);
}

TEST_F(LifecycleTest, TaskIdsThatNameOtherPathsAreRefusedBeforeAnyFileIsRead)
{
    const boost::uuids::uuid id = CreateSnap(kDisks);
    ASSERT_EQ(CloseSnap(id, true), SUCCESS);
    // An empty id, and ids that contain a separator or a parent reference.
    for (const std::string task : {"", "../x", "a/b", ".."}) {
        EXPECT_EQ(m_store->OpenForRedoRestore(id, nullptr, task), FAILURE) << task;
        // Task state 3 needs the task's file, so the id is checked first and nothing is
        // registered.
        EXPECT_EQ(m_store->Open(id, true, nullptr, task, 1, 3), FAILURE) << task;
        EXPECT_EQ(DiskCount(*m_store, id), -1) << task;
    }
    // Task states that name no file accept any text.
    EXPECT_EQ(m_store->Open(id, true, nullptr, "../x", 1, 0), SUCCESS);
    EXPECT_EQ(CloseSnap(id, false), SUCCESS);
}

}  // namespace
