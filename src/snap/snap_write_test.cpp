// Block writes into a snap over a temporary repository.
#include "snap.h"

#include "crc32.h"
#include "snap_write_fixture.h"

#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <string>
#include <vector>

namespace {

// Not a disk of any snap made here: it is the unknown disk of a refused write and the owner handed
// to a replicated write.
const boost::uuids::uuid kSource = Uuid("5a5a5a5a-0000-4000-8000-00000000beef");

// Block kind x layout and version x CRC flag x key: the element written
// and whether an object was stored.
TEST_F(SnapWriteTest, WriteTable)
{
    const struct {
        BackendType type;
        uint8_t version;
    } layouts[] = {{FileSpace, 2}, {FileSpace, 3}, {FileSpaceCompressed, 2}, {FileSpaceCompressed, 3}};
    std::vector<char> data = DataBlock();
    std::vector<char> zeros(kBlockSize, 0);
    // The CRC of the whole buffer, which the element should carry only when the snap computes
    // CRCs.
    const uint32_t dataCrc = TXC::Crc32(data.data(), data.size());
    for (const auto& layout : layouts) {
        for (bool doCrc : {true, false}) {
            for (bool key : {true, false}) {
                // 4 layouts x 2 CRC flags x 2 key flags make 16 runs; the trace names the run a
                // failure belongs to.
                SCOPED_TRACE(std::to_string(layout.type) + " v" + std::to_string(layout.version) + " crc " +
                             std::to_string(doCrc) + " key " + std::to_string(key));
                std::unique_ptr<Snap> snap = Create(layout.type, layout.version, doCrc);
                ASSERT_NE(snap, nullptr);
                // The element of the first write takes this index; the zero write below sets 8 and
                // must not change it.
                snap->SetSnapIndex(7);
                if (key) {
                    // With a data encryption key set, the element's m_snapProperty must be 1,
                    // otherwise 0.
                    ASSERT_EQ(snap->SetDek("0123456789abcdef0123456789abcdef"), SUCCESS);
                }
                BlockInfo info = Record(2, data);
                ASSERT_EQ(Write(*snap, info), 0);
                BlockElement e = Element(*snap, 2);
                EXPECT_EQ(e.m_BlockName, snap->GetSnapId());
                EXPECT_EQ(e.m_BlockCRC32, doCrc ? dataCrc : 0u);
                EXPECT_EQ(e.m_snapIndex, 7u);
                EXPECT_EQ(e.m_bucketIdx, 0);
                EXPECT_EQ(e.m_snapProperty, key ? 1 : 0);
                uint64_t stored = 0;
                // The object is looked up by the name built from the snap's own id and index 2 in
                // bucket 0, and its backend size must equal the element's m_saveSize.
                ASSERT_EQ(m_backend->GetObjectSize(snap->GetHandle(), Name(snap->GetSnapId(), 2), stored, 0),
                          BACKEND_SUCCESS);
                EXPECT_EQ(e.m_saveSize, stored);
                const bool fragments = layout.type == FileSpaceCompressed && layout.version == 3;
                // DataBlock compresses, so a compressed layout stores fewer than kBlockSize bytes
                // while the plain layout stores all of them.
                if (layout.type == FileSpace) {
                    EXPECT_EQ(stored, kBlockSize);
                } else {
                    EXPECT_LT(stored, kBlockSize);
                }
                EXPECT_EQ(e.m_blockPart0Size != 0, fragments);
                if (fragments) {
                    // The three part sizes add up to less than the saved size, so they cannot be
                    // the whole stored object.
                    EXPECT_LT(e.m_blockPart0Size + e.m_blockPart1Size + e.m_blockPart2Size, e.m_saveSize);
                }

                // A zero block over it: owner and CRC change, nothing else.
                BlockInfo zero = Record(2, zeros);
                // Changed before the zero write; the element still holds 7 afterwards, so that
                // write leaves the index, save size and part sizes as they were.
                snap->SetSnapIndex(8);
                ASSERT_EQ(Write(*snap, zero), 0);
                BlockElement z = Element(*snap, 2);
                EXPECT_EQ(z.m_BlockName, ZeroBlockSnapId());
                // The same fixed CRC for every layout and key, and 0 when CRCs are off.
                EXPECT_EQ(z.m_BlockCRC32, doCrc ? 0x1147406Au : 0u);
                EXPECT_EQ(z.m_saveSize, e.m_saveSize);
                EXPECT_EQ(z.m_snapIndex, 7u);
                EXPECT_EQ(z.m_blockPart0Size, e.m_blockPart0Size);
                // A zero block stores nothing.
                BlockInfo fresh = Record(5, zeros);
                ASSERT_EQ(Write(*snap, fresh), 0);
                // Index 5 had no earlier data, and no object exists for it after a zero write, so
                // its save size stays 0.
                EXPECT_NE(m_backend->CheckObject(snap->GetHandle(), Name(snap->GetSnapId(), 5), 0), BACKEND_SUCCESS);
                EXPECT_EQ(Element(*snap, 5).m_saveSize, 0u);
                // Closed without saving, so each run starts from a new snap.
                EXPECT_EQ(Snap::Close(std::move(snap), false, nullptr, nullptr, SnapCommParams()), SUCCESS);
            }
        }
    }
}

TEST_F(SnapWriteTest, ZeroTest)
{
    // Sizes sit on both sides of 8192 and of a full block, and the one non-zero byte is put first
    // or last, so a check that misses an edge or a tail fails a case.
    const struct {
        const char* label;
        size_t size;
        long nonZeroAt;  // -1: all zero
        bool zero;
    } cases[] = {
        {"one zero byte", 1, -1, true},
        {"short zeros", 8191, -1, true},
        {"one piece", 8192, -1, true},
        {"piece and a byte", 8193, -1, true},
        {"a block of zeros", kBlockSize, -1, true},
        {"last byte of an odd size", 10000, 9999, false},
        {"last byte of a piece", 8192, 8191, false},
        {"first byte", kBlockSize, 0, false},
        {"last byte of a block", kBlockSize, kBlockSize - 1, false},
    };
    for (const auto& c : cases) {
        std::vector<char> buffer(c.size, 0);
        if (c.nonZeroAt >= 0) {
            buffer[c.nonZeroAt] = 1;
        }
        EXPECT_EQ(Snap::isAllZero(buffer.data(), buffer.size()), c.zero) << c.label;
    }
}

// Refused writes: -1, the detail, and nothing stored.
TEST_F(SnapWriteTest, RefusedWrites)
{
    // The default snap has 8 blocks, so index 8 is one past the last.
    std::unique_ptr<Snap> snap = Create();
    ASSERT_NE(snap, nullptr);
    std::vector<char> data = DataBlock();
    std::vector<char> tooLong(kBlockSize + 1, 'x');
    std::vector<char> zeros(kBlockSize, 0);
    struct Case {
        const char* label;
        BlockInfo info;
        boost::uuids::uuid disk;
        const char* detail;
    };
    // Each broken record starts as a valid one, so it differs from a good write in one field only.
    BlockInfo nullData = Record(0, data);
    nullData.blockDataBuffer = nullptr;
    BlockInfo empty = Record(0, data);
    empty.bufferSize = 0;
    // Cases with a null detail check only the -1. A zero block at index 8 is refused as well, even
    // though it would store nothing.
    const Case cases[] = {
        {"null data", nullData, kDisk, "back up invalid data"},
        {"no data", empty, kDisk, "back up invalid data"},
        {"more than a block", Record(0, tooLong), kDisk, "back up invalid data"},
        {"unknown disk", Record(0, data), kSource, "back up invalid disk"},
        {"index at the block count", Record(8, data), kDisk, nullptr},
        {"zero block at the block count", Record(8, zeros), kDisk, nullptr},
        {"huge index", Record(~0ull, data), kDisk, nullptr},
    };
    // Taken by copy because Write needs a non-const BlockInfo and the table is const.
    for (Case c : cases) {
        // Cleared before each case so that Detail returns this case's message and not one left by
        // an earlier case.
        BackendSS::CleanErrMessage();
        EXPECT_EQ(Write(*snap, c.info, c.disk), -1) << c.label;
        if (c.detail != nullptr) {
            EXPECT_EQ(Detail(), c.detail) << c.label;
        }
    }
    // No object file was written, and the unknown disk was not added to the map.
    EXPECT_TRUE(ObjectFiles().empty());
    EXPECT_EQ(snap->GetDisksMap().size(), 1u);
    // A shorter buffer is a block too.
    std::vector<char> shortData = DataBlock(4096);
    BlockInfo shortBlock = Record(1, shortData);
    EXPECT_EQ(Write(*snap, shortBlock), 0);
    EXPECT_EQ(Element(*snap, 1).m_saveSize, 4096u);
}

TEST_F(SnapWriteTest, BackendFailureLeavesTheElement)
{
    // The engine log lets the test force the backend's write result; DEDUPE_IO_ERROR must reach
    // the caller as BACKEND_ERROR_IO_ERROR.
    m_backend->engineLog = std::make_shared<EngineLog>();
    std::unique_ptr<Snap> snap = Create();
    ASSERT_NE(snap, nullptr);
    std::vector<char> data = DataBlock();
    m_backend->engineLog->writeResult = DEDUPE_IO_ERROR;
    BlockInfo info = Record(3, data);
    EXPECT_EQ(Write(*snap, info), BACKEND_ERROR_IO_ERROR);
    // A default element compared byte for byte: a failed write leaves the element exactly as it
    // was.
    const BlockElement never;
    const BlockElement e = Element(*snap, 3);
    EXPECT_EQ(memcmp(&e, &never, sizeof(e)), 0);
}

// A write given a source owner and true keeps that owner and the record's bucket 2 and sets snap
// index 0 despite the 9 set here. The object goes under the source's name only.
TEST_F(SnapWriteTest, ReplicatedBlockKeepsItsOwnerAndBucket)
{
    std::unique_ptr<Snap> snap = Create(FileSpaceCompressed, 3);
    ASSERT_NE(snap, nullptr);
    snap->SetSnapIndex(9);
    std::vector<char> data = DataBlock();
    BlockInfo info = Record(4, data);
    info.bucketNum = 2;
    ASSERT_EQ(snap->WriteBlock(kDisk, info, {}, kSource, true), 0);
    const BlockElement e = Element(*snap, 4);
    EXPECT_EQ(e.m_BlockName, kSource);
    EXPECT_EQ(e.m_bucketIdx, 2);
    EXPECT_EQ(e.m_snapIndex, 0u);
    EXPECT_NE(e.m_blockPart0Size, 0u);
    EXPECT_EQ(m_backend->CheckObject(snap->GetHandle(), Name(kSource, 4), 2), BACKEND_SUCCESS);
    EXPECT_NE(m_backend->CheckObject(snap->GetHandle(), Name(snap->GetSnapId(), 4), 2), BACKEND_SUCCESS);
}

TEST_F(SnapWriteTest, TheKeyNeverReachesTheLog)
{
    // A marker that cannot occur by chance: no log line written during the write or the saving
    // close may contain it.
    const std::string key = "SENTINEL-KEY-5f3c9a";
    std::unique_ptr<Snap> snap = Create();
    ASSERT_NE(snap, nullptr);
    ASSERT_EQ(snap->SetDek(key), SUCCESS);
    std::vector<char> data = DataBlock();
    BlockInfo info = Record(0, data);
    ASSERT_EQ(Write(*snap, info), 0);
    ASSERT_EQ(Snap::Close(std::move(snap), true, nullptr, nullptr, SnapCommParams()), SUCCESS);
    for (const std::string& line : Lines()) {
        EXPECT_EQ(line.find(key), std::string::npos) << line;
    }
}

}  // namespace
