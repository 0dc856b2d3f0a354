/*
 * Tests each stored form of a block object through a service of its own. Every write is checked
 * against the bytes it left in the repository, decoded with the LZ4 library itself, then read back
 * whole and by ranges. The fragment tests add a spy that lists the ranges of the object a read
 * requests, so they can assert that a range touches only the parts it needs. Damaged, truncated,
 * missing and mis-sized objects are checked for the status a read returns, whether storage was
 * read at all, and the error line logged.
 */
#include "block_test_util.h"

#include <gtest/gtest.h>
#include <lz4.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

// One block name shared by every test, so each test's object lies at the same path.
const char kName[] = "11111111-2222-3333-4444-555555555555_snap/66666666-7777-8888-9999-000000000000_disk/"
                     "0000000000000001";

class BlockFormatTest : public BlockFixture {
protected:
    // Each test gets its own service, made once the base fixture is ready.
    void SetUp() override
    {
        BlockFixture::SetUp();
        MakeService();
    }
    // Writes `block` and checks that it was stored.
    BlockInfo Store(int32_t handle, std::vector<char>& block, uint8_t snapVersion)
    {
        BlockInfo record = WriteRecord(kName, block, snapVersion);
        // EXPECT rather than ASSERT: a failed write is reported, but the record is still returned
        // and the test carries on.
        EXPECT_EQ(m_service->Write(handle, record), ENGINE_STATUS_SUCCESS);
        return record;
    }
    // Reads [offset, offset + length) of the block as a range read does.
    EngineRetCode ReadRange(int32_t handle, const BlockInfo& written, uint32_t offset, uint32_t length,
                            std::vector<char>& out, BlockInfo* read = nullptr)
    {
        // The output is filled with 0x5A first, so any byte the read leaves untouched shows up as
        // a mismatch rather than passing as a zero.
        out.assign(length, '\x5A');
        BlockInfo record = ReadRecord(written, out, offset, true);
        const EngineRetCode result = m_service->Read(handle, record);
        // Optional: callers pass it to look at the sizes the read reported.
        if (read != nullptr) {
            *read = record;
        }
        return result;
    }
};

// Every part of a fragment-form object, checked against the block with the
// LZ4 library itself: a part is the LZ4 block of its fragment, or, filling
// a fragment, the fragment's raw bytes.
void ExpectFragmentParts(const std::string& object, const BlockInfo& record, const std::vector<char>& block)
{
    // Only three part sizes are recorded; the fourth is what the total leaves, e.g. a total of
    // 20000 with parts 4000, 5000 and 6000 leaves 5000.
    const uint32_t parts[] = {record.blockPart0RealSize, record.blockPart1RealSize, record.blockPart2RealSize,
                              record.blockRealSize - record.blockPart0RealSize - record.blockPart1RealSize -
                                  record.blockPart2RealSize};
    std::vector<char> fragment(kFragmentSize);
    size_t position = 0;
    for (uint32_t i = 0; i < kFragmentCount; ++i) {
        SCOPED_TRACE("part " + std::to_string(i));
        // ASSERT stops the check before an oversized part is used as a decode length.
        ASSERT_LE(parts[i], kFragmentSize);
        const std::string original = Bytes(block, i * kFragmentSize, kFragmentSize);
        const int size = LZ4_decompress_safe(object.data() + position, fragment.data(), static_cast<int>(parts[i]),
                                             static_cast<int>(kFragmentSize));
        // A part that decodes to exactly one fragment is an LZ4 block; any other result means a
        // raw part, which must then fill a whole fragment.
        if (size == static_cast<int>(kFragmentSize)) {
            EXPECT_EQ(std::string(fragment.data(), kFragmentSize), original);
        } else {
            EXPECT_EQ(parts[i], kFragmentSize);
            EXPECT_EQ(object.substr(position, kFragmentSize), original);
        }
        // Parts lie end to end in the object, so each starts where the previous one ended.
        position += parts[i];
    }
    // The four parts together must account for every byte of the object.
    EXPECT_EQ(position, object.size());
}

