// The maintenance manager on a file-system repository: its singleton apart
// from the image functions' registry, reopening for a resumed write,
// breakpoint files and the registration of aborted images.
#include "maintenance_manager.h"

#include "fragment_snap_test_util.h"
#include "fragment_test_util.h"
#include "repo_layout.h"
#include "snap_file_test_util.h"
#include "task_err_message.h"

#include <gtest/gtest.h>

#include <boost/uuid/uuid_io.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

// The image id that every test here writes, opens and closes.
const boost::uuids::uuid kManagerSnapId = Uuid("3c4d5e6f-7081-4293-a4b5-c6d7e8f90a1b");
// A task id used only to name breakpoint files apart from the task-less ones.
const boost::uuids::uuid kManagerTask = Uuid("7e8f9a0b-1c2d-4e3f-8a4b-5c6d7e8f9a0b");


class MaintenanceManagerTest : public FragmentFixture {
protected:
    // Clearing the task error detail lets Detail read only what this test produced.
    void SetUp() override
    {
        FragmentFixture::SetUp();
        USE_POOL(80, 8);
        BackendSS::CleanErrMessage();
    }
    // Writes kManagerSnapId's snap file with one disk, kDisk, of 100 blocks; a length cuts the
    // file after that many bytes, and the default writes all of it.
    void WriteSnapFile(uint64_t length = UINT64_MAX) const
    {
        TestSnapFile(kManagerSnapId, FileSpace, 3, {{kDisk, 100}})
            .Write(m_handle, FragmentSnap::GetFileName(Repo(), kManagerSnapId, SNAP), length);
    }
    // Gives back one reference as a finished close; an entry whose last reference goes is no
    // longer found by GetFragmentSnap.
    BackEndRetCode Close(FragmentSnapManager& manager) const
    {
        return manager.Close(Repo(), kManagerSnapId, FILE_CLOSE_STATUS_FINISH, nullptr, nullptr, DEFAULT_SNAP);
    }
    // The breakpoint file of kDisk for a task, or its backup when `backup` is set.
    std::string BreakFile(const boost::uuids::uuid& task, bool backup) const
    {
        return RepoLayout::BreakPointName(Repo(), kDisk, task, backup);
    }
    // The first task error message, or an empty string when none was recorded.
    static std::string Detail()
    {
        TaskErrMessage* holder = TaskErrMessage::GetInstance();
        return holder->EmptyMsg() ? std::string() : holder->GetErrorMessage().msgList[0];
    }
};

TEST_F(MaintenanceManagerTest, SingletonIsApartFromTheImageRegistry)
{
    FragmentSnapManager* manager = FragmentSnapManager::GetInstance();
    CFragmentSnapManagerForVADOZU* registry = CFragmentSnapManagerForVADOZU::GetInstance();
    ASSERT_NE(manager, nullptr);
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(FragmentSnapManager::GetInstance(), manager);
    // Compared as raw addresses, because the two singletons are of different classes.
    EXPECT_NE(static_cast<void*>(manager), static_cast<void*>(registry));

    WriteSnapFile();
    ASSERT_EQ(registry->Open(kManagerSnapId, Repo(), FileSpace, "", false, DEFAULT_SNAP), BACKEND_SUCCESS);
    // An image opened in the image functions' registry is not visible through the manager.
    EXPECT_EQ(manager->GetFragmentSnap(Repo(), kManagerSnapId, DEFAULT_SNAP), nullptr);
    ASSERT_EQ(manager->Open(kManagerSnapId, Repo(), FileSpace, "", false, DEFAULT_SNAP), BACKEND_SUCCESS);

    // Two objects of one image; the manager's is a plain fragment snap.
    const std::shared_ptr<FragmentSnap> managed = manager->GetFragmentSnap(Repo(), kManagerSnapId, DEFAULT_SNAP);
    const std::shared_ptr<FragmentSnap> read = registry->GetFragmentSnap(Repo(), kManagerSnapId, DEFAULT_SNAP);
    ASSERT_NE(managed, nullptr);
    ASSERT_NE(read, nullptr);
    EXPECT_NE(managed, read);
    // The manager's entry is a plain FragmentSnap, and the image registry's is its subclass.
    EXPECT_EQ(dynamic_cast<CFragmentSnapForVADOZU*>(managed.get()), nullptr);
    EXPECT_NE(dynamic_cast<CFragmentSnapForVADOZU*>(read.get()), nullptr);

    EXPECT_EQ(Close(*manager), BACKEND_SUCCESS);
    EXPECT_EQ(manager->GetFragmentSnap(Repo(), kManagerSnapId, DEFAULT_SNAP), nullptr);
    // Closing the manager's object leaves the other registry's entry and object as they were.
    EXPECT_EQ(registry->GetFragmentSnap(Repo(), kManagerSnapId, DEFAULT_SNAP), read);
    EXPECT_EQ(registry->Close(Repo(), kManagerSnapId, FILE_CLOSE_STATUS_FINISH, nullptr, nullptr, DEFAULT_SNAP),
              BACKEND_SUCCESS);
}

