/*
 * Tests the dedupe definitions: the text form, ordering, copying and clearing of BlockId, the
 * zeroed layout of segment records, NumericMax, SHA-1 digests, the rules CompressData and
 * UncompressData follow when placing a segment, and the random draws behind container ids. Helpers
 * build ids and segment payloads, and each table-driven test runs every case through the same
 * checks. The draw tests hold randomMu around each call, and one test starts two child processes
 * of this same binary, which run only the RandomChild test.
 */
#include "dedupe_defs.h"

#include "test_log_fixture.h"

#include <gtest/gtest.h>
#include <lz4.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace Dedupe {
namespace {

// Pads the given bytes with zeros to kSize, or cuts them off there. For example, {0xAB} gives an
// id whose first byte is AB and whose other bytes are zero.
BlockId IdOf(const std::vector<unsigned char>& bytes)
{
    std::vector<char> raw(BlockId::kSize, 0);
    std::copy(bytes.begin(), bytes.begin() + std::min(bytes.size(), raw.size()), raw.begin());
    BlockId id;
    id.Set(raw.data());
    return id;
}

// Bytes first, first+1, and so on up to kSize bytes, wrapping modulo 256. Counting(1) gives 01
// through 14 hex.
std::vector<unsigned char> Counting(unsigned char first)
{
    std::vector<unsigned char> bytes(BlockId::kSize);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<unsigned char>(first + i);
    }
    return bytes;
}

TEST(BlockIdTest, TextIsFiveLittleEndianWordsInUpperCaseHex)
{
    // Each group of four bytes prints as one little-endian word. For Counting(1), bytes 01 02 03
    // 04 become "04030201", and 20 bytes give five words of 8 hex digits.
    const struct {
        std::vector<unsigned char> bytes;
        std::string text;
    } cases[] = {
        {{}, "00000000_00000000_00000000_00000000_00000000"},
        {Counting(1), "04030201_08070605_0C0B0A09_100F0E0D_14131211"},
        {std::vector<unsigned char>(20, 0xFF), "FFFFFFFF_FFFFFFFF_FFFFFFFF_FFFFFFFF_FFFFFFFF"},
        {{0xAB}, "000000AB_00000000_00000000_00000000_00000000"},
    };
    // ToString, its length and operator<< must all agree for every case.
    for (const auto& c : cases) {
        const BlockId id = IdOf(c.bytes);
        EXPECT_EQ(id.ToString(), c.text);
        EXPECT_EQ(id.ToString().size(), BlockId::kTextLength);
        std::ostringstream out;
        out << id;
        EXPECT_EQ(out.str(), c.text);
    }
    EXPECT_EQ(NullBlockId.ToString(), "00000000_00000000_00000000_00000000_00000000");
}

TEST(BlockIdTest, IdsOrderByUnsignedBytes)
{
    // Counting(1) with only its final byte changed, so the comparison has to reach the last byte.
    const auto withLast = [](unsigned char last) {
        std::vector<unsigned char> bytes = Counting(1);
        bytes.back() = last;
        return bytes;
    };
    // 0x80 against 0x7F shows the bytes compare as unsigned. {FF,00} against {01,FF} shows the
    // first differing byte decides, from byte 0 on.
    const struct {
        std::vector<unsigned char> a;
        std::vector<unsigned char> b;
        int order;  // sign of a - b
    } cases[] = {
        {{0x80}, {0x7F}, 1},
        {{0x7F}, {0x80}, -1},
        {{0xFF, 0x00}, {0x01, 0xFF}, 1},
        {Counting(1), Counting(1), 0},
        {withLast(0x01), withLast(0x02), -1},
        {{}, {0x00, 0x00, 0x01}, -1},
    };
    // All six operators are checked against the same sign, so none of them can drift from the
    // others.
    for (const auto& c : cases) {
        const BlockId a = IdOf(c.a);
        const BlockId b = IdOf(c.b);
        const std::string what = a.ToString() + " vs " + b.ToString();
        EXPECT_EQ(a == b, c.order == 0) << what;
        EXPECT_EQ(a != b, c.order != 0) << what;
        EXPECT_EQ(a < b, c.order < 0) << what;
        EXPECT_EQ(a > b, c.order > 0) << what;
        EXPECT_EQ(a <= b, c.order <= 0) << what;
        EXPECT_EQ(a >= b, c.order >= 0) << what;
    }
}

