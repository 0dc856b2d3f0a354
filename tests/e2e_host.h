// Test support of the end-to-end tests: a host program's view of the library.
// They reach it only through the exported functions of dvksdk.h, linked to
// libdvksdk.so as any host is, and look at storage only through plain S3
// requests of their own.
//
// A process lays out its installation root once (InstallHost) before its
// first open, create or delete, because the library's one-time start finds
// the root from the LD_LIBRARY_PATH entry that holds libdvksdk.so and can
// never be run again. Every other function takes the endpoint or repository
// it works on, so a test may point it at a server of its own.
#ifndef DVK_TESTS_E2E_HOST_H
#define DVK_TESTS_E2E_HOST_H

#include "dvksdk.h"
#include "s3_storage_info.h"
#include "s3_test_server.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

constexpr unsigned int kBlock = 4194304;

// ---- Installation root

// The settings a test host writes to <root>/conf/vadozu.conf. The defaults
// keep the block-map pool small and give up on an unreachable server at
// once instead of retrying for minutes.
struct HostConf {
    unsigned poolFragmentKiB = 80;
    unsigned poolFragments = 64;
    unsigned s3RetryTimes = 0;
    unsigned s3RetryTimeoutSeconds = 1;
    unsigned logLevel = 2;  // 0 trace .. 5 critical
    // Limits of one request attempt and of its connection; 0 keeps the
    // library's defaults (minutes), which only a server that stops
    // answering ever reaches.
    unsigned s3TimeoutSeconds = 0;
    unsigned s3ConnectionTimeoutSeconds = 0;

    std::string Text() const
    {
        return "[General]\nLogLevel=" + std::to_string(logLevel) +
               "\nVadOZULogPath=../log\n[BackupNode]\nVadozuMemPoolSnapFragmentSize=" +
               std::to_string(poolFragmentKiB) + "\nVadozuMemPoolSnapFragmentNumber=" + std::to_string(poolFragments) +
               "\nS3RetryTimes=" + std::to_string(s3RetryTimes) +
               "\nS3RetryTimeout=" + std::to_string(s3RetryTimeoutSeconds) + "\n" + TimeLimits();
    }

    // The lines of the request limits that are set.
    std::string TimeLimits() const
    {
        std::string lines;
        if (s3TimeoutSeconds != 0) {
            lines += "S3Timeout=" + std::to_string(s3TimeoutSeconds) + "\n";
        }
        if (s3ConnectionTimeoutSeconds != 0) {
            lines += "S3ConnectionTimeOut=" + std::to_string(s3ConnectionTimeoutSeconds) + "\n";
        }
        return lines;
    }
};

// An installation root as a host ships the library: lib/ holding
// libdvksdk.so (a link to the built one), conf/vadozu.conf, and the log
// directory beside them once the library has started.
class HostRoot {
public:
    const std::string& Path() const { return m_dir.Path(); }
    std::string LogDir() const { return Path() + "/log"; }
    std::string ConfFile() const { return Path() + "/conf/vadozu.conf"; }

private:
    friend const HostRoot& InstallHost(const HostConf& conf);
    explicit HostRoot(const HostConf& conf)
    {
        namespace fs = std::filesystem;
        const fs::path root(Path());
        fs::create_directories(root / "lib");
        fs::create_directories(root / "conf");
        fs::create_symlink(DVK_SHARED_LIBRARY, root / "lib/libdvksdk.so");
        std::ofstream(ConfFile()) << conf.Text();
        setenv("LD_LIBRARY_PATH", (root / "lib").c_str(), 1);
    }

    TempDir m_dir;
};

// Lays out the process's root on the first call; later calls return the
// same root and ignore `conf`. Call it before the first library call.
inline const HostRoot& InstallHost(const HostConf& conf = HostConf())
{
    static const HostRoot root(conf);
    return root;
}

// ---- Repository

// A repository in a bucket: what a host passes to open, create and delete.
struct Repo {
    TXC::test::S3Endpoint endpoint;
    std::string bucket;
    std::string imagePath;  // "/bucket/dir"

    // A storage description of the endpoint with the test server's keys.
    dvkBackendStorageInfo StorageInfo() const { return TXC::test::S3StorageInfo(endpoint); }
};

// A repository "dir" in a fresh bucket whose name begins with `stem`; the
// bucket is empty when it could not be made (a test failure is recorded).
inline Repo NewRepo(const TXC::test::S3Endpoint& endpoint, const std::string& stem, const std::string& dir = "repo")
{
    Repo repo;
    repo.endpoint = endpoint;
    repo.bucket = TXC::test::CreateBucket(endpoint, stem);
    repo.imagePath = "/" + repo.bucket + "/" + dir;
    return repo;
}

