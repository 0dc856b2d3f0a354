// Removal, rename and copy of the object-as-file engine against the S3 test
// server: batch removals by scenario, the batch request's properties, the
// removal of a directory tree, renames and copies.
#include "libs3_io.h"

#include "libs3_io_test_util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An engine that shows the batch request's properties.
class RemovalEngine : public libs3IO {
public:
    using libs3IO::GetS3PutProperties;
    using libs3IO::libs3IO;
};

// Adds a second bucket, named like the first with "01" appended, for cases that span two buckets
// of the repository.
class RemovalFixture : public EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        if (!m_bucket.empty()) {
            // The repository's second bucket: the first one's name and "01".
            ASSERT_EQ(TXC::test::RawRequest(m_endpoint, "PUT", "/" + m_bucket + "01").http_code, 200);
        }
    }

    // Keys of both buckets, in order, those of the second bucket marked
    // "01:"; "keep" and the objects that stay in each directory left out.
    std::vector<std::string> AllKeys() const
    {
        // Second-bucket keys come after the first bucket's. A key without "/" gives rfind npos,
        // and npos + 1 is 0, so the whole key is compared with "stay".
        std::vector<std::string> keys = Keys();
        for (const std::string& key : TXC::test::ListKeys(m_endpoint, m_bucket + "01")) {
            keys.push_back("01:" + key);
        }
        keys.erase(std::remove_if(keys.begin(), keys.end(),
                                  [](const std::string& key) {
                                      return key == "keep" || key.substr(key.rfind('/') + 1) == "stay";
                                  }),
                   keys.end());
        return keys;
    }

    // The test server fails a multi-object delete that empties a directory
    // of its file store by two keys at once; an object that stays in the
    // directory of a removal ("host:/bucket/dir") avoids that.
    void StayIn(const std::string& directory) const
    {
        // "host:/bkt/d" becomes "/bkt/d/stay": the text from the "/" of ":/" on, plus "/stay". The
        // response is not checked.
        const std::string target = directory.substr(directory.find(":/") + 1) + "/stay";
        TXC::test::RawRequest(m_endpoint, "PUT", target, "s");
    }

    // "01:key" is a key of the second bucket.
    void StoreIn(const std::string& key, const std::string& data) const
    {
        // "01:d/1" is stored as "/<bucket>01/d/1" and "d/1" as "/<bucket>/d/1".
        const bool second = key.compare(0, 3, "01:") == 0;
        const std::string target = "/" + m_bucket + (second ? "01/" + key.substr(3) : "/" + key);
        ASSERT_EQ(TXC::test::RawRequest(m_endpoint, "PUT", target, data).http_code, 200) << key;
    }

    // "{b}" stands for the engine's bucket path.
    std::string Expand(const std::string& text) const
    {
        // Only the first "{b}" is replaced, which is all the table's directory texts hold.
        std::string result = text;
        const size_t at = result.find("{b}");
        if (at != std::string::npos) {
            result.replace(at, 3, m_params.bucketFullName);
        }
        return result;
    }

    static std::string LastBody()
    {
        std::vector<char> body(64 * 1024);
        return kyx_test_last_request_body(KYX_TEST_CALL_BATCH_DELETE_OBJECTS, body.data(), body.size()) == 1
                   ? body.data()
                   : "<none>";
    }

    static std::string LastLine(kyx_test_call call)
    {
        char line[512] = {};
        return kyx_test_last_request_line(call, line, sizeof(line)) == 1 ? line : "<none>";
    }
};

// ---- Batch removal ----

struct Removal {
    // After Expand, a full directory path of the form the engine takes, such as "host:/bkt/d".
    const char* directory;  // "{b}" is the engine's bucket path
    // Object name within that directory; the engine joins the two with "/".
    const char* name;
};

struct RemovalCase {
    const char* label;
    // Each object's data is that many 'o' bytes, so sizes count straight into the expected bytes.
    std::vector<std::pair<std::string, size_t>> stored;  // key ("01:" for the second bucket), size
    std::vector<Removal> removals;
    // Below 2, RemoveObjs adds the sizes of the keys before deleting them.
    uint8_t snapVersion;
    const char* deleteCodeKey;  // the service reports `deleteCode` for this key; null: none
    kyx_status deleteCode;
    // The call kind given to kyx_test_inject_status; KYX_TEST_CALL_COUNT when nothing is injected.
    kyx_test_call failingCall;  // one call of the kind after `failingSkip` ends with `failure`
    unsigned failingSkip;
    kyx_status failure;  // KYX_STATUS_OK: nothing injected
    bool result;
    // How many batch delete requests the test server should have seen.
    uint64_t batches;
    uint64_t bytes;  // added to the count
    // Keys left afterwards, as AllKeys reports them.
    std::vector<std::string> remaining;
    const char* lastBatch;  // the request line of the last batch request; null: not checked
};

