// The object-storage device against the S3 test server: item arithmetic over
// real reads and writes, the space query, and the operations it hands to its
// engine, each with the arguments in their places.
#include "s3_system_io.h"

#include "libs3_io_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The capacity the space query reports for a bucket without a quota, per the device's contract.
constexpr uint64_t kNoLimit = 1152921504606846976ULL;  // 2^60

// Adds device construction and log checks on top of the engine fixture's bucket, server and object
// helpers.
class S3DeviceFixture : public EngineFixture {
protected:
    IODeviceInfo Unit() const
    {
        // Only the bucket path and the credentials are filled in; every other field keeps its
        // default, including using_https, so devices here use HTTP.
        IODeviceInfo info;
        info.path_prefix = m_params.bucketFullName;
        info.user_name = m_params.userName;
        info.password = m_params.passWord;
        return info;
    }

    std::shared_ptr<IODevice> Device(OBJECT_TYPE type) const
    {
        std::shared_ptr<IODevice> device = S3SystemIO::CreateInstance(Unit(), type);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
        // returning void. Callers then ASSERT_NE on the result to stop the test.
        EXPECT_NE(device, nullptr);
        return device;
    }

    bool DeviceLogged(const std::string& level, const std::string& message) const
    {
        // Restricts the log search to lines written under IODeviceModule.
        return Logged(level, message, IODeviceModule);
    }
};

TEST_F(S3DeviceFixture, ReadsAndWritesWholeItems)
{
    ASSERT_NO_FATAL_FAILURE(Store("ten", "0123456789"));
    const std::shared_ptr<IODevice> device = Device(OBJECT_CACHE_DATA);
    ASSERT_NE(device, nullptr);

    ASSERT_TRUE(device->Open(PathOf("ten").c_str(), "r", nullptr));
    char buffer[16] = {};
    // Ten bytes are there: three whole items of 3, the tenth byte read all the same.
    EXPECT_EQ(device->Read(buffer, 3, 4), 3u);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    // The position counts the bytes read (10), not the whole items returned times the size (9).
    EXPECT_EQ(device->Tell(), 10);
    EXPECT_TRUE(device->Close(FILE_CLOSE_STATUS_FINISH));

    ASSERT_TRUE(device->Open(PathOf("twelve").c_str(), "w", nullptr));
    // Twelve bytes are four items of 3. The next write continues at offset 12, and the object
    // holds both writes only after the finishing close.
    EXPECT_EQ(device->Write("abcdefghijkl", 3, 4), 4u);
    EXPECT_EQ(device->Write("mn", 1, 2), 2u);
    EXPECT_TRUE(device->Close(FILE_CLOSE_STATUS_FINISH));
    EXPECT_EQ(Fetch("twelve"), "abcdefghijklmn");
}

// One row per quota case: the quota set on the server, then the capacity and free space the device
// must report.
struct SpaceCase {
    const char* label;
    uint64_t quota;  // 0: none
    uint64_t capacity;
    uint64_t free;
};

// Gives gtest the row's label for failure messages in place of a byte dump.
void PrintTo(const SpaceCase& row, std::ostream* os)
{
    *os << row.label;
}

class SpaceInfoTest : public S3DeviceFixture, public ::testing::WithParamInterface<SpaceCase> {};

// The bucket holds 100 bytes.
TEST_P(SpaceInfoTest, FreeIsWhatTheQuotaLeaves)
{
    const SpaceCase& row = GetParam();
    // One of the two keys lies under a prefix, and the expected free space still subtracts all 100
    // bytes.
    ASSERT_NO_FATAL_FAILURE(Store("a", std::string(60, 'a')));
    ASSERT_NO_FATAL_FAILURE(Store("d/b", std::string(40, 'b')));
    kyx_test_set_bucket_quota(row.quota);
    const std::shared_ptr<IODevice> device = Device(OBJECT_NO_CACHE_DATA);
    ASSERT_NE(device, nullptr);

    // Non-zero starting values, so a row expecting 0 proves the device actually wrote it.
    uint64_t capacity = 1;
    uint64_t free = 1;
    // Any path: the answer is the device's bucket's.
    ASSERT_TRUE(device->GetSpaceInfo("elsewhere", capacity, free));
    EXPECT_EQ(capacity, row.capacity);
    EXPECT_EQ(free, row.free);
    // The doubled space matches the text the device logs.
    EXPECT_TRUE(DeviceLogged("DEBUG", "get  space info. path is elsewhere"));
}