// Every object of the bucket as "key size etag", sorted: two listings are
// equal when no object was made, removed or given other bytes (the same
// bytes written again leave it equal).
inline std::vector<std::string> ListObjects(const TXC::test::S3Endpoint& endpoint, const std::string& bucket)
{
    const TXC::test::RawResponse response = TXC::test::RawRequest(endpoint, "GET", "/" + bucket + "?max-keys=1000");
    EXPECT_EQ(response.http_code, 200) << response.body;
    EXPECT_EQ(response.body.find("<IsTruncated>true</IsTruncated>"), std::string::npos)
        << "more objects than one listing holds";
    const auto field = [](const std::string& entry, const std::string& tag) {
        const size_t begin = entry.find("<" + tag + ">");
        const size_t end = entry.find("</" + tag + ">");
        if (begin == std::string::npos || end == std::string::npos) {
            return std::string("?");
        }
        return entry.substr(begin + tag.size() + 2, end - begin - tag.size() - 2);
    };
    std::vector<std::string> objects;
    for (size_t at = response.body.find("<Contents>"); at != std::string::npos;
         at = response.body.find("<Contents>", at + 1)) {
        const std::string entry = response.body.substr(at, response.body.find("</Contents>", at) - at);
        objects.push_back(field(entry, "Key") + " " + field(entry, "Size") + " " + field(entry, "ETag"));
    }
    std::sort(objects.begin(), objects.end());
    return objects;
}

// What changed from one listing to the next: "+" for each entry only in
// `after`, "-" for each only in `before`; empty when nothing changed.
inline std::string ListingChanges(const std::vector<std::string>& before, const std::vector<std::string>& after)
{
    std::vector<std::string> gone;
    std::vector<std::string> added;
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(gone));
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    std::string changes;
    for (const std::string& entry : gone) {
        changes += "- " + entry + "\n";
    }
    for (const std::string& entry : added) {
        changes += "+ " + entry + "\n";
    }
    return changes;
}

// ---- Images and their blocks

enum class Fill { Data, Zero, Never };

struct DiskSpec {
    std::string id;  // canonical UUID text
    std::vector<Fill> blocks;
};

struct ImageSpec {
    bool compressed = false;
    std::vector<DiskSpec> disks;

    dvkDataLayout Layout() const { return dvkDataLayout{compressed ? 1 : 0, 0}; }
};

// The data of a block: text that compresses well, stamped every 4 KiB with
// the disk, block and offset, so that no 4 KiB of one block equals any
// other's and a block or piece in the wrong place cannot match. Made once
// per process and shared read-only, so threads may compare against it.
inline const std::vector<char>& BlockData(const std::string& diskId, uint64_t index)
{
    static std::mutex mutex;
    static std::map<std::pair<std::string, uint64_t>, std::unique_ptr<const std::vector<char>>> blocks;
    const std::lock_guard<std::mutex> lock(mutex);
    std::unique_ptr<const std::vector<char>>& block = blocks[{diskId, index}];
    if (!block) {
        auto data = std::make_unique<std::vector<char>>(kBlock);
        static const char kText[] = "end-to-end block data of a backup image; ";
        for (size_t i = 0; i < kBlock; ++i) {
            (*data)[i] = kText[(i + index) % (sizeof(kText) - 1)];
        }
        const uint32_t diskCrc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(diskId.data()), static_cast<uInt>(diskId.size())));
        for (uint32_t offset = 0; offset < kBlock; offset += 4096) {
            const uint64_t stamp[2] = {(uint64_t{diskCrc} << 32) | offset, index};
            memcpy(data->data() + offset, stamp, sizeof(stamp));
        }
        block = std::move(data);
    }
    return *block;
}

inline const std::vector<char>& ZeroBlock()
{
    static const std::vector<char> zeros(kBlock, 0);
    return zeros;
}

// What a block of the disk spec reads back as (never-written blocks read as nothing).
inline const std::vector<char>& Expected(const DiskSpec& disk, uint64_t index)
{
    return disk.blocks[index] == Fill::Data ? BlockData(disk.id, index) : ZeroBlock();
}

