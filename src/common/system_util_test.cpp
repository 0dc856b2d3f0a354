// Directories made with their missing parents: which were made, in what
// order and with what modes, under a umask that the test sets and gives back.
#include "system_util.h"

#include "test_temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

class MakeDirectoriesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Fixes the mask so every expected mode is the requested one less 022, whatever the host's
        // mask; umask returns the old mask, which TearDown puts back.
        m_hostUmask = umask(022);
    }
    void TearDown() override
    {
        umask(m_hostUmask);
    }

    // A fresh directory per test, removed with all it holds when the fixture goes; every path
    // below is relative to it.
    TempDir m_dir;
    mode_t m_hostUmask = 0;
};

TEST_F(MakeDirectoriesTest, ReportsWhatItMadeOutermostFirstWithTheModeLessTheUmask)
{
    // 0750 has no bits in common with 022, so this mode stands as given; the last check shows
    // MakeDirectories left it so.
    ASSERT_EQ(mkdir((m_dir / "kept").c_str(), 0750), 0);
    WriteWholeFile(m_dir / "file", "x");
    struct Case {
        const char* name;
        std::string directory;
        mode_t mode;
        std::vector<std::string> made;  // below the test's directory
        bool fails;
    };
    // Rows run in order on one directory: "all there" finds a/b made by the first row. 0777 less
    // 022 gives 0755, and S_IRWXU (0700) stays 0700.
    const Case cases[] = {
        {"all missing, the umask's modes", "a/b/c", 0777, {"a", "a/b", "a/b/c"}, false},
        {"all missing, owner-only", "o/p", S_IRWXU, {"o", "o/p"}, false},
        {"below an existing one, which keeps its mode", "kept/d", 0777, {"kept/d"}, false},
        {"all there", "a/b", 0777, {}, false},
        {"a trailing separator", "t/", 0777, {"t"}, false},
        {"a file in the way", "file/x", 0777, {}, true},
        {"a file as the last part", "file", 0777, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh per row, so each row sees only what its own call made.
        std::vector<fs::path> created;
        std::error_code error;
        MakeDirectories(m_dir / c.directory, c.mode, created, error);
        EXPECT_EQ(static_cast<bool>(error), c.fails) << error.message();
        std::vector<fs::path> expected;
        for (const std::string& made : c.made) {
            expected.push_back(m_dir / made);
            EXPECT_EQ(ModeOf(m_dir / made), c.mode & ~mode_t{022}) << made;
        }
        EXPECT_EQ(created, expected);
    }
    EXPECT_EQ(ModeOf(m_dir / "kept"), 0750u);
}

// A failure names its cause; `created` gathers over calls, so that a caller
// making several directories syncs each parent once.
TEST_F(MakeDirectoriesTest, FailuresTellTheirCauseAndMadeOnesGather)
{
    std::vector<fs::path> created;
    std::error_code error;
    MakeDirectories(m_dir / "one", 0777, created, error);
    ASSERT_FALSE(error);
    MakeDirectories(m_dir / "two/inner", 0777, created, error);
    ASSERT_FALSE(error);
    WriteWholeFile(m_dir / "two/blocker", "x");
    // The file two/blocker is in the way; the list checked at the end shows that a failing call
    // adds nothing.
    MakeDirectories(m_dir / "two/blocker/w", 0777, created, error);
    EXPECT_EQ(error, std::errc::not_a_directory);
    // Root passes the permission check, so under euid 0 this case is skipped.
    if (geteuid() != 0) {
        ASSERT_EQ(mkdir((m_dir / "shut").c_str(), 0500), 0);
        MakeDirectories(m_dir / "shut/x", 0777, created, error);
        EXPECT_EQ(error, std::errc::permission_denied);
    }
    const std::vector<fs::path> expected = {m_dir / "one", m_dir / "two", m_dir / "two/inner"};
    EXPECT_EQ(created, expected);
}

}  // namespace
