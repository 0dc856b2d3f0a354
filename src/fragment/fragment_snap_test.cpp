// Opening, closing, file names and CRC side files of a fragment snap on a
// file-system repository.
#include "fragment_snap.h"

#include "fail_allocations_test_util.h"
#include "fragment_snap_test_util.h"
#include "fragment_test_util.h"
#include "repo_layout.h"
#include "snap_file_test_util.h"
#include "task_err_message.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <boost/uuid/uuid_io.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <list>
#include <string>
#include <thread>
#include <vector>

namespace {

// A fixed snap id, so every file name built from it and every log line that quotes it can be
// predicted by the tests below.
const boost::uuids::uuid kSnapId = Uuid("5b2c7f0e-3d4a-4e8b-9c1d-2a3b4c5d6e7f");

// Each test writes snap and side files under the fixture's repository, then checks return codes,
// backend handles and the lines the code under test logs.
class FragmentSnapTest : public FragmentFixture {
protected:
    void SetUp() override
    {
        FragmentFixture::SetUp();
        USE_POOL(80, 8);
    }
    // Configuration items of section BackupNode, read afresh from now on.
    void SetBackupNodeConf(const std::string& items)
    {
        // The whole configuration file is rewritten, so only the items passed in this call are
        // set; earlier items are dropped.
        WriteConf("txcconf.ini", "[BackupNode]\n" + items);
        // Destroying the reader makes the next configuration lookup inside the code under test
        // parse the file just written instead of a copy read earlier.
        ConfigReader::destroy();
    }
    std::string SnapPath() const
    {
        // The path Open reads for a default snap, so a file written here is the one an Open with
        // DEFAULT_SNAP loads.
        return FragmentSnap::GetFileName(Repo(), kSnapId, SNAP);
    }
    bool HandleOpen(int32_t handle) const
    {
        // SetDek succeeds only while the backend still holds the handle, so its result tells
        // whether Open left a live handle or Close released it.
        return BackendSS::GetInstance()->SetDek(handle, "") == BACKEND_SUCCESS;
    }
    static std::string Detail()
    {
        TaskErrMessage* holder = TaskErrMessage::GetInstance();
        // Only the first queued error message is returned; tests clear the queue before a call so
        // this reflects that call alone.
        return holder->EmptyMsg() ? std::string() : holder->GetErrorMessage().msgList[0];
    }
};

// One snap-file header and what opening it gives.
struct HeaderCase {
    // Shown through SCOPED_TRACE so a failing row is named in the output.
    const char* name;
    // The layout passed to Open; it differs from the written layout only in the mismatch row.
    BackendType requested;
    uint16_t layout;
    // The version TestSnapFile writes; it picks the element layout of the file body, while
    // headerVersion may put another number in the header.
    uint8_t writtenVersion;
    int headerVersion;  // -1: the written one
    int elementByte;    // -1: the written version's size
    int diskNumber;     // -1: the number of disks written
    std::vector<uint64_t> disks;
    // The SupportSnapVersionList value set for this row.
    const char* versionList;
    uint64_t fileLength;  // UINT64_MAX: the whole file
    // Expected Open result; IsOpen and the handle probe must agree with it.
    BackEndRetCode result;
    // Expected GetElementSize after Open, compared only when not 0.
    uint32_t stride;
    // How many disks GetDisksInfo lists afterwards; a failed load keeps the disks added before it
    // failed.
    size_t diskCount;
    // Text that must appear at DEBUG, INFO or ERR from FragmentSnap.
    const char* logged;
    // Text that must not appear; empty skips the check.
    const char* notLogged;
    uint64_t patchedCount;  // not 0: the first disk head's count patched to it
};

// Stride by version: with element byte 0 the stride follows the version, 2 gives 32 and 3 or 7
// give 64, while version 1 writes 24 and version 0 gives 20; sizes 19 and 65 are refused, so the
// accepted range here is 20 to 64.
TEST_F(FragmentSnapTest, HeaderTable)
{
    // Stands for the whole file, not a length to truncate to.
    const uint64_t whole = UINT64_MAX;
    const HeaderCase table[] = {
        {"element byte 0, version 2: 32-byte stride",
         FileSpace,
         FileSpace,
         2,
         -1,
         0,
         -1,
         {5000, 300},
         "0,1,2,3",
         whole,
         BACKEND_SUCCESS,
         32,
         2,
         "Load snap success.",
         "",
         0},
        {"element byte 0, version 3: 64-byte stride",
         FileSpace,
         FileSpace,
         3,
         -1,
         0,
         -1,
         {5000, 300},
         "0,1,2,3",
         whole,
         BACKEND_SUCCESS,
         64,
         2,
         "Load snap success.",
         "",
         0},
        {"element byte 0, version 7: 64-byte stride",
         FileSpace,
         FileSpace,
         3,
         7,
         0,
         -1,
         {5000, 300},
         "3,7",
         whole,
         BACKEND_SUCCESS,
         64,
         2,
         "Load snap success.",
         "",
         0},
        {"element byte 24 with version 1",
         FileSpace,
         FileSpace,
         1,
         -1,
         -1,
         -1,
         {5000, 300},
         "0,1,2,3",
         whole,
         BACKEND_SUCCESS,
         24,
         2,
         "Load snap success.",
         "",
         0},
        {"disk number 0 still reads the first disk",
         FileSpace,
         FileSpace,
         1,
         -1,
         -1,
         0,
         {50, 30},
         "0,1,2,3",
         whole,
         BACKEND_SUCCESS,
         24,
         1,
         "disk id is ",
         "",
         0},
        {"disk number 1 reads one disk",
         FileSpace,
         FileSpace,
         1,
         -1,
         -1,
         1,
         {50, 30},
         "0,1,2,3",
         whole,
         BACKEND_SUCCESS,
         24,
         1,
         "disk id is ",
         "",
         0},
        {"a disk of 0 blocks",
         FileSpace,
         FileSpace,
         0,
         -1,
         -1,
         -1,
         {0, 30},
         "0,1,2,3",
         whole,
         BACKEND_SUCCESS,
         20,
         2,
         "disk id is ",
         "",
         0},
        {"file shorter than the two heads",
         FileSpace,
         FileSpace,
         0,
         -1,
         -1,
         -1,
         {10},
         "0,1,2,3",
         47,
         BACKEND_FAILURE,
         0,
         0,
         "ReadNoCache SnapHeadInfo failed. file: ",
         "",
         0},
        {"second disk head cut short",
         FileSpace,
         FileSpace,
         0,
         -1,
         -1,
         -1,
         {10, 10},
         "0,1,2,3",
         48 + 200 + 10,
         BACKEND_FAILURE,
         20,
         1,
         "Load disk metadata failed. file: ",
         "",
         0},
        {"element byte above 64",
         FileSpace,
         FileSpace,
         3,
         -1,
         65,
         -1,
         {10},
         "0,1,2,3",
         whole,
         BACKEND_FAILURE,
         65,
         0,
         "the element size is invalid. elementSize: 65",
         "",
         0},
        {"element byte below 20",
         FileSpace,
         FileSpace,
         0,
         -1,
         19,
         -1,
         {10},
         "0,1,2,3",
         whole,
         BACKEND_FAILURE,
         19,
         0,
         "the element size is invalid. elementSize: 19",
         "",
         0},
        {"version 4 not in the list",
         FileSpace,
         FileSpace,
         3,
         4,
         -1,
         -1,
         {10},
         "0,1,2,3",
         whole,
         BACKEND_FAILURE,
         64,
         0,
         "the snap version : 4 is not supported.",
         "",
         0},
        {"version 4, list with a trailing comma",
         FileSpace,
         FileSpace,
         3,
         4,
         -1,
         -1,
         {10},
         "0,1,2,3,",
         whole,
         BACKEND_FAILURE,
         64,
         0,
         "the snap version : 4 is not supported.",
         "",
         0},
        {"version 3, list with a trailing comma",
         FileSpace,
         FileSpace,
         3,
         -1,
         -1,
         -1,
         {10},
         "0,1,2,3,",
         whole,
         BACKEND_SUCCESS,
         64,
         1,
         "Load snap success.",
         "",
         0},
        {"non-numeric piece matches version 0",
         FileSpace,
         FileSpace,
         0,
         -1,
         -1,
         -1,
         {10},
         "x",
         whole,
         BACKEND_SUCCESS,
         20,
         1,
         "the list version: x",
         "",
         0},
        {"non-numeric piece does not match version 1",
         FileSpace,
         FileSpace,
         1,
         -1,
         -1,
         -1,
         {10},
         "x",
         whole,
         BACKEND_FAILURE,
         24,
         0,
         "the snap version : 1 is not supported.",
         "",
         0},
        {"compressed version 2 refused",
         FileSpaceCompressed,
         FileSpaceCompressed,
         2,
         -1,
         -1,
         -1,
         {10},
         "0,1,2,3",
         whole,
         BACKEND_FAILURE,
         32,
         0,
         "the datalayout is Compressed, not supported version is: 2",
         "",
         0},
        {"compressed version 3 accepted",
         FileSpaceCompressed,
         FileSpaceCompressed,
         3,
         -1,
         -1,
         -1,
         {10},
         "0,1,2,3",
         whole,
         BACKEND_SUCCESS,
         64,
         1,
         "Load snap success.",
         "",
         0},
        {"layout mismatch refused before the version",
         FileSpace,
         FileSpaceCompressed,
         3,
         4,
         -1,
         -1,
         {10},
         "0,1,2,3",
         whole,
         BACKEND_FAILURE,
         64,
         0,
         "the datalayout has an exception.",
         "is not supported",
         0},
        {"block count beyond any disk",
         FileSpace,
         FileSpace,
         0,
         -1,
         -1,
         -1,
         {10},
         "0,1,2,3",
         whole,
         BACKEND_FAILURE,
         20,
         0,
         "the disk block count is beyond the limit.",
         "",
         1ULL << 40},
        // Counts the file cannot hold fail the open before any fragment is
        // made for them (the first two took seconds and hundreds of MB).
        {"a 48-byte file claiming 1862270981 blocks",
         FileSpace,
         FileSpace,
         0,
         -1,
         -1,
         -1,
         {0},
         "0,1,2,3",
         whole,
         BACKEND_FAILURE,
         20,
         0,
         "the disk block count is beyond the file size.",
         "",
         1862270981},
        {"one flipped bit: 5 blocks become 5 + 2^30",
         FileSpace,
         FileSpace,
         3,
         -1,
         -1,
         -1,
         {5},
         "0,1,2,3",
         whole,
         BACKEND_FAILURE,
         64,
         0,
         "the disk block count is beyond the file size.",
         "",
         5 + (1ULL << 30)},
        {"the last disk's elements cut short",
         FileSpace,
         FileSpace,
         0,
         -1,
         -1,
         -1,
         {10, 10},
         "0,1,2,3",
         48 + 200 + 24 + 199,
         BACKEND_FAILURE,
         20,
         1,
         "the disk block count is beyond the file size.",
         "",
         0},
    };
    // Each row gets its own configuration, log file and snap file, so no row sees state left over
    // from another.
    for (const HeaderCase& c : table) {
        SCOPED_TRACE(c.name);
        // The version list applies to this row's Open only because the reader is destroyed inside
        // SetBackupNodeConf.
        SetBackupNodeConf(std::string("SupportSnapVersionList=") + c.versionList + "\n");
        // The log is synced before the file is removed, so buffered lines from the last row cannot
        // land in this row's log and satisfy its checks.
        CLogger::GetInstance().SyncBeforeKill();  // a fresh log per case
        std::filesystem::remove(LogFile());
        std::vector<TestSnapDisk> disks;
        for (size_t i = 0; i < c.disks.size(); ++i) {
            // The first disk gets kDisk and any second gets kDiskB, and the checks at the end
            // compare listed disks with this vector in the same order.
            disks.push_back({i == 0 ? kDisk : kDiskB, c.disks[i]});
        }
        // The header and element bodies are built from writtenVersion; the overrides below change
        // header fields only, so in the version 7 row the header says 7 while the elements are
        // laid out as version 3 with a 64-byte stride.
        TestSnapFile file(kSnapId, c.layout, c.writtenVersion, disks);
        if (c.headerVersion >= 0) {
            // Cast to one byte; every value in the table fits.
            file.Head().snapVersion = static_cast<uint8_t>(c.headerVersion);
        }
        if (c.elementByte >= 0) {
            // Left alone at -1, the written version's own size stays, e.g. 24 for version 1.
            file.Head().elementSize = static_cast<uint8_t>(c.elementByte);
        }
        if (c.diskNumber >= 0) {
            // In the two rows that change it, the header claims fewer disks than were written, and
            // one disk is listed either way.
            file.Head().diskNumber = static_cast<uint32_t>(c.diskNumber);
        }
        // With fileLength below the written size the file is cut there, which drives the
        // short-file rows; UINT64_MAX keeps it whole.
        file.Write(m_handle, SnapPath(), c.fileLength);
        if (c.patchedCount != 0) {
            // Patches the file on disk after Write, so the element bodies keep their written size
            // and only the count read back changes.
            std::fstream patch(SnapPath(), std::ios::in | std::ios::out | std::ios::binary);
            // Offset 24 is where the first disk head's block count lies, as the patchedCount field
            // states; the 8-byte write replaces it in host byte order.
            patch.seekp(24);
            // For the flipped-bit row, 5 + 2^30 = 1073741829 blocks are claimed while elements for
            // only 5 were written, so Open must refuse on the file size before making a fragment
            // for them.
            patch.write(reinterpret_cast<const char*>(&c.patchedCount), sizeof(c.patchedCount));
        }

        TestFragmentSnap snap;
        EXPECT_EQ(snap.Open(kSnapId, Repo(), c.requested, "", false, DEFAULT_SNAP), c.result);
        // A failed Open must leave the object closed, not half open.
        EXPECT_EQ(snap.IsOpen(), c.result == BACKEND_SUCCESS);
        // A failed Open must also leave no live backend handle behind.
        EXPECT_EQ(HandleOpen(snap.Handle()), c.result == BACKEND_SUCCESS);
        const auto logged = [this](const std::string& text) {
            // Rows log their expected text at different levels, so a match at any of the three
            // counts.
            return Logged("DEBUG", "FragmentSnap", text) || Logged("INFO", "FragmentSnap", text) ||
                   Logged("ERR", "FragmentSnap", text);
        };
        EXPECT_TRUE(logged(c.logged)) << c.logged;
        // Most rows leave notLogged empty; the mismatch row uses it to prove the version was never
        // checked.
        if (*c.notLogged != '\0') {
            EXPECT_FALSE(logged(c.notLogged)) << c.notLogged;
        }
        // Failing rows that stop before reading an element size set stride to 0, and the check is
        // skipped.
        if (c.stride != 0) {
            EXPECT_EQ(snap.GetElementSize(), c.stride);
        }
        std::list<DiskInfo> listed;
        snap.GetDisksInfo(listed);
        EXPECT_EQ(listed.size(), c.diskCount);
        // Element reads are checked only after a successful Open; failing rows stop after the disk
        // count.
        if (c.result == BACKEND_SUCCESS) {
            // Every disk's elements are found at their offsets.
            size_t d = 0;
            for (const DiskInfo& info : listed) {
                EXPECT_EQ(info.m_id, disks[d].id);
                EXPECT_EQ(info.m_numBlock, disks[d].blocks);
                BlockElement element;
                // A disk of 0 blocks has no block 0, so the read must fail rather than return data
                // from past the disk's elements.
                if (info.m_numBlock == 0) {
                    EXPECT_EQ(snap.GetBlockElement(info.m_id, 0, element), BACKEND_FAILURE);
                } else {
                    // The last block is read because its offset depends on the stride and on every
                    // disk before it, so a wrong stride or offset shows up there first.
                    const uint64_t last = info.m_numBlock - 1;
                    ASSERT_EQ(snap.GetBlockElement(info.m_id, last, element), BACKEND_SUCCESS);
                    // The element read back must equal what the file stored at that disk and
                    // block.
                    EXPECT_TRUE(ElementMatches(element, file.Stored(d, last)));
                }
                ++d;
            }
            // Closing here releases the handle before the next row deletes the log and rewrites
            // the snap file.
            EXPECT_EQ(snap.Close(FILE_CLOSE_STATUS_FINISH), BACKEND_SUCCESS);
        }
    }
}

TEST_F(FragmentSnapTest, SecondOpenOfAnOpenSnapTouchesNothing)
{
    // Version 3 with one disk of 10 blocks is a file that opens cleanly, used as the base case by
    // several tests.
    TestSnapFile(kSnapId, FileSpace, 3, {{kDisk, 10}}).Write(m_handle, SnapPath());
    TestFragmentSnap snap;
    ASSERT_EQ(snap.Open(kSnapId, Repo(), FileSpace, "", false, DEFAULT_SNAP), BACKEND_SUCCESS);
    // Kept to prove the second Open neither replaces nor closes the first handle.
    const int32_t handle = snap.Handle();
    // Other arguments, even a path that does not exist, are not looked at.
    EXPECT_EQ(snap.Open(kSnapId, Repo() + "/missing", FileSpaceCompressed, "", false, DEFAULT_SNAP), BACKEND_SUCCESS);
    // The same handle shows the second call returned before opening anything new.
    EXPECT_EQ(snap.Handle(), handle);
    EXPECT_TRUE(Logged("INFO", "FragmentSnap", "Don't open snapid: " + boost::uuids::to_string(kSnapId)));
    EXPECT_EQ(snap.Close(FILE_CLOSE_STATUS_FINISH), BACKEND_SUCCESS);
    // One Close releases the handle even though Open succeeded twice.
    EXPECT_FALSE(HandleOpen(handle));
}

TEST_F(FragmentSnapTest, OpenWaitsForTheOpenLockAtMostTheConfiguredTime)
{
    // A limit other than 0 bounds how long Open waits for the open lock.
    SetBackupNodeConf("OpenSnapWaitTime=1\n");
    TestSnapFile(kSnapId, FileSpace, 3, {{kDisk, 10}}).Write(m_handle, SnapPath());
    TestFragmentSnap snap;
    // The test holds the lock, so the Open on the other thread cannot take it and can only return
    // once the wait limit runs out.
    snap.OpenLock().lock();
    std::future<BackEndRetCode> opened = std::async(std::launch::async, [&snap, repo = Repo()] {
        return snap.Open(kSnapId, repo, FileSpace, "", false, DEFAULT_SNAP);
    });
    // get blocks until Open returns; with no working limit this line would hang, since the lock is
    // freed only after it.
    EXPECT_EQ(opened.get(), BACKEND_FAILURE);
    snap.OpenLock().unlock();
    EXPECT_TRUE(
        Logged("ERR", "FragmentSnap", "open snapid: " + boost::uuids::to_string(kSnapId) + " time out."));
    // A timed-out Open must leave the snap closed.
    EXPECT_FALSE(snap.IsOpen());

    // Without a limit the open waits for the lock, then opens.
    SetBackupNodeConf("OpenSnapWaitTime=0\n");
    snap.OpenLock().lock();
    std::future<BackEndRetCode> waited = std::async(std::launch::async, [&snap, repo = Repo()] {
        return snap.Open(kSnapId, repo, FileSpace, "", false, DEFAULT_SNAP);
    });
    // Still pending after 100 ms shows Open is waiting on the lock rather than failing at once.
    EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    snap.OpenLock().unlock();
    // Once the lock is freed the waiting Open goes on to load the file.
    EXPECT_EQ(waited.get(), BACKEND_SUCCESS);
    EXPECT_EQ(snap.Close(FILE_CLOSE_STATUS_FINISH), BACKEND_SUCCESS);
}

// Overrides the backend lookup to return nullptr so Open meets a missing backend after the snap
// file is in place.
class NullBackendSnap : public CFragmentSnapForVADOZU {
protected:
    BackendSS* GetBackendSS() override
    {
        return nullptr;
    }
};

TEST_F(FragmentSnapTest, NoBackendFailsTheOpen)
{
    TestSnapFile(kSnapId, FileSpace, 3, {{kDisk, 10}}).Write(m_handle, SnapPath());
    NullBackendSnap snap;
    // Open fails on the missing backend even though the file on disk is valid.
    EXPECT_EQ(snap.Open(kSnapId, Repo(), FileSpace, "", false, DEFAULT_SNAP), BACKEND_FAILURE);
    // Close on a snap that never opened still succeeds, logging that there was nothing to close.
    EXPECT_EQ(snap.Close(FILE_CLOSE_STATUS_FINISH), BACKEND_SUCCESS);
    EXPECT_TRUE(Logged("INFO", "FragmentSnap", "close is not necessary. "));
}

// A load that fails after adding a disk, then a reopen of the same object
// once the file is whole: the disk must be read through the new handle.
TEST_F(FragmentSnapTest, ReopenAfterAFailedLoadReadsThroughTheNewHandle)
{
    // Version 0 elements, two disks of 100 blocks each.
    TestSnapFile file(kSnapId, FileSpace, 0, {{kDisk, 100}, {kDiskB, 100}});
    // Cut 10 bytes before where disk 1's first element starts, so the header reads but the load
    // fails partway.
    file.Write(m_handle, SnapPath(), file.ElementOffset(1, 0) - 10);
    TestFragmentSnap snap;
    ASSERT_EQ(snap.Open(kSnapId, Repo(), FileSpace, "", false, DEFAULT_SNAP), BACKEND_FAILURE);
    // The handle left by the failed load, compared below with the one the reopen makes.
    const int32_t failedHandle = snap.Handle();

    // Rewritten whole, so the same object's second Open can load both disks.
    file.Write(m_handle, SnapPath());
    ASSERT_EQ(snap.Open(kSnapId, Repo(), FileSpace, "", false, DEFAULT_SNAP), BACKEND_SUCCESS);
    // A new handle shows the reopen did not reuse the one from the failed load.
    EXPECT_NE(snap.Handle(), failedHandle);
    // Block 42 is read from each disk; a disk still tied to the old handle would not return the
    // stored element.
    for (const auto& disk : {std::make_pair(0, kDisk), std::make_pair(1, kDiskB)}) {
        BlockElement element;
        ASSERT_EQ(snap.GetBlockElement(disk.second, 42, element), BACKEND_SUCCESS);
        EXPECT_TRUE(ElementMatches(element, file.Stored(disk.first, 42)));
    }
    EXPECT_EQ(snap.Close(FILE_CLOSE_STATUS_FINISH), BACKEND_SUCCESS);
}

TEST_F(FragmentSnapTest, SnapOpenedAsANeighbourReadsItsPositionCopy)
{
    // The maintenance kind of snap: no version test, the relation picks the file.
    TestSnapFile(kSnapId, FileSpace, 3, {{kDisk, 10}})
        .Write(m_handle, FragmentSnap::GetSnapPosFileName(Repo(), kSnapId, PREV_SNAP));
    FragmentSnap snap;
    // The default version list is left in place here; the relation alone chooses this file.
    EXPECT_EQ(snap.Open(kSnapId, Repo(), FileSpace, "", false, PREV_SNAP), BACKEND_SUCCESS);
    std::list<DiskInfo> disks;
    snap.GetDisksInfo(disks);
    ASSERT_EQ(disks.size(), 1U);
    EXPECT_EQ(disks.front().m_numBlock, 10U);
    EXPECT_EQ(snap.Close(FILE_CLOSE_STATUS_FINISH), BACKEND_SUCCESS);

    FragmentSnap other;
    // The neighbour kind still checks the layout: asking for the compressed layout of a plain file
    // fails.
    EXPECT_EQ(other.Open(kSnapId, Repo(), FileSpaceCompressed, "", false, PREV_SNAP), BACKEND_FAILURE);
    EXPECT_TRUE(Logged("ERR", "FragmentSnap", "the datalayout has an exception. m_type: 2"));
    // Its own snap file does not exist.
    FragmentSnap own;
    // Nothing was written under the default name, so that Open reports the file as missing rather
    // than failing on its content.
    EXPECT_EQ(own.Open(kSnapId, Repo(), FileSpace, "", false, DEFAULT_SNAP), BACKEND_NOT_EXIST);
}

TEST_F(FragmentSnapTest, CloseWritesTheSnapCrcOnlyWhenFinishingAWrittenFile)
{
    // 1000 blocks give a file of some size, so the CRC covers more than a header.
    TestSnapFile(kSnapId, FileSpace, 3, {{kDisk, 1000}}).Write(m_handle, SnapPath());
    const std::string crcFile = FragmentSnap::GetFileName(Repo(), kSnapId, SNAP_CRC);
    // Read before any case runs; no case changes the snap file's bytes, so one reference serves
    // all three.
    const std::string bytes = ReadWholeFile(SnapPath());
    const uint32_t reference = static_cast<uint32_t>(
        crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));

