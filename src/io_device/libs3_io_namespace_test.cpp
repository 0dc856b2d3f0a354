// Namespace queries of the object-as-file engine against the S3 test server:
// one table of queries over a small bucket, a directory of more keys than one
// listing page holds, refused arguments and failed requests.
#include "libs3_io.h"

#include "libs3_io_test_util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The bucket of the table: keys and sizes. "d/" is a directory marker; "a/bc",
// "p/snap.N" and "e/k.1" begin like other names without being in them.
const std::vector<std::pair<std::string, size_t>> kNamespace = {
    {"d/", 0},   {"d/f", 1},    {"d/s/g", 2},    {"d/a/1", 3},    {"d/b/2", 4},   {"x/1", 10},  {"x/2/3", 20},
    {"x2/1", 40}, {"xy", 80},   {"a/bc", 5},     {"p/snap.1", 6}, {"p/snap.2", 7}, {"e/k.1", 1}, {"e/k/z", 1},
};

// Each value stands for one engine call made by Answer; the table pairs it with a key and the
// expected text.
enum class Query {
    Exists,
    FileExists,
    IsDirectory,
    DirSize,
    DirectoryList,
    CommonPrefixes,  // delimiter "/"
    FileList,
    PrefixSuffixes,
};

struct NamespaceCase {
    const char* label;
    Query query;
    const char* key;       // of the path given
    const char* expected;  // the answer as Answer writes it
};

void PrintTo(const NamespaceCase& c, std::ostream* os)
{
    *os << c.label;
}

// Each case stores the whole of kNamespace and asks one query. For example, "dir size of a tree"
// for "d" sums 0 + 1 + 2 + 3 + 4 = 10 over "d/" and its four keys. Likewise "e/k" exists only
// through "e/k/z", which lists after "e/k.1".
const NamespaceCase kNamespaceCases[] = {
    // Objects and directories exist; names that merely begin the same do not.
    {"exists object", Query::Exists, "d/f", "true"},
    {"exists directory", Query::Exists, "d", "true"},
    {"exists directory with slash", Query::Exists, "d/", "true"},
    {"exists deep object", Query::Exists, "d/s/g", "true"},
    {"exists directory of subdirectories", Query::Exists, "x", "true"},
    {"exists not for a longer name", Query::Exists, "a/b", "false"},
    {"exists not for name prefixes", Query::Exists, "p/snap", "false"},
    {"exists directory behind a name that sorts first", Query::Exists, "e/k", "true"},
    {"exists not for nothing", Query::Exists, "missing", "false"},
    {"file exists object", Query::FileExists, "d/f", "true"},
    {"file exists not for a directory", Query::FileExists, "d", "false"},
    {"file exists not for a longer name", Query::FileExists, "a/b", "false"},
    {"file exists marker", Query::FileExists, "d/", "true"},
    // Directories are key prefixes ending with "/", with or without it given.
    {"is directory", Query::IsDirectory, "d", "true"},
    {"is directory with slash", Query::IsDirectory, "d/", "true"},
    {"is directory holding only a subdirectory", Query::IsDirectory, "d/s", "true"},
    {"is directory not an object", Query::IsDirectory, "d/f", "false"},
    {"is directory not a longer name", Query::IsDirectory, "a/b", "false"},
    {"is directory not nothing", Query::IsDirectory, "missing", "false"},
    // The object of the key and everything in the directory of that name.
    {"dir size of a directory", Query::DirSize, "x", "30"},
    {"dir size of a directory with slash", Query::DirSize, "x/", "30"},
    {"dir size of an object", Query::DirSize, "xy", "80"},
    {"dir size of a directory beside others", Query::DirSize, "x2", "40"},
    {"dir size of a tree", Query::DirSize, "d", "10"},
    {"dir size of nothing", Query::DirSize, "missing", "0"},
    // Listings name paths in the bucket; the marker "d/" is no file of "d".
    {"directory list", Query::DirectoryList, "d", "[d/a d/b d/s]"},
    {"directory list with slash", Query::DirectoryList, "d/", "[d/a d/b d/s]"},
    {"directory list of a leaf", Query::DirectoryList, "d/s", "[]"},
    {"directory list of nothing", Query::DirectoryList, "missing", "[]"},
    {"common prefixes", Query::CommonPrefixes, "d", "[d/a/ d/b/ d/s/]"},
    {"common prefixes with slash", Query::CommonPrefixes, "d/", "[d/a/ d/b/ d/s/]"},
    {"file list", Query::FileList, "d", "[d/f]"},
    {"file list with slash", Query::FileList, "d/", "[d/f]"},
    {"file list of a leaf", Query::FileList, "d/s", "[d/s/g]"},
    {"file list of nothing", Query::FileList, "missing", "[]"},
    // Name prefixes: the rest of every name that begins with the prefix.
    {"prefix suffixes", Query::PrefixSuffixes, "p/snap", "[.1 .2]"},
    {"prefix suffixes of a whole name", Query::PrefixSuffixes, "d/f", "[\"\"]"},
    {"prefix suffixes of nothing", Query::PrefixSuffixes, "p/none", "[]"},
};

