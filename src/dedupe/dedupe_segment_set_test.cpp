// The index of a container's entries against a std::map keyed by (size,
// fingerprint): the same answers for inserts, bulk loads and look-ups.
#include "dedupe_segment_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace Dedupe {
namespace {

// `count` entries drawn from `distinct` different (size, H): few sizes, and
// fingerprints that differ in their first byte and their last five, so
// that ties on size and on leading bytes are common.
std::vector<ContainerMdSegment> Entries(uint32_t count, uint32_t distinct, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<ContainerMdSegment> entries(count);
    for (ContainerMdSegment& entry : entries) {
        const uint32_t key = random() % distinct;
        entry.size = 2048 + key % 3;
        entry.H[0] = static_cast<char>(key % 5 == 0 ? 0x80 + key % 7 : key % 7);
        std::memcpy(entry.H + 15, &key, sizeof key);
    }
    return entries;
}

using Reference = std::map<std::pair<uint32_t, std::string>, ContainerMdSegment*>;

std::pair<uint32_t, std::string> KeyOf(const ContainerMdSegment& entry)
{
    return {entry.size, std::string(entry.H, sizeof(entry.H))};
}

// Every entry of `entries` is found exactly where the reference finds it.
void ExpectSameLookups(const SegmentSet& set, const Reference& reference, std::vector<ContainerMdSegment>& entries)
{
    ASSERT_EQ(set.size(), reference.size());
    for (ContainerMdSegment& entry : entries) {
        const auto found = reference.find(KeyOf(entry));
        EXPECT_EQ(set.find(entry.size, entry.H), found != reference.end() ? found->second : nullptr);
    }
    ContainerMdSegment absent;
    absent.size = 1;
    EXPECT_EQ(set.find(absent.size, absent.H), nullptr);
}

TEST(SegmentSetTest, AgreesWithAMapBySizeAndFingerprint)
{
    const struct {
        uint32_t count;
        uint32_t distinct;  // about this many different segments
    } cases[] = {{0, 1}, {1, 1}, {2, 1}, {300, 100000}, {300, 40}, {2048, 1000000}, {2048, 600}};
    for (const auto& test : cases) {
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(testing::Message() << test.count << " entries, " << test.distinct << " keys, seed " << seed);
            std::vector<ContainerMdSegment> entries = Entries(test.count, test.distinct, seed);

            // One by one: the same entries are refused.
            SegmentSet inserted;
            Reference reference;
            int64_t firstRefused = -1;
            for (uint32_t i = 0; i < test.count; ++i) {
                const bool added = reference.emplace(KeyOf(entries[i]), &entries[i]).second;
                EXPECT_EQ(inserted.insert(&entries[i]), added) << "entry " << i;
                if (!added && firstRefused < 0) {
                    firstRefused = i;
                }
            }
            ExpectSameLookups(inserted, reference, entries);

            // In one load: the first entry an insertion in order refuses,
            // or all of them.
            SegmentSet loaded;
            EXPECT_EQ(loaded.assign(entries.data(), test.count), firstRefused);
            if (firstRefused < 0) {
                ExpectSameLookups(loaded, reference, entries);
            } else {
                EXPECT_EQ(loaded.size(), 0U);
            }
        }
    }
}

TEST(SegmentSetTest, LoadReplacesAndClearEmpties)
{
    std::vector<ContainerMdSegment> entries = Entries(64, 1000000, 7);
    SegmentSet set;
    ASSERT_EQ(set.assign(entries.data(), 64), -1);
    ASSERT_EQ(set.assign(entries.data() + 32, 32), -1);
    EXPECT_EQ(set.size(), 32U);
    EXPECT_EQ(set.find(entries[0].size, entries[0].H), nullptr);
    EXPECT_EQ(set.find(entries[40].size, entries[40].H), &entries[40]);
    set.clear();
    EXPECT_EQ(set.size(), 0U);
    EXPECT_EQ(set.find(entries[40].size, entries[40].H), nullptr);
    EXPECT_TRUE(set.insert(&entries[40]));
    EXPECT_EQ(set.find(entries[40].size, entries[40].H), &entries[40]);
}

}  // namespace
}  // namespace Dedupe
