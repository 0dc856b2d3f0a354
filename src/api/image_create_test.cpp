// The steps of dvkCreateImage that need no storage: block counts, disk
// descriptions, the disk list and the space rule.
#include "image_create.h"

#include "api_test_util.h"
#include "block_format.h"

#include <boost/uuid/string_generator.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kBlock = kBlockSize;

// Zeroes the whole struct first, so every field after the id, including the reserved ones, starts
// as zero.
dvkDiskInfo Disk(const char* id, uint64_t size)
{
    dvkDiskInfo disk;
    memset(&disk, 0, sizeof(disk));
    strncpy(disk.diskUUID, id, sizeof(disk.diskUUID));
    disk.diskSize = size;
    return disk;
}

// Two valid ids differing only in their last digit; the tests also use kId1 twice to show repeated
// ids are accepted.
const char kId1[] = "0a1b2c3d-0000-4000-8000-000000000001";
const char kId2[] = "0a1b2c3d-0000-4000-8000-000000000002";

TEST(DiskBlockCountTest, RoundsUpToWholeBlocksWithoutWrapping)
{
    // The tail cases bracket the largest block boundary with 2^22-byte blocks. The largest size
    // minus kBlockSize plus one is exactly (2^42 - 1) blocks. One byte less leaves a remainder and
    // gives the same count. Anything above that boundary rounds to 2^42.
    const struct {
        uint64_t size;
        uint64_t blocks;
    } cases[] = {
        {0, 0},
        {1, 1},
        {10, 1},
        {kBlock, 1},
        {kBlock + 1, 2},
        {3 * kBlock, 3},
        // (size + 4194303) >> 22 would give 0 blocks for these.
        {kMax - 4194302, uint64_t{1} << 42},
        {kMax, uint64_t{1} << 42},
        {kMax - kBlock + 1, (uint64_t{1} << 42) - 1},
        {kMax - kBlock, (uint64_t{1} << 42) - 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DiskBlockCount(c.size), c.blocks) << c.size;
    }
}

// A braced upper-case id comes out lower-case without braces, and the size is kept exactly as
// given, even the largest value. The text is compact and ends in a newline.
TEST(DiskDescriptionTest, IsTheCompactTextWithTheCallersSize)
{
    const boost::uuids::uuid id = boost::uuids::string_generator()("{0A1B2C3D-0000-4000-8000-0000000000FF}");
    EXPECT_EQ(DiskDescription(id, 10),
              "{\"disk_id\":\"0a1b2c3d-0000-4000-8000-0000000000ff\",\"disk_name\":\"0a1b2c3d-0000-4000-8000-"
              "0000000000ff\",\"disk_size\":\"10\"}\n");
    EXPECT_EQ(DiskDescription(id, kMax),
              "{\"disk_id\":\"0a1b2c3d-0000-4000-8000-0000000000ff\",\"disk_name\":\"0a1b2c3d-0000-4000-8000-"
              "0000000000ff\",\"disk_size\":\"18446744073709551615\"}\n");
}

// Outputs persist across Parse calls. m_total starts at 5 to show that parseDiskInfo adds to the
// total instead of overwriting it.
class ParseDiskInfoTest : public LogFixture {
protected:
    int Parse(const std::vector<dvkDiskInfo>& disks)
    {
        return parseDiskInfo(disks.data(), static_cast<unsigned int>(disks.size()), m_list, m_texts, m_total);
    }

    std::list<DiskInfo> m_list;
    std::list<std::string> m_texts;
    uint64_t m_total = 5;  // added to, never reset
};

// Sizes 10, kBlockSize + 1 and 0 round to 1, 2 and 0 blocks, so the total grows by 3 blocks. The
// descriptions keep the raw sizes.
TEST_F(ParseDiskInfoTest, KeepsInputOrderAndAddsWholeBlocks)
{
    ASSERT_EQ(Parse({Disk(kId2, 10), Disk(kId1, kBlock + 1), Disk(kId1, 0)}), 0);
    EXPECT_EQ(m_total, 5 + 3 * kBlock);
    ASSERT_EQ(m_list.size(), 3u);
    const boost::uuids::string_generator parse;
    const std::vector<std::pair<uint64_t, boost::uuids::uuid>> expected = {
        {1, parse(kId2)}, {2, parse(kId1)}, {0, parse(kId1)}};
    size_t i = 0;
    for (const DiskInfo& disk : m_list) {
        EXPECT_EQ(disk._GetNumBlock(), expected[i].first) << i;
        EXPECT_EQ(disk._GetId(), expected[i].second) << i;
        ++i;
    }
    EXPECT_EQ(m_texts, (std::list<std::string>{DiskDescription(parse(kId2), 10),
                                               DiskDescription(parse(kId1), kBlock + 1),
                                               DiskDescription(parse(kId1), 0)}));
}

