// Creating an image: the exported function.
#include "image_create.h"

#include "api_defs.h"
#include "dvk_image_handle.h"
#include "exception_barrier.h"
#include "log_proxy.h"
#include "one_time_start.h"
#include "param_check.h"
#include "sensitive_info.h"
#include "snap_def.h"
#include "snap_store.h"
#include "storage_path.h"
#include "text_field.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <memory>
#include <new>

namespace {

// Every image this library creates has the newest snap version.
constexpr uint64_t kSnapVersionOfNewImages = kMaxSnapVersion;

// Hands the image its data-encryption key; the copy made for the call is
// overwritten afterwards.
SnapStoreRetCode SetImageKey(SnapStore& snapStore, const boost::uuids::uuid& snapId,
                             const dvkBackendStorageInfo* backendStorInfo)
{
    // The key is read from the fixed-size dek field into a std::string copy, so the copy can be
    // wiped with cleanMemoryPwd once SetDek returns, whatever its result.
    const std::string_view key = FieldText(backendStorInfo->storageInfo.s3StorageInfo.dek);
    std::string dek(key);
    const SnapStoreRetCode rv = snapStore.SetDek(snapId, dek);
    cleanMemoryPwd(dek);
    return rv;
}

int createImage(dvkHandle* handle, char* imagePath, dvkDataLayout* dataLayout, dvkDiskInfo* disksInfo,
                unsigned int diskCount, dvkBackendStorageInfo* backendStorInfo)
{
    DVK_LOG(DEBUG, VadozuModule) << "Begin Create Image. ";
    // Only handle and disksInfo are checked here; a null imagePath, layout or storage info is left
    // to initTaskAndCheckParam, and the refusal is logged as the task or param error below.
    if (handle == nullptr || disksInfo == nullptr) {
        DVK_LOG(ERR, VadozuModule) << "Invalid input params.";
        return EC_VADOZU_NULL_POINTER;
    }
    std::shared_ptr<SnapStore> snapStore;
    try {
        snapStore = std::make_shared<SnapStore>();
    } catch (const std::bad_alloc&) {
        DVK_LOG(ERR, VadozuModule) << "alloc instance failed.";
        return EC_VADOZU_ERR_FAILED;
    }
    size_t requestID = 0;
    std::string fullPath;
    int result = initTaskAndCheckParam(imagePath, dataLayout, backendStorInfo, snapStore, requestID, fullPath);
    if (result != 0) {
        DVK_LOG(ERR, VadozuModule) << "init  task or param error.";
        return result;
    }
    // The key is checked before any disk is parsed or anything is stored, so a refused key leaves
    // storage untouched and *handle unset.
    if (!checkCreateKeyParam(backendStorInfo)) {
        return EC_VADOZU_INVALID_PARAMETER;
    }

    std::list<DiskInfo> disksList;
    std::list<std::string> disksOvfList;
    uint64_t needStorageSpace = 0;
    result = parseDiskInfo(disksInfo, diskCount, disksList, disksOvfList, needStorageSpace);
    // Only the overflow case gets this extra line; other failures return their code as they are.
    if (result == EC_VADOZU_NO_ENOUGH_SPACE) {
        DVK_LOG(ERR, VadozuModule) << "the free storage space is not enough.";
    }
    if (result != 0) {
        return result;
    }
    // The image id is a fresh random UUID, version 4.
    boost::uuids::uuid snapId = boost::uuids::random_generator()();
    SnapType snapType = Full;
    uint64_t chainSize = 0;
    // Space is checked after parsing because the need is the sum parseDiskInfo computed. For
    // example, disks of 10 and 4194305 bytes take 1 + 2 blocks, which is 12582912 bytes.
    if (!checkStorageSpaceEnoughOrNot(needStorageSpace, imagePath, backendStorInfo)) {
        DVK_LOG(ERR, VadozuModule) << "the free storage space is not enough.";
        return EC_VADOZU_NO_ENOUGH_SPACE;
    }
    if (snapStore->CreateNew(disksList, snapId, boost::uuids::nil_uuid(), TaskID(), snapType, true, &chainSize, true,
                             kSnapVersionOfNewImages, SnapCommParams()) != 0) {
        DVK_LOG(ERR, VadozuModule) << "Failed SnapsStore Creation";
        return EC_VADOZU_ERR_FAILED;
    }
    if (SetImageKey(*snapStore, snapId, backendStorInfo) != SUCCESS) {
        DVK_LOG(ERR, VadozuModule) << "set dek fail. snapID: " << snapId;
        return EC_VADOZU_SET_DEK_FAILED;
    }
    // The marker name comes from the full path and the new id; saveSnapFile writes the marker
    // last, after the descriptions.
    result = saveSnapFile(snapStore, snapId, disksOvfList, getSdkFileName(fullPath, snapId));
    if (result != 0) {
        DVK_LOG(ERR, VadozuModule) << "save snap file fail.";
        return result;
    }

    // From here only the allocation can fail; the handle takes the store by move, and the new
    // image stays registered in that store until the handle is closed.
    dvkImageHandle* imageHandle = new (std::nothrow) dvkImageHandle();
    if (imageHandle == nullptr) {
        DVK_LOG(ERR, VadozuModule) << "Failed to allocate new Handle.";
        return EC_VADOZU_NULL_POINTER;
    }
    imageHandle->snapId = snapId;
    imageHandle->snapStore = std::move(snapStore);
    imageHandle->fullPath = fullPath;
    imageHandle->requestID = requestID;
    imageHandle->unitPath = getStorageUnitPath(imagePath, backendStorInfo);
    imageHandle->isCreated = true;
    *handle = imageHandle;
    return 0;
}

}  // namespace

int dvkCreateImage(dvkHandle* handle, char* imagePath, dvkDataLayout* dataLayout, dvkDiskInfo* disksInfo,
                   unsigned int diskCount, dvkBackendStorageInfo* backendStorInfo)
{
    // __func__ is dvkCreateImage, the name that appears in the barrier's error line.
    return CallNoThrow(__func__, [&] {
        return createImage(handle, imagePath, dataLayout, disksInfo, diskCount, backendStorInfo);
    });
}