using RoundTripCase = std::tuple<bool, uint8_t, Content>;

// Runs every combination of handle compression, snap version and block content.
class RoundTripTest : public BlockFormatTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTripTest, StoredFormAndBytesBack)
{
    const auto [compress, snapVersion, content] = GetParam();
    std::vector<char> block = MakeBlock(content);
    const int32_t handle = Open(compress);
    BlockInfo written = WriteRecord(kName, block, snapVersion);
    const EngineRetCode stored = m_service->Write(handle, written);
    std::vector<char> out(kBlockSize, '\x5A');
    BlockInfo read = ReadRecord(written, out);

    // A compressed handle with the unset snap version is refused at the write: no object is left,
    // and the read fails as well.
    if (compress && snapVersion == kSnapVersionUnset) {
        EXPECT_EQ(stored, ENGINE_STATUS_FAILURE);
        EXPECT_FALSE(std::filesystem::exists(ObjectPath(kName)));
        EXPECT_EQ(m_service->Read(handle, read), ENGINE_STATUS_FAILURE);
        return;
    }
    ASSERT_EQ(stored, ENGINE_STATUS_SUCCESS);
    const std::string object = ReadWholeFile(ObjectPath(kName));
    // In every form the write record's blockRealSize is the stored object's length.
    EXPECT_EQ(written.blockRealSize, object.size());
    if (!compress) {
        EXPECT_EQ(object, Bytes(block, 0, kBlockSize));
    } else if (snapVersion < kFirstFragmentSnapVersion) {
        EXPECT_LE(object.size(), kBlockBound);
        std::vector<char> whole(kBlockSize);
        EXPECT_EQ(LZ4_decompress_safe(object.data(), whole.data(), static_cast<int>(object.size()),
                                      static_cast<int>(kBlockSize)),
                  static_cast<int>(kBlockSize));
        EXPECT_EQ(whole, block);
    } else {
        ExpectFragmentParts(object, written, block);
        // Random bytes do not compress, so every fragment is stored raw and the object equals the
        // block.
        if (content == Content::Random) {
            EXPECT_EQ(written.blockRealSize, kBlockSize);
            EXPECT_EQ(object, Bytes(block, 0, kBlockSize));
        }
    }

    ASSERT_EQ(m_service->Read(handle, read), ENGINE_STATUS_SUCCESS);
    // The read undoes the stored form into the whole buffer but reports the stored length, not the
    // block's size.
    EXPECT_TRUE(out == block);
    EXPECT_EQ(read.blockRealSize, object.size());
}

// The versions sit at the edges of each range: 0 and 2 for the whole-block form, 3 and 254 for
// fragments, and 255 for unset.
INSTANTIATE_TEST_SUITE_P(
    Forms, RoundTripTest,
    ::testing::Combine(::testing::Bool(),
                       ::testing::Values(uint8_t{0}, uint8_t{2}, uint8_t{3}, uint8_t{254}, uint8_t{255}),
                       ::testing::Values(Content::Zeros, Content::Random, Content::Mixed)),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) {
        return std::string(std::get<0>(info.param) ? "compressed" : "plain") + "_v" +
               std::to_string(std::get<1>(info.param)) + "_" + ContentName(std::get<2>(info.param));
    });

TEST_F(BlockFormatTest, ZeroBlockInFragmentsIsFourSmallParts)
{
    std::vector<char> block = MakeBlock(Content::Zeros);
    const BlockInfo written = Store(Open(true), block, 3);
    // Only the three recorded parts are checked here; the fourth is bounded through the total.
    for (const uint32_t part : {written.blockPart0RealSize, written.blockPart1RealSize, written.blockPart2RealSize}) {
        // A zero fragment still yields a non-empty LZ4 block, though well under 16 KiB, which
        // keeps the whole object under 64 KiB.
        EXPECT_GT(part, 0u);
        EXPECT_LT(part, 16384u);
    }
    EXPECT_LT(written.blockRealSize, 65536u);
}

