// Disk sections of the snap file written and read through the backend's
// metadata objects in a temporary repository.
#include "block_map.h"

#include "block_format.h"
#include "crc32.h"
#include "journal_block_map.h"
#include "snap_def.h"
#include "snap_test_util.h"
#include "task_err_message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The header's snap id and the owner of block 2 in PatternMap; the golden test checks the owner's
// bytes as they land in the file.
const boost::uuids::uuid kFileSnap = Uuid("00112233-4455-6677-8899-aabbccddeeff");
const boost::uuids::uuid kFileOwner = Uuid("a1b2c3d4-0000-4000-8000-000000000001");

// Lowercase hex of raw bytes, two digits per byte with the high nibble first, so a byte 0xCA gives
// "ca"; iterating as unsigned char keeps bytes of 0x80 and up from indexing digits with a negative
// value.
std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

// Never written, zero block, and a data block with every field non-zero.
std::unique_ptr<BlockMap> PatternMap()
{
    // Element 0 is left as allocated, so it stays nil; element 1 gets the zero-block owner;
    // element 2 fills every field so that each version's dropped fields show up in a round trip.
    std::unique_ptr<BlockMap> map = BlockMap::AllocBlockMap(3, kDisk, nullptr);
    BlockElement* e = map->GetBlockElementsPtr().get();
    e[1].m_BlockName = ZeroBlockSnapId();
    e[1].m_BlockCRC32 = 0x1147406A;
    e[2].m_BlockName = kFileOwner;
    e[2].m_BlockCRC32 = 0xCAFEF00D;
    e[2].m_snapProperty = 1;
    e[2].m_bucketIdx = 4;
    e[2].m_reserved = 0x1234;
    e[2].m_saveSize = kBlockSize;
    e[2].m_snapIndex = 9;
    e[2].m_blockPart0Size = 11;
    e[2].m_blockPart1Size = 12;
    e[2].m_blockPart2Size = 13;
    // A non-zero pattern in the reserved bytes lets the tests see that these bytes are neither
    // written to the file nor read back.
    memset(e[2].reserve, 0x5A, sizeof(e[2].reserve));
    return map;
}

// The element a file of `version` gives back for `written`.
BlockElement Expected(const BlockElement& written, uint8_t version)
{
    // Fields are copied in tiers. Version 0 keeps owner and CRC (20 bytes). Version 1 adds
    // property, bucket and m_reserved (24), version 2 adds stored size and writer's index (32),
    // and version 3 adds the three part sizes (64); the reserved bytes are never copied.
    BlockElement e;
    e.m_BlockName = written.m_BlockName;
    e.m_BlockCRC32 = written.m_BlockCRC32;
    if (version >= 1) {
        e.m_snapProperty = written.m_snapProperty;
        e.m_bucketIdx = written.m_bucketIdx;
        e.m_reserved = written.m_reserved;
    }
    if (version >= 2) {
        e.m_saveSize = written.m_saveSize;
        e.m_snapIndex = written.m_snapIndex;
    }
    if (version >= 3) {
        e.m_blockPart0Size = written.m_blockPart0Size;
        e.m_blockPart1Size = written.m_blockPart1Size;
        e.m_blockPart2Size = written.m_blockPart2Size;
    }
    return e;
}

class BlockMapFileTest : public SnapFixture {
protected:
    void SetUp() override
    {
        SnapFixture::SetUp();
        // Every case writes and reads the same file in the fixture's repository, each write
        // replacing the file of the case before.
        m_handle = OpenRepoHandle();
        m_file = SnapsDir() + "test.snap";
    }

    // A snap file of the given header and maps.
    SnapStoreRetCode WriteFile(const SnapHeadInfo& head, const std::vector<const BlockMap*>& maps, uint8_t version)
    {
        uint32_t md = 0;
        // The header goes out as one raw struct write, which is write 1 in the fault test; each
        // map's Save then adds its section at the current position.
        EXPECT_EQ(m_backend->OpenMDObject(m_handle, m_file, "w", &md), BACKEND_SUCCESS);
        EXPECT_EQ(m_backend->WriteMDObject(m_handle, &head, sizeof(head), 1, md), BACKEND_SUCCESS);
        SnapStoreRetCode rc = SUCCESS;
        for (const BlockMap* map : maps) {
            rc = map->Save(m_handle, md, version);
            // Stops at the first failing section and returns its code, but still closes the object
            // so the test can inspect what reached the file.
            if (rc != SUCCESS) {
                break;
            }
        }
        EXPECT_EQ(m_backend->CloseMDObject(m_handle, md), BACKEND_SUCCESS);
        return rc;
    }

