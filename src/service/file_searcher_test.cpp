/*
 * Tests path cleaning through GetPath, then searches real directories made under the fixture's
 * temporary directory. Each log record is compared by id, level and message, which shows which
 * directories a search tried and why it stopped.
 */
#include "file_searcher.h"

#include "test_log_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

// The source file and the two log ids that LinesAre matches records against.
const char kSearcherFile[] = "file_searcher.cpp";
const char kSearcherDebug[] = "0x00001535";
const char kSearcherErr[] = "0x00001537";

// Every case starts from a list holding "/before", so an expected result without it shows that
// SetPath replaces the list instead of appending to it.
TEST(FileSearcherPath, SetPathCleansEachElement)
{
    const struct {
        const char* text;
        const char* path;
    } cases[] = {
        {" /usr/lib/ : /opt//:", "/usr/lib:/opt"},
        {"/a:/b:/c", "/a:/b:/c"},
        {"::", ""},
        {"", ""},
        {":   :", ""},
        {"/", "/"},
        {"///", "/"},
        {" / ", "/"},
        {"/a::/b", "/a:/b"},
        // Only blanks are trimmed; a tab is part of the name.
        {"\t/a", "\t/a"},
        {"rel/dir/", "rel/dir"},
        {"/a b/", "/a b"},
    };
    for (const auto& c : cases) {
        CFileSearcher searcher;
        searcher.AddPath("/before");
        searcher.SetPath(c.text);
        EXPECT_EQ(searcher.GetPath(), c.path) << c.text;
    }
}

TEST(FileSearcherPath, AddPathAppendsOneEntryAndClearEmpties)
{
    CFileSearcher searcher;
    EXPECT_EQ(searcher.GetPath(), "");
    searcher.AddPath("/x/");
    // A null, an all-blank and an empty argument each add nothing.
    searcher.AddPath(nullptr);
    searcher.AddPath("   ");
    searcher.AddPath("");
    // Not split: one entry that GetPath shows as if it were two.
    searcher.AddPath(" /a:/b ");
    EXPECT_EQ(searcher.GetPath(), "/x:/a:/b");
    searcher.Clear();
    EXPECT_EQ(searcher.GetPath(), "");
    // A null text empties a list that is already empty, and the joined string stays "".
    searcher.SetPath(nullptr);
    EXPECT_EQ(searcher.GetPath(), "");
}

// Adds directory making on top of the log fixture's temporary directory and record checks.
class FileSearcherTest : public LogFixture {
protected:
    // A directory under the temporary directory, made with its parents.
    std::string MakeDir(const std::string& relative)
    {
        std::string path = m_dir.Path();
        // Each prefix is made in turn, and mkdir failing on one that already exists is ignored, so
        // several calls may share parents.
        for (const std::string& part : SplitSlash(relative)) {
            path += "/" + part;
            mkdir(path.c_str(), 0700);
        }
        return path;
    }
    static std::vector<std::string> SplitSlash(const std::string& text)
    {
        std::vector<std::string> parts;
        size_t begin = 0;
        // The "<=" lets a trailing slash or an empty text yield an empty last part, so "a" gives
        // {"a"} and "a/" gives {"a", ""}.
        while (begin <= text.size()) {
            const size_t slash = text.find('/', begin);
            const size_t end = slash == std::string::npos ? text.size() : slash;
            parts.push_back(text.substr(begin, end - begin));
            begin = end + 1;
        }
        return parts;
    }
};

