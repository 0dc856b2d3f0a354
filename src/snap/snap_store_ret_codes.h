// Results and plain records shared by the snapshot layers: the snap objects
// and block maps, the snapshot store, the fragment snapshots and the image
// access functions all pass these between each other.
#ifndef DVK_SNAP_SNAP_STORE_RET_CODES_H
#define DVK_SNAP_SNAP_STORE_RET_CODES_H

#include "engine_ret_code.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Compared by number across layers: the values are fixed.
enum SnapStoreRetCode : uint32_t {
    SUCCESS = 0,
    FAILURE = 1,
    EOF_REACHED = 2,
    CORRUPTED = 3,
    DOES_NOT_EXIST = 4,
    BLOCK_DOES_NOT_EXIST = 5,
    NOT_ENOUGH_MEM = 6,
    IO_ERROR = 7,
    PROGRESS_DOES_NOT_EXIST = 8,
    CRC_ERROR = 9,
};

// The snapshot-layer result of a backend result. BACKEND_BLOCK_NOT_BACKEDUP
// counts as success; BACKEND_ZERO_BLOCK, which no converted call returns,
// and any value outside the enum give FAILURE.
SnapStoreRetCode BackEndToSnapStoreRetCode(const BackEndRetCode& rc);

// One disk of an image.
class DiskInfo {
public:
    DiskInfo(uint64_t numBlock, boost::uuids::uuid id) : m_numBlock(numBlock), m_id(id) {}

    uint64_t _GetNumBlock() const
    {
        return m_numBlock;
    }
    boost::uuids::uuid _GetId() const
    {
        return m_id;
    }

    uint64_t m_numBlock;
    boost::uuids::uuid m_id;
};

// The attributes of one block; the default is an ordinary stored block.
typedef struct BlockAttribute_S {
    int isZeroBlock = 0;
    int hasDataBlock = 1;
} BlockAttributes;

// Which neighbour of a chain failed to load, and how.
struct LoadSnapResult {
    SnapStoreRetCode resultCode;
    boost::uuids::uuid snapId;
};

// A front-end quantity (blocks) and a stored quantity (bytes).
struct SizePair {
    SizePair() = default;
    SizePair(uint64_t frontendSize, uint64_t backendSize) : frontend(frontendSize), backend(backendSize) {}
    SizePair& operator+=(const SizePair& other)
    {
        frontend += other.frontend;
        backend += other.backend;
        return *this;
    }

    uint64_t frontend = 0;
    uint64_t backend = 0;
};

typedef std::map<boost::uuids::uuid, SizePair> SnapRefSizeMap;

// One object-storage bucket of a multi-bucket layout.
struct BucketInfo {
    uint8_t bucketIndex = 0;
    int64_t freeObjCount = 0;  // how many more objects the bucket may take
};

// The multi-bucket settings of a store. Only the bucket list, the virtual
// bucket size and the main bucket's weight are read; the rest is carried.
struct S3BucketsInfo {
    bool useMultiBuckets = false;
    int64_t bucketReservedObjNum = 0;
    int64_t maxObjNumOneBucket = 0;
    int64_t virtulBucketSize = 1;           // objects per virtual bucket slot
    uint32_t mainBucketWeightPercent = 100;  // weight of the first bucket of the list
    std::string mainBucketPath;
    uint32_t s3NetProtocol = 0;
    std::vector<BucketInfo> bucketsList;  // main bucket first
};

#endif  // DVK_SNAP_SNAP_STORE_RET_CODES_H