void PrintTo(const RemovalCase& c, std::ostream* os)
{
    *os << c.label;
}

// Worked numbers: "snap version 1" counts 3 + 5 = 8, as "9" is absent. "two buckets, the first in
// order first" sends "{b}/d" before "{b}01/d", so the last line names the second bucket. A failing
// size after one skip has counted 3 and sends no batch. "a failing first bucket" stops before the
// second bucket, which keeps "01:d/1".
const RemovalCase kRemovalCases[] = {
    {"one directory in list order", {{"d/1", 3}, {"d/2", 5}, {"d/3", 7}}, {{"{b}/d", "2"}, {"{b}/d", "1"}}, 2,
     nullptr, KYX_STATUS_OK, KYX_TEST_CALL_COUNT, 0, KYX_STATUS_OK, true, 1, 0, {"d/3"}, nullptr},
    {"snap version 1 counts what is there", {{"d/1", 3}, {"d/2", 5}}, {{"{b}/d", "1"}, {"{b}/d", "9"}, {"{b}/d", "2"}},
     1, nullptr, KYX_STATUS_OK, KYX_TEST_CALL_COUNT, 0, KYX_STATUS_OK, true, 1, 8, {}, nullptr},
    {"snap version 0 counts too", {{"d/1", 3}}, {{"{b}/d", "1"}}, 0, nullptr, KYX_STATUS_OK, KYX_TEST_CALL_COUNT, 0,
     KYX_STATUS_OK, true, 1, 3, {}, nullptr},
    {"objects at the bucket root", {{"r1", 3}, {"d/1", 5}}, {{"{b}", "r1"}}, 2, nullptr, KYX_STATUS_OK,
     KYX_TEST_CALL_COUNT, 0, KYX_STATUS_OK, true, 1, 0, {"d/1"}, nullptr},
    {"two buckets, the first in order first",
     {{"d/1", 3}, {"d/2", 4}, {"01:d/1", 5}, {"01:d/3", 6}},
     {{"{b}01/d", "1"}, {"{b}/d", "1"}, {"{b}01/d", "3"}},
     2, nullptr, KYX_STATUS_OK, KYX_TEST_CALL_COUNT, 0, KYX_STATUS_OK, true, 2, 0, {"d/2"}, "POST /{b01}?delete"},
    {"two buckets count both", {{"d/1", 3}, {"01:d/1", 5}}, {{"{b}/d", "1"}, {"{b}01/d", "1"}, {"{b}01/d", "2"}}, 1,
     nullptr, KYX_STATUS_OK, KYX_TEST_CALL_COUNT, 0, KYX_STATUS_OK, true, 2, 8, {}, nullptr},
    {"another bucket alone", {{"d/1", 3}, {"01:d/1", 5}}, {{"{b}01/d", "1"}}, 1, nullptr, KYX_STATUS_OK,
     KYX_TEST_CALL_COUNT, 0, KYX_STATUS_OK, true, 1, 5, {"d/1"}, "POST /{b01}?delete"},
    {"a key refused by the service", {{"d/1", 3}, {"d/2", 5}}, {{"{b}/d", "1"}, {"{b}/d", "2"}}, 2, "d/2",
     KYX_STATUS_AccessDenied, KYX_TEST_CALL_COUNT, 0, KYX_STATUS_OK, false, 1, 0, {}, nullptr},
    {"a key already gone", {{"d/1", 3}}, {{"{b}/d", "1"}, {"{b}/d", "2"}}, 2, "d/2", KYX_STATUS_NoSuchKey,
     KYX_TEST_CALL_COUNT, 0, KYX_STATUS_OK, true, 1, 0, {}, nullptr},
    {"a missing bucket", {{"d/1", 3}}, {{"{b}-none/d", "1"}}, 2, nullptr, KYX_STATUS_OK, KYX_TEST_CALL_COUNT, 0,
     KYX_STATUS_OK, true, 1, 0, {"d/1"}, nullptr},
    {"a failing size deletes nothing", {{"d/1", 3}, {"d/2", 5}}, {{"{b}/d", "1"}, {"{b}/d", "2"}}, 1, nullptr,
     KYX_STATUS_OK, KYX_TEST_CALL_GET_OBJECT_METADATA, 1, KYX_STATUS_ServiceUnavailable, false, 0, 3, {"d/1", "d/2"},
     nullptr},
    {"a failing size in the second bucket deletes nothing",
     {{"d/1", 3}, {"01:d/1", 5}},
     {{"{b}/d", "1"}, {"{b}01/d", "1"}},
     1, nullptr, KYX_STATUS_OK, KYX_TEST_CALL_GET_OBJECT_METADATA, 1, KYX_STATUS_ServiceUnavailable, false, 0, 3,
     {"d/1", "01:d/1"}, nullptr},
    // An injected status ends a request after the service did its work.
    {"a failing request", {{"d/1", 3}}, {{"{b}/d", "1"}}, 2, nullptr, KYX_STATUS_OK,
     KYX_TEST_CALL_BATCH_DELETE_OBJECTS, 0, KYX_STATUS_AccessDenied, false, 1, 0, {}, nullptr},
    {"a failing first bucket stops", {{"d/1", 3}, {"01:d/1", 5}}, {{"{b}/d", "1"}, {"{b}01/d", "1"}}, 2, nullptr,
     KYX_STATUS_OK, KYX_TEST_CALL_BATCH_DELETE_OBJECTS, 0, KYX_STATUS_AccessDenied, false, 1, 0, {"01:d/1"}, nullptr},
    {"a failing second bucket", {{"d/1", 3}, {"01:d/1", 5}}, {{"{b}/d", "1"}, {"{b}01/d", "1"}}, 2, nullptr,
     KYX_STATUS_OK, KYX_TEST_CALL_BATCH_DELETE_OBJECTS, 1, KYX_STATUS_AccessDenied, false, 2, 0, {}, nullptr},
};