    const struct {
        const char* name;
        bool written;
        FileCloseStatus status;
        bool crcWritten;
    } cases[] = {
        {"read-only, finished", false, FILE_CLOSE_STATUS_FINISH, false},
        {"written, paused", true, FILE_CLOSE_STATUS_PAUSE, false},
        {"written, finished", true, FILE_CLOSE_STATUS_FINISH, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed first so a file left by an earlier case cannot satisfy the existence check.
        std::filesystem::remove(crcFile);
        TestFragmentSnap snap;
        ASSERT_EQ(snap.Open(kSnapId, Repo(), FileSpace, "", false, DEFAULT_SNAP), BACKEND_SUCCESS);
        if (c.written) {
            auto file = std::make_shared<TXC::GuardedFile>(OBJECT_NO_CACHE_DATA);
            // Opening for append marks the snap as written without changing its bytes, which keeps
            // the reference CRC valid.
            ASSERT_TRUE(file->Open(snap.SnapFileName().c_str(), "a", nullptr));
            // With a file set, Close treats the snap as written; without one it stays read-only.
            snap.SetSnapFile(file);
        }
        // Set to a value Close never leaves, to prove Close fills it in every case.
        uint64_t chainSize = UINT64_MAX;
        EXPECT_EQ(snap.Close(c.status, &chainSize), BACKEND_SUCCESS);
        EXPECT_NE(chainSize, UINT64_MAX);
        // Only a written snap closed as finished gets a CRC file; a pause or a read-only close
        // writes none.
        ASSERT_EQ(std::filesystem::exists(crcFile), c.crcWritten);
        if (c.crcWritten) {
            // The CRC file holds exactly the four bytes of the 32-bit value as laid out in memory.
            EXPECT_EQ(ReadWholeFile(crcFile), std::string(reinterpret_cast<const char*>(&reference), 4));
        }
    }
}

TEST_F(FragmentSnapTest, FileNames)
{
    using RepoLayout::ImageFile;
    const auto name = [](ImageFile file, RepoLayout::Place place = RepoLayout::Place::SnapsDir) {
        // Names are built from a fixed repository path, so no file has to exist.
        return RepoLayout::ImageFileName("/repo", kSnapId, file, place);
    };
    constexpr RepoLayout::Place rf = RepoLayout::Place::RedundantDir;
    const struct {
        int flag;
        std::string name;
    } flags[] = {
        {SNAP, name(ImageFile::Snap)},
        {SNAP_CRC, name(ImageFile::SnapCrc)},
        {OVF, name(ImageFile::Ovf)},
        {OVF_CRC, name(ImageFile::OvfCrc)},
        {DISKSOVF, name(ImageFile::DisksOvf)},
        {DISKSOVF_CRC, name(ImageFile::DisksOvfCrc)},
        {BREAK_POINT, ""},
        {BREAK_POINT_BAK, ""},
        {RF_SNAP, name(ImageFile::Snap, rf)},
        {RF_SNAP_CRC, name(ImageFile::SnapCrc, rf)},
        {RF_OVF, name(ImageFile::Ovf, rf)},
        {RF_OVF_CRC, name(ImageFile::OvfCrc, rf)},
        {RF_DISKSOVF, name(ImageFile::DisksOvf, rf)},
        {RF_DISKSOVF_CRC, name(ImageFile::DisksOvfCrc, rf)},
        {14, ""},
    };
    for (const auto& c : flags) {
        // The two break-point flags and the value 14, which has no named flag, get an empty name.
        EXPECT_EQ(FragmentSnap::GetFileName("/repo", kSnapId, static_cast<BackendFileFlag>(c.flag)), c.name) << c.flag;
        // The redundant-copy names answer only for their own flags.
        const bool rfFlag = c.flag >= RF_SNAP && c.flag <= RF_DISKSOVF_CRC;
        // GetRfFileName returns an empty name for every flag outside that range.
        EXPECT_EQ(FragmentSnap::GetRfFileName("/repo", kSnapId, static_cast<BackendFileFlag>(c.flag)),
                  rfFlag ? c.name : "")
            << c.flag;
    }
    // The two refused flags are logged with their numbers.
    EXPECT_TRUE(Logged("ERR", "FragmentSnap", "not support this type: 6"));
    EXPECT_TRUE(Logged("ERR", "FragmentSnap", "not support this type: 7"));

    const struct {
        int relation;
        std::string name;
    } relations[] = {
        {DEFAULT_SNAP, name(ImageFile::Snap)},
        {PREV_SNAP, RepoLayout::NeighbourSnapName("/repo", kSnapId, true)},
        {NEXT_SNAP, RepoLayout::NeighbourSnapName("/repo", kSnapId, false)},
        {3, name(ImageFile::Snap)},
    };
    for (const auto& c : relations) {
        EXPECT_EQ(FragmentSnap::GetSnapPosFileName("/repo", kSnapId, static_cast<SnapRelationsInChain>(c.relation)),
                  c.name)
            << c.relation;
    }
}

// One file whose CRC is computed in 4 MiB segments.
struct CrcCase {
    // Bytes written to the file.
    size_t fileSize;
    size_t askedSize;  // the size ReadCRCFromFile is asked for
    // Expected result of ReadCRCFromFile.
    BackEndRetCode result;
    // Text expected in a DEBUG line on success or an ERR line on failure.
    const char* logged;
};

TEST_F(FragmentSnapTest, CrcOfAFileInSegments)
{
    // The segment size the CRC is read in: 4 MiB.
    const size_t segment = 4194304;
    const CrcCase table[] = {
        {1, 1, BACKEND_SUCCESS, "size=1"},
        {segment, segment, BACKEND_SUCCESS, "size=4194304"},
        {segment + 1, segment + 1, BACKEND_SUCCESS, "size=4194305"},
        {2 * segment + 7, 2 * segment + 7, BACKEND_SUCCESS, "size=8388615"},
        // Asked for one byte more: the second segment comes up short.
        {segment + 1, segment + 2, BACKEND_FAILURE, "Read data size not match: fileName=" /* checked in full below */},
        {100, 0, BACKEND_SUCCESS, "size=0"},
    };
    // Every case reuses one file name, rewritten per case.
    const FragmentSnapMetadata files;
    const std::string origin = RepoLayout::DirPath(Repo(), RepoLayout::kSnapsDir) + "/origin";
    for (const CrcCase& c : table) {
        SCOPED_TRACE(std::to_string(c.fileSize) + " bytes, asked " + std::to_string(c.askedSize));
        std::string bytes(c.fileSize, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) {
            // Bytes that vary with position, so a segment read at the wrong offset or read twice
            // gives a different CRC.
            bytes[i] = static_cast<char>(i * 131 + i / 4099);
        }
        WriteWholeFile(origin, bytes);
        // The reference covers the asked size capped at the file size; in the last row 0 bytes are
        // asked, so the reference is the starting value and size=0 is logged.
        const uInt counted = static_cast<uInt>(std::min(c.askedSize, bytes.size()));
        const uint32_t reference =
            static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), counted));
        size_t size = c.askedSize;
        // A value no case computes, so an untouched output cannot pass as a result.
        uint32_t crc = 0xDEADBEEF;
        EXPECT_EQ(files.ReadCRCFromFile(origin, size, crc), c.result);
        if (c.result == BACKEND_SUCCESS) {
            EXPECT_EQ(crc, reference);
        }
        // Success is logged at DEBUG with the size read and failure at ERR.
        EXPECT_TRUE(Logged(c.result == BACKEND_SUCCESS ? "DEBUG" : "ERR", "FragmentSnap", c.logged));
    }
    EXPECT_TRUE(Logged("ERR", "FragmentSnap",
        "Read data size not match: fileName=" + origin + ", offset=4194304, segmentSize=2, expect=2, readLen=1"));
}

