// Bad input at the boundary, through the exported functions only: every
// function with null pointers, a closed handle, a handle of the wrong kind,
// unknown disks, indexes at and past the end, buffers too small or too large,
// ids that are not UUIDs, paths without a bucket, the file-system storage
// type and the deduplicated layout. Each call gets its code, crashes nothing,
// leaves the caller's outputs as they were and writes nothing to the bucket.
#include "e2e_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace e2e {
namespace {

// Drives the exported functions with malformed arguments from a table of named rows and checks
// each return code against the expected error. The fixture builds four handles in one bucket: one
// image opened for reading, one whose image was closed while its handle stays allocated, one
// created and still being written, and one created and then closed. Every row can pick a handle in
// a given state. One CallerOutputs object is reset to fill bytes and sentinels before each row and
// checked after it. Any handle a row produces is gathered and released at the end. The bucket
// listing taken before the rows must equal the one taken after, and the read and created handles
// must still work afterwards. A second test reads whole blocks of a plain and a compressed image
// into buffers of several lengths and checks exactly which bytes changed. kUntouched is the byte
// every caller buffer is filled with.
const char kUntouched = 0x5A;
// Serves both as the sentinel of the shared value field and as the record's blockCount, and
// Untouched compares both against it.
const unsigned kSentinel = 99;  // below what every output buffer holds
// Placed in the record's realSize by Reset; the second test also expects it back in realSize
// whenever a read is refused.
const unsigned long long kSizeSentinel = 777;
// Extra bytes after a block's worth of buffer, filled with kUntouched, so a write that runs past
// one block lands in bytes the checks still cover.
const size_t kGuard = 4096;

// What a call may write into: the caller's buffers and output fields, set
// to known values by Reset, so that a refused call is seen to leave them.
// Made once and reset for each call: the block buffer is large.
class CallerOutputs {
public:
    // One block plus the guard; the record's blockBuff points at its start after Reset.
    std::vector<char> block = std::vector<char>(kBlock + kGuard);
    unsigned int length = kBlock;  // buffLength that info() hands over
    // The dvkBlockInfo passed to block reads and writes; Reset gives each of its four fields a
    // known value so each can be compared afterwards.
    dvkBlockInfo record{};
    unsigned int value = 0;
    // Room for 128 metadata entries; the rows pass kMeta, the same byte count, as its size.
    std::vector<char> meta = std::vector<char>(128 * sizeof(dvkBlockMetaInfo));
    // 128 entries of 64 bytes, the same size the rows pass as kCache.
    std::vector<char> cache = std::vector<char>(128 * 64);
    // Receives an image id; the rows pass 37 or 38 as its length, both within its 64 bytes.
    std::vector<char> text = std::vector<char>(64);
    // Four disk records, the capacity the disk-info rows pass.
    std::vector<dvkDiskInfo> disks = std::vector<dvkDiskInfo>(4);
    // Its address is the sentinel for handle: a call that stores any handle, null included,
    // replaces the pointer, and the test's loop then sees it differ.
    int handleSentinel = 0;
    dvkHandle handle = nullptr;

    // Refills every byte and restores each scalar, so one object can serve every row without
    // reallocating the large block buffer; it must run before each row because a row may have
    // changed length.
    void Reset()
    {
        // Iterates over pointers so the vectors are filled in place rather than copied.
        for (std::vector<char>* bytes : {&block, &meta, &cache, &text}) {
            memset(bytes->data(), kUntouched, bytes->size());
        }
        // disks holds structs, so it is filled as raw bytes over its whole storage, and Untouched
        // compares it the same way.
        memset(disks.data(), kUntouched, disks.size() * sizeof(dvkDiskInfo));
        length = kBlock;
        // Fields in order: buffer, its length, realSize, blockCount; the last two get sentinels so
        // a write to either shows.
        record = dvkBlockInfo{block.data(), kBlock, kSizeSentinel, kSentinel};
        value = kSentinel;
        // Points at a local int, so any value the library stores through the handle pointer is
        // detected.
        handle = &handleSentinel;
    }

    // Copies length into buffLength at the moment of the call, so a row may set o.length first, as
    // the buffer-size rows do. Untouched compares buffLength with length, so that change is not
    // counted as a write by the library.
    dvkBlockInfo* info()
    {
        record.buffLength = length;
        return &record;
    }

    ::testing::AssertionResult Untouched() const
    {
        // Built on first use and kept; every compared region is matched against its leading bytes,
        // so no region may be longer than kBlock + kGuard.
        static const std::vector<char> pattern(kBlock + kGuard, kUntouched);
        // Byte-for-byte match of a region against the fill pattern, used for every buffer whatever
        // its element type.
        const auto same = [](const void* bytes, size_t size) { return memcmp(bytes, pattern.data(), size) == 0; };
        // The record is checked field by field: a call may not repoint blockBuff, change
        // buffLength, or set realSize or blockCount.
        if (!same(block.data(), block.size()) || record.blockBuff != block.data() || record.buffLength != length ||
            record.realSize != kSizeSentinel || record.blockCount != kSentinel) {
            return ::testing::AssertionFailure() << "the block buffer or record changed";
        }
        // value is the one scalar output every row passes (counts, sizes, CRCs, lengths), so this
        // single sentinel check covers them all.
        if (value != kSentinel || !same(meta.data(), meta.size()) || !same(cache.data(), cache.size()) ||
            !same(text.data(), text.size()) || !same(disks.data(), disks.size() * sizeof(dvkDiskInfo))) {
            return ::testing::AssertionFailure() << "an output field or buffer changed";
        }
        // Any stored handle, even null, makes this fail, and the test's loop also collects it for
        // release.
        if (handle != &handleSentinel) {
            return ::testing::AssertionFailure() << "the handle variable changed";
        }
        return ::testing::AssertionSuccess();
    }
};

// The exported functions take char*, so the const is cast away. The pointer lives as long as the
// string; for a temporary such as C("disk-a") that is the end of the full call expression, so it
// spans the call.
char* C(const std::string& text)
{
    return const_cast<char*>(text.c_str());
}

// Builds the four handles before every test, each in the state its member comment names, and holds
// the disk ids the rows refer to.
class E2eBadInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InstallHost();
        DVK_REQUIRE_S3_SERVER(m_endpoint);
        m_repo = NewRepo(m_endpoint, "dvk-e2e-bad-input");
        // An empty bucket name means the repository could not be made, and the test stops before
        // any row runs.
        ASSERT_FALSE(m_repo.bucket.empty());
        // Kept as the valid storage description that rows pass directly or copy and alter through
        // InfoWith.
        m_info = m_repo.StorageInfo();