class RemovalTable : public RemovalFixture, public ::testing::WithParamInterface<RemovalCase> {};

// Stores "keep" and the case's objects, removes through a fresh engine, then checks the result,
// batch count, byte count, remaining keys and, where given, the last request line.
TEST_P(RemovalTable, Removes)
{
    const RemovalCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Store("keep", "k"));
    for (const auto& object : c.stored) {
        ASSERT_NO_FATAL_FAILURE(StoreIn(object.first, std::string(object.second, 'o')));
    }
    std::vector<std::string> directories;
    std::vector<std::string> names;
    for (const Removal& removal : c.removals) {
        directories.push_back(Expand(removal.directory));
        names.push_back(removal.name);
        // Each removal's directory keeps a "stay" object, so a batch never empties a directory of
        // the test server's store.
        StayIn(directories.back());
    }
    if (c.deleteCodeKey != nullptr) {
        kyx_test_inject_delete_code(c.deleteCodeKey, c.deleteCode);
    }
    if (c.failure != KYX_STATUS_OK) {
        kyx_test_inject_status(c.failingCall, c.failingSkip, 1, c.failure);
    }
    libs3IO engine(m_params, OBJECT_CACHE_DATA);
    // Starting at 1000 shows that RemoveObjs adds to bytes instead of overwriting it.
    uint64_t bytes = 1000;
    EXPECT_EQ(engine.RemoveObjs(directories, names, bytes, c.snapVersion), c.result);
    EXPECT_EQ(Calls(KYX_TEST_CALL_BATCH_DELETE_OBJECTS), c.batches);
    EXPECT_EQ(bytes, 1000 + c.bytes);
    EXPECT_EQ(AllKeys(), c.remaining);
    if (c.lastBatch != nullptr) {
        std::string line = c.lastBatch;
        // "{b01}" is a token of its own, apart from "{b}", because the request line holds the bare
        // bucket name, not a full path.
        line.replace(line.find("{b01}"), 5, m_bucket + "01");
        EXPECT_EQ(LastLine(KYX_TEST_CALL_BATCH_DELETE_OBJECTS), line);
    }
    if (!c.result) {
        // Failing cases are checked for the "remove objs failed" log of CalcSize or
        // SendBatchDelete.
        EXPECT_TRUE(LoggedStart("ERR", "remove objs failed"));
    }
    // Later requests of the engine still go to its own bucket.
    EXPECT_TRUE(engine.Exists(PathOf("keep").c_str()));
}

INSTANTIATE_TEST_SUITE_P(Scenarios, RemovalTable, ::testing::ValuesIn(kRemovalCases), CaseName<RemovalCase>);

