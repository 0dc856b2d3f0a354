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

#include "snap_store_ret_codes.h"

#include <cstdint>
#include <string>
#include <vector>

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