        // An image to read, opened; a second one opened and closed again.
        m_readSpec.disks = {{m_diskA, {Fill::Data, Fill::Zero, Fill::Never}}, {m_diskB, {Fill::Data}}};
        // Disk A gets three blocks (data, zero, never written) and disk B one. For disk A, index 2
        // is therefore never written and index 3 is the first past the end, which the read, meta
        // and CRC rows rely on.
        ASSERT_TRUE(CreateWriteClose(m_repo, m_readSpec, &m_readId));
        // Opened uncompressed, matching how CreateWriteClose wrote it under the default spec.
        ASSERT_EQ(OpenImage(m_repo, m_readId, false, &m_read), 0);
        ImageSpec closedSpec;
        closedSpec.disks = {{m_diskA, {Fill::Data}}};
        ASSERT_TRUE(CreateWriteClose(m_repo, closedSpec, &m_closedId));
        ASSERT_EQ(OpenImage(m_repo, m_closedId, false, &m_closed), 0);
        // Closes the image but keeps the handle, giving the rows a handle whose image is closed;
        // dvkClose releases it only in TearDown.
        ASSERT_EQ(dvkCloseImage(m_closed), 0);
        // A created image being written, and one created and closed.
        ImageSpec createdSpec;
        // Disk C has two blocks, so the write rows use index 2 as the first past the end and block
        // 0 as the one written at the end of the test.
        createdSpec.disks = {{m_diskC, {Fill::Data, Fill::Data}}};
        ASSERT_EQ(CreateImage(m_repo, createdSpec, &m_created), 0);
        ASSERT_EQ(CreateImage(m_repo, createdSpec, &m_saved), 0);
        // The second created image is closed at once, so m_saved holds a handle whose created
        // image was closed before any row runs.
        ASSERT_EQ(dvkCloseImage(m_saved), 0);
    }

    // dvkCloseImage runs only for m_read, whose image is still open. Every handle is then released
    // with dvkClose, including any left null when SetUp stopped early; the "close: null handle"
    // row expects that call to return 0.
    void TearDown() override
    {
        if (m_read != nullptr) {
            dvkCloseImage(m_read);
        }
        for (dvkHandle handle : {m_read, m_closed, m_created, m_saved}) {
            dvkClose(handle);
        }
    }

    // layout and info are taken by value, so rows can pass braced layouts and altered
    // descriptions, and the call gets pointers to these local copies.
    int Open(const std::string& path, const std::string& id, dvkDataLayout layout, dvkBackendStorageInfo info,
             CallerOutputs& o)
    {
        return dvkOpenImage(&o.handle, C(path), C(id), &layout, &info);
    }
    // disks is a copy owned by this call, so data() stays valid throughout; its size is narrowed
    // to the unsigned count the function takes.
    int Create(const std::string& path, dvkDataLayout layout, std::vector<dvkDiskInfo> disks,
               dvkBackendStorageInfo info, CallerOutputs& o)
    {
        return dvkCreateImage(&o.handle, C(path), &layout, disks.data(), static_cast<unsigned int>(disks.size()),
                              &info);
    }
    // Same as Open but without a handle output, so delete rows can check only the return code.
    int Delete(const std::string& path, const std::string& id, dvkDataLayout layout, dvkBackendStorageInfo info)
    {
        return dvkDeleteImage(C(path), C(id), &layout, &info);
    }
    // The test's storage description changed by `change`.
    dvkBackendStorageInfo InfoWith(const std::function<void(dvkBackendStorageInfo&)>& change) const
    {
        // Starts from the working description, so each row differs from a valid call only in the
        // field it changes.
        dvkBackendStorageInfo info = m_info;
        change(info);
        return info;
    }
    // Disk D belongs to no fixture image; its size is one block.
    std::vector<dvkDiskInfo> OneDisk() const { return {DiskRecord(m_diskD, kBlock)}; }

    // The ids differ only in their last digits. A and B belong to the read image (A also to the
    // closed one) and C to the created ones, so passing one to a handle of another image tests
    // disk lookup per image.
    const std::string m_diskA = "e2eba000-0000-4000-8000-00000000000a";
    const std::string m_diskB = "e2eba000-0000-4000-8000-00000000000b";
    const std::string m_diskC = "e2eba000-0000-4000-8000-00000000000c";
    const std::string m_diskD = "e2eba000-0000-4000-8000-00000000000d";
    // Well-formed UUID text used for no disk, for the unknown-disk rows.
    const std::string m_noDisk = "e2eba000-0000-4000-8000-0000000000ff";
    TXC::test::S3Endpoint m_endpoint;
    Repo m_repo;
    dvkBackendStorageInfo m_info{};
    ImageSpec m_readSpec;
    std::string m_readId;
    std::string m_closedId;
    dvkHandle m_read = nullptr;     // opened for reading
    dvkHandle m_closed = nullptr;   // opened, then its image closed
    dvkHandle m_created = nullptr;  // created, being written
    dvkHandle m_saved = nullptr;    // created, then closed (saved)
};

// One table row: name is shown by SCOPED_TRACE on failure, call gets the shared outputs, and code
// is the return value it must produce.
struct Case {
    const char* name;
    std::function<int(CallerOutputs&)> call;
    int code;
};