    // Loads the one section of the file into `map`.
    SnapStoreRetCode LoadFile(BlockMap& map)
    {
        struct stat st {};
        EXPECT_EQ(m_backend->StatMDObject(m_handle, m_file, &st), BACKEND_SUCCESS);
        // Load's bytesLeft must count only the bytes after the header, so the header's size is
        // taken off the file size; a failed header read is returned translated and Load is not
        // called.
        uint64_t bytesLeft = static_cast<uint64_t>(st.st_size);
        uint32_t md = 0;
        EXPECT_EQ(m_backend->OpenMDObject(m_handle, m_file, "r", &md), BACKEND_SUCCESS);
        SnapHeadInfo head;
        size_t nRead = 0;
        BackEndRetCode read = m_backend->ReadMDObject(m_handle, &head, sizeof(head), 1, md, nRead);
        SnapStoreRetCode rc = BackEndToSnapStoreRetCode(read);
        if (read == BACKEND_SUCCESS) {
            bytesLeft -= sizeof(head);
            rc = map.Load(m_handle, md, head.snapVersion, head.elementSize, bytesLeft);
        }
        EXPECT_EQ(m_backend->CloseMDObject(m_handle, md), BACKEND_SUCCESS);
        return rc;
    }

    static SnapHeadInfo Head(uint8_t version, uint8_t elementSize)
    {
        SnapHeadInfo head;
        head.diskNumber = 1;
        head.snapId = kFileSnap;
        head.dataLayoutType = FileSpaceCompressed;
        head.snapVersion = version;
        head.elementSize = elementSize;
        return head;
    }

    int32_t m_handle = 0;
    std::string m_file;
};

TEST_F(BlockMapFileTest, RoundTripKeepsTheFieldsOfEachVersion)
{
    const std::unique_ptr<BlockMap> written = PatternMap();
    for (uint8_t version = 0; version <= 3; ++version) {
        SCOPED_TRACE("version " + std::to_string(version));
        // Width is 20, 24, 32 or 64 by version; version 1, for example, gives 24 + 24 + 3 * 24 =
        // 120 bytes: header, count and disk id, then three elements.
        const uint8_t width = static_cast<uint8_t>(BlockMap::GetElementSize(version));
        ASSERT_EQ(WriteFile(Head(version, width), {written.get()}, version), SUCCESS);
        EXPECT_EQ(ReadWholeFile(m_file).size(), 24u + 24u + 3u * width);

        BlockMap loaded(0, boost::uuids::uuid{});
        ASSERT_EQ(LoadFile(loaded), SUCCESS);
        EXPECT_EQ(loaded._GetSize(), 3u);
        EXPECT_EQ(loaded._GetId(), kDisk);
        for (uint64_t i = 0; i < 3; ++i) {
            const BlockElement expected = Expected(written->GetBlockElementsPtr()[i], version);
            // memcmp covers the reserved bytes too, so the loaded element must match a fresh
            // element there and not carry element 2's pattern.
            EXPECT_EQ(memcmp(&loaded.GetBlockElementsPtr()[i], &expected, sizeof(expected)), 0) << "block " << i;
        }
        EXPECT_TRUE(loaded.IsNilBlock(0));
        EXPECT_TRUE(loaded.IsZeroBlock(1));
    }
}