// "used beyond the quota" shows the clamp: 100 bytes used against a quota of 10 gives 0 free, not
// a wrapped value. "one byte short" gives 101 − 100 = 1.
INSTANTIATE_TEST_SUITE_P(Device, SpaceInfoTest,
                         ::testing::Values(SpaceCase{"no quota", 0, kNoLimit, kNoLimit - 100},
                                           SpaceCase{"room left", 1000, 1000, 900},
                                           SpaceCase{"quota used up", 100, 100, 0},
                                           SpaceCase{"used beyond the quota", 10, 10, 0},
                                           SpaceCase{"one byte short", 101, 101, 1}),
                         CaseName<SpaceCase>);

// Refused quota and usage requests do not fail the query; they read as no quota and nothing used,
// so both figures are 2^60.
TEST_F(S3DeviceFixture, RefusedStatisticsLeaveTheWholeSpaceFree)
{
    ASSERT_NO_FATAL_FAILURE(Store("a", "12345"));
    kyx_test_inject_status(KYX_TEST_CALL_GET_BUCKET_QUOTA, 0, 1, KYX_STATUS_AccessDenied);
    kyx_test_inject_status(KYX_TEST_CALL_GET_BUCKET_STORAGE_INFO, 0, 1, KYX_STATUS_SignatureDoesNotMatch);
    const std::shared_ptr<IODevice> device = Device(OBJECT_NO_CACHE_DATA);
    ASSERT_NE(device, nullptr);
    uint64_t capacity = 0;
    uint64_t free = 0;
    ASSERT_TRUE(device->GetSpaceInfo("p", capacity, free));
    EXPECT_EQ(capacity, kNoLimit);
    EXPECT_EQ(free, kNoLimit);
}

TEST_F(S3DeviceFixture, FailedStatisticsFailTheSpaceQuery)
{
    const std::shared_ptr<IODevice> device = Device(OBJECT_NO_CACHE_DATA);
    ASSERT_NE(device, nullptr);
    uint64_t capacity = 7;
    uint64_t free = 7;

    // A failed quota request stops the query before the usage request, which is made zero times,
    // and leaves free at 7.
    kyx_test_inject_status(KYX_TEST_CALL_GET_BUCKET_QUOTA, 0, 1, KYX_STATUS_InternalError);
    EXPECT_FALSE(device->GetSpaceInfo("p1", capacity, free));
    EXPECT_TRUE(DeviceLogged("ERR", "get capacity failed. path is p1"));
    EXPECT_EQ(Calls(KYX_TEST_CALL_GET_BUCKET_STORAGE_INFO), 0u);
    EXPECT_EQ(free, 7u);

    // Here the quota request succeeds and only the usage request fails; free still keeps its old
    // value.
    kyx_test_inject_status(KYX_TEST_CALL_GET_BUCKET_STORAGE_INFO, 0, 1, KYX_STATUS_InternalError);
    EXPECT_FALSE(device->GetSpaceInfo("p2", capacity, free));
    EXPECT_TRUE(DeviceLogged("ERR", "get used space failed. path is p2"));
    EXPECT_EQ(free, 7u);
}

TEST_F(S3DeviceFixture, ReadNoCacheReadsARangeIntoTheCallersMemory)
{
    ASSERT_NO_FATAL_FAILURE(Store("obj", "0123456789"));
    const std::shared_ptr<IODevice> device = Device(OBJECT_NO_CACHE_DATA);
    ASSERT_NE(device, nullptr);
    char buffer[4] = {};
    size_t bytesRead = 0;
    // Offset 3 and length 4 read "3456" straight into the caller's buffer, with no key.
    ASSERT_TRUE(device->ReadNoCache(PathOf("obj").c_str(), "", 3, buffer, sizeof(buffer), bytesRead));
    EXPECT_EQ(bytesRead, 4u);
    EXPECT_EQ(std::string(buffer, 4), "3456");

    // A missing key fails with bytesRead 0 and is marked as "not existing", and its error text
    // names the status.
    EXPECT_FALSE(device->ReadNoCache(PathOf("missing").c_str(), "", 0, buffer, sizeof(buffer), bytesRead));
    EXPECT_EQ(bytesRead, 0u);
    EXPECT_TRUE(device->GetNotExistError());
    EXPECT_EQ(device->GetErrorInfo(), "S3 return NoSuchKey");
}

