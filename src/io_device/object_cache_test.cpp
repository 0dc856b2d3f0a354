/*
 * Tests the whole-object cache. A table of operation sequences checks each answer and the final
 * size, capacity, position and image, then checks that the spare capacity reads as zeros. Further
 * tests cover logging, a reserved load that needs no regrowth, dumps to local files, refused
 * overflowing sizes, and the lost-image state after failed allocations until Reset.
 */
#include "object_cache.h"

#include "copy_failure_text.h"
#include "fail_allocations_test_util.h"
#include "io_device_test_util.h"
#include "s3_params.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Equals Cache::kGrowthStep; the rows state expected capacities in it.
constexpr size_t kMiB4 = 4194304;

// One operation on a cache and what it must answer.
struct Op {
    enum Kind { kWrite, kAppend, kWriteSegment, kRead, kReadSegment, kTruncate, kSetOffset, kSetSize, kReset,
                kSave, kRecover, kReserve };
    Kind kind;
    long arg = 0;      // read buffer size, truncate length, offset, size, reservation
    std::string data;  // bytes to write; for reads the bytes expected
    size_t result = 0;  // expected answer of writes and reservations (1 = true)
};

// Builders: a write or append expects its full length back, and a read expects `expected` and its
// length.
Op W(const std::string& data)
{
    return {Op::kWrite, 0, data, data.size()};
}
Op A(const std::string& data)
{
    return {Op::kAppend, 0, data, data.size()};
}
Op R(long bufSize, const std::string& expected)
{
    return {Op::kRead, bufSize, expected, expected.size()};
}
// An operation with no data whose expected answer is 0.
Op Do(Op::Kind kind, long arg = 0)
{
    return {kind, arg, "", 0};
}

struct CacheCase {
    const char* label;
    std::vector<Op> ops;
    // The final state the row expects after all its operations.
    size_t size;
    size_t capacity;
    size_t offset;
    std::optional<std::string> image;  // the whole image, when the row pins it
};

void PrintTo(const CacheCase& c, std::ostream* os)
{
    *os << c.label;
}

std::string Zeros(size_t n)
{
    return std::string(n, '\0');
}