TEST_F(BlockFormatTest, IncompressibleFragmentsAreStoredRaw)
{
    std::vector<char> block = MakeBlock(Content::Random);
    const BlockInfo written = Store(Open(true), block, 3);
    // Each incompressible fragment is kept raw at exactly 1048576 bytes, so the total equals the
    // block's size.
    EXPECT_EQ(written.blockPart0RealSize, kFragmentSize);
    EXPECT_EQ(written.blockPart1RealSize, kFragmentSize);
    EXPECT_EQ(written.blockPart2RealSize, kFragmentSize);
    EXPECT_EQ(written.blockRealSize, kBlockSize);
}

// Ranges of a mixed block, read from each stored form and compared with the
// block itself.
struct Form {
    const char* label;
    bool compress;
    uint8_t snapVersion;
};

// Lets gtest print a case by its label rather than its bytes.
void PrintTo(const Form& c, std::ostream* os)
{
    *os << c.label;
}

class RangeTest : public BlockFormatTest, public ::testing::WithParamInterface<Form> {};

TEST_P(RangeTest, RangesMatchTheBlock)
{
    const Form& form = GetParam();
    std::vector<char> block = MakeBlock(Content::Mixed);
    const int32_t handle = Open(form.compress);
    const BlockInfo written = Store(handle, block, form.snapVersion);
    const uint32_t F = kFragmentSize;
    // Ranges at the block's edges and across fragment boundaries: {2F - 1, 2} straddles fragments
    // 1 and 2, {F - 1, 2F + 2} touches all four, {F, F} is exactly fragment 1, and {0, kBlockSize}
    // asks for the whole block as a range.
    const uint32_t ranges[][2] = {{0, 1},           {1048000, 1000}, {0, kBlockSize}, {F, F},
                                  {kBlockSize - 1, 1}, {100, 3 * F},  {2 * F - 1, 2},  {3 * F + 5, F - 5},
                                  {5, F - 5},       {F - 1, 2 * F + 2}, {F + 7, 4096}};
    std::vector<char> out;
    for (const auto& range : ranges) {
        SCOPED_TRACE(std::to_string(range[0]) + " + " + std::to_string(range[1]));
        ASSERT_EQ(ReadRange(handle, written, range[0], range[1], out), ENGINE_STATUS_SUCCESS);
        EXPECT_TRUE(std::string(out.begin(), out.end()) == Bytes(block, range[0], range[1]));
    }
}

// Each form is stored at one snap version that selects it: version 2 for the whole-block form, and
// 3 for fragments and for the plain handle.
INSTANTIATE_TEST_SUITE_P(Forms, RangeTest,
                         ::testing::Values(Form{"plain", false, 3}, Form{"whole_block_lz4", true, 2},
                                           Form{"fragments", true, 3}),
                         CaseName<Form>);

// Which stored bytes a fragment-form range read asks the storage for.
class FragmentReadTest : public BlockFormatTest {
protected:
    void SetUp() override
    {
        BlockFormatTest::SetUp();
        m_block = MakeBlock(Content::Mixed);
        m_handle = Open(true);
        // A compressed handle at snap version 3 stores the block in fragments.
        m_written = Store(m_handle, m_block, 3);
        m_parts = {m_written.blockPart0RealSize, m_written.blockPart1RealSize, m_written.blockPart2RealSize,
                   m_written.blockRealSize - m_written.blockPart0RealSize - m_written.blockPart1RealSize -
                       m_written.blockPart2RealSize};
        // Taking the spy's reads here drops whatever the setup caused, so each test sees only its
        // own requests.
        m_spy.Take();
    }

