// Segment maps of the fragment write path: a map of one segment of a disk,
// filled from the caller's records and block by block, and appended to the
// snap file that the path builds a segment at a time.
#include "block_map.h"

#include "config_reader.h"
#include "guarded_file.h"
#include "log_module.h"
#include "log_proxy.h"
#include "nothrow_array.h"

#include <algorithm>

namespace {

// Blocks per segment used when the configured UpdateSnapFileInterval is negative.
const int kDefaultUpdateSnapFileInterval = 15000;

// Every field of `from` but the reserved bytes.
void CopyElementFields(const BlockElement& from, BlockElement& to)
{
    // Copies the leading offsetof(reserve) bytes raw, so every field laid out before reserve is
    // taken and the target's own reserved bytes keep their value.
    std::copy_n(reinterpret_cast<const uint8_t*>(&from), offsetof(BlockElement, reserve),
                reinterpret_cast<uint8_t*>(&to));
}

}  // namespace

std::shared_ptr<BlockMap> BlockMap::AllocAndInitBlocksMap(const boost::uuids::uuid& diskId,
                                                          const uint8_t* blocksElement, const uint64_t& elementLen,
                                                          const uint8_t& preVersion, const uint64_t& writeBlockCounts)
{
    // More records than blocks would be written past the map's end.
    if (elementLen > writeBlockCounts || (elementLen != 0 && blocksElement == nullptr)) {
        // Zero records with a null pointer pass; records with a null pointer, or more records than
        // blocks, are refused before anything is allocated.
        DVK_LOG(ERR, LogModule::kBlockMap)
            << "paras are invalid: " << elementLen << " records for " << writeBlockCounts << " blocks";
        return nullptr;
    }
    std::shared_ptr<BlockMap> map(new (std::nothrow) BlockMap(writeBlockCounts, diskId));
    // Both the map object and its element array come from non-throwing allocation; either one
    // failing returns null.
    if (map == nullptr || (map->m_pBlockElements = NewSharedArray<BlockElement>(writeBlockCounts)) == nullptr) {
        DVK_LOG(ERR, LogModule::kBlockMap) << "paras are invalid: ";
        return nullptr;
    }
    // Each record is as wide as its version's element; a record of 64
    // bytes brings reserved bytes that the map does not take.
    DecodeBlockElements(blocksElement, elementLen, GetElementSize(preVersion), map->m_pBlockElements.get());
    // Only the decoded records are cleared; the remaining writeBlockCounts - elementLen elements
    // stay as allocated.
    for (uint64_t i = 0; i < elementLen; ++i) {
        std::fill(std::begin(map->m_pBlockElements[i].reserve), std::end(map->m_pBlockElements[i].reserve), 0);
    }

    // SegmentInterval reads the configuration on each call, so its value is fixed here to keep
    // UpdateBlockInfo's slot arithmetic matched to this segment.
    map->m_updateSnapFileInterval = SegmentInterval();
    map->PrintBlockElemnets();
    return map;
}

uint64_t BlockMap::SegmentInterval()
{
    int interval = ConfigReader::getInt("BackupNode", "UpdateSnapFileInterval", true);
    // Zero passes through unchanged; a map built with it has interval 0, and UpdateBlockInfo then
    // refuses every block.
    if (interval < 0) {
        DVK_LOG(WARN, LogModule::kBlockMap)
            << "UpdateSnapFileInterval is negative. so set the default value " << kDefaultUpdateSnapFileInterval;
        interval = kDefaultUpdateSnapFileInterval;
    }
    return static_cast<uint64_t>(interval);
}

void BlockMap::UpdateBlockInfo(const uint64_t& blockId, const BlockElement& element)
{
    if (m_nBlocks == 0) {
        DVK_LOG(ERR, LogModule::kBlockMap) << "blocks is zero.";
        return;
    }
    // A block of another segment would land past the map's end.
    const uint64_t slot = m_updateSnapFileInterval != 0 ? blockId % m_updateSnapFileInterval : blockId;
    BlockElement* target = m_updateSnapFileInterval != 0 ? ElementAt(slot) : nullptr;
    if (target == nullptr) {
        DVK_LOG(ERR, LogModule::kBlockMap) << "block " << blockId << " lies outside the segment: slot " << slot
                                           << " of " << m_nBlocks << " blocks, interval " << m_updateSnapFileInterval;
        return;
    }
    CopyElementFields(element, *target);
}

bool BlockMap::SaveSegmentSnap(const std::string& fileName, const uint8_t& snapVersion,
                               const std::shared_ptr<TXC::GuardedFile>& gf) const
{
    if (gf == nullptr) {
        DVK_LOG(ERR, LogModule::kBlockMap) << "append data to file failed" << fileName;
        return false;
    }
    // Versions 0 and 1 trace each element in its written form before appending, while 2 and 3
    // append without that trace; any later version appends nothing.
    switch (snapVersion) {
        case 0:
            return AppendV0ToFile(fileName, *gf);
        case 1:
            return AppendV1ToFile(fileName, *gf);
        case 2:
        case 3:
            return AppendV2ToFile(fileName, *gf, snapVersion);
        default:
            DVK_LOG(ERR, LogModule::kBlockMap)
                << "Append failed, do not support version " << static_cast<unsigned>(snapVersion);
            return false;
    }
}

bool BlockMap::AppendV0ToFile(const std::string& fileName, TXC::GuardedFile& gf) const
{
    TraceWrittenElements(0, LogModule::kBlockMap);
    return AppendElements(fileName, gf, 0);
}

bool BlockMap::AppendV1ToFile(const std::string& fileName, TXC::GuardedFile& gf) const
{
    TraceWrittenElements(1, LogModule::kBlockMap);
    return AppendElements(fileName, gf, 1);
}

bool BlockMap::AppendV2ToFile(const std::string& fileName, TXC::GuardedFile& gf, uint8_t version) const
{
    return AppendElements(fileName, gf, version);
}

bool BlockMap::AppendElements(const std::string& fileName, TXC::GuardedFile& gf, uint8_t version) const
{
    // The whole map goes out in one append: 15000 blocks take 960000 bytes at version 3 and 300000
    // at version 0.
    const size_t length = m_nBlocks * GetElementSize(version);
    std::unique_ptr<uint8_t[]> encoded = NewUniqueArray<uint8_t>(length);
    if (encoded == nullptr) {
        DVK_LOG(ERR, LogModule::kBlockMap) << "spElements new failed";
        return false;
    }
    if (m_pBlockElements != nullptr) {
        EncodeBlockElements(m_pBlockElements.get(), m_nBlocks, version, encoded.get());
    }
    // An empty map appends nothing but is still flushed.
    if (length != 0 && gf.Append(encoded.get(), length) != length) {
        DVK_LOG(ERR, LogModule::kBlockMap) << "append data to file failed" << fileName;
        return false;
    }
    // Flush(true) also syncs; a failure here returns false after the bytes were already appended.
    if (gf.Flush(true) != 0) {
        DVK_LOG(ERR, LogModule::kBlockMap) << "Flush data to file failed: " << fileName;
        return false;
    }
    // Elements are traced only after both append and flush succeed.
    PrintBlockElemnets();
    return true;
}