TEST(BlockIdTest, SetCopiesResetClearsAssignCopies)
{
    BlockId id = IdOf(Counting(1));
    BlockId copy;
    copy = id;
    EXPECT_EQ(copy, id);
    // Self-assignment must leave the value intact.
    copy = copy;
    EXPECT_EQ(copy, id);
    id.Reset();
    EXPECT_EQ(id, NullBlockId);
    EXPECT_NE(copy, NullBlockId);
    // The id holds nothing but its bytes: no padding and no other field.
    EXPECT_EQ(sizeof(BlockId), BlockId::kSize);
}

class BlockIdLogTest : public LogFixture {};

TEST_F(BlockIdLogTest, SetFromNothingIsLoggedAndLeavesTheIdClear)
{
    BlockId id = IdOf(Counting(1));
    // Setting from nullptr clears the id, and the memcpy_s failure is logged at ERR under
    // "DedupeSS".
    id.Set(nullptr);
    EXPECT_EQ(id, NullBlockId);
    EXPECT_TRUE(Logged("ERR", "DedupeSS", "memcpy_s failed"));
}

TEST(SegmentRecordsTest, NewRecordsAreZero)
{
    const SegmentMD segment;
    EXPECT_EQ(segment.offset, 0U);
    EXPECT_EQ(segment.size, 0U);
    EXPECT_EQ(segment.containerId, NullContainerId);
    EXPECT_EQ(std::string(segment.H, sizeof(segment.H)), std::string(20, '\0'));
    EXPECT_EQ(segment.reserved, 0U);
    // Fixes the on-disk layout: containerId at 8, the 20-byte H at 16 through 35, and reserved at
    // 36.
    EXPECT_EQ(offsetof(SegmentMD, containerId), 8U);
    EXPECT_EQ(offsetof(SegmentMD, H), 16U);
    EXPECT_EQ(offsetof(SegmentMD, reserved), 36U);

    const Entry entry;
    EXPECT_EQ(entry.blockId, NullBlockId);
}

TEST(NumericMaxTest, LargestValueOfTheArgumentsType)
{
    // Only the type of the argument matters. The value 0 yields the maximum of unsigned and of
    // int.
    EXPECT_EQ(NumericMax(0U), 4294967295U);
    EXPECT_EQ(NumericMax(0), 2147483647);
}

TEST(CalcSha1Test, KnownDigests)
{
    const struct {
        std::string input;
        std::string digest;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    };
    // Every digest byte is printed as two lowercase hex digits, so the result compares against the
    // 40-character strings above.
    for (const auto& c : cases) {
        unsigned char out[20] = {};
        CalcSha1(reinterpret_cast<const unsigned char*>(c.input.data()), static_cast<int>(c.input.size()), out);
        std::string hex;
        for (unsigned char b : out) {
            char two[3];
            std::snprintf(two, sizeof(two), "%02x", b);
            hex += two;
        }
        EXPECT_EQ(hex, c.digest) << c.input;
    }
}

// Segment data that LZ4 shrinks, and data it cannot.
std::vector<char> Compressible(size_t size)
{
    std::vector<char> data(size);
    for (size_t i = 0; i < size; ++i) {
        // The index wraps over the 15 characters of "dedupe segment ", so the data repeats and LZ4
        // shrinks it.
        data[i] = "dedupe segment "[i % 15];
    }
    return data;
}

std::vector<char> Incompressible(size_t size)
{
    // The fixed seed 7 makes the bytes the same on every run. Random bytes do not shrink under
    // LZ4.
    std::mt19937 random(7);
    std::vector<char> data(size);
    for (char& c : data) {
        c = static_cast<char>(random());
    }
    return data;
}

constexpr uint32_t kSegment = 4096;
// Fills each destination so that any byte written outside the allowed room shows up.
constexpr char kUntouched = 0x5A;