    std::vector<char> m_block;
    int32_t m_handle = 0;
    BlockInfo m_written;
    std::vector<uint32_t> m_parts;
    RangedReadSpy m_spy{m_dir.Path()};
};

TEST_F(FragmentReadTest, RangeAcrossTwoFragmentsReadsOnlyTheirParts)
{
    // The test relies on the mixed block's first fragment not compressing and its second
    // compressing.
    ASSERT_EQ(m_parts[0], kFragmentSize);  // raw
    ASSERT_LT(m_parts[1], kFragmentSize);  // compressed
    std::vector<char> out;
    BlockInfo read;
    // 1048000 + 1000 ends at 1049000, across the fragment boundary at 1048576: 576 bytes come from
    // fragment 0 and 424 from fragment 1.
    ASSERT_EQ(ReadRange(m_handle, m_written, 1048000, 1000, out, &read), ENGINE_STATUS_SUCCESS);
    // Both needed parts are fetched in one request from offset 0, and nothing of parts 2 and 3;
    // blockRealSize reports that stored length.
    EXPECT_EQ(m_spy.Take(), (std::vector<RangedRead>{{0, m_parts[0] + m_parts[1]}}));
    EXPECT_EQ(read.blockRealSize, m_parts[0] + m_parts[1]);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 576), Bytes(m_block, 1048000, 576));
    EXPECT_EQ(std::string(out.begin() + 576, out.end()), Bytes(m_block, kFragmentSize, 424));
}

TEST_F(FragmentReadTest, LastByteReadsTheLastPartOnly)
{
    std::vector<char> out;
    BlockInfo read;
    ASSERT_EQ(ReadRange(m_handle, m_written, kBlockSize - 1, 1, out, &read), ENGINE_STATUS_SUCCESS);
    // The last byte lies in fragment 3, whose part starts after the first three parts.
    EXPECT_EQ(m_spy.Take(), (std::vector<RangedRead>{{m_parts[0] + m_parts[1] + m_parts[2], m_parts[3]}}));
    EXPECT_EQ(read.blockRealSize, m_parts[3]);
    EXPECT_EQ(out[0], m_block[kBlockSize - 1]);
}

TEST_F(FragmentReadTest, RangesOutsideTheBlockOrEmptyAreRefused)
{
    std::vector<char> out;
    // Ending one byte past the block, empty, and starting at the block's end: all three are
    // refused before any storage read.
    EXPECT_EQ(ReadRange(m_handle, m_written, kBlockSize - 1, 2, out), ENGINE_STATUS_FAILURE);
    EXPECT_EQ(ReadRange(m_handle, m_written, 0, 0, out), ENGINE_STATUS_FAILURE);
    EXPECT_EQ(ReadRange(m_handle, m_written, kBlockSize, 1, out), ENGINE_STATUS_FAILURE);
    EXPECT_TRUE(m_spy.Take().empty());
    EXPECT_TRUE(Logged("ERR", kFileSystemSSModule, "size has an exception, bufSize is 2"));
}

// An object of another length than recorded is not the block.
TEST_F(FragmentReadTest, WholeBlockWithAWrongRecordedTotalIsRefusedAsDamaged)
{
    std::vector<char> out(kBlockSize);
    // One byte short of and one byte over the recorded total both count as damage.
    for (const int64_t delta : {int64_t{-1}, int64_t{1}}) {
        BlockInfo read = ReadRecord(m_written, out);
        // The cast keeps the arithmetic in uint32_t, as the record's field holds it.
        read.blockRealSize = static_cast<uint32_t>(read.blockRealSize + delta);
        EXPECT_EQ(m_service->Read(m_handle, read), FS_CRC_ERROR) << delta;
    }
    EXPECT_TRUE(Logged("ERR", kFileSystemSSModule,
                       "read has an exception, res is " + std::to_string(m_written.blockRealSize) + "expected size: "));
}

