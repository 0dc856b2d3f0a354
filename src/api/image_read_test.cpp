// dvkReadBlock, dvkReadBlocks and dvkRead on the test images: a plain image
// of two disks and a compressed one, in a bucket of the S3 test server.
#include "api_image_fixture.h"
#include "config_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace image_test {
namespace {

// Preset into realSize before each call. A field still holding it afterwards shows that the call
// left that field as the caller set it.
const unsigned long long kSizeSentinel = 777;
const unsigned int kCountSentinel = 99;
// Bytes after the caller's length that must stay as they were.
const size_t kGuard = 4096;

// A caller's buffer of `length` bytes with a guard area after it.
struct CallerBuffer {
    // Every byte, the guard area included, starts as kUntouched, so a write anywhere in the buffer
    // can be found afterwards.
    explicit CallerBuffer(size_t length) : bytes(length + kGuard, kUntouched), length(length) {}
    char* data() { return bytes.data(); }
    // Checks only the bytes from `length` to the end. It catches a call that writes past the
    // length the caller gave, even when that call reports success.
    bool GuardIntact() const
    {
        return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(length), bytes.end(),
                           [](char c) { return c == kUntouched; });
    }
    // Checks the whole buffer, the caller's part included. It is used after refused calls to show
    // that nothing was written.
    bool Untouched() const
    {
        return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == kUntouched; });
    }
    // Whether the slot at `offset` holds the test image's block.
    bool Holds(size_t offset, const TestImage& image, const std::string& disk, uint64_t index) const
    {
        // The loop does not stop at a match, so with duplicate ids the last disk listed is the one
        // compared against.
        const TestDisk* found = nullptr;
        for (const TestDisk& candidate : image.disks) {
            if (disk == candidate.id) {
                found = &candidate;
            }
        }
        // An unknown disk or an index past the disk's block list gives false instead of an
        // out-of-range read.
        if (found == nullptr || index >= found->blocks.size()) {
            return false;
        }
        // Any block that is not Kind::Data is expected to read back as all zeros.
        const std::vector<char>& expected = found->blocks[index] == Kind::Data ? BlockData(disk, index) : ZeroBlock();
        // Compares expected.size() bytes starting at `offset`, so the caller must keep offset plus
        // a block within `bytes`.
        return std::equal(expected.begin(), expected.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    }

    std::vector<char> bytes;
    size_t length;
};

// Each test reads through one handle of each image.
class ReadTest : public ImageTest {
protected:
    // Both handles are opened anew for each test.
    void SetUp() override
    {
        ImageTest::SetUp();
        // When the fixture was skipped or failed, the handles stay null and the body does not run.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        m_plain = OpenOrFail(m_env->Plain());
        m_compressed = OpenOrFail(m_env->Compressed());
        // A failed ASSERT here ends the test before its body runs.
        ASSERT_NE(m_plain, nullptr);
        ASSERT_NE(m_compressed, nullptr);
    }

    // The stored size of a data block as its write reported it.
    static uint32_t Stored(const TestImage& image, const std::string& disk, uint64_t index)
    {
        // at() throws for a disk or index with no recorded size; gtest reports that as a failure
        // of the test.
        return image.storedSizes.at(disk).at(index);
    }

    dvkHandle m_plain = nullptr;
    dvkHandle m_compressed = nullptr;
};