// Two keys of one directory, given in the order 2, 1, go out in a single request in that order.
TEST_F(RemovalFixture, BatchKeysInTheirOrder)
{
    ASSERT_NO_FATAL_FAILURE(Store("a/1", "1"));
    ASSERT_NO_FATAL_FAILURE(Store("a/2", "2"));
    const std::string directory = PathOf("a");
    StayIn(directory);
    libs3IO engine(m_params, OBJECT_CACHE_DATA);
    uint64_t bytes = 0;
    // Identical directories take the single-group path, so there is no sorting.
    ASSERT_TRUE(engine.RemoveObjs({directory, directory}, {"2", "1"}, bytes, 2));
    EXPECT_EQ(Calls(KYX_TEST_CALL_BATCH_DELETE_OBJECTS), 1u);
    EXPECT_EQ(LastBody(), "<Delete><Object><Key>a/2</Key></Object><Object><Key>a/1</Key></Object></Delete>");
    // The base64 of that body's MD5 digest, from the openssl tool.
    EXPECT_EQ(LastHeader(KYX_TEST_CALL_BATCH_DELETE_OBJECTS, "Content-MD5"), "THtlivp1iyzpZSZIykpMlQ==");
    EXPECT_EQ(LastHeader(KYX_TEST_CALL_BATCH_DELETE_OBJECTS, "Content-Type"), "application/xml");
    EXPECT_EQ(LastHeader(KYX_TEST_CALL_BATCH_DELETE_OBJECTS, "x-amz-acl"), "bucket-owner-full-control");
    // Code 0 is KYX_STATUS_OK, as logged by CallbackDeleteResults for each key.
    EXPECT_TRUE(Logged("INFO", "Remove fileName = a/1, code=0"));
    EXPECT_TRUE(Logged("INFO", "Remove fileName = a/2, code=0"));
    EXPECT_THAT(Keys(), ElementsAre("a/stay"));
}

// 2500 keys in one directory must be split into requests of 1000, 1000 and 500.
TEST_F(RemovalFixture, MoreKeysThanOneRequestTakes)
{
    // Keys that are not there are removed all the same: only a few are stored.
    constexpr size_t kKeys = 2500;
    std::vector<std::string> names;
    for (size_t i = 0; i < kKeys; ++i) {
        names.push_back(std::to_string(100000 + i));
    }
    // Indices 0, 999, 1000 and 2499 are the first and last keys of the first and third slices,
    // plus the first of the second.
    for (const size_t i : {size_t{0}, size_t{999}, size_t{1000}, size_t{2499}}) {
        ASSERT_NO_FATAL_FAILURE(Store("big/" + names[i], "b"));
    }
    StayIn(PathOf("big"));
    libs3IO engine(m_params, OBJECT_CACHE_DATA);
    uint64_t bytes = 0;
    ASSERT_TRUE(engine.RemoveObjs(std::vector<std::string>(kKeys, PathOf("big")), names, bytes, 2));
    EXPECT_EQ(Calls(KYX_TEST_CALL_BATCH_DELETE_OBJECTS), 3u);
    EXPECT_THAT(Keys(), ElementsAre("big/stay"));
    // The last request takes the 500 keys after 2000.
    const std::string body = LastBody();
    // The third request starts at index 2000, name 102000, and ends at 102499.
    EXPECT_EQ(body.find("<Delete><Object><Key>big/102000</Key>"), 0u);
    EXPECT_NE(body.find("<Key>big/102499</Key></Object></Delete>"), std::string::npos);
}

// The bucket names are in the host string too, so only the first ":/" may be used to locate the
// bucket.
TEST_F(RemovalFixture, BucketNameInsideTheHost)
{
    // A bucket named like the server's port: its name is in the host as well.
    const std::string port = m_endpoint.host.substr(m_endpoint.host.rfind(':') + 1);
    for (const std::string& bucket : {port, port + "01"}) {
        TXC::test::RawRequest(m_endpoint, "PUT", "/" + bucket);  // the only test that makes them
        ASSERT_EQ(TXC::test::RawRequest(m_endpoint, "PUT", "/" + bucket + "/d/1", "x").http_code, 200);
    }
    S3IOParams params = m_params;
    params.bucket = port;
    // With bucketFullName "host:port:/port", the directory "...:/port01/d" does not start with the
    // own prefix plus "/", so DirectoryTarget parses the bucket "port01" after the first ":/".
    params.bucketFullName = m_endpoint.host + ":/" + port;
    libs3IO engine(params, OBJECT_CACHE_DATA);
    uint64_t bytes = 0;
    const std::vector<std::string> directories = {params.bucketFullName + "/d", params.bucketFullName + "01/d"};
    // Snap version 1 sizes both one-byte objects, so bytes ends at 2.
    ASSERT_TRUE(engine.RemoveObjs(directories, {"1", "1"}, bytes, 1));
    EXPECT_EQ(bytes, 2u);
    for (const std::string& bucket : {port, port + "01"}) {
        EXPECT_EQ(TXC::test::RawRequest(m_endpoint, "HEAD", "/" + bucket + "/d/1").http_code, 404) << bucket;
    }
}

