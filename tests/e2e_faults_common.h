// What the fault tests and their writer program agree on: the disks of a test
// image, the bytes of each block (a pure function of disk and index, so a
// reader in another process knows what a writer wrote) and the storage
// description of an endpoint. Public header and C++ library only, as a host.
#ifndef DVK_TESTS_E2E_FAULTS_COMMON_H
#define DVK_TESTS_E2E_FAULTS_COMMON_H

#include "dvksdk.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace faults {

constexpr uint32_t kBlock = 4194304;

// Disk ids of the test images, in the order they are created.
inline const std::vector<std::string>& DiskIds()
{
    static const std::vector<std::string> ids = {"d15c0000-0000-4000-8000-000000000001",
                                                 "d15c0000-0000-4000-8000-000000000002"};
    return ids;
}

// Every fifth block from the fourth on is all zeros: the library stores those
// as zero blocks, without an object.
inline bool IsZeroBlock(uint64_t index)
{
    return index % 5 == 3;
}

// The bytes of block `index` of disk `disk`: a pseudo-random first quarter
// (so no two blocks are alike) and a repeated word after it (so the
// compressed layout stores much less than a block).
inline void FillBlock(unsigned disk, uint64_t index, char* block)
{
    if (IsZeroBlock(index)) {
        memset(block, 0, kBlock);
        return;
    }
    uint64_t state = (static_cast<uint64_t>(disk + 1) << 40) ^ (index + 1) * 0x9E3779B97F4A7C15ull;
    for (uint32_t i = 0; i < kBlock / 4; i += sizeof(state)) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        memcpy(block + i, &state, sizeof(state));
    }
    const uint64_t word = (static_cast<uint64_t>(disk) << 56) | index;
    for (uint32_t i = kBlock / 4; i < kBlock; i += sizeof(word)) {
        memcpy(block + i, &word, sizeof(word));
    }
}

inline std::vector<char> BlockData(unsigned disk, uint64_t index)
{
    std::vector<char> block(kBlock);
    FillBlock(disk, index, block.data());
    return block;
}

// The storage description of the S3 service at `host` ("127.0.0.1:PORT").
inline dvkBackendStorageInfo StorageInfo(const std::string& host, const char* ak, const char* sk)
{
    dvkBackendStorageInfo info;
    memset(&info, 0, sizeof(info));
    info.backendStorageType = DVK_STORAGE_TYPE_S3;
    dvkS3StorageInfo& s3 = info.storageInfo.s3StorageInfo;
    strncpy(s3.ip, host.c_str(), sizeof(s3.ip) - 1);
    strncpy(s3.ak, ak, sizeof(s3.ak) - 1);
    strncpy(s3.sk, sk, sizeof(s3.sk) - 1);
    return info;
}

}  // namespace faults

#endif  // DVK_TESTS_E2E_FAULTS_COMMON_H