// One whole block by dvkReadBlock: code, content and stored size per kind.
TEST_F(ReadTest, ReadBlockTable)
{
    const TestImage& plain = m_env->Plain();
    const TestImage& compressed = m_env->Compressed();
    // In the rows, realSize is kBlock for plain data and 0 for zero blocks. For compressed data it
    // is 1, which only flags a lookup of the size stored by the write.
    const struct {
        const char* label;
        bool compressed;
        const char* disk;
        unsigned long long index;
        int code;
        unsigned long long realSize;
    } rows[] = {
        {"plain data", false, kDiskA, 0, 0, kBlock},
        {"plain data, second disk", false, kDiskB, 0, 0, kBlock},
        {"plain zero block", false, kDiskA, 2, 0, 0},
        {"never written", false, kDiskA, 3, EC_VADOZU_BLOCK_NOT_BACKEDUP, 0},
        {"last block", false, kDiskA, 5, 0, 0},
        {"index == block count", false, kDiskA, 6, EC_VADOZU_BLOCK_NOT_EXIST, 0},
        {"index == block count, second disk", false, kDiskB, 2, EC_VADOZU_BLOCK_NOT_EXIST, 0},
        {"huge index", false, kDiskA, ~0ULL, EC_VADOZU_BLOCK_NOT_EXIST, 0},
        {"disk of another image", false, kDiskC, 0, EC_VADOZU_DISK_ID_NOT_EXIST, 0},
        {"no such disk", false, kNoDisk, 0, EC_VADOZU_DISK_ID_NOT_EXIST, 0},
        {"disk id not a UUID", false, "disk-a", 0, EC_VADOZU_INVALID_PARAMETER, 0},
        {"null disk id", false, nullptr, 0, EC_VADOZU_INVALID_PARAMETER, 0},
        {"compressed data", true, kDiskC, 1, 0, 1},
        {"compressed zero block", true, kDiskC, 6, 0, 0},
        {"compressed never written", true, kDiskC, 7, EC_VADOZU_BLOCK_NOT_BACKEDUP, 0},
    };
    // Each row gets a fresh buffer and a record preset with both sentinels.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const TestImage& image = row.compressed ? compressed : plain;
        CallerBuffer buffer(kBlock);
        dvkBlockInfo info{buffer.data(), kBlock, kSizeSentinel, kCountSentinel};
        // The API takes a non-const char*, while the rows hold string literals or null.
        EXPECT_EQ(dvkReadBlock(row.compressed ? m_compressed : m_plain, const_cast<char*>(row.disk),
                               row.index, &info),
                  row.code);
        // The buffer pointer and length must come back as given, whatever the result.
        EXPECT_EQ(info.blockBuff, buffer.data());
        EXPECT_EQ(info.buffLength, kBlock);
        EXPECT_TRUE(buffer.GuardIntact());
        // A refused read must leave the buffer, realSize and blockCount exactly as the caller set
        // them.
        if (row.code != 0) {
            EXPECT_TRUE(buffer.Untouched());
            EXPECT_EQ(info.realSize, kSizeSentinel);
            EXPECT_EQ(info.blockCount, kCountSentinel);
            continue;
        }
        EXPECT_TRUE(buffer.Holds(0, image, row.disk, row.index));
        EXPECT_EQ(info.blockCount, 1u);
        // Compressed: the size its write stored, well below a block.
        const unsigned long long expected =
            row.compressed && row.realSize != 0 ? Stored(image, row.disk, row.index) : row.realSize;
        EXPECT_EQ(info.realSize, expected);
        if (row.compressed && row.realSize != 0) {
            EXPECT_LT(info.realSize, kBlock / 2);
        }
    }
}

// A null record, a null buffer, a null handle and a never-opened handle are each refused with
// EC_VADOZU_NULL_POINTER.
TEST_F(ReadTest, ReadBlockRefusesMissingRecordAndHandle)
{
    CallerBuffer buffer(kBlock);
    dvkBlockInfo info{buffer.data(), kBlock, kSizeSentinel, kCountSentinel};
    EXPECT_EQ(dvkReadBlock(m_plain, const_cast<char*>(kDiskA), 0, nullptr), EC_VADOZU_NULL_POINTER);
    dvkBlockInfo noBuffer{nullptr, kBlock, kSizeSentinel, kCountSentinel};
    EXPECT_EQ(dvkReadBlock(m_plain, const_cast<char*>(kDiskA), 0, &noBuffer), EC_VADOZU_NULL_POINTER);
    EXPECT_EQ(dvkReadBlock(nullptr, const_cast<char*>(kDiskA), 0, &info), EC_VADOZU_NULL_POINTER);
    dvkImageHandle fresh;
    EXPECT_EQ(dvkReadBlock(&fresh, const_cast<char*>(kDiskA), 0, &info), EC_VADOZU_NULL_POINTER);
    // Only the last two calls were given `info`, so these checks cover those two calls.
    EXPECT_TRUE(buffer.Untouched());
    EXPECT_EQ(info.realSize, kSizeSentinel);
}

// A fragment-compressed block is read only into a buffer of exactly one
// block; a plain block into any buffer of at least one.
TEST_F(ReadTest, WholeBlockBufferLengthPerLayout)
{
    // The same 2*kBlock buffer serves both calls. The compressed read is refused, then the plain
    // read fills only the first kBlock bytes.
    CallerBuffer buffer(2 * kBlock);
    dvkBlockInfo info{buffer.data(), 2 * kBlock, kSizeSentinel, kCountSentinel};
    EXPECT_EQ(dvkReadBlock(m_compressed, const_cast<char*>(kDiskC), 0, &info), EC_VADOZU_ERR_FAILED);
    EXPECT_EQ(info.realSize, kSizeSentinel);
    EXPECT_EQ(dvkReadBlock(m_plain, const_cast<char*>(kDiskA), 0, &info), 0);
    EXPECT_TRUE(buffer.Holds(0, m_env->Plain(), kDiskA, 0));
    EXPECT_EQ(info.realSize, kBlock);
    EXPECT_TRUE(buffer.GuardIntact());
}