// Writes a tribool as the table does. The bool answers of Exists and IsDirectory convert to true
// or false, so only FileExists can give "indeterminate".
std::string BoolText(boost::logic::tribool value)
{
    if (boost::logic::indeterminate(value)) {
        return "indeterminate";
    }
    return value ? "true" : "false";
}

class NamespaceFixture : public EngineFixture {
protected:
    // "[a b c]" of a list, "" for an empty entry; entries that should be
    // paths lose the bucket path, and any that is not in the bucket is marked
    // with "?".
    std::string ListText(bool ran, const std::vector<std::string>& list, bool paths) const
    {
        // A false return is shown as "failed" whatever the list holds, so a partly filled list
        // never passes for an answer.
        if (!ran) {
            return "failed";
        }
        std::string text = "[";
        const std::string prefix = m_params.bucketFullName + "/";
        for (const std::string& entry : list) {
            // The size is above 1 once anything follows "[", so a space goes before every entry
            // but the first.
            text += text.size() > 1 ? " " : "";
            if (!paths) {
                text += entry.empty() ? "\"\"" : entry;
            } else if (entry.compare(0, prefix.size(), prefix) == 0) {
                text += entry.substr(prefix.size());
            } else {
                text += "?" + entry;
            }
        }
        return text + "]";
    }

    // Builds the full path of the key with PathOf and makes one engine call on it. Suffixes are
    // not paths, so PrefixSuffixes alone is written with paths false.
    std::string Answer(libs3IO& engine, Query query, const std::string& key) const
    {
        const std::string path = PathOf(key);
        std::vector<std::string> list;
        switch (query) {
            case Query::Exists:
                return BoolText(engine.Exists(path.c_str()));
            case Query::FileExists:
                return BoolText(engine.FileExists(path.c_str()));
            case Query::IsDirectory:
                return BoolText(engine.IsDirectory(path.c_str()));
            case Query::DirSize:
                return std::to_string(engine.DirSize(path.c_str()));
            case Query::DirectoryList:
                return ListText(engine.GetDirectoryList(path.c_str(), list), list, true);
            case Query::CommonPrefixes:
                return ListText(engine.GetCommonPrefixList(path.c_str(), "/", list), list, true);
            case Query::FileList:
                return ListText(engine.GetFileListInDirectory(path.c_str(), list), list, true);
            case Query::PrefixSuffixes:
                return ListText(engine.FilePrefixExists(path.c_str(), list), list, false);
        }
        // Reached only for a value outside the enumeration, since every case of the switch
        // returns.
        return "unknown query";
    }

    // Each object holds its size in repeated 'n' bytes, so the table's sizes are the sums DirSize
    // must give. A failed store stops the storing.
    void StoreAll(const std::vector<std::pair<std::string, size_t>>& objects)
    {
        for (const auto& object : objects) {
            ASSERT_NO_FATAL_FAILURE(Store(object.first, std::string(object.second, 'n')));
        }
    }
};

class NamespaceTable : public NamespaceFixture, public ::testing::WithParamInterface<NamespaceCase> {};

TEST_P(NamespaceTable, Answers)
{
    const NamespaceCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StoreAll(kNamespace));
    libs3IO engine(m_params, OBJECT_CACHE_DATA);
    EXPECT_EQ(Answer(engine, c.query, c.key), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Bucket, NamespaceTable, ::testing::ValuesIn(kNamespaceCases), CaseName<NamespaceCase>);

