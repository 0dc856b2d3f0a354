/*
 * Builds object-store paths: a relative name filed under its first two characters, and an
 * object-storage path with a two-hex-digit bucket number inserted after the bucket name, found by
 * BucketNameEnd and rendered by BucketSuffix.
 */
#include "object_path.h"

#include "log_module.h"
#include "log_proxy.h"

namespace TXC {

namespace {

const char kHexDigits[] = "0123456789abcdef";

}  // namespace

std::string RelativeObjectName(const std::string& filename)
{
    return filename.substr(0, 2) + "/" + filename;
}

std::string AddBucketNumber(const std::string& path, uint8_t bucketNum)
{
    if (bucketNum == 0) {
        return path;
    }
    const size_t bucketEnd = BucketNameEnd(path);
    if (bucketEnd == std::string::npos) {
        DVK_LOG(ERR, LogModule::kObjectStore)
            << "path format err, path=" << path << ", bucketNum=" << static_cast<unsigned>(bucketNum);
        return path;
    }
    std::string numbered(path);
    numbered.insert(bucketEnd, BucketSuffix(bucketNum));
    DVK_LOG(DEBUG, LogModule::kObjectStore)
        << " path=" << numbered << ", bucketNum=" << static_cast<unsigned>(bucketNum);
    return numbered;
}

size_t BucketNameEnd(const std::string& path)
{
    const size_t endpointEnd = path.rfind(":/");
    // Searching from endpointEnd + 2 skips the ":/" itself: "host:/bkt/x" gives 9, the "/" after
    // "bkt".
    return endpointEnd == std::string::npos ? std::string::npos : path.find('/', endpointEnd + 2);
}

std::string BucketSuffix(uint8_t bucketNum)
{
    // High nibble first, then low: bucket 171 (0xab) gives "ab".
    return {kHexDigits[bucketNum >> 4], kHexDigits[bucketNum & 0xF]};
}

}  // namespace TXC