TEST(CompressDataTest, PlacesSegmentsCompressedOnlyWhenThatFitsAndHelps)
{
    // LZ4's worst-case output size for one 4096-byte segment, which is larger than the segment.
    const uint32_t bound = static_cast<uint32_t>(LZ4_compressBound(kSegment));
    enum Outcome { kRaw, kLz4, kRefused };
    const struct {
        const char* name;
        std::vector<char> data;
        uint32_t dstSize;
        bool useCompression;
        Outcome outcome;
    } cases[] = {
        {"room equal to the segment: raw, LZ4 not tried", Compressible(kSegment), kSegment, true, kRaw},
        {"room below the segment", Compressible(kSegment), kSegment - 1, true, kRefused},
        {"room below the segment, incompressible", Incompressible(kSegment), 100, true, kRefused},
        {"room of the LZ4 bound, compressible", Compressible(kSegment), bound, true, kLz4},
        {"room of the LZ4 bound, incompressible", Incompressible(kSegment), bound, true, kRaw},
        {"room between segment and bound, incompressible", Incompressible(kSegment), bound - 1, true, kRaw},
        {"compression off, no room given", Compressible(kSegment), 0, false, kRaw},
        {"compression off, little room given", Incompressible(kSegment), 10, false, kRaw},
    };
    for (const auto& c : cases) {
        // Sixteen bytes past the bound, so writes beyond the largest room are caught too.
        std::vector<char> dst(bound + 16, kUntouched);
        const uint32_t placed = CompressData(dst.data(), c.data.data(), c.dstSize, kSegment, c.useCompression);
        switch (c.outcome) {
        case kRaw:
            ASSERT_EQ(placed, kSegment) << c.name;
            EXPECT_EQ(std::memcmp(dst.data(), c.data.data(), kSegment), 0) << c.name;
            break;
        case kLz4: {
            ASSERT_GT(placed, 0U) << c.name;
            ASSERT_LT(placed, kSegment) << c.name;
            std::vector<char> restored(kSegment);
            ASSERT_EQ(LZ4_decompress_safe(dst.data(), restored.data(), static_cast<int>(placed), kSegment),
                      static_cast<int>(kSegment))
                << c.name;
            EXPECT_EQ(restored, c.data) << c.name;
            break;
        }
        case kRefused:
            EXPECT_EQ(placed, 0U) << c.name;
            break;
        }
        // A refusal may have used the room as scratch, so only bytes from the room on are checked.
        // With compression off, the room is the segment itself.
        const uint32_t written = c.outcome == kRefused ? 0 : placed;
        const uint32_t room = c.useCompression ? c.dstSize : kSegment;
        for (size_t i = std::max(written, room); i < dst.size(); ++i) {
            ASSERT_EQ(dst[i], kUntouched) << c.name << ": byte " << i << " written beyond the room";
        }
    }
}

// Both a null destination and a null source give 0 placed bytes.
TEST(CompressDataTest, FailedRawCopyPlacesNothing)
{
    const std::vector<char> data = Compressible(kSegment);
    EXPECT_EQ(CompressData(nullptr, data.data(), kSegment, kSegment, false), 0U);
    EXPECT_EQ(CompressData(nullptr, data.data(), kSegment, kSegment, true), 0U);
    std::vector<char> dst(kSegment);
    EXPECT_EQ(CompressData(dst.data(), nullptr, kSegment, kSegment, false), 0U);
}

