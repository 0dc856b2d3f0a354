// Verifying what a snap keeps in the repository; nothing is changed. The
// metadata check compares the description files and the snap file with
// their CRC side files, stopping at the first that fails. The quick check
// asks whether a block's object exists (with is_replicate, the object of
// refBlockName in bucketNum); the full check reads the object into the
// caller's buffer as ReadBlock does and compares the CRC-32 of the block data
// the read delivered (a plain object's bytes, not the rest of the buffer)
// with the recorded one (a recorded 0 is not compared on the deduplicating
// layouts). A never-written or zero block passes both.
//
// The snap gives the handle, the image id, path and layout, its maps and
// the reading of a block. Built on the snap for each request, it keeps no
// state of its own.
#ifndef DVK_SNAP_SNAP_VERIFIER_H
#define DVK_SNAP_SNAP_VERIFIER_H

#include "snap_store_ret_codes.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <string>

class Snap;

class SnapVerifier {
public:
    explicit SnapVerifier(const Snap& snap) : m_snap(snap) {}

    SnapStoreRetCode CheckMetadata() const;
    // Whether a metadata file exists: SUCCESS, DOES_NOT_EXIST, IO_ERROR or FAILURE.
    SnapStoreRetCode CheckMDObject(const std::string& path) const;
    // DOES_NOT_EXIST for an unknown disk or an index outside it;
    // BLOCK_DOES_NOT_EXIST, IO_ERROR, CRC_ERROR or FAILURE from storage.
    SnapStoreRetCode CheckBlock(boost::uuids::uuid diskId, uint64_t blockId, bool is_replicate,
                                boost::uuids::uuid refBlockName, uint8_t bucketNum) const;
    SnapStoreRetCode CheckBlockCRC(boost::uuids::uuid diskId, uint64_t blockId, unsigned char* pRbuf,
                                   uint32_t rbufSize) const;

private:
    const Snap& m_snap;
};

#endif  // DVK_SNAP_SNAP_VERIFIER_H