// The buffer is as large as the file, up to one segment: a small metadata
// file does not cost a 4 MiB allocation.
TEST_F(FragmentSnapTest, CrcBufferFitsTheFile)
{
    const size_t segment = 4194304;
    const struct {
        size_t fileSize;
        // FailLargeAllocations makes array allocations of at least this size fail for its
        // lifetime.
        size_t failFrom;  // array allocations of this size and more fail
        BackEndRetCode result;
    } cases[] = {
        {100, 101, BACKEND_SUCCESS},
        {100, 100, BACKEND_FAILURE},
        {segment + 1, segment + 1, BACKEND_SUCCESS},
        {segment + 1, segment, BACKEND_FAILURE},
    };
    const FragmentSnapMetadata files;
    const std::string origin = RepoLayout::DirPath(Repo(), RepoLayout::kSnapsDir) + "/origin";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.fileSize) + " bytes, allocations fail from " + std::to_string(c.failFrom));
        const std::string bytes(c.fileSize, 'c');
        WriteWholeFile(origin, bytes);
        // Cleared so Detail reports only this case's message.
        TaskErrMessage::GetInstance()->CleanErrorMessage();
        size_t size = c.fileSize;
        uint32_t crc = 0;
        {
            // Scoped to the single call, so gtest and the checks below allocate as usual.
            const FailLargeAllocations fail(c.failFrom);
            EXPECT_EQ(files.ReadCRCFromFile(origin, size, crc), c.result);
        }
        if (c.result == BACKEND_SUCCESS) {
            EXPECT_EQ(crc, static_cast<uint32_t>(crc32(crc32(0, nullptr, 0),
                                                       reinterpret_cast<const Bytef*>(bytes.data()),
                                                       static_cast<uInt>(bytes.size()))));
        } else {
            EXPECT_EQ(Detail(), "alloc memory failed");
            // The logged size equals failFrom in both failing rows, since that is the buffer size
            // the read asked for.
            EXPECT_TRUE(Logged("ERR", "FragmentSnap",
                               "Allocate buffer failed! with size: " + std::to_string(c.failFrom) + " bytes."));
        }
    }
}

