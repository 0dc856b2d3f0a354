// Creation, opening, saving and closing of snaps over a temporary repository.
#include "snap.h"

#include "repo_layout.h"
#include "snap_test_util.h"

#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <set>
#include <string>
#include <vector>

namespace {

// TwoDisks lists kHighDisk first, but it sorts after kLowDisk, so the written files show whether
// sections follow id order or list order.
const boost::uuids::uuid kHighDisk = Uuid("f0000000-0000-4000-8000-000000000001");
const boost::uuids::uuid kLowDisk = Uuid("0f0e0d0c-0b0a-0908-0706-050403020100");

class SnapLifecycleTest : public SnapFixture {
protected:
    // Creates a snap in the fixture's repository, with version 3 and FileSpace unless given and no
    // previous snap by default.
    std::unique_ptr<Snap> Create(const std::list<DiskInfo>& disks, uint8_t version = 3, BackendType type = FileSpace,
                                 const SnapCommParams& params = SnapCommParams(), const Snap* prev = nullptr)
    {
        return Snap::CreateNew(disks, Repo(), type, "snap-test", true, nullptr, prev, version, boost::uuids::uuid{},
                               false, params);
    }
    std::list<DiskInfo> TwoDisks() const
    {
        return {DiskInfo(5, kHighDisk), DiskInfo(3, kLowDisk)};  // reverse byte order
    }
    std::string Id(const Snap& snap) const
    {
        return to_string(snap.GetSnapId());
    }
    // Path of the snap's main image file, whose bytes the tests read and overwrite.
    std::string SnapFile(boost::uuids::uuid id) const
    {
        return RepoLayout::ImageFileName(Repo(), id, RepoLayout::ImageFile::Snap);
    }
    // The names in SNAPS_DIR of an image's files, by the id's text.
    static std::string SnapName(const std::string& id)
    {
        return ImageFileBaseName(id, RepoLayout::ImageFile::Snap);
    }
    static std::string CrcName(const std::string& id)
    {
        return ImageFileBaseName(id, RepoLayout::ImageFile::SnapCrc);
    }
    static std::string ProgressName(const std::string& id)
    {
        return BaseName(RepoLayout::BackupProgressName("", Uuid(id)));
    }
    static std::string JournalName(const std::string& id)
    {
        return BaseName(RepoLayout::JournalName("", Uuid(id)));
    }
    // The files a snap leaves once it is saved and closed: the image and its CRC side file.
    static std::set<std::string> Saved(const std::string& id)
    {
        return {SnapName(id), CrcName(id)};
    }
    // A fresh snap also writes a backup progress file with its own CRC side file.
    static std::set<std::string> Created(const std::string& id)
    {
        return {SnapName(id), CrcName(id), ProgressName(id), ProgressName(id) + RepoLayout::kCrcSuffix};
    }
};

TEST_F(SnapLifecycleTest, CreateWritesTheSnapAndProgressFiles)
{
    std::unique_ptr<Snap> snap = Create(TwoDisks());
    ASSERT_NE(snap, nullptr);
    const std::string id = Id(*snap);
    EXPECT_EQ(SnapDirFiles(), Created(id));
    // With no previous snap, the previous version reads 255.
    EXPECT_EQ(snap->GetPrevSnapVersion(), 255);
    EXPECT_FALSE(snap->IsReadOnly());

    const std::string bytes = ReadWholeFile(SnapFile(snap->GetSnapId()));
    // A 24-byte head, then per disk a 24-byte head and 64 bytes per block: 24 + (24 + 192) + (24 +
    // 320) = 584.
    ASSERT_EQ(bytes.size(), 24u + (24 + 3 * 64) + (24 + 5 * 64));
    SnapHeadInfo head;
    memcpy(&head, bytes.data(), sizeof(head));
    EXPECT_EQ(head.diskNumber, 2u);
    EXPECT_EQ(head.snapId, snap->GetSnapId());
    EXPECT_EQ(head.snapVersion, 3);
    EXPECT_EQ(head.elementSize, 64);
    DiskHeadInfo first;
    // The low disk comes first, although TwoDisks lists it second.
    memcpy(&first, bytes.data() + 24, sizeof(first));
    EXPECT_EQ(first.diskUUID, kLowDisk);
    EXPECT_EQ(first.blockCounts, 3u);
    // New elements are all zero bytes.
    EXPECT_EQ(bytes.substr(48, 3 * 64), std::string(3 * 64, '\0'));
    DiskHeadInfo second;
    // The second disk head starts at 48 + 192 = 240, right after the first disk's three elements.
    memcpy(&second, bytes.data() + 48 + 3 * 64, sizeof(second));
    EXPECT_EQ(second.diskUUID, kHighDisk);
    // From offset 264 to the end lie the high disk's 5 × 64 = 320 zero bytes.
    EXPECT_EQ(bytes.substr(72 + 3 * 64), std::string(5 * 64, '\0'));

    // The image and the progress file must each have a matching CRC side file.
    ExpectCrcSideFile(SnapFile(snap->GetSnapId()), SnapsDir() + CrcName(id));
    ExpectCrcSideFile(SnapsDir() + ProgressName(id), SnapsDir() + ProgressName(id) + RepoLayout::kCrcSuffix);
    std::list<DiskInfo> disks;
    snap->GetDisksInfo(disks);
    ASSERT_EQ(disks.size(), 2u);
    // GetDisksInfo lists the disks in id order as well.
    EXPECT_EQ(disks.front()._GetId(), kLowDisk);
    EXPECT_EQ(Snap::Close(std::move(snap), true, nullptr, nullptr, SnapCommParams()), SUCCESS);
}

TEST_F(SnapLifecycleTest, RefusedDiskListsWriteNothing)
{
    // Each list is refused before any file is written, and each sets its own error detail.
    const struct {
        const char* label;
        std::list<DiskInfo> disks;
        const char* detail;
    } cases[] = {
        {"disk of 0 blocks", {DiskInfo(3, kLowDisk), DiskInfo(0, kHighDisk)}, "disk size is 0"},
        {"one disk twice", {DiskInfo(3, kLowDisk), DiskInfo(4, kLowDisk)}, "back up invalid disk"},
        {"too many blocks", {DiskInfo(kMaxBlocksPerDisk + 1, kLowDisk)}, "block overflowed"},
    };
    for (const auto& c : cases) {
        // Clears the previous case's detail so that Detail() shows only this case's.
        BackendSS::CleanErrMessage();
        EXPECT_EQ(Create(c.disks), nullptr) << c.label;
        EXPECT_EQ(Detail(), c.detail) << c.label;
        EXPECT_TRUE(SnapDirFiles().empty()) << c.label;
    }
    ExpectNoHandleLeft();
}

// Which files a snap leaves on storage, by the way it ends. A journal file
// and ".bak" copies are put in place before each close.
TEST_F(SnapLifecycleTest, CloseVariants)
{
    // By the table, only a created snap closed with saving removes the journal. In all four cases
    // every .bak copy and both progress files are gone after the close.
    const struct {
        const char* label;
        bool reopen;  // closed as a snap opened read-only
        bool save;
        bool journalKept;
    } cases[] = {
        {"created, closed with saving", false, true, false},
        {"created, closed without saving", false, false, true},
        {"opened, closed with saving", true, true, true},
        {"opened, closed without saving", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::unique_ptr<Snap> snap = Create(TwoDisks());
        ASSERT_NE(snap, nullptr);
        const boost::uuids::uuid snapId = snap->GetSnapId();
        const std::string id = to_string(snapId);
        if (c.reopen) {
            // Closing with saving and then reopening gives the "opened" cases a read-only snap.
            ASSERT_EQ(Snap::Close(std::move(snap), true, nullptr, nullptr, SnapCommParams()), SUCCESS);
            ASSERT_EQ(Snap::Open(snapId, Repo(), FileSpace, snap, "snap-test", nullptr, 0, "", false), SUCCESS);
            ASSERT_TRUE(snap->IsReadOnly());
        }
        // No close variant rewrites the image file; its bytes are compared after the close.
        const std::string before = ReadWholeFile(SnapFile(snapId));
        using RepoLayout::kBakSuffix;
        using RepoLayout::kCrcSuffix;
        for (const std::string& extra : {JournalName(id), SnapName(id) + kBakSuffix, CrcName(id) + kBakSuffix,
                                         ProgressName(id) + kBakSuffix, ProgressName(id) + kCrcSuffix + kBakSuffix}) {
            // Placeholder contents; only whether these names remain is checked after the close.
            WriteWholeFile(SnapsDir() + extra, "x");
        }
        const int32_t handle = snap->GetHandle();
        EXPECT_EQ(Snap::Close(std::move(snap), c.save, nullptr, nullptr, SnapCommParams()), SUCCESS);
        // The close must release the snap's backend handle.
        EXPECT_FALSE(HandleOpen(handle));

        std::set<std::string> expected = Saved(id);
        if (c.journalKept) {
            expected.insert(JournalName(id));
        }
        EXPECT_EQ(SnapDirFiles(), expected);
        EXPECT_EQ(ReadWholeFile(SnapFile(snapId)), before);
        ExpectCrcSideFile(SnapFile(snapId), SnapsDir() + CrcName(id));
        // Clears the directory so that each case starts with no files.
        std::filesystem::remove_all(SnapsDir());
    }
}

TEST_F(SnapLifecycleTest, OpenLoadsWhatWasSaved)
{
    // Version 2, so the version read back must be the one written and not the default.
    std::unique_ptr<Snap> snap = Create(TwoDisks(), 2);
    ASSERT_NE(snap, nullptr);
    const boost::uuids::uuid snapId = snap->GetSnapId();
    std::vector<char> block(kBlockSize, 'd');
    std::vector<char> zeros(kBlockSize, 0);
    BlockInfo data;
    data.blockId = 1;
    data.blockDataBuffer = block.data();
    data.bufferSize = kBlockSize;
    // Block 1 of the low disk gets real data.
    ASSERT_EQ(snap->WriteBlock(kLowDisk, data, {}, boost::uuids::uuid{}, false), 0);
    BlockInfo zero = data;
    zero.blockId = 4;
    zero.blockDataBuffer = zeros.data();
    // Block 4 of the high disk gets an all-zero buffer, which the loaded map later reports as a
    // zero block.
    ASSERT_EQ(snap->WriteBlock(kHighDisk, zero, {}, boost::uuids::uuid{}, false), 0);
    // A copy of the maps taken before the close, to compare with the maps loaded after reopening.
    const DisksMap written = snap->GetDisksMap();
    uint64_t chainSize = 1;
    ASSERT_EQ(Snap::Close(std::move(snap), true, &chainSize, nullptr, SnapCommParams()), SUCCESS);

    std::unique_ptr<Snap> opened;
    ASSERT_EQ(Snap::Open(snapId, Repo(), FileSpace, opened, "snap-test", nullptr, 0, "", false), SUCCESS);
    EXPECT_EQ(opened->GetSnapId(), snapId);
    EXPECT_EQ(opened->GetNumDisks(), 2u);
    EXPECT_EQ(opened->GetReadSnapVersion(), 2);
    const DisksMap loaded = opened->GetDisksMap();
    ASSERT_EQ(loaded.size(), 2u);
    for (const auto& disk : written) {
        const BlockMap& a = *disk.second;
        const BlockMap& b = *loaded.at(disk.first);
        ASSERT_EQ(a._GetSize(), b._GetSize());
        for (uint64_t i = 0; i < a._GetSize(); ++i) {
            // Compares the first 32 bytes of each 64-byte element.
            EXPECT_EQ(memcmp(&a.GetBlockElementsPtr()[i], &b.GetBlockElementsPtr()[i], 32), 0) << i;
        }
    }
    // The written block is named by this snap's id.
    EXPECT_EQ(loaded.at(kLowDisk)->GetBlockSnap(1), snapId);
    EXPECT_TRUE(loaded.at(kHighDisk)->IsZeroBlock(4));
    EXPECT_EQ(Snap::Close(std::move(opened), false, nullptr, nullptr, SnapCommParams()), SUCCESS);
}

TEST_F(SnapLifecycleTest, OpenOfAMissingImageLeavesNoHandle)
{
    std::unique_ptr<Snap> snap;
    // An unknown id fails with DOES_NOT_EXIST, leaves the output pointer null and leaves no handle
    // open.
    EXPECT_EQ(Snap::Open(Uuid("0d6b4f7e-4c1f-4a36-9d57-2b7d1f0f6a11"), Repo(), FileSpace, snap, "snap-test", nullptr,
                         0, "", false),
              DOES_NOT_EXIST);
    EXPECT_EQ(snap, nullptr);
    ExpectNoHandleLeft();
}

// Snap files cut or corrupted anywhere: the open fails cleanly.
TEST_F(SnapLifecycleTest, CorruptSnapFiles)
{
    std::unique_ptr<Snap> snap = Create(TwoDisks());
    ASSERT_NE(snap, nullptr);
    const boost::uuids::uuid snapId = snap->GetSnapId();
    ASSERT_EQ(Snap::Close(std::move(snap), true, nullptr, nullptr, SnapCommParams()), SUCCESS);
    const std::string good = ReadWholeFile(SnapFile(snapId));
    const auto patched = [&good](size_t offset, const void* value, size_t size) {
        std::string bytes = good;
        memcpy(&bytes[offset], value, size);
        return bytes;
    };
    const uint32_t threeDisks = 3;
    const uint64_t hugeCount = kMaxBlocksPerDisk;
    std::vector<std::pair<std::string, SnapStoreRetCode>> cases;
    // The cuts fall inside the 24-byte head (3, 23), right after it (24), inside and after the
    // first disk head (31, 47, 48), after one element (48 + 64) and one byte short of the whole
    // file; each one reads past the end.
    for (size_t cut : {size_t(0), size_t(3), size_t(23), size_t(24), size_t(31), size_t(47), size_t(48),
                       size_t(48 + 64), good.size() - 1}) {
        cases.emplace_back(good.substr(0, cut), EOF_REACHED);
    }
    // A head claiming three disks when only two sections follow also runs out of bytes.
    cases.emplace_back(patched(0, &threeDisks, sizeof(threeDisks)), EOF_REACHED);
    // Writes kMaxBlocksPerDisk over the first 8 bytes of the first disk head, and the open reports
    // EOF_REACHED.
    cases.emplace_back(patched(24, &hugeCount, sizeof(hugeCount)), EOF_REACHED);
    for (const auto& c : cases) {
        WriteWholeFile(SnapFile(snapId), c.first);
        std::unique_ptr<Snap> opened;
        EXPECT_EQ(Snap::Open(snapId, Repo(), FileSpace, opened, "snap-test", nullptr, 0, "", false), c.second)
            << c.first.size() << " bytes";
        // A failed open never hands back a snap.
        EXPECT_EQ(opened, nullptr);
    }
    ExpectNoHandleLeft();

    // A file naming one disk twice keeps the first section and the header's count.
    std::string twice = good.substr(0, 24 + 24 + 3 * 64);
    // Appends the low disk's 216-byte section a second time, so the head's count of two is met by
    // one disk named twice.
    twice += good.substr(24, 24 + 3 * 64);
    WriteWholeFile(SnapFile(snapId), twice);
    std::unique_ptr<Snap> opened;
    ASSERT_EQ(Snap::Open(snapId, Repo(), FileSpace, opened, "snap-test", nullptr, 0, "", false), SUCCESS);
    // The repeat is dropped with a WARN, but GetNumDisks keeps the head's count of two.
    EXPECT_EQ(opened->GetDisksMap().size(), 1u);
    EXPECT_EQ(opened->GetNumDisks(), 2u);
    EXPECT_TRUE(Logged("WARN", "SnapStore", "LoadSnap blockMap has loaded: " + to_string(kLowDisk)));
}

TEST_F(SnapLifecycleTest, RestoreProgressMaps)
{
    std::unique_ptr<Snap> snap = Create(TwoDisks());
    ASSERT_NE(snap, nullptr);
    const boost::uuids::uuid snapId = snap->GetSnapId();
    ASSERT_EQ(Snap::Close(std::move(snap), true, nullptr, nullptr, SnapCommParams()), SUCCESS);

    // A redo without its task file: the snap stays open.
    std::unique_ptr<Snap> redo;
    // This open finds no progress file for the task and returns PROGRESS_DOES_NOT_EXIST, yet it
    // still hands back an open snap, which must be closed.
    EXPECT_EQ(Snap::Open(snapId, Repo(), FileSpace, redo, "snap-test", nullptr, 4, "task-a", false),
              PROGRESS_DOES_NOT_EXIST);
    ASSERT_NE(redo, nullptr);
    EXPECT_EQ(redo->SaveSnap(SAVE_RESTORE_PROGRESS, "task-a"), FAILURE);  // the task has no maps
    EXPECT_EQ(Snap::Close(std::move(redo), false, nullptr, nullptr, SnapCommParams()), SUCCESS);

    // Two restore tasks on one snap; their maps go with the snap.
    std::unique_ptr<Snap> restore;
    // Opens the snap for task-a, then loads task-b's maps onto the same snap.
    ASSERT_EQ(Snap::Open(snapId, Repo(), FileSpace, restore, "snap-test", nullptr, 3, "task-a", false), SUCCESS);
    ASSERT_EQ(restore->LoadRestoreProcessSnapDisksMap(snapId, false, "task-b"), SUCCESS);
    EXPECT_EQ(restore->SaveSnap(SAVE_RESTORE_PROGRESS, "task-a"), SUCCESS);
    const std::string taskFile = RepoLayout::RestoreProgressName(Repo(), snapId, "task-a");
    // The task file holds the same bytes as the image file and gets its own CRC side file.
    EXPECT_EQ(ReadWholeFile(taskFile), ReadWholeFile(SnapFile(snapId)));
    ExpectCrcSideFile(taskFile, taskFile + RepoLayout::kCrcSuffix);
    EXPECT_EQ(restore->releaseResources("task-a"), SUCCESS);
    // Releasing a task twice is accepted; after the release, that task's save fails.
    EXPECT_EQ(restore->releaseResources("task-a"), SUCCESS);
    EXPECT_EQ(restore->SaveSnap(SAVE_RESTORE_PROGRESS, "task-a"), FAILURE);

    // A failed load on a snap someone holds leaves it as it was; a task id
    // that would name another path is refused.
    EXPECT_EQ(restore->LoadRestoreProcessSnapDisksMap(snapId, true, "../x"), FAILURE);
    // task-b's maps survive the refused load.
    EXPECT_EQ(restore->SaveSnap(SAVE_RESTORE_PROGRESS, "task-b"), SUCCESS);

    // The redo of task-b finds its file; task-a's last save left a header alone.
    std::unique_ptr<Snap> redone;
    EXPECT_EQ(Snap::Open(snapId, Repo(), FileSpace, redone, "snap-test", nullptr, 4, "task-b", false), SUCCESS);
    std::unique_ptr<Snap> cut;
    // task-a's progress file now holds only a header, so opening it ends with EOF_REACHED and no
    // snap.
    EXPECT_EQ(Snap::Open(snapId, Repo(), FileSpace, cut, "snap-test", nullptr, 4, "task-a", false), EOF_REACHED);
    EXPECT_EQ(cut, nullptr);
    // Dropping both snaps must release every handle.
    restore.reset();
    redone.reset();
    ExpectNoHandleLeft();
}

// Each metadata call of a creation failing in turn: no snap, no handle,
// and on storage what was written before the failure.
TEST_F(SnapLifecycleTest, InjectedCreationFailures)
{
    // Each case fails either the nth call of one kind or the calls whose path holds a given text,
    // then states which files must remain.
    struct Case {
        const char* label;
        FaultBackend::Op op;
        int nth;           // 0: by path
        const char* path;  // the failing call names a path holding this
        // Given the snap id found on disk, returns the expected set of file names.
        std::function<std::set<std::string>(const std::string&)> left;
    };
    const auto none = [](const std::string&) { return std::set<std::string>(); };
    const auto snapOnly = [](const std::string& id) { return std::set<std::string>{SnapName(id)}; };
    const auto saved = [](const std::string& id) { return Saved(id); };
    // By the table, any failure before the image file is closed leaves only the image file, while
    // a failed progress file open leaves the saved pair.
    const Case cases[] = {
        {"snap file not opened", FaultBackend::kOpen, 1, nullptr, none},
        {"header not written", FaultBackend::kWrite, 1, nullptr, snapOnly},
        {"section count not written", FaultBackend::kWrite, 2, nullptr, snapOnly},
        {"elements not written", FaultBackend::kWrite, 4, nullptr, snapOnly},
        {"second section not written", FaultBackend::kWrite, 5, nullptr, snapOnly},
        {"snap file not closed", FaultBackend::kClose, 1, nullptr, snapOnly},
        {"CRC side file not opened", FaultBackend::kOpen, 0, "_Snap", snapOnly},
        {"progress file not opened", FaultBackend::kOpen, 0, ".snap.progress", saved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.nth != 0) {
            m_backend->FailAt(c.op, c.nth, BACKEND_ERROR_IO_ERROR);
        } else {
            m_backend->FailOnPath(c.op, c.path, BACKEND_ERROR_IO_ERROR);
        }
        std::unique_ptr<Snap> snap = Create(TwoDisks());
        // Clears the injected faults right after the create, so the checks and later cases run
        // without them.
        m_backend->Clear();
        EXPECT_EQ(snap, nullptr);
        const std::set<std::string> files = SnapDirFiles();
        std::string id;
        // Recovers the snap id from the image file's name, whose first 36 characters are the id's
        // text; with no image file the id stays empty.
        for (const std::string& file : files) {
            if (file.size() > 36 && file == SnapName(file.substr(0, 36))) {
                id = file.substr(0, 36);
            }
        }
        EXPECT_EQ(files, c.left(id));
        std::filesystem::remove_all(SnapsDir());
    }
    ExpectNoHandleLeft();
}

TEST_F(SnapLifecycleTest, FailedSaveOnCloseKeepsJournalAndCopies)
{
    std::unique_ptr<Snap> snap = Create(TwoDisks());
    ASSERT_NE(snap, nullptr);
    const std::string id = Id(*snap);
    ASSERT_EQ(snap->SaveSnap(SAVE_SNAP, ""), SUCCESS);  // makes the ".bak" copies
    WriteWholeFile(SnapsDir() + JournalName(id), "j");
    // Failing to open the image file makes the saving close fail, and that failure keeps the
    // journal and both .bak copies.
    m_backend->FailOnPath(FaultBackend::kOpen, SnapName(id), BACKEND_FAILURE);
    EXPECT_EQ(Snap::Close(std::move(snap), true, nullptr, nullptr, SnapCommParams()), FAILURE);
    const std::set<std::string> files = SnapDirFiles();
    EXPECT_EQ(files.count(JournalName(id)), 1u);
    EXPECT_EQ(files.count(SnapName(id) + RepoLayout::kBakSuffix), 1u);
    EXPECT_EQ(files.count(CrcName(id) + RepoLayout::kBakSuffix), 1u);
    ExpectNoHandleLeft();
}

// Restore marks live in memory only: a snap file save refuses to store them.
TEST_F(SnapLifecycleTest, RestoreMarksAreNeverSaved)
{
    std::unique_ptr<Snap> snap = Create(TwoDisks());
    ASSERT_NE(snap, nullptr);
    const std::string before = ReadWholeFile(SnapFile(snap->GetSnapId()));
    // Marks block 2 of the low disk with the restored-block id.
    ASSERT_EQ(snap->GetDisksMap().at(kLowDisk)->UpdateBlockName(2, RestoredBlockSnapId()), 0);
    EXPECT_EQ(snap->SaveSnap(SAVE_SNAP, ""), FAILURE);
    EXPECT_EQ(snap->SaveSnap(SAVE_REPLICA, ""), FAILURE);
    // The refused saves left the image file untouched.
    EXPECT_EQ(ReadWholeFile(SnapFile(snap->GetSnapId())), before);
    // The backup progress save accepts the mark.
    EXPECT_EQ(snap->SaveSnap(SAVE_BACKUP_PROGRESS, ""), SUCCESS);
    // Once the mark is cleared to the nil id, the image save succeeds again.
    ASSERT_EQ(snap->GetDisksMap().at(kLowDisk)->UpdateBlockName(2, boost::uuids::uuid{}), 0);
    EXPECT_EQ(snap->SaveSnap(SAVE_SNAP, ""), SUCCESS);
}

TEST_F(SnapLifecycleTest, DedupeIndexIsCleanedOnlyOnDeduplicatingLayouts)
{
    // Installs an engine log stub that counts index cleanings.
    m_backend->engineLog = std::make_shared<EngineLog>();
    // By the table, only deduplicating layouts with needFullBackupFromDB set clean the index,
    // once, during creation.
    const struct {
        BackendType type;
        bool needFull;
        int cleaned;
    } cases[] = {
        {FileSpace, true, 0},  {FileSpaceCompressed, true, 0}, {FileSpace, false, 0},
        {DeDupe, true, 1},     {DeDupeCompressed, true, 1},    {DeDupe, false, 0},
    };
    for (const auto& c : cases) {
        m_backend->engineLog->cleanIndexCalls = 0;
        SnapCommParams params;
        params.needFullBackupFromDB = c.needFull;
        std::unique_ptr<Snap> snap = Create(TwoDisks(), 3, c.type, params);
        ASSERT_NE(snap, nullptr) << c.type;
        EXPECT_EQ(m_backend->engineLog->cleanIndexCalls, c.cleaned) << c.type << " " << c.needFull;
        EXPECT_EQ(Snap::Close(std::move(snap), false, nullptr, nullptr, SnapCommParams()), SUCCESS);
    }
    // A failed cleaning fails the creation before any file is written.
    std::filesystem::remove_all(SnapsDir());
    // A failing cleaning makes the create return null and leaves the snaps directory empty.
    m_backend->engineLog->cleanIndexResult = DEDUPE_GENERAL_ERROR;
    SnapCommParams params;
    params.needFullBackupFromDB = true;
    EXPECT_EQ(Create(TwoDisks(), 3, DeDupe, params), nullptr);
    EXPECT_TRUE(SnapDirFiles().empty());
    ExpectNoHandleLeft();
}

// Configuration forcing a full backup cleans the index of a deduplicating
// chain when no previous image is given.
TEST_F(SnapLifecycleTest, ForcedFullBackupCleansTheIndex)
{
    m_backend->engineLog = std::make_shared<EngineLog>();
    // By the table, with ForceFullBackup=1 the index is cleaned when [General] names the
    // microservice or when ForceFullBackupDiskID holds the low disk's id in lower case. The
    // upper-case spelling of that id cleans nothing, and passing a previous snap prevents
    // cleaning.
    const struct {
        const char* ini;
        bool withPrev;
        int cleaned;
    } cases[] = {
        {"[BackupNode]\nForceFullBackup=1\n[General]\nMicroServiceName=dvk_vmware\n", false, 1},
        {"[BackupNode]\nForceFullBackup=1\n[General]\nMicroServiceName=dvk_vmware\n", true, 0},
        {"[BackupNode]\nForceFullBackup=0\n[General]\nMicroServiceName=dvk_vmware\n", false, 0},
        {"[BackupNode]\nForceFullBackup=1\n", false, 0},
        {"[BackupNode]\nForceFullBackup=1\nForceFullBackupDiskID=1,0f0e0d0c-0b0a-0908-0706-050403020100\n", false,
         1},
        {"[BackupNode]\nForceFullBackup=1\nForceFullBackupDiskID=0F0E0D0C-0B0A-0908-0706-050403020100\n", false,
         0},
    };
    // A deduplicating snap to pass as the previous image.
    std::unique_ptr<Snap> prev = Create(TwoDisks(), 3, DeDupe);
    ASSERT_NE(prev, nullptr);
    for (const auto& c : cases) {
        WriteConf("txcconf.ini", c.ini);
        ConfigReader::destroy();
        // Counting starts from zero for each case.
        m_backend->engineLog->cleanIndexCalls = 0;
        std::unique_ptr<Snap> snap = Create(TwoDisks(), 3, DeDupe, SnapCommParams(), c.withPrev ? prev.get() : nullptr);
        ASSERT_NE(snap, nullptr);
        EXPECT_EQ(m_backend->engineLog->cleanIndexCalls, c.cleaned) << c.ini << " prev " << c.withPrev;
    }
}

// The close policy: which backend close errors reach the caller.
TEST_F(SnapLifecycleTest, CloseHandlePolicy)
{
    m_backend->engineLog = std::make_shared<EngineLog>();
    // By the table, a close that is not normal, or one on a FileSpace layout, always succeeds. For
    // deduplicating layouts a normal close maps the engine's error, except that a delete task
    // turns a general error into SUCCESS.
    const struct {
        BackendType layout;
        bool normalClose;
        bool deleteTask;
        EngineRetCode engine;  // becomes the backend result below
        SnapStoreRetCode expected;
    } cases[] = {
        // BACKEND_FAILURE (1), BACKEND_ERROR_IO_ERROR (5), BACKEND_CRC_ERROR (14)
        {DeDupe, false, false, DEDUPE_GENERAL_ERROR, SUCCESS},
        {DeDupe, false, true, DEDUPE_IO_ERROR, SUCCESS},
        {FileSpace, true, false, DEDUPE_IO_ERROR, SUCCESS},
        {FileSpaceCompressed, true, true, DEDUPE_CRC_ERROR, SUCCESS},
        {DeDupe, true, false, DEDUPE_GENERAL_ERROR, FAILURE},
        {DeDupe, true, false, DEDUPE_IO_ERROR, IO_ERROR},
        {DeDupeCompressed, true, false, DEDUPE_CRC_ERROR, CRC_ERROR},
        {DeDupe, true, true, DEDUPE_GENERAL_ERROR, SUCCESS},
        {DeDupe, true, true, DEDUPE_IO_ERROR, IO_ERROR},
        {DeDupeCompressed, true, true, DEDUPE_CRC_ERROR, CRC_ERROR},
        {DeDupe, true, true, ENGINE_STATUS_SUCCESS, SUCCESS},
    };
    for (const auto& c : cases) {
        // The close stub succeeds during creation, so only the final close sees the case's engine
        // result.
        m_backend->engineLog->closeResult = ENGINE_STATUS_SUCCESS;
        std::unique_ptr<Snap> snap = Create(TwoDisks(), 3, c.layout);
        ASSERT_NE(snap, nullptr);
        SnapCommParams params;
        params.normalClose = c.normalClose;
        params.taskType = c.deleteTask ? DELETE_SNAP : UNKNOWN_COMMAND;
        m_backend->engineLog->closeResult = c.engine;
        EXPECT_EQ(Snap::Close(std::move(snap), false, nullptr, nullptr, params), c.expected)
            << c.layout << " normal " << c.normalClose << " delete " << c.deleteTask << " engine " << c.engine;
    }
}

}  // namespace