// An object that the device writes with a customer key is stored encrypted
// under it by a service that honours the key (radosgw; s3rver ignores it, so
// there only the reads with the key run): it reads back whole with the key,
// through an open and through ranged reads, and gives nothing without it or
// with another key.
TEST_F(S3DeviceFixture, CustomerKeyProtectsWhatTheDeviceWrites)
{
    const std::string dek(64, 'c');  // the hex text of a 32-byte key
    const std::string otherDek(64, 'd');
    // The pattern changes with position, so a block that is dropped, repeated or misplaced shows
    // up as a difference.
    std::string data(1024 * 1024 + 7, '\0');
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>(i * 131 + i / 4096);
    }
    const std::string path = PathOf("sealed");
    {
        const std::shared_ptr<IODevice> writer = Device(OBJECT_CACHE_DATA);
        ASSERT_NE(writer, nullptr);
        writer->SetDek(dek);
        ASSERT_TRUE(writer->Open(path.c_str(), "w", nullptr));
        // Item size 1, so the item count equals the byte count.
        ASSERT_EQ(writer->Write(data.data(), 1, data.size()), data.size());
        ASSERT_TRUE(writer->Close(FILE_CLOSE_STATUS_FINISH));
    }

    const std::shared_ptr<IODevice> reader = Device(OBJECT_CACHE_DATA);
    ASSERT_NE(reader, nullptr);
    reader->SetDek(dek);
    ASSERT_TRUE(reader->Open(path.c_str(), "r", nullptr));
    std::string whole(data.size(), '\0');
    EXPECT_EQ(reader->Read(whole.data(), 1, whole.size()), data.size());
    EXPECT_TRUE(whole == data) << "the bytes read back differ";
    EXPECT_TRUE(reader->Close(FILE_CLOSE_STATUS_FINISH));

    // Each range read uses a new uncached device with the given key. The result is cut to the
    // bytes read, or emptied when the read fails.
    const auto readRange = [&](const std::string& key, size_t offset, std::string* bytes) {
        const std::shared_ptr<IODevice> device = Device(OBJECT_NO_CACHE_DATA);
        bytes->assign(4096, '\0');
        size_t bytesRead = 0;
        const bool read = device != nullptr &&
                          device->ReadNoCache(path.c_str(), key, offset, bytes->data(), bytes->size(), bytesRead);
        bytes->resize(read ? bytesRead : 0);
        return read;
    };
    std::string range;
    // The 4096-byte buffer asks for more than is left after the offset, but only the final 100
    // bytes come back.
    EXPECT_TRUE(readRange(dek, data.size() - 100, &range));
    EXPECT_EQ(range, data.substr(data.size() - 100));

    if (m_endpoint.kind == TXC::test::S3ServerKind::kS3rver) {
        return;  // s3rver serves the bytes to anyone
    }
    // Fetch reads without the key, and the helper reports the server's refusal as this text.
    EXPECT_EQ(Fetch("sealed"), "<HTTP 400>");
    EXPECT_FALSE(readRange("", 0, &range));
    EXPECT_EQ(range, "");
    EXPECT_FALSE(readRange(otherDek, 0, &range));
    EXPECT_EQ(range, "");
    // Without a key even an open for reading fails, not just the reads.
    const std::shared_ptr<IODevice> keyless = Device(OBJECT_CACHE_DATA);
    ASSERT_NE(keyless, nullptr);
    EXPECT_FALSE(keyless->Open(path.c_str(), "r", nullptr));
}

