// The block map of one disk of one snap: one 64-byte element per 4 MiB block,
// in block order, naming the snap whose object holds the block's data with
// the block's CRC-32, bucket, stored sizes and writer's chain index. Saved
// and loaded as one disk section of the snap file (snap_file_format.h).
//
// A map has no lock of its own: its snap serialises the updates of one disk.
// The element array may be shared (GetBlockElementsPtr); the shares see the
// same elements.
#ifndef DVK_SNAP_BLOCK_MAP_H
#define DVK_SNAP_BLOCK_MAP_H

#include "snap_file_format.h"
#include "snap_store_ret_codes.h"

#include <boost/uuid/uuid.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace TXC {
class GuardedFile;
}

class BlockMap {
public:
    // Count and disk id; no element array until AllocBlockMap or Load.
    BlockMap(uint64_t nBlocks, boost::uuids::uuid diskId);
    BlockMap(const BlockMap&) = delete;
    BlockMap& operator=(const BlockMap&) = delete;

    // The map of a new snap, its elements taken from `prevBlockMap` where it
    // has the block (see Init). Null with ERR "nBlocks is 0" for 0 blocks,
    // with an ERR line above the block limit, and silently when memory runs out.
    static std::unique_ptr<BlockMap> AllocBlockMap(uint64_t nBlocks, boost::uuids::uuid diskId,
                                                   const BlockMap* prevBlockMap);
    // Element i becomes the previous map's element i (its 20 reserved bytes
    // excepted) where that map has block i, never written elsewhere.
    void Init(const BlockMap* prevBlockMap);

    // Stored size of one element of a snap version: 20, 24, 32, else 64.
    static size_t GetElementSize(uint8_t version);

    // Queries; the index must be below the block count.
    boost::uuids::uuid GetBlockSnap(uint64_t index) const;
    boost::uuids::uuid GetBlockSnapAndCrc(uint64_t index, uint32_t& crc32Checksum) const;
    uint32_t GetBlockSize(uint64_t index) const;
    uint32_t GetBlockSnapIndex(uint64_t index) const;
    uint8_t GetBlockBucketNum(uint64_t index) const;
    void GetBlockPartSize(uint64_t index, uint32_t& part0, uint32_t& part1, uint32_t& part2) const;
    bool IsZeroBlock(uint64_t index) const;
    bool IsNilBlock(uint64_t index) const;
    boost::uuids::uuid _GetId() const
    {
        return m_diskId;
    }
    uint64_t _GetNBlocks() const
    {
        return m_nBlocks;
    }
    uint64_t _GetSize() const
    {
        return m_nBlocks;
    }
    std::shared_ptr<BlockElement[]> GetBlockElementsPtr() const
    {
        return m_pBlockElements;
    }

    // Updates: 0, or -1 (nothing changed) for an index at or beyond the
    // block count or a map without elements.
    //
    // Records a written block: `prevSnapId` gets the old owner (nil for a
    // zero block), the owner becomes all 0xFF for a zero block or `snapId`,
    // the CRC is stored either way, and the property becomes 1 while the
    // map has a key. Bucket, sizes and index are left to their own updates.
    int UpdateBlock(uint64_t index, boost::uuids::uuid snapId, uint32_t crc32Checksum, boost::uuids::uuid& prevSnapId,
                    bool isZeroBlock);
    int UpdateBlockName(uint64_t index, boost::uuids::uuid snapId);
    int UpdateBlockCRC(uint64_t index, uint32_t blockCrcChecksum);
    int UpdataBlockBucketIdx(uint64_t index, uint8_t bucketIdx);
    int UpdateBlockSize(uint64_t index, uint32_t realsize);
    int UpdateBlockSnapIndex(uint64_t index, uint32_t snapIndex);
    int UpdataBlockPartSize(uint64_t index, uint32_t part0, uint32_t part1, uint32_t part2);

    // The map keeps only whether its snap has a data encryption key, never
    // the key itself.
    void SetDek(const std::string& dek)
    {
        m_hasDek = !dek.empty();
    }
    bool HasDek() const
    {
        return m_hasDek;
    }