TEST_F(MaintenanceManagerTest, CreateNewRefusesAWriteVersionBelowThePrevious)
{
    const struct {
        const char* name;
        uint8_t preVersion;
        uint64_t writeVersion;
        BackEndRetCode result;
    } cases[] = {
        {"no previous snap", 255, 0, BACKEND_SUCCESS},
        {"older write version", 3, 2, BACKEND_FAILURE},
        {"equal versions", 3, 3, BACKEND_SUCCESS},
        {"newer write version", 2, 3, BACKEND_SUCCESS},
    };
    FragmentSnapManager manager;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BackendSS::CleanErrMessage();
        boost::uuids::uuid id = {};
        EXPECT_EQ(manager.CreateNew(Repo(), FileSpace, "", DiskInfo(10, kDisk), true, c.preVersion, c.writeVersion, id),
                  c.result);
        // The id is handed out even when the version check refuses the snap.
        ASSERT_FALSE(id.is_nil());
        const std::shared_ptr<FragmentSnap> snap = manager.GetFragmentSnap(Repo(), id, DEFAULT_SNAP);
        if (c.result != BACKEND_SUCCESS) {
            // CreateNew closes a refused snap through the registry, so no entry is left.
            EXPECT_EQ(snap, nullptr);
            EXPECT_EQ(Detail(), "not support snap high version to lower");
            continue;
        }
        ASSERT_NE(snap, nullptr);
        EXPECT_EQ(snap->GetSnapVersion(), c.writeVersion);
        // Nothing was written, so the image is paused rather than finished:
        // a finished file must hold every block's element.
        EXPECT_EQ(manager.Close(Repo(), id, FILE_CLOSE_STATUS_PAUSE, nullptr, nullptr, DEFAULT_SNAP), BACKEND_SUCCESS);
        EXPECT_EQ(manager.GetFragmentSnap(Repo(), id, DEFAULT_SNAP), nullptr);
    }
}

TEST_F(MaintenanceManagerTest, CreateNewRefusesAnIdThatIsRegistered)
{
    FragmentSnapManager manager;
    // A resumed write registers its image without reading a snap file.
    ASSERT_EQ(manager.RedoWriteOpen(kManagerSnapId, Repo(), FileSpace, "", DiskInfo(100, kDisk), true, 255, 3),
              BACKEND_SUCCESS);
    const std::shared_ptr<FragmentSnap> resumed = manager.GetFragmentSnap(Repo(), kManagerSnapId, DEFAULT_SNAP);
    ASSERT_NE(resumed, nullptr);

    boost::uuids::uuid id = kManagerSnapId;
    // The refusal keeps the resumed entry, its object and its block count.
    EXPECT_EQ(manager.CreateNew(Repo(), FileSpace, "", DiskInfo(10, kDisk), true, 255, 3, id), BACKEND_FAILURE);
    EXPECT_EQ(manager.GetFragmentSnap(Repo(), kManagerSnapId, DEFAULT_SNAP), resumed);
    EXPECT_EQ(resumed->GetBlocksCounts(kDisk), 100U);
    // One reference, the resumed write's.
    EXPECT_EQ(Close(manager), BACKEND_SUCCESS);
    EXPECT_EQ(manager.GetFragmentSnap(Repo(), kManagerSnapId, DEFAULT_SNAP), nullptr);

    // The snap file exists now: the image is not created again.
    EXPECT_EQ(manager.CreateNew(Repo(), FileSpace, "", DiskInfo(10, kDisk), true, 255, 3, id), BACKEND_FAILURE);
    EXPECT_EQ(manager.GetFragmentSnap(Repo(), kManagerSnapId, DEFAULT_SNAP), nullptr);
}

TEST_F(MaintenanceManagerTest, RedoWriteOpenRegistersOnlyWhatItOpened)
{
    FragmentSnapManager manager;
    const DiskInfo disk(100, kDisk);
    // The backend refuses the layout: the registry stays as it was.
    EXPECT_EQ(manager.RedoWriteOpen(kManagerSnapId, Repo(), static_cast<BackendType>(9), "", disk, true, 255, 3),
              BACKEND_FAILURE);
    EXPECT_EQ(manager.GetFragmentSnap(Repo(), kManagerSnapId, DEFAULT_SNAP), nullptr);

    ASSERT_EQ(manager.RedoWriteOpen(kManagerSnapId, Repo(), FileSpace, "", disk, true, 255, 3), BACKEND_SUCCESS);
    const std::shared_ptr<FragmentSnap> snap = manager.GetFragmentSnap(Repo(), kManagerSnapId, DEFAULT_SNAP);
    ASSERT_NE(snap, nullptr);
    EXPECT_EQ(snap->GetBlocksCounts(kDisk), 100U);
    // A second reopen only counts once more.
    ASSERT_EQ(manager.RedoWriteOpen(kManagerSnapId, Repo(), FileSpace, "", disk, true, 255, 3), BACKEND_SUCCESS);
    EXPECT_EQ(manager.GetFragmentSnap(Repo(), kManagerSnapId, DEFAULT_SNAP), snap);
    EXPECT_EQ(Close(manager), BACKEND_SUCCESS);
    // Two references, so the entry disappears only after the second close.
    EXPECT_EQ(Close(manager), BACKEND_SUCCESS);
    EXPECT_EQ(manager.GetFragmentSnap(Repo(), kManagerSnapId, DEFAULT_SNAP), nullptr);
}