// Each call breaks one precondition. None of them may send an object request or change bytes.
TEST_F(RemovalFixture, RefusedRemovalsSendNothing)
{
    ASSERT_NO_FATAL_FAILURE(Store("d/1", "1"));
    libs3IO engine(m_params, OBJECT_CACHE_DATA);
    uint64_t bytes = 5;
    const std::string directory = PathOf("d");
    EXPECT_FALSE(engine.RemoveObjs({}, {}, bytes, 1));
    EXPECT_TRUE(Logged("ERR", "directoryNames size is 0"));
    // Two directories for one name fail the size check; an empty name fails next.
    EXPECT_FALSE(engine.RemoveObjs({directory, directory}, {"1"}, bytes, 1));
    EXPECT_FALSE(engine.RemoveObjs({directory}, {""}, bytes, 1));
    // "no-separator/d" has no ":/", so DirectoryTarget fails while resolving, before any size or
    // batch request.
    EXPECT_FALSE(engine.RemoveObjs({"no-separator/d", directory}, {"1", "1"}, bytes, 1));
    EXPECT_FALSE(engine.Remove(""));
    EXPECT_FALSE(engine.Remove(nullptr));
    EXPECT_TRUE(Logged("ERR", "file name is empty. "));
    EXPECT_FALSE(engine.RemoveAll(""));
    EXPECT_TRUE(Logged("ERR", "path name is empty. "));
    EXPECT_EQ(bytes, 5u);
    EXPECT_EQ(ObjectRequests(), 0u);
    EXPECT_EQ(Calls(KYX_TEST_CALL_BATCH_DELETE_OBJECTS), 0u);
    EXPECT_THAT(Keys(), ElementsAre("d/1"));
}

// One case of the properties built for a batch: its keys and the Content-MD5 expected for their
// body.
struct PropertiesCase {
    const char* label;
    std::vector<const char*> keys;
    const char* md5;  // base64 of the MD5 of the body, from the openssl tool
};

void PrintTo(const PropertiesCase& c, std::ostream* os)
{
    *os << c.label;
}

// The md5 values depend only on the bodies shown above each case, as built by BatchDeleteBody.
const PropertiesCase kPropertiesCases[] = {
    // <Delete><Object><Key>a/1</Key></Object><Object><Key>a/2</Key></Object></Delete>
    {"two keys", {"a/1", "a/2"}, "Z9KZzQqiXmhyy4q53WFI0w=="},
    // <Delete><Object><Key>k</Key></Object></Delete>
    {"one key", {"k"}, "5DKh5iefM5MSKvRILIuFwQ=="},
    // <Delete><Object><Key>d/snap/0000000000000001</Key></Object><Object><Key>d/snap/00000000000000FF</Key>
    // </Object><Object><Key>d/x</Key></Object></Delete>, in one line
    {"block keys", {"d/snap/0000000000000001", "d/snap/00000000000000FF", "d/x"}, "FKEdNNw4UZ/otb0AZRIybQ=="},
    // <Delete><Object><Key>a&b<c</Key></Object></Delete>: keys go unescaped
    {"unescaped", {"a&b<c"}, "HIT4Vkbzw8VCuQkc7q4mkw=="},
};

class PropertiesTable : public RemovalFixture, public ::testing::WithParamInterface<PropertiesCase> {};

TEST_P(PropertiesTable, ContentMd5OfTheBody)
{
    const PropertiesCase& c = GetParam();
    std::vector<kyx_object_info> table;
    for (const char* key : c.keys) {
        table.push_back({key, nullptr});
    }
    RemovalEngine engine(m_params, OBJECT_CACHE_DATA);
    char md5[BATCH_DELETE_MD5_SIZE];
    // Filling with 'x' shows that GetS3PutProperties writes the terminator and zeroes the tail
    // itself.
    memset(md5, 'x', sizeof(md5));
    const kyx_put_properties properties =
        engine.GetS3PutProperties(table.data(), static_cast<uint32_t>(table.size()), md5);
    EXPECT_STREQ(md5, c.md5);
    // The last byte is zero from the memset_s at the start, since the 24-character base64 of a
    // 16-byte digest does not reach it.
    EXPECT_EQ(md5[BATCH_DELETE_MD5_SIZE - 1], '\0');
    EXPECT_EQ(properties.md5, md5);
    EXPECT_STREQ(properties.content_type, "application/xml");
    EXPECT_EQ(properties.canned_acl, KYX_CANNED_ACL_BUCKET_OWNER_FULL_CONTROL);
}

