// The parts of the log set-up, each on its own. The whole start, which can
// run only once per process, has tests of its own (one_time_start_test).
#include "log_setup.h"

#include "path.h"
#include "syslog_capture_test_util.h"
#include "test_temp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace {

// Whether `text` is `start`, anything, then `end`.
bool Framed(const std::string& text, const std::string& start, const std::string& end)
{
    // The length check comes first, so a start and an end that would overlap do not count: "ab"
    // with start "ab" and end "b" fails, since 2 < 3.
    return text.size() >= start.size() + end.size() && text.compare(0, start.size(), start) == 0 &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Directories with and without the library file, and a symbolic link that
// points at itself, so that every test through it fails with a loop error.
class LibraryDirs : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* dir : {"with/lib", "other/lib", "without/lib", "p/bin"}) {
            std::filesystem::create_directories(m_dir / dir);
        }
        // The library goes into three of the four directories: "without/lib" stays empty, and
        // "p/bin" holds it outside any directory named lib, which the root-path test refuses.
        for (const char* dir : {"with/lib", "other/lib", "p/bin"}) {
            WriteWholeFile(m_dir / dir + "/" + DvkLibraryFileName, "");
        }
        std::filesystem::create_symlink(m_dir / "loop", m_dir / "loop");
    }

    std::string With() const
    {
        return m_dir / "with/lib";
    }
    std::string Other() const
    {
        return m_dir / "other/lib";
    }
    std::string Without() const
    {
        return m_dir / "without/lib";
    }
    std::string Loop() const
    {
        return m_dir / "loop";
    }

    TempDir m_dir;
};

using LibPathTest = LibraryDirs;

TEST_F(LibPathTest, FirstEntryHoldingTheLibrary)
{
    // An entry of 5000 characters makes the check throw; its row shows that a throw ends the
    // search with an empty result, although a later entry holds the library.
    const std::string tooLong(5000, 'n');
    const struct {
        std::string variable;
        std::string libPath;
        bool exception;  // a test threw: "check lib path exception" is written
    } rows[] = {
        {With(), With(), false},
        {"/x:" + With(), With(), false},
        {Without() + ":" + With() + ":" + Other(), With(), false},
        {With() + "/", With() + "/", false},  // the entry comes back as written
        {With() + ":", With(), false},
        {":" + With(), With(), false},  // the empty entry is tested as "/libdvksdk.so"
        {Without(), "", false},
        {Without() + ":" + Without(), "", false},
        {":", "", false},
        {"/x:" + Without(), "", false},
        {Without() + ":" + Loop() + ":" + With(), "", true},
        {tooLong + ":" + With(), "", true},
        {With() + ":" + Loop(), With(), false},  // entries after the first hit are not tested
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.variable);
        // A fresh capture for each row, so that each row's texts are checked on their own.
        SyslogCapture syslog;
        EXPECT_EQ(getLibPath(row.variable), row.libPath);
        // Capture ends before the texts are read, so the list holds only what getLibPath wrote.
        syslog.Stop();
        const std::vector<std::string> texts = syslog.Texts();
        if (row.exception) {
            // ASSERT stops the row before texts[0] is read from a list of another size.
            ASSERT_EQ(texts.size(), 1u);
            // Only the frame is compared, since the middle is the exception's what() text.
            EXPECT_TRUE(Framed(texts[0], "check lib path exception, what= ", ".\n")) << texts[0];
        } else {
            EXPECT_TRUE(texts.empty());
        }
    }
}

using RootPathTest = LibraryDirs;

TEST_F(RootPathTest, RootIsTheLibraryEntryBeforeItsLastLib)
{
    // The library sits in q/lib64: the root is cut before the last "lib", so m_dir/q/lib64 gives
    // m_dir/q, and GetLibPath then gives m_dir/q/lib, not lib64.
    std::filesystem::create_directories(m_dir / "q/lib64");
    WriteWholeFile(m_dir / "q/lib64/libdvksdk.so", "");
    const char kNoVariable[] = "LD_LIBRARY_PATH enviroment has no exist\n";
    const char kProblem[] = "LD_LIBRARY_PATH has a problem\n";
    const struct {
        const char* label;
        bool set;
        std::string variable;
        std::string root;     // empty: refused, the root stays as it was
        const char* syslog;  // the one text written, or null
    } rows[] = {
        {"unset", false, "", "", kNoVariable},
        {"empty", true, "", "", kNoVariable},
        {"first entry without the library", true, "/x:" + With(), m_dir / "with", nullptr},
        {"lib64", true, m_dir / "q/lib64", m_dir / "q", nullptr},
        {"library outside a lib directory", true, m_dir / "p/bin", "", kProblem},
        {"no entry holds the library", true, "/x:" + Without(), "", kProblem},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        if (row.set) {
            // Overwrite is 1, so each row replaces the previous row's value; an unset and an empty
            // variable both yield kNoVariable.
            setenv("LD_LIBRARY_PATH", row.variable.c_str(), 1);
        } else {
            unsetenv("LD_LIBRARY_PATH");
        }
        // A known root before each call tells a refused call apart: it leaves GetLibPath at
        // "/kept/lib".
        CPath::GetInstance().SetRootPath("/kept");
        SyslogCapture syslog;

        // Every refusal, whichever text it writes, returns EC_VADOZU_INIT_LOG_FAILED.
        EXPECT_EQ(setRootPath(), row.root.empty() ? EC_VADOZU_INIT_LOG_FAILED : 0);

        syslog.Stop();
        EXPECT_EQ(CPath::GetInstance().GetLibPath(), (row.root.empty() ? std::string("/kept") : row.root) + "/lib");
        const std::vector<std::string> texts = syslog.Texts();
        // Each row writes exactly one text or none, and the comparison is exact, spelling
        // included.
        EXPECT_EQ(texts, row.syslog == nullptr ? std::vector<std::string>() : std::vector<std::string>{row.syslog});
    }
}

