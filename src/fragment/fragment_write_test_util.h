// The test image of the write side: one disk of 10 blocks written in
// segments of 4 blocks ([0-3], [4-7], [8-9]) mixing data, zero and unwritten
// blocks, the middle segment starting from three elements of a previous
// image. After each appended segment the writer saves the resume record, as
// a writing task does: the header is the snap file's first appended part,
// each segment one more.
#ifndef DVK_FRAGMENT_FRAGMENT_WRITE_TEST_UTIL_H
#define DVK_FRAGMENT_FRAGMENT_WRITE_TEST_UTIL_H

#include "crc32.h"
#include "fragment_snap.h"
#include "snap_def.h"
#include "test_image_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

class TestImageWriter {
public:
    static constexpr uint64_t kBlocks = 10;
    static constexpr uint64_t kInterval = 4;
    static constexpr size_t kSegments = 3;
    static constexpr uint32_t kSnapIndex = 6;
    static constexpr uint64_t kPrevElements = 3;  // handed to the middle segment

    enum class Kind { Data, Zero, Unwritten };

    // 0 data, 1 zero, 2 unwritten, 3 data, ...
    static Kind KindOf(uint64_t block)
    {
        switch (block % 4) {
            case 1:
                return Kind::Zero;
            case 2:
                return Kind::Unwritten;
            default:
                return Kind::Data;
        }
    }
    static std::string IniItems()
    {
        return "UpdateSnapFileInterval=" + std::to_string(kInterval) + "\n";
    }

    TestImageWriter(const boost::uuids::uuid& diskId, uint8_t version, bool doCrc, const std::string& dek)
        : m_diskId(diskId), m_version(version), m_doCrc(doCrc), m_dek(dek)
    {
    }

    DiskInfo Disk() const
    {
        return DiskInfo(kBlocks, m_diskId);
    }
    uint8_t Version() const
    {
        return m_version;
    }

    // Builds segment `segment`, writes its data and zero blocks, appends it
    // and saves the resume record of the task `taskId` (unless a writer that
    // ends before it is played).
    void WriteSegment(FragmentSnap& snap, size_t segment, const boost::uuids::uuid& taskId,
                      bool saveBreakPoint = true)
    {
        const uint64_t first = segment * kInterval;
        const uint64_t count = std::min(kInterval, kBlocks - first);
        const bool withPrevious = segment == 1;
        const std::vector<uint8_t> previous = PreviousRecords();
        ASSERT_EQ(snap.InitWriteBlocksMap(m_diskId, withPrevious ? previous.data() : nullptr,
                                          withPrevious ? kPrevElements : 0,
                                          withPrevious ? m_version : kSnapVersionUnset, count),
                  BACKEND_SUCCESS);
        snap.SetSnapIndex(kSnapIndex);
        for (uint64_t block = first; block < first + count; ++block) {
            if (KindOf(block) == Kind::Unwritten) {
                continue;
            }
            std::vector<char> data = Data(block);
            BlockInfo info;
            info.blockId = block;
            info.blockDataBuffer = data.data();
            info.bufferSize = kTestBlockSize;
            ASSERT_EQ(snap.WriteBlock(m_diskId, info), BACKEND_SUCCESS) << block;
            m_written[block] = info;
            m_written[block].blockDataBuffer = nullptr;
        }
        ASSERT_EQ(snap.SaveSegmentSnap(m_diskId, segment), BACKEND_SUCCESS);
        if (!saveBreakPoint) {
            return;
        }
        BreakPointInfo breakInfo;
        breakInfo.breakBlockId = first + count;
        breakInfo.partNum = segment + 2;
        breakInfo.taskSize = first + count;
        breakInfo.totalCBT = kBlocks;
        ASSERT_EQ(snap.SaveBreakPointFile(m_diskId, breakInfo, taskId), BACKEND_SUCCESS);
    }

    // Segments [first, last) into a snap already made or resumed.
    void WriteSegments(FragmentSnap& snap, size_t first, size_t last, const boost::uuids::uuid& taskId)
    {
        for (size_t segment = first; segment < last && !::testing::Test::HasFatalFailure(); ++segment) {
            WriteSegment(snap, segment, taskId);
        }
    }

    // Reopens a paused image from its breakpoint file and writes the rest
    // of it.
    void Resume(FragmentSnap& snap, const std::string& path, BackendType type, const boost::uuids::uuid& snapId,
                const boost::uuids::uuid& taskId)
    {
        ASSERT_EQ(snap.RedoWriteOpen(snapId, path, type, m_dek, Disk(), m_doCrc, kSnapVersionUnset, m_version),
                  BACKEND_SUCCESS);
        BreakPointInfo breakInfo;
        ASSERT_EQ(snap.GetBreakPointInfo(m_diskId, breakInfo, BREAK_POINT, taskId), BACKEND_SUCCESS);
        ASSERT_EQ(breakInfo.breakBlockId % kInterval, 0u);
        ASSERT_EQ(snap.UpdateSnapOffsetAndPartNum(m_diskId, breakInfo), BACKEND_SUCCESS);
        WriteSegments(snap, breakInfo.breakBlockId / kInterval, kSegments, taskId);
    }