// Each operation the engine carries out, through the device, with its
// arguments where they belong.
TEST_F(S3DeviceFixture, NamespaceOperationsReachTheEngine)
{
    ASSERT_NO_FATAL_FAILURE(Store("dir/a", "12345"));
    ASSERT_NO_FATAL_FAILURE(Store("dir/b", "123"));
    ASSERT_NO_FATAL_FAILURE(Store("dir/sub/c", "1"));
    const std::shared_ptr<IODevice> device = Device(OBJECT_CACHE_DATA);
    ASSERT_NE(device, nullptr);

    EXPECT_TRUE(device->Exists(PathOf("dir/a").c_str()));
    EXPECT_FALSE(device->Exists(PathOf("dir/x").c_str()));
    EXPECT_TRUE(bool(device->FileExists(PathOf("dir/b").c_str())));
    EXPECT_TRUE(device->IsDirectory(PathOf("dir").c_str()));
    EXPECT_TRUE(device->CreateDirectory(PathOf("new").c_str()));
    uintmax_t size = 0;
    ASSERT_TRUE(device->FileSize(PathOf("dir/a").c_str(), size));
    EXPECT_EQ(size, 5u);
    // A failed size query leaves the earlier 5 in place.
    EXPECT_FALSE(device->FileSize(PathOf("dir/x").c_str(), size));
    EXPECT_EQ(size, 5u);
    // 5 + 3 + 1 = 9, so the size includes the object under dir/sub.
    EXPECT_EQ(device->DirSize(PathOf("dir").c_str()), 9);
    int64_t objects = 0;
    ASSERT_TRUE(device->GetBucketObjNum(m_params.bucketFullName.c_str(), objects));
    EXPECT_EQ(objects, 3);

    std::vector<std::string> files;
    ASSERT_TRUE(device->GetFileListInDirectory(PathOf("dir").c_str(), files));
    // Only the objects directly under dir are listed; dir/sub/c appears only as the directory
    // dir/sub.
    EXPECT_EQ(files, (std::vector<std::string>{PathOf("dir/a"), PathOf("dir/b")}));
    std::vector<std::string> directories;
    ASSERT_TRUE(device->GetDirectoryList(PathOf("dir").c_str(), directories));
    EXPECT_EQ(directories, std::vector<std::string>{PathOf("dir/sub")});
    std::vector<std::string> prefixes;
    ASSERT_TRUE(device->GetCommonPrefixList(PathOf("dir").c_str(), "/", prefixes));
    // Unlike the directory list, common prefixes keep the trailing delimiter.
    EXPECT_EQ(prefixes, std::vector<std::string>{PathOf("dir/sub/")});
    std::vector<std::string> suffixes;
    ASSERT_TRUE(device->FilePrefixExists(PathOf("dir/").c_str(), suffixes));
    // Suffixes are relative to the given prefix and come in no guaranteed order, hence the sort.
    std::sort(suffixes.begin(), suffixes.end());
    EXPECT_EQ(suffixes, (std::vector<std::string>{"a", "b", "sub/c"}));
}

TEST_F(S3DeviceFixture, RemovalRenameAndCopyReachTheEngine)
{
    ASSERT_NO_FATAL_FAILURE(Store("dir/a", "1"));
    ASSERT_NO_FATAL_FAILURE(Store("dir/b", "22"));
    // The test server fails a multi-object delete that empties a directory.
    ASSERT_NO_FATAL_FAILURE(Store("dir/stay", "s"));
    ASSERT_NO_FATAL_FAILURE(Store("tree/x", "333"));
    ASSERT_NO_FATAL_FAILURE(Store("tree/sub/y", "4444"));
    ASSERT_NO_FATAL_FAILURE(Store("tree2/z", "keep"));
    ASSERT_NO_FATAL_FAILURE(Store("one", "source"));
    const std::shared_ptr<IODevice> device = Device(OBJECT_CACHE_DATA);
    ASSERT_NE(device, nullptr);

    EXPECT_TRUE(device->Copy(PathOf("one").c_str(), PathOf("copy").c_str()));
    EXPECT_EQ(Fetch("copy"), "source");
    EXPECT_TRUE(device->Rename(PathOf("copy").c_str(), PathOf("renamed").c_str()));
    EXPECT_FALSE(Present("copy"));
    EXPECT_EQ(Fetch("renamed"), "source");
    EXPECT_TRUE(device->Remove(PathOf("renamed").c_str()));
    EXPECT_FALSE(Present("renamed"));
    // A removed object has no size, and the device says it is not there.
    uintmax_t size = 7;
    EXPECT_FALSE(device->FileSize(PathOf("renamed").c_str(), size));
    EXPECT_EQ(size, 7u);
    EXPECT_TRUE(device->GetNotExistError());

    EXPECT_TRUE(device->RemoveAll(PathOf("tree").c_str()));
    uintmax_t bytes = 5;
    const std::string directory = PathOf("dir");
    // Directory names pair with object names by position. The byte total is added to what the
    // caller passed: 5 + 1 + 2 = 8.
    EXPECT_TRUE(device->RemoveObjs({directory, directory}, {"a", "b"}, bytes, 1));
    EXPECT_EQ(bytes, 8u);
    // RemoveAll of tree removed its nested key but left tree2/z, whose key merely starts with the
    // same letters.
    EXPECT_EQ(Keys(), (std::vector<std::string>{"dir/stay", "one", "tree2/z"}));
}

