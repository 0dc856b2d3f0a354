// Block ids, the segmentation of a block with and without a hint block, and
// the sampling of its fingerprints. UseCleanRange is read once per process:
// every test runs in a process of its own.
#include "block_format.h"
#include "dedupe_block.h"
#include "dedupe_segmentation.h"

#include "crc32.h"
#include "dedupe_test_util.h"
#include "task_err_message.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Dedupe {
namespace {

// SHA-1 straight from OpenSSL.
std::string Sha1(const void* data, size_t size)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(data, size, digest, &length, EVP_sha1(), nullptr), 1);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string Hex(const void* bytes, size_t size)
{
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof(pair), "%02x", static_cast<const unsigned char*>(bytes)[i]);
        text += pair;
    }
    return text;
}

// A record as text, so that a mismatch shows which field differs.
std::string Describe(const SegmentMD& seg)
{
    return std::to_string(seg.offset) + "+" + std::to_string(seg.size) + " c" + std::to_string(seg.containerId) +
           " " + Hex(seg.H, sizeof(seg.H)) + " r" + std::to_string(seg.reserved);
}

std::vector<std::string> Describe(const std::vector<SegmentMD>& segs)
{
    std::vector<std::string> texts;
    for (const SegmentMD& seg : segs) {
        texts.push_back(Describe(seg));
    }
    return texts;
}

std::vector<SegmentMD> SegmentsOf(const Block& block)
{
    return std::vector<SegmentMD>(block.m_pSegmentMds.get(), block.m_pSegmentMds.get() + block.m_header.segmentIndex);
}

// The block cut segment after segment from `from` on and each segment
// hashed: what a segmentation without a hint gives.
std::vector<SegmentMD> ReferenceCut(const std::vector<unsigned char>& data, uint32_t from = 0)
{
    std::vector<SegmentMD> segs;
    const uint32_t size = static_cast<uint32_t>(data.size());
    for (uint32_t offset = from; offset < size;) {
        SegmentMD seg;
        seg.offset = offset;
        seg.size = CalcSegmentSize<CyclicPolynomialOptimized>(data.data() + offset, size - offset);
        const std::string digest = Sha1(data.data() + offset, seg.size);
        std::memcpy(seg.H, digest.data(), sizeof(seg.H));
        segs.push_back(seg);
        offset += seg.size;
    }
    return segs;
}

// A hint block whose records lie at `layout`'s places but carry fingerprints
// and container ids of their own, so that a record taken over shows. Only
// the first `count` are in use; the records after them are filled alike, so
// that one read beyond the count shows too.
std::unique_ptr<Block> MarkedHint(const std::vector<SegmentMD>& layout, uint32_t count)
{
    auto hint = std::make_unique<Block>();
    for (uint32_t i = 0; i < layout.size(); ++i) {
        SegmentMD& seg = hint->m_pSegmentMds[i];
        seg = layout[i];
        std::memset(seg.H, 0xEE, sizeof(seg.H));
        seg.H[0] = static_cast<char>(i);
        seg.containerId = 0x100 + i;
    }
    hint->m_header.segmentIndex = static_cast<int32_t>(count);
    return hint;
}

// A record of the hint as it is taken over: placed anew.
SegmentMD TakenOver(const Block& hint, uint32_t i)
{
    SegmentMD seg = hint.m_pSegmentMds[i];
    seg.containerId = NullContainerId;
    return seg;
}

class SegmentBlockTest : public BlockStoreFixture {
protected:
    // Segments `data` into a fresh block with the hint and ranges given.
    std::vector<SegmentMD> Segment(const std::vector<unsigned char>& data, Block* hint, const CleanRanges& ranges)
    {
        Block block;
        std::vector<unsigned char> copy = data;
        EXPECT_EQ(block.SegmentBlock(copy.data(), static_cast<uint32_t>(copy.size()), hint, ranges),
                  ENGINE_STATUS_SUCCESS);
        EXPECT_EQ(block.m_header.blockCrc, TXC::Crc32(data.data(), data.size()));
        EXPECT_EQ(block.m_header.blockSize, data.size());
        return SegmentsOf(block);
    }
};