// Worked rows: a 1-byte write at kMiB4 - 1 ends exactly at 4194304 and keeps one step, while at
// kMiB4 it needs 4194305 and rounds to two steps. A reservation of 5242880 rounds to 8388608.
// Truncating "abcdef" to 2 and then to 6 shows "ab" and four zeros, because the cut bytes were
// zeroed. A saved position of 4 survives Reset while size and capacity fall to 0.
const CacheCase kCacheCases[] = {
    {"empty cache", {}, 0, 0, 0, std::string()},
    {"one byte takes one growth step", {W("a")}, 1, kMiB4, 1, std::string("a")},
    {"a write ending at the step keeps the capacity",
     {Do(Op::kSetOffset, kMiB4 - 1), W("z")}, kMiB4, kMiB4, kMiB4, std::nullopt},
    {"one byte more takes a second step",
     {Do(Op::kSetOffset, kMiB4), W("z")}, kMiB4 + 1, 2 * kMiB4, kMiB4 + 1, std::nullopt},
    {"a write at 10 zero-fills the bytes before it",
     {Do(Op::kSetOffset, 10), W("abc")}, 13, kMiB4, 13, Zeros(10) + "abc"},
    {"a write inside the image overwrites in place",
     {W("abcdef"), Do(Op::kSetOffset, 2), W("XY")}, 6, kMiB4, 4, std::string("abXYef")},
    {"a write of nothing changes nothing", {W("abc"), {Op::kWrite, 0, "", 0}}, 3, kMiB4, 3, std::string("abc")},
    {"append adds at the end and keeps the position",
     {W("hello"), Do(Op::kSetOffset, 0), A(" world")}, 11, kMiB4, 0, std::string("hello world")},
    {"a read after an append starts at the first byte",
     {W("hello"), Do(Op::kSetOffset, 0), A(" world"), R(5, "hello")}, 11, kMiB4, 5, std::nullopt},
    {"append of an empty cache", {A("xyz")}, 3, kMiB4, 0, std::string("xyz")},
    {"WriteSegement appends and keeps the position",
     {W("ab"), Do(Op::kSetOffset, 1), {Op::kWriteSegment, 0, "cd", 2}}, 4, kMiB4, 1, std::string("abcd")},
    {"ReadSegement reads like Read",
     {W("abcd"), Do(Op::kSetOffset, 1), {Op::kReadSegment, 2, "bc", 2}}, 4, kMiB4, 3, std::nullopt},
    {"a read at the end answers 0", {W("abc"), R(10, "")}, 3, kMiB4, 3, std::nullopt},
    {"a read past the end answers 0", {W("abc"), Do(Op::kSetOffset, 7), R(10, "")}, 3, kMiB4, 7, std::nullopt},
    {"a larger buffer gets the rest and reaches the end",
     {W("abcdef"), Do(Op::kSetOffset, 2), R(100, "cdef")}, 6, kMiB4, 6, std::nullopt},
    {"a smaller buffer gets its size", {W("abcdef"), Do(Op::kSetOffset, 0), R(4, "abcd")}, 6, kMiB4, 4,
     std::nullopt},
    {"a read into an empty buffer answers 0", {W("abc"), Do(Op::kSetOffset, 0), R(0, "")}, 3, kMiB4, 0,
     std::nullopt},
    {"truncate zeroes the cut bytes",
     {W("abcdef"), Do(Op::kTruncate, 2), Do(Op::kTruncate, 6)}, 6, kMiB4, 6, std::string("ab") + Zeros(4)},
    {"a write after a cut shows zeros between",
     {W("abcdef"), Do(Op::kTruncate, 1), Do(Op::kSetOffset, 4), W("Z")}, 5, kMiB4, 5,
     std::string("a") + Zeros(3) + "Z"},
    {"truncate keeps the position past the new end",
     {W("abcdef"), Do(Op::kTruncate, 3), R(10, "")}, 3, kMiB4, 6, std::string("abc")},
    {"truncate to the size changes nothing", {W("abc"), Do(Op::kTruncate, 3)}, 3, kMiB4, 3, std::string("abc")},
    {"truncate inside the capacity extends with zeros", {W("ab"), Do(Op::kTruncate, 5)}, 5, kMiB4, 2,
     std::string("ab") + Zeros(3)},
    {"truncate past the capacity grows", {W("ab"), Do(Op::kTruncate, kMiB4 + 1)}, kMiB4 + 1, 2 * kMiB4, 2,
     std::nullopt},
    {"truncate of an empty cache grows from nothing", {Do(Op::kTruncate, 4)}, 4, kMiB4, 0, Zeros(4)},
    {"a negative truncate changes nothing", {W("abc"), Do(Op::kTruncate, -1)}, 3, kMiB4, 3, std::string("abc")},
    {"SetSize changes nothing", {W("abc"), Do(Op::kSetSize, 100)}, 3, kMiB4, 3, std::string("abc")},
    {"Reset frees the image", {W("abc"), Do(Op::kReset)}, 0, 0, 0, std::string()},
    {"the saved position survives Reset",
     {W("abcdef"), Do(Op::kSetOffset, 4), Do(Op::kSave), Do(Op::kReset), Do(Op::kRecover)}, 0, 0, 4,
     std::string()},
    {"a retried load starts again from an empty image",
     {Do(Op::kSave), {Op::kWriteSegment, 0, "partial", 7}, Do(Op::kRecover), Do(Op::kReset),
      {Op::kWriteSegment, 0, "whole", 5}},
     5, kMiB4, 0, std::string("whole")},
    {"a reservation rounds up to the step", {{Op::kReserve, 5 * 1048576, "", 1}}, 0, 2 * kMiB4, 0, std::string()},
    {"a reservation below the capacity keeps it", {W("ab"), {Op::kReserve, 1, "", 1}}, 2, kMiB4, 2,
     std::string("ab")},
};

class CacheTable : public DeviceLogTest, public ::testing::WithParamInterface<CacheCase> {};

// The whole image, read from the first byte; leaves the position at the end.
std::string Image(Cache& cache)
{
    std::string image(cache.Size(), '\0');
    // Reads from the first byte whatever the current position.
    cache.SetOffset(0);
    // An empty image is not read, since Read answers 0 there anyway.
    if (!image.empty()) {
        EXPECT_EQ(cache.Read(image.data(), image.size()), image.size());
    }
    return image;
}

