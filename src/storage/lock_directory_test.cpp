// Removal of lock directories on a file system: only an empty directory
// goes, and its name is never read as anything but a path.
#include "config_test_util.h"
#include "file_lock_mgt.h"
#include "test_temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class LockDirectoryTest : public ConfigFixture {
protected:
    FileLockMgt m_locks{7};
    TempDir m_repo;
};

enum Shape { kMissing, kRegularFile, kEmptyDirectory, kDirectoryWithFile, kDirectoryWithEmptyDirectory };

struct RemoveDirectoryCase {
    const char* label;
    Shape shape;
    BrickType type;
    FileLockStatus result;
    bool remains;       // whether "locks" still exists afterwards
    const char* error;  // the ERR line's ending; null: none
};

const RemoveDirectoryCase kRemoveDirectoryCases[] = {
    {"empty directory", kEmptyDirectory, BrickTypeNFS, FILELOCK_SUCCESS, false, nullptr},
    {"empty directory, CIFS", kEmptyDirectory, BrickTypeCIFS, FILELOCK_SUCCESS, false, nullptr},
    {"a lock left", kDirectoryWithFile, BrickTypeNFS, FILELOCK_SUCCESS, true, nullptr},
    // Any entry counts, not only files.
    {"a directory left", kDirectoryWithEmptyDirectory, BrickTypeNFS, FILELOCK_SUCCESS, true, nullptr},
    {"regular file", kRegularFile, BrickTypeNFS, FILELOCK_ERROR, true, " is not directory."},
    {"missing", kMissing, BrickTypeNFS, FILELOCK_ERROR, false, " is not directory."},
    // Object storage keeps no directories: nothing is looked at.
    {"object storage, empty directory", kEmptyDirectory, BrickTypeS3, FILELOCK_SUCCESS, true, nullptr},
    {"object storage, missing", kMissing, BrickTypeS3, FILELOCK_SUCCESS, false, nullptr},
};

TEST_F(LockDirectoryTest, OnlyAnEmptyDirectoryIsRemoved)
{
    for (const RemoveDirectoryCase& row : kRemoveDirectoryCases) {
        SCOPED_TRACE(row.label);
        const fs::path dir = m_repo / "locks";
        fs::remove_all(dir);
        switch (row.shape) {
            case kMissing:
                break;
            case kRegularFile:
                WriteWholeFile(dir, "x");
                break;
            case kEmptyDirectory:
                fs::create_directories(dir);
                break;
            case kDirectoryWithFile:
                fs::create_directories(dir);
                WriteWholeFile(dir / "reader.lock", "");
                break;
            case kDirectoryWithEmptyDirectory:
                fs::create_directories(dir / "sub");
                break;
        }

        EXPECT_EQ(m_locks.RemoveLockDirectory(row.type, dir), row.result);
        EXPECT_EQ(fs::exists(dir), row.remains);
        if (row.error != nullptr) {
            EXPECT_TRUE(Logged("ERR", FILE_LOCK_MGT, dir.string() + row.error));
        }
        if (row.shape == kDirectoryWithFile) {
            EXPECT_TRUE(fs::exists(dir / "reader.lock"));
        }
    }
}

TEST_F(LockDirectoryTest, HostileNamesAreRemovedAsPlainPaths)
{
    // Each name would, inside a shell command, end its quotes and run
    // something of its own against the canary or the repository.
    const std::vector<std::string> names = {
        "it's", "with blank", "a;b", "x'; rm -rf canary; '", "'; touch pwned; '", " ; ", "$(touch pwned)",
    };
    fs::create_directories(m_repo / "canary");
    WriteWholeFile(m_repo / "canary/keep", "data");
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const fs::path dir = m_repo / name;
        fs::create_directories(dir);

        EXPECT_EQ(m_locks.RemoveLockDirectory(BrickTypeNFS, dir), FILELOCK_SUCCESS);
        EXPECT_FALSE(fs::exists(dir));
    }
    EXPECT_EQ(ReadWholeFile(m_repo / "canary/keep"), "data");
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(m_repo / "pwned"));
    // Nothing beside the canary is left or made.
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(m_repo.Path())) {
        left.push_back(entry.path().filename());
    }
    EXPECT_EQ(left, std::vector<std::string>{"canary"});
}

TEST_F(LockDirectoryTest, UnlistableDirectoryIsKept)
{
    if (geteuid() == 0) {
        GTEST_SKIP() << "root lists any directory";
    }
    const fs::path dir = m_repo / "locks";
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_write | fs::perms::owner_exec);

    EXPECT_EQ(m_locks.RemoveLockDirectory(BrickTypeNFS, dir), FILELOCK_ERROR);
    EXPECT_TRUE(fs::exists(dir));
    fs::permissions(dir, fs::perms::owner_all);
}

}  // namespace