TEST_F(SegmentBlockTest, BlockIdIsTheSha1OfTheNameUpToItsNul)
{
    Start();
    const std::string path = "3f6e2b1a-0000-4000-8000-000000000001_snap/disk_0000000000000007";
    const struct {
        std::string name;
        std::string hashed;
    } cases[] = {
        {"abc", "abc"},
        {"", ""},
        {std::string("ab\0cd", 5), "ab"},
        {path, path},
    };
    for (const auto& c : cases) {
        BlockId id;
        CalcBlockId(c.name, id);
        EXPECT_EQ(std::string(id.m_id, BlockId::kSize), Sha1(c.hashed.data(), c.hashed.size())) << c.hashed;
    }
    BlockId abc;
    CalcBlockId("abc", abc);
    EXPECT_EQ(Hex(abc.m_id, BlockId::kSize), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_TRUE(Logged("DEBUG", "DedupeSS", "id = " + abc.ToString() + ", name = abc"));
}

// With UseCleanRange 0 a hint changes nothing: the block is cut and hashed
// segment after segment.
TEST_F(SegmentBlockTest, WithoutCleanRangesEverySegmentIsCut)
{
    Start("UseCleanRange=0\n");
    const std::vector<unsigned char> data = RandomBytes(kBlockSize, 11);
    const std::vector<SegmentMD> reference = ReferenceCut(data);
    const std::unique_ptr<Block> hint = MarkedHint(reference, static_cast<uint32_t>(reference.size()));
    const CleanRanges whole{{0, kBlockSize}};

    EXPECT_EQ(Describe(Segment(data, nullptr, {})), Describe(reference));
    EXPECT_EQ(Describe(Segment(data, hint.get(), whole)), Describe(reference));
}

// Which segments are taken over from the hint block: those that start where
// a hint record starts and end inside the same clean range. The hint's
// records lie where the cuts of the data lie, with fingerprints of their own.
TEST_F(SegmentBlockTest, HintSegmentsInsideCleanRangesAreTakenOver)
{
    Start("UseCleanRange=1\n");
    const std::vector<unsigned char> data = RandomBytes(65536, 12);
    const uint32_t size = static_cast<uint32_t>(data.size());
    const std::vector<SegmentMD> cuts = ReferenceCut(data);
    ASSERT_GT(cuts.size(), 8U);
    const auto start = [&](size_t i) { return cuts[i].offset; };
    const auto end = [&](size_t i) { return cuts[i].offset + cuts[i].size; };
    const uint32_t all = static_cast<uint32_t>(cuts.size());

    const struct {
        const char* label;
        bool withHint;
        uint32_t hintCount;
        CleanRanges ranges;
        std::function<bool(size_t)> takenOver;
    } cases[] = {
        {"no hint block", false, all, {{0, size}}, [](size_t) { return false; }},
        {"no clean range", true, all, {}, [](size_t) { return false; }},
        {"whole block clean", true, all, {{0, size}}, [](size_t) { return true; }},
        {"range ends inside segment 2", true, all, {{0, start(2) + cuts[2].size / 2}},
         [](size_t i) { return i < 2; }},
        {"range ends one byte short of segment 2's end", true, all, {{0, end(2) - 1}},
         [](size_t i) { return i < 2; }},
        {"range ends on segment 2's end", true, all, {{0, end(2)}}, [](size_t i) { return i <= 2; }},
        {"range starts one byte into segment 1", true, all, {{start(1) + 1, size - start(1) - 1}},
         [](size_t i) { return i >= 2; }},
        {"segment 3 alone, exactly", true, all, {{start(3), cuts[3].size}}, [](size_t i) { return i == 3; }},
        {"two ranges leave segment 3 out", true, all, {{0, end(2)}, {start(4), size - start(4)}},
         [](size_t i) { return i != 3; }},
        {"two ranges touching on a cut", true, all, {{0, end(2)}, {start(3), size - start(3)}},
         [](size_t) { return true; }},
        {"two touching ranges split segment 3", true, all,
         {{0, start(3) + 10}, {start(3) + 10, size - start(3) - 10}}, [](size_t i) { return i != 3; }},
        {"hint ends after 3 records", true, 3, {{0, size}}, [](size_t i) { return i < 3; }},
        {"hint without records", true, 0, {{0, size}}, [](size_t) { return false; }},
    };
    for (const auto& c : cases) {
        const std::unique_ptr<Block> hint = MarkedHint(cuts, c.hintCount);
        std::vector<SegmentMD> expected;
        for (uint32_t i = 0; i < cuts.size(); ++i) {
            expected.push_back(c.takenOver(i) ? TakenOver(*hint, i) : cuts[i]);
        }
        EXPECT_EQ(Describe(Segment(data, c.withHint ? hint.get() : nullptr, c.ranges)), Describe(expected))
            << c.label;
    }
}

// After a taken-over segment the cutting goes on from its end; a hint record
// longer than the rest of the block, or of no bytes, is not taken.
TEST_F(SegmentBlockTest, CuttingResumesAtTheEndOfATakenOverSegment)
{
    Start("UseCleanRange=1\n");
    const std::vector<unsigned char> data = RandomBytes(40000, 13);
    SegmentMD first;
    first.size = 10000;
    const std::unique_ptr<Block> hint = MarkedHint({first}, 1);

    std::vector<SegmentMD> expected = {TakenOver(*hint, 0)};
    for (const SegmentMD& seg : ReferenceCut(data, 10000)) {
        expected.push_back(seg);
    }
    EXPECT_EQ(Describe(Segment(data, hint.get(), {{0, 40000}})), Describe(expected));

    const std::vector<unsigned char> shorter(data.begin(), data.begin() + 9999);
    EXPECT_EQ(Describe(Segment(shorter, hint.get(), {{0, 40000}})), Describe(ReferenceCut(shorter)));

    // A damaged hint record of no bytes would never move the cut forward.
    SegmentMD empty;
    const std::unique_ptr<Block> emptyHint = MarkedHint({empty}, 1);
    EXPECT_EQ(Describe(Segment(data, emptyHint.get(), {{0, 40000}})), Describe(ReferenceCut(data)));
}

// A segment list of chosen offsets and fingerprint prefixes, taken over
// whole from a hint block; fingerprint bytes 8 to 11 hold the segment's
// index, so that each sample tells which segment it came from.
struct SamplingCase {
    const char* label;
    std::vector<uint32_t> sizes;
    std::vector<std::string> prefixes;  // 8 bytes each
    std::vector<uint32_t> chosen;       // per slot
};

TEST_F(SegmentBlockTest, EachSlotSamplesItsGreatestFingerprintPrefix)
{
    Start("UseCleanRange=1\n");  // four slots
    const std::vector<uint32_t> eight(8, 500);  // offsets 0, 500, ..., 3500 of a 4000-byte block
    const std::string same("SAMEPREF", 8);
    const SamplingCase cases[] = {
        // Slots of 1000 bytes: (0..1000] holds the segments at 0, 500 and 1000,
        // then (1000..2000] those at 1500 and 2000, and so on.
        {"a segment on a boundary belongs to the slot before it",
         eight,
         {"A0000000", "B0000000", "C0000000", "B0000000", "C0000000", "Z0000000", "A0000000", "A0000000"},
         {2, 4, 5, 7}},
        {"equal prefixes keep the earlier segment",
         eight,
         {same, same, same, same, same, same, same, same},
         {0, 3, 5, 7}},
        {"a first byte of 0 never wins, and two of them compare equal",
         eight,
         {std::string("\0zzzzzzz", 8), std::string("\x01" "aaaaaaa", 8),
          std::string("\0\xff\xff\xff\xff\xff\xff\xff", 8), std::string("\0a000000", 8),
          std::string("\0b000000", 8), "A0000000", "A0000000", "A0000000"},
         {1, 3, 5, 7}},
        {"a prefix ends at the first byte both have 0",
         eight,
         {std::string("AB\0aaaaa", 8), std::string("AB\0zzzzz", 8), "A0000000", "M0000000",
          std::string("M\0\0\0\0\0\0\0", 8), "A0000000", "A0000000", "A0000000"},
         {0, 3, 5, 7}},
        {"bytes compare unsigned",
         eight,
         {"\x7f" "0000000", "\x80" "0000000", "\x01" "0000000", same, same, same, same, same},
         {1, 3, 5, 7}},
        {"a short block repeats its last sample",
         {500, 500, 500},  // slots of 375 bytes: 0, then 500, then 1000
         {"A0000000", "B0000000", "C0000000"},
         {0, 1, 2, 2}},
        {"a segment past the last slot counts to the last slot",
         {500, 500, 500, 500, 500, 500, 500, 500, 1, 2},  // 4003 bytes, slots of 1000
         {same, same, same, same, same, same, same, "A0000000", "B0000000", "Z0000000"},
         {0, 3, 5, 9}},
    };
    for (const SamplingCase& c : cases) {
        ASSERT_EQ(c.sizes.size(), c.prefixes.size()) << c.label;
        std::vector<SegmentMD> layout;
        uint32_t size = 0;
        for (uint32_t i = 0; i < c.sizes.size(); ++i) {
            SegmentMD seg;
            seg.offset = size;
            seg.size = c.sizes[i];
            std::memcpy(seg.H, c.prefixes[i].data(), 8);
            std::memcpy(seg.H + 8, &i, sizeof(i));
            layout.push_back(seg);
            size += seg.size;
        }
        auto hint = std::make_unique<Block>();
        std::copy(layout.begin(), layout.end(), hint->m_pSegmentMds.get());
        hint->m_header.segmentIndex = static_cast<int32_t>(layout.size());

        std::vector<unsigned char> data(size, 0x5A);
        Block block;
        ASSERT_EQ(block.SegmentBlock(data.data(), size, hint.get(), {{0, size}}), ENGINE_STATUS_SUCCESS) << c.label;
        ASSERT_EQ(block.m_header.segmentIndex, static_cast<int32_t>(layout.size())) << c.label;
        for (uint32_t k = 0; k < 4; ++k) {
            uint64_t expected = 0;
            std::memcpy(&expected, layout[c.chosen[k]].H + 4, sizeof(expected));
            EXPECT_EQ(block.m_pIndexHs[k], expected) << c.label << ", slot " << k;
        }
    }
}

// A block never holds more segment records than it has room for: one that
// would need more is refused, with the records that fit kept.
TEST_F(SegmentBlockTest, SegmentRecordsNeverExceedTheBlocksRoom)
{
    Start("UseCleanRange=1\n");
    // 2048 hint records of one byte each, then the rest of a 4096-byte block.
    std::vector<SegmentMD> oneByte(2048);
    for (uint32_t i = 0; i < oneByte.size(); ++i) {
        oneByte[i].offset = i;
        oneByte[i].size = 1;
    }
    const std::unique_ptr<Block> tinyHint = MarkedHint(oneByte, 2048);
    const struct {
        const char* label;
        uint32_t segmentMinSize;  // kBlockSize / it records of room
        uint32_t size;
        Block* hint;
        EngineRetCode expected;
        int32_t records;
    } cases[] = {
        {"a hint of short segments", 2048, 4096, tinyHint.get(), DEDUPE_GENERAL_ERROR, 2048},
        {"cut segments filling the room", 16384, kBlockSize, nullptr, ENGINE_STATUS_SUCCESS, 256},
        {"one byte more than the room holds", 16384, kBlockSize + 1, nullptr, DEDUPE_GENERAL_ERROR, 256},
    };
    for (const auto& c : cases) {
        const auto params = MakeParams(4, 4, c.segmentMinSize);
        Block block(params.get());
        std::vector<unsigned char> data(c.size, 0x33);  // never cut by the hash: 16384-byte segments
        EXPECT_EQ(block.SegmentBlock(data.data(), c.size, c.hint, {{0, c.size}}), c.expected)
            << c.label;
        EXPECT_EQ(block.m_header.segmentIndex, c.records) << c.label;
    }
    EXPECT_TRUE(Logged("ERR", "DedupeSS", " too many segments, nSegmentMD=2048"));
}

}  // namespace
}  // namespace Dedupe