TEST_P(CacheTable, AnswersAndState)
{
    const CacheCase& c = GetParam();
    Cache cache;
    for (size_t i = 0; i < c.ops.size(); ++i) {
        const Op& op = c.ops[i];
        SCOPED_TRACE("operation " + std::to_string(i));
        // The scratch buffer is sized by arg for reads only.
        std::string buffer(op.kind == Op::kRead || op.kind == Op::kReadSegment ? op.arg : 0, '\0');
        switch (op.kind) {
            case Op::kWrite:
                EXPECT_EQ(cache.Write(op.data.data(), op.data.size()), op.result);
                break;
            case Op::kAppend:
                EXPECT_EQ(cache.Append(nullptr, op.data.data(), op.data.size()), op.result);
                break;
            case Op::kWriteSegment:
                EXPECT_EQ(cache.WriteSegement(op.data.data(), op.data.size()), op.result);
                break;
            case Op::kRead:
            case Op::kReadSegment: {
                const size_t n = op.kind == Op::kRead ? cache.Read(buffer.data(), buffer.size())
                                                      : cache.ReadSegement(buffer.data(), buffer.size());
                EXPECT_EQ(n, op.result);
                EXPECT_EQ(buffer.substr(0, n), op.data);
                break;
            }
            case Op::kTruncate:
                cache.Truncate(op.arg);
                break;
            case Op::kSetOffset:
                cache.SetOffset(op.arg);
                break;
            case Op::kSetSize:
                cache.SetSize(op.arg);
                break;
            case Op::kReset:
                cache.Reset();
                break;
            case Op::kSave:
                cache.SaveOffset();
                break;
            case Op::kRecover:
                cache.RecoverOffset();
                break;
            case Op::kReserve:
                // result 1 stands for true.
                EXPECT_EQ(cache.Reserve(op.arg), op.result == 1);
                break;
        }
    }
    EXPECT_EQ(cache.Size(), c.size);
    EXPECT_EQ(cache.Capacity(), c.capacity);
    EXPECT_EQ(cache.Offset(), c.offset);
    // No row may lose its image.
    EXPECT_FALSE(cache.Broken());
    const std::string image = Image(cache);
    if (c.image) {
        EXPECT_EQ(image, *c.image);
    }
    // The spare capacity is zero: growing the size inside it shows only zeros.
    const size_t size = cache.Size();
    // The capacity stays the same, so no allocation refills this region; the zeros seen are the
    // ones kept since the last growth or cut.
    cache.Truncate(static_cast<long>(cache.Capacity()));
    EXPECT_EQ(Image(cache).substr(size), Zeros(cache.Capacity() - size));
}

INSTANTIATE_TEST_SUITE_P(Cache, CacheTable, ::testing::ValuesIn(kCacheCases), CaseName<CacheCase>);

class CacheTest : public DeviceLogTest {};

TEST_F(CacheTest, ReadPastTheEndIsLogged)
{
    Cache cache;
    ASSERT_EQ(cache.Write("abc", 3), 3u);
    char buffer[4];
    // After the write the position is 3, equal to the size, so nothing is left to read.
    EXPECT_EQ(cache.Read(buffer, sizeof(buffer)), 0u);
    EXPECT_TRUE(Logged("DEBUG", "m_dataSize: 3 is less than m_offset: 3", Libs3IOModule));
}

TEST_F(CacheTest, ConstructionAndDestructionAreLogged)
{
    { Cache cache; }
    EXPECT_TRUE(Logged("DEBUG", "Enter construct...", Libs3IOModule));
    EXPECT_TRUE(Logged("DEBUG", "Enter disconstruct...", Libs3IOModule));
}

TEST_F(CacheTest, HandleKeyKeyAndCloseStatusPlayNoPart)
{
    Cache cache;
    ASSERT_EQ(cache.Write("abc", 3), 3u);
    DVKFileHandle handle;
    handle.partNum = 7;
    // Cache declares none of these calls; the test checks that they answer true and leave the
    // image and the handle untouched.
    EXPECT_TRUE(cache.CreateHandle(nullptr));
    EXPECT_TRUE(cache.CreateHandle(&handle));
    cache.SetObjectKey("d/x");
    cache.SetDEK(std::string(32, '\x01'));
    cache.Init(nullptr, 0);
    EXPECT_TRUE(cache.Finish(&handle, FILE_CLOSE_STATUS_PAUSE));
    EXPECT_TRUE(cache.Finish(nullptr, FILE_CLOSE_STATUS_FINISH));
    EXPECT_EQ(Image(cache), "abc");
    EXPECT_EQ(handle.partNum, 7u);
}