    // One TRACE line per element.
    void PrintBlockElemnets() const;

    // ---- Segment maps: the fragment write path builds a one-disk snap file
    // a segment of UpdateSnapFileInterval blocks at a time, appending each
    // segment's elements after the file's header.
    //
    // A map of `writeBlockCounts` blocks whose first `elementLen` elements
    // come from `blocksElement`, records in the encoding of `preVersion`
    // (20, 24, 32 or 64 bytes; reserved bytes not taken); the others are
    // never written. Null when the records do not fit the map or memory
    // runs out.
    static std::shared_ptr<BlockMap> AllocAndInitBlocksMap(const boost::uuids::uuid& diskId,
                                                           const uint8_t* blocksElement, const uint64_t& elementLen,
                                                           const uint8_t& preVersion,
                                                           const uint64_t& writeBlockCounts);
    // The element of block `blockId` of the disk (its slot in this segment)
    // takes every field of `element` but the reserved bytes. A block whose
    // slot lies outside the map is logged and changes nothing.
    void UpdateBlockInfo(const uint64_t& blockId, const BlockElement& element);
    // Blocks per segment as configured now (UpdateSnapFileInterval); every
    // segment but a disk's last holds that many.
    static uint64_t SegmentInterval();
    // The segment interval the map was built with: block b lies in slot
    // b % interval. 0 for a map that is not a segment map.
    uint64_t GetSegmentInterval() const
    {
        return m_updateSnapFileInterval;
    }
    // Appends all elements in the encoding of `snapVersion` to the file open
    // for appending in `gf` and syncs it. False, with an ERR line, for a
    // version above 3 (nothing appended) or a failed append or flush.
    bool SaveSegmentSnap(const std::string& fileName, const uint8_t& snapVersion,
                         const std::shared_ptr<TXC::GuardedFile>& gf) const;

    // Writes this disk's section at the current position of an open snap
    // file: count, disk id, then the elements in the encoding of `version`.
    // A version above 3 fails with FAILURE after count and id were written.
    SnapStoreRetCode Save(int32_t handle, uint32_t MDHandle, uint8_t version) const;
    // Reads the next disk section into this map. `bytesLeft` holds the bytes
    // of the file from the current position and is reduced by what is read;
    // a count whose elements the file cannot hold gives EOF_REACHED before
    // anything is allocated. A count above the block limit: FAILURE with the
    // detail "block overflowed".
    SnapStoreRetCode Load(int32_t handle, uint32_t MDHandle, uint8_t readSnapVersion, uint8_t elementsize,
                          uint64_t& bytesLeft);

private:
    // The element of `index`; null when out of range or without elements.
    BlockElement* ElementAt(uint64_t index) const;
    // One TRACE line per element as it is written in `version`.
    void TraceWrittenElements(uint8_t version, const char* module) const;
    // The parts of SaveSegmentSnap by version; version 2 and 3 share one.
    bool AppendV0ToFile(const std::string& fileName, TXC::GuardedFile& gf) const;
    bool AppendV1ToFile(const std::string& fileName, TXC::GuardedFile& gf) const;
    bool AppendV2ToFile(const std::string& fileName, TXC::GuardedFile& gf, uint8_t version) const;
    bool AppendElements(const std::string& fileName, TXC::GuardedFile& gf, uint8_t version) const;

    uint64_t m_nBlocks;
    boost::uuids::uuid m_diskId;
    std::shared_ptr<BlockElement[]> m_pBlockElements;
    std::atomic<bool> m_hasDek{false};
    uint64_t m_updateSnapFileInterval = 0;  // blocks per segment; 0 outside segment maps
};

// The block maps of a snap, one per disk, by disk id.
typedef std::map<boost::uuids::uuid, std::shared_ptr<BlockMap>> DisksMap;

// The map of a disk that holds the block, or null.
const BlockMap* FindBlockIn(const DisksMap& maps, boost::uuids::uuid diskId, uint64_t blockId);

#endif  // DVK_SNAP_BLOCK_MAP_H
