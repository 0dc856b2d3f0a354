/*
 * Tests BackupSnapFile and DeleteBakFiles on a repository of SnapFilesFixture, using names built
 * by RepoLayout from the fixture's repository and one fixed snap id. BackupSnapFile is checked for
 * a missing source, for repeated saves and for a copy that cannot be made. DeleteBakFiles is
 * checked against the order of deletions the fixture's backend records, against files that must
 * stay, and against an injected failure in the middle of the sequence.
 */
#include "snap_bak_files.h"

#include "repo_layout.h"
#include "snap_files_test_util.h"

#include <boost/uuid/uuid.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

const boost::uuids::uuid kSnapId = Uuid(kId);

// The helpers give the same names the functions under test build from the snap id, so each
// expectation refers to the files those functions touch.
class BakFilesTest : public SnapFilesFixture {
protected:
    std::string SnapFile() const
    {
        return RepoLayout::ImageFileName(Repo(), kSnapId, RepoLayout::ImageFile::Snap);
    }
    std::string CrcSnapFile() const
    {
        return RepoLayout::ImageFileName(Repo(), kSnapId, RepoLayout::ImageFile::SnapCrc);
    }
    std::string ProgressFile() const
    {
        return RepoLayout::BackupProgressName(Repo(), kSnapId);
    }
    void DeleteBakFiles() const
    {
        // Passes the fixture's handle, so each removal goes through m_backend, which records it in
        // Deleted().
        SnapFiles::DeleteBakFiles(m_handle, SnapFile(), CrcSnapFile(), ProgressFile());
    }
};

TEST_F(BakFilesTest, AMissingSourceIsNoFailureAndLeavesNoCopy)
{
    EXPECT_TRUE(SnapFiles::BackupSnapFile(SnapFile()));
    EXPECT_FALSE(Exists(SnapFile() + RepoLayout::kBakSuffix));
    // The expected text must match the logged text character for character.
    EXPECT_TRUE(Logged("DEBUG", "SnapStore", "Copy skiped, file " + SnapFile() + "is not existed."));
}

// Each save first copies what the previous save wrote.
TEST_F(BakFilesTest, TwoSavesLeaveTheFirstContentInTheCopy)
{
    // Before the first save there is no source, so nothing is copied. Before the second save the
    // copy takes "first". The copy therefore holds "first" while the file holds "second".
    for (const char* content : {"first", "second"}) {
        ASSERT_TRUE(SnapFiles::BackupSnapFile(SnapFile()));
        WriteWholeFile(SnapFile(), content);
    }
    EXPECT_EQ(ReadWholeFile(SnapFile() + RepoLayout::kBakSuffix), "first");

    ASSERT_TRUE(SnapFiles::BackupSnapFile(SnapFile()));
    EXPECT_EQ(ReadWholeFile(SnapFile() + RepoLayout::kBakSuffix), "second");
    EXPECT_EQ(ReadWholeFile(SnapFile()), "second");
}

TEST_F(BakFilesTest, AFailedCopyIsFalseAndLeavesTheSource)
{
    WriteWholeFile(SnapFile(), "content");
    // A directory where the copy would go, holding a directory of the source's name.
    std::filesystem::create_directories(SnapFile() + RepoLayout::kBakSuffix + "/" + BaseName(SnapFile()));
    // The copy cannot be written because a directory stands where it would go. The result is
    // false, an error is logged, and the source keeps its content.
    EXPECT_FALSE(SnapFiles::BackupSnapFile(SnapFile()));
    EXPECT_TRUE(
        Logged("ERR", "SnapStore", "Copy failed. from: " + SnapFile() + " to:" + SnapFile() + RepoLayout::kBakSuffix));
    EXPECT_EQ(ReadWholeFile(SnapFile()), "content");
}

TEST_F(BakFilesTest, DeleteBakFilesRemovesTheCopiesAndTheProgressFilesOnly)
{
    const std::vector<std::string> removed = {
        SnapFile() + RepoLayout::kBakSuffix,
        CrcSnapFile() + RepoLayout::kBakSuffix,
        ProgressFile(),
        ProgressFile() + RepoLayout::kCrcSuffix,
        ProgressFile() + RepoLayout::kBakSuffix,
        ProgressFile() + RepoLayout::kCrcSuffix + RepoLayout::kBakSuffix,
    };
    // These are neighbouring names, including another ".bak" file, that the removal must not
    // touch.
    const std::vector<std::string> kept = {
        SnapFile(),
        CrcSnapFile(),
        RepoLayout::JournalName(Repo(), kSnapId),
        RepoLayout::RestoreProgressName(Repo(), kSnapId, "task") + RepoLayout::kBakSuffix,
    };
    for (const std::string& name : removed) {
        WriteWholeFile(name, "x");
    }
    for (const std::string& name : kept) {
        WriteWholeFile(name, "x");
    }
    DeleteBakFiles();
    EXPECT_EQ(m_backend->Deleted(), removed);
    for (const std::string& name : removed) {
        EXPECT_FALSE(Exists(name)) << name;
    }
    for (const std::string& name : kept) {
        EXPECT_TRUE(Exists(name)) << name;
    }
    EXPECT_FALSE(Logged("ERR", "SnapStore", ""));
}

TEST_F(BakFilesTest, DeleteBakFilesOfAnImageWithoutCopiesLogsNoError)
{
    // No file exists here; missing files count as removed, so no error is logged.
    DeleteBakFiles();
    EXPECT_FALSE(Logged("ERR", "SnapStore", ""));
}

// Removal goes on past a failure, in the documented order.
TEST_F(BakFilesTest, AFailedRemovalIsLoggedAndTheRestStillRun)
{
    WriteWholeFile(SnapFile() + RepoLayout::kBakSuffix, "x");
    WriteWholeFile(ProgressFile(), "x");
    WriteWholeFile(ProgressFile() + RepoLayout::kCrcSuffix + RepoLayout::kBakSuffix, "x");
    // Only deleting the progress file fails. The removals before it and after it must still take
    // effect.
    m_backend->Fail(MDOp::Delete, ProgressFile(), BACKEND_ERROR_IO_ERROR);
    DeleteBakFiles();
    EXPECT_TRUE(Logged("ERR", "SnapStore", "Remove failed. name: " + ProgressFile()));
    EXPECT_FALSE(Exists(SnapFile() + RepoLayout::kBakSuffix));
    EXPECT_TRUE(Exists(ProgressFile()));
    EXPECT_FALSE(Exists(ProgressFile() + RepoLayout::kCrcSuffix + RepoLayout::kBakSuffix));
}

}  // namespace
