// The segment operations of an open container: references, limits and reads.
#include "dedupe_container.h"

#include "dedupe_configured_test_util.h"
#include "dedupe_container_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace Dedupe {
namespace {

using SegmentsTest = ContainerFixture;

// One operation of a sequence and the container after it.
struct Step {
    // MAX_COUNT and NO_DELETED_SPACE set a field directly instead of calling the container, so
    // their expected code is the initial success value.
    enum Op { ADD, INC, DEL, MAX_COUNT, NO_DELETED_SPACE } op;
    // The two sizes differ, so the check loop below can find a segment's entry by size alone.
    char segment;  // 'a' (1000 bytes) or 'b' (2000 bytes)
    EngineRetCode code;
    bool deduped;          // ADD only
    uint32_t refCount;     // of the segment afterwards (none: 0)
    uint32_t deletedSpace;
    uint32_t dataSize;
    uint32_t entries;
};

TEST_F(SegmentsTest, ReferenceCounting)
{
    const std::vector<char> block = MixedBlock();
    // Random bytes, so that stored sizes equal segment sizes.
    const std::map<char, SegmentMD> segments = {{'a', SegmentOf(block, 65536, 1000)},
                                                {'b', SegmentOf(block, 70000, 2000)}};
    // Each case starts from a new container, and a step's numbers describe the state after it.
    // Adding a and then b gives dataSize 3000 with 2 entries. Dropping a's last reference then
    // moves its 1000 bytes into deletedSpace without shrinking dataSize.
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"same segment twice",
         {{Step::ADD, 'a', ENGINE_STATUS_SUCCESS, false, 1, 0, 1000, 1},
          {Step::ADD, 'a', ENGINE_STATUS_SUCCESS, true, 2, 0, 1000, 1}}},
        {"last reference dropped, then added again",
         {{Step::ADD, 'a', ENGINE_STATUS_SUCCESS, false, 1, 0, 1000, 1},
          {Step::ADD, 'b', ENGINE_STATUS_SUCCESS, false, 1, 0, 3000, 2},
          {Step::DEL, 'a', ENGINE_STATUS_SUCCESS, false, 0, 1000, 3000, 2},
          {Step::ADD, 'a', ENGINE_STATUS_SUCCESS, true, 1, 0, 3000, 2},
          {Step::DEL, 'b', ENGINE_STATUS_SUCCESS, false, 0, 2000, 3000, 2},
          {Step::INC, 'b', ENGINE_STATUS_SUCCESS, false, 1, 0, 3000, 2}}},
        {"dead entry deleted again",
         {{Step::ADD, 'a', ENGINE_STATUS_SUCCESS, false, 1, 0, 1000, 1},
          {Step::DEL, 'a', ENGINE_STATUS_SUCCESS, false, 0, 1000, 1000, 1},
          {Step::DEL, 'a', DEDUPE_H_NOT_FOUND, false, 0, 1000, 1000, 1}}},
        {"segment not stored here",
         {{Step::ADD, 'a', ENGINE_STATUS_SUCCESS, false, 1, 0, 1000, 1},
          {Step::DEL, 'b', DEDUPE_H_NOT_FOUND, false, 0, 0, 1000, 1},
          {Step::INC, 'b', DEDUPE_H_NOT_FOUND, false, 0, 0, 1000, 1}}},
        {"count at its maximum does not wrap",
         {{Step::ADD, 'a', ENGINE_STATUS_SUCCESS, false, 1, 0, 1000, 1},
          {Step::MAX_COUNT, 'a', ENGINE_STATUS_SUCCESS, false, 4294967295U, 0, 1000, 1},
          {Step::INC, 'a', DEDUPE_H_NOT_FOUND, false, 4294967295U, 0, 1000, 1},
          {Step::ADD, 'a', DEDUPE_GENERAL_ERROR, false, 4294967295U, 0, 1000, 1},
          {Step::DEL, 'a', ENGINE_STATUS_SUCCESS, false, 4294967294U, 0, 1000, 1}}},
        {"dead entry larger than the dead space",
         {{Step::ADD, 'a', ENGINE_STATUS_SUCCESS, false, 1, 0, 1000, 1},
          {Step::DEL, 'a', ENGINE_STATUS_SUCCESS, false, 0, 1000, 1000, 1},
          {Step::NO_DELETED_SPACE, 'a', ENGINE_STATUS_SUCCESS, false, 0, 0, 1000, 1},
          {Step::INC, 'a', DEDUPE_H_NOT_FOUND, false, 0, 0, 1000, 1},
          {Step::ADD, 'a', DEDUPE_GENERAL_ERROR, false, 0, 0, 1000, 1},
          {Step::ADD, 'b', ENGINE_STATUS_SUCCESS, false, 1, 0, 3000, 2}}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto container = NewContainer();
        for (size_t i = 0; i < test.steps.size(); ++i) {
            const Step& step = test.steps[i];
            SCOPED_TRACE(i);
            SegmentMD segment = segments.at(step.segment);
            EngineRetCode code = ENGINE_STATUS_SUCCESS;
            // deduped starts as the opposite of the expected value and stored starts as 12345. The
            // checks therefore prove that AddSegment wrote both on every path.
            bool deduped = !step.deduped;
            uint32_t stored = 12345;
            switch (step.op) {
            case Step::ADD:
                code = container->AddSegment(block.data(), segment, deduped, stored, false);
                EXPECT_EQ(deduped, step.deduped);
                // Compression is off, so a newly stored segment keeps its raw size. A dedup hit or
                // a failure reports 0.
                EXPECT_EQ(stored, code == ENGINE_STATUS_SUCCESS && !deduped ? segment.size : 0U);
                // The record names this container only on success. Otherwise it keeps the null id
                // it came with.
                EXPECT_EQ(segment.containerId, code == ENGINE_STATUS_SUCCESS ? kId : NullContainerId);
                break;
            case Step::INC:
                code = container->IncRefCount(segment.size, segment.H);
                break;
            case Step::DEL:
                code = container->DeleteSegment(segment);
                break;
            case Step::MAX_COUNT:
                // Entry 0 is segment a in the case that uses this step. At the maximum, INC is
                // refused, and ADD falls through to storing a copy that the index rejects, giving
                // DEDUPE_GENERAL_ERROR with 1 entry. DEL still lowers the count to 4294967294.
                container->m_segments[0].refCount = 4294967295U;
                break;
            case Step::NO_DELETED_SPACE:
                // With no dead space recorded, reviving a would wrap deletedSpace, so INC is
                // refused and ADD fails at the index. b then still lands at offset 1000, showing
                // the failed add left dataSize, the data end and the entries untouched.
                container->m_header.deletedSpace = 0;
                break;
            }
            EXPECT_EQ(code, step.code);
            uint32_t refCount = 0;
            bool present = false;
            // Only used entries are scanned. A dead entry still counts as present, matching what
            // Contains answers.
            for (uint32_t e = 0; e < container->m_header.segmentIndex; ++e) {
                if (container->m_segments[e].size == segment.size) {
                    refCount = container->m_segments[e].refCount;
                    present = true;
                }
            }
            EXPECT_EQ(refCount, step.refCount);
            EXPECT_EQ(container->Contains(segment.size, segment.H), present);
            EXPECT_EQ(container->m_header.deletedSpace, step.deletedSpace);
            EXPECT_EQ(container->m_header.dataSize, step.dataSize);
            // The container is new, so its data end equals dataSize after every step.
            EXPECT_EQ(container->m_dataFileOffset, step.dataSize);
            EXPECT_EQ(container->m_header.segmentIndex, step.entries);
            // The index and the table stay the same size, so a refused insert added nothing to
            // either.
            EXPECT_EQ(container->m_set.size(), step.entries);
        }
    }
    EXPECT_TRUE(Logged("WARN", kModule, " Container H ref count is zero.container id 31 H:"));
    EXPECT_TRUE(Logged("WARN", kModule, " Container H not found.container id 31 H:"));
    // The insert failure is logged with the header as it was before anything advanced: 1000 data
    // bytes, index 1, and a table capacity of 2048.
    EXPECT_TRUE(Logged("ERR", kModule, " m_set.insert failed, cId=31, dSize=1000, dSpace=0, i=1, n=2048"));
}

