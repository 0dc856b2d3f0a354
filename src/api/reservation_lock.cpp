// Reservation locks: a reader's empty lock file in the repository's "LOCK"
// directory keeps a deleting party away from the image; the deleting party's
// write lock keeps new readers away. The locks live in the repository alone,
// so they work across processes and hosts.
#include "api_defs.h"
#include "dvk_image_handle.h"
#include "dvksdk.h"
#include "empty_files.h"
#include "exception_barrier.h"
#include "image_create.h"
#include "log_proxy.h"
#include "repo_layout.h"

#include <cstring>
#include <string>

namespace {

// An owner text longer than this cannot be one component of a path.
const size_t kMaxOwnerLength = 255;

// The owner text becomes part of a file name that is created and removed:
// it must stay one component inside the "LOCK" directory.
bool isSafeOwner(const char* owner)
{
    const size_t length = std::strlen(owner);
    if (length == 0 || length > kMaxOwnerLength || std::strstr(owner, "..") != nullptr) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(owner[i]);
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) {
            return false;
        }
    }
    return true;
}

int getWriteLockFileName(dvkHandle handle, std::string& name)
{
    const int result = checkHandleParam(handle);
    if (result != 0) {
        DVK_LOG(ERR, VadozuModule) << "check handle param failed.";
        return result;
    }
    const dvkImageHandle* imageHandle = static_cast<const dvkImageHandle*>(handle);
    name = RepoLayout::WriteLockName(imageHandle->fullPath, imageHandle->snapId);
    return 0;
}

// A null owner text passes: it is refused where the read lock's name is formed.
int checkOwnerText(const char* ownerAndVolumeID)
{
    if (ownerAndVolumeID != nullptr && !isSafeOwner(ownerAndVolumeID)) {
        DVK_LOG(ERR, VadozuModule) << "Invalid ownerVolumeID param.";
        return EC_VADOZU_INVALID_PARAMETER;
    }
    return 0;
}

int getReadLockFileName(dvkHandle handle, const char* ownerAndVolumeID, std::string& name)
{
    if (ownerAndVolumeID == nullptr) {
        DVK_LOG(ERR, VadozuModule) << "Invalid ownerVolumeID param.";
        return EC_VADOZU_NULL_POINTER;
    }
    const int checked = checkOwnerText(ownerAndVolumeID);
    if (checked != 0) {
        return checked;
    }
    const int result = checkHandleParam(handle);
    if (result != 0) {
        DVK_LOG(ERR, VadozuModule) << "check handle param failed.";
        return result;
    }
    const dvkImageHandle* imageHandle = static_cast<const dvkImageHandle*>(handle);
    name = RepoLayout::ReadLockName(imageHandle->fullPath, imageHandle->snapId, ownerAndVolumeID);
    return 0;
}

int reserveImage(dvkHandle handle, char* ownerAndVolumeID)
{
    DVK_LOG(DEBUG, VadozuModule) << "Begin reserve image.";
    std::string writeLock;
    int result = getWriteLockFileName(handle, writeLock);
    if (result != 0) {
        DVK_LOG(ERR, VadozuModule) << "create read flag file failed.";
        return result;
    }
    // An owner text that is no file name is refused before storage is asked
    // anything; a missing one only after the write lock had its say.
    result = checkOwnerText(ownerAndVolumeID);
    if (result != 0) {
        DVK_LOG(ERR, VadozuModule) << "create read flag file failed.";
        return result;
    }
    if (fileExists(writeLock) != EC_VADOZU_FILE_NOT_EXIST) {
        DVK_LOG(ERR, VadozuModule) << "reserve image failed.";
        return EC_VADOZU_NO_ACESS_PERMISSION;
    }
    std::string readLock;
    result = getReadLockFileName(handle, ownerAndVolumeID, readLock);
    if (result != 0) {
        DVK_LOG(ERR, VadozuModule) << "create read flag file failed.";
        return result;
    }
    DVK_LOG(INFO, VadozuModule) << "lock image, lock name is " << readLock;
    result = createFile(readLock);
    if (result != 0) {
        DVK_LOG(ERR, VadozuModule) << "create read flag file failed. file is " << readLock;
        return result;
    }
    // A write lock made while the read lock was being made wins: the test
    // is repeated now that the read lock is visible to the deleting party.
    result = fileExists(writeLock);
    if (result == EC_VADOZU_FILE_NOT_EXIST) {
        DVK_LOG(DEBUG, VadozuModule) << "End reserve image.";
        return 0;
    }
    if (result != 0) {
        DVK_LOG(ERR, VadozuModule) << "reserve image failed.";
        return EC_VADOZU_NO_ACESS_PERMISSION;
    }
    DVK_LOG(ERR, VadozuModule) << "delete backup image is running, you can not read the backup image.";
    result = removeFile(readLock);
    if (result != 0) {
        DVK_LOG(ERR, VadozuModule) << "remove read flag file failed, file is " << readLock;
        return result;
    }
    return EC_VADOZU_NO_ACESS_PERMISSION;
}

int releaseImage(dvkHandle handle, char* ownerAndVolumeID)
{
    DVK_LOG(DEBUG, VadozuModule) << "Begin release image.";
    std::string readLock;
    int result = getReadLockFileName(handle, ownerAndVolumeID, readLock);
    if (result != 0) {
        DVK_LOG(ERR, VadozuModule) << "remove read flag file failed.";
        return result;
    }
    DVK_LOG(INFO, VadozuModule) << "unlock image, lock name is " << readLock;
    result = removeFile(readLock);
    if (result != 0) {
        DVK_LOG(ERR, VadozuModule) << "remove read flag file failed.";
        return result;
    }
    DVK_LOG(DEBUG, VadozuModule) << "End release image.";
    return 0;
}

}  // namespace

int dvkReserveImage(dvkHandle handle, char* ownerAndVolumeID)
{
    return CallNoThrow(__func__, [&] { return reserveImage(handle, ownerAndVolumeID); });
}

int dvkReleseImage(dvkHandle handle, char* ownerAndVolumeID)
{
    return CallNoThrow(__func__, [&] { return releaseImage(handle, ownerAndVolumeID); });
}
