/*
 * Pins the name hash and the jump slots for a fixed name. It then checks the slot tables
 * InitBucketsMgr builds across weights, free counts and sizes, including the ones it refuses.
 * Last, it shows that appending a bucket keeps every name whose new slot lies among the old slots
 * on its old bucket.
 */
#include "buckets_manager.h"

#include "snap_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using BucketsManagerTest = SnapFixture;

// Expands (value, count) runs: {{7, 5}, {2, 3}} gives five 7s followed by three 2s.
std::vector<uint8_t> Repeat(std::initializer_list<std::pair<uint8_t, size_t>> runs)
{
    std::vector<uint8_t> slots;
    for (const auto& run : runs) {
        slots.insert(slots.end(), run.second, run.first);
    }
    return slots;
}

TEST_F(BucketsManagerTest, HashAndJump)
{
    EXPECT_EQ(BucketsManager::GenerateSHA1("abc"), 0x6A810647363E99A9ull);
    const struct {
        uint64_t slots;
        uint64_t expected;
    } cases[] = {{0, 0}, {1, 0}, {2, 1}, {4, 3}, {10, 8}, {100, 93}, {1000, 485}};
    for (const auto& c : cases) {
        EXPECT_EQ(BucketsManager::jumpConsistent("abc", c.slots), c.expected) << c.slots;
    }
}

TEST_F(BucketsManagerTest, SlotTable)
{
    const struct {
        const char* label;
        std::vector<BucketInfo> buckets;
        int64_t size;
        uint32_t weight;
        std::vector<uint8_t> slots;
    } cases[] = {
        {"weighted main", {{7, 1000}, {2, 250}}, 100, 50, Repeat({{7, 5}, {2, 3}})},
        {"full weight", {{7, 1000}, {2, 250}}, 100, 100, Repeat({{7, 10}, {2, 3}})},
        {"weight 0", {{7, 1000}, {2, 250}}, 100, 0, Repeat({{2, 3}})},
        {"weight 150", {{7, 1000}, {2, 250}}, 100, 150, Repeat({{7, 15}, {2, 3}})},
        {"nothing free", {{7, 1000}, {2, 0}, {3, 1}}, 100, 100, Repeat({{7, 10}, {3, 1}})},
        {"negative free count", {{7, 100}, {2, -500}}, 100, 100, Repeat({{7, 1}})},
        {"one bucket", {{7, 1000}}, 100, 100, {}},
        {"no bucket", {}, 100, 100, {}},
        {"size 0", {{7, 1000}, {2, 250}}, 0, 100, {}},
        {"negative size", {{7, 1000}, {2, 250}}, -1, 100, {}},
    };
    for (const auto& c : cases) {
        BucketsManager manager;
        manager.InitBucketsMgr("main", c.buckets, c.size, c.weight);
        EXPECT_EQ(manager.Slots(), c.slots) << c.label;
        // Only empty tables have a known answer; they must send every name to bucket 0.
        if (c.slots.empty()) {
            EXPECT_EQ(manager.GetBlockBucketId("abc"), 0) << c.label;
        }
    }
    // Logged only by the zero and negative size cases.
    EXPECT_TRUE(Logged("DEBUG", "BucketsManager", "virtual Bucket size is invalid"));
}

TEST_F(BucketsManagerTest, AppendingABucketMovesOnlyNamesThatLandOnItsSlots)
{
    InitLogger(INFO);  // ten thousand lookups
    BucketsManager before;
    before.InitBucketsMgr("main", {{0, 1000}, {1, 250}}, 100, 100);
    BucketsManager after;
    after.InitBucketsMgr("main", {{0, 1000}, {1, 250}, {2, 400}}, 100, 100);
    const uint64_t oldSlots = before.Slots().size();
    // Before: 1000 / 100 + ceil(250 / 100) = 10 + 3 = 13 slots. After, bucket 2 adds ceil(400 /
    // 100) = 4, for 17.
    ASSERT_EQ(oldSlots, 13u);
    ASSERT_EQ(after.Slots().size(), 17u);
    int moved = 0;
    for (int i = 0; i < 10000; ++i) {
        const std::string name = "snap_" + std::to_string(i) + "_disk/" + std::to_string(i * 7);
        const uint8_t old = before.GetBlockBucketId(name);
        const uint8_t now = after.GetBlockBucketId(name);
        EXPECT_EQ(old, before.GetBlockBucketId(name));  // the same answer every time
        // Slots 13 to 16 belong to the appended bucket 2. A name landing below 13 must keep its
        // old bucket, and any other name must now be on bucket 2.
        if (BucketsManager::jumpConsistent(name, after.Slots().size()) < oldSlots) {
            EXPECT_EQ(now, old) << name;
        } else {
            EXPECT_EQ(now, 2) << name;
            ++moved;
        }
    }
    // About 4 of 17 names move; all of them to the new bucket.
    EXPECT_GT(moved, 1800);
    EXPECT_LT(moved, 2900);
}

}  // namespace