TEST_F(SegmentsTest, SegmentFillingTheRoomLeftIsStored)
{
    const std::vector<char> block = MixedBlock();
    // Random bytes that do not compress take all but 1000 bytes.
    std::vector<char> source(kBlockSize + 2000);
    std::copy(block.begin(), block.end(), source.begin() + 1000);
    // source holds 1000 zeros, then the block, then zeros. big is kBlockSize - 1000 random bytes
    // that do not shrink, leaving room of 1000 under a limit of one block.
    SegmentMD big = SegmentOf(source, 1000, kBlockSize - 1000);
    // Zeros at the start, which compress well.
    SegmentMD oneMore = SegmentOf(source, 0, 1001);
    // fits is 1000 zeros, exactly the room by raw size, so it is stored in compressed form.
    SegmentMD fits = SegmentOf(std::vector<char>(1000), 0, 1000);
    const auto container = NewContainer();
    bool deduped = false;
    uint32_t stored = 0;
    ASSERT_EQ(container->AddSegment(source.data(), big, deduped, stored, true), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(container->GetSizeLeftToWrite(), 1000U);

    // The raw size must fit, whatever compression would make of it.
    EXPECT_EQ(container->AddSegment(source.data(), oneMore, deduped, stored, true), DEDUPE_CONTAINER_FULL);
    EXPECT_FALSE(deduped);
    EXPECT_EQ(stored, 0U);
    EXPECT_TRUE(Logged("DEBUG", kModule, "container is full"));
    // Refused for its raw size before any compression was tried.
    EXPECT_FALSE(Logged("DEBUG", kModule, "compress failed"));
    ASSERT_EQ(container->AddSegment(source.data(), fits, deduped, stored, true), ENGINE_STATUS_SUCCESS);
    EXPECT_GT(stored, 0U);
    EXPECT_EQ(container->GetSizeLeftToWrite(), 1000U - stored);

    // A stored segment still takes a reference in a full container.
    container->m_dataFileOffset = kBlockSize + 1;
    // A data end past the limit clamps room to 0. oneMore, never stored, is refused, while big,
    // already stored, takes a second reference.
    EXPECT_EQ(container->GetSizeLeftToWrite(), 0U);
    EXPECT_EQ(container->AddSegment(source.data(), oneMore, deduped, stored, true), DEDUPE_CONTAINER_FULL);
    ASSERT_EQ(container->AddSegment(source.data(), big, deduped, stored, true), ENGINE_STATUS_SUCCESS);
    EXPECT_TRUE(deduped);
    EXPECT_EQ(container->m_segments[0].refCount, 2U);
}

TEST_F(SegmentsTest, EntryTableLimitsNewSegments)
{
    const std::vector<char> block = MixedBlock();
    const auto container = NewContainer();
    bool deduped = false;
    uint32_t stored = 0;
    SegmentMD segment;
    segment.size = 16;
    // 2048 distinct 16-byte segments fill the entry table while using only 32768 data bytes. The
    // entry limit, not the room, is therefore what refuses the next one.
    for (uint32_t i = 0; i < 2048; ++i) {
        segment.offset = 65536 + 16 * i;
        std::memcpy(segment.H, Fingerprint(i).data(), 20);
        ASSERT_EQ(container->AddSegment(block.data(), segment, deduped, stored, false), ENGINE_STATUS_SUCCESS) << i;
    }
    EXPECT_EQ(container->GetSegmentsLeftToWrite(), 0U);
    std::memcpy(segment.H, Fingerprint(2048).data(), 20);
    EXPECT_EQ(container->AddSegment(block.data(), segment, deduped, stored, false), DEDUPE_CONTAINER_FULL);
    EXPECT_EQ(container->m_header.segmentIndex, 2048U);

    // Fingerprint 7 is entry 7 with the same size, so it is still found in a full table and
    // deduplicated.
    std::memcpy(segment.H, Fingerprint(7).data(), 20);
    ASSERT_EQ(container->AddSegment(block.data(), segment, deduped, stored, false), ENGINE_STATUS_SUCCESS);
    EXPECT_TRUE(deduped);
    EXPECT_EQ(container->m_segments[7].refCount, 2U);

    // A count past the limit clamps to 0 instead of wrapping.
    container->m_header.segmentIndex = 3000;
    EXPECT_EQ(container->GetSegmentsLeftToWrite(), 0U);
}

TEST_F(SegmentsTest, NoDataBufferNoNewSegment)
{
    const std::vector<char> block = MixedBlock();
    SegmentMD segment = SegmentOf(block, 0, 1000);
    const auto container = NewContainer();
    // With no buffer, the dedup lookup misses on the empty container, and AddSegment then stops
    // before touching the data. ReadSegment checks the buffer before the lookup, so even an
    // unknown segment gives DEDUPE_GENERAL_ERROR rather than DEDUPE_H_NOT_FOUND.
    container->m_pDataBuffer = nullptr;
    bool deduped = true;
    uint32_t stored = 0;
    EXPECT_EQ(container->AddSegment(block.data(), segment, deduped, stored, true), DEDUPE_GENERAL_ERROR);
    EXPECT_FALSE(deduped);
    EXPECT_TRUE(Logged("ERR", kModule, "data buffer is missing"));
    std::vector<char> out(kBlockSize);
    EXPECT_EQ(container->ReadSegment(out.data(), segment), DEDUPE_GENERAL_ERROR);
    EXPECT_TRUE(Logged("ERR", kModule, " Data buffer is missing."));
}

TEST_F(SegmentsTest, ReadsTouchOnlyThisContainersSegments)
{
    const std::vector<char> block = MixedBlock();
    std::vector<SegmentMD> records = {SegmentOf(block, 0, 3000), SegmentOf(block, 3000, 4000),
                                      SegmentOf(block, 65536, 5000), SegmentOf(block, 70536, 2000)};
    const auto container = NewContainer();
    // Records 0, 2 and 3 are stored; record 1 is not.
    for (size_t i : {0, 2, 3}) {
        AddNew(*container, block, records[i], true);
    }
    records[1].containerId = 0x99;  // stored elsewhere
    // The '#' fill shows which ranges no read touched.
    std::vector<char> out(kBlockSize, '#');
    ASSERT_EQ(container->ReadSegments(out.data(), records.data(), 4), ENGINE_STATUS_SUCCESS);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 3000, block.begin()));
    EXPECT_EQ(std::string(out.data() + 3000, 4000), std::string(4000, '#'));
    EXPECT_TRUE(std::equal(out.begin() + 65536, out.begin() + 72536, block.begin() + 65536));

    // A record of this container that it does not hold stops the reads.
    records[1].containerId = kId;
    std::vector<char> partial(kBlockSize, '#');
    // Record 0 is written before record 1 fails. Records 2 and 3 at offset 65536 are never
    // reached, so their 7000 bytes stay '#'.
    EXPECT_EQ(container->ReadSegments(partial.data(), records.data(), 4), DEDUPE_H_NOT_FOUND);
    EXPECT_TRUE(Logged("ERR", kModule, "ReadSegment failed, containerId=31"));
    EXPECT_TRUE(std::equal(partial.begin(), partial.begin() + 3000, block.begin()));
    EXPECT_EQ(std::string(partial.data() + 65536, 7000), std::string(7000, '#'));

    // Damaged stored bytes do not decompress.
    ASSERT_LT(container->m_segments[0].compressedSize, 3000U);
    std::fill_n(container->m_pDataBuffer, container->m_segments[0].compressedSize, '\xFF');
    EXPECT_EQ(container->ReadSegment(partial.data(), records[0]), DEDUPE_ZLIB_ERROR);
    EXPECT_EQ(TaskDetail(), "Uncompression failed.");
    EXPECT_TRUE(Logged("ERR", kModule, " UncompressData failed."));
}