TEST_F(MaintenanceManagerTest, DeleteBreakPointFiles)
{
    FragmentSnapManager manager;
    const auto make = [](const std::string& name) { std::ofstream(name) << "{}"; };
    const struct {
        const char* name;
        boost::uuids::uuid task;
    } cases[] = {{"without a task", kNil}, {"of a task", kManagerTask}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The other of the two task ids, whose files must survive the deletion of this case's
        // files.
        const boost::uuids::uuid other = c.task.is_nil() ? kManagerTask : kNil;
        for (const bool backup : {false, true}) {
            make(BreakFile(c.task, backup));
            make(BreakFile(other, backup));
        }
        EXPECT_TRUE(manager.DeleteBreakPointFiles(Repo(), kDisk, c.task));
        for (const bool backup : {false, true}) {
            EXPECT_FALSE(std::filesystem::exists(BreakFile(c.task, backup)));
            EXPECT_TRUE(std::filesystem::exists(BreakFile(other, backup)));
        }
        // Nothing left to remove.
        EXPECT_TRUE(manager.DeleteBreakPointFiles(Repo(), kDisk, c.task));
        // Removing the surviving pair lets the next case start with no breakpoint files.
        std::filesystem::remove(BreakFile(other, false));
        std::filesystem::remove(BreakFile(other, true));
    }

    // A breakpoint that cannot be removed stops before its backup.
    std::filesystem::create_directories(BreakFile(kNil, false) + "/inner");
    make(BreakFile(kNil, true));
    EXPECT_FALSE(manager.DeleteBreakPointFiles(Repo(), kDisk, kNil));
    EXPECT_TRUE(std::filesystem::exists(BreakFile(kNil, true)));
    // The failure leaves a task error detail behind.
    EXPECT_FALSE(Detail().empty());
}

TEST_F(MaintenanceManagerTest, OpenForAbortedRegistersOnlyAnOpenedSnap)
{
    FragmentSnapManager manager;
    // One byte short of the header: the open reports end of file, and its reference is given back.
    WriteSnapFile(kHeadSize - 1);
    EXPECT_EQ(manager.OpenForAborted(kManagerSnapId, Repo(), FileSpace, ""), BACKEND_EOF_REACHED);
    EXPECT_EQ(manager.GetFragmentSnap(Repo(), kManagerSnapId, DEFAULT_SNAP), nullptr);

    // The header plus thirty 64-byte elements reads as 30 blocks, not the 100 that the full file
    // declares.
    WriteSnapFile(kHeadSize + 64 * 30);
    ASSERT_EQ(manager.OpenForAborted(kManagerSnapId, Repo(), FileSpace, ""), BACKEND_SUCCESS);
    const std::shared_ptr<FragmentSnap> snap = manager.GetFragmentSnap(Repo(), kManagerSnapId, DEFAULT_SNAP);
    ASSERT_NE(snap, nullptr);
    EXPECT_EQ(snap->GetBlocksCounts(kDisk), 30U);
    EXPECT_EQ(Close(manager), BACKEND_SUCCESS);
    EXPECT_EQ(manager.GetFragmentSnap(Repo(), kManagerSnapId, DEFAULT_SNAP), nullptr);
}

TEST_F(MaintenanceManagerTest, MergeOfAnExistingSnapFileLeavesIt)
{
    FragmentSnapManager manager;
    WriteSnapFile();
    const std::string name = FragmentSnap::GetFileName(Repo(), kManagerSnapId, SNAP);
    const auto size = std::filesystem::file_size(name);
    // An existing snap file is neither rewritten nor resized, only logged at INFO.
    EXPECT_TRUE(manager.MergeAboredSnap(Repo(), kManagerSnapId));
    EXPECT_EQ(std::filesystem::file_size(name), size);
    EXPECT_TRUE(Logged("INFO", "FragmentSnapManager", name + "has exist, no need merge."));

    // On a file system the appends went into the file: a missing one is
    // created empty.
    std::filesystem::remove(name);
    EXPECT_TRUE(manager.MergeAboredSnap(Repo(), kManagerSnapId));
    EXPECT_EQ(std::filesystem::file_size(name), 0U);
}

TEST_F(MaintenanceManagerTest, ConnectionStringOfAnUnknownLayoutFails)
{
    FragmentSnapManager manager;
    std::string connection;
    // A layout value that the backend does not know gives false.
    EXPECT_FALSE(manager.GetDBConnectionString(static_cast<BackendType>(4), Repo(), connection));
}

}  // namespace