INSTANTIATE_TEST_SUITE_P(Keys, PropertiesTable, ::testing::ValuesIn(kPropertiesCases), CaseName<PropertiesCase>);

// With S3BucketFullControl=0 neither copy nor batch delete sends an x-amz-acl header; with an
// empty configuration, the copy sends bucket-owner-full-control again.
TEST_F(RemovalFixture, CannedAclFollowsTheConfiguration)
{
    ConfigureWith("S3BucketFullControl=0\n");
    ASSERT_NO_FATAL_FAILURE(Store("a", "1"));
    libs3IO engine(m_params, OBJECT_CACHE_DATA);
    uint64_t bytes = 0;
    ASSERT_TRUE(engine.Copy(PathOf("a").c_str(), PathOf("b").c_str()));
    EXPECT_EQ(LastHeader(KYX_TEST_CALL_COPY_OBJECT, "x-amz-acl"), "<none>");
    EXPECT_EQ(LastHeader(KYX_TEST_CALL_COPY_OBJECT, "Content-Type"), "text/plain");
    // The bucket path itself is the directory, so "a" is addressed at the bucket root.
    ASSERT_TRUE(engine.RemoveObjs({m_params.bucketFullName}, {"a"}, bytes, 2));
    EXPECT_EQ(LastHeader(KYX_TEST_CALL_BATCH_DELETE_OBJECTS, "x-amz-acl"), "<none>");

    ConfigureWith("");
    ASSERT_TRUE(engine.Copy(PathOf("b").c_str(), PathOf("c").c_str()));
    EXPECT_EQ(LastHeader(KYX_TEST_CALL_COPY_OBJECT, "x-amz-acl"), "bucket-owner-full-control");
}

// ---- Directory trees ----

TEST_F(RemovalFixture, RemoveAllTakesTheTreeAndNothingBeside)
{
    // Among these keys, only "p/dir", its "p/dir/" marker and the keys under "p/dir/" belong to
    // the tree. "p/dir2/x", "p/dirfile" and "p/di" only share its first letters.
    for (const char* key : {"p/dir", "p/dir/x", "p/dir/y/z", "p/dir/", "p/dir2/x", "p/dirfile", "p/di"}) {
        ASSERT_NO_FATAL_FAILURE(Store(key, "r"));
    }
    libs3IO engine(m_params, OBJECT_CACHE_DATA);
    ASSERT_TRUE(engine.RemoveAll(PathOf("p/dir").c_str()));
    EXPECT_THAT(Keys(), ElementsAre("p/di", "p/dir2/x", "p/dirfile"));

    // A directory path with its "/" leaves an object of the bare name.
    ASSERT_NO_FATAL_FAILURE(Store("p/dir", "r"));
    ASSERT_NO_FATAL_FAILURE(Store("p/dir/x", "r"));
    ASSERT_TRUE(engine.RemoveAll(PathOf("p/dir/").c_str()));
    EXPECT_THAT(Keys(), ElementsAre("p/di", "p/dir", "p/dir2/x", "p/dirfile"));

    // Nothing there: one listing, and the bare name's delete.
    kyx_test_reset();
    EXPECT_TRUE(engine.RemoveAll(PathOf("none").c_str()));
    EXPECT_EQ(Calls(KYX_TEST_CALL_LIST_BUCKET_OBJECTS), 1u);
    EXPECT_EQ(Calls(KYX_TEST_CALL_DELETE_OBJECT), 1u);
}