TEST_F(FragmentSnapTest, CrcSideFiles)
{
    const FragmentSnapMetadata files;
    const std::string origin = RepoLayout::DirPath(Repo(), RepoLayout::kSnapsDir) + "/origin";
    const std::string side = RepoLayout::DirPath(Repo(), RepoLayout::kSnapsDir) + "/CRCorigin";
    // One byte past a segment, so the CRC needs two segment reads.
    std::string bytes(4194305, 'q');
    // A different last byte, so a CRC that skipped the second segment would not match.
    bytes[4194304] = 'z';
    WriteWholeFile(origin, bytes);
    const uint32_t reference = static_cast<uint32_t>(
        crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));

    // The side file is written from the origin's CRC, in the same 4-byte form Close writes.
    ASSERT_EQ(files.GenCrcForFile(side, origin), BACKEND_SUCCESS);
    EXPECT_EQ(ReadWholeFile(side), std::string(reinterpret_cast<const char*>(&reference), 4));
    // A side file written by GenCrcForFile must agree with a fresh computation.
    EXPECT_EQ(files.ComPareCRC(side, origin), BACKEND_SUCCESS);

    const struct {
        const char* name;
        std::string sideContent;  // empty: no side file
        BackEndRetCode result;
        const char* detail;
    } cases[] = {
        {"side file of 3 bytes", std::string("\x01\x02\x03", 3), BACKEND_ERROR_IO_ERROR, ""},
        {"side file of another value", std::string("\x01\x02\x03\x04", 4), BACKEND_FAILURE, "CRC error"},
        {"no side file", "", BACKEND_FAILURE, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts without a side file, so leftovers from an earlier case cannot count.
        std::filesystem::remove(side);
        if (!c.sideContent.empty()) {
            WriteWholeFile(side, c.sideContent);
        }
        // Cleared so the detail check sees only this comparison's message.
        TaskErrMessage::GetInstance()->CleanErrorMessage();
        EXPECT_EQ(files.ComPareCRC(side, origin), c.result);
        EXPECT_EQ(Detail(), c.detail);
    }

    // An empty origin has no CRC to write or compare.
    const std::string empty = RepoLayout::DirPath(Repo(), RepoLayout::kSnapsDir) + "/empty";
    WriteWholeFile(empty, "");
    std::filesystem::remove(side);
    // Generating for an empty origin fails before any side file is made.
    EXPECT_EQ(files.GenCrcForFile(side, empty), BACKEND_FAILURE);
    EXPECT_FALSE(std::filesystem::exists(side));
    // Comparing against an empty origin fails too, even though the side file is missing.
    EXPECT_EQ(files.ComPareCRC(side, empty), BACKEND_FAILURE);
    EXPECT_TRUE(Logged("ERR", "FragmentSnap", "get size failed, file name: " + empty));
}