TEST_F(FragmentReadTest, TruncatedObjectIsRefusedAsDamaged)
{
    // Cutting 10 bytes shortens only the last part.
    std::filesystem::resize_file(ObjectPath(kName), m_written.blockRealSize - 10);
    std::vector<char> out(kBlockSize);
    BlockInfo read = ReadRecord(m_written, out);
    EXPECT_EQ(m_service->Read(m_handle, read), FS_CRC_ERROR);
    // A range at the block's end needs the cut last part and is refused as damaged, while a range
    // in part 0 still reads.
    EXPECT_EQ(ReadRange(m_handle, m_written, kBlockSize - 100, 100, out), FS_CRC_ERROR);
    EXPECT_EQ(ReadRange(m_handle, m_written, 0, 100, out), ENGINE_STATUS_SUCCESS);  // part 0 is whole
}

// An object of the recorded length whose compressed parts do not decode:
// damaged, whole or by a range in such a part (fragment 1 of the block).
TEST_F(FragmentReadTest, PartsThatDoNotDecodeAreRefusedAsDamaged)
{
    // Part 1 must be compressed so the 0xFF bytes must fail to decode; a raw part would read back
    // as plain data.
    ASSERT_LT(m_parts[1], kFragmentSize);
    // An object of the recorded length, so the length check passes and only decoding can fail.
    PutObject(kName, std::string(m_written.blockRealSize, '\xFF'));
    std::vector<char> out(kBlockSize);
    BlockInfo read = ReadRecord(m_written, out);
    EXPECT_EQ(m_service->Read(m_handle, read), FS_CRC_ERROR);
    EXPECT_EQ(ReadRange(m_handle, m_written, kFragmentSize + 100, 100, out), FS_CRC_ERROR);
}

// An object that cannot be read at all is a failed read, not a damaged block.
TEST_F(FragmentReadTest, MissingObjectIsAFailedRead)
{
    // Without the object the read gets no bytes at all, which reports FS_INVALID_HANDLE for a
    // whole read and for a range alike.
    std::filesystem::remove(ObjectPath(kName));
    std::vector<char> out(kBlockSize);
    BlockInfo read = ReadRecord(m_written, out);
    EXPECT_EQ(m_service->Read(m_handle, read), FS_INVALID_HANDLE);
    EXPECT_EQ(ReadRange(m_handle, m_written, 0, 100, out), FS_INVALID_HANDLE);
}

// Part sizes that no write can have produced: refused before any read.
struct CorruptSizes {
    const char* label;
    uint32_t part0;
    uint32_t part1;
    uint32_t part2;
    uint32_t total;
};

void PrintTo(const CorruptSizes& c, std::ostream* os)
{
    *os << c.label;
}

class CorruptSizeTest : public FragmentReadTest, public ::testing::WithParamInterface<CorruptSizes> {};

// Each row is fed to a whole read and to a range read at each end of the block; all are refused
// with FS_GENERAL_ERROR, and the spy sees no request.
TEST_P(CorruptSizeTest, RefusedWith30WithoutReading)
{
    const CorruptSizes& c = GetParam();
    BlockInfo corrupt = m_written;
    corrupt.blockPart0RealSize = c.part0;
    corrupt.blockPart1RealSize = c.part1;
    corrupt.blockPart2RealSize = c.part2;
    corrupt.blockRealSize = c.total;
    std::vector<char> out(kBlockSize);
    BlockInfo whole = ReadRecord(corrupt, out);
    EXPECT_EQ(m_service->Read(m_handle, whole), FS_GENERAL_ERROR);
    EXPECT_EQ(ReadRange(m_handle, corrupt, kBlockSize - 4096, 4096, out), FS_GENERAL_ERROR);
    EXPECT_EQ(ReadRange(m_handle, corrupt, 0, 4096, out), FS_GENERAL_ERROR);
    EXPECT_TRUE(m_spy.Take().empty());
    EXPECT_TRUE(Logged("ERR", kFileSystemSSModule, "part sizes have an exception"));
}

