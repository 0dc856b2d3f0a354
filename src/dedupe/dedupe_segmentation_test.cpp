/*
 * Checks the cuts against their definition: the rolling hash after every step against a direct XOR
 * over the window, and CalcSegmentSize against a reference that rehashes each candidate window
 * from scratch, plus fixed edge cases, uniform data and the spread of sizes in a random block.
 */
#include "dedupe_segmentation.h"

#include "block_format.h"
#include "config_test_util.h"
#include "dedupe_params.h"
#include "dedupe_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Dedupe {
namespace {

using Hash = CyclicPolynomialOptimized;

constexpr uint32_t kMin = 2048;
constexpr uint32_t kMax = 16384;
// The uniform-data test expects this block to split into exactly 256 segments of kMax, so it is
// 4194304 bytes.
constexpr uint32_t kBlock = kBlockSize;

// The hash by its definition: the XOR over the window of each byte rotated
// right inside 12 bits by (63 - j) mod 12 places, j = 0 the oldest.
uint32_t WindowHash(const unsigned char* window)
{
    uint32_t value = 0;
    for (uint32_t j = 0; j < Hash::n; ++j) {
        // The newest byte (j = 63) is not rotated; the oldest (j = 0) is rotated by 63 mod 12 = 3.
        const uint32_t k = (Hash::n - 1 - j) % 12;
        const uint32_t x = window[j];
        // The mask drops the bits the left shift carries past bit 11; for k = 0 that is all of
        // them, and x stays as it is.
        value ^= ((x >> k) | (x << (12 - k))) & 0xFFF;
    }
    return value;
}

// The segment length by its definition, from the hash of each window.
uint32_t ReferenceSegmentSize(const unsigned char* data, uint32_t size)
{
    if (size <= kMin) {
        return size;
    }
    const uint32_t limit = std::min(size, kMax);
    for (uint32_t p = kMin; p < limit; ++p) {
        // The window is the 64 bytes just before p; p starts at kMin, far above 64, so it never
        // reads before data.
        if ((WindowHash(data + p - Hash::n) & 0x7FF) == 7) {
            return p;
        }
    }
    return limit;
}

std::vector<uint32_t> Segments(const std::vector<unsigned char>& data)
{
    std::vector<uint32_t> sizes;
    for (uint32_t offset = 0; offset < data.size();) {
        const uint32_t size = CalcSegmentSize<Hash>(data.data() + offset, static_cast<uint32_t>(data.size()) - offset);
        EXPECT_GT(size, 0U);
        sizes.push_back(size);
        offset += size;
    }
    return sizes;
}

// Fills the window with eat, then slides it with update, checking the formula after each of the
// 500 slides, for 20 seeds.
TEST(RollingHashTest, EqualsTheWindowFormulaAfterEveryStep)
{
    for (unsigned seed = 1; seed <= 20; ++seed) {
        const std::vector<unsigned char> data = RandomBytes(Hash::n + 500, seed);
        Hash hash;
        for (uint32_t i = 0; i < Hash::n; ++i) {
            hash.eat(data[i]);
        }
        ASSERT_EQ(hash.value, WindowHash(data.data())) << "seed " << seed;
        for (uint32_t end = Hash::n; end < data.size(); ++end) {
            hash.update(data[end], data[end - Hash::n]);
            ASSERT_EQ(hash.value, WindowHash(data.data() + end + 1 - Hash::n)) << "seed " << seed << " end " << end;
        }
    }
}

TEST(RollingHashTest, RotationHelpers)
{
    EXPECT_EQ(Hash::r12bit(0x001), 0x800U);
    EXPECT_EQ(Hash::r12bit(0x802), 0x401U);
    // Bit 1 of 0x802 drops to bit 0 and bit 11 to bit 10, giving 0x401; without the mask 0x801
    // keeps the low bit's copy at bit 11 and bit 11's at bit 22, 0x400C00, which update masks off
    // afterwards.
    EXPECT_EQ(Hash::r12bitNoMask(0x801), 0x400C00U);
}

class SegmentationTest : public ConfigFixture {
protected:
    void SetUp() override
    {
        ConfigFixture::SetUp();
        ASSERT_NE(DedupeParams::Alloc(), nullptr);
    }
};

TEST_F(SegmentationTest, SegmentSizes)
{
    // All zeros but byte 2047, the newest byte of the window before 2048 and so not rotated: the
    // hash is 7 and the cut falls exactly at kMin.
    std::vector<unsigned char> cutAt2048(2049, 0);
    cutAt2048[2047] = 7;  // the window before position 2048 hashes to 7
    const struct {
        const char* name;
        std::vector<unsigned char> data;
        uint32_t expected;
    } cases[] = {
        {"one byte left", std::vector<unsigned char>(1, 0xAB), 1},
        {"short rest", RandomBytes(1000, 1), 1000},
        {"exactly the minimum", RandomBytes(kMin, 2), kMin},
        {"cut at the minimum", cutAt2048, kMin},
        {"no cut one above the minimum", std::vector<unsigned char>(2049, 0), 2049},
        {"no cut in 10000 bytes", std::vector<unsigned char>(10000, 0x33), 10000},
        {"no cut in 16384 bytes", std::vector<unsigned char>(kMax, 0x33), kMax},
        {"no cut in 20000 bytes", std::vector<unsigned char>(20000, 0x33), kMax},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CalcSegmentSize<Hash>(c.data.data(), static_cast<uint32_t>(c.data.size())), c.expected)
            << c.name;
    }
}

