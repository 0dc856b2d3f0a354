/*
 * Builds a table of virtual slots from the buckets' free object counts and maps a block name onto
 * one slot. The name's SHA-1 prefix seeds the jump hash, which picks a slot index below the table
 * size. The table only grows, through InitBucketsMgr; lookups read it and fall back to bucket 0
 * while it is empty.
 */
#include "buckets_manager.h"

#include "log_module.h"
#include "log_proxy.h"
#include "securec.h"

#include <openssl/evp.h>

#include <cmath>
#include <new>

namespace {

// ceil(free / size) for a positive size; no slot for a bucket with nothing free.
uint64_t SlotCount(int64_t freeObjCount, int64_t virBucketSize)
{
    // A bucket with zero or negative free objects gets no slot. The size is positive because
    // InitBucketsMgr checks it first.
    if (freeObjCount <= 0) {
        return 0;
    }
    // Rounds up: 250 free at size 100 gives 2 + 1 = 3 slots, and 1 free gives 0 + 1 = 1.
    return static_cast<uint64_t>(freeObjCount / virBucketSize + (freeObjCount % virBucketSize != 0 ? 1 : 0));
}

}  // namespace

void BucketsManager::InitBucketsMgr(const std::string& /*mainPath*/, const std::vector<BucketInfo>& vec,
                                    int64_t virBucketSize, uint32_t virBucketSizePercent)
{
    // Checked before any SlotCount call, which would otherwise divide by zero.
    if (virBucketSize <= 0) {
        DVK_LOG(DEBUG, LogModule::kBucketsManager) << "virtual Bucket size is invalid";
        return;
    }
    if (vec.size() < 2) {
        return;
    }
    // The table keeps what earlier calls appended. On failure, only this call's slots are dropped.
    const size_t before = m_hashBucketsVec.size();
    try {
        const uint64_t mainSlots = SlotCount(vec[0].freeObjCount, virBucketSize);
        // The main bucket's slot count is scaled by its weight and rounded up. 1000 free at size
        // 100 gives 10 slots; 50% gives ceil(500 / 100.0) = 5, 0% gives none and 150% gives 15.
        const auto weighted = static_cast<uint32_t>(
            std::ceil(static_cast<double>(static_cast<uint64_t>(virBucketSizePercent) * mainSlots) / 100.0));
        // Main bucket slots come first, then the other buckets' slots in list order. A later
        // bucket therefore takes the highest slot indices.
        m_hashBucketsVec.insert(m_hashBucketsVec.end(), weighted, vec[0].bucketIndex);
        for (size_t i = 1; i < vec.size(); ++i) {
            m_hashBucketsVec.insert(m_hashBucketsVec.end(), SlotCount(vec[i].freeObjCount, virBucketSize),
                                    vec[i].bucketIndex);
        }
    } catch (const std::exception& e) {
        // More slots than memory: stay as before rather than half configured.
        m_hashBucketsVec.resize(before);
        DVK_LOG(ERR, LogModule::kBucketsManager) << "building bucket slots failed: " << e.what();
    }
}

uint8_t BucketsManager::GetBlockBucketId(const std::string& blockName) const
{
    if (m_hashBucketsVec.empty()) {
        DVK_LOG(DEBUG, LogModule::kBucketsManager) << "vec len is 1 or m_hashBucketsMap_size is 0";
        return 0;
    }
    // A slot at or past the table size falls back to slot 0.
    uint64_t slot = jumpConsistent(blockName, m_hashBucketsVec.size());
    if (slot >= m_hashBucketsVec.size()) {
        slot = 0;
    }
    return m_hashBucketsVec[slot];
}

uint64_t BucketsManager::jumpConsistent(const std::string& blockName, uint64_t buckets)
{
    // b is the last candidate below `buckets`. With zero buckets the loop never runs and b stays
    // -1, which is returned as 0.
    uint64_t key = GenerateSHA1(blockName);
    int64_t b = -1;
    int64_t j = 0;
    while (static_cast<uint64_t>(j) < buckets) {
        b = j;
        // Advances the key as a linear congruential step, then scales b + 1 by a ratio taken from
        // the key's top bits to get the next candidate.
        key = key * 2862933555777941757ULL + 1;
        j = static_cast<int64_t>((2147483648.0 / static_cast<double>((key >> 33) + 1)) * static_cast<double>(b + 1));
    }
    return b < 0 ? 0 : static_cast<uint64_t>(b);
}

uint64_t BucketsManager::GenerateSHA1(const std::string& key)
{
    // Zero-initialised, so if the digest fails the result is 0.
    unsigned char digest[EVP_MAX_MD_SIZE] = {};
    unsigned int length = 0;
    if (EVP_Digest(key.data(), key.size(), digest, &length, EVP_sha1(), nullptr) != 1) {
        DVK_LOG(ERR, LogModule::kBucketsManager) << "SHA1 failed";
    }
    uint64_t hash = 0;
    // The first 8 digest bytes are copied in the host's byte order.
    if (memcpy_s(&hash, sizeof(hash), digest, sizeof(hash)) != 0) {
        DVK_LOG(ERR, LogModule::kBucketsManager) << "memcpy_s failed";
    }
    return hash;
}