const uint32_t F = kFragmentSize;
// "parts over the total": 3F exceeds 2F. "part3 over a fragment": 4194304 - 300 leaves 4194004.
// "everything at the limit": in 32 bits UINT32_MAX + UINT32_MAX + 2 wraps to 0, so part 3 comes
// out as UINT32_MAX.
INSTANTIATE_TEST_SUITE_P(Table, CorruptSizeTest,
                         ::testing::Values(CorruptSizes{"part0 over a fragment", F + 1, 100, 100, F + 300},
                                           CorruptSizes{"part1 over a fragment", 100, F + 1, 100, F + 300},
                                           CorruptSizes{"part2 over a fragment", 100, 100, F + 1, F + 300},
                                           CorruptSizes{"total over a block", F, F, F, kBlockSize + 1},
                                           CorruptSizes{"parts over the total", F, F, F, 2 * F},
                                           CorruptSizes{"part3 over a fragment", 100, 100, 100, kBlockSize},
                                           CorruptSizes{"everything at the limit", UINT32_MAX, UINT32_MAX, 2,
                                                        UINT32_MAX}),
                         CaseName<CorruptSizes>);

TEST_F(BlockFormatTest, FragmentWriteOfAnyOtherSizeIsRefused)
{
    // One byte short of a block: the fragment form accepts only exactly 4194304 bytes.
    std::vector<char> block(kBlockSize - 1, 'x');
    BlockInfo record = WriteRecord(kName, block, 3);
    EXPECT_EQ(m_service->Write(Open(true), record), ENGINE_STATUS_FAILURE);
    EXPECT_FALSE(std::filesystem::exists(ObjectPath(kName)));
    // Both the size check's line and the fragment write's line are expected.
    EXPECT_TRUE(Logged("ERR", kFileSystemSSModule, "size has an exception, bufSize is 4194303"));
    EXPECT_TRUE(Logged("ERR", kFileSystemSSModule, "write fragment has an exception"));
}

TEST_F(BlockFormatTest, BlockTooLargeForLz4IsRefusedUnwritten)
{
    std::vector<char> small(16, 'x');
    // Snap version 0 selects the whole-block form, whose size limit is the one LZ4 sets.
    BlockInfo record = WriteRecord(kName, small, 0);
    record.bufferSize = LZ4_MAX_INPUT_SIZE + 1u;  // the buffer is never looked at
    EXPECT_EQ(m_service->Write(Open(true), record), ENGINE_STATUS_FAILURE);
    EXPECT_FALSE(std::filesystem::exists(ObjectPath(kName)));
}

TEST_F(BlockFormatTest, PlainHandleNeverLooksAtTheSnapVersion)
{
    std::vector<char> block = MakeBlock(Content::Mixed);
    const int32_t handle = Open(false);
    // The unset snap version, which a compressed handle refuses, is accepted here, and a range
    // reads back correctly.
    const BlockInfo written = Store(handle, block, kSnapVersionUnset);
    std::vector<char> out;
    ASSERT_EQ(ReadRange(handle, written, 4096, 8192, out), ENGINE_STATUS_SUCCESS);
    EXPECT_TRUE(std::string(out.begin(), out.end()) == Bytes(block, 4096, 8192));
}