// A load into an image sized from the response length copies every byte once:
// no further allocation, so no copy of what arrived before.
TEST_F(CacheTest, ReservedImageTakesItsLoadWithoutGrowing)
{
    Cache cache;
    // 9437189 bytes round up to three steps, 12582912.
    const size_t total = 9 * 1048576 + 5;
    ASSERT_TRUE(cache.Reserve(total));
    EXPECT_EQ(cache.Capacity(), 3 * kMiB4);
    const std::string chunk(65536, 'c');
    {
        // Inside this block allocations are made to fail; the load still succeeds because the
        // reserved capacity is never exceeded.
        FailLargeAllocations fail(1);
        size_t loaded = 0;
        while (loaded < total) {
            // 9437184 is 144 chunks of 65536, so the last chunk is 5 bytes.
            const size_t n = std::min(chunk.size(), total - loaded);
            ASSERT_EQ(cache.WriteSegement(chunk.data(), n), n);
            loaded += n;
        }
    }
    EXPECT_FALSE(cache.Broken());
    EXPECT_EQ(cache.Size(), total);
    EXPECT_EQ(Image(cache), std::string(total, 'c'));
}

TEST_F(CacheTest, DumpWritesTheWholeImageWhateverThePosition)
{
    Cache cache;
    const std::string data = std::string(150, 'a') + std::string(100, 'b');
    ASSERT_EQ(cache.Write(data.data(), data.size()), data.size());
    cache.SetOffset(100);
    const std::string path = m_dir / "dump.db";
    WriteWholeFile(path, std::string(1000, 'o'));  // replaced, not overwritten in place
    chmod(path.c_str(), 0640);

    EXPECT_TRUE(cache.DumpToLocalFile(path));
    EXPECT_EQ(ReadWholeFile(path), data);
    // An existing file keeps its mode: 0600 applies only on creation.
    EXPECT_EQ(Mode(path), 0640u);
    // Dumping does not move the position.
    EXPECT_EQ(cache.Offset(), 100u);
    EXPECT_TRUE(Logged("DEBUG", "DumpToLocalFile complete. fileName=" + path + " rv=1", Libs3IOModule));
}

TEST_F(CacheTest, DumpCreatesAFileOnlyTheOwnerCanRead)
{
    Cache cache;
    ASSERT_EQ(cache.Write("SQLite", 6), 6u);
    const std::string path = m_dir / "new.db";
    EXPECT_TRUE(cache.DumpToLocalFile(path));
    EXPECT_EQ(ReadWholeFile(path), "SQLite");
    // A new file gets mode 0600.
    EXPECT_EQ(Mode(path), 0600u);
}

TEST_F(CacheTest, DumpOfAnEmptyImageGivesAnEmptyFile)
{
    Cache cache;
    const std::string path = m_dir / "empty";
    WriteWholeFile(path, "old");
    EXPECT_TRUE(cache.DumpToLocalFile(path));
    // O_TRUNC leaves the old file empty.
    EXPECT_EQ(ReadWholeFile(path), "");
}

TEST_F(CacheTest, DumpFailures)
{
    Cache cache;
    ASSERT_EQ(cache.Write("abc", 3), 3u);
    const std::string missingDir = m_dir / "missing/dump";
    // A missing directory fails at open.
    EXPECT_FALSE(cache.DumpToLocalFile(missingDir));
    EXPECT_TRUE(Logged("ERR", "open file failed: fileName=" + missingDir, Libs3IOModule));

    // A device without room: every write fails when the stream is flushed.
    EXPECT_FALSE(cache.DumpToLocalFile("/dev/full"));
    // result= carries the count fwrite reported.
    EXPECT_TRUE(Logged("ERR", "write to file failed: fileName=/dev/full result=", Libs3IOModule));
    EXPECT_TRUE(Logged("DEBUG", "DumpToLocalFile complete. fileName=/dev/full rv=0", Libs3IOModule));
}

