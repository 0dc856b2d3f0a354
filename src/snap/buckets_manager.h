// The bucket of each block object of a repository spread over several
// buckets: the buckets' free capacities become equal-sized virtual slots,
// each naming one physical bucket, and a block's object name is hashed onto
// a slot with the jump consistent hash, so a name always lands on one slot
// and adding a bucket at the end moves only names that land on its slots.
// Unconfigured (the default), every block goes to bucket 0.
//
// No lock: configuration must finish before the first lookup; lookups may
// then run on any number of threads.
#ifndef DVK_SNAP_BUCKETS_MANAGER_H
#define DVK_SNAP_BUCKETS_MANAGER_H

#include <cstdint>
#include <string>
#include <vector>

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

class BucketsManager {
public:
    BucketsManager() = default;
    virtual ~BucketsManager() = default;

    // Appends the slots of `vec` (main bucket first): ceil(free / size) per
    // bucket, the main bucket's count scaled by its weight in percent. A size
    // of 0 or below logs and changes nothing; fewer than two buckets change
    // nothing; a bucket with no free objects gets no slot.
    void InitBucketsMgr(const std::string& mainPath, const std::vector<BucketInfo>& vec, int64_t virBucketSize,
                        uint32_t virBucketSizePercent);
    // The physical bucket of a block object; 0 while unconfigured.
    uint8_t GetBlockBucketId(const std::string& blockName) const;
    // The slot of a name among `buckets` slots; 0 for no slot.
    static uint64_t jumpConsistent(const std::string& blockName, uint64_t buckets);
    // The first 8 bytes of the name's SHA-1, little-endian.
    static uint64_t GenerateSHA1(const std::string& key);

    const std::vector<uint8_t>& Slots() const
    {
        return m_hashBucketsVec;
    }

private:
    std::vector<uint8_t> m_hashBucketsVec;  // slot -> physical bucket index
};

#endif  // DVK_SNAP_BUCKETS_MANAGER_H
