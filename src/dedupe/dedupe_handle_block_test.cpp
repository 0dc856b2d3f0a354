// Write, read, check and delete of blocks through a domain's handle, over
// real stores, the object cache, containers and the index in a temporary
// directory. Every test runs in a process of its own.
#include "dedupe_configured_test_util.h"
#include "dedupe_handle_domain_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace Dedupe {
namespace {

// ---- Round trips over block kinds and compression ----

enum class Kind { Random, Compressible, Zero, Short, Duplicate, Hinted };

const char* KindName(Kind kind)
{
    switch (kind) {
        case Kind::Random:
            return "Random";
        case Kind::Compressible:
            return "Compressible";
        case Kind::Zero:
            return "Zero";
        case Kind::Short:
            return "Short";
        case Kind::Duplicate:
            return "Duplicate";
        case Kind::Hinted:
            return "Hinted";
    }
    return "?";
}

// Text-like bytes: few distinct values, so that LZ4 shrinks them.
Bytes CompressibleBlock()
{
    Bytes data = RandomBlock(11);
    for (char& c : data) {
        // Masking with 3 keeps only the two low bits, so every byte becomes one of 'a' to 'd'; for
        // example 0xF6 & 3 is 2, which gives 'c'.
        c = static_cast<char>('a' + (static_cast<unsigned char>(c) & 3));
    }
    return data;
}

// Clean ranges are switched on for all twelve cases (six kinds, each compressed and plain), so the
// Hinted kind's ranges take effect; every other kind passes an empty range list.
class RoundTripTest : public OpenDomainFixture, public ::testing::WithParamInterface<std::tuple<Kind, bool>> {
protected:
    std::string EngineConf() const override
    {
        return "UseCleanRange=1\n";
    }
};

TEST_P(RoundTripTest, WriteReadCheckDeleteAndWriteAgain)
{
    const Kind kind = std::get<0>(GetParam());
    // Compression is set on the handle's info before any write, so the earlier blocks and the
    // block under test are all stored under the same setting.
    m_handle->TEST_Info().useCompression = std::get<1>(GetParam());

    // Blocks written before, which must survive the block's delete.
    std::vector<std::pair<std::string, Bytes>> earlier;
    Bytes data;
    std::string hint;
    CleanRanges ranges;
    switch (kind) {
        case Kind::Random:
            data = RandomBlock(1);
            break;
        case Kind::Compressible:
            data = CompressibleBlock();
            break;
        case Kind::Zero:
            data = Bytes(kBlockSize, '\0');
            break;
        case Kind::Short:
            // 100001 bytes is odd and far below a full block, which is why each read of this test
            // asks for data.size() rather than kBlockSize.
            data = RandomBlock(2, 100001);
            break;
        case Kind::Duplicate:
            data = RandomBlock(3);
            // The same bytes are stored first under "original", so "block" is written wholly from
            // content already present; deleting "block" must still leave "original" readable at
            // 111.
            earlier.emplace_back("original", data);
            break;
        // The block equals "previous" except for 8192 new bytes at 1048576. The ranges cover [0,
        // 1048576) and [1056768, 4194304), whose size is 4194304 − 1056768 = 3137536. Together
        // with the changed 8192 bytes they span the whole block, and only the changed part lies
        // outside them.
        case Kind::Hinted: {
            const Bytes previous = RandomBlock(4);
            earlier.emplace_back("previous", previous);
            data = previous;
            const Bytes changed = RandomBlock(5, 8192);
            std::copy(changed.begin(), changed.end(), data.begin() + 1048576);
            ranges = {{0, 1048576}, {1048576 + 8192, kBlockSize - 1048576 - 8192}};
            hint = "previous";
            break;
        }
    }
    // The earlier blocks go in first, so their content is already stored when "block" is written
    // and can be matched against.
    for (const auto& [name, bytes] : earlier) {
        ASSERT_EQ(Write(name, bytes), ENGINE_STATUS_SUCCESS) << name;
    }

    // For every kind except Hinted, hint and ranges are still empty here, so this is a plain
    // write.
    ASSERT_EQ(Write("block", data, hint, ranges), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(Read("block", data.size()), data);
    EXPECT_EQ(m_handle->Check(1, "block"), ENGINE_STATUS_SUCCESS);
    // Whatever the cache held, the stored objects rebuild the block.
    DropCache();
    EXPECT_EQ(Read("block", data.size()), data);

    // After the delete, both read and check must report not found, while the loop below proves
    // shared content was kept.
    EXPECT_EQ(m_handle->Delete(1, "block"), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(ReadCode("block"), DEDUPE_NOT_FOUND);
    EXPECT_EQ(m_handle->Check(1, "block"), DEDUPE_NOT_FOUND);
    for (const auto& [name, bytes] : earlier) {
        EXPECT_EQ(Read(name), bytes) << name;
    }

    // A second write of the same name succeeds only because the delete freed it. Dropping the
    // cache again makes the read rebuild the block from what this write stored.
    ASSERT_EQ(Write("block", data, hint, ranges), ENGINE_STATUS_SUCCESS);
    DropCache();
    EXPECT_EQ(Read("block", data.size()), data);
}

// The generator joins the kind's name and the flag into names such as "HintedCompressed" or
// "ZeroPlain".
INSTANTIATE_TEST_SUITE_P(KindsAndCompression, RoundTripTest,
                         ::testing::Combine(::testing::Values(Kind::Random, Kind::Compressible, Kind::Zero, Kind::Short,
                                                              Kind::Duplicate, Kind::Hinted),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Kind, bool>>& info) {
                             // KindName returns "?" only for a value outside the six enumerators,
                             // so every instantiated case gets a readable name.
                             return std::string(KindName(std::get<0>(info.param))) +
                                    (std::get<1>(info.param) ? "Compressed" : "Plain");
                         });

using BlockOpsTest = OpenDomainFixture;

TEST_F(BlockOpsTest, CompressionStoresLessAndBooksWhatItStored)
{
    m_handle->TEST_Info().useCompression = true;
    ASSERT_EQ(Write("text", CompressibleBlock()), ENGINE_STATUS_SUCCESS);
    // One write has been made, so the write stats hold that block alone: dataSize is its full
    // input and compressedSize is what it took once stored.
    const SizesStats& sizes = m_handle->TEST_Info().stats.write;
    EXPECT_EQ(sizes.dataSize, kBlockSize);
    EXPECT_GT(sizes.compressedSize, 0u);
    EXPECT_LT(sizes.compressedSize, kBlockSize);
    // The chain grows by the compressed size, not by the input size.
    EXPECT_EQ(m_handle->TEST_ChainInfo().chainSize, sizes.compressedSize);
}

TEST_F(BlockOpsTest, AnEmptyBlockHasNoContainerAndChecksAndReads)
{
    ASSERT_EQ(Write("empty", {}), ENGINE_STATUS_SUCCESS);
    // A containerIdsIndex of 0 means the empty block recorded no container id, yet check, read and
    // delete all still succeed on it.
    EXPECT_EQ(Stored("empty")->m_header.containerIdsIndex, 0);
    EXPECT_EQ(m_handle->Check(1, "empty"), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(ReadCode("empty"), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(m_handle->Delete(1, "empty"), ENGINE_STATUS_SUCCESS);
}

TEST_F(BlockOpsTest, AWriteWithoutHintNamesTheDomainsOwnHandle)
{
    const Bytes data = RandomBlock(1, 65536);
    // The handle's five-argument Write is called directly, with no hint, instead of the fixture
    // helper. Exactly one TRACE line with the given text must follow.
    ASSERT_EQ(m_handle->Write(1, "block", data.data(), static_cast<uint32_t>(data.size())), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(CountEngineLines("TRACE", " The hint block name is empty. handle is 7"), 1u);
    EXPECT_EQ(Read("block", data.size()), data);
}

// ---- Names that exist, and names that do not ----

TEST_F(BlockOpsTest, WritingAnExistingNameFailsAndChangesNothing)
{
    const Bytes first = RandomBlock(1);
    ASSERT_EQ(Write("name", first), ENGINE_STATUS_SUCCESS);
    // The stored files and the chain size are taken before the second write, so the comparisons
    // after it show that none of the second block's bytes reached the store.
    const auto files = StoredFiles();
    const uint64_t chainSize = m_handle->TEST_ChainInfo().chainSize;

    // An existing name is refused with a general error, not not-found.
    EXPECT_EQ(Write("name", RandomBlock(2)), DEDUPE_GENERAL_ERROR);
    EXPECT_EQ(StoredFiles(), files);
    EXPECT_EQ(m_handle->TEST_ChainInfo().chainSize, chainSize);
    EXPECT_EQ(Read("name"), first);
}

TEST_F(BlockOpsTest, ANameNeverWrittenIsNotFoundByEveryOperation)
{
    EXPECT_EQ(ReadCode("never"), DEDUPE_NOT_FOUND);
    EXPECT_EQ(m_handle->Check(1, "never"), DEDUPE_NOT_FOUND);
    // Only a short metadata object is reported as a block not backed up.
    EXPECT_EQ(m_handle->Delete(1, "never"), DEDUPE_NOT_FOUND);
}

// ---- Damage ----

enum class Damage { CutMetadata, FlipMetadataByte, FlipDataByte, RemoveData };

struct DamageCase {
    const char* name;
    Damage damage;
    const char* conf;  // lines of the section DedupeEngine
    // The block is read once before the damage, which then finds its
    // container in no cache: nothing of it outlives the read.
    bool readBefore;
    EngineRetCode read;
    EngineRetCode check;
    EngineRetCode remove;
    EngineRetCode writeAgain;      // of the same name and bytes, after the delete
    const char* detail = nullptr;  // the task's error detail after the read; null: not checked
    // The read leaves the rebuilt bytes in the buffer, the damaged one among
    // them, and logs this line once; null: not checked.
    const char* rebuiltLogged = nullptr;
};

class DamageTest : public OpenDomainFixture, public ::testing::WithParamInterface<DamageCase> {
protected:
    std::string EngineConf() const override
    {
        return GetParam().conf;
    }
};

TEST_P(DamageTest, EachOperationAnswersItsCode)
{
    const DamageCase& c = GetParam();
    const Bytes data = RandomBlock(1);
    ASSERT_EQ(Write("block", data), ENGINE_STATUS_SUCCESS);
    if (c.readBefore) {
        ASSERT_EQ(Read("block"), data);
    }
    // The container id is read from the metadata before any damage, since the data cases need it
    // and the metadata may not load afterwards.
    const uint64_t container = Stored("block")->m_pContainerIds[0];
    switch (c.damage) {
        case Damage::CutMetadata:
            // Truncating the metadata object to 575 bytes leaves it shorter than its header says,
            // which the table treats as a write that was cut short.
            std::filesystem::resize_file(BlockFile("block"), 575);
            break;
        case Damage::FlipMetadataByte: {
            std::string bytes = ReadWholeFile(BlockFile("block"));
            // Bit 0x40 is flipped one byte past the header, so the header still parses and only
            // the metadata body fails its CRC.
            bytes[kBlockHeaderSize + 1] ^= 0x40;
            WriteWholeFile(BlockFile("block"), bytes);
            break;
        }
        case Damage::FlipDataByte: {
            std::string bytes = ReadWholeFile(DataFile(container));
            // A bit in the middle byte of the first container's data file is flipped; the metadata
            // itself stays intact.
            bytes[bytes.size() / 2] ^= 0x40;
            WriteWholeFile(DataFile(container), bytes);
            break;
        }
        case Damage::RemoveData:
            std::filesystem::remove(DataFile(container));
            break;
    }
    // Without an earlier read, dropping the cache makes the damaged read start from the files on
    // disk.
    if (!c.readBefore) {
        DropCache();
    }
    // Clearing the task's error detail lets the comparison at 254 see only what this read left.
    TaskErrMessage::GetInstance()->CleanErrorMessage();
    const Stats& stats = m_handle->TEST_Info().stats;
    // The counts are taken just before the read. Every case's read fails, and a failed read must
    // add no sample to either accumulator.
    const uint64_t crcSamples = AccCount(stats.readCrc);
    const uint64_t openSamples = AccCount(stats.readOpenBlock);

    // The buffer is pre-filled with '#', so any bytes a failing read writes show up.
    Bytes buffer(kBlockSize, '#');
    uint32_t dataSize = kBlockSize;
    EXPECT_EQ(m_handle->Read(1, "block", buffer.data(), dataSize), c.read);
    EXPECT_EQ(AccCount(stats.readCrc), crcSamples) << "a failed read samples no stage";
    EXPECT_EQ(AccCount(stats.readOpenBlock), openSamples);
    if (c.detail != nullptr) {
        EXPECT_EQ(TaskErrMessage::GetInstance()->GetErrorMessage().msgList,
                  std::vector<std::string>({c.detail, "", ""}));
    }
    // Only the case without container CRC sets this field. Its read must have rebuilt the whole
    // block into the buffer with exactly one byte different, the one whose bit was flipped.
    if (c.rebuiltLogged != nullptr) {
        size_t differing = 0;
        for (size_t i = 0; i < kBlockSize; ++i) {
            differing += buffer[i] != data[i] ? 1 : 0;
        }
        EXPECT_EQ(differing, 1u);
        EXPECT_EQ(CountEngineLines("ERR", c.rebuiltLogged), 1u);
    }
    EXPECT_EQ(m_handle->Check(1, "block"), c.check);
    EXPECT_EQ(m_handle->Delete(1, "block"), c.remove);
    // Rewriting the same name shows whether the delete freed it; the bytes are read back only when
    // that write succeeds.
    EXPECT_EQ(Write("block", data), c.writeAgain);
    if (c.writeAgain == ENGINE_STATUS_SUCCESS) {
        EXPECT_EQ(Read("block"), data);
    }
}

// The values follow the struct's field order: name, damage, conf, readBefore, then the expected
// codes for read, check, delete and the rewrite, and last the optional detail and logged line.
const DamageCase kDamageCases[] = {
    // A metadata object shorter than its header says is what a write cut
    // short left: no block, whose name a write takes again...
    {"CutMetadata", Damage::CutMetadata, "", false, DEDUPE_NOT_FOUND, DEDUPE_NOT_FOUND, DEDUPE_NOT_FOUND,
     ENGINE_STATUS_SUCCESS},
    // ...while a whole one damaged afterwards is a block that keeps its
    // references and its name.
    {"FlipMetadataByte", Damage::FlipMetadataByte, "", false, DEDUPE_CRC_ERROR, DEDUPE_CRC_ERROR, DEDUPE_CRC_ERROR,
     DEDUPE_GENERAL_ERROR, "CRC mismatch."},
    // The container's data CRC finds it when the container loads...
    {"FlipDataByte", Damage::FlipDataByte, "", false, DEDUPE_CRC_ERROR, ENGINE_STATUS_SUCCESS, ENGINE_STATUS_SUCCESS,
     ENGINE_STATUS_SUCCESS},
    // ...also when an earlier read loaded the container...
    {"FlipDataByteAfterARead", Damage::FlipDataByte, "", true, DEDUPE_CRC_ERROR, ENGINE_STATUS_SUCCESS,
     ENGINE_STATUS_SUCCESS, ENGINE_STATUS_SUCCESS, "CRC mismatch."},
    // ...and the block's CRC when the container keeps none.
    {"FlipDataByteUnchecked", Damage::FlipDataByte, "UseContainerCRC=0\n", false, DEDUPE_CRC_ERROR,
     ENGINE_STATUS_SUCCESS, ENGINE_STATUS_SUCCESS, ENGINE_STATUS_SUCCESS, "CRC mismatch.",
     "crc check failed handle 1 block name block id "},
    {"RemoveData", Damage::RemoveData, "", false, DEDUPE_IO_ERROR, DEDUPE_NOT_FOUND, DEDUPE_NOT_FOUND,
     ENGINE_STATUS_SUCCESS},
};

// Each case is named by its name field, for example
// ".../DamageTest.EachOperationAnswersItsCode/RemoveData".
INSTANTIATE_TEST_SUITE_P(Damages, DamageTest, ::testing::ValuesIn(kDamageCases),
                         [](const ::testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

// ---- Bounds of the caller's arguments ----

TEST_F(BlockOpsTest, ABlockLargerThanABlockSizeIsRefusedBeforeAnythingIsStored)
{
    const Bytes data(kBlockSize + 1, 'x');
    const auto files = StoredFiles();
    // The size is one byte over the limit and is passed straight to the handle's Write.
    EXPECT_EQ(m_handle->Write(1, "large", data.data(), kBlockSize + 1), DEDUPE_GENERAL_ERROR);
    EXPECT_EQ(ReadCode("large"), DEDUPE_NOT_FOUND);
    // The unchanged file set shows the refusal came before anything was stored.
    EXPECT_EQ(StoredFiles(), files);
    // The name was not taken.
    EXPECT_EQ(Write("large", Bytes(data.begin(), data.end() - 1)), ENGINE_STATUS_SUCCESS);
}

// The configuration is a named constexpr array so that it can be passed to Configured as a
// template argument.
constexpr char kCleanRanges[] = "UseCleanRange=1\n";
using CleanRangeBoundsTest = Configured<OpenDomainFixture, kCleanRanges>;

TEST_F(CleanRangeBoundsTest, RangesOutsideTheDataAreIgnored)
{
    const Bytes previous = RandomBlock(1);
    ASSERT_EQ(Write("previous", previous), ENGINE_STATUS_SUCCESS);
    const Bytes data = RandomBlock(2, 65536);
    // Beyond the data, reaching past it, and wrapping round in 32 bits.
    const CleanRanges ranges = {{65536, 4096}, {61440, 8192}, {0xFFFFF000u, 0x2000u}};
    ASSERT_EQ(Write("block", data, "previous", ranges), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(Read("block", data.size()), data);
    EXPECT_EQ(CountEngineLines("WARN", "clean range outside the block dropped"), 3u);
}

TEST_F(BlockOpsTest, ABlockThatIsItsOwnHintIsNotFoundAtOnce)
{
    const Bytes data = RandomBlock(1);
    // Naming the block itself as its hint answers not found at once, and the name stays free.
    EXPECT_EQ(Write("self", data, "self", {{0, 4096}}), DEDUPE_NOT_FOUND);
    EXPECT_EQ(ReadCode("self"), DEDUPE_NOT_FOUND);
    ASSERT_EQ(Write("self", data), ENGINE_STATUS_SUCCESS);
    // Written already: the same hint still answers without waiting.
    EXPECT_EQ(Write("self", data, "self"), DEDUPE_NOT_FOUND);
    EXPECT_EQ(Read("self"), data);
}

TEST_F(BlockOpsTest, AReadIntoASmallerBufferIsRefusedAndLeavesItUntouched)
{
    const Bytes data = RandomBlock(1);
    ASSERT_EQ(Write("block", data), ENGINE_STATUS_SUCCESS);
    Bytes buffer(kBlockSize, '#');
    // The buffer size is one byte short of the stored block. The read must refuse and leave both
    // dataSize and the buffer unchanged.
    uint32_t dataSize = kBlockSize - 1;
    EXPECT_EQ(m_handle->Read(1, "block", buffer.data(), dataSize), DEDUPE_GENERAL_ERROR);
    EXPECT_EQ(dataSize, kBlockSize - 1);
    EXPECT_EQ(buffer, Bytes(kBlockSize, '#'));
}

TEST_F(BlockOpsTest, ASegmentBeyondTheBlockIsRefusedAndLeavesTheBufferUntouched)
{
    const Bytes data = RandomBlock(1, 1048576);
    ASSERT_EQ(Write("block", data), ENGINE_STATUS_SUCCESS);
    // Metadata whose checksums hold but whose last segment ends past the
    // block: a read would write beyond the block's bytes.
    std::unique_ptr<Block> block = Stored("block");
    // segmentIndex counts the segments, so index segmentIndex − 1 is the last one. Growing it by
    // 4096 makes the segments cover more than the 1048576 bytes written.
    block->m_pSegmentMds[block->m_header.segmentIndex - 1].size += 4096;
    // A save never writes over a stored block.
    std::filesystem::remove(BlockFile("block"));
    // Saving through the block writes metadata whose checksums match the altered size, so only the
    // bounds check can refuse the read.
    ASSERT_EQ(block->SaveBlockMd(m_handle->TEST_Info()), ENGINE_STATUS_SUCCESS);
    DropCache();

    Bytes buffer(kBlockSize, '#');
    uint32_t dataSize = kBlockSize;
    EXPECT_EQ(m_handle->Read(1, "block", buffer.data(), dataSize), DEDUPE_GENERAL_ERROR);
    EXPECT_EQ(buffer, Bytes(kBlockSize, '#'));
}

// ---- Hints ----

TEST_F(BlockOpsTest, AMissingHintFailsTheWriteAndLeavesTheNameFree)
{
    const Bytes data = RandomBlock(1);
    EXPECT_EQ(Write("block", data, "missing"), DEDUPE_NOT_FOUND);
    EXPECT_EQ(ReadCode("block"), DEDUPE_NOT_FOUND);
    // A chain size of 0 shows that the failed hinted write stored no data at all.
    EXPECT_EQ(m_handle->TEST_ChainInfo().chainSize, 0u);
    ASSERT_EQ(Write("block", data), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(Read("block"), data);
}

TEST_F(BlockOpsTest, AHintMatchesWithoutRanges)
{
    const Bytes previous = RandomBlock(1);
    ASSERT_EQ(Write("previous", previous), ENGINE_STATUS_SUCCESS);
    const uint64_t chainSize = m_handle->TEST_ChainInfo().chainSize;
    Bytes data = previous;
    // Only 100 bytes at 2 MiB differ from the hint, and no ranges are given, so matching rests on
    // content alone.
    std::fill(data.begin() + 2097152, data.begin() + 2097152 + 100, 'x');
    ASSERT_EQ(Write("block", data, "previous"), ENGINE_STATUS_SUCCESS);
    // Only the segments round the change are new.
    EXPECT_LT(m_handle->TEST_ChainInfo().chainSize - chainSize, 65536u);
    EXPECT_EQ(Read("block"), data);
}

constexpr char kCheckedCleanRanges[] = "UseCleanRange=1\nCheckCleanRange=1\n";
using CheckedCleanRangeTest = Configured<OpenDomainFixture, kCheckedCleanRanges>;

TEST_F(CheckedCleanRangeTest, AMismatchIsLoggedOnceAndTheBlockIsStillStoredRight)
{
    const Bytes previous = RandomBlock(1);
    ASSERT_EQ(Write("previous", previous), ENGINE_STATUS_SUCCESS);
    // The caller claims the whole block unchanged; a few bytes inside one of
    // the hint's segments in the second range differ.
    Bytes data = previous;
    // The 16 bytes at 2097252, which is 2 MiB + 100, fall inside the second range. That range runs
    // from 1048576 for 3145728 bytes, up to 4194304.
    std::fill(data.begin() + 2097252, data.begin() + 2097252 + 16, 'x');
    const CleanRanges ranges = {{0, 1048576}, {1048576, kBlockSize - 1048576}};
    ASSERT_EQ(Write("block", data, "previous", ranges), ENGINE_STATUS_SUCCESS);
    // The expected text has no space between "1048576" and "the"; CountEngineLines matches it as
    // it stands.
    EXPECT_EQ(CountEngineLines("ERR",
                               "the clean range is not match, hint block name is: previous, the clean range "
                               "offset is: 1048576the clean range size is: 3145728"),
              1u);
    // After one mismatch the clean-range check stays off for this handle, which is why the later
    // write at 416 logs nothing more.
    EXPECT_FALSE(m_handle->TEST_CleanRangeOK());
    // Taken over, the hint's segment would rebuild the hint's bytes there.
    DropCache();
    EXPECT_EQ(Read("block"), data);

    // Later writes compare nothing.
    ASSERT_EQ(Write("later", data, "previous", ranges), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(CountEngineLines("ERR", "the clean range is not match"), 1u);
}

TEST_F(CheckedCleanRangeTest, MatchingRangesKeepTheComparisonOn)
{
    const Bytes previous = RandomBlock(1);
    ASSERT_EQ(Write("previous", previous), ENGINE_STATUS_SUCCESS);
    Bytes data = previous;
    // Only the first 4096 bytes change. The range [8192, 1056768) lies wholly in unchanged bytes,
    // so the comparison holds and stays on.
    std::fill(data.begin(), data.begin() + 4096, 'x');
    ASSERT_EQ(Write("block", data, "previous", {{8192, 1048576}}), ENGINE_STATUS_SUCCESS);
    EXPECT_TRUE(m_handle->TEST_CleanRangeOK());
    EXPECT_EQ(CountEngineLines("ERR", "the clean range is not match"), 0u);
    EXPECT_EQ(Read("block"), data);
}

// ---- Books ----

TEST_F(BlockOpsTest, TheSameContentUnderANewNameStoresNothing)
{
    const Bytes data = RandomBlock(1);
    ASSERT_EQ(Write("first", data), ENGINE_STATUS_SUCCESS);
    const uint64_t chainSize = m_handle->TEST_ChainInfo().chainSize;
    EXPECT_EQ(chainSize, kBlockSize);  // random data is stored as it is
    const uint64_t deduped = m_handle->TEST_Info().stats.write.dedupedSize;

    ASSERT_EQ(Write("second", data), ENGINE_STATUS_SUCCESS);
    // The DEBUG line books the second write as 4194304 bytes found and 0 written.
    EXPECT_EQ(CountEngineLines("DEBUG", "Stats, name=second, size=4194304, found=4194304, written=0"), 1u);
    EXPECT_EQ(m_handle->TEST_ChainInfo().chainSize, chainSize);
    // dedupedSize grows by the whole block, while dataSize counts the input of both writes: 2 ×
    // 4194304.
    EXPECT_EQ(m_handle->TEST_Info().stats.write.dedupedSize, deduped + kBlockSize);
    EXPECT_EQ(m_handle->TEST_Info().stats.write.dataSize, 2 * uint64_t{kBlockSize});
    EXPECT_EQ(AccCount(m_handle->TEST_Info().stats.writeTotal), 2u);
    EXPECT_EQ(Read("second"), data);
}

TEST_F(BlockOpsTest, EveryStageOfASuccessfulWriteAndReadIsSampledOnce)
{
    ASSERT_EQ(Write("block", RandomBlock(1)), ENGINE_STATUS_SUCCESS);
    ASSERT_EQ(ReadCode("block"), ENGINE_STATUS_SUCCESS);
    const Stats& stats = m_handle->TEST_Info().stats;
    // These are ten write stages, the write total and four read stages. One successful write and
    // one read must sample each exactly once.
    for (const FullStats* stage :
         {&stats.write_01, &stats.write_02, &stats.write_03, &stats.write_04, &stats.write_05, &stats.write_06,
          &stats.write_07, &stats.write_08, &stats.write_09, &stats.write_10, &stats.writeTotal, &stats.readOpenBlock,
          &stats.readOpenContainer, &stats.readReadSegments, &stats.readCrc}) {
        EXPECT_EQ(AccCount(*stage), 1u);
    }
}

// The open-container pool gets three slots here.
constexpr char kThreeSlots[] = "NumberOpenContainers=3\n";
using ThreeSlotsTest = Configured<OpenDomainFixture, kThreeSlots>;

TEST_F(ThreeSlotsTest, SuccessiveWritesTakeTheSlotsInRotation)
{
    std::vector<std::string> slots;
    for (unsigned i = 0; i < 4; ++i) {
        ASSERT_EQ(Write("block" + std::to_string(i), RandomBlock(i, 65536)), ENGINE_STATUS_SUCCESS);
    }
    for (const LogRecord& record : Records()) {
        // rfind with position 0 serves as a prefix test, and the slot number is the text after the
        // prefix.
        if (record.module == kModule && record.message.rfind(" open container index=", 0) == 0) {
            slots.push_back(record.message.substr(std::strlen(" open container index=")));
        }
    }
    // Four writes take slots 1, 2, 0 and then 1 again, wrapping modulo 3.
    EXPECT_EQ(slots, std::vector<std::string>({"1", "2", "0", "1"}));
    for (uint32_t i = 0; i < 3; ++i) {
        // Each of the three slots is left holding a real container id.
        EXPECT_NE(m_handle->TEST_OpenContainers()[i].id, NullContainerId) << i;
    }
}

// ---- Delete ----

TEST_F(BlockOpsTest, DeletingTheLastBlockOfAContainerListsIt)
{
    ASSERT_EQ(Write("first", RandomBlock(1, 65536)), ENGINE_STATUS_SUCCESS);
    ASSERT_EQ(Write("second", RandomBlock(2, 65536)), ENGINE_STATUS_SUCCESS);
    // Both 64 KiB blocks must share one container, or the defrag-list checks below would look at
    // different containers.
    const uint64_t container = Stored("first")->m_pContainerIds[0];
    ASSERT_EQ(Stored("second")->m_pContainerIds[0], container);

    // Little freed while another block lives on: not worth compacting.
    ASSERT_EQ(m_handle->Delete(1, "first"), ENGINE_STATUS_SUCCESS);
    // Under the default threshold, deleting one of two small blocks does not list the container;
    // only deleting the last block does.
    EXPECT_EQ(m_handle->TEST_DefragList().count(container), 0u);
    ASSERT_EQ(m_handle->Delete(1, "second"), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(m_handle->TEST_DefragList().count(container), 1u);
}

TEST_F(BlockOpsTest, ADeleteThatCannotRemoveTheIndexEntriesKeepsTheBlock)
{
    const Bytes data = RandomBlock(1);
    ASSERT_EQ(Write("block", data), ENGINE_STATUS_SUCCESS);
    // Closing the index makes removing the index entries fail. The delete must then fail and keep
    // the block both readable and checkable.
    m_handle->TEST_Index().Close();
    EXPECT_EQ(m_handle->Delete(1, "block"), DEDUPE_GENERAL_ERROR);
    EXPECT_EQ(Read("block"), data);
    EXPECT_EQ(m_handle->Check(1, "block"), ENGINE_STATUS_SUCCESS);
}

TEST_F(BlockOpsTest, ADeletedBlockIsNoLongerACandidate)
{
    const Bytes data = RandomBlock(1);
    ASSERT_EQ(Write("first", data), ENGINE_STATUS_SUCCESS);
    ASSERT_EQ(m_handle->Delete(1, "first"), ENGINE_STATUS_SUCCESS);
    // Its entries went with it: the search is not offered the missing block.
    ASSERT_EQ(Write("second", data), ENGINE_STATUS_SUCCESS);
    // With the entries gone, the second write must not meet the deleted block as a candidate and
    // log a skip.
    EXPECT_EQ(CountEngineLines("WARN", "candidate skipped"), 0u);
    EXPECT_EQ(Read("second"), data);
}

// ---- Across a close ----

TEST_F(BlockOpsTest, AReopenedDomainKeepsItsBlocksAndItsChainSize)
{
    const Bytes data = RandomBlock(1);
    ASSERT_EQ(Write("block", data), ENGINE_STATUS_SUCCESS);
    const uint64_t chainSize = m_handle->TEST_ChainInfo().chainSize;
    // Reopen closes the domain and opens it again, so the chain size, the block and the index
    // below are all read back from disk.
    Reopen();
    EXPECT_EQ(m_handle->TEST_ChainInfo().chainSize, chainSize);
    EXPECT_EQ(Read("block"), data);
    // The index came back too: the same content is found, not stored again.
    ASSERT_EQ(Write("copy", data), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(m_handle->TEST_ChainInfo().chainSize, chainSize);
}

constexpr char kLowThreshold[] = "MinSizeToDefrag=1048576\n";
using CompactionThresholdTest = Configured<OpenDomainFixture, kLowThreshold>;

// With a threshold a container can reach, a delete lists the container once
// its dead bytes reach it while others are still alive, and takes it off the
// list when they do not.
TEST_F(CompactionThresholdTest, DeleteListsACompactableContainer)
{
    // The blocks are 1 MiB, 512 KiB and 1 MiB against a 1048576-byte threshold. "kept" and "large"
    // must share one container.
    const Bytes kept = RandomBlock(1, 1 << 20);
    const Bytes small = RandomBlock(2, 1 << 19);
    const Bytes large = RandomBlock(3, 1 << 20);
    ASSERT_EQ(Write("kept", kept), ENGINE_STATUS_SUCCESS);
    ASSERT_EQ(Write("small", small), ENGINE_STATUS_SUCCESS);
    ASSERT_EQ(Write("large", large), ENGINE_STATUS_SUCCESS);
    const uint64_t container = Stored("kept")->m_pContainerIds[0];
    ASSERT_EQ(Stored("large")->m_pContainerIds[0], container);

    ASSERT_EQ(m_handle->Delete(1, "small"), ENGINE_STATUS_SUCCESS);
    // Deleting "small" leaves 524288 dead bytes, under the threshold.
    EXPECT_EQ(m_handle->TEST_DefragList().count(container), 0u) << "half a MiB dead";
    ASSERT_EQ(m_handle->Delete(1, "large"), ENGINE_STATUS_SUCCESS);
    // Deleting "large" raises the dead bytes to 1572864, over the threshold, while "kept" stays
    // alive, so the container is listed.
    EXPECT_EQ(m_handle->TEST_DefragList().count(container), 1u) << "a MiB and a half dead, one alive";

    int progress = 0;
    // The compaction must keep "kept" readable and empty the list.
    ASSERT_EQ(m_handle->Defrag(&progress), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(Read("kept", kept.size()), kept);
    EXPECT_TRUE(m_handle->TEST_DefragList().empty());
}

TEST_F(BlockOpsTest, TheCloseRemovesAContainerItsDeletesEmptied)
{
    const Bytes data = RandomBlock(1, 65536);
    ASSERT_EQ(Write("block", data), ENGINE_STATUS_SUCCESS);
    const uint64_t container = Stored("block")->m_pContainerIds[0];
    ASSERT_EQ(m_handle->Delete(1, "block"), ENGINE_STATUS_SUCCESS);
    Reopen();
    // The delete left the container empty, and the close removed its data file, which brings the
    // chain size back to 0.
    EXPECT_FALSE(std::filesystem::exists(DataFile(container)));
    EXPECT_EQ(m_handle->TEST_ChainInfo().chainSize, 0u);
    // Writing the same name and bytes afterwards stores them again from nothing.
    ASSERT_EQ(Write("block", data), ENGINE_STATUS_SUCCESS);
    EXPECT_EQ(Read("block", data.size()), data);
}

}  // namespace
}  // namespace Dedupe