TEST_F(FileSearcherTest, SearchFindsTheFirstDirectoryHoldingTheFile)
{
    const std::string a = MakeDir("a");
    const std::string b = MakeDir("b");
    const std::string c = MakeDir("c");
    WriteWholeFile(b + "/tool", "b");
    WriteWholeFile(c + "/tool", "c");
    CFileSearcher searcher;
    // The "b/" element checks that the trailing slash is stripped, so the match is reported as b +
    // "/tool" and not with a double slash.
    searcher.SetPath((a + ":" + b + "/:" + c).c_str());

    std::string found = "untouched";
    EXPECT_EQ(searcher.Search("tool", found), 1);
    EXPECT_EQ(found, b + "/tool");
    // Directory a is tried first and logs a miss; c also holds tool but is never reached.
    EXPECT_TRUE(LinesAre(NewRecords(),
                         {{kSearcherDebug, "DEBUG", "Begin search file, name tool."},
                          {kSearcherErr, "ERR", "File not exist, file " + a + "/tool."},
                          {kSearcherDebug, "DEBUG", "Search file succ."}},
                         kSearcherFile));

    found = "untouched";
    EXPECT_EQ(searcher.Search("missing", found), 0);
    // A failed search leaves the output string exactly as it was.
    EXPECT_EQ(found, "untouched");
    EXPECT_TRUE(LinesAre(NewRecords(),
                         {{kSearcherDebug, "DEBUG", "Begin search file, name missing."},
                          {kSearcherErr, "ERR", "File not exist, file " + a + "/missing."},
                          {kSearcherErr, "ERR", "File not exist, file " + b + "/missing."},
                          {kSearcherErr, "ERR", "File not exist, file " + c + "/missing."},
                          {kSearcherErr, "ERR", "Search file failed."}},
                         kSearcherFile));
}

TEST_F(FileSearcherTest, ADirectoryOfTheNameDoesNotMatch)
{
    // Here "tool" exists in a only as a directory, which does not count as a match.
    MakeDir("a/tool");
    const std::string b = MakeDir("b");
    WriteWholeFile(b + "/tool", "");
    CFileSearcher searcher;
    searcher.AddPath((m_dir.Path() + "/a").c_str());
    std::string found;
    EXPECT_EQ(searcher.Search("tool", found), 0);
    searcher.AddPath(b.c_str());
    EXPECT_EQ(searcher.Search("tool", found), 1);
    EXPECT_EQ(found, b + "/tool");
}

TEST_F(FileSearcherTest, SearchAllAppendsEveryMatchAndKeepsWhatTheListHeld)
{
    const std::string a = MakeDir("a");
    const std::string b = MakeDir("b");
    WriteWholeFile(a + "/f", "");
    CFileSearcher searcher;
    // The same directory twice is searched twice.
    searcher.SetPath((a + ":" + b + ":" + a + "/").c_str());
    std::vector<std::string> flist = {"kept"};
    EXPECT_EQ(searcher.Search("f", flist), 1);
    EXPECT_EQ(flist, (std::vector<std::string>{"kept", a + "/f", a + "/f"}));
    // The list overload logs only misses, with no begin or success record, so b's miss is the only
    // line.
    EXPECT_TRUE(LinesAre(NewRecords(), {{kSearcherErr, "ERR", "File not exist, file " + b + "/f."}}, kSearcherFile));

    EXPECT_EQ(searcher.Search("g", flist), 0);
    EXPECT_EQ(flist, (std::vector<std::string>{"kept", a + "/f", a + "/f"}));
}

TEST_F(FileSearcherTest, AnEmptyListFindsNothing)
{
    CFileSearcher searcher;
    std::string found;
    std::vector<std::string> flist;
    EXPECT_EQ(searcher.Search("f", found), 0);
    EXPECT_EQ(searcher.Search("f", flist), 0);
    EXPECT_TRUE(flist.empty());
    // With no directories, only the string overload logs anything: its begin record and its
    // failure record.
    EXPECT_TRUE(LinesAre(
        NewRecords(), {{kSearcherDebug, "DEBUG", "Begin search file, name f."}, {kSearcherErr, "ERR", "Search file failed."}}, kSearcherFile));
}

TEST_F(FileSearcherTest, TheRootEntryTestsADoubleSlashPath)
{
    CFileSearcher searcher;
    searcher.SetPath("/");
    std::vector<std::string> flist;
    EXPECT_EQ(searcher.Search("dvk_no_such_file_in_root", flist), 0);
    // A kept "/" joined with '/' gives a path that starts with "//".
    EXPECT_TRUE(LinesAre(NewRecords(), {{kSearcherErr, "ERR", "File not exist, file //dvk_no_such_file_in_root."}}, kSearcherFile));
}