TEST_F(NamespaceFixture, MoreKeysThanOnePageAreAllListed)
{
    // 1200 keys with 1 to 3 bytes, stored from several threads.
    constexpr size_t kKeys = 1200;
    // Keys run from "big/10000" to "big/11199". All have five digits, so the listing's order is
    // the order of i, which the check of files[i] relies on.
    std::vector<std::string> keys;
    size_t bytes = 0;
    for (size_t i = 0; i < kKeys; ++i) {
        keys.push_back("big/" + std::to_string(10000 + i));
        // Sizes cycle 1, 2, 3, so the expected total is 400 times 6 = 2400 bytes.
        bytes += 1 + i % 3;
    }
    std::atomic<size_t> next{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            // Each thread takes the next unclaimed index from the shared counter, so every key is
            // stored exactly once across the eight threads.
            for (size_t i = next++; i < kKeys; i = next++) {
                const auto response = TXC::test::RawRequest(m_endpoint, "PUT", Target(keys[i]),
                                                            std::string(1 + i % 3, 'b'));
                failures += response.http_code == 200 ? 0 : 1;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    ASSERT_EQ(failures, 0);

    libs3IO engine(m_params, OBJECT_CACHE_DATA);
    // Clears the recorded calls so the count below covers only this listing.
    kyx_test_reset();
    std::vector<std::string> files;
    ASSERT_TRUE(engine.GetFileListInDirectory(PathOf("big").c_str(), files));
    // All 1200 keys must arrive, more than one page holds, so the pages are joined into one list.
    ASSERT_EQ(files.size(), kKeys);
    for (size_t i = 0; i < kKeys; ++i) {
        EXPECT_EQ(files[i], PathOf(keys[i]));
    }
    EXPECT_EQ(Calls(KYX_TEST_CALL_LIST_BUCKET_OBJECTS), 2u);  // pages of 1000

    std::vector<std::string> suffixes;
    // Every key's number starts with "1", so "big/1" matches all 1200 keys and the first suffix is
    // what follows it in "big/10000".
    ASSERT_TRUE(engine.FilePrefixExists(PathOf("big/1").c_str(), suffixes));
    EXPECT_EQ(suffixes.size(), kKeys);
    EXPECT_EQ(suffixes.front(), "0000");
    // No object "big" exists, so the total is that of "big/" alone: 2400.
    EXPECT_EQ(engine.DirSize(PathOf("big").c_str()), static_cast<int64_t>(bytes));
}

TEST_F(NamespaceFixture, PathsOutsideTheBucketPathAreKeys)
{
    ASSERT_NO_FATAL_FAILURE(Store("d/f", "1"));
    libs3IO engine(m_params, OBJECT_CACHE_DATA);
    EXPECT_TRUE(engine.Exists("d/f"));
    EXPECT_TRUE(engine.IsDirectory("d"));
    EXPECT_EQ(engine.DirSize("d"), 1);
    std::vector<std::string> files;
    ASSERT_TRUE(engine.GetFileListInDirectory("d", files));
    // The listing still answers with the full path, since ListDirectoryAsPaths puts the bucket
    // path before each key.
    EXPECT_THAT(files, ElementsAre(PathOf("d/f")));
}

TEST_F(NamespaceFixture, ObjectContentIsTheFirstListedEntry)
{
    ASSERT_NO_FATAL_FAILURE(Store("o/b", "12345"));
    libs3IO engine(m_params, OBJECT_CACHE_DATA);
    S3ObjectContent entry;
    ASSERT_TRUE(engine.GetObjectContent(PathOf("o/b"), entry));
    EXPECT_EQ(entry.m_ObjectName, "o/b");
    EXPECT_EQ(entry.size, 5u);
    EXPECT_GT(entry.last_modified, 1600000000);
    // "o/" is no object of its own, yet the first key listed under it, "o/b", is returned.
    ASSERT_TRUE(engine.GetObjectContent(PathOf("o/"), entry));
    EXPECT_EQ(entry.m_ObjectName, "o/b");
    EXPECT_FALSE(engine.GetObjectContent(PathOf("o/c"), entry));
    EXPECT_TRUE(Logged("WARN", "File or directory of o/c is not exists."));
    // An empty path is refused before any listing.
    EXPECT_FALSE(engine.GetObjectContent("", entry));
}

TEST_F(NamespaceFixture, RefusedArgumentsSendNothing)
{
    libs3IO engine(m_params, OBJECT_CACHE_DATA);
    // Seeded so that the check at the end shows no refused call touched the list.
    std::vector<std::string> list = {"kept"};
    EXPECT_FALSE(engine.Exists(nullptr));
    EXPECT_FALSE(engine.Exists(""));
    EXPECT_TRUE(Logged("ERR", "file name is empty. "));
    EXPECT_FALSE(engine.IsDirectory(nullptr));
    EXPECT_TRUE(Logged("TRACE", "pathName is null"));
    EXPECT_FALSE(engine.IsDirectory(""));
    EXPECT_TRUE(Logged("ERR", "Path name is empty. "));
    EXPECT_FALSE(engine.FilePrefixExists("", list));
    EXPECT_TRUE(Logged("ERR", "File Prefix name is empty."));
    EXPECT_TRUE(boost::logic::indeterminate(engine.FileExists(nullptr)));
    EXPECT_FALSE(engine.GetDirectoryList("", list));
    EXPECT_FALSE(engine.GetCommonPrefixList(nullptr, "/", list));
    EXPECT_FALSE(engine.GetFileListInDirectory("", list));
    EXPECT_TRUE(Logged("DEBUG", "directory name is empty."));
    EXPECT_THAT(list, ElementsAre("kept"));
    // The open object's size, without a request.
    EXPECT_EQ(engine.DirSize(""), 0);
    EXPECT_EQ(engine.DirSize(nullptr), 0);
    // Answers true without a request, as the zero request count below confirms.
    EXPECT_TRUE(engine.CreateDirectory(PathOf("new/dir").c_str()));
    // The side files of a local database are never in the bucket.
    EXPECT_FALSE(engine.FileExists(PathOf("chain.db-journal").c_str()));
    // Every call above was refused or answered locally, so neither object nor bucket requests were
    // counted.
    EXPECT_EQ(ObjectRequests(), 0u);
    EXPECT_EQ(Calls(KYX_TEST_CALL_HEAD_BUCKET), 0u);
}

TEST_F(NamespaceFixture, FailedRequestsAreNoAnswers)
{
    ASSERT_NO_FATAL_FAILURE(StoreAll(kNamespace));
    libs3IO engine(m_params, OBJECT_CACHE_DATA);
    // Every listing and metadata read from the first onward fails, for 100 calls.
    kyx_test_inject_status(KYX_TEST_CALL_LIST_BUCKET_OBJECTS, 0, 100, KYX_STATUS_ServiceUnavailable);
    kyx_test_inject_status(KYX_TEST_CALL_GET_OBJECT_METADATA, 0, 100, KYX_STATUS_ServiceUnavailable);
    std::vector<std::string> list = {"kept"};
    EXPECT_FALSE(engine.Exists(PathOf("d/f").c_str()));  // two-valued: as if absent
    // FileExists alone keeps the failure apart from absence, answering indeterminate.
    EXPECT_TRUE(boost::logic::indeterminate(engine.FileExists(PathOf("d/f").c_str())));
    EXPECT_FALSE(engine.IsDirectory(PathOf("d").c_str()));
    EXPECT_TRUE(Logged("ERR", "list bucket error"));
    // -1 sets a failed size apart from the 0 of an empty directory.
    EXPECT_EQ(engine.DirSize(PathOf("x").c_str()), -1);
    EXPECT_TRUE(Logged("ERR", "list bucket error, fileName is:x"));
    EXPECT_FALSE(engine.FilePrefixExists(PathOf("p/snap").c_str(), list));
    EXPECT_FALSE(engine.GetDirectoryList(PathOf("d").c_str(), list));
    EXPECT_FALSE(engine.GetCommonPrefixList(PathOf("d").c_str(), "/", list));
    EXPECT_FALSE(engine.GetFileListInDirectory(PathOf("d").c_str(), list));
    EXPECT_TRUE(Logged("ERR", "ListBucket failed in GetFileListInDirectory."));
    EXPECT_TRUE(Logged("ERR", "Get OVT directory failed."));
    // No failed listing appended anything, since entries are copied only after a successful
    // listing.
    EXPECT_THAT(list, ElementsAre("kept"));
    EXPECT_EQ(TaskDetail().find(" Opeation Name: ListBucket, Request ID: "), 0u) << TaskDetail();
}

}  // namespace