TEST_F(SegmentationTest, CutsFollowTheWindowRule)
{
    const std::vector<unsigned char> data = RandomBytes(262144, 3);
    uint32_t offset = 0;
    while (offset < data.size()) {
        const uint32_t rest = static_cast<uint32_t>(data.size()) - offset;
        const uint32_t expected = ReferenceSegmentSize(data.data() + offset, rest);
        ASSERT_EQ(CalcSegmentSize<Hash>(data.data() + offset, rest), expected) << "offset " << offset;
        // Advancing by the expected size keeps both sides on the same segment starts, so a
        // mismatch shows at its own offset.
        offset += expected;
    }
}

TEST_F(SegmentationTest, UniformDataIsNeverCut)
{
    for (int value = 0; value < 256; ++value) {
        // Every window of uniform data is identical and hashes alike, so either every position
        // matches or none; the test checks none does for each byte value.
        const std::vector<unsigned char> data(kMax + 1, static_cast<unsigned char>(value));
        EXPECT_EQ(CalcSegmentSize<Hash>(data.data(), kMax + 1), kMax) << "byte " << value;
    }
    for (const unsigned char value : {0x00, 0x5A, 0xFF}) {
        const std::vector<uint32_t> sizes = Segments(std::vector<unsigned char>(kBlock, value));
        EXPECT_EQ(sizes, std::vector<uint32_t>(256, kMax)) << "byte " << int(value);
    }
}

TEST_F(SegmentationTest, RandomBlockCutsAboutEveryFourKiB)
{
    // Random bytes match the 11-bit pattern about once per 2048 positions, so a segment averages
    // about 2048 + 2048 bytes and the block about 1024 segments.
    const std::vector<uint32_t> sizes = Segments(RandomBytes(kBlock, 4));
    uint64_t total = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        total += sizes[i];
        EXPECT_LE(sizes[i], kMax);
        // Only the last segment may be shorter than kMin, being the rest of the block.
        if (i + 1 < sizes.size()) {
            EXPECT_GE(sizes[i], kMin);
        }
    }
    EXPECT_EQ(total, kBlock);
    EXPECT_GT(sizes.size(), 800U);
    EXPECT_LT(sizes.size(), 1300U);
}

}  // namespace
}  // namespace Dedupe
