// The exporting side of a replication: an open snap hands out its snap
// file, its block maps, the objects of its blocks and the fingerprints of
// its metadata files. Nothing of the snap is changed; built on the snap for
// each request, it keeps no state of its own.
#ifndef DVK_SNAP_SNAP_REPLICATION_EXPORT_H
#define DVK_SNAP_SNAP_REPLICATION_EXPORT_H

#include "block_info.h"
#include "block_map.h"
#include "snap_store_ret_codes.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Snap;

class SnapReplicationExport {
public:
    explicit SnapReplicationExport(const Snap& snap) : m_snap(snap) {}

    // The size of the snap file: FAILURE when storage says it does not
    // exist, IO_ERROR for any other failure.
    SnapStoreRetCode GetSnapSize(uint64_t& size) const;
    // The first `size` bytes of the snap file into `buffer`; a size beyond
    // the file's end gives EOF_REACHED, whether the backend reports the end
    // or a read of fewer bytes.
    SnapStoreRetCode GetSnapMap(uint64_t size, unsigned char* buffer) const;
    // The snap's own maps, which stay the snap's.
    void copyDiskMapForRep(DisksMap& disksMap) const;
    bool GetReplicateBlock(boost::uuids::uuid diskId, std::shared_ptr<BlockMap>& blockMap) const;
    // Reads the block's object as named after `ownerId`, with the bucket
    // and part sizes of the snap's element. FAILURE for an unknown disk or
    // index, or a failed read.
    SnapStoreRetCode ReadBlockForRep(boost::uuids::uuid diskId, boost::uuids::uuid ownerId, BlockInfo& blockInfo) const;
    // The CRC-32 of each of the three CRC side files (machine description,
    // disk descriptions, snap file); false at the first that fails.
    bool GetCRCMetadata(uint32_t& crcOvf, uint32_t& crcDisksOvf, uint32_t& crcSnap) const;
    // The CRC-32 of a whole metadata file; false when it cannot be read whole.
    bool GetCrcOfFile(const std::string& filePath, uint32_t& crc) const;

private:
    const Snap& m_snap;
};

#endif  // DVK_SNAP_SNAP_REPLICATION_EXPORT_H