    // The bytes of a data or zero block, made once per process.
    static const std::vector<char>& Data(uint64_t block)
    {
        static std::map<uint64_t, std::vector<char>> made;
        std::vector<char>& data = made[block];
        if (data.empty()) {
            data = KindOf(block) == Kind::Data ? TestBlockData(block) : std::vector<char>(kTestBlockSize, '\0');
        }
        return data;
    }

    // The element of a block of the previous image: distinct bytes in
    // every field the version holds.
    static BlockElement PreviousElement(uint64_t block)
    {
        BlockElement e;
        memset(e.m_BlockName.data, static_cast<int>(0x40 + block), sizeof(e.m_BlockName.data));
        e.m_BlockCRC32 = 0xC0DE0000U + static_cast<uint32_t>(block);
        e.m_snapProperty = 1;
        e.m_bucketIdx = 2;
        e.m_saveSize = 1000 + static_cast<uint32_t>(block);
        e.m_snapIndex = 5;
        e.m_blockPart0Size = 11;
        e.m_blockPart1Size = 12;
        e.m_blockPart2Size = 13;
        return e;
    }

    // What the finished image must record for `block`, in the fields its
    // version holds.
    BlockElement Expected(const boost::uuids::uuid& snapId, uint64_t block) const
    {
        BlockElement e;
        switch (KindOf(block)) {
            case Kind::Data: {
                const BlockInfo& info = m_written.at(block);
                const std::vector<char>& data = Data(block);
                e.m_BlockName = snapId;
                e.m_BlockCRC32 = m_doCrc ? TXC::Crc32(data.data(), data.size()) : 0;
                e.m_snapProperty = m_dek.empty() ? 0 : 1;
                e.m_bucketIdx = info.bucketNum;
                e.m_saveSize = info.blockRealSize;
                e.m_snapIndex = kSnapIndex;
                e.m_blockPart0Size = info.blockPart0RealSize;
                e.m_blockPart1Size = info.blockPart1RealSize;
                e.m_blockPart2Size = info.blockPart2RealSize;
                break;
            }
            case Kind::Zero:
                e.m_BlockName = ZeroBlockSnapId();
                e.m_BlockCRC32 = m_doCrc ? TXC::Crc32(Data(block).data(), kTestBlockSize) : 0;
                break;
            case Kind::Unwritten:
                if (block >= kInterval && block - kInterval < kPrevElements) {
                    e = PreviousElement(block - kInterval);
                }
                break;
        }
        BlockElement kept;
        memcpy(&kept, &e, std::min(SnapElementSize(m_version), offsetof(BlockElement, reserve)));
        return kept;
    }

    // Every element and every written block of the image `snapId` opened in
    // `reader` are what this writer wrote.
    void CheckReadBack(FragmentSnap& reader, const boost::uuids::uuid& snapId) const
    {
        for (uint64_t block = 0; block < kBlocks; ++block) {
            SCOPED_TRACE(block);
            BlockElement element;
            ASSERT_EQ(reader.GetBlockElement(m_diskId, block, element), BACKEND_SUCCESS);
            const BlockElement expected = Expected(snapId, block);
            EXPECT_EQ(memcmp(&element, &expected, sizeof(element)), 0);
            if (KindOf(block) != Kind::Unwritten) {
                std::vector<char> data(kTestBlockSize);
                BlockInfo info;
                info.blockId = block;
                info.blockDataBuffer = data.data();
                info.bufferSize = kTestBlockSize;
                ASSERT_EQ(reader.ReadBlock(m_diskId, info), BACKEND_SUCCESS);
                EXPECT_TRUE(data == Data(block));
            }
        }
    }

private:
    std::vector<uint8_t> PreviousRecords() const
    {
        std::vector<BlockElement> elements;
        for (uint64_t i = 0; i < kPrevElements; ++i) {
            elements.push_back(PreviousElement(i));
        }
        std::vector<uint8_t> bytes(kPrevElements * SnapElementSize(m_version));
        EncodeBlockElements(elements.data(), elements.size(), m_version, bytes.data());
        return bytes;
    }

    boost::uuids::uuid m_diskId;
    uint8_t m_version;
    bool m_doCrc;
    std::string m_dek;
    std::map<uint64_t, BlockInfo> m_written;  // the sizes and bucket each write reported
};

#endif  // DVK_FRAGMENT_FRAGMENT_WRITE_TEST_UTIL_H