TEST_F(BlockMapFileTest, GoldenBytes)
{
    // head holds the first 22 header bytes and section the 24 bytes of count and disk id; the
    // version and width bytes between them are built per case.
    const std::string head = "0100000000112233445566778899aabbccddeeff0200";
    const std::string section = "0300000000000000" "0f0e0d0c0b0a09080706050403020100";
    const struct {
        uint8_t version;
        size_t size;
    } cases[] = {{3, 240}, {2, 144}, {0, 108}};
    const std::unique_ptr<BlockMap> map = BlockMap::AllocBlockMap(3, kDisk, nullptr);
    for (const auto& c : cases) {
        const uint8_t width = static_cast<uint8_t>(BlockMap::GetElementSize(c.version));
        ASSERT_EQ(WriteFile(Head(c.version, width), {map.get()}, c.version), SUCCESS);
        const std::string bytes = ReadWholeFile(m_file);
        ASSERT_EQ(bytes.size(), c.size);
        char versionAndWidth[5];
        // Four hex digits for the version and width bytes plus the terminator fill the five-byte
        // buffer.
        snprintf(versionAndWidth, sizeof(versionAndWidth), "%02x%02x", c.version, width);
        EXPECT_EQ(Hex(bytes.substr(0, 48)), head + versionAndWidth + section);
        // A map of never-written blocks encodes to all-zero elements at every width.
        EXPECT_EQ(bytes.substr(48), std::string(3 * width, '\0'));
        if (c.version == 3) {
            EXPECT_EQ(TXC::Crc32(bytes.data(), bytes.size()), 0x39338C85u);
        }
    }
    // One element of each encoding, every field set.
    const std::unique_ptr<BlockMap> full = PatternMap();
    ASSERT_EQ(WriteFile(Head(3, 64), {full.get()}, 3), SUCCESS);
    // Skips the 48 bytes of header and section head and the first two 64-byte elements to reach
    // element 2.
    const std::string element = ReadWholeFile(m_file).substr(48 + 2 * 64);
    // Fields appear in declaration order with integers least significant byte first (0xCAFEF00D as
    // 0df0feca, 0x1234 as 3412), and the 20 reserved bytes come out as zeros although the map
    // holds 0x5A there.
    EXPECT_EQ(Hex(element), "a1b2c3d4000040008000000000000001" "0df0feca" "01" "04" "3412" "00004000" "09000000"
                            "0b000000" "0c000000" "0d000000" + std::string(40, '0'));
}

TEST_F(BlockMapFileTest, UnsupportedVersionFailsAfterTheSectionHead)
{
    const std::unique_ptr<BlockMap> map = PatternMap();
    // Save writes count and disk id before it checks the version, so the file keeps the 24-byte
    // header and the 24-byte section head but no elements.
    EXPECT_EQ(WriteFile(Head(4, 64), {map.get()}, 4), FAILURE);
    EXPECT_EQ(ReadWholeFile(m_file).size(), 24u + 24u);
    EXPECT_TRUE(Logged("ERR", "SnapStore", "WriteMDObject failed, do not support version 4"));
}

TEST_F(BlockMapFileTest, WriteFailuresAreTranslated)
{
    const std::unique_ptr<BlockMap> map = PatternMap();
    // The header is write 1; count, id and elements are writes 2 to 4.
    for (int step = 2; step <= 4; ++step) {
        // Each pass fails one write call with an I/O error and expects IO_ERROR back; Clear drops
        // the fault before the next step.
        m_backend->FailAt(FaultBackend::kWrite, step, BACKEND_ERROR_IO_ERROR);
        EXPECT_EQ(WriteFile(Head(3, 64), {map.get()}, 3), IO_ERROR) << step;
        m_backend->Clear();
    }
}

TEST_F(BlockMapFileTest, ZeroElementSizeByteMeansTheVersionSize)
{
    const std::unique_ptr<BlockMap> written = PatternMap();
    // Only versions 2 and 3, since the stored size read back below is kept from version 2 on; an
    // element-size byte of 0 makes Load use the version's own width.
    for (uint8_t version = 2; version <= 3; ++version) {
        ASSERT_EQ(WriteFile(Head(version, 0), {written.get()}, version), SUCCESS);
        BlockMap loaded(0, boost::uuids::uuid{});
        ASSERT_EQ(LoadFile(loaded), SUCCESS);
        EXPECT_EQ(loaded.GetBlockSnap(2), kFileOwner);
        EXPECT_EQ(loaded.GetBlockSize(2), kBlockSize);
    }
}

