#include "storage_path.h"

#include "securec.h"
#include "text_field.h"

#include <syslog.h>

#include <cstring>

namespace {

// Room for a bucket prefix and its terminator.
const size_t kBucketNameSize = 257;

}  // namespace

int strpos(const char* haystack, const char* needle, int nth)
{
    const char* position = haystack;
    const char* match = haystack;
    for (int i = 1; i <= nth; ++i) {
        match = strstr(position, needle);
        if (match == nullptr) {
            return -1;
        }
        // An occurrence at the last character leaves the position where it
        // is, so the next search finds that occurrence again.
        if (i != nth && match[0] != '\0' && match[1] != '\0') {
            position = match + 1;
        }
    }
    return static_cast<int>(match - haystack);
}

std::string getBucketName(const char* imagePath)
{
    const int offset = strpos(imagePath, "/", 2);
    if (offset <= 0) {
        return std::string();
    }
    char bucket[kBucketNameSize] = {0};
    if (strncpy_s(bucket, sizeof(bucket), imagePath, static_cast<size_t>(offset)) != BC_EOK) {
        syslog(LOG_ERR, "strncpy fail.\n");
        return std::string();
    }
    return bucket;
}

std::string getStoragePath(const char* imagePath, const dvkBackendStorageInfo* backendStorInfo)
{
    std::string path(FieldText(backendStorInfo->storageInfo.s3StorageInfo.ip));
    path.append(":").append(imagePath);
    return path;
}

std::string getStorageUnitPath(const char* imagePath, const dvkBackendStorageInfo* backendStorInfo)
{
    return getStoragePath(getBucketName(imagePath).c_str(), backendStorInfo);
}
