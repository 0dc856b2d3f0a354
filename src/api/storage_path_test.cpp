#include "storage_path.h"

#include "api_test_util.h"

#include <gtest/gtest.h>

namespace {

TEST(StoragePath, StrposFindsTheNthOccurrence)
{
    const struct {
        const char* haystack;
        const char* needle;
        int nth;
        int offset;
    } rows[] = {
        {"/b1/images/x", "/", 0, 0},  {"/b1/images/x", "/", 1, 0},  {"/b1/images/x", "/", 2, 3},
        {"/b1/images/x", "/", 3, 10}, {"/b1/images/x", "/", 4, -1}, {"b1", "/", 1, -1},
        {"", "/", 1, -1},             {"ab/ab/", "ab", 2, 3},       {"aaa", "aa", 2, 1},
        // An occurrence at the last character counts again as every later one.
        {"a/", "/", 2, 1},            {"/", "/", 3, 0},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(strpos(row.haystack, row.needle, row.nth), row.offset)
            << '"' << row.haystack << "\" \"" << row.needle << "\" " << row.nth;
    }
}

// An image path, its bucket name, and the storage-unit and repository paths
// it gives with the endpoint "127.0.0.1:9000".
TEST(StoragePath, BucketUnitAndRepositoryPaths)
{
    const std::string bucket256 = "/" + std::string(255, 'b');
    const std::string bucket257 = "/" + std::string(256, 'b');
    const std::string long256 = bucket256 + "/x";
    const std::string long257 = bucket257 + "/x";
    const struct {
        const char* imagePath;
        std::string bucket;
    } rows[] = {
        {"/b1/images/x", "/b1"},
        {"/b1/", "/b1"},
        {"/b1", ""},
        {"/", ""},
        {"", ""},
        {"//x", "/"},
        {"b1/images/x", "b1/images"},
        {"a/", "a"},  // the last "/" also counts as the second
        {long256.c_str(), bucket256},
        {long257.c_str(), ""},  // does not fit the bucket buffer
    };
    const dvkBackendStorageInfo info = ValidStorageInfo();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.imagePath);
        const std::string bucket = getBucketName(row.imagePath);
        EXPECT_EQ(bucket, row.bucket);
        EXPECT_EQ(getStoragePath(bucket.c_str(), &info), "127.0.0.1:9000:" + row.bucket);
        EXPECT_EQ(getStoragePath(row.imagePath, &info), std::string("127.0.0.1:9000:") + row.imagePath);
    }
}

TEST(StoragePath, EndpointFillingItsFieldEndsThere)
{
    dvkBackendStorageInfo info = ValidStorageInfo();
    FillField(info.storageInfo.s3StorageInfo.ip, sizeof(info.storageInfo.s3StorageInfo.ip));
    strcpy(info.storageInfo.s3StorageInfo.ak, "ak");  // the field after the endpoint
    EXPECT_EQ(getStoragePath("/b1", &info), std::string(1025, 'x') + ":/b1");
}

}  // namespace
