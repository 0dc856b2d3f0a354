// Opening an image for reading, releasing it, and freeing handles. An opened
// image lives in the fragment registry, which shares one read-side snap
// among all handles of the image; the handle only names it.
#include "api_defs.h"
#include "dvk_image_handle.h"
#include "dvksdk.h"
#include "exception_barrier.h"
#include "file_def.h"
#include "fragment_snap_manager.h"
#include "image_create.h"
#include "io_device_manager.h"
#include "log_proxy.h"
#include "one_time_start.h"
#include "param_check.h"
#include "snap_file_probe.h"
#include "snap_store.h"
#include "storage_path.h"
#include "text_field.h"
#include "uuid_text.h"

#include <boost/uuid/uuid_io.hpp>

#include <memory>
#include <new>

namespace {

int openImage(dvkHandle* handle, char* imagePath, char* imageUUID, dvkDataLayout* dataLayout,
              dvkBackendStorageInfo* backendStorInfo)
{
    DVK_LOG(DEBUG, VadozuModule) << "Begin open image.";
    if (handle == nullptr) {
        DVK_LOG(ERR, VadozuModule) << "Invalid input params.";
        return EC_VADOZU_NULL_POINTER;
    }
    std::shared_ptr<SnapStore> snapStore;
    size_t requestID = 0;
    std::string fullPath;
    int result = initTaskWithNewStore(imagePath, dataLayout, backendStorInfo, snapStore, requestID, fullPath);
    if (result != 0) {
        return result;
    }
    if (imageUUID == nullptr) {
        DVK_LOG(ERR, VadozuModule) << "Invalid input params.";
        return EC_VADOZU_NULL_POINTER;
    }
    // The id text becomes part of an object name: it is parsed before the
    // storage is asked about it, so that only hex digits, "-" and braces
    // ever reach a path.
    boost::uuids::uuid snapId;
    if (strToUUID(imageUUID, snapId) != 0) {
        DVK_LOG(ERR, VadozuModule) << "invalid image UUID.";
        return EC_VADOZU_INVALID_PARAMETER;
    }
    // The text as the caller gave it: an image stored under the canonical
    // name is not found under another spelling. A storage that gives no
    // answer is met by the snap file read of the registry's open.
    if (snapFileMissing(fullPath, imageUUID)) {
        return EC_VADOZU_BACKUP_IMAGE_NOT_EXIST;
    }
    CFragmentSnapManagerForVADOZU* registry = CFragmentSnapManagerForVADOZU::GetInstance();
    if (registry == nullptr) {
        DVK_LOG(ERR, VadozuModule) << "get CFragmentSnapManagerForVADOZU instance null pointer.";
        return EC_VADOZU_NULL_POINTER;
    }
    // Made before the registry counts the open, so that a failed allocation
    // leaves no reference behind that no handle could ever close.
    std::unique_ptr<dvkImageHandle> imageHandle(new (std::nothrow) dvkImageHandle);
    if (!imageHandle) {
        DVK_LOG(ERR, VadozuModule) << "Failed to allocate new image handle.";
        return EC_VADOZU_NULL_POINTER;
    }
    const std::string dek(FieldText(backendStorInfo->storageInfo.s3StorageInfo.dek));
    if (registry->Open(snapId, fullPath, getBackendType(dataLayout), dek, false, DEFAULT_SNAP) != 0) {
        DVK_LOG(ERR, VadozuModule) << "Failed to open snapId " << snapId;
        return EC_VADOZU_ERR_FAILED;
    }
    imageHandle->snapStore = std::move(snapStore);
    imageHandle->snapId = snapId;
    imageHandle->fullPath = std::move(fullPath);
    imageHandle->requestID = requestID;
    imageHandle->unitPath = getStorageUnitPath(imagePath, backendStorInfo);
    *handle = imageHandle.release();
    DVK_LOG(DEBUG, VadozuModule) << "Open image succ, imageUUID = " << snapId;
    return 0;
}

int closeImage(dvkHandle handle)
{
    DVK_LOG(DEBUG, VadozuModule) << "Begin close image.";
    const int result = checkHandleParam(handle);
    if (result != 0) {
        DVK_LOG(ERR, VadozuModule) << "check handle param failed.";
        return result;
    }
    dvkImageHandle* imageHandle = static_cast<dvkImageHandle*>(handle);
    // A created image lives in the handle's own store, which the registry
    // never saw: closing it saves it.
    if (imageHandle->isCreated) {
        if (closeCreatedImage(*imageHandle) != 0) {
            return EC_VADOZU_CLOSE_FAILED;
        }
        IODeviceManager::GetInstance().UnregisterIODevice(imageHandle->unitPath);
        DVK_LOG(DEBUG, VadozuModule) << "End close image.";
        return 0;
    }
    CFragmentSnapManagerForVADOZU* registry = CFragmentSnapManagerForVADOZU::GetInstance();
    if (registry == nullptr) {
        DVK_LOG(ERR, VadozuModule) << "get CFragmentSnapManagerForVADOZU instance null pointer.";
        return EC_VADOZU_NULL_POINTER;
    }
    // The registry counts opens per image, not per handle: a second close
    // through this handle would take another handle's reference.
    if (imageHandle->imageClosed.exchange(true)) {
        DVK_LOG(ERR, VadozuModule) << "the image was closed through this handle before.";
        return EC_VADOZU_CLOSE_FAILED;
    }
    if (registry->Close(imageHandle->fullPath, imageHandle->snapId, FILE_CLOSE_STATUS_FINISH, nullptr, nullptr,
                        DEFAULT_SNAP) != 0) {
        DVK_LOG(ERR, VadozuModule) << "FragmentSnap Manager close fail.";
        return EC_VADOZU_CLOSE_FAILED;
    }
    IODeviceManager::GetInstance().UnregisterIODevice(imageHandle->unitPath);
    DVK_LOG(DEBUG, VadozuModule) << "End close image.";
    return 0;
}

int closeHandle(dvkHandle handle)
{
    // The handle's reference to its snapshot store goes with it.
    const std::unique_ptr<dvkImageHandle> imageHandle(static_cast<dvkImageHandle*>(handle));
    // A created image not closed yet would lose its written blocks with the
    // store: it is saved first, and a failure only logged.
    if (imageHandle && imageHandle->isCreated && !imageHandle->imageClosed.load()) {
        TSP_RequestID.reset(imageHandle->requestID);
        if (closeCreatedImage(*imageHandle) != 0) {
            DVK_LOG(ERR, VadozuModule) << "save the created image on handle release fail.";
        }
    }
    return 0;
}

}  // namespace

int dvkOpenImage(dvkHandle* handle, char* imagePath, char* imageUUID, dvkDataLayout* dataLayout,
                 dvkBackendStorageInfo* backendStorInfo)
{
    return CallNoThrow(__func__, [&] { return openImage(handle, imagePath, imageUUID, dataLayout, backendStorInfo); });
}

int dvkCloseImage(dvkHandle handle)
{
    return CallNoThrow(__func__, [&] { return closeImage(handle); });
}

int dvkClose(dvkHandle handle)
{
    return CallNoThrow(__func__, [&] { return closeHandle(handle); });
}
