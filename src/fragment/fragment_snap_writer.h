// The write side of a fragment snap: a new image of one disk whose block map
// reaches the snap file a segment at a time. Each segment's map starts from
// the previous image's elements, takes the elements of the blocks written
// while it is current, and is appended once; the snap file thus grows in
// block order and a paused write can resume at the next segment's first
// block (fragment_snap_write.cpp, fragment_snap_refs.cpp,
// fragment_snap_break.cpp).
//
// The FragmentSnap that owns the writer keeps the image (its header, disks
// and backend handle) and checks the disk of every call before it forwards
// it; the writer keeps the open snap file and the current segment.
#ifndef DVK_FRAGMENT_FRAGMENT_SNAP_WRITER_H
#define DVK_FRAGMENT_FRAGMENT_SNAP_WRITER_H

#include "BasicTypes.pb.h"
#include "backend_ss.h"
#include "block_map.h"
#include "break_point_info.h"
#include "buckets_manager.h"
#include "file_def.h"
#include "guarded_file.h"
#include "snap_file_format.h"

#include <boost/uuid/uuid.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class FragmentSnap;

// No lock: one thread at a time per image, as FragmentSnap's write side
// requires of its callers.
class FragmentSnapWriter {
public:
    // The image being written, as its FragmentSnap holds it at the call.
    struct Image {
        const std::string& path;
        BackendType type;
        const std::string& dek;
        const boost::uuids::uuid& snapId;
        const SnapHeadInfo& head;
        const std::string& snapFileName;
        BackendSS* backend;
        int32_t handle;
    };

    // Whether written blocks get their CRC, and the version of the chain's
    // previous image (255: none).
    void Start(bool doCrc, uint8_t prevSnapVersion);
    // Opens the snap file for appending and appends `size` bytes of headers:
    // 0 or 1. The first segment then starts at block 0.
    BackEndRetCode AppendHeads(const std::string& snapFileName, const char* heads, size_t size);
    // Without it every block goes to bucket 0.
    void InitBucketsInfo(const std::string& path, const S3BucketsInfo& s3BucketsInfo);
    // The chain index recorded in the elements of stored blocks.
    void SetSnapIndex(uint32_t snapIndex)
    {
        m_curSnapIndex = snapIndex;
    }
    uint8_t GetPrevSnapVersion() const
    {
        return m_prevSnapVersion;
    }
    // Whether `writeVersion` is below the previous image's.
    bool CheckWriteVersionInValid(uint8_t writeVersion) const;

    // The disk's checks done, FragmentSnap's operations of the same name
    // (fragment_snap.h) without them.
    BackEndRetCode InitWriteBlocksMap(const boost::uuids::uuid& diskId, const uint8_t* blocksElement,
                                      uint64_t elementLen, uint8_t preVersion, uint64_t writeBlockCounts,
                                      uint8_t writeVersion);
    BackEndRetCode WriteBlock(const Image& image, const boost::uuids::uuid& diskId, BlockInfo& blockInfo);
    BackEndRetCode SaveSegmentSnap(const Image& image, uint64_t snapNumber);
    // UpdateSnapOffsetAndPartNum on the image's disk of `blockCounts` blocks.
    BackEndRetCode UpdateSnapOffsetAndPartNum(const Image& image, uint64_t blockCounts,
                                              const BreakPointInfo& breakInfo);
    BackEndRetCode RetrieveBlocksInfo(const Image& image, const boost::uuids::uuid& diskId, const uint64_t& blockStart,
                                      const uint64_t& blockEnd,
                                      const std::map<uint32_t, boost::uuids::uuid>& snapIndexToID);

    // The open snap file, for Close.
    bool HasSnapFile() const
    {
        return m_snapGf != nullptr;
    }
    bool CloseSnapFile(const FileCloseStatus& status)
    {
        return m_snapGf->Close(status);
    }
    bool SnapFileSize(uintmax_t& size, const std::string& snapFileName)
    {
        return m_snapGf->FileSize(size, snapFileName.c_str());
    }

    // ---- For tests only.
    void TEST_SetSnapFile(std::shared_ptr<TXC::GuardedFile> file)
    {
        m_snapGf = std::move(file);
    }
    TXC::GuardedFile* TEST_SnapFile() const
    {
        return m_snapGf.get();
    }
    const BlockMap* TEST_WriteMap() const
    {
        return m_writeBlockMap.get();
    }

private:
    BackEndRetCode RetrieveBlocksSize(const Image& image, const boost::uuids::uuid& diskId, const uint64_t& blockStart,
                                      const uint64_t& blockEnd);
    BackEndRetCode RetrieveBlocksSnapIndex(const Image& image, const boost::uuids::uuid& diskId,
                                           const uint64_t& blockStart, const uint64_t& blockEnd,
                                           const std::map<uint32_t, boost::uuids::uuid>& snapIndexToID);
    // Gives each block of the range whose owner is numbered its index, and
    // appends the others to `blocksId`.
    void GetBlocksIDIndex(const boost::uuids::uuid& snapId, const uint64_t& blockStart, const uint64_t& blockEnd,
                          const std::unordered_map<std::string, int32_t>& snapIdsMap, std::vector<uint64_t>& blocksId);
    // One step back: a lost block whose owner the older image `fragmentSnap`
    // does not name was written after it, by `prevSnapId`, the next newer
    // image, and gets that image's index; the others stay lost.
    BackEndRetCode FindLostSnapIndex(const boost::uuids::uuid& diskId, const boost::uuids::uuid& prevSnapId,
                                     const std::shared_ptr<FragmentSnap>& fragmentSnap,
                                     const std::unordered_map<std::string, int32_t>& snapIdsMap,
                                     std::vector<uint64_t>& blocksId);
    // The same with the older image `curSnapId` opened for the step alone.
    BackEndRetCode LoadSnapAndFindLostSnapIndex(const Image& image, const boost::uuids::uuid& diskId,
                                                const boost::uuids::uuid& prevSnapId,
                                                const boost::uuids::uuid& curSnapId,
                                                const std::unordered_map<std::string, int32_t>& snapIdsMap,
                                                std::vector<uint64_t>& blocksId);
    // The write map holds the current segment alone: disk block b is its
    // element b - m_segmentStart. A range may not start before the segment
    // (false, with an ERR line, also without a map); it ends with the map.
    bool CheckWriteMapStart(const uint64_t& blockStart) const;
    uint64_t WriteMapEnd(const uint64_t& blockEnd) const;
    // Whether disk block `block` has its element in the write map (which
    // must be there).
    bool InWriteMap(uint64_t block) const;
    static bool IsAllZero(const char* buf, uint64_t bufSize);
    static uint32_t GetCrc32(const void* block, uint64_t blockSize);

    std::shared_ptr<TXC::GuardedFile> m_snapGf;  // the open snap file
    uint8_t m_prevSnapVersion = 255;             // of the chain's previous image; 255: none
    bool m_doCrc = false;                        // written blocks get their CRC
    uint32_t m_curSnapIndex = 0;                 // recorded in written elements
    BucketsManager m_bucketsMgr;                 // bucket of each written block
    std::shared_ptr<BlockMap> m_writeBlockMap;   // the current segment map
    uint64_t m_segmentStart = 0;                 // first block of the current segment: the snap file's next element
};

#endif  // DVK_FRAGMENT_FRAGMENT_SNAP_WRITER_H