TEST_F(BlockFormatTest, WholeBlockFormTakesAnObjectThatIsNotLz4AsTheBlock)
{
    std::vector<char> block = MakeBlock(Content::Random);
    // A raw block-sized object, with no part sizes recorded and snap version 2.
    PutObject(kName, Bytes(block, 0, kBlockSize));
    BlockInfo written;
    written.blockName = kName;
    written.snapVersion = 2;
    const int32_t handle = Open(true);
    std::vector<char> out(kBlockSize);
    BlockInfo read = ReadRecord(written, out);
    // Bytes that fail to decode as LZ4 but are exactly a block's size are taken as the block,
    // whole and by range.
    ASSERT_EQ(m_service->Read(handle, read), ENGINE_STATUS_SUCCESS);
    EXPECT_TRUE(out == block);
    EXPECT_EQ(read.blockRealSize, kBlockSize);
    ASSERT_EQ(ReadRange(handle, written, 3 * kFragmentSize + 1, 5000, out), ENGINE_STATUS_SUCCESS);
    EXPECT_TRUE(std::string(out.begin(), out.end()) == Bytes(block, 3 * kFragmentSize + 1, 5000));
}

TEST_F(BlockFormatTest, WholeBlockFormFailsOnAnObjectThatIsNeitherLz4NorABlock)
{
    // 5000 bytes are neither LZ4 data nor a block's size.
    PutObject(kName, std::string(5000, '\xFF'));
    BlockInfo written;
    written.blockName = kName;
    written.snapVersion = 0;
    const int32_t handle = Open(true);
    std::vector<char> out(kBlockSize);
    BlockInfo read = ReadRecord(written, out);
    const EngineRetCode whole = m_service->Read(handle, read);
    // Either failure status is accepted.
    EXPECT_TRUE(whole == FS_GENERAL_ERROR || whole == FS_INVALID_HANDLE) << whole;
    const EngineRetCode range = ReadRange(handle, written, 0, 100, out);
    EXPECT_TRUE(range == FS_GENERAL_ERROR || range == FS_INVALID_HANDLE) << range;
}

// The zero-block marker as a plain object, read whole and by range.
class ZeroMarkerTest : public BlockFormatTest {
protected:
    void SetUp() override
    {
        BlockFormatTest::SetUp();
        // A plain handle and a record that names the block and nothing more.
        m_handle = Open(false);
        m_record.blockName = kName;
    }
    int32_t m_handle = 0;
    BlockInfo m_record;
    // The marker's characters without the string's terminator.
    const std::string m_marker{kZeroBlockMarker, kZeroBlockMarkerSize};
};

TEST_F(ZeroMarkerTest, MarkerReadsAsZeros)
{
    PutObject(kName, m_marker);
    std::vector<char> out(kBlockSize, '\x5A');
    BlockInfo read = ReadRecord(m_record, out);
    ASSERT_EQ(m_service->Read(m_handle, read), ENGINE_STATUS_SUCCESS);
    // The read reports the marker's 128 bytes, not the block size, and every byte of the prefilled
    // buffer must be zeroed.
    EXPECT_EQ(read.blockRealSize, kZeroBlockMarkerSize);
    EXPECT_TRUE(out == std::vector<char>(kBlockSize, 0));
}

TEST_F(ZeroMarkerTest, EveryRangeOfTheMarkerReadsAsZeros)
{
    PutObject(kName, m_marker);
    // Ranges inside the marker, ending at byte 128, straddling it ({100, 100}), starting at it
    // ({128, 10}), beyond it and at the block's last byte; each must read as zeros and report 128.
    const uint32_t ranges[][2] = {{0, 128}, {0, 100}, {10, 50}, {100, 100}, {127, 1}, {128, 10}, {200, 100},
                                  {kBlockSize - 1, 1}};
    std::vector<char> out;
    for (const auto& range : ranges) {
        SCOPED_TRACE(std::to_string(range[0]) + " + " + std::to_string(range[1]));
        BlockInfo read;
        ASSERT_EQ(ReadRange(m_handle, m_record, range[0], range[1], out, &read), ENGINE_STATUS_SUCCESS);
        EXPECT_EQ(read.blockRealSize, kZeroBlockMarkerSize);
        EXPECT_TRUE(out == std::vector<char>(range[1], 0));
    }
}

