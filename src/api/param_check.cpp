/*
 * Validates the arguments of the image calls in a fixed order: null pointers, then the data
 * layout, then the object-storage description. Each step returns at its first refusal, so a later
 * fault is never reported. A refused storage description logs its own reason inside
 * checkStorageInfoParam, and checkParams then adds a summary line. getBackendType turns a layout
 * into the backend type.
 */
#include "param_check.h"

#include "api_defs.h"
#include "libs3_io.h"
#include "log_proxy.h"
#include "text_field.h"

namespace {

// Longest texts the storage description's fields may hold.
const size_t kMaxIpLength = 1024;
const size_t kMaxAkLength = 256;
const size_t kMaxSkLength = 1024;
// A data-encryption key is absent or a hexadecimal 256- or 512-bit key.
const size_t kDekLengthShort = 64;
const size_t kDekLengthLong = 128;

bool isDekLengthValid(size_t length)
{
    // For example, 64 or 128 passes, while 63, 65 or 127 is refused; zero means no key.
    return length == 0 || length == kDekLengthShort || length == kDekLengthLong;
}

}  // namespace

int checkParams(const char* imagePath, const dvkDataLayout* dataLayout, const dvkBackendStorageInfo* backendStorInfo)
{
    if (imagePath == nullptr || dataLayout == nullptr || backendStorInfo == nullptr) {
        DVK_LOG(ERR, VadozuModule) << "input params have NULL pointer.";
        return EC_VADOZU_NULL_POINTER;
    }
    // isCompressed must be exactly 0 or 1, and any nonzero isDedupe is refused, so {1, 1} fails
    // here.
    if ((dataLayout->isCompressed != 0 && dataLayout->isCompressed != 1) || dataLayout->isDedupe != 0) {
        DVK_LOG(ERR, VadozuModule) << "Invalid dataLayout params.";
        return EC_VADOZU_INVALID_PARAMETER;
    }
    // The storage description is only reached once all three pointers are known to be non-null.
    if (!checkStorageInfoParam(backendStorInfo)) {
        DVK_LOG(ERR, VadozuModule) << "Invalid params.";
        return EC_VADOZU_INVALID_PARAMETER;
    }
    DVK_LOG(DEBUG, VadozuModule) << "check params success";
    return 0;
}

bool checkStorageInfoParam(const dvkBackendStorageInfo* backendStorInfo)
{
    if (backendStorInfo->backendStorageType != DVK_STORAGE_TYPE_S3) {
        // The type is logged as a plain number so that any out-of-range enum value is readable.
        DVK_LOG(ERR, VadozuModule) << "Get invalid storage type " << static_cast<int>(backendStorInfo->backendStorageType);
        return false;
    }
    // The S3 fields are read only after the type test above has passed.
    const dvkS3StorageInfo& s3 = backendStorInfo->storageInfo.s3StorageInfo;
    if (s3.isHttps != 0 && s3.isHttps != 1) {
        DVK_LOG(ERR, VadozuModule) << "Get invalid isHttps:[" << s3.isHttps << "]";
        return false;
    }
    // Lengths come from FieldText, so they count the field's text rather than its whole size.
    if (!isDekLengthValid(FieldText(s3.dek).size())) {
        DVK_LOG(ERR, VadozuModule) << "dek size is invalid.";
        return false;
    }
    if (FieldText(s3.ip).size() > kMaxIpLength) {
        DVK_LOG(ERR, VadozuModule) << "Get invalid ip";
        return false;
    }
    if (FieldText(s3.ak).size() > kMaxAkLength) {
        DVK_LOG(ERR, VadozuModule) << "Get invalid ak";
        return false;
    }
    if (FieldText(s3.sk).size() > kMaxSkLength) {
        DVK_LOG(ERR, VadozuModule) << "Get invalid sk";
        return false;
    }
    DVK_LOG(DEBUG, VadozuModule) << "checkStorageInfoParam success";
    return true;
}

bool checkCreateKeyParam(const dvkBackendStorageInfo* backendStorInfo)
{
    // Only the key is tested here; the type and other S3 fields are left to checkStorageInfoParam.
    const std::string_view key = FieldText(backendStorInfo->storageInfo.s3StorageInfo.dek);
    if (!key.empty() && !IsCustomerKeyText(key)) {
        DVK_LOG(ERR, VadozuModule) << "dek is invalid.";
        return false;
    }
    return true;
}

BackendType getBackendType(const dvkDataLayout* dataLayout)
{
    // Any value other than 1, such as 2 or -1, maps to FileSpace; checkParams is what refuses
    // those values.
    return dataLayout->isCompressed == 1 ? FileSpaceCompressed : FileSpace;
}