// Memory running out while the image grows loses the image: the cache must
// then refuse to carry on as if the object were whole, until Reset.
TEST_F(CacheTest, LostImageRefusesEverythingUntilReset)
{
    Cache cache;
    const std::string data(100, 'd');
    ASSERT_EQ(cache.Write(data.data(), data.size()), data.size());
    {
        FailLargeAllocations fail(kMiB4);
        // From position kMiB4, a 1-byte write needs 4194305 bytes, beyond the one step held, so a
        // two-step allocation is attempted and fails.
        cache.SetOffset(kMiB4);
        EXPECT_EQ(cache.Write("x", 1), 0u);
    }
    EXPECT_TRUE(Logged("ERR", "Grow the object image failed, the image is lost. need=4194305", Libs3IOModule));
    EXPECT_TRUE(cache.Broken());
    // Losing the image drops size and capacity to 0.
    EXPECT_EQ(cache.Size(), 0u);
    EXPECT_EQ(cache.Capacity(), 0u);

    // Memory is back, but a partial image must not be filled up again.
    cache.SetOffset(0);
    EXPECT_EQ(cache.Write("abc", 3), 0u);
    EXPECT_EQ(cache.Append(nullptr, "abc", 3), 0u);
    EXPECT_EQ(cache.WriteSegement("abc", 3), 0u);
    EXPECT_FALSE(cache.Reserve(10));
    // Truncate is refused while the image is lost; the size stays 0.
    cache.Truncate(10);
    EXPECT_EQ(cache.Size(), 0u);
    char buffer[8];
    EXPECT_EQ(cache.Read(buffer, sizeof(buffer)), 0u);
    // The dump is refused before any file is opened.
    EXPECT_FALSE(cache.DumpToLocalFile(m_dir / "lost"));
    EXPECT_FALSE(std::filesystem::exists(m_dir / "lost"));
    EXPECT_TRUE(cache.Broken());

    // Reset clears the lost state, and the cache works again from empty.
    cache.Reset();
    EXPECT_FALSE(cache.Broken());
    EXPECT_EQ(cache.Write("abc", 3), 3u);
    EXPECT_EQ(Image(cache), "abc");
}

TEST_F(CacheTest, LostImageOnEveryKindOfGrowth)
{
    struct Growth {
        const char* label;
        void (*grow)(Cache&);
    };
    const Growth growths[] = {
        {"append", [](Cache& c) { EXPECT_EQ(c.Append(nullptr, "x", 1), 0u); }},
        {"get data", [](Cache& c) { EXPECT_EQ(c.WriteSegement("x", 1), 0u); }},
        {"truncate", [](Cache& c) { c.Truncate(kMiB4 + 1); }},
        {"reservation", [](Cache& c) { EXPECT_FALSE(c.Reserve(kMiB4 + 1)); }},
    };
    for (const Growth& growth : growths) {
        SCOPED_TRACE(growth.label);
        Cache cache;
        // Truncating to kMiB4 fills exactly one step, so any growth by one byte needs a new
        // allocation.
        cache.Truncate(kMiB4);
        ASSERT_EQ(cache.Capacity(), kMiB4);
        {
            FailLargeAllocations fail(kMiB4);
            growth.grow(cache);
        }
        EXPECT_TRUE(cache.Broken());
        EXPECT_EQ(cache.Size(), 0u);
    }
}

TEST_F(CacheTest, ImpossibleSizesAreRefused)
{
    Cache cache;
    ASSERT_EQ(cache.Write("abc", 3), 3u);
    // The end of the write would not fit in a size_t: refused, nothing lost.
    cache.SetOffset(-1);
    EXPECT_EQ(cache.Write("x", 1), 0u);
    EXPECT_FALSE(cache.Broken());
    // No memory is that large: the growth fails and the image is lost.
    EXPECT_EQ(cache.Append(nullptr, "y", 1), 1u);
    // Offset -4194304 lets the end fit, but rounding it up to the step wraps to 0, below need. The
    // growth fails and the image is lost.
    cache.SetOffset(-static_cast<long>(Cache::kGrowthStep));
    EXPECT_EQ(cache.Write("x", 1), 0u);
    EXPECT_TRUE(cache.Broken());
}

TEST(CopyFailureText, Forms)
{
    // The text carries the operation name and the line.
    EXPECT_EQ(CopyFailureText("Read", 42), "Read 42 failed.");
    // A 200-character name cannot be formatted, so the text reports the snprintf_s failure
    // instead.
    EXPECT_EQ(CopyFailureText(std::string(200, 'n').c_str(), 1), "snprintf_s failed, return len = -1");
}

}  // namespace