TEST_F(ZeroMarkerTest, MarkerFollowedByMoreIsData)
{
    // 129 bytes: a marker followed by anything is ordinary data.
    const std::string object = m_marker + "!";
    PutObject(kName, object);
    std::vector<char> out(kBlockSize, '\x5A');
    BlockInfo read = ReadRecord(m_record, out);
    ASSERT_EQ(m_service->Read(m_handle, read), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(read.blockRealSize, object.size());
    EXPECT_EQ(std::string(out.data(), object.size()), object);
    ASSERT_EQ(ReadRange(m_handle, m_record, 0, 100, out, &read), ENGINE_STATUS_SUCCESS);
    // A range of the first 100 bytes gives the marker's characters, not zeros.
    EXPECT_EQ(std::string(out.begin(), out.end()), m_marker.substr(0, 100));
}

TEST_F(ZeroMarkerTest, DataReadsCostNoSecondRequest)
{
    std::vector<char> block = MakeBlock(Content::Mixed);
    PutObject(kName, Bytes(block, 0, kBlockSize));
    // The spy is made after the object is put, so it sees only the reads below.
    RangedReadSpy spy(m_dir.Path());
    std::vector<char> out;
    ASSERT_EQ(ReadRange(m_handle, m_record, 5000, 1000, out), ENGINE_STATUS_SUCCESS);
    ASSERT_EQ(ReadRange(m_handle, m_record, 0, 100, out), ENGINE_STATUS_SUCCESS);
    // Each read of block data makes exactly one request, for the range asked.
    EXPECT_EQ(spy.Take(), (std::vector<RangedRead>{{5000, 1000}, {0, 100}}));
}

TEST_F(ZeroMarkerTest, MissingOrEmptyObjectGives30)
{
    std::vector<char> out(kBlockSize);
    BlockInfo read = ReadRecord(m_record, out);
    // With no object the read gets 0 bytes and is refused; an empty object is refused the same
    // way.
    EXPECT_EQ(m_service->Read(m_handle, read), FS_GENERAL_ERROR);
    PutObject(kName, "");
    EXPECT_EQ(m_service->Read(m_handle, read), FS_GENERAL_ERROR);
    // A range starting past the marker's bytes fails too.
    EXPECT_EQ(ReadRange(m_handle, m_record, 4096, 4096, out), FS_GENERAL_ERROR);
    // The logged line gives the whole-block buffer size, 0 bytes read, the name and bucket 0.
    EXPECT_TRUE(Logged("ERR", kFileSystemSSModule, " size=4194304 res=0 name=" + std::string(kName) + " bucketNum=0"));
}

TEST_F(BlockFormatTest, TransfersAddToTheHandlesAccumulators)
{
    // Returns -1 for an accumulator that is absent, so a missing one fails the comparisons.
    const auto value = [](const std::string& name) {
        std::vector<AccumulatorMsg> samples;
        StatisticsReporter::getInstance()->GetAccumulators(samples);
        for (const AccumulatorMsg& sample : samples) {
            if (sample.accumulatorname() == name) {
                return sample.value();
            }
        }
        return -1.0;
    };
    std::vector<char> block = MakeBlock(Content::Mixed);
    // The handle is opened with a chain name, and its accumulators are what the test reads.
    const int32_t handle = Open(true, "chain-9");
    const BlockInfo written = Store(handle, block, 3);
    // Transfers count stored bytes: the write adds the object's length, and the whole read adds
    // the same.
    EXPECT_EQ(value("write bytes"), written.blockRealSize);
    std::vector<char> out(kBlockSize);
    BlockInfo read = ReadRecord(written, out);
    ASSERT_EQ(m_service->Read(handle, read), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(value("read bytes"), written.blockRealSize);
    ASSERT_EQ(ReadRange(handle, written, 0, 10, out), ENGINE_STATUS_SUCCESS);  // ranges are not counted
    EXPECT_EQ(value("read bytes"), written.blockRealSize);
}

}  // namespace