TEST(TransferToRealPath, DotDotResolvesAgainstThePreviousComponent)
{
    // Each ".." drops the component before it; with nothing left above the root it is dropped,
    // while in a relative path it is kept: "../x/../../y" loses x with its "..", leaving
    // "../../y". A result that is only the root comes back empty.
    const struct {
        const char* input;
        const char* output;
    } rows[] = {
        {"/opt/p/lib/../log", "/opt/p/log"},
        {"/a/b/c/../../d", "/a/d"},
        {"/a/b/../../../d", "/d"},  // nothing above the root
        {"/a/./b/", "/a/b"},
        {"/a//b", "/a/b"},
        {"/a/b/..", "/a"},
        {"/a/..", ""},
        {"/..", ""},
        {"/", ""},
        {"", ""},
        {"/a/..b/c..", "/a/..b/c.."},  // only whole components are special
        {"x/lib/../log", "x/log"},     // a relative path stays relative
        {"../x/../../y", "../../y"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(transferToRealPath(row.input), row.output) << '"' << row.input << '"';
    }
}

TEST(CreateDirectory, CreatesMissingParentsAndReportsFailure)
{
    TempDir dir;
    // A regular file, so that neither a path below it nor the path itself can become a directory.
    WriteWholeFile(dir / "file", "");
    const struct {
        std::string path;
        bool created;
    } rows[] = {
        {dir / "a/b/c", true},
        {dir / "a/b/c", true},  // exists already
        {dir / "file/log", false},
        {dir / "file", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        SyslogCapture syslog;
        // Rows run in order: the second finds the a/b/c made by the first, and an existing
        // directory still counts as created.
        EXPECT_EQ(createDirectory(row.path), row.created);
        syslog.Stop();
        EXPECT_EQ(std::filesystem::is_directory(row.path), row.created);
        // Each failure writes one text naming the path; a success writes none.
        EXPECT_EQ(syslog.Texts(), row.created ? std::vector<std::string>()
                                              : std::vector<std::string>{"create log path " + row.path + " fail.\n"});
    }
}

class LogDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only root/lib exists at first, and the configured text is resolved against it: "../log"
        // lands in root/log, and the empty text gives root/lib itself.
        std::filesystem::create_directories(m_root / "lib");
        WriteWholeFile(m_root / "file", "");
        // CPath is shared by the whole process, so each test points it at its own root.
        CPath::GetInstance().SetRootPath(m_root.Path());
    }

    TempDir m_root;
};

TEST_F(LogDirectoryTest, ConfiguredTextNamesTheDirectory)
{
    const std::string root = m_root.Path();
    // "/" plus 4094 characters is 4095 long, the longest text the length check accepts; one more
    // character is refused before the file system is asked.
    const std::string longest = "/" + std::string(4094, 'a');
    const std::string tooLong = "/" + std::string(4095, 'a');
    const struct {
        const char* label;
        std::string configured;
        std::string directory;             // empty: refused
        std::vector<std::string> syslog;  // the texts written, in order
    } rows[] = {
        {"below the root", "../log", root + "/log", {}},
        {"below the library directory", "log/x", root + "/lib/log/x", {}},
        {"the library directory itself", "", root + "/lib", {}},
        {"absolute", root + "/a/b/../c", root + "/a/c", {}},
        {"existing", root + "/a/c", root + "/a/c", {}},
        {"4096 characters", tooLong, "", {"the log path " + tooLong + " is too long\n"}},
        // The longest accepted text reaches the file-system test, which
        // refuses a component that long.
        {"4095 characters", longest, "", {"check log path:" + longest + " exception, what= "}},
        {"below a file",
         root + "/file/log",
         "",
         {"create log path " + root + "/file/log fail.\n", "create real path " + root + "/file/log fail.\n"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // A marker value: a refused call must leave the output argument as it found it.
        std::string directory = "untouched";
        SyslogCapture syslog;

        EXPECT_EQ(getLogDirectory(row.configured, directory), row.directory.empty() ? EC_VADOZU_INIT_LOG_FAILED : 0);

        syslog.Stop();
        EXPECT_EQ(directory, row.directory.empty() ? "untouched" : row.directory);
        if (!row.directory.empty()) {
            // A success also creates the directory on disk.
            EXPECT_TRUE(std::filesystem::is_directory(row.directory));
        }
        const std::vector<std::string> texts = syslog.Texts();
        ASSERT_EQ(texts.size(), row.syslog.size());
        for (size_t i = 0; i < texts.size(); ++i) {
            // Each expected text is only a prefix, since the exception row's text goes on with the
            // what() message.
            EXPECT_EQ(texts[i].compare(0, row.syslog[i].size(), row.syslog[i]), 0) << texts[i];
        }
    }
}

}  // namespace
