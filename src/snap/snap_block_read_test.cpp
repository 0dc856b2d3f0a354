// Reading blocks of a snap back over a temporary repository, through the
// real file-space engine with and without compression.
#include "snap.h"

#include "snap_write_fixture.h"

#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kUnchangedSize = 12345;

struct Layout {
    BackendType type;
    uint8_t version;
};
const Layout kLayouts[] = {{FileSpace, 2}, {FileSpace, 3}, {FileSpaceCompressed, 2}, {FileSpaceCompressed, 3}};

class SnapReadTest : public SnapWriteTest {
protected:
    void SetUp() override
    {
        SnapWriteTest::SetUp();
        m_backend->engineLog = std::make_shared<EngineLog>();
    }
    // Reads a block into m_buffer, filled with 'x' bytes first; the
    // record's stored size is kUnchangedSize before the read.
    int Read(const Snap& snap, uint64_t index, BlockInfo& info, boost::uuids::uuid disk = kDisk)
    {
        m_buffer.assign(kBlockSize, 'x');
        info = Record(index, m_buffer);
        info.blockRealSize = kUnchangedSize;
        return snap.ReadBlock(disk, info);
    }

    const std::vector<char> m_untouched = std::vector<char>(kBlockSize, 'x');
    const std::vector<char> m_zeros = std::vector<char>(kBlockSize, 0);
    std::vector<char> m_buffer;
};

// Owner kinds x layouts: a block of an older snap of the chain, a zero
// block, a never-written block and a block of the snap itself, read from
// the snap as created and from its saved file.
TEST_F(SnapReadTest, ReadTable)
{
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(std::to_string(layout.type) + " v" + std::to_string(layout.version));
        const std::vector<char> older = DataBlock(kBlockSize, 1);
        const std::vector<char> own = DataBlock(kBlockSize, 2);

        std::unique_ptr<Snap> first = Create(layout.type, layout.version, true, 4);
        ASSERT_NE(first, nullptr);
        ASSERT_EQ(Write(*first, 0, older), 0);
        ASSERT_EQ(Write(*first, 1, m_zeros), 0);
        const boost::uuids::uuid firstId = Close(std::move(first), true);

        std::unique_ptr<Snap> snap = CreateNext(firstId, layout.type, layout.version, 4);
        ASSERT_NE(snap, nullptr);
        ASSERT_EQ(Write(*snap, 3, own), 0);
        const boost::uuids::uuid id = snap->GetSnapId();

        enum Kind { kData, kZero, kNever };
        const struct {
            uint64_t index;
            Kind kind;
            const std::vector<char>* data;
            boost::uuids::uuid owner;
            int readResult;
            int property;
        } cases[] = {
            {0, kData, &older, firstId, 0, 0},
            {1, kZero, nullptr, {}, 0, BACKEND_ZERO_BLOCK},
            {2, kNever, nullptr, {}, BACKEND_BLOCK_NOT_BACKEDUP, BACKEND_BLOCK_NOT_BACKEDUP},
            {3, kData, &own, id, 0, 0},
        };
        for (const bool reopened : {false, true}) {
            if (reopened) {
                Close(std::move(snap), true);
                snap = Open(id, layout.type);
                ASSERT_NE(snap, nullptr);
            }
            for (const auto& c : cases) {
                SCOPED_TRACE("block " + std::to_string(c.index) + (reopened ? " reopened" : " created"));
                BackendSS::CleanErrMessage();
                BlockInfo info;
                EXPECT_EQ(Read(*snap, c.index, info), c.readResult);
                EXPECT_EQ(snap->CheckBlockPropertyBeforeRead(kDisk, c.index), c.property);
                if (c.kind == kData) {
                    EXPECT_TRUE(m_buffer == *c.data);
                    EXPECT_EQ(info.blockName, Name(c.owner, c.index));
                    // The element of this snap says where and how the data lies.
                    const BlockInfo& request = m_backend->engineLog->lastRead;
                    const BlockElement e = Element(*snap, c.index);
                    EXPECT_EQ(request.snapVersion, layout.version);
                    EXPECT_EQ(request.bucketNum, e.m_bucketIdx);
                    EXPECT_EQ(request.blockRealSize, e.m_saveSize);
                    EXPECT_EQ(request.blockPart0RealSize, e.m_blockPart0Size);
                    EXPECT_EQ(request.blockPart1RealSize, e.m_blockPart1Size);
                    EXPECT_EQ(request.blockPart2RealSize, e.m_blockPart2Size);
                } else if (c.kind == kZero) {
                    EXPECT_TRUE(m_buffer == m_zeros);
                    EXPECT_EQ(info.blockRealSize, kUnchangedSize);
                } else {
                    EXPECT_TRUE(m_buffer == m_untouched);
                    EXPECT_EQ(Detail(), "restore not backup data");
                }
            }
        }
        Close(std::move(snap), false);
    }
}

// A zero block fills exactly the room the caller gave, and reads nothing.
TEST_F(SnapReadTest, ZeroBlockFillsOnlyTheGivenSize)
{
    std::unique_ptr<Snap> snap = Create();
    ASSERT_NE(snap, nullptr);
    ASSERT_EQ(Write(*snap, 5, m_zeros), 0);
    std::vector<char> buffer(200, 'x');
    BlockInfo info = Record(5, buffer);
    info.bufferSize = 100;
    EXPECT_EQ(snap->ReadBlock(kDisk, info), 0);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 100), std::string(100, '\0'));
    EXPECT_EQ(std::string(buffer.begin() + 100, buffer.end()), std::string(100, 'x'));
    EXPECT_EQ(m_backend->engineLog->blockReads, 0);
}

// A disk the snap lacks and indexes at or beyond the disk's block count are
// refused before any element or storage is touched.
TEST_F(SnapReadTest, UnknownDiskAndIndexBeyondTheDisk)
{
    std::unique_ptr<Snap> snap = Create(FileSpace, 3, true, 4);
    ASSERT_NE(snap, nullptr);
    for (uint64_t index = 0; index < 4; ++index) {
        ASSERT_EQ(Write(*snap, index, DataBlock()), 0);
    }
    const struct {
        const char* label;
        boost::uuids::uuid disk;
        uint64_t index;
    } cases[] = {
        {"unknown disk", kOtherDisk, 0},
        {"index at the block count", kDisk, 4},
        {"huge index", kDisk, ~0ull},
    };
    for (const auto& c : cases) {
        BackendSS::CleanErrMessage();
        BlockInfo info;
        EXPECT_EQ(Read(*snap, c.index, info, c.disk), -1) << c.label;
        EXPECT_EQ(Detail(), "restore invalid disk") << c.label;
        EXPECT_TRUE(m_buffer == m_untouched) << c.label;
        EXPECT_EQ(snap->CheckBlockPropertyBeforeRead(c.disk, c.index), BACKEND_FAILURE) << c.label;
    }
    EXPECT_EQ(m_backend->engineLog->blockReads, 0);
}

// A failed backend read comes back as the backend's code.
TEST_F(SnapReadTest, BackendFailureComesBackUnchanged)
{
    std::unique_ptr<Snap> snap = Create();
    ASSERT_NE(snap, nullptr);
    ASSERT_EQ(Write(*snap, 0, DataBlock()), 0);
    m_backend->engineLog->readResult = DEDUPE_IO_ERROR;
    BlockInfo info;
    EXPECT_EQ(Read(*snap, 0, info), BACKEND_ERROR_IO_ERROR);
}

}  // namespace