// Runs of blocks by dvkReadBlocks: how many land in the buffer, with which
// code and total stored size.
TEST_F(ReadTest, ReadBlocksTable)
{
    // Disk A has six blocks. Blocks 0, 1 and 4 hold data, 2 and 5 are zero blocks, and 3 was never
    // written. The "three from two before the end" row therefore places only blocks 4 and 5, with
    // total size kBlock + 0.
    const TestImage& plain = m_env->Plain();
    const TestImage& compressed = m_env->Compressed();
    const struct {
        const char* label;
        bool compressed;
        const char* disk;
        unsigned long long first;
        unsigned int count;
        unsigned int buffLength;
        int code;
        unsigned int blockCount;  // kCountSentinel: left as the caller set it
        unsigned long long realSize;
    } rows[] = {
        {"three from two before the end", false, kDiskA, 4, 3, 3 * kBlock, 0, 2, kBlock},
        {"three into two slots", false, kDiskA, 0, 3, 2 * kBlock, EC_VADOZU_READ_NOT_FINISH, 2, 2ULL * kBlock},
        {"three into three slots", false, kDiskA, 0, 3, 3 * kBlock, 0, 3, 2ULL * kBlock},
        {"count 0", false, kDiskA, 0, 0, 3 * kBlock, 0, kCountSentinel, 0},
        {"count 0 past the end", false, kDiskA, 100, 0, 3 * kBlock, 0, kCountSentinel, 0},
        {"one slot and a half", false, kDiskA, 0, 2, kBlock + kBlock / 2, EC_VADOZU_READ_NOT_FINISH, 1, kBlock},
        {"less than one slot", false, kDiskA, 0, 1, kBlock - 1, EC_VADOZU_INVALID_PARAMETER, kCountSentinel,
         kSizeSentinel},
        {"first index == block count", false, kDiskA, 6, 1, kBlock, EC_VADOZU_BLOCK_NOT_EXIST, kCountSentinel,
         kSizeSentinel},
        {"never written first", false, kDiskA, 3, 2, 2 * kBlock, EC_VADOZU_BLOCK_NOT_BACKEDUP, kCountSentinel,
         kSizeSentinel},
        // After a failure past the first block the count says how many were
        // read and the size is the last read block's alone.
        {"never written second", false, kDiskB, 0, 2, 2 * kBlock, EC_VADOZU_BLOCK_NOT_BACKEDUP, 1, kBlock},
        {"no such disk", false, kNoDisk, 0, 2, 2 * kBlock, EC_VADOZU_DISK_ID_NOT_EXIST, kCountSentinel,
         kSizeSentinel},
        {"compressed run", true, kDiskC, 4, 3, 3 * kBlock, 0, 3, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const TestImage& image = row.compressed ? compressed : plain;
        CallerBuffer buffer(row.buffLength);
        dvkBlockInfo info{buffer.data(), row.buffLength, kSizeSentinel, kCountSentinel};
        EXPECT_EQ(dvkReadBlocks(row.compressed ? m_compressed : m_plain, const_cast<char*>(row.disk),
                                row.first, row.count, &info),
                  row.code);
        EXPECT_EQ(info.blockBuff, buffer.data());
        EXPECT_EQ(info.buffLength, row.buffLength);
        EXPECT_EQ(info.blockCount, row.blockCount);
        unsigned long long expectedSize = row.realSize;
        // The only compressed row reads 4 to 6, where 6 is a zero block. Its expected size is the
        // stored sizes of 4 and 5, and the row's realSize is ignored.
        if (row.compressed) {
            expectedSize = Stored(image, row.disk, 4) + Stored(image, row.disk, 5);
        }
        EXPECT_EQ(info.realSize, expectedSize);
        EXPECT_TRUE(buffer.GuardIntact());
        // Content is checked only for full or partial success. The count-0 rows map the sentinel
        // to 0 placed blocks, so their whole buffer must stay untouched.
        if (row.code == 0 || row.code == EC_VADOZU_READ_NOT_FINISH) {
            const unsigned int placed = row.blockCount == kCountSentinel ? 0 : row.blockCount;
            for (unsigned int k = 0; k < placed; ++k) {
                // Slot k is expected to hold block first + k; for example, "three into two slots"
                // checks blocks 0 and 1 at offsets 0 and kBlock.
                EXPECT_TRUE(buffer.Holds(static_cast<size_t>(k) * kBlock, image, row.disk, row.first + k)) << k;
            }
            // Nothing is written after the blocks placed.
            EXPECT_TRUE(std::all_of(buffer.bytes.begin() + static_cast<std::ptrdiff_t>(placed) * kBlock,
                                    buffer.bytes.end(), [](char c) { return c == kUntouched; }));
        }
    }
    // A null buffer and then a null record are each refused before any read.
    dvkBlockInfo noBuffer{nullptr, kBlock, kSizeSentinel, kCountSentinel};
    EXPECT_EQ(dvkReadBlocks(m_plain, const_cast<char*>(kDiskA), 0, 1, &noBuffer), EC_VADOZU_NULL_POINTER);
    EXPECT_EQ(dvkReadBlocks(m_plain, const_cast<char*>(kDiskA), 0, 1, nullptr), EC_VADOZU_NULL_POINTER);
}

// Byte ranges inside one block by dvkRead.
TEST_F(ReadTest, ReadRangeTable)
{
    const TestImage& plain = m_env->Plain();
    const TestImage& compressed = m_env->Compressed();
    // Unlike dvkReadBlock, a null disk id and a zero length both give EC_VADOZU_NULL_POINTER here.
    // An offset of ~0ULL plus length 2 runs past the end of the offsets and is refused as invalid.
    const struct {
        const char* label;
        bool compressed;
        const char* disk;
        unsigned long long offset;
        unsigned int length;
        int code;
    } rows[] = {
        {"all of block 1", false, kDiskA, kBlock, kBlock, 0},
        {"inside block 0", false, kDiskA, 100, 5000, 0},
        {"last byte of block 4", false, kDiskA, 5ULL * kBlock - 1, 1, 0},
        {"inside a zero block", false, kDiskA, 2ULL * kBlock + 7, 4096, 0},
        {"across a block boundary", false, kDiskA, kBlock - 1, 2, EC_VADOZU_INVALID_PARAMETER},
        {"never written", false, kDiskA, 3ULL * kBlock, 10, EC_VADOZU_BLOCK_NOT_BACKEDUP},
        {"block == block count", false, kDiskA, 6ULL * kBlock, 10, EC_VADOZU_BLOCK_NOT_EXIST},
        {"range at the end of the offsets", false, kDiskA, ~0ULL, 2, EC_VADOZU_INVALID_PARAMETER},
        {"no such disk", false, kNoDisk, 0, 10, EC_VADOZU_DISK_ID_NOT_EXIST},
        {"disk id not a UUID", false, "disk-a", 0, 10, EC_VADOZU_INVALID_PARAMETER},
        {"null disk id", false, nullptr, 0, 10, EC_VADOZU_NULL_POINTER},
        {"zero length", false, kDiskA, 0, 0, EC_VADOZU_NULL_POINTER},
        {"inside compressed block 3", true, kDiskC, 3ULL * kBlock + 1048570, 20, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const TestImage& image = row.compressed ? compressed : plain;
        CallerBuffer buffer(row.length);
        // readLength must keep this sentinel on every refused call.
        unsigned int readLength = kCountSentinel;
        EXPECT_EQ(dvkRead(row.compressed ? m_compressed : m_plain, const_cast<char*>(row.disk), row.offset,
                          buffer.data(), row.length, &readLength),
                  row.code);
        EXPECT_TRUE(buffer.GuardIntact());
        if (row.code != 0) {
            EXPECT_TRUE(buffer.Untouched());
            EXPECT_EQ(readLength, kCountSentinel);
            continue;
        }
        // Splits the offset as if a block were 2^22 bytes: 5*kBlock - 1 then gives index 4 and
        // byte 0x3FFFFF, the block's last byte.
        const uint64_t index = row.offset >> 22;
        const size_t inside = static_cast<size_t>(row.offset & 0x3FFFFF);
        const TestDisk& disk = image.disks[0];  // every row reads the first disk
        const bool zero = disk.blocks[index] == Kind::Zero;
        const std::vector<char>& whole = zero ? ZeroBlock() : BlockData(row.disk, index);
        EXPECT_TRUE(std::equal(whole.begin() + static_cast<std::ptrdiff_t>(inside),
                               whole.begin() + static_cast<std::ptrdiff_t>(inside + row.length), buffer.bytes.begin()));
        // A zero block yields zero bytes in the buffer but reports a read length of 0. A
        // compressed block's reported length is not checked.
        if (zero) {
            EXPECT_EQ(readLength, 0u);
        } else if (!row.compressed) {
            EXPECT_EQ(readLength, row.length);
        }
    }
    // A null readLength, a null buffer and a null handle are each refused.
    std::vector<char> buffer(10);
    EXPECT_EQ(dvkRead(m_plain, const_cast<char*>(kDiskA), 0, buffer.data(), 10, nullptr), EC_VADOZU_NULL_POINTER);
    unsigned int readLength = 0;
    EXPECT_EQ(dvkRead(m_plain, const_cast<char*>(kDiskA), 0, nullptr, 10, &readLength), EC_VADOZU_NULL_POINTER);
    EXPECT_EQ(dvkRead(nullptr, const_cast<char*>(kDiskA), 0, buffer.data(), 10, &readLength), EC_VADOZU_NULL_POINTER);
}

// Cached object loading is not for the image functions: ranges are refused
// while whole blocks are still read.
TEST_F(ReadTest, CachedLoadRefusesRangesOnly)
{
    const TestImage& plain = m_env->Plain();
    // The configuration file is rewritten and the reader destroyed; the test expects the following
    // calls to see the new setting.
    WriteWholeFile(m_env->ConfPath(), BaseConf("S3UseCachedLoad=1\n"));
    ConfigReader::destroy();

    CallerBuffer buffer(kBlock);
    unsigned int readLength = kCountSentinel;
    EXPECT_EQ(dvkRead(m_plain, const_cast<char*>(kDiskA), 0, buffer.data(), 100, &readLength),
              EC_VADOZU_INVALID_PARAMETER);
    // The refused range read must not touch readLength.
    EXPECT_EQ(readLength, kCountSentinel);
    dvkBlockInfo info{buffer.data(), kBlock, kSizeSentinel, kCountSentinel};
    EXPECT_EQ(dvkReadBlock(m_plain, const_cast<char*>(kDiskA), 1, &info), 0);
    EXPECT_TRUE(buffer.Holds(0, plain, kDiskA, 1));

    // Restores the base configuration, so later tests read with the default. The last call shows
    // that ranges are accepted again.
    WriteWholeFile(m_env->ConfPath(), BaseConf());
    ConfigReader::destroy();
    EXPECT_EQ(dvkRead(m_plain, const_cast<char*>(kDiskA), 0, buffer.data(), 100, &readLength), 0);
}

// Four threads read through two handles of one image at once; every block
// comes back whole and right.
TEST_F(ReadTest, ThreadsReadThroughTwoHandles)
{
    const TestImage& image = m_env->Compressed();
    // A second handle on the same compressed image, so two handles are shared by the threads.
    const dvkHandle handles[] = {m_compressed, OpenOrFail(image)};
    ASSERT_NE(handles[1], nullptr);
    const TestDisk& disk = image.disks[0];
    const unsigned kThreads = 4;
    const unsigned kReads = 16;
    std::atomic<unsigned> failures{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop variable changes while the threads run.
        threads.emplace_back([&, t]() {
            CallerBuffer buffer(kBlock);
            for (unsigned k = 0; k < kReads; ++k) {
                // (t + k) modulo the block count makes each thread start at a different block and
                // cycle through all of them.
                const uint64_t index = (t + k) % disk.blocks.size();
                dvkBlockInfo info{buffer.data(), kBlock, 0, 0};
                // Threads 0 and 2 use the first handle; threads 1 and 3 use the second.
                const int result = dvkReadBlock(handles[t % 2], const_cast<char*>(disk.id), index, &info);
                // A never-written block counts as right only with EC_VADOZU_BLOCK_NOT_BACKEDUP.
                // Any other block needs result 0 and the expected content.
                const bool right = disk.blocks[index] == Kind::Never
                                       ? result == EC_VADOZU_BLOCK_NOT_BACKEDUP
                                       : result == 0 && buffer.Holds(0, image, disk.id, index);
                if (!right) {
                    // Failures are counted in an atomic and checked once, after every thread has
                    // joined.
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0u);
}

}  // namespace
}  // namespace image_test