TEST_F(E2eBadInputTest, EveryFunctionRefusesBadInputAndWritesNothing)
{
    // Neither compressed nor deduplicated; the rows treat the first field as the compression flag
    // and the second as the deduplication flag.
    const dvkDataLayout plain{0, 0};
    const std::string& path = m_repo.imagePath;
    const std::string& id = m_readId;
    const std::string& a = m_diskA;
    const std::string& c = m_diskC;
    const std::string& none = m_noDisk;
    // The stored id upper-cased; the row using it expects the image not to be found, so lookup
    // keys on the exact stored spelling.
    std::string upperId = id;
    std::transform(upperId.begin(), upperId.end(), upperId.begin(),
                   [](char ch) { return static_cast<char>(toupper(static_cast<unsigned char>(ch))); });
    // Well-formed UUID text under which the fixture never creates an image.
    const std::string noImage = "e2eba000-0000-4000-8000-000000000abc";
    // All 64 bits set, the largest value an unsigned long long holds, used as an index, offset or
    // disk size.
    const unsigned long long kFar = ~0ULL;
    // Byte sizes equal to the meta and cache buffers of CallerOutputs, so the buffers are always
    // large enough and only the argument under test is bad.
    const unsigned kMeta = 128 * sizeof(dvkBlockMetaInfo);
    const unsigned kCache = 128 * 64;

    // Rows run in this order against one shared set of handles, and the end of the test checks
    // that m_read and m_created still work. Range offsets are counted in 64 bits: 3ULL * kBlock is
    // the start of block 3 of disk A, the first past its end, and offset kBlock - 1 with length 2
    // touches blocks 0 and 1.
    const std::vector<Case> cases = {
        {"s3 init: called after the start", [&](CallerOutputs&) { return dvkS3Init(); }, 0},

        // ---- Opening, creating and deleting.
        {"open: null handle pointer",
         [&](CallerOutputs&) {
             dvkDataLayout layout = plain;
             // m_info is passed directly wherever none of its fields is changed.
             return dvkOpenImage(nullptr, C(path), C(id), &layout, &m_info);
         },
         EC_VADOZU_NULL_POINTER},
        {"open: null path",
         [&](CallerOutputs& o) {
             dvkDataLayout layout = plain;
             return dvkOpenImage(&o.handle, nullptr, C(id), &layout, &m_info);
         },
         EC_VADOZU_NULL_POINTER},
        {"open: null id",
         [&](CallerOutputs& o) {
             dvkDataLayout layout = plain;
             return dvkOpenImage(&o.handle, C(path), nullptr, &layout, &m_info);
         },
         EC_VADOZU_NULL_POINTER},
        {"open: null layout",
         [&](CallerOutputs& o) { return dvkOpenImage(&o.handle, C(path), C(id), nullptr, &m_info); },
         EC_VADOZU_NULL_POINTER},
        {"open: null storage",
         [&](CallerOutputs& o) {
             dvkDataLayout layout = plain;
             return dvkOpenImage(&o.handle, C(path), C(id), &layout, nullptr);
         },
         EC_VADOZU_NULL_POINTER},
        {"open: id not a UUID", [&](CallerOutputs& o) { return Open(path, "not-a-uuid", plain, m_info, o); },
         EC_VADOZU_INVALID_PARAMETER},
        {"open: id that is a path", [&](CallerOutputs& o) { return Open(path, "../" + id, plain, m_info, o); },
         EC_VADOZU_INVALID_PARAMETER},
        {"open: id with a tail", [&](CallerOutputs& o) { return Open(path, id + "/x", plain, m_info, o); },
         EC_VADOZU_INVALID_PARAMETER},
        {"open: empty id", [&](CallerOutputs& o) { return Open(path, "", plain, m_info, o); },
         EC_VADOZU_INVALID_PARAMETER},
        {"open: upper-case spelling of a stored id",
         [&](CallerOutputs& o) { return Open(path, upperId, plain, m_info, o); }, EC_VADOZU_BACKUP_IMAGE_NOT_EXIST},
        {"open: id of no image", [&](CallerOutputs& o) { return Open(path, noImage, plain, m_info, o); },
         EC_VADOZU_BACKUP_IMAGE_NOT_EXIST},
        {"open: plain image as compressed",
         [&](CallerOutputs& o) {
             // m_closedId was written plain; asking for it as compressed expects a general
             // failure, not a parameter error.
             return Open(path, m_closedId, {1, 0}, m_info, o);
         },
         EC_VADOZU_ERR_FAILED},
        {"open: deduplicated layout",
         [&](CallerOutputs& o) {
             // {0, 1} asks for deduplication, which every open, create and delete row in this
             // table expects to be refused as a parameter error.
             return Open(path, id, {0, 1}, m_info, o);
         },
         EC_VADOZU_INVALID_PARAMETER},
        {"open: compression flag 2",
         [&](CallerOutputs& o) {
             // Compression value 1 passes the parameter check (the row above fails later), while 2
             // is expected to be refused as a parameter.
             return Open(path, id, {2, 0}, m_info, o);
         },
         EC_VADOZU_INVALID_PARAMETER},
        {"open: file-system storage type",
         [&](CallerOutputs& o) {
             return Open(path, id, plain, InfoWith([&](dvkBackendStorageInfo& info) {
                             // The whole storage union is cleared first, so no S3 field is left
                             // behind under the file-system type.
                             memset(&info.storageInfo, 0, sizeof(info.storageInfo));
                             info.backendStorageType = DVK_STORAGE_FILESYSTEM;
                             strcpy(info.storageInfo.fileSysInfo.path, "/tmp");
                         }),
                         o);
         },
         EC_VADOZU_INVALID_PARAMETER},
        {"open: storage type 0",
         [&](CallerOutputs& o) {
             return Open(path, id, plain, InfoWith([](dvkBackendStorageInfo& info) {
                             info.backendStorageType = static_cast<DVK_STORAGE_TYPE>(0);
                         }),
                         o);
         },
         EC_VADOZU_INVALID_PARAMETER},
        {"open: isHttps 2",
         [&](CallerOutputs& o) {
             // isHttps is checked as a flag, and 2 must be refused.
             return Open(path, id, plain,
                         InfoWith([](dvkBackendStorageInfo& info) { info.storageInfo.s3StorageInfo.isHttps = 2; }), o);
         },
         EC_VADOZU_INVALID_PARAMETER},
        {"open: key of 63 characters",
         [&](CallerOutputs& o) {
             // memset overwrites only the first 63 bytes of the copied key; the bytes after them
             // in the field stay as they were.
             return Open(
                 path, id, plain,
                 InfoWith([](dvkBackendStorageInfo& info) { memset(info.storageInfo.s3StorageInfo.dek, 'k', 63); }), o);
         },
         EC_VADOZU_INVALID_PARAMETER},
        // A path without a bucket: the bucket's root for "/bucket", no
        // object name at all without the leading slash.
        {"open: path of the bucket alone",
         [&](CallerOutputs& o) { return Open("/" + m_repo.bucket, id, plain, m_info, o); },
         EC_VADOZU_BACKUP_IMAGE_NOT_EXIST},
        {"open: path without a leading slash",
         [&](CallerOutputs& o) { return Open(m_repo.bucket + "/repo", id, plain, m_info, o); }, EC_VADOZU_ERR_FAILED},
        {"open: empty path", [&](CallerOutputs& o) { return Open("", id, plain, m_info, o); }, EC_VADOZU_ERR_FAILED},

        {"create: null handle pointer",
         [&](CallerOutputs&) {
             dvkDataLayout layout = plain;
             std::vector<dvkDiskInfo> disks = OneDisk();
             return dvkCreateImage(nullptr, C(path), &layout, disks.data(), 1, &m_info);
         },
         EC_VADOZU_NULL_POINTER},
        {"create: null path",
         [&](CallerOutputs& o) {
             dvkDataLayout layout = plain;
             std::vector<dvkDiskInfo> disks = OneDisk();
             return dvkCreateImage(&o.handle, nullptr, &layout, disks.data(), 1, &m_info);
         },
         EC_VADOZU_NULL_POINTER},
        {"create: null layout",
         [&](CallerOutputs& o) {
             std::vector<dvkDiskInfo> disks = OneDisk();
             return dvkCreateImage(&o.handle, C(path), nullptr, disks.data(), 1, &m_info);
         },
         EC_VADOZU_NULL_POINTER},
        {"create: null disks",
         [&](CallerOutputs& o) {
             dvkDataLayout layout = plain;
             return dvkCreateImage(&o.handle, C(path), &layout, nullptr, 1, &m_info);
         },
         EC_VADOZU_NULL_POINTER},
        {"create: null storage",
         [&](CallerOutputs& o) {
             dvkDataLayout layout = plain;
             std::vector<dvkDiskInfo> disks = OneDisk();
             return dvkCreateImage(&o.handle, C(path), &layout, disks.data(), 1, nullptr);
         },
         EC_VADOZU_NULL_POINTER},
        {"create: deduplicated layout",
         [&](CallerOutputs& o) {
             return Create(path, {0, 1}, OneDisk(), m_info, o);
         },
         EC_VADOZU_INVALID_PARAMETER},
        {"create: deduplicated compressed layout",
         [&](CallerOutputs& o) {
             return Create(path, {1, 1}, OneDisk(), m_info, o);
         },
         EC_VADOZU_INVALID_PARAMETER},
        {"create: compression flag -1",
         [&](CallerOutputs& o) {
             return Create(path, {-1, 0}, OneDisk(), m_info, o);
         },
         EC_VADOZU_INVALID_PARAMETER},
        {"create: file-system storage type",
         [&](CallerOutputs& o) {
             return Create(
                 path, plain, OneDisk(),
                 InfoWith([](dvkBackendStorageInfo& info) { info.backendStorageType = DVK_STORAGE_FILESYSTEM; }), o);
         },
         EC_VADOZU_INVALID_PARAMETER},
        {"create: key of 65 characters",
         [&](CallerOutputs& o) {
             return Create(
                 path, plain, OneDisk(),
                 InfoWith([](dvkBackendStorageInfo& info) { memset(info.storageInfo.s3StorageInfo.dek, 'k', 65); }), o);
         },
         EC_VADOZU_INVALID_PARAMETER},
        {"create: endpoint text filling its field",
         [&](CallerOutputs& o) {
             return Create(path, plain, OneDisk(), InfoWith([](dvkBackendStorageInfo& info) {
                               // Fills the endpoint field to its last byte with '1', leaving no
                               // terminating zero inside it.
                               memset(info.storageInfo.s3StorageInfo.ip, '1',
                                      sizeof(info.storageInfo.s3StorageInfo.ip));
                           }),
                           o);
         },
         EC_VADOZU_INVALID_PARAMETER},
        // The free space of a path without a bucket cannot be had.
        {"create: path of the bucket alone",
         [&](CallerOutputs& o) { return Create("/" + m_repo.bucket, plain, OneDisk(), m_info, o); },
         EC_VADOZU_NO_ENOUGH_SPACE},
        {"create: path without a leading slash",
         [&](CallerOutputs& o) { return Create(m_repo.bucket + "/repo", plain, OneDisk(), m_info, o); },
         EC_VADOZU_NO_ENOUGH_SPACE},
        {"create: disk id not a UUID",
         [&](CallerOutputs& o) {
             // The first record is valid and only the second is not, so the check must reach every
             // record, not only the first.
             return Create(path, plain, {DiskRecord(m_diskD, kBlock), DiskRecord("disk-2", kBlock)}, m_info, o);
         },
         EC_VADOZU_INVALID_PARAMETER},
        {"create: disk id filling its field unterminated",
         [&](CallerOutputs& o) {
             dvkDiskInfo disk = DiskRecord("", kBlock);
             // memcpy copies exactly the field's size from the braced text, so the copy adds no
             // terminator beyond it; the leading brace keeps the text from being a bare UUID.
             memcpy(disk.diskUUID, ("{" + m_diskD).c_str(), sizeof(disk.diskUUID));
             return Create(path, plain, {disk}, m_info, o);
         },
         EC_VADOZU_INVALID_PARAMETER},
        {"create: disk larger than the storage",
         [&](CallerOutputs& o) { return Create(path, plain, {DiskRecord(m_diskD, kFar)}, m_info, o); },
         EC_VADOZU_NO_ENOUGH_SPACE},
        {"create: disk of 0 bytes",
         [&](CallerOutputs& o) { return Create(path, plain, {DiskRecord(m_diskD, 0)}, m_info, o); },
         EC_VADOZU_ERR_FAILED},
        {"create: one disk twice",
         [&](CallerOutputs& o) {
             // The same disk id twice in one create is expected to fail as a general failure
             // rather than as a parameter error.
             return Create(path, plain, {DiskRecord(m_diskD, kBlock), DiskRecord(m_diskD, kBlock)}, m_info, o);
         },
         EC_VADOZU_ERR_FAILED},

        {"delete: null path",
         [&](CallerOutputs&) {
             dvkDataLayout layout = plain;
             return dvkDeleteImage(nullptr, C(id), &layout, &m_info);
         },
         EC_VADOZU_NULL_POINTER},
        {"delete: null id",
         [&](CallerOutputs&) {
             dvkDataLayout layout = plain;
             // Unlike open, a null id here is expected to give a parameter error rather than a
             // null-pointer one.
             return dvkDeleteImage(C(path), nullptr, &layout, &m_info);
         },
         EC_VADOZU_INVALID_PARAMETER},
        {"delete: null layout", [&](CallerOutputs&) { return dvkDeleteImage(C(path), C(id), nullptr, &m_info); },
         EC_VADOZU_NULL_POINTER},
        {"delete: null storage",
         [&](CallerOutputs&) {
             dvkDataLayout layout = plain;
             return dvkDeleteImage(C(path), C(id), &layout, nullptr);
         },
         EC_VADOZU_NULL_POINTER},
        {"delete: id not a UUID", [&](CallerOutputs&) { return Delete(path, "not-a-uuid", plain, m_info); },
         EC_VADOZU_INVALID_PARAMETER},
        {"delete: id of no image", [&](CallerOutputs&) { return Delete(path, noImage, plain, m_info); },
         EC_VADOZU_CLOSE_FAILED},
        {"delete: deduplicated layout",
         [&](CallerOutputs&) {
             return Delete(path, id, {0, 1}, m_info);
         },
         EC_VADOZU_INVALID_PARAMETER},
        {"delete: file-system storage type",
         [&](CallerOutputs&) {
             return Delete(path, id, plain, InfoWith([](dvkBackendStorageInfo& info) {
                               info.backendStorageType = DVK_STORAGE_FILESYSTEM;
                           }));
         },
         EC_VADOZU_INVALID_PARAMETER},
        {"delete: path of the bucket alone",
         [&](CallerOutputs&) { return Delete("/" + m_repo.bucket, id, plain, m_info); }, EC_VADOZU_CLOSE_FAILED},
        {"delete: path without a leading slash",
         [&](CallerOutputs&) { return Delete(m_repo.bucket + "/repo", id, plain, m_info); }, EC_VADOZU_CLOSE_FAILED},

        {"close image: null handle", [&](CallerOutputs&) { return dvkCloseImage(nullptr); }, EC_VADOZU_NULL_POINTER},
        {"close image: closed handle", [&](CallerOutputs&) { return dvkCloseImage(m_closed); }, EC_VADOZU_CLOSE_FAILED},
        {"close image: created image closed before", [&](CallerOutputs&) { return dvkCloseImage(m_saved); },
         EC_VADOZU_CLOSE_FAILED},
        {"close: null handle", [&](CallerOutputs&) { return dvkClose(nullptr); }, 0},

        // ---- Reading.
        {"read block: null handle", [&](CallerOutputs& o) { return dvkReadBlock(nullptr, C(a), 0, o.info()); },
         EC_VADOZU_NULL_POINTER},
        {"read block: null record", [&](CallerOutputs&) { return dvkReadBlock(m_read, C(a), 0, nullptr); },
         EC_VADOZU_NULL_POINTER},
        {"read block: null buffer",
         [&](CallerOutputs&) {
             // A record of its own with a null buffer but a full-block length, so only the buffer
             // pointer is at fault; the shared outputs are not passed and stay as Reset left them.
             dvkBlockInfo info{nullptr, kBlock, 0, 0};
             return dvkReadBlock(m_read, C(a), 0, &info);
         },
         EC_VADOZU_NULL_POINTER},
        {"read block: null disk id", [&](CallerOutputs& o) { return dvkReadBlock(m_read, nullptr, 0, o.info()); },
         EC_VADOZU_INVALID_PARAMETER},
        {"read block: disk id not a UUID",
         [&](CallerOutputs& o) { return dvkReadBlock(m_read, C("disk-a"), 0, o.info()); }, EC_VADOZU_INVALID_PARAMETER},
        {"read block: unknown disk", [&](CallerOutputs& o) { return dvkReadBlock(m_read, C(none), 0, o.info()); },
         EC_VADOZU_DISK_ID_NOT_EXIST},
        {"read block: disk of another image", [&](CallerOutputs& o) { return dvkReadBlock(m_read, C(c), 0, o.info()); },
         EC_VADOZU_DISK_ID_NOT_EXIST},
        {"read block: index at the end", [&](CallerOutputs& o) { return dvkReadBlock(m_read, C(a), 3, o.info()); },
         EC_VADOZU_BLOCK_NOT_EXIST},
        {"read block: index far past the end",
         [&](CallerOutputs& o) { return dvkReadBlock(m_read, C(a), kFar, o.info()); }, EC_VADOZU_BLOCK_NOT_EXIST},
        {"read block: never written", [&](CallerOutputs& o) { return dvkReadBlock(m_read, C(a), 2, o.info()); },
         EC_VADOZU_BLOCK_NOT_BACKEDUP},
        {"read block: closed handle", [&](CallerOutputs& o) { return dvkReadBlock(m_closed, C(a), 0, o.info()); },
         EC_VADOZU_NULL_POINTER},
        {"read block: created image's handle",
         [&](CallerOutputs& o) { return dvkReadBlock(m_created, C(c), 0, o.info()); }, EC_VADOZU_NULL_POINTER},

        {"read blocks: null handle", [&](CallerOutputs& o) { return dvkReadBlocks(nullptr, C(a), 0, 1, o.info()); },
         EC_VADOZU_NULL_POINTER},
        {"read blocks: null record", [&](CallerOutputs&) { return dvkReadBlocks(m_read, C(a), 0, 1, nullptr); },
         EC_VADOZU_NULL_POINTER},
        {"read blocks: null disk id", [&](CallerOutputs& o) { return dvkReadBlocks(m_read, nullptr, 0, 1, o.info()); },
         EC_VADOZU_INVALID_PARAMETER},
        {"read blocks: unknown disk", [&](CallerOutputs& o) { return dvkReadBlocks(m_read, C(none), 0, 2, o.info()); },
         EC_VADOZU_DISK_ID_NOT_EXIST},
        {"read blocks: first index at the end",
         [&](CallerOutputs& o) { return dvkReadBlocks(m_read, C(a), 3, 1, o.info()); }, EC_VADOZU_BLOCK_NOT_EXIST},
        {"read blocks: buffer below one block",
         [&](CallerOutputs& o) {
             // One byte short of a block; info() carries it into buffLength for this call.
             o.length = kBlock - 1;
             return dvkReadBlocks(m_read, C(a), 0, 1, o.info());
         },
         EC_VADOZU_INVALID_PARAMETER},
        {"read blocks: empty buffer",
         [&](CallerOutputs& o) {
             // A zero-length buffer; Untouched accepts the changed buffLength because it compares
             // it against length.
             o.length = 0;
             return dvkReadBlocks(m_read, C(a), 0, 1, o.info());
         },
         EC_VADOZU_INVALID_PARAMETER},
        {"read blocks: closed handle", [&](CallerOutputs& o) { return dvkReadBlocks(m_closed, C(a), 0, 1, o.info()); },
         EC_VADOZU_NULL_POINTER},
        {"read blocks: created image's handle",
         [&](CallerOutputs& o) { return dvkReadBlocks(m_created, C(c), 0, 1, o.info()); }, EC_VADOZU_NULL_POINTER},

        {"read range: null handle",
         [&](CallerOutputs& o) { return dvkRead(nullptr, C(a), 0, o.block.data(), 10, &o.value); },
         EC_VADOZU_NULL_POINTER},
        {"read range: null disk id",
         [&](CallerOutputs& o) { return dvkRead(m_read, nullptr, 0, o.block.data(), 10, &o.value); },
         EC_VADOZU_NULL_POINTER},
        {"read range: null buffer", [&](CallerOutputs& o) { return dvkRead(m_read, C(a), 0, nullptr, 10, &o.value); },
         EC_VADOZU_NULL_POINTER},
        {"read range: null length pointer",
         [&](CallerOutputs& o) { return dvkRead(m_read, C(a), 0, o.block.data(), 10, nullptr); },
         EC_VADOZU_NULL_POINTER},
        {"read range: zero length",
         [&](CallerOutputs& o) { return dvkRead(m_read, C(a), 0, o.block.data(), 0, &o.value); },
         EC_VADOZU_NULL_POINTER},
        {"read range: disk id not a UUID",
         [&](CallerOutputs& o) { return dvkRead(m_read, C("disk-a"), 0, o.block.data(), 10, &o.value); },
         EC_VADOZU_INVALID_PARAMETER},
        {"read range: unknown disk",
         [&](CallerOutputs& o) { return dvkRead(m_read, C(none), 0, o.block.data(), 10, &o.value); },
         EC_VADOZU_DISK_ID_NOT_EXIST},
        {"read range: block at the end",
         [&](CallerOutputs& o) { return dvkRead(m_read, C(a), 3ULL * kBlock, o.block.data(), 10, &o.value); },
         EC_VADOZU_BLOCK_NOT_EXIST},
        {"read range: across a block boundary",
         [&](CallerOutputs& o) { return dvkRead(m_read, C(a), kBlock - 1, o.block.data(), 2, &o.value); },
         EC_VADOZU_INVALID_PARAMETER},
        {"read range: more than a block",
         [&](CallerOutputs& o) { return dvkRead(m_read, C(a), 0, o.block.data(), kBlock + 1, &o.value); },
         EC_VADOZU_INVALID_PARAMETER},
        {"read range: past the last offset",
         [&](CallerOutputs& o) { return dvkRead(m_read, C(a), kFar, o.block.data(), 2, &o.value); },
         EC_VADOZU_INVALID_PARAMETER},
        {"read range: never written",
         [&](CallerOutputs& o) { return dvkRead(m_read, C(a), 2ULL * kBlock, o.block.data(), 10, &o.value); },
         EC_VADOZU_BLOCK_NOT_BACKEDUP},
        {"read range: closed handle",
         [&](CallerOutputs& o) { return dvkRead(m_closed, C(a), 0, o.block.data(), 10, &o.value); },
         EC_VADOZU_NULL_POINTER},
        {"read range: created image's handle",
         [&](CallerOutputs& o) { return dvkRead(m_created, C(c), 0, o.block.data(), 10, &o.value); },
         EC_VADOZU_NULL_POINTER},

        // ---- Writing.
        {"write: null handle", [&](CallerOutputs& o) { return dvkWriteBlock(nullptr, C(c), 0, o.info()); },
         EC_VADOZU_NULL_POINTER},
        {"write: null record", [&](CallerOutputs&) { return dvkWriteBlock(m_created, C(c), 0, nullptr); },
         EC_VADOZU_NULL_POINTER},
        {"write: null buffer",
         [&](CallerOutputs&) {
             // As with the read, the record is local, so only its null buffer is at fault.
             dvkBlockInfo info{nullptr, kBlock, 0, 0};
             return dvkWriteBlock(m_created, C(c), 0, &info);
         },
         EC_VADOZU_NULL_POINTER},
        {"write: null disk id", [&](CallerOutputs& o) { return dvkWriteBlock(m_created, nullptr, 0, o.info()); },
         EC_VADOZU_INVALID_PARAMETER},
        {"write: disk id not a UUID", [&](CallerOutputs& o) { return dvkWriteBlock(m_created, C("{c}"), 0, o.info()); },
         EC_VADOZU_INVALID_PARAMETER},
        {"write: unknown disk", [&](CallerOutputs& o) { return dvkWriteBlock(m_created, C(none), 0, o.info()); },
         EC_VADOZU_DISK_ID_NOT_EXIST},
        {"write: disk of another image", [&](CallerOutputs& o) { return dvkWriteBlock(m_created, C(a), 0, o.info()); },
         EC_VADOZU_DISK_ID_NOT_EXIST},
        {"write: index at the end", [&](CallerOutputs& o) { return dvkWriteBlock(m_created, C(c), 2, o.info()); },
         EC_VADOZU_BLOCK_NOT_EXIST},
        {"write: index far past the end",
         [&](CallerOutputs& o) { return dvkWriteBlock(m_created, C(c), kFar, o.info()); }, EC_VADOZU_BLOCK_NOT_EXIST},
        {"write: empty buffer",
         [&](CallerOutputs& o) {
             // Zero bytes to write; the row expects a parameter error.
             o.length = 0;
             return dvkWriteBlock(m_created, C(c), 0, o.info());
         },
         EC_VADOZU_INVALID_PARAMETER},
        {"write: more than a block",
         [&](CallerOutputs& o) {
             // One byte more than a block; the block buffer has kGuard spare bytes, so the stated
             // length still lies inside memory the test owns.
             o.length = kBlock + 1;
             return dvkWriteBlock(m_created, C(c), 0, o.info());
         },
         EC_VADOZU_INVALID_PARAMETER},
        {"write: opened image's handle", [&](CallerOutputs& o) { return dvkWriteBlock(m_read, C(a), 0, o.info()); },
         EC_VADOZU_GET_DISK_INFO_FAILED},
        {"write: closed handle", [&](CallerOutputs& o) { return dvkWriteBlock(m_closed, C(a), 0, o.info()); },
         EC_VADOZU_GET_DISK_INFO_FAILED},
        {"write: created image closed before",
         [&](CallerOutputs& o) { return dvkWriteBlock(m_saved, C(c), 0, o.info()); }, EC_VADOZU_GET_DISK_INFO_FAILED},

        // ---- Queries.
        {"block size: null output", [&](CallerOutputs&) { return dvkGetBlockSize(m_read, nullptr); },
         EC_VADOZU_NULL_POINTER},
        {"image id: null buffer", [&](CallerOutputs&) { return dvkGetImageUUID(m_read, nullptr, 37); },
         EC_VADOZU_NULL_POINTER},
        {"image id: null handle", [&](CallerOutputs& o) { return dvkGetImageUUID(nullptr, o.text.data(), 37); },
         EC_VADOZU_NULL_POINTER},
        {"image id: length 38", [&](CallerOutputs& o) { return dvkGetImageUUID(m_read, o.text.data(), 38); },
         EC_VADOZU_INVALID_PARAMETER},

        {"disk count: null handle", [&](CallerOutputs& o) { return dvkGetDisksCount(nullptr, &o.value); },
         EC_VADOZU_GET_DISK_INFO_FAILED},
        {"disk count: null output", [&](CallerOutputs&) { return dvkGetDisksCount(m_read, nullptr); },
         EC_VADOZU_NULL_POINTER},
        {"disk count: closed handle", [&](CallerOutputs& o) { return dvkGetDisksCount(m_closed, &o.value); },
         EC_VADOZU_GET_DISK_INFO_FAILED},
        {"disk count: created image's handle", [&](CallerOutputs& o) { return dvkGetDisksCount(m_created, &o.value); },
         EC_VADOZU_GET_DISK_INFO_FAILED},
        {"disks: null handle", [&](CallerOutputs& o) { return dvkGetDisksInfo(nullptr, o.disks.data(), 4, &o.value); },
         EC_VADOZU_GET_DISK_INFO_FAILED},
        {"disks: null records", [&](CallerOutputs& o) { return dvkGetDisksInfo(m_read, nullptr, 4, &o.value); },
         EC_VADOZU_NULL_POINTER},
        {"disks: null count", [&](CallerOutputs& o) { return dvkGetDisksInfo(m_read, o.disks.data(), 4, nullptr); },
         EC_VADOZU_NULL_POINTER},
        {"disks: closed handle",
         [&](CallerOutputs& o) { return dvkGetDisksInfo(m_closed, o.disks.data(), 4, &o.value); },
         EC_VADOZU_GET_DISK_INFO_FAILED},
        {"disks: created image's handle",
         [&](CallerOutputs& o) { return dvkGetDisksInfo(m_created, o.disks.data(), 4, &o.value); },
         EC_VADOZU_GET_DISK_INFO_FAILED},
        {"element size: null handle", [&](CallerOutputs& o) { return dvkGetElementSize(nullptr, &o.value); },
         EC_VADOZU_NULL_POINTER},
        {"element size: null output", [&](CallerOutputs&) { return dvkGetElementSize(m_read, nullptr); },
         EC_VADOZU_NULL_POINTER},
        {"element size: closed handle", [&](CallerOutputs& o) { return dvkGetElementSize(m_closed, &o.value); },
         EC_VADOZU_NULL_POINTER},
        {"element size: created image's handle",
         [&](CallerOutputs& o) { return dvkGetElementSize(m_created, &o.value); }, EC_VADOZU_NULL_POINTER},

        {"meta: null handle",
         [&](CallerOutputs& o) { return dvkGetBlocksMeta(nullptr, C(a), 0, o.meta.data(), kMeta, &o.value); },
         EC_VADOZU_NULL_POINTER},
        {"meta: null entries",
         [&](CallerOutputs& o) { return dvkGetBlocksMeta(m_read, C(a), 0, nullptr, kMeta, &o.value); },
         EC_VADOZU_NULL_POINTER},
        {"meta: null count",
         [&](CallerOutputs& o) { return dvkGetBlocksMeta(m_read, C(a), 0, o.meta.data(), kMeta, nullptr); },
         EC_VADOZU_NO_NEED_GET_META},
        {"meta: null disk id",
         [&](CallerOutputs& o) { return dvkGetBlocksMeta(m_read, nullptr, 0, o.meta.data(), kMeta, &o.value); },
         EC_VADOZU_INVALID_PARAMETER},
        {"meta: unknown disk",
         [&](CallerOutputs& o) { return dvkGetBlocksMeta(m_read, C(none), 0, o.meta.data(), kMeta, &o.value); },
         EC_VADOZU_DISK_ID_NOT_EXIST},
        {"meta: index at the end",
         [&](CallerOutputs& o) { return dvkGetBlocksMeta(m_read, C(a), 3, o.meta.data(), kMeta, &o.value); },
         EC_VADOZU_BLOCK_NOT_EXIST},
        {"meta: index far past the end",
         [&](CallerOutputs& o) { return dvkGetBlocksMeta(m_read, C(a), kFar, o.meta.data(), kMeta, &o.value); },
         EC_VADOZU_BLOCK_NOT_EXIST},
        {"meta: closed handle",
         [&](CallerOutputs& o) { return dvkGetBlocksMeta(m_closed, C(a), 0, o.meta.data(), kMeta, &o.value); },
         EC_VADOZU_NULL_POINTER},
        {"meta: created image's handle",
         [&](CallerOutputs& o) { return dvkGetBlocksMeta(m_created, C(c), 0, o.meta.data(), kMeta, &o.value); },
         EC_VADOZU_NULL_POINTER},

        {"stored meta: null handle",
         [&](CallerOutputs& o) {
             // Arguments in order: meta buffer and its size, cache buffer and its size, then the
             // count output.
             return dvkGetBlocksMetaFromBackupStorage(nullptr, C(a), 0, o.meta.data(), kMeta, o.cache.data(), kCache,
                                                      &o.value);
         },
         EC_VADOZU_NULL_POINTER},
        {"stored meta: null entries",
         [&](CallerOutputs& o) {
             return dvkGetBlocksMetaFromBackupStorage(m_read, C(a), 0, nullptr, kMeta, o.cache.data(), kCache,
                                                      &o.value);
         },
         EC_VADOZU_NULL_POINTER},
        {"stored meta: null count",
         [&](CallerOutputs& o) {
             // A null count expects EC_VADOZU_NO_NEED_GET_META, the same code as the
             // dvkGetBlocksMeta row with a null count.
             return dvkGetBlocksMetaFromBackupStorage(m_read, C(a), 0, o.meta.data(), kMeta, o.cache.data(), kCache,
                                                      nullptr);
         },
         EC_VADOZU_NO_NEED_GET_META},
        {"stored meta: null cache",
         [&](CallerOutputs& o) {
             // A null cache with a nonzero size expects a parameter error, not a null-pointer one.
             return dvkGetBlocksMetaFromBackupStorage(m_read, C(a), 0, o.meta.data(), kMeta, nullptr, kCache, &o.value);
         },
         EC_VADOZU_INVALID_PARAMETER},
        {"stored meta: null disk id",
         [&](CallerOutputs& o) {
             return dvkGetBlocksMetaFromBackupStorage(m_read, nullptr, 0, o.meta.data(), kMeta, o.cache.data(), kCache,
                                                      &o.value);
         },
         EC_VADOZU_INVALID_PARAMETER},
        {"stored meta: unknown disk",
         [&](CallerOutputs& o) {
             return dvkGetBlocksMetaFromBackupStorage(m_read, C(none), 0, o.meta.data(), kMeta, o.cache.data(), kCache,
                                                      &o.value);
         },
         EC_VADOZU_DISK_ID_NOT_EXIST},
        {"stored meta: index at the end",
         [&](CallerOutputs& o) {
             return dvkGetBlocksMetaFromBackupStorage(m_read, C(a), 3, o.meta.data(), kMeta, o.cache.data(), kCache,
                                                      &o.value);
         },
         EC_VADOZU_BLOCK_NOT_EXIST},
        {"stored meta: closed handle",
         [&](CallerOutputs& o) {
             return dvkGetBlocksMetaFromBackupStorage(m_closed, C(a), 0, o.meta.data(), kMeta, o.cache.data(), kCache,
                                                      &o.value);
         },
         EC_VADOZU_NULL_POINTER},
        {"stored meta: created image's handle",
         [&](CallerOutputs& o) {
             return dvkGetBlocksMetaFromBackupStorage(m_created, C(c), 0, o.meta.data(), kMeta, o.cache.data(), kCache,
                                                      &o.value);
         },
         EC_VADOZU_NULL_POINTER},

        {"CRC: null handle", [&](CallerOutputs& o) { return dvkGetBlockCRC(nullptr, C(a), 0, &o.value); },
         EC_VADOZU_NULL_POINTER},
        {"CRC: null output", [&](CallerOutputs&) { return dvkGetBlockCRC(m_read, C(a), 0, nullptr); },
         EC_VADOZU_NULL_POINTER},
        {"CRC: null disk id", [&](CallerOutputs& o) { return dvkGetBlockCRC(m_read, nullptr, 0, &o.value); },
         EC_VADOZU_INVALID_PARAMETER},
        {"CRC: unknown disk", [&](CallerOutputs& o) { return dvkGetBlockCRC(m_read, C(none), 0, &o.value); },
         EC_VADOZU_DISK_ID_NOT_EXIST},
        {"CRC: index at the end", [&](CallerOutputs& o) { return dvkGetBlockCRC(m_read, C(a), 3, &o.value); },
         EC_VADOZU_BLOCK_NOT_EXIST},
        {"CRC: index far past the end", [&](CallerOutputs& o) { return dvkGetBlockCRC(m_read, C(a), kFar, &o.value); },
         EC_VADOZU_BLOCK_NOT_EXIST},
        {"CRC: closed handle", [&](CallerOutputs& o) { return dvkGetBlockCRC(m_closed, C(a), 0, &o.value); },
         EC_VADOZU_NULL_POINTER},
        {"CRC: created image's handle", [&](CallerOutputs& o) { return dvkGetBlockCRC(m_created, C(c), 0, &o.value); },
         EC_VADOZU_NULL_POINTER},

        // ---- Reservations: owner texts that would leave the lock directory.
        {"reserve: null handle", [&](CallerOutputs&) { return dvkReserveImage(nullptr, C("host_vol")); },
         EC_VADOZU_NULL_POINTER},
        {"reserve: null owner", [&](CallerOutputs&) { return dvkReserveImage(m_read, nullptr); },
         EC_VADOZU_NULL_POINTER},
        {"reserve: empty owner", [&](CallerOutputs&) { return dvkReserveImage(m_read, C("")); },
         EC_VADOZU_INVALID_PARAMETER},
        {"reserve: owner with a slash", [&](CallerOutputs&) { return dvkReserveImage(m_read, C("../../SNAPS_DIR/x")); },
         EC_VADOZU_INVALID_PARAMETER},
        {"reserve: owner of 256 characters",
         [&](CallerOutputs&) { return dvkReserveImage(m_read, C(std::string(256, 'o'))); },
         EC_VADOZU_INVALID_PARAMETER},
        {"release: null handle", [&](CallerOutputs&) { return dvkReleseImage(nullptr, C("host_vol")); },
         EC_VADOZU_NULL_POINTER},
        {"release: null owner", [&](CallerOutputs&) { return dvkReleseImage(m_read, nullptr); },
         EC_VADOZU_NULL_POINTER},
        {"release: owner that names another file", [&](CallerOutputs&) { return dvkReleseImage(m_read, C("..")); },
         EC_VADOZU_INVALID_PARAMETER},
        {"release: owner with a line feed", [&](CallerOutputs&) { return dvkReleseImage(m_read, C("a\nb")); },
         EC_VADOZU_INVALID_PARAMETER},
    };

    // Taken before any row runs. The fixture's images must already be listed, so an empty listing
    // would mean the comparison below proves nothing.
    const std::vector<std::string> before = ListObjects(m_endpoint, m_repo.bucket);
    ASSERT_FALSE(before.empty());
    // Handles produced by rows that should have been refused, released only after the second
    // listing.
    std::vector<dvkHandle> made;
    // One object for every row, with Reset restoring it before each one.
    CallerOutputs outputs;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        outputs.Reset();
        // The code and the untouched-outputs check both run for every row, so a row that returns
        // the right code but writes into an output still fails.
        EXPECT_EQ(row.call(outputs), row.code);
        EXPECT_TRUE(outputs.Untouched());
        // Any change of the handle variable, to null or to a new handle, is recorded so it can be
        // released.
        if (outputs.handle != &outputs.handleSentinel) {
            made.push_back(outputs.handle);  // a call that should have been refused made a handle
        }
    }
    // One listing for all rows: the changes name the objects, and so the rows.
    EXPECT_EQ(ListingChanges(before, ListObjects(m_endpoint, m_repo.bucket)), "");
    // Released after the listing, so the comparison covers only what the rows themselves did.
    for (dvkHandle handle : made) {
        dvkClose(handle);
    }
    // The handles used above still work.
    EXPECT_TRUE(ReadsBackWhole(m_read, m_readSpec));
    // Writes block 0 of disk C and expects success after all the refused writes above.
    EXPECT_EQ(WriteBlock(m_created, {m_diskC, {Fill::Data, Fill::Zero}}, 0), 0);
}