TEST_F(FragmentSnapTest, MetadataObjectsAreWholeFiles)
{
    const FragmentSnapMetadata files;
    const std::string name = RepoLayout::DirPath(Repo(), RepoLayout::kSnapsDir) + "/md";
    size_t size = 11;
    // An 11-byte object that the next write must replace entirely.
    ASSERT_EQ(files.WriteMDObject(name, "hello world", size), BACKEND_SUCCESS);
    size = 5;
    ASSERT_EQ(files.WriteMDObject(name, "bytes", size), BACKEND_SUCCESS);
    // Only the 5 new bytes remain, so a write replaces the old object rather than writing over its
    // front.
    EXPECT_EQ(ReadWholeFile(name), "bytes");
    // Zeroed with room for a terminator, so the 5-byte read can be checked as a C string.
    char read[6] = {};
    size = 5;
    EXPECT_EQ(files.ReadMDObject(name, read, size), BACKEND_SUCCESS);
    EXPECT_STREQ(read, "bytes");
    size = 6;
    // Asking for more bytes than the object holds is an I/O error.
    EXPECT_EQ(files.ReadMDObject(name, read, size), BACKEND_ERROR_IO_ERROR);
    // A missing object is a plain failure, not an I/O error.
    EXPECT_EQ(files.ReadMDObject(name + "-missing", read, size), BACKEND_FAILURE);
    size = 1;
    // Writing to a path that is a directory fails.
    EXPECT_EQ(files.WriteMDObject(RepoLayout::DirPath(Repo(), RepoLayout::kSnapsDir), "x", size), BACKEND_FAILURE);
}

}  // namespace