TEST_F(SegmentsTest, DeleteSegmentsDropsEveryRecordOfThisContainer)
{
    const std::vector<char> block = MixedBlock();
    SegmentMD twice = SegmentOf(block, 65536, 1000);
    SegmentMD once = SegmentOf(block, 70000, 1000);
    SegmentMD elsewhere = SegmentOf(block, 80000, 1000);
    SegmentMD missing = SegmentOf(block, 90000, 1000);
    const auto container = NewContainer();
    bool deduped = false;
    uint32_t stored = 0;
    // twice gets entry 0 with count 2, once gets entry 1, and elsewhere gets entry 2. elsewhere's
    // record is then moved to another id so its delete is skipped, and missing claims this
    // container without being stored.
    for (SegmentMD* segment : {&twice, &twice, &once, &elsewhere}) {
        ASSERT_EQ(container->AddSegment(block.data(), *segment, deduped, stored, false), ENGINE_STATUS_SUCCESS);
    }
    elsewhere.containerId = 0x99;
    missing.containerId = kId;
    // A block using one segment twice holds two records for it.
    const SegmentMD records[] = {twice, missing, elsewhere, once, twice, once};
    // Entry 0 drops from 2 to 0. Entry 1 drops to 0, and its second record is refused because the
    // entry is dead. deletedSpace becomes 1000 + 1000 = 2000, and the refusals are only logged.
    EXPECT_EQ(container->DeleteSegments(records, 6), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(container->m_segments[0].refCount, 0U);
    EXPECT_EQ(container->m_segments[1].refCount, 0U);
    EXPECT_EQ(container->m_segments[2].refCount, 1U);
    EXPECT_EQ(container->m_header.deletedSpace, 2000U);
    EXPECT_TRUE(Logged("WARN", kModule, " Container unexpectsssed error 19 occured, container id 31"));
    // A second pass finds every named entry dead or absent, so deletedSpace stays at 2000.
    EXPECT_EQ(container->DeleteSegments(records, 6), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(container->m_header.deletedSpace, 2000U);
}

// A configured ContainerSize beyond the block-sized data buffer.
constexpr char kLargeContainers[] = "ContainerSize=33554432\n";
using LargeContainerSizeTest = Configured<ContainerFixture, kLargeContainers>;

TEST_F(LargeContainerSizeTest, ContainersFillOnlyTheirBuffer)
{
    // The configured 33554432 bytes is read, yet the container reports room of one block and 2048
    // entries.
    ASSERT_EQ(DedupeParams::GetInstance()->containerSize, 33554432U);
    const auto container = NewContainer();
    EXPECT_EQ(container->GetSizeLeftToWrite(), kBlockSize);
    EXPECT_EQ(container->GetSegmentsLeftToWrite(), 2048U);

    const std::vector<char> block = MixedBlock();
    SegmentMD whole = SegmentOf(block, 0, kBlockSize);
    SegmentMD more = SegmentOf(block, 0, 16);
    bool deduped = false;
    uint32_t stored = 0;
    // One block-sized segment stored raw takes all the room, so even 16 more bytes are refused.
    ASSERT_EQ(container->AddSegment(block.data(), whole, deduped, stored, false), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(container->GetSizeLeftToWrite(), 0U);
    EXPECT_EQ(container->AddSegment(block.data(), more, deduped, stored, false), DEDUPE_CONTAINER_FULL);
    EXPECT_EQ(container->m_header.dataSize, kBlockSize);
}

}  // namespace
}  // namespace Dedupe