TEST_F(FileSearcherTest, AFullPathOf1023CharactersIsTestedAndOneOf1024IsNot)
{
    // Directories whose path plus "/f" is exactly 1023 or 1024 characters,
    // each holding f, made of components short enough for the file system.
    const std::string name = "f";
    const size_t base = m_dir.Path().size();
    // Builds components of 100 characters while more than 201 remain, then one final component of
    // left - 1. For example, with a base of 20 and full = 1023 the length starts at 22, eight
    // parts of 100 bring it to 830, and a last part of 192 ends it at exactly 1023.
    auto dirOfFullLength = [&](size_t full, char fill) {
        std::string relative;
        size_t length = base + 2;  // the final "/f"
        while (length < full) {
            const size_t left = full - length;
            const size_t part = left > 201 ? 100 : left - 1;
            if (!relative.empty()) {
                relative += "/";
            }
            relative += std::string(part, fill);
            length += part + 1;
        }
        return MakeDir(relative);
    };
    const std::string fits = dirOfFullLength(1023, 'a');
    const std::string tooLong = dirOfFullLength(1024, 'b');
    ASSERT_EQ(fits.size() + 2, 1023u);
    ASSERT_EQ(tooLong.size() + 2, 1024u);
    WriteWholeFile(fits + "/f", "");
    WriteWholeFile(tooLong + "/f", "");
    // Shows that the 1024-character file exists, so missing it is the searcher's limit and not the
    // file system's.
    ASSERT_TRUE(Exists(tooLong + "/f"));

    CFileSearcher searcher;
    // tooLong comes first so its formatting failure is logged before fits is found.
    searcher.SetPath((tooLong + ":" + fits).c_str());
    std::string found;
    EXPECT_EQ(searcher.Search(name.c_str(), found), 1);
    EXPECT_EQ(found, fits + "/f");
    EXPECT_TRUE(LinesAre(NewRecords(),
                         {{kSearcherDebug, "DEBUG", "Begin search file, name f."},
                          {kSearcherErr, "ERR", "Snprintfs failed."},
                          {kSearcherDebug, "DEBUG", "Search file succ."}},
                         kSearcherFile));
}

TEST_F(FileSearcherTest, ANameThatLeavesTheDirectoryIsRefused)
{
    const std::string dir = MakeDir("dir");
    MakeDir("dir/sub");
    WriteWholeFile(m_dir.Path() + "/outside", "");
    WriteWholeFile(dir + "/sub/inner", "");
    CFileSearcher searcher;
    searcher.AddPath(dir.c_str());
    // Each name holds a '/' or is empty, so both overloads refuse it before any directory is
    // tried.
    const std::string names[] = {"../outside", "sub/inner", "/outside", "sub/", ""};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::string found = "untouched";
        std::vector<std::string> flist;
        EXPECT_EQ(searcher.Search(name.c_str(), found), 0);
        EXPECT_EQ(found, "untouched");
        EXPECT_EQ(searcher.Search(name.c_str(), flist), 0);
        EXPECT_TRUE(flist.empty());
        const ExpectedLine refused = {kSearcherErr, "ERR", "The file name(" + name + ") is invalid."};
        // Two records per name, because each of the two overloads logs its own refusal.
        EXPECT_TRUE(LinesAre(NewRecords(), {refused, refused}, kSearcherFile));
    }
    std::string found;
    // A null name is logged as an empty name.
    EXPECT_EQ(searcher.Search(nullptr, found), 0);
    EXPECT_TRUE(LinesAre(NewRecords(), {{kSearcherErr, "ERR", "The file name() is invalid."}}, kSearcherFile));
}

TEST_F(FileSearcherTest, AnyNameOfOneComponentIsSearched)
{
    const std::string dir = MakeDir("dir");
    MakeDir("dir/..x");
    // Only '/' and the empty name are refused, so dots, a tab, a backslash, blanks and a
    // 255-character name all pass the check and are searched.
    const std::string names[] = {"a..b", "..hidden", "tab\tname", "back\\slash", " blank ", std::string(255, 'n')};
    for (const std::string& name : names) {
        WriteWholeFile(dir + "/" + name, "");
    }
    CFileSearcher searcher;
    searcher.AddPath(dir.c_str());
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::string found;
        EXPECT_EQ(searcher.Search(name.c_str(), found), 1);
        EXPECT_EQ(found, dir + "/" + name);
    }
    // "." and ".." name directories, which never match.
    for (const char* name : {".", "..", "..x"}) {
        std::string found;
        EXPECT_EQ(searcher.Search(name, found), 0) << name;
    }
}

}  // namespace