// Whole-block reads into buffers of other lengths than one block: a
// fragment-compressed block needs exactly one block of room, a plain one
// fills what fits and says how much, a zero block zeroes the whole buffer.
// Nothing is ever written past the length the caller gave.
TEST(E2eWholeBlockBufferTest, EachLayoutFillsAtMostTheBufferItWasGiven)
{
    InstallHost();
    TXC::test::S3Endpoint endpoint;
    DVK_REQUIRE_S3_SERVER(endpoint);
    const Repo repo = NewRepo(endpoint, "dvk-e2e-buffers");
    ASSERT_FALSE(repo.bucket.empty());
    // Block 0 holds data and block 1 zeros; the rows read index 0 or 1.
    const DiskSpec disk{"e2eb0000-0000-4000-8000-00000000000a", {Fill::Data, Fill::Zero}};
    // Filled and read with the same compressed ? 1 : 0 rule.
    dvkHandle handles[2] = {nullptr, nullptr};  // plain, compressed
    for (const bool compressed : {false, true}) {
        ImageSpec spec;
        spec.compressed = compressed;
        spec.disks = {disk};
        std::string id;
        ASSERT_TRUE(CreateWriteClose(repo, spec, &id));
        // The compressed flag passed to OpenImage matches the one the image was written with.
        ASSERT_EQ(OpenImage(repo, id, compressed, &handles[compressed ? 1 : 0]), 0);
    }

    // One block plus 4096 bytes, the longest length any row passes.
    const unsigned kOver = kBlock + 4096;
    // written is how many leading bytes must equal the expected contents, and every byte after it
    // must still be kUntouched. For example, "plain, more than a block" passes kBlock + 4096 and
    // expects kBlock bytes written, realSize kBlock, and the last 4096 + kGuard bytes unchanged.
    const struct {
        const char* name;
        bool compressed;
        uint64_t index;
        unsigned length;
        int code;
        size_t written;               // bytes of the block placed in the buffer
        unsigned long long realSize;  // kSizeSentinel: left alone
    } rows[] = {
        {"plain, a little", false, 0, 100, 0, 100, 100},
        {"plain, one byte short", false, 0, kBlock - 1, 0, kBlock - 1, kBlock - 1},
        {"plain, more than a block", false, 0, kOver, 0, kBlock, kBlock},
        {"plain, empty", false, 0, 0, EC_VADOZU_ERR_FAILED, 0, kSizeSentinel},
        {"plain zero block, a little", false, 1, 100, 0, 100, 0},
        {"plain zero block, more than a block", false, 1, kOver, 0, kOver, 0},
        {"compressed, a little", true, 0, 100, EC_VADOZU_ERR_FAILED, 0, kSizeSentinel},
        {"compressed, one byte short", true, 0, kBlock - 1, EC_VADOZU_ERR_FAILED, 0, kSizeSentinel},
        {"compressed, more than a block", true, 0, kOver, EC_VADOZU_ERR_FAILED, 0, kSizeSentinel},
        {"compressed zero block, a little", true, 1, 100, 0, 100, 0},
    };
    // Long enough to match a zero block read into the longest buffer.
    const std::vector<char> zeros(kOver, 0);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Fresh for each row and kGuard longer than the longest length, so a write past the given
        // length reaches bytes that are still checked.
        std::vector<char> buffer(kOver + kGuard, kUntouched);
        // blockCount gets the sentinel too but is not checked in this test.
        dvkBlockInfo info{buffer.data(), row.length, kSizeSentinel, kSentinel};
        EXPECT_EQ(dvkReadBlock(handles[row.compressed ? 1 : 0], C(disk.id), row.index, &info), row.code);
        // A refused read must leave realSize at kSizeSentinel, and a zero block reports 0 even
        // when it filled the buffer.
        EXPECT_EQ(info.realSize, row.realSize);
        // A zero block's zeros may run past one block.
        const std::vector<char>& expected = disk.blocks[row.index] == Fill::Zero ? zeros : BlockData(disk.id, 0);
        // The boundary between bytes that must match and bytes that must be untouched; written is
        // converted to the iterator's signed difference type.
        const auto written = buffer.begin() + static_cast<std::ptrdiff_t>(row.written);
        EXPECT_TRUE(std::equal(buffer.begin(), written, expected.begin()));
        // Covers the rest of the buffer, guard included, up to kOver + kGuard.
        EXPECT_TRUE(std::all_of(written, buffer.end(), [](char c) { return c == kUntouched; }));
    }
    // Each image is closed, expecting 0, before its handle is released.
    for (dvkHandle handle : handles) {
        EXPECT_EQ(dvkCloseImage(handle), 0);
        dvkClose(handle);
    }
}

}  // namespace
}  // namespace e2e