// The CRC-32 of bytes as zlib computes it, independent of the library's own.
inline uint32_t ZlibCrc(const std::vector<char>& bytes)
{
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

inline dvkDiskInfo DiskRecord(const std::string& id, unsigned long long size)
{
    dvkDiskInfo disk;
    memset(&disk, 0, sizeof(disk));
    strncpy(disk.diskUUID, id.c_str(), sizeof(disk.diskUUID) - 1);
    disk.diskSize = size;
    return disk;
}

// dvkCreateImage of the image spec's disks, each of whole blocks.
inline int CreateImage(const Repo& repo, const ImageSpec& spec, dvkHandle* handle)
{
    std::vector<dvkDiskInfo> disks;
    for (const DiskSpec& disk : spec.disks) {
        disks.push_back(DiskRecord(disk.id, uint64_t{kBlock} * disk.blocks.size()));
    }
    dvkDataLayout layout = spec.Layout();
    dvkBackendStorageInfo info = repo.StorageInfo();
    std::string path = repo.imagePath;
    return dvkCreateImage(handle, path.data(), &layout, disks.data(), static_cast<unsigned int>(disks.size()), &info);
}

// dvkWriteBlock of one block of the disk spec (a never-written one is skipped).
inline int WriteBlock(dvkHandle handle, const DiskSpec& disk, uint64_t index)
{
    if (disk.blocks[index] == Fill::Never) {
        return 0;
    }
    // The library takes a writable buffer but does not change it.
    dvkBlockInfo info{const_cast<char*>(Expected(disk, index).data()), kBlock, 0, 0};
    std::string id = disk.id;
    const int result = dvkWriteBlock(handle, id.data(), index, &info);
    if (result == 0 && (info.realSize != kBlock || info.blockCount != 1)) {
        ADD_FAILURE() << "dvkWriteBlock of block " << index << " reported size " << info.realSize << " and count "
                      << info.blockCount;
    }
    return result;
}

// Every block of one disk, in order; the first failing code.
inline int WriteDisk(dvkHandle handle, const DiskSpec& disk)
{
    for (uint64_t index = 0; index < disk.blocks.size(); ++index) {
        const int result = WriteBlock(handle, disk, index);
        if (result != 0) {
            return result;
        }
    }
    return 0;
}

// The handle's image id as canonical text, "" when the call fails.
inline std::string ImageId(dvkHandle handle)
{
    char id[37] = {};
    return dvkGetImageUUID(handle, id, 36) == 0 ? std::string(id) : std::string();
}

// Creates the image, writes every block, closes (which saves it) and frees
// the handle; `imageId` gets the new image's id.
inline ::testing::AssertionResult CreateWriteClose(const Repo& repo, const ImageSpec& spec, std::string* imageId)
{
    dvkHandle handle = nullptr;
    int result = CreateImage(repo, spec, &handle);
    if (result != 0) {
        return ::testing::AssertionFailure() << "dvkCreateImage gave 0x" << std::hex << result;
    }
    *imageId = ImageId(handle);
    for (const DiskSpec& disk : spec.disks) {
        if ((result = WriteDisk(handle, disk)) != 0) {
            dvkClose(handle);
            return ::testing::AssertionFailure()
                   << "dvkWriteBlock on disk " << disk.id << " gave 0x" << std::hex << result;
        }
    }
    result = dvkCloseImage(handle);
    dvkClose(handle);
    if (result != 0) {
        return ::testing::AssertionFailure() << "dvkCloseImage of the created image gave 0x" << std::hex << result;
    }
    return ::testing::AssertionSuccess();
}

inline int OpenImage(const Repo& repo, const std::string& imageId, bool compressed, dvkHandle* handle)
{
    dvkDataLayout layout{compressed ? 1 : 0, 0};
    dvkBackendStorageInfo info = repo.StorageInfo();
    std::string path = repo.imagePath;
    std::string id = imageId;
    return dvkOpenImage(handle, path.data(), id.data(), &layout, &info);
}

// Whether a read's code is the block's: EC_VADOZU_BLOCK_NOT_BACKEDUP for a
// never-written block, 0 for any other.
inline ::testing::AssertionResult ReadCodeFits(const DiskSpec& disk, uint64_t index, int result,
                                               const std::string& where)
{
    const int expected = disk.blocks[index] == Fill::Never ? EC_VADOZU_BLOCK_NOT_BACKEDUP : 0;
    if (result != expected) {
        return ::testing::AssertionFailure() << where << "gave 0x" << std::hex << result << " for 0x" << expected;
    }
    return ::testing::AssertionSuccess();
}

// Reads one block through the handle and checks it against the disk spec: the
// bytes, the stored size, and the recorded CRC against zlib's; a
// never-written block must say so.
inline ::testing::AssertionResult ReadsBack(dvkHandle handle, const DiskSpec& disk, uint64_t index,
                                            std::vector<char>& buffer, bool compressed)
{
    buffer.assign(kBlock, 0x5A);
    dvkBlockInfo info{buffer.data(), kBlock, 0, 0};
    std::string id = disk.id;
    const int result = dvkReadBlock(handle, id.data(), index, &info);
    const auto where = [&]() { return "dvkReadBlock of disk " + disk.id + " block " + std::to_string(index) + ": "; };
    ::testing::AssertionResult code = ReadCodeFits(disk, index, result, where());
    if (!code || disk.blocks[index] == Fill::Never) {
        return code;
    }
    const std::vector<char>& expected = Expected(disk, index);
    if (buffer != expected) {
        const auto differs = std::mismatch(buffer.begin(), buffer.end(), expected.begin());
        return ::testing::AssertionFailure() << where() << "first wrong byte at " << (differs.first - buffer.begin());
    }
    const bool zero = disk.blocks[index] == Fill::Zero;
    const bool sizeRight = zero ? info.realSize == 0 : compressed ? info.realSize < kBlock : info.realSize == kBlock;
    if (!sizeRight || info.blockCount != 1) {
        return ::testing::AssertionFailure()
               << where() << "stored size " << info.realSize << ", count " << info.blockCount;
    }
    unsigned int crc = 0;
    if (dvkGetBlockCRC(handle, id.data(), index, &crc) != 0 || crc != ZlibCrc(expected)) {
        return ::testing::AssertionFailure()
               << where() << "recorded CRC " << std::hex << crc << ", zlib's " << ZlibCrc(expected);
    }
    return ::testing::AssertionSuccess();
}

// Reads `length` bytes at `offset` inside one block through dvkRead and
// checks them against the disk spec; a never-written block must say so.
inline ::testing::AssertionResult ReadsRangeBack(dvkHandle handle, const DiskSpec& disk, uint64_t index,
                                                 unsigned int offset, unsigned int length, std::vector<char>& buffer,
                                                 bool compressed)
{
    buffer.assign(length, 0x5A);
    unsigned int readLength = 0;
    std::string id = disk.id;
    const int result = dvkRead(handle, id.data(), index * kBlock + offset, buffer.data(), length, &readLength);
    const auto where = [&]() {
        return "dvkRead of disk " + disk.id + " block " + std::to_string(index) + " bytes " + std::to_string(offset) +
               "+" + std::to_string(length) + ": ";
    };
    ::testing::AssertionResult code = ReadCodeFits(disk, index, result, where());
    if (!code || disk.blocks[index] == Fill::Never) {
        return code;
    }
    if (!std::equal(buffer.begin(), buffer.end(), Expected(disk, index).begin() + offset)) {
        return ::testing::AssertionFailure() << where() << "wrong bytes";
    }
    // A compressed layout reports its stored size instead.
    const bool zero = disk.blocks[index] == Fill::Zero;
    if ((zero && readLength != 0) || (!zero && !compressed && readLength != length)) {
        return ::testing::AssertionFailure() << where() << "read length " << readLength;
    }
    return ::testing::AssertionSuccess();
}

// The image reads back whole through the handle: its disk list, then every
// block of every disk.
inline ::testing::AssertionResult ReadsBackWhole(dvkHandle handle, const ImageSpec& spec)
{
    std::vector<dvkDiskInfo> listed(spec.disks.size() + 1);
    unsigned int count = 0;
    const int result = dvkGetDisksInfo(handle, listed.data(), static_cast<unsigned int>(listed.size()), &count);
    if (result != 0 || count != spec.disks.size()) {
        return ::testing::AssertionFailure()
               << "dvkGetDisksInfo gave 0x" << std::hex << result << " and " << std::dec << count << " disks";
    }
    for (const DiskSpec& disk : spec.disks) {
        const auto found = std::find_if(listed.begin(), listed.begin() + count, [&](const dvkDiskInfo& record) {
            return disk.id == record.diskUUID && record.diskSize == 4 * disk.blocks.size();
        });
        if (found == listed.begin() + count) {
            return ::testing::AssertionFailure() << "disk " << disk.id << " is not listed with its size";
        }
    }
    std::vector<char> buffer;
    for (const DiskSpec& disk : spec.disks) {
        for (uint64_t index = 0; index < disk.blocks.size(); ++index) {
            ::testing::AssertionResult block = ReadsBack(handle, disk, index, buffer, spec.compressed);
            if (!block) {
                return block;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// Opens the image, checks that it reads back whole, closes and frees the handle.
inline ::testing::AssertionResult ImageReadsBackWhole(const Repo& repo, const std::string& imageId,
                                                      const ImageSpec& spec)
{
    dvkHandle handle = nullptr;
    const int result = OpenImage(repo, imageId, spec.compressed, &handle);
    if (result != 0) {
        return ::testing::AssertionFailure() << "dvkOpenImage gave 0x" << std::hex << result;
    }
    ::testing::AssertionResult whole = ReadsBackWhole(handle, spec);
    const int closed = dvkCloseImage(handle);
    dvkClose(handle);
    if (whole && closed != 0) {
        return ::testing::AssertionFailure() << "dvkCloseImage gave 0x" << std::hex << closed;
    }
    return whole;
}

}  // namespace e2e

#endif  // DVK_TESTS_E2E_HOST_H