// Three keys under "t", removed through one engine whose requests fail as injected.
TEST_F(RemovalFixture, RemoveAllFailures)
{
    for (const char* key : {"t/1", "t/2", "t/3"}) {
        ASSERT_NO_FATAL_FAILURE(Store(key, "r"));
    }
    libs3IO engine(m_params, OBJECT_CACHE_DATA);
    // One refused delete fails the removal; the others go on.
    kyx_test_inject_status(KYX_TEST_CALL_DELETE_OBJECT, 1, 1, KYX_STATUS_AccessDenied);
    EXPECT_FALSE(engine.RemoveAll(PathOf("t").c_str()));
    EXPECT_TRUE(Logged("ERR", "failed to remove the object:t/2"));
    EXPECT_TRUE(Logged("DEBUG", "remove the object: t/3"));

    // A failing listing ends RemoveAll with no deletes. The next call removes the t/2 that was
    // left.
    kyx_test_inject_status(KYX_TEST_CALL_LIST_BUCKET_OBJECTS, 0, 1, KYX_STATUS_AccessDenied);
    EXPECT_FALSE(engine.RemoveAll(PathOf("t").c_str()));
    EXPECT_TRUE(Logged("ERR", "list bucket error"));
    ASSERT_TRUE(engine.RemoveAll(PathOf("t").c_str()));
    EXPECT_THAT(Keys(), IsEmpty());
}

// Removing an absent object succeeds both through Remove and through RemoveBatchFile; only a
// refused delete fails.
TEST_F(RemovalFixture, RemoveOneObject)
{
    ASSERT_NO_FATAL_FAILURE(Store("r/1", "1"));
    ASSERT_NO_FATAL_FAILURE(Store("r/10", "1"));
    libs3IO engine(m_params, OBJECT_CACHE_DATA);
    EXPECT_TRUE(engine.Remove(PathOf("r/1").c_str()));
    EXPECT_TRUE(engine.Remove(PathOf("r/1").c_str()));  // gone already
    EXPECT_THAT(Keys(), ElementsAre("r/10"));
    kyx_test_inject_status(KYX_TEST_CALL_DELETE_OBJECT, 0, 1, KYX_STATUS_AccessDenied);
    EXPECT_FALSE(engine.Remove(PathOf("r/10").c_str()));

    S3BucketContextProxy options(m_params);
    // Uses options built from the engine's own parameters, so the keys are in the engine's bucket.
    EXPECT_TRUE(engine.RemoveBatchFile(options, "r/10"));
    EXPECT_TRUE(engine.RemoveBatchFile(options, "r/10"));
    kyx_test_inject_status(KYX_TEST_CALL_DELETE_OBJECT, 0, 1, KYX_STATUS_AccessDenied);
    EXPECT_FALSE(engine.RemoveBatchFile(options, "r/10"));
    EXPECT_TRUE(LoggedStart("INFO", "The file of r/10 is not on storage,request ID : "));
    EXPECT_THAT(Keys(), IsEmpty());
}

// ---- Rename and copy ----

struct RenameCase {
    const char* label;
    // The object key is turned into a path with PathOf, except "", which stays empty.
    const char* from;  // keys; "" is given as an empty path
    const char* to;
    // Only the first call of that kind is refused.
    kyx_test_call failingCall;  // its first call ends with AccessDenied; KYX_TEST_CALL_COUNT: none
    bool result;
    // Copy failures stop Rename before any delete, and a rename onto itself sends none.
    uint64_t deletes;                            // delete requests sent
    std::map<std::string, std::string> objects;  // afterwards
};

void PrintTo(const RenameCase& c, std::ostream* os)
{
    *os << c.label;
}

// "with a failing copy": the server copies but the request reports failure, so "a" and "b" both
// exist and nothing is deleted. "with a failing delete" deletes "a" but still returns false. A
// missing source fails at the copy.
const RenameCase kRenameCases[] = {
    {"to a new name", "a", "b", KYX_TEST_CALL_COUNT, true, 1, {{"b", "A"}, {"c", "C"}}},
    {"onto itself", "a", "a", KYX_TEST_CALL_COUNT, true, 0, {{"a", "A"}, {"c", "C"}}},
    {"over another object", "a", "c", KYX_TEST_CALL_COUNT, true, 1, {{"c", "A"}}},
    {"into a directory", "a", "d/a", KYX_TEST_CALL_COUNT, true, 1, {{"c", "C"}, {"d/a", "A"}}},
    {"of a missing object", "m", "b", KYX_TEST_CALL_COUNT, false, 0, {{"a", "A"}, {"c", "C"}}},
    // An injected status ends a request after the service did its work.
    {"with a failing copy", "a", "b", KYX_TEST_CALL_COPY_OBJECT, false, 0, {{"a", "A"}, {"b", "A"}, {"c", "C"}}},
    {"with a failing delete", "a", "b", KYX_TEST_CALL_DELETE_OBJECT, false, 1, {{"b", "A"}, {"c", "C"}}},
    {"from an empty name", "", "b", KYX_TEST_CALL_COUNT, false, 0, {{"a", "A"}, {"c", "C"}}},
    {"to an empty name", "a", "", KYX_TEST_CALL_COUNT, false, 0, {{"a", "A"}, {"c", "C"}}},
};