// Truncations and counts a hostile file may hold: each fails cleanly, and
// none allocates what the file cannot fill.
TEST_F(BlockMapFileTest, CorruptSections)
{
    const std::unique_ptr<BlockMap> written = PatternMap();
    ASSERT_EQ(WriteFile(Head(3, 64), {written.get()}, 3), SUCCESS);
    const std::string good = ReadWholeFile(m_file);

    // Overwrites the 8-byte block count that follows the 24-byte header, in host byte order,
    // leaving the id and the three elements as written.
    auto withCount = [&good](uint64_t count) {
        std::string bytes = good;
        memcpy(&bytes[24], &count, sizeof(count));
        return bytes;
    };
    struct Case {
        std::string label;
        std::string bytes;
        SnapStoreRetCode rc;
        const char* detail;
    };
    // The good file has 240 bytes, and cuts at 24 to 48 end inside the count or the id or before
    // any element. A count of 4 needs 256 element bytes against the 192 present, so it gives EOF
    // before allocation. kMaxBlocksPerDisk passes the limit and fails only on size, while one
    // more, or all ones, is refused as an overflow.
    std::vector<Case> cases = {
        {"no count", good.substr(0, 24), EOF_REACHED, nullptr},
        {"half a count", good.substr(0, 28), EOF_REACHED, nullptr},
        {"no disk id", good.substr(0, 32), EOF_REACHED, nullptr},
        {"half a disk id", good.substr(0, 40), EOF_REACHED, nullptr},
        {"no elements", good.substr(0, 48), EOF_REACHED, nullptr},
        {"one element short", good.substr(0, good.size() - 64), EOF_REACHED, nullptr},
        {"one byte short", good.substr(0, good.size() - 1), EOF_REACHED, nullptr},
        {"count beyond the file", withCount(4), EOF_REACHED, nullptr},
        {"largest count", withCount(kMaxBlocksPerDisk), EOF_REACHED, nullptr},
        {"count overflowed", withCount(kMaxBlocksPerDisk + 1), FAILURE, "block overflowed"},
        {"huge count", withCount(~0ull), FAILURE, "block overflowed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        WriteWholeFile(m_file, c.bytes);
        // Clears the detail left by the previous case so Detail() reflects only this load.
        BackendSS::CleanErrMessage();
        BlockMap loaded(0, boost::uuids::uuid{});
        EXPECT_EQ(LoadFile(loaded), c.rc);
        if (c.detail != nullptr) {
            EXPECT_EQ(Detail(), c.detail);
        }
    }
}

TEST_F(BlockMapFileTest, JournalSectionRoundTrip)
{
    std::unique_ptr<JournalBlockMap> journal = JournalBlockMap::AllocBlockMap(3, kDisk);
    ASSERT_EQ(journal->SetBlockBit(1), 0);
    uint32_t md = 0;
    ASSERT_EQ(m_backend->OpenMDObject(m_handle, m_file, "w", &md), BACKEND_SUCCESS);
    EXPECT_EQ(journal->Save(m_handle, md), SUCCESS);
    ASSERT_EQ(m_backend->CloseMDObject(m_handle, md), BACKEND_SUCCESS);
    const std::string bytes = ReadWholeFile(m_file);
    // Count and disk id take the same 24 bytes as a block map's section head, and the marks
    // follow.
    EXPECT_EQ(Hex(bytes), "0300000000000000" "0f0e0d0c0b0a09080706050403020100" "003100");

    const struct {
        const char* label;
        std::string bytes;
        SnapStoreRetCode rc;
    } cases[] = {
        {"whole", bytes, SUCCESS},
        {"ends inside the marks", bytes.substr(0, bytes.size() - 1), EOF_REACHED},
        {"ends inside the id", bytes.substr(0, 20), EOF_REACHED},
        {"count overflowed", std::string("\x00\x00\x00\x80\x00\x00\x00\x00", 8) + bytes.substr(8), FAILURE},
        {"count beyond the file", std::string("\xff\xff\xff\x7f\x00\x00\x00\x00", 8) + bytes.substr(8), EOF_REACHED},
    };
    // "ends inside the id" keeps 20 bytes, the 8-byte count and 12 of the 16 id bytes; the two
    // count cases replace only the first 8 bytes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        WriteWholeFile(m_file, c.bytes);
        // There is no header here, so the journal's Load gets the whole file as bytesLeft and must
        // use all of it on success.
        uint64_t bytesLeft = c.bytes.size();
        ASSERT_EQ(m_backend->OpenMDObject(m_handle, m_file, "r", &md), BACKEND_SUCCESS);
        JournalBlockMap loaded(0, boost::uuids::uuid{});
        EXPECT_EQ(loaded.Load(m_handle, md, bytesLeft), c.rc);
        ASSERT_EQ(m_backend->CloseMDObject(m_handle, md), BACKEND_SUCCESS);
        if (c.rc == SUCCESS) {
            EXPECT_EQ(loaded._GetId(), kDisk);
            EXPECT_EQ(bytesLeft, 0u);
            EXPECT_TRUE(loaded.IsBlockBitSet(1));
            EXPECT_FALSE(loaded.IsBlockBitSet(2));
        }
    }
}

}  // namespace
