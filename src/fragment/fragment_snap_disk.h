// One disk of a read-side snap: its block map as stored in the snap file,
// cut into fragments of equal element count (the last one shorter) that load
// on demand into pool buffers. Bulk queries bypass the pool and read a run of
// elements straight into the caller's memory.
#ifndef DVK_FRAGMENT_FRAGMENT_SNAP_DISK_H
#define DVK_FRAGMENT_FRAGMENT_SNAP_DISK_H

#include "block_attributes.h"
#include "break_point_info.h"
#include "block_map_fragment.h"
#include "engine_ret_code.h"
#include "snap_file_format.h"

#include <boost/uuid/uuid.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One entry of the bulk attribute query (the layout of the public record).
typedef struct BlockMetaInfo_S {
    BlockAttributes blockAttributes;
    char reserved[8];
} BlockMetaInfo;
static_assert(sizeof(BlockMetaInfo) == 16, "public block meta info layout");

// Elements of `elementSize` bytes that fill one pool buffer of `bufferSizeKB`
// KiB: a fragment always fits into one buffer. 0 for a zero element size.
inline uint64_t ElementsPerFragment(uint32_t bufferSizeKB, uint32_t elementSize)
{
    return elementSize == 0 ? 0 : bufferSizeKB * 1024U / elementSize;
}

class FragmentSnapDisk {
public:
    FragmentSnapDisk() = default;
    virtual ~FragmentSnapDisk() = default;
    FragmentSnapDisk(const FragmentSnapDisk&) = delete;
    FragmentSnapDisk& operator=(const FragmentSnapDisk&) = delete;

    // Cuts the disk's map into fragments of `blocksPerFragment` elements of
    // `elementSize` bytes, the first stored at `snapOffset`. Called once,
    // before the disk is shared.
    virtual BackEndRetCode InitBlockMaps(int32_t handle, const DiskHeadInfo& diskHeader,
                                         const std::string& snapFileName, uint64_t blocksPerFragment,
                                         uint32_t elementSize, size_t snapOffset);
    // Attributes of `count` blocks from `first` (fewer at the disk's end:
    // `count` becomes the number read); the raw elements stay in
    // `elementBuffer`, which holds count × elementSize bytes.
    virtual BackEndRetCode GetBlocksAttributes(int32_t handle, const std::string& snapFileName, uint64_t first,
                                               uint32_t elementSize, BlockMetaInfo* attributes, char* elementBuffer,
                                               uint32_t& count);
    // `count` raw stored elements from `first` into `destination`, which
    // holds count × elementSize bytes; `count` becomes the number read.
    virtual BackEndRetCode GetBlocksElement(int32_t handle, const std::string& snapFileName, uint32_t elementSize,
                                            uint64_t first, char* destination, uint32_t& count);
    // The stored element of one block over the start of `element`.
    virtual BackEndRetCode GetBlockElement(uint64_t blockIndex, BlockElement& element);

    // ---- Resume breakpoints of an interrupted write, under `path` ----
    // The breakpoint file and its copy are named by GetBreakFileName with
    // this disk's id; each takes the disk's id from its header.

    // Writes the breakpoint file, then copies it to the backup file: 0 or 1.
    virtual BackEndRetCode SaveBreakPointFile(const std::string& path, BreakPointInfo& breakInfo,
                                              const boost::uuids::uuid& taskId);
    // Reads the one file `flag` names (BREAK_POINT or BREAK_POINT_BAK): 0,
    // 12 when it does not exist, else 1 with `breakInfo` unchanged.
    virtual BackEndRetCode GetBreakPointInfo(const std::string& path, BreakPointInfo& breakInfo, int flag,
                                             const boost::uuids::uuid& taskId);
    // Removes both files; a missing one counts as removed: 0 or 1.
    virtual BackEndRetCode DeleteBreakPointFile(const std::string& path, const boost::uuids::uuid& taskId);
    // The same for the files of any disk; the first removal that fails for
    // another reason than absence ends it, its error text the task detail.
    static BackEndRetCode DeleteBreakPointFiles(const std::string& path, const boost::uuids::uuid& diskId,
                                                const boost::uuids::uuid& taskId);
    // The breakpoint file for BREAK_POINT, its backup for any other flag.
    static std::string GetBreakFileName(const std::string& path, const boost::uuids::uuid& diskId,
                                        const boost::uuids::uuid& taskId, int flag);

    uint64_t GetBlockCounts() const
    {
        return m_diskHeader.blockCounts;
    }
    void SetDiskHeadInfo(const DiskHeadInfo& diskHeader)
    {
        m_diskHeader = diskHeader;
    }
    const DiskHeadInfo& GetDiskHeadInfo() const
    {
        return m_diskHeader;
    }
    const std::vector<std::shared_ptr<BlockMapFragment>>& GetFragments() const
    {
        return m_blockmaps;
    }

private:
    uint64_t m_blockNumberPerFragment = 0;
    DiskHeadInfo m_diskHeader;
    size_t m_snapfileOffset = 0;
    std::vector<std::shared_ptr<BlockMapFragment>> m_blockmaps;
};

#endif  // DVK_FRAGMENT_FRAGMENT_SNAP_DISK_H