// A compressed size equal to the segment means a raw copy. A smaller size must decode as LZ4 to
// exactly the segment's length. A larger size is refused before anything is written.
TEST(UncompressDataTest, RestoresOnlyExactSegments)
{
    const std::vector<char> original = Compressible(kSegment);
    std::vector<char> lz4(LZ4_compressBound(kSegment));
    const int lz4Size =
        LZ4_compress_default(original.data(), lz4.data(), kSegment, static_cast<int>(lz4.size()));
    ASSERT_GT(lz4Size, 0);
    // A valid LZ4 block of a shorter segment.
    std::vector<char> shortLz4(LZ4_compressBound(kSegment));
    // Compresses only the first 3096 bytes, a valid block that decodes short and must be rejected.
    const int shortSize = LZ4_compress_default(original.data(), shortLz4.data(), kSegment - 1000,
                                               static_cast<int>(shortLz4.size()));
    ASSERT_GT(shortSize, 0);
    const std::vector<char> garbage = Incompressible(200);
    const std::vector<char> stored = Incompressible(kSegment + 100);

    const struct {
        const char* name;
        const char* src;
        uint32_t compressedSize;
        bool restored;
        const char* expected;  // the restored segment
        bool untouched;        // a refusal that leaves the whole buffer as it was
    } cases[] = {
        {"raw segment", stored.data(), kSegment, true, stored.data(), false},
        {"LZ4 segment", lz4.data(), static_cast<uint32_t>(lz4Size), true, original.data(), false},
        {"LZ4 of fewer bytes", shortLz4.data(), static_cast<uint32_t>(shortSize), false, nullptr, false},
        {"damaged LZ4", garbage.data(), static_cast<uint32_t>(garbage.size()), false, nullptr, false},
        {"stored length above the segment", stored.data(), kSegment + 100, false, nullptr, true},
    };
    for (const auto& c : cases) {
        std::vector<char> dst(kSegment + 200, kUntouched);
        EXPECT_EQ(UncompressData(dst.data(), c.src, kSegment, c.compressedSize), c.restored) << c.name;
        if (c.restored) {
            EXPECT_EQ(std::memcmp(dst.data(), c.expected, kSegment), 0) << c.name;
        }
        // Every case may write only the first kSegment bytes, and the case above the segment may
        // write none.
        const size_t untouchedFrom = c.untouched ? 0 : kSegment;
        for (size_t i = untouchedFrom; i < dst.size(); ++i) {
            ASSERT_EQ(dst[i], kUntouched) << c.name << ": byte " << i << " written beyond the segment";
        }
    }
    // A null destination is refused.
    EXPECT_FALSE(UncompressData(nullptr, stored.data(), kSegment, kSegment));
}

// A child process of this program that prints the first container-id draw
// of its life and nothing else of interest.
constexpr char kPrintDrawVariable[] = "DVK_DEDUPE_PRINT_FIRST_DRAW";

TEST(RandomChild, PrintFirstDraw)
{
    // Skips unless the variable is set, so the child runs only when the parent starts it.
    if (std::getenv(kPrintDrawVariable) == nullptr) {
        GTEST_SKIP() << "run by RandomTest as a child process";
    }
    const std::lock_guard<std::mutex> lock(randomMu);
    std::printf("first draw: %llu\n", static_cast<unsigned long long>(getRandomUint64()));
}

std::string SelfPath()
{
    char path[PATH_MAX] = {};
    // readlink adds no terminating NUL, so the string is built from the returned length. Failure
    // gives an empty path.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

std::string FirstDrawLine(FILE* child)
{
    std::string line;
    char buffer[256];
    // Reads the pipe to its end, keeping the last line that begins with the 12-character prefix.
    while (std::fgets(buffer, sizeof(buffer), child) != nullptr) {
        if (std::strncmp(buffer, "first draw: ", 12) == 0) {
            line = buffer;
        }
    }
    return line;
}

TEST(RandomTest, ProcessesStartedTogetherDrawDifferentIds)
{
    const std::string self = SelfPath();
    ASSERT_FALSE(self.empty());
    // The child runs only the printing test with the variable set, and its stderr is thrown away.
    const std::string command = std::string(kPrintDrawVariable) + "=1 '" + self +
                                "' --gtest_filter=RandomChild.PrintFirstDraw 2>/dev/null";
    // Both children start before either is read, within the same second.
    FILE* first = popen(command.c_str(), "r");
    // Opened before either pipe is read, so the two children run at the same time. Equal first
    // draws would mean that processes started together get the same seed.
    FILE* second = popen(command.c_str(), "r");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const std::string a = FirstDrawLine(first);
    const std::string b = FirstDrawLine(second);
    // pclose returns the child's exit status, and 0 means its test run passed.
    EXPECT_EQ(pclose(first), 0);
    EXPECT_EQ(pclose(second), 0);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_NE(a, b);
}

TEST(RandomTest, DrawsSpreadOverTheWholeRange)
{
    std::set<uint64_t> draws;
    bool highBitSeen = false;
    const std::lock_guard<std::mutex> lock(randomMu);
    // Sixty-four uniform 64-bit draws almost never repeat. Seeing bit 63 set at least once shows
    // the draws reach the top half of the range, since missing it by chance has odds of 2^-64.
    for (int i = 0; i < 64; ++i) {
        const uint64_t draw = getRandomUint64();
        draws.insert(draw);
        highBitSeen = highBitSeen || (draw >> 63) != 0;
    }
    EXPECT_EQ(draws.size(), 64U);
    EXPECT_TRUE(highBitSeen);
}

}  // namespace
}  // namespace Dedupe
