// Checks of what a host passes to open, create and delete before any
// storage is touched. Each refusal writes one ERR line saying why.
#ifndef DVK_API_PARAM_CHECK_H
#define DVK_API_PARAM_CHECK_H

#include "BasicTypes.pb.h"
#include "dvksdk.h"

// 0; EC_VADOZU_NULL_POINTER for a null argument; EC_VADOZU_INVALID_PARAMETER
// for a data layout other than plain or compressed file space, or a storage
// description that checkStorageInfoParam refuses. The image path itself is
// taken as it is.
int checkParams(const char* imagePath, const dvkDataLayout* dataLayout, const dvkBackendStorageInfo* backendStorInfo);

// Only object storage is served; its description needs isHttps 0 or 1, a key
// of 0, 64 or 128 characters, and endpoint, access key and secret key within
// their fields' limits.
bool checkStorageInfoParam(const dvkBackendStorageInfo* backendStorInfo);

// A created image stores every block with its key, so the key must be one
// the storage can use: empty, or 64 hexadecimal digits. Refusals are logged.
bool checkCreateKeyParam(const dvkBackendStorageInfo* backendStorInfo);

// FileSpaceCompressed for isCompressed 1, FileSpace otherwise.
BackendType getBackendType(const dvkDataLayout* dataLayout);

#endif  // DVK_API_PARAM_CHECK_H
