/*
 * Tests the file-system device's directory, removal, copy, listing and space operations against
 * real trees built below the fixture's data directory. A table of scenarios creates entries, runs
 * one operation through a member pointer with paths resolved by the fixture, then checks the
 * answer and which entries are left, with what content. The separate tests check what the table
 * cannot: log lines, recorded task detail and error text, permission modes, byte counts, argument
 * validation and names taken byte for byte. Each test starts from the fixture's own data
 * directory, so every case builds the entries it needs itself.
 */
#include "file_system_test_util.h"

#include "system_util.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

namespace fs = std::filesystem;

namespace {

// A scenario: a tree made below the data directory, one operation, its
// answer, and what must be there afterwards.
//   tree and present entries: "dir/" is a directory, "file=content" a file
//   with that content, "name" anything at all.
struct DirScenario {
    // Shown by PrintTo as the scenario's name in test output.
    const char* label;
    // Entries made before the operation, in order, so a file entry creates its missing parent
    // directories first.
    std::vector<std::string> tree;
    // Receives the device and a resolver from a relative name to a full path below the data
    // directory.
    std::function<bool(FileSystemIO&, const std::function<std::string(const char*)>&)> operation;
    // The answer the operation must give.
    bool result;
    std::vector<std::string> present;
    // Names that must not exist afterwards, checked without following links.
    std::vector<std::string> absent;
};

// Lets the test framework print a scenario by its label alone instead of dumping its fields.
void PrintTo(const DirScenario& c, std::ostream* os)
{
    *os << c.label;
}

using PathOf = std::function<std::string(const char*)>;

// Calls a one-path member through a pointer to member, so the table can name the operation it
// tests.
bool Call(bool (FileSystemIO::*op)(const char*), FileSystemIO& io, const std::string& path)
{
    return (io.*op)(path.c_str());
}

bool Call2(bool (FileSystemIO::*op)(const char*, const char*), FileSystemIO& io, const std::string& from,
           const std::string& to)
{
    return (io.*op)(from.c_str(), to.c_str());
}

// The name is captured as a pointer; every call site passes a string literal, which lives for the
// whole program, so the pointer stays valid.
std::function<bool(FileSystemIO&, const PathOf&)> On(bool (FileSystemIO::*op)(const char*), const char* name)
{
    return [op, name](FileSystemIO& io, const PathOf& path) { return Call(op, io, path(name)); };
}

std::function<bool(FileSystemIO&, const PathOf&)> On2(bool (FileSystemIO::*op)(const char*, const char*),
                                                      const char* from, const char* to)
{
    return [op, from, to](FileSystemIO& io, const PathOf& path) { return Call2(op, io, path(from), path(to)); };
}

// Each row reads: label, tree, operation, expected answer, entries present afterwards, entries
// absent afterwards.
const DirScenario kScenarios[] = {
    {"Exists missing", {}, On(&FileSystemIO::Exists, "x"), false, {}, {"x"}},
    {"Exists file", {"x=1"}, On(&FileSystemIO::Exists, "x"), true, {"x=1"}, {}},
    {"Exists directory", {"x/"}, On(&FileSystemIO::Exists, "x"), true, {"x/"}, {}},
    {"Exists below a file", {"x=1"}, On(&FileSystemIO::Exists, "x/y"), false, {"x=1"}, {}},
    {"IsDirectory directory", {"x/"}, On(&FileSystemIO::IsDirectory, "x"), true, {}, {}},
    {"IsDirectory file", {"x=1"}, On(&FileSystemIO::IsDirectory, "x"), false, {}, {}},
    {"IsDirectory missing", {}, On(&FileSystemIO::IsDirectory, "x"), false, {}, {}},
    {"CreateDirectory with parents", {}, On(&FileSystemIO::CreateDirectory, "t/a/b"), true, {"t/a/b/"}, {}},
    {"CreateDirectory existing", {"t/a=1"}, On(&FileSystemIO::CreateDirectory, "t"), true, {"t/a=1"}, {}},
    {"CreateDirectory over a file", {"t=1"}, On(&FileSystemIO::CreateDirectory, "t"), false, {"t=1"}, {}},
    {"CreateDirectory below a file", {"t=1"}, On(&FileSystemIO::CreateDirectory, "t/a"), false, {"t=1"}, {}},
    {"SyncDirectory directory", {"d/f=1"}, On(&FileSystemIO::SyncDirectory, "d"), true, {"d/f=1"}, {}},
    {"SyncDirectory missing", {}, On(&FileSystemIO::SyncDirectory, "d"), false, {}, {"d"}},
    {"SyncDirectory file", {"f=1"}, On(&FileSystemIO::SyncDirectory, "f"), false, {"f=1"}, {}},
    {"Remove missing", {}, On(&FileSystemIO::Remove, "x"), true, {}, {"x"}},
    {"Remove file", {"x=1", "y=2"}, On(&FileSystemIO::Remove, "x"), true, {"y=2"}, {"x"}},
    {"Remove empty directory", {"d/"}, On(&FileSystemIO::Remove, "d"), true, {}, {"d"}},
    {"Remove full directory", {"d/f=1"}, On(&FileSystemIO::Remove, "d"), false, {"d/f=1"}, {}},
    {"RemoveAll tree", {"d/a/b=1", "d/c=2", "d2/x=3", "dfile=4"}, On(&FileSystemIO::RemoveAll, "d"), true,
     {"d2/x=3", "dfile=4"}, {"d"}},
    {"RemoveAll missing", {}, On(&FileSystemIO::RemoveAll, "d"), true, {}, {"d"}},
    {"RemoveAll file", {"f=1"}, On(&FileSystemIO::RemoveAll, "f"), true, {}, {"f"}},
    {"Rename missing", {"b=2"}, On2(&FileSystemIO::Rename, "a", "b"), false, {"b=2"}, {"a"}},
    {"Rename over a file", {"a=1", "b=2"}, On2(&FileSystemIO::Rename, "a", "b"), true, {"b=1"}, {"a"}},
    {"Rename directory", {"a/f=1"}, On2(&FileSystemIO::Rename, "a", "b"), true, {"b/f=1"}, {"a"}},
    {"Copy to a new name", {"s/f=1"}, On2(&FileSystemIO::Copy, "s/f", "g"), true, {"s/f=1", "g=1"}, {}},
    {"Copy into a directory", {"s/f=new", "d/f=old"}, On2(&FileSystemIO::Copy, "s/f", "d"), true,
     {"s/f=new", "d/f=new"}, {}},
    {"Copy over a file", {"s/f=new", "g=old"}, On2(&FileSystemIO::Copy, "s/f", "g"), true, {"g=new"}, {}},
    {"Copy missing source", {}, On2(&FileSystemIO::Copy, "s/f", "g"), false, {}, {"g"}},
    {"Copy onto itself", {"f=keep"}, On2(&FileSystemIO::Copy, "f", "f"), false, {"f=keep"}, {}},
    {"CopyDirectory tree", {"a/src/f=1", "a/src/s/g=2", "a/src/e/", "b/dst/"},
     On2(&FileSystemIO::CopyDirectory, "a/src", "b/dst"), true,
     {"a/src/f=1", "b/dst/src/f=1", "b/dst/src/s/g=2", "b/dst/src/e/"}, {"b/dst/f"}},
    {"CopyDirectory missing destination", {"a/src/f=1"}, On2(&FileSystemIO::CopyDirectory, "a/src", "b/dst"), true,
     {"b/dst/src/f=1"}, {}},
    {"CopyDirectory replaces files", {"a/src/f=new", "b/dst/src/f=old", "b/dst/src/keep=k"},
     On2(&FileSystemIO::CopyDirectory, "a/src", "b/dst"), true, {"b/dst/src/f=new", "b/dst/src/keep=k"}, {}},
    {"CopyDirectory missing source", {}, On2(&FileSystemIO::CopyDirectory, "a/src", "b/dst"), false, {}, {}},
    {"CopyDirectory dangling link", {"a/src/f=1"},
     [](FileSystemIO& io, const PathOf& path) {
         // The link's status follows it to nothing, so it is neither directory nor regular file
         // and the copy refuses it.
         fs::create_symlink(path("nowhere"), path("a/src/link"));
         return io.CopyDirectory(path("a/src").c_str(), path("b").c_str());
     },
     false, {}, {}},
    {"CopyDirectory FIFO", {"a/src/f=1"},
     [](FileSystemIO& io, const PathOf& path) {
         // The && stops the operation if the FIFO cannot be made, so the case fails instead of
         // testing a tree without it.
         return mkfifo(path("a/src/pipe").c_str(), 0600) == 0 &&
                io.CopyDirectory(path("a/src").c_str(), path("b/dst").c_str());
     },
     false, {}, {"b/dst/src/pipe"}},
};

class DirectoryScenario : public FileSystemIOTest, public ::testing::WithParamInterface<DirScenario> {
protected:
    // An entry without "=" is a directory, a trailing "/" included; one with "=" is a file whose
    // content follows the first "=".
    void Make(const std::string& entry)
    {
        const size_t equals = entry.find('=');
        if (equals == std::string::npos) {
            fs::create_directories(Data(entry));
            return;
        }
        const std::string path = Data(entry.substr(0, equals));
        fs::create_directories(fs::path(path).parent_path());
        WriteWholeFile(path, entry.substr(equals + 1));
    }
    // Content is compared for file entries, directory kind for "/" entries, and plain existence
    // for bare names.
    void ExpectPresent(const std::string& entry)
    {
        const size_t equals = entry.find('=');
        if (equals != std::string::npos) {
            EXPECT_EQ(ReadWholeFile(Data(entry.substr(0, equals))), entry.substr(equals + 1)) << entry;
        } else if (entry.back() == '/') {
            EXPECT_TRUE(fs::is_directory(Data(entry))) << entry;
        } else {
            EXPECT_TRUE(fs::exists(Data(entry))) << entry;
        }
    }
};

TEST_P(DirectoryScenario, ResultAndTree)
{
    const DirScenario& s = GetParam();
    for (const std::string& entry : s.tree) {
        Make(entry);
    }
    const PathOf path = [this](const char* name) { return Data(name); };
    EXPECT_EQ(s.operation(m_io, path), s.result);
    for (const std::string& entry : s.present) {
        ExpectPresent(entry);
    }
    for (const std::string& entry : s.absent) {
        // symlink_status keeps a dangling link counted as present, since exists on a followed
        // status would call it absent.
        EXPECT_FALSE(fs::exists(fs::symlink_status(Data(entry)))) << entry;
    }
}

// The table is run once per row, each case named through CaseName from its scenario.
INSTANTIATE_TEST_SUITE_P(FileSystemIO, DirectoryScenario, ::testing::ValuesIn(kScenarios),
                         CaseName<DirScenario>);

TEST_F(FileSystemIOTest, ExistsOfMissingPathLeavesTaskDetail)
{
    const std::string path = Data("missing");
    EXPECT_FALSE(m_io.Exists(path.c_str()));
    EXPECT_TRUE(!m_io.FileExists(path.c_str()));  // false, not indeterminate
    // The data root exists, so the three-valued check answers true there.
    EXPECT_TRUE(m_io.FileExists(Root().c_str()));
    EXPECT_TRUE(Logged("DEBUG", "boost::filesystem::exists() reported failure as: " + txc_strerror(ENOENT) +
                                    ". filename: " + path));
    // Absence is still recorded as task detail, with the text of ENOENT.
    EXPECT_EQ(TaskDetail(), txc_strerror(ENOENT));
}

// A stat that fails for another reason than that nothing is there tells
// nothing: a name the directory lists is not taken for an absent one.
TEST_F(FileSystemIOTest, FailedStatIsNoAbsence)
{
    const std::string loop = Data("loop");
    // A link naming itself makes any stat of it fail with ELOOP.
    ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
    EXPECT_TRUE(boost::logic::indeterminate(m_io.FileExists(loop.c_str())));
    EXPECT_FALSE(m_io.Exists(loop.c_str()));  // two-valued: a failed check answers false
    EXPECT_EQ(TaskDetail(), txc_strerror(ELOOP));
    // Below a file nothing can be: absent, as below a missing directory.
    const std::string file = Data("file");
    WriteWholeFile(file, "1");
    // ENOTDIR below a file and ENOENT below a missing directory both come back as not found, hence
    // false.
    for (const std::string& path : {file + "/x", Data("none/x")}) {
        const boost::logic::tribool exists = m_io.FileExists(path.c_str());
        EXPECT_TRUE(!exists) << path;
    }
}

TEST_F(FileSystemIOTest, CreateDirectoryClosesOnlyTheNamedDirectory)
{
    // umask can only be read by setting it, so it is set and at once restored; with a mask of 022
    // the default mode is 0777 & ~022 = 0755.
    const mode_t mask = umask(022);
    umask(mask);
    const mode_t defaultMode = 0777 & ~mask;
    ASSERT_TRUE(m_io.CreateDirectory(Data("t/a/b").c_str()));
    // Only the last directory is narrowed to 0700; its parents keep the mode the umask gives.
    EXPECT_EQ(Mode(Data("t/a/b")), 0700u);
    EXPECT_EQ(Mode(Data("t/a")), defaultMode);
    EXPECT_EQ(Mode(Data("t")), defaultMode);
    EXPECT_TRUE(Logged("TRACE", "CreateDirectory return: 1"));

    // Changing the mode first shows that a call on an existing directory returns early and does
    // not reset it to 0700.
    ASSERT_EQ(chmod(Data("t/a").c_str(), 0750), 0);
    EXPECT_TRUE(m_io.CreateDirectory(Data("t/a").c_str()));
    EXPECT_EQ(Mode(Data("t/a")), 0750u) << "an existing directory keeps its mode";
    EXPECT_TRUE(Logged("DEBUG", "It is a directory. Directory name: " + Data("t/a")));
}

TEST_F(FileSystemIOTest, FailedCreateDirectoryKeepsTheModeOfWhatHoldsTheName)
{
    const std::string file = Data("f");
    WriteWholeFile(file, "data");
    // The mode is fixed before the call so that any later change by CreateDirectory would show.
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    EXPECT_FALSE(m_io.CreateDirectory(file.c_str()));
    EXPECT_EQ(Mode(file), 0644u);
    EXPECT_TRUE(Logged("ERR", "boost::filesystem::create_directories failed, error: "));
    EXPECT_TRUE(Logged("TRACE", "CreateDirectory return: 0"));
    // The failure's text is left in the task error message.
    EXPECT_FALSE(TaskErrMessage::GetInstance()->EmptyMsg());
}

TEST_F(FileSystemIOTest, FailedSyncDirectoryTellsWhy)
{
    const std::string file = Data("f");
    WriteWholeFile(file, "data");
    // Syncing a regular file as a directory fails with ENOTDIR, which is kept both as the device's
    // error and as task detail.
    EXPECT_FALSE(m_io.SyncDirectory(file.c_str()));
    EXPECT_EQ(m_io.GetErrorInfo(), txc_strerror(ENOTDIR));
    EXPECT_EQ(TaskDetail(), txc_strerror(ENOTDIR));
    EXPECT_TRUE(Logged("ERR", " directory fsync failed, errno=" + txc_strerror(ENOTDIR) + ". directory name=" + file));
    EXPECT_FALSE(m_io.SyncDirectory(nullptr));
}

// A missing name counts as removed, with a warning; a non-empty directory fails with an error
// line.
TEST_F(FileSystemIOTest, RemoveLogsMissingAndFullDirectory)
{
    const std::string missing = Data("missing");
    EXPECT_TRUE(m_io.Remove(missing.c_str()));
    EXPECT_TRUE(Logged("WARN", "removing file, but not exists. name: " + missing));

    fs::create_directory(Data("d"));
    WriteWholeFile(Data("d/f"), "1");
    EXPECT_FALSE(m_io.Remove(Data("d").c_str()));
    EXPECT_TRUE(Logged("ERR", "boost::filesystem::remove() catch exeption: "));
    EXPECT_FALSE(m_io.Remove(nullptr));
}

// Names that a shell would read as quoting, command separators, expansions
// or word breaks are plain bytes of the name.
TEST_F(FileSystemIOTest, RemoveAllTakesEveryNameLiterally)
{
    // A shell would run these from "/" and create "/pwned" or empty "canary".
    const std::vector<std::string> names = {
        "it's", "a;b", "$(touch pwned)", "`touch pwned`", "x\ny", "with blank", "';touch pwned;'", "';rm -rf canary;'",
    };
    // The canary stands in the data directory so that a removal leaking outside the named
    // directory would show.
    WriteWholeFile(Data("canary"), "keep");
    for (const std::string& name : names) {
        const std::string dir = Data(name);
        ASSERT_TRUE(fs::create_directory(dir)) << name;
        WriteWholeFile(dir + "/inner", "1");
        // Each directory holds a file, so the whole tree has to go and not just an empty
        // directory.
        EXPECT_TRUE(m_io.RemoveAll(dir.c_str())) << name;
        EXPECT_FALSE(fs::exists(dir)) << name;
    }
    EXPECT_EQ(ReadWholeFile(Data("canary")), "keep");
    EXPECT_FALSE(fs::exists("/pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
}

// One RemoveObjs run: the snap version passed, whether the first object file is missing, the
// expected answer, and the bytes expected to be added.
struct RemoveObjsCase {
    const char* label;
    uint8_t snapVersion;
    bool firstMissing;
    bool result;
    uintmax_t added;
};

void PrintTo(const RemoveObjsCase& c, std::ostream* os)
{
    *os << c.label;
}

// Versions 0 and 1 add the two sizes, 10 + 20 = 30; from version 2 on nothing is added; a missing
// first object ends the call before anything is removed or counted.
const RemoveObjsCase kRemoveObjsCases[] = {
    {"version 0 counts", 0, false, true, 30}, {"version 1 counts", 1, false, true, 30},
    {"version 2 does not count", 2, false, true, 0}, {"version 3 does not count", 3, false, true, 0},
    {"missing object stops", 1, true, false, 0},
};

class RemoveObjsTable : public FileSystemIOTest, public ::testing::WithParamInterface<RemoveObjsCase> {};

TEST_P(RemoveObjsTable, BytesAndRemovals)
{
    const RemoveObjsCase& c = GetParam();
    // Both objects are named relative to the first directory, "r", as "ab/1" and "ab/2".
    fs::create_directories(Data("r/ab"));
    if (!c.firstMissing) {
        WriteWholeFile(Data("r/ab/1"), std::string(10, '1'));
    }
    WriteWholeFile(Data("r/ab/2"), std::string(20, '2'));
    // The second directory holds a same-named object that must survive, showing that only the
    // first directory is searched.
    fs::create_directories(Data("other/ab"));
    WriteWholeFile(Data("other/ab/1"), "not in the first directory");
    // Starting at 5 shows that the count is added to what the caller holds and not reset.
    uintmax_t bytes = 5;
    const uint8_t version = c.snapVersion;
    EXPECT_EQ(m_io.RemoveObjs({Data("r"), Data("other")}, {"ab/1", "ab/2"}, bytes, version), c.result);
    EXPECT_EQ(bytes, 5 + c.added);
    EXPECT_FALSE(fs::exists(Data("r/ab/1")));
    // When the first object is missing, its size lookup fails and the second object is never
    // reached.
    EXPECT_EQ(fs::exists(Data("r/ab/2")), c.firstMissing) << "a failure stops before later objects";
    EXPECT_TRUE(fs::exists(Data("other/ab/1"))) << "only the first directory is used";
    if (c.firstMissing) {
        EXPECT_TRUE(Logged("ERR", "error when get file size"));
    }
}

INSTANTIATE_TEST_SUITE_P(FileSystemIO, RemoveObjsTable, ::testing::ValuesIn(kRemoveObjsCases),
                         CaseName<RemoveObjsCase>);

TEST_F(FileSystemIOTest, RemoveObjsWithoutDirectoryRemovesNothing)
{
    WriteWholeFile(Data("x"), "1");
    uintmax_t bytes = 0;
    const uint8_t version = 1;
    // With no directory at all the call fails at once: the file stays and the count is untouched.
    EXPECT_FALSE(m_io.RemoveObjs({}, {"x"}, bytes, version));
    EXPECT_TRUE(fs::exists(Data("x")));
    EXPECT_EQ(bytes, 0u);
}

TEST_F(FileSystemIOTest, RenameOfMissingNameWritesNoErrorAndRenameUpdatesTheName)
{
    // A missing old name fails on the existence check, before any rename is tried, so no error
    // line is written.
    EXPECT_FALSE(m_io.Rename(Data("missing").c_str(), Data("new").c_str()));
    EXPECT_FALSE(Logged("ERR", " Rename file error"));

    fs::create_directories(Data("d/sub"));
    WriteWholeFile(Data("f"), "1");
    // A file cannot replace a directory that has an entry, so the rename itself fails and is
    // logged.
    EXPECT_FALSE(m_io.Rename(Data("f").c_str(), Data("d").c_str()));
    EXPECT_TRUE(Logged("ERR", " Rename file error, what="));
    EXPECT_FALSE(TaskErrMessage::GetInstance()->EmptyMsg());
}

TEST_F(FileSystemIOTest, CopyDirectoryRefusesAFifo)
{
    fs::create_directories(Data("a/src"));
    const std::string pipe = Data("a/src/pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_FALSE(m_io.CopyDirectory(Data("a/src").c_str(), Data("b/dst").c_str()));
    // The failure line is logged under the "File" module word rather than the device's.
    EXPECT_TRUE(Logged("ERR", "Unrecognized file - \"" + pipe + "\". Copy file/dir End failed", "File"));
}

// Directory entries come in whatever order the file system gives, so lists are compared sorted.
std::vector<std::string> Sorted(std::vector<std::string> list)
{
    std::sort(list.begin(), list.end());
    return list;
}

TEST_F(FileSystemIOTest, ListingsAppendFullPathsOneLevelDown)
{
    fs::create_directories(Data("d/x/inner"));
    fs::create_directories(Data("d/y"));
    WriteWholeFile(Data("d/z"), "1");
    WriteWholeFile(Data("d/x/deep"), "1");
    fs::create_symlink(Data("d/z"), Data("d/zlink"));
    const std::string dir = Data("d");

    // The "kept" entry shows that listings append to the list instead of replacing it.
    std::vector<std::string> list = {"kept"};
    EXPECT_TRUE(m_io.GetDirectoryList(dir.c_str(), list));
    EXPECT_EQ(Sorted(list), Sorted({"kept", dir + "/x", dir + "/y"}));

    list.clear();
    EXPECT_TRUE(m_io.GetFileListInDirectory(dir.c_str(), list));
    // The link is classified by its target, a regular file, so it is listed with the files.
    EXPECT_EQ(Sorted(list), Sorted({dir + "/z", dir + "/zlink"})) << "links count by what they point to";

    list.clear();
    EXPECT_FALSE(m_io.GetDirectoryList(Data("missing").c_str(), list));
    // A regular file is not a directory, so listing it fails.
    EXPECT_FALSE(m_io.GetFileListInDirectory(Data("d/z").c_str(), list));
    EXPECT_FALSE(m_io.GetDirectoryList(nullptr, list));
    // Failing listings leave the list as they found it.
    EXPECT_TRUE(list.empty());

    // On the file system the common-prefix listing answers true and adds nothing.
    EXPECT_TRUE(m_io.GetCommonPrefixList(dir.c_str(), "/", list));
    EXPECT_TRUE(list.empty());
}

TEST_F(FileSystemIOTest, FilePrefixMatchesTheStartOfEntryNames)
{
    // The directory's own name holds the prefix: only entry names count.
    fs::create_directories(Data("snapdir/x"));
    for (const char* name : {"snap_1", "snap_2", "other", "asnap_3", "snap"}) {
        WriteWholeFile(Data(std::string("snapdir/x/") + name), "1");
    }
    fs::create_directory(Data("snapdir/x/snapsub"));
    std::vector<std::string> suffixes;
    EXPECT_TRUE(m_io.FilePrefixExists(Data("snapdir/x/snap").c_str(), suffixes));
    // "snap_1" and "snap_2" give "_1" and "_2", the exact name "snap" gives "", and the directory
    // "snapsub" gives "sub"; "other" and "asnap_3" do not start with the prefix.
    EXPECT_EQ(Sorted(suffixes), Sorted({"_1", "_2", "", "sub"}));
    EXPECT_TRUE(Logged("DEBUG", "end FilePrefixExists success."));

    suffixes.clear();
    EXPECT_TRUE(m_io.FilePrefixExists(Data("snapdir/x/none").c_str(), suffixes));
    EXPECT_TRUE(suffixes.empty());
}

TEST_F(FileSystemIOTest, FilePrefixCreatesAMissingDirectory)
{
    std::vector<std::string> suffixes;
    EXPECT_TRUE(m_io.FilePrefixExists(Data("e/p").c_str(), suffixes));
    EXPECT_TRUE(suffixes.empty());
    EXPECT_TRUE(fs::is_directory(Data("e")));
    // The missing directory is created through CreateDirectory, so it gets mode 0700.
    EXPECT_EQ(Mode(Data("e")), 0700u);

    WriteWholeFile(Data("file"), "1");
    // A regular file where the directory should be makes the creation fail, and with it the whole
    // call.
    EXPECT_FALSE(m_io.FilePrefixExists(Data("file/p").c_str(), suffixes));
    EXPECT_TRUE(Logged("ERR", " create directory failed, directory is " + Data("file")));
}

TEST_F(FileSystemIOTest, FilePrefixNeedsDirectoryAndName)
{
    // "/snap" has its only slash at the start, "snap" has none, "d/" and "/" end in one: each
    // lacks a directory or a name, and none changes the list.
    for (const char* bad : {"/snap", "snap", "d/", "/"}) {
        std::vector<std::string> suffixes = {"kept"};
        EXPECT_FALSE(m_io.FilePrefixExists(bad, suffixes)) << bad;
        EXPECT_EQ(suffixes, std::vector<std::string>{"kept"});
    }
    std::vector<std::string> suffixes;
    EXPECT_FALSE(m_io.FilePrefixExists(nullptr, suffixes));
    EXPECT_TRUE(Logged("ERR", "param is error!"));
}

TEST_F(FileSystemIOTest, DirSizeSumsTheTree)
{
    fs::create_directories(Data("d/s/t"));
    WriteWholeFile(Data("d/a"), std::string(10, 'a'));
    WriteWholeFile(Data("d/s/b"), std::string(20, 'b'));
    WriteWholeFile(Data("d/s/t/c"), std::string(30, 'c'));
    // The FIFO is neither a regular file nor a directory, so it adds nothing.
    ASSERT_EQ(mkfifo(Data("d/pipe").c_str(), 0600), 0);
    // Sizes are summed over every level: 10 + 20 + 30 = 60.
    EXPECT_EQ(m_io.DirSize(Data("d").c_str()), 60);
    EXPECT_EQ(m_io.DirSize(""), 0);
    EXPECT_EQ(m_io.DirSize(nullptr), 0);

    // A missing directory makes the walk throw; the exception is logged and 0 returned.
    EXPECT_EQ(m_io.DirSize(Data("missing").c_str()), 0);
    EXPECT_TRUE(Logged("ERR", " what=", "File"));
}

TEST_F(FileSystemIOTest, GetSpaceInfoIsStatvfs)
{
    uint64_t capacity = 0;
    uint64_t free = 0;
    // Free space moves with other writers: read it on a memory file system
    // nothing here writes to, and compare only a reading that statvfs calls
    // on both sides agree with.
    const char* quiet = "/dev/shm";
    bool compared = false;
    // Up to 200 tries, 5 ms apart, for a reading during which free space held still.
    for (int attempt = 0; attempt < 200 && !compared; ++attempt) {
        struct statvfs before {};
        struct statvfs after {};
        ASSERT_EQ(statvfs(quiet, &before), 0);
        ASSERT_TRUE(m_io.GetSpaceInfo(quiet, capacity, free));
        ASSERT_EQ(statvfs(quiet, &after), 0);
        // If another writer changed free space between the two direct calls, the device's reading
        // cannot be compared with either, so this try is skipped.
        if (before.f_bavail != after.f_bavail) {
            usleep(5000);
            continue;
        }
        compared = true;
        EXPECT_EQ(capacity, static_cast<uint64_t>(after.f_frsize) * after.f_blocks);
        EXPECT_EQ(free, static_cast<uint64_t>(after.f_frsize) * after.f_bavail);
    }
    EXPECT_TRUE(compared) << "free space never held still";

    // Outputs are set beforehand to show that a failing statvfs leaves them as they were.
    capacity = 1;
    free = 2;
    EXPECT_FALSE(m_io.GetSpaceInfo(Data("missing").c_str(), capacity, free));
    EXPECT_EQ(capacity, 1u);
    EXPECT_EQ(free, 2u);
    EXPECT_TRUE(Logged("ERR", "Get FS mount size [statvfs()] has errors, errno: " + txc_strerror(ENOENT)));
}

TEST_F(FileSystemIOTest, TestConnectMatchesMountedPaths)
{
    // "/proc" is a mount point; the data root is not, so it fails with a warning.
    EXPECT_TRUE(m_io.TestConnect("/proc", 0));
    EXPECT_TRUE(m_io.TestConnect(" on /proc type proc", 3));
    EXPECT_FALSE(m_io.TestConnect(Root().c_str(), 0));
    EXPECT_TRUE(Logged("WARN", "boost::filesystem::exists() File or directory do not exist:" + Root()));
    // A lone "[" must give a plain false instead of an error or a match.
    EXPECT_FALSE(m_io.TestConnect("[", 0));
    EXPECT_FALSE(m_io.TestConnect(nullptr, 0));
}

TEST_F(FileSystemIOTest, TestConnectRunsNoShell)
{
    const std::string pwned = Data("pwned");
    // Each name would, if a shell read it, create the "pwned" file; none may match or run
    // anything.
    const std::vector<std::string> names = {"x'; touch " + pwned + "; echo '", "$(touch " + pwned + ")",
                                            "`touch " + pwned + "`", "a\ntouch " + pwned, "x' /proc '"};
    for (const std::string& name : names) {
        EXPECT_FALSE(m_io.TestConnect(name.c_str(), 0)) << name;
    }
    EXPECT_FALSE(fs::exists(pwned));
}

TEST_F(FileSystemIOTest, ObjectStorageOnlyOperationsGiveFixedAnswers)
{
    // Set beforehand to show that the object count stays untouched.
    int64_t count = 42;
    EXPECT_TRUE(m_io.GetBucketObjNum(Root().c_str(), count));
    EXPECT_EQ(count, 42);
    EXPECT_TRUE(m_io.TestSubBucketIsNotExisted(Root().c_str(), 1));
    EXPECT_FALSE(m_io.TestSubBucketExisted(Root().c_str()));
    EXPECT_TRUE(m_io.TestBucketExisted(Root().c_str()));
}

}  // namespace