TEST_F(S3DeviceFixture, ResetStoresTheOpenObjectAndOpensTheNext)
{
    ASSERT_NO_FATAL_FAILURE(Store("next", "next data"));
    const std::shared_ptr<IODevice> device = Device(OBJECT_CACHE_DATA);
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->Open(PathOf("first").c_str(), "w", nullptr));
    EXPECT_EQ(device->Write("first data", 1, 10), 10u);

    // Reset stores the object being written before opening the next one for reading, so the first
    // object is complete on the server without a Close.
    device->Reset(PathOf("next").c_str(), "r");
    EXPECT_EQ(Fetch("first"), "first data");
    EXPECT_TRUE(device->Loaded());
    char buffer[9] = {};
    EXPECT_EQ(device->Read(buffer, 1, sizeof(buffer)), 9u);
    EXPECT_EQ(std::string(buffer, 9), "next data");
    EXPECT_TRUE(device->Close(FILE_CLOSE_STATUS_FINISH));
}

// As a guarded file runs them: under OBJECT_FILE_DATA for the transfer, the
// former type restored afterwards. Object names are keys as given.
TEST_F(S3DeviceFixture, WholeFileTransfersTakeTheirArgumentsInOrder)
{
    const std::string upload = m_dir / "upload.bin";
    const std::string download = m_dir / "download.bin";
    WriteWholeFile(upload, "local file content");
    const std::shared_ptr<IODevice> device = Device(OBJECT_NO_CACHE_DATA);
    ASSERT_NE(device, nullptr);

    // The device was created uncached, so the value restored below must read back as
    // OBJECT_NO_CACHE_DATA.
    const int former = device->GetCacheDataType();
    device->SetCacheDataType(OBJECT_FILE_DATA);
    EXPECT_TRUE(device->NormalFileUpload(upload, "files/up"));
    EXPECT_TRUE(device->DownloadFile("files/up", download));
    device->SetCacheDataType(former);

    EXPECT_EQ(Fetch("files/up"), "local file content");
    EXPECT_EQ(ReadWholeFile(download), "local file content");
    EXPECT_EQ(device->GetCacheDataType(), OBJECT_NO_CACHE_DATA);
}

TEST_F(S3DeviceFixture, BucketTestsReachTheEngine)
{
    const std::shared_ptr<IODevice> device = Device(OBJECT_CACHE_DATA);
    ASSERT_NE(device, nullptr);
    // A name built like the fixture's bucket name but for a bucket that was never created.
    const std::string missing = m_endpoint.host + ":/" + m_bucket + "-missing";
    EXPECT_TRUE(device->TestConnect(m_params.bucketFullName.c_str(), 0));
    EXPECT_TRUE(device->TestSubBucketIsNotExisted(m_params.bucketFullName.c_str(), 0));
    EXPECT_TRUE(device->TestBucketExisted(m_params.bucketFullName.c_str()));
    EXPECT_FALSE(device->TestBucketExisted(missing.c_str()));
    // For the same missing bucket, TestSubBucketExisted answers true while TestBucketExisted
    // answers false.
    EXPECT_TRUE(device->TestSubBucketExisted(missing.c_str()));
    // An empty name fails the connection test even with the device's own bucket reachable.
    EXPECT_FALSE(device->TestConnect("", 0));
}

}  // namespace
