// The maintenance side of a fragment snap: removing an image's metadata
// files and block objects, checking stored blocks against their elements,
// the store statistics of the backend handle, and measuring the snap file an
// interrupted write left behind (fragment_snap_maintenance.cpp).
//
// The FragmentSnap that owns it keeps the image (its header, disks, backend
// handle and open lock) and forwards each call with a view of the image; this
// keeps the stored bytes whose deletion it started. Opening an aborted image
// stays with FragmentSnap, which alone changes its open state under the open
// lock (fragment_snap_maint.cpp).
#ifndef DVK_FRAGMENT_FRAGMENT_SNAP_MAINTENANCE_H
#define DVK_FRAGMENT_FRAGMENT_SNAP_MAINTENANCE_H

#include "backend_ss.h"
#include "block_map.h"
#include "snap_file_format.h"

#include <boost/uuid/uuid.hpp>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class FragmentSnap;

// One block object to delete: the block's index, the image that owns its
// stored object, the object's bucket and its stored size.
struct BlockInfoInSnap {
    uint64_t blockId = 0;
    boost::uuids::uuid blockSnapId = {};
    uint8_t blockBucket = 0;
    uint32_t blockRealSize = 0;
};

// No lock of its own: any number of threads may delete and check through one
// object; the deletion count is atomic.
class FragmentSnapMaintenance {
public:
    // The image, as its FragmentSnap holds it at the call.
    struct Image {
        BackendSS* backend;  // null fails every call that needs it
        int32_t handle;
        const boost::uuids::uuid& snapId;
        const SnapHeadInfo& head;
        bool dedupeLayout;  // the layout keeps its own CRC and size records
    };

    // Removes the six metadata files of any image under `path` in order (a
    // missing one counts as removed); the first other failure stops it with
    // false, leaving the files after it.
    static bool DeleteSnapMD(const boost::uuids::uuid& snapId, const std::string& path);
    // The chain's stored size, as the backend reports it when a handle on
    // `path` closes; written only on success.
    static bool GetChainSize(const std::string& path, const BackendType& type, uint64_t* chainSizeInBytes);

    // FragmentSnap's operations of the same name (fragment_snap.h) on `image`.
    BackEndRetCode DeleteBlock(const Image& image, const boost::uuids::uuid& diskId, const BlockInfoInSnap& blockInfo);
    bool DeleteBlocks(const Image& image, const boost::uuids::uuid& diskId,
                      const std::vector<BlockInfoInSnap>& blockInfos, const uint8_t& snapVersion);
    uintmax_t GetDeleteSize() const
    {
        return m_deleteSize.load();
    }

    // The block's element, and for the CRC its stored object, come from
    // `snap`.
    BackEndRetCode CheckBlock(FragmentSnap& snap, const Image& image, const boost::uuids::uuid& diskId,
                              const uint64_t& blockId) const;
    BackEndRetCode CheckBlockCRC(FragmentSnap& snap, const Image& image, const boost::uuids::uuid& diskId,
                                 const uint64_t& blockId) const;
    // The block's element and what it holds: BACKEND_BLOCK_NOT_BACKEDUP for
    // a nil owner, BACKEND_ZERO_BLOCK for the zero owner, 0 for data, 1 when
    // the element cannot be read.
    static BackEndRetCode ClassifyBlock(FragmentSnap& snap, const boost::uuids::uuid& diskId, const uint64_t& blockId,
                                        BlockElement& element);

    static bool SaveMetaData(const Image& image);
    static bool RestoreTaskSize(const Image& image, bool resetCurTaskSizeFlag);
    static BackEndRetCode ReviseChainSize(const Image& image, uint32_t operateType);
    static bool SaveMetaDataV2(const Image& image, const std::string& snapId, uintmax_t deleteSize);
    static bool DeleteFlashedSnapFromMD(const Image& image, const std::string& snapId);

    // The size of the snap file `name` that an interrupted write left: 1 when
    // it cannot be told, BACKEND_EOF_REACHED when the file is shorter than
    // the header and disk head of its one disk (no block stored).
    static BackEndRetCode AbortedSnapFileSize(const std::string& name, uintmax_t& fileSize);
    // The elements such a file holds, a partly written last one left out:
    // what the write stored, not what its header meant to store.
    static uint64_t AbortedBlockCounts(uintmax_t fileSize, uint32_t elementSize);

private:
    // A file that does not exist counts as removed.
    static bool RemoveFile(const std::string& filename);

    std::atomic<uint64_t> m_deleteSize{0};  // only grows
};

#endif  // DVK_FRAGMENT_FRAGMENT_SNAP_MAINTENANCE_H
