// The domain's defragmentation list over a real list file and real container
// stores in a temporary domain, with a device that fails chosen steps.
#include "dedupe_handle.h"

#include "dedupe_handle_test_util.h"
#include "repo_layout.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace Dedupe {
namespace {

namespace fs = std::filesystem;

using DefragListTest = HandleFixture;

TEST_F(DefragListTest, AddAndRemoveKeepFileAndMapInStep)
{
    struct Op {
        char what;  // '+' add, '-' remove
        uint64_t id;
    };
    struct Case {
        const char* name;
        std::vector<Op> ops;
        std::vector<uint64_t> file;
        IdMap map;
        uint64_t count;
    };
    const Case cases[] = {
        {"the last slot moves into the freed one", {{'+', A}, {'+', B}, {'+', C}, {'-', A}}, {C, B, C},
         {{B, 1}, {C, 0}}, 2},
        {"an add takes the first free slot", {{'+', A}, {'+', B}, {'+', C}, {'-', A}, {'+', D}}, {C, B, D},
         {{B, 1}, {C, 0}, {D, 2}}, 3},
        {"removing the last slot moves nothing", {{'+', A}, {'+', B}, {'-', B}}, {A, B}, {{A, 0}}, 1},
        {"a listed id is not written again", {{'+', A}, {'+', A}}, {A}, {{A, 0}}, 1},
        {"an unlisted id is not removed", {{'+', A}, {'-', B}}, {A}, {{A, 0}}, 1},
        {"the only id leaves its record", {{'+', A}, {'-', A}}, {A}, {}, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        fs::remove(ListFile());
        Open();
        for (const Op& op : test.ops) {
            EXPECT_EQ(op.what == '+' ? m_handle.AddToDefragList(op.id) : m_handle.RemoveFromDefragList(op.id),
                      ENGINE_STATUS_SUCCESS);
        }
        EXPECT_EQ(FileIds(), test.file);
        ExpectList(test.map, test.count);
    }
}

// A listed id must survive a crash right after the delete that listed it:
// each add that writes is synced to disk, once.
TEST_F(DefragListTest, EveryAddThatWritesIsSynced)
{
    Open();
    const auto syncs = [this] {
        const std::vector<IOFaults::Kind> steps = m_faults->Calls(RepoLayout::kDedupeDefragListName);
        return std::count(steps.begin(), steps.end(), IOFaults::kSync);
    };
    const auto before = syncs();
    ASSERT_EQ(m_handle.AddToDefragList(A), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(syncs(), before + 1);
    ASSERT_EQ(m_handle.AddToDefragList(A), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(syncs(), before + 1) << "listed already: nothing written";
    ASSERT_EQ(m_handle.AddToDefragList(B), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(syncs(), before + 2);
}

TEST_F(DefragListTest, RecoveryListsTheContainersThatRemain)
{
    struct Case {
        const char* name;
        std::string file;
        std::vector<uint64_t> containers;  // those that exist
        IdMap map;
        uint64_t count;
    };
    const Case cases[] = {
        {"a second copy is skipped", Bytes({C, B, C}), {B, C}, {{C, 0}, {B, 1}}, 2},
        {"a gone container keeps its slot", Bytes({A, B, C}), {A, C}, {{A, 0}, {C, 2}}, 3},
        {"a trailing partial record is ignored", Bytes({A}) + "1234", {A}, {{A, 0}}, 1},
        {"an empty file", "", {}, {}, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        fs::remove_all(ContainersDir());
        fs::remove_all(DataDir());
        fs::create_directories(ContainersDir());
        for (const uint64_t id : test.containers) {
            MakeContainer(id);
        }
        WriteWholeFile(ListFile(), test.file);
        Open();
        ExpectList(test.map, test.count);
    }
}

TEST_F(DefragListTest, RecoveryRepairsEachListedContainer)
{
    // A removal cut short after both renames: the repair finishes it, and
    // the container leaves the list; one cut before its metadata rename
    // comes back and stays listed.
    MakeContainer(A, true);
    MakeContainer(B);
    fs::rename(DataDir() + "/00/" + ContainerIdText(B) + ".dat", DataDir() + "/00/" + ContainerIdText(B) + ".dat.bk");
    WriteWholeFile(ListFile(), Bytes({A, B}));
    Open();
    ExpectList({{B, 1}}, 2);
    EXPECT_FALSE(fs::exists(ContainersDir() + "/00/" + ContainerIdText(A) + ".md.bk"));
    EXPECT_TRUE(fs::exists(DataDir() + "/00/" + ContainerIdText(B) + ".dat"));
}

TEST_F(DefragListTest, RemovalAfterRecoveryOfAGoneContainer)
{
    MakeContainer(A);
    MakeContainer(C);
    WriteWholeFile(ListFile(), Bytes({A, B, C}));
    Open();
    ExpectList({{A, 0}, {C, 2}}, 3);

    EXPECT_EQ(m_handle.RemoveFromDefragList(C), ENGINE_STATUS_SUCCESS);
    ExpectList({{A, 0}}, 2);
    // The last slot in use names the gone container: it moves into A's
    // slot, and the map, which does not hold it, is left as it is.
    EXPECT_EQ(m_handle.RemoveFromDefragList(A), ENGINE_STATUS_SUCCESS);
    ExpectList({{A, 0}}, 1);
    EXPECT_EQ(FileIds(), (std::vector<uint64_t>{B, B, C}));
}

TEST_F(DefragListTest, MissingFileIsCreatedForTheOwnerAlone)
{
    Open();
    ExpectList({}, 0);
    ASSERT_TRUE(fs::exists(ListFile()));
    EXPECT_EQ(fs::file_size(ListFile()), 0U);
    struct stat info = {};
    ASSERT_EQ(stat(ListFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    EXPECT_TRUE(Logged("INFO", kModule, "Handle finished, index=0"));
    // The file is kept open for the adds.
    EXPECT_EQ(m_handle.AddToDefragList(A), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(FileIds(), std::vector<uint64_t>{A});
}

TEST_F(DefragListTest, FileThatCannotBeMadeFailsTheOpening)
{
    fs::remove_all(ContainersDir());
    EXPECT_EQ(m_handle.RecoverDefragList(), DEDUPE_GENERAL_ERROR);
    ExpectList({}, 0);
    EXPECT_TRUE(Logged("ERR", kModule, "m_defragListFile open w+ failed path " + m_dir.Path()));
}

TEST_F(DefragListTest, FailedSeekOrReadChangesNeitherMapNorCount)
{
    struct Case {
        const char* name;
        char what;
        IOFaults::Kind kind;
        int nth;
        const char* logged;
    };
    const Case cases[] = {
        {"add, seek", '+', IOFaults::kSeek, 1, "Handle fseek of defrag list failed"},
        {"remove, seek to the last slot", '-', IOFaults::kSeek, 1, "Handle fseek1 of defrag list failed"},
        {"remove, read of the last slot", '-', IOFaults::kRead, 1, "Handle fread of defrag list failed"},
        {"remove, seek to the freed slot", '-', IOFaults::kSeek, 2, "Handle fseek2 of defrag list failed"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        fs::remove(ListFile());
        Open();
        ASSERT_EQ(m_handle.AddToDefragList(A), ENGINE_STATUS_SUCCESS);
        ASSERT_EQ(m_handle.AddToDefragList(B), ENGINE_STATUS_SUCCESS);
        m_faults->FailNth(test.kind, RepoLayout::kDedupeDefragListName, test.nth);
        EXPECT_EQ(test.what == '+' ? m_handle.AddToDefragList(C) : m_handle.RemoveFromDefragList(A), DEDUPE_IO_ERROR);
        m_faults->Clear();
        ExpectList({{A, 0}, {B, 1}}, 2);
        EXPECT_EQ(FileIds(), (std::vector<uint64_t>{A, B}));
        EXPECT_TRUE(Logged("ERR", kModule, test.logged));
        // Nothing was written: the next change goes on in place.
        ASSERT_EQ(m_handle.AddToDefragList(D), ENGINE_STATUS_SUCCESS);
        EXPECT_EQ(FileIds(), (std::vector<uint64_t>{A, B, D}));
    }
}

// A write or sync of the list file that fails leaves it unknown: a failed
// sync may have dropped writes before it, and the file's stream stays failed.
// The list is written anew, whole, in a file that replaces it, and that
// change succeeds; the changes after it go on in place in the new file.
TEST_F(DefragListTest, FailedWriteOrSyncWritesTheListAnew)
{
    struct Case {
        const char* name;
        char what;
        IOFaults::Kind kind;
        std::vector<uint64_t> file;
        IdMap map;
    };
    const Case cases[] = {
        {"add, write", '+', IOFaults::kWrite, {A, B, C, D}, {{A, 0}, {B, 1}, {C, 2}, {D, 3}}},
        {"add, sync", '+', IOFaults::kSync, {A, B, C, D}, {{A, 0}, {B, 1}, {C, 2}, {D, 3}}},
        {"remove, write into the freed slot", '-', IOFaults::kWrite, {B, D}, {{B, 0}, {D, 1}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        fs::remove(ListFile());
        Open();
        ASSERT_EQ(m_handle.AddToDefragList(A), ENGINE_STATUS_SUCCESS);
        ASSERT_EQ(m_handle.AddToDefragList(B), ENGINE_STATUS_SUCCESS);
        m_faults->FailNth(test.kind, RepoLayout::kDedupeDefragListName);
        EXPECT_EQ(test.what == '+' ? m_handle.AddToDefragList(C) : m_handle.RemoveFromDefragList(A),
                  ENGINE_STATUS_SUCCESS);
        EXPECT_TRUE(Logged("WARN", kModule, " defrag list written anew, ids "));
        const auto syncsBefore = m_faults->Synced().size();
        ASSERT_EQ(m_handle.AddToDefragList(D), ENGINE_STATUS_SUCCESS);
        EXPECT_EQ(m_faults->Synced().size(), syncsBefore + 1) << "in place, synced once";
        m_faults->Clear();
        EXPECT_EQ(FileIds(), test.file);
        ExpectList(test.map, test.map.size());
        EXPECT_EQ(ModeOf(ListFile()), mode_t{0600});
        EXPECT_FALSE(fs::exists(m_dir / RepoLayout::kDedupeDefragListNewName));
    }
}

// One failed sync must not fail every later change of the session: when
// the list cannot be written anew at once either, that change fails with
// nothing changed, and the next one writes it anew, without the failed
// stream, also a removal, which writes nothing in place that could make it
// whole.
TEST_F(DefragListTest, ListThatCannotBeWrittenAnewAtOnceIsByTheNextChange)
{
    for (const uint64_t id : {A, B, C}) {
        MakeContainer(id);
    }
    Open();
    ASSERT_EQ(m_handle.AddToDefragList(A), ENGINE_STATUS_SUCCESS);
    ASSERT_EQ(m_handle.AddToDefragList(B), ENGINE_STATUS_SUCCESS);
    m_faults->FailNth(IOFaults::kSync, RepoLayout::kDedupeDefragListName);
    m_faults->FailNth(IOFaults::kWrite, RepoLayout::kDedupeDefragListNewName);
    EXPECT_EQ(m_handle.AddToDefragList(C), DEDUPE_IO_ERROR);
    ExpectList({{A, 0}, {B, 1}}, 2);
    EXPECT_TRUE(Logged("ERR", kModule, " defrag list not written anew, path=" + ListFile()));

    EXPECT_EQ(m_handle.RemoveFromDefragList(A), ENGINE_STATUS_SUCCESS);
    ExpectList({{B, 0}}, 1);
    EXPECT_EQ(ReadWholeFile(ListFile()), Bytes({B}));
    EXPECT_EQ(m_handle.AddToDefragList(C), ENGINE_STATUS_SUCCESS);
    ExpectList({{B, 0}, {C, 1}}, 2);
    EXPECT_EQ(FileIds(), (std::vector<uint64_t>{B, C}));
    m_faults->Clear();

    // The domain's next opening finds the list as it was left.
    Open();
    ExpectList({{B, 0}, {C, 1}}, 2);
}

// A rewrite cut short before its rename leaves its file beside the list,
// which still holds the list: the next opening reads the list and removes it.
TEST_F(DefragListTest, OpeningRemovesARewriteCutShort)
{
    MakeContainer(A);
    WriteWholeFile(ListFile(), Bytes({A}));
    WriteWholeFile(m_dir / RepoLayout::kDedupeDefragListNewName, Bytes({A}).substr(0, 5));
    Open();
    ExpectList({{A, 0}}, 1);
    EXPECT_FALSE(fs::exists(m_dir / RepoLayout::kDedupeDefragListNewName));
}

TEST_F(DefragListTest, RecoveryStopsAtItsFirstFailure)
{
    MakeContainer(A);
    MakeContainer(B);
    MakeContainer(C);
    WriteWholeFile(ListFile(), Bytes({A, B, C}));

    m_faults->FailNth(IOFaults::kSeek, RepoLayout::kDedupeDefragListName);
    EXPECT_EQ(m_handle.RecoverDefragList(), DEDUPE_IO_ERROR);
    ExpectList({}, 0);
    EXPECT_TRUE(Logged("ERR", kModule, "Handle fseek of defrag list failed"));
    EXPECT_FALSE(TaskErrMessage::GetInstance()->GetErrorMessage().msgList[0].empty());
    m_faults->Clear();

    // B's repair cannot tell what exists: A stays listed, C is not reached.
    m_faults->SetFileExists([](const std::string& path, boost::logic::tribool stored) {
        return path.find(ContainerIdText(B)) != std::string::npos ? boost::logic::indeterminate : stored;
    });
    EXPECT_EQ(m_handle.RecoverDefragList(), DEDUPE_IO_ERROR);
    ExpectList({{A, 0}}, 1);
    EXPECT_TRUE(Logged("ERR", kModule, "RecoverDefrag failed, id=178, path=" + m_dir.Path()));
}

}  // namespace
}  // namespace Dedupe
