// The storage record a host hands to the exported functions for a test S3
// server, with the server's test keys.
#ifndef DVK_TESTS_SUPPORT_S3_STORAGE_INFO_H
#define DVK_TESTS_SUPPORT_S3_STORAGE_INFO_H

#include "dvksdk.h"
#include "s3_test_server.h"

#include <cstring>

namespace TXC {
namespace test {

inline dvkBackendStorageInfo S3StorageInfo(const S3Endpoint& endpoint)
{
    dvkBackendStorageInfo info;
    memset(&info, 0, sizeof(info));
    info.backendStorageType = DVK_STORAGE_TYPE_S3;
    dvkS3StorageInfo& s3 = info.storageInfo.s3StorageInfo;
    strncpy(s3.ip, endpoint.host.c_str(), sizeof(s3.ip) - 1);
    strncpy(s3.ak, endpoint.access_key.c_str(), sizeof(s3.ak) - 1);
    strncpy(s3.sk, endpoint.secret_key.c_str(), sizeof(s3.sk) - 1);
    s3.isHttps = endpoint.https ? 1 : 0;
    return info;
}

}  // namespace test
}  // namespace TXC

#endif  // DVK_TESTS_SUPPORT_S3_STORAGE_INFO_H