// The bad id is tried first, middle and last; even when it is last, nothing was appended and the
// total is still 5.
TEST_F(ParseDiskInfoTest, AnyBadIdRefusesTheWholeList)
{
    for (const size_t bad : {0, 1, 2}) {
        std::vector<dvkDiskInfo> disks = {Disk(kId1, 10), Disk(kId2, 10), Disk(kId1, 10)};
        disks[bad] = Disk("not-a-uuid", 10);
        EXPECT_EQ(Parse(disks), EC_VADOZU_INVALID_PARAMETER) << bad;
        EXPECT_TRUE(m_list.empty());
        EXPECT_TRUE(m_texts.empty());
        EXPECT_EQ(m_total, 5u);
    }
    EXPECT_TRUE(HasLine(NewRecords(), "ERR", "the diskCounts is not same as the diskInfo", 0));
}

TEST_F(ParseDiskInfoTest, IdFillingItsWholeFieldIsReadNoFurther)
{
    // 37 characters without a terminator: an opening brace and the id. Read
    // on into the next field, the closing brace there would make it valid.
    dvkDiskInfo disk;
    memset(&disk, 0, sizeof(disk));
    memcpy(disk.diskUUID, "{0a1b2c3d-0000-4000-8000-000000000001", 37);
    disk.reserved2[0] = '}';
    EXPECT_EQ(parseDiskInfo(&disk, 1, m_list, m_texts, m_total), EC_VADOZU_INVALID_PARAMETER);
    // The same id with its brace inside the field is accepted.
    memcpy(disk.diskUUID, "0a1b2c3d-0000-4000-8000-000000000001", 37);
    EXPECT_EQ(parseDiskInfo(&disk, 1, m_list, m_texts, m_total), 0);
}

TEST_F(ParseDiskInfoTest, NeedBeyondTwoToTheSixtyFourIsNoSpace)
{
    // One disk alone needs 2^64 bytes; two disks of 2^63 together do.
    EXPECT_EQ(Parse({Disk(kId1, kMax)}), EC_VADOZU_NO_ENOUGH_SPACE);
    // Each 2^63-byte disk is exactly 2^41 blocks; the second addition reaches 2^64 and overflows.
    EXPECT_EQ(Parse({Disk(kId1, uint64_t{1} << 63), Disk(kId2, uint64_t{1} << 63)}), EC_VADOZU_NO_ENOUGH_SPACE);
    // Both refusals leave the lists empty and the total at its earlier 5.
    EXPECT_TRUE(m_list.empty());
    EXPECT_EQ(m_total, 5u);
    // Just below: the sum is exact.
    m_total = 0;
    // With the total reset to 0, 2^63 + 2^63 - 2^22 = 2^64 - 2^22, which fits exactly.
    EXPECT_EQ(Parse({Disk(kId1, uint64_t{1} << 63), Disk(kId2, (uint64_t{1} << 63) - kBlock)}), 0);
    EXPECT_EQ(m_total, kMax - kBlock + 1);
}

// Worked cases: capacity 1000 at 1% reserves 10, so 510 is needed for 500. With 100%, 1000 is
// reserved, so even 1 more exceeds 1000. At the largest capacity and 100%, the reserve plus a need
// near the maximum wraps. A percent of -1 with capacity 10000 overflows the product.
TEST(SpaceRuleTest, AvailableMustCoverReserveAndNeed)
{
    const struct {
        const char* label;
        uint64_t capacity;
        uint64_t available;
        int percent;
        uint64_t needed;
        bool room;
    } cases[] = {
        {"no reserve, exactly enough", 1000, 500, 0, 500, true},
        {"no reserve, one short", 1000, 499, 0, 500, false},
        {"reserve plus need exactly", 1000, 510, 1, 500, true},
        {"reserve plus need one short", 1000, 509, 1, 500, false},
        {"remainder of capacity/100 dropped", 1099, 510, 1, 500, true},
        {"capacity below 100 reserves nothing", 99, 8, 100, 8, true},
        {"whole capacity reserved", 1000, 1000, 100, 1, false},
        {"nothing needed", 1000, 10, 1, 0, true},
        {"reserve plus need wraps", kMax, kMax, 100, kMax - 10, false},
        {"need alone beyond available", kMax, kMax - 1, 0, kMax, false},
        {"negative percent never passes", 10000, kMax, -1, 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HasRoomFor(c.capacity, c.available, c.percent, c.needed), c.room) << c.label;
    }
}

}  // namespace
