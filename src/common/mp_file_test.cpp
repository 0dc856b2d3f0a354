/*
 * Tests CMpFile's helpers against real files in a temporary directory made for each test. The
 * cases cover existence checks over files, directories, a fifo and symbolic links, the size limit
 * on a sparse file, and modification times set with utimes. They also cover ReadFile's
 * line-by-line text and its logged warnings, and user and group lookups with ownership changes by
 * id and by name. Each helper is checked for its return code and for outputs left untouched on
 * failure.
 */
#include "mp_file.h"

#include "logger.h"
#include "test_temp_dir.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

namespace {

class CMpFileTest : public ::testing::Test {
protected:
    // A fresh temporary directory for each test; paths inside it are built with the / operator.
    TempDir m_dir;
};

TEST_F(CMpFileTest, ExistenceTests)
{
    WriteWholeFile(m_dir / "file", "x");
    ASSERT_EQ(mkdir((m_dir / "dir").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo((m_dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink((m_dir / "missing").c_str(), (m_dir / "dangling").c_str()), 0);
    ASSERT_EQ(symlink((m_dir / "dir").c_str(), (m_dir / "dirlink").c_str()), 0);
    const struct {
        std::string name;
        mp_bool file;
        mp_bool dir;
    } cases[] = {{"file", 1, 0}, {"dir", 0, 1},     {"fifo", 1, 0},
                 {"dangling", 0, 0}, {"dirlink", 0, 1}, {"missing", 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(CMpFile::FileExist((m_dir / c.name).c_str()), c.file) << c.name;
        EXPECT_EQ(CMpFile::DirExist((m_dir / c.name).c_str()), c.dir) << c.name;
    }
    EXPECT_EQ(CMpFile::FileExist(nullptr), 0);
    EXPECT_EQ(CMpFile::DirExist(nullptr), 0);
}

TEST_F(CMpFileTest, FileSizeRefusesSizesBeyond32Bits)
{
    WriteWholeFile(m_dir / "small", "12345");
    mp_uint32 size = 77;
    EXPECT_EQ(CMpFile::FileSize((m_dir / "small").c_str(), size), 0);
    EXPECT_EQ(size, 5u);

    // Sparse: 4 GiB + 10 bytes without using the space.
    const std::string big = m_dir / "big";
    const int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Truncating to (1 << 32) + 10 gives an st_size beyond 32 bits without writing any data.
    ASSERT_EQ(ftruncate(fd, (off_t{1} << 32) + 10), 0);
    close(fd);
    // size is reset to 77 so each failure can be seen to leave it untouched.
    size = 77;
    EXPECT_EQ(CMpFile::FileSize(big.c_str(), size), -1);
    EXPECT_EQ(size, 77u);
    EXPECT_EQ(CMpFile::FileSize((m_dir / "missing").c_str(), size), -1);
    EXPECT_EQ(CMpFile::FileSize(nullptr, size), -1);
    EXPECT_EQ(size, 77u);
}

TEST_F(CMpFileTest, LastModifyTime)
{
    const std::string file = m_dir / "file";
    WriteWholeFile(file, "x");
    // times[0] is the access time and times[1] the modification time; the 500000 microseconds are
    // dropped, leaving 1234567890 seconds.
    const struct timeval times[2] = {{1000000000, 0}, {1234567890, 500000}};
    ASSERT_EQ(utimes(file.c_str(), times), 0);
    mp_time modified = 0;
    EXPECT_EQ(CMpFile::GetlLastModifyTime(file.c_str(), modified), 0);
    EXPECT_EQ(modified, 1234567890);
    // Set to 5 so the failures below can be seen to leave it alone.
    modified = 5;
    EXPECT_EQ(CMpFile::GetlLastModifyTime((m_dir / "missing").c_str(), modified), -1);
    EXPECT_EQ(CMpFile::GetlLastModifyTime(nullptr, modified), -1);
    EXPECT_EQ(modified, 5);
}

TEST_F(CMpFileTest, ReadFileReturnsTheTextLineByLine)
{
    const struct {
        const char* name;
        std::string content;
        std::string read;
    } cases[] = {
        {"empty", "", ""},
        {"lines", "a\nbb\n\nccc\n", "a\nbb\n\nccc\n"},
        {"no-newline", "a\nlast", "a\nlast"},
        // A NUL ends the text of its line, the newline included.
        {"nul", std::string("ab\0cd\nef\n", 9), "abef\n"},
    };
    // content starts as "old" so each case also shows it is replaced rather than appended to. In
    // the nul case fgets reads "ab\0cd\n" as one line, but append stops at the NUL, so "ab" and
    // then "ef\n" give "abef\n".
    for (const auto& c : cases) {
        WriteWholeFile(m_dir / c.name, c.content);
        std::string content = "old";
        EXPECT_EQ(CMpFile::ReadFile(m_dir / c.name, content), 0) << c.name;
        EXPECT_EQ(content, c.read) << c.name;
    }
}

TEST_F(CMpFileTest, ReadFileOfADirectoryOrMissingFileFailsWithAWarning)
{
    // Points the logger singleton at a log directory inside the temporary directory so the
    // warnings can be read back; SyncBeforeKill below writes them to the file first.
    CLogger::GetInstance().Init("vadozu.log", m_dir / "log", INFO, 3, 100, false);
    ASSERT_EQ(mkdir((m_dir / "adir").c_str(), 0700), 0);
    std::string content = "old";
    // A directory fails FileExist, so ReadFile returns -1 with content cleared and logs one WARN
    // line.
    EXPECT_EQ(CMpFile::ReadFile(m_dir / "adir", content), -1);
    EXPECT_EQ(content, "");
    EXPECT_EQ(CMpFile::ReadFile(m_dir / "missing", content), -1);
    CLogger::GetInstance().SyncBeforeKill();

    const auto lines = SplitLines(ReadWholeFile(m_dir / "log/vadozu.log"));
    ASSERT_EQ(lines.size(), 2u);
    // The WARN line carries the source base name mp_file.cpp, and the message names only the base
    // name of the path.
    EXPECT_NE(lines[0].find("][0x00001536][WARN][mp_file.cpp,"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("]Can't find file adir."), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("]Can't find file missing."), std::string::npos) << lines[1];
}

TEST_F(CMpFileTest, UserAndGroupLookups)
{
    mp_int32 uid = 5;
    mp_int32 gid = 5;
    // The test expects root to have uid 0 and primary gid 0.
    EXPECT_EQ(CMpFile::GetUidByUserName("root", uid, gid), 0);
    EXPECT_EQ(uid, 0);
    EXPECT_EQ(gid, 0);
    EXPECT_EQ(CMpFile::GetGidByGroupName("root", gid), 0);
    EXPECT_EQ(gid, 0);

    // An unknown user sets both ids to -1; gid is set back to 5 before the group lookup to show
    // that it also writes -1.
    EXPECT_EQ(CMpFile::GetUidByUserName("no-such-user-dvk", uid, gid), -1);
    EXPECT_EQ(uid, -1);
    EXPECT_EQ(gid, -1);
    gid = 5;
    EXPECT_EQ(CMpFile::GetGidByGroupName("no-such-group-dvk", gid), -1);
    EXPECT_EQ(gid, -1);

    const std::string file = m_dir / "file";
    WriteWholeFile(file, "x");
    EXPECT_EQ(CMpFile::ChownFile(file, static_cast<mp_int32>(getuid()), static_cast<mp_int32>(getgid())), 0);
    // A gid of -1 leaves the group unchanged, but the missing file still makes chown fail.
    EXPECT_EQ(CMpFile::ChownFile(m_dir / "missing", static_cast<mp_int32>(getuid()), -1), -1);

    // By name: both names must be known.
    const std::string user = getpwuid(getuid())->pw_name;
    const std::string group = getgrgid(getgid())->gr_name;
    EXPECT_EQ(CMpFile::ChownByName(file, user, group), 0);
    // Either unknown name, or a missing path, gives -1.
    EXPECT_EQ(CMpFile::ChownByName(file, "no-such-user-dvk", group), -1);
    EXPECT_EQ(CMpFile::ChownByName(file, user, "no-such-group-dvk"), -1);
    EXPECT_EQ(CMpFile::ChownByName(m_dir / "missing", user, group), -1);
}

}  // namespace