class RenameTable : public RemovalFixture, public ::testing::WithParamInterface<RenameCase> {};

TEST_P(RenameTable, Renames)
{
    const RenameCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Store("a", "A"));
    ASSERT_NO_FATAL_FAILURE(Store("c", "C"));
    if (c.failingCall != KYX_TEST_CALL_COUNT) {
        kyx_test_inject_status(c.failingCall, 0, 1, KYX_STATUS_AccessDenied);
    }
    // Empty keys stay empty, so the engine's own empty-name check is what refuses them.
    const auto pathOf = [&](const std::string& key) { return key.empty() ? key : PathOf(key); };
    libs3IO engine(m_params, OBJECT_CACHE_DATA);
    EXPECT_EQ(engine.Rename(pathOf(c.from).c_str(), pathOf(c.to).c_str()), c.result);
    EXPECT_EQ(Calls(KYX_TEST_CALL_DELETE_OBJECT), c.deletes);
    std::map<std::string, std::string> objects;
    for (const std::string& key : Keys()) {
        objects[key] = Fetch(key);
    }
    EXPECT_EQ(objects, c.objects);
}

INSTANTIATE_TEST_SUITE_P(Objects, RenameTable, ::testing::ValuesIn(kRenameCases), CaseName<RenameCase>);

// Copy leaves the source in place. A missing source or an empty name is a failure.
TEST_F(RemovalFixture, CopyKeepsTheSource)
{
    ASSERT_NO_FATAL_FAILURE(Store("a", "A"));
    libs3IO engine(m_params, OBJECT_CACHE_DATA);
    ASSERT_TRUE(engine.Copy(PathOf("a").c_str(), PathOf("b").c_str()));
    EXPECT_EQ(Fetch("a"), "A");
    EXPECT_EQ(Fetch("b"), "A");

    // A missing source is a failure here, not an answer.
    EXPECT_FALSE(engine.Copy(PathOf("m").c_str(), PathOf("n").c_str()));
    // The engine marks the copy's failure as not-found for later queries.
    EXPECT_TRUE(engine.GetNotExistError());
    EXPECT_TRUE(LoggedStart("ERR", "CopyObject failed, old object name=m newName=n, duration="));
    // The task detail names the operation "Rename", the label Copy uses for every failure it
    // reports.
    EXPECT_EQ(TaskDetail().find(" Opeation Name: Rename, Request ID: "), 0u) << TaskDetail();
    EXPECT_FALSE(engine.Copy("", PathOf("n").c_str()));
    EXPECT_TRUE(Logged("ERR", "name is empty. "));
    EXPECT_THAT(Keys(), ElementsAre("a", "b"));
}

// Reset stores the object open for writing when it closes it, then opens the other object.
TEST_F(RemovalFixture, ResetStoresTheOpenObjectAndOpensAnother)
{
    ASSERT_NO_FATAL_FAILURE(Store("r2", "old"));
    libs3IO engine(m_params, OBJECT_CACHE_DATA);
    ASSERT_TRUE(engine.Open(PathOf("r1").c_str(), "w", nullptr));
    // The data reaches the store only when Reset closes the object.
    ASSERT_EQ(engine.Write("new", 3), 3u);
    engine.Reset(PathOf("r2").c_str(), "r");
    EXPECT_TRUE(Logged("DEBUG", "reset successfully."));
    EXPECT_EQ(Fetch("r1"), "new");
    EXPECT_TRUE(engine.Loaded());
    char data[8] = {};
    // Only three bytes exist, so Read returns 3 into the 8-byte buffer, and the zeroed rest
    // terminates the string.
    EXPECT_EQ(engine.Read(data, sizeof(data)), 3u);
    EXPECT_STREQ(data, "old");

    // Empty arguments leave the open object untouched, so it stays loaded.
    engine.Reset("", "r");
    EXPECT_TRUE(Logged("ERR", "param is empty. "));
    EXPECT_TRUE(engine.Loaded());
    // Close succeeds and Open of a missing object fails, so nothing is loaded afterwards.
    engine.Reset(PathOf("missing").c_str(), "r");
    EXPECT_TRUE(Logged("ERR", "reset failed."));
    EXPECT_FALSE(engine.Loaded());
}

}  // namespace
