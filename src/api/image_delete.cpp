// Deleting images created by this library. The order on storage is the
// image's own block objects (disk by disk, index by index), then its
// metadata files, then its marker: a delete that fails leaves everything
// after the failure in place, so it can be called again and finishes the
// work.
#include "api_defs.h"
#include "dvksdk.h"
#include "empty_files.h"
#include "exception_barrier.h"
#include "image_create.h"
#include "log_proxy.h"
#include "one_time_start.h"
#include "snap_file_probe.h"
#include "snap_store.h"
#include "text_field.h"
#include "uuid_text.h"

#include <boost/uuid/nil_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <list>
#include <memory>
#include <string>

namespace {

int checkSdkFileExists(const std::shared_ptr<SnapStore>& snapStore, const boost::uuids::uuid& snapId,
                       const std::string& sdkFileName)
{
    const SnapStoreRetCode answer = snapStore->CheckMDObject(snapId, sdkFileName);
    if (answer == SUCCESS) {
        DVK_LOG(DEBUG, VadozuModule) << "file exists, sdk file is " << sdkFileName;
        return 0;
    }
    if (answer == DOES_NOT_EXIST) {
        DVK_LOG(ERR, VadozuModule) << "Can not delete the Snap which is not Dravik image, sdk file is ."
                                   << sdkFileName;
        return EC_VADOZU_NO_DELETE_PERMISSION;
    }
    DVK_LOG(ERR, VadozuModule) << "Can not access the file, sdk file is ." << sdkFileName;
    return EC_VADOZU_NO_ACESS_PERMISSION;
}

// Whether the block object is this image's own. The store's own choice
// alone would also take blocks that an image of the chain before this one
// wrote, as no neighbour of the image is loaded here.
bool ownsBlock(SnapStore& snapStore, const boost::uuids::uuid& snapId, const boost::uuids::uuid& diskId,
               uint64_t blockIndex)
{
    if (!snapStore.ShouldDeleteBlock(snapId, diskId, blockIndex, boost::uuids::nil_uuid())) {
        return false;
    }
    boost::uuids::uuid owner = boost::uuids::nil_uuid();
    return snapStore.GetBlockSnapID(snapId, diskId, blockIndex, owner) == SUCCESS && owner == snapId;
}

int deleteDiskBlock(const std::shared_ptr<SnapStore>& snapStore, const boost::uuids::uuid& snapId,
                    const DiskInfo& disk)
{
    for (uint64_t index = 0; index < disk.m_numBlock; ++index) {
        if (!ownsBlock(*snapStore, snapId, disk.m_id, index)) {
            continue;
        }
        if (snapStore->DeleteBlock(snapId, disk.m_id, index, boost::uuids::nil_uuid()) != SUCCESS) {
            DVK_LOG(ERR, VadozuModule) << "SnapStore::DeleteBlock failed. snapID: " << snapId
                                       << ", diskID: " << disk.m_id << ", blockID: " << index;
            return EC_VADOZU_ERR_FAILED;
        }
        DVK_LOG(TRACE, VadozuModule) << " DeleteBlock End, DiskId=" << disk.m_id << ", BlockId = " << index;
    }
    return 0;
}

int deleteSnapFile(const std::shared_ptr<SnapStore>& snapStore, const boost::uuids::uuid& snapId,
                   uint64_t& chainSize, const std::string& sdkFileName)
{
    if (!snapStore->DeleteSnapMD(snapId, &chainSize)) {
        DVK_LOG(ERR, VadozuModule) << "SnapStore::DeleteSnapMD failed. snapID: " << snapId;
        return EC_VADOZU_ERR_FAILED;
    }
    const int result = removeFile(sdkFileName);
    if (result != 0) {
        DVK_LOG(ERR, VadozuModule) << "delete sdk file failed.";
    }
    return result;
}

int deleteSnapAndBlock(const std::shared_ptr<SnapStore>& snapStore, const boost::uuids::uuid& snapId,
                       uint64_t chainSize, const std::string& sdkFileName)
{
    std::list<DiskInfo> disks;
    if (snapStore->GetDisksInfo(snapId, disks) != 0) {
        DVK_LOG(ERR, VadozuModule) << "SnapStore::GetDisksInfo failed. snapID: " << snapId;
        return EC_VADOZU_GET_DISK_INFO_FAILED;
    }
    for (const DiskInfo& disk : disks) {
        const int result = deleteDiskBlock(snapStore, snapId, disk);
        if (result != 0) {
            return result;
        }
    }
    return deleteSnapFile(snapStore, snapId, chainSize, sdkFileName);
}

// Releases the image in the call's store without saving anything.
bool closeWithoutSaving(SnapStore& snapStore, const boost::uuids::uuid& snapId, uint64_t& chainSize)
{
    if (snapStore.Close(snapId, false, &chainSize, nullptr, Full, "", TYPE_NONE, SnapCommParams()) != SUCCESS) {
        DVK_LOG(ERR, VadozuModule) << "SnapStore::Close failed. snapID: " << snapId;
        return false;
    }
    return true;
}

int deleteImage(char* imagePath, char* imageUUID, dvkDataLayout* dataLayout, dvkBackendStorageInfo* backendStorInfo)
{
    DVK_LOG(DEBUG, VadozuModule) << "Begin Delete Image. ";
    uint64_t chainSize = 0;
    std::shared_ptr<SnapStore> snapStore;
    size_t requestID = 0;
    std::string fullPath;
    int result = initTaskWithNewStore(imagePath, dataLayout, backendStorInfo, snapStore, requestID, fullPath);
    if (result != 0) {
        return result;
    }
    boost::uuids::uuid snapId;
    if (strToUUID(imageUUID, snapId) != 0) {
        DVK_LOG(ERR, VadozuModule) << "invalid image UUID.";
        return EC_VADOZU_INVALID_PARAMETER;
    }
    // No snap file, no image: the answer is the one of a failed open and
    // close below, without making the store's backend for the path, whose
    // first use writes the statistics files of a store root there, even
    // where no repository ever was.
    if (snapFileMissing(fullPath, boost::uuids::to_string(snapId))) {
        return EC_VADOZU_CLOSE_FAILED;
    }
    const std::string sdkFileName = getSdkFileName(fullPath, snapId);
    // An image the store cannot open is not registered in it: the key step
    // and the close below fail for it.
    snapStore->Open(snapId, true, &chainSize, "", 1, 0);
    const std::string dek(FieldText(backendStorInfo->storageInfo.s3StorageInfo.dek));
    if (snapStore->SetDek(snapId, dek) != SUCCESS) {
        DVK_LOG(ERR, VadozuModule) << "set dek fail. snapID: " << snapId;
        return closeWithoutSaving(*snapStore, snapId, chainSize) ? EC_VADOZU_SET_DEK_FAILED : EC_VADOZU_CLOSE_FAILED;
    }
    result = checkSdkFileExists(snapStore, snapId, sdkFileName);
    if (result == 0) {
        result = deleteSnapAndBlock(snapStore, snapId, chainSize, sdkFileName);
    }
    if (!closeWithoutSaving(*snapStore, snapId, chainSize)) {
        return EC_VADOZU_CLOSE_FAILED;
    }
    DVK_LOG(DEBUG, VadozuModule) << "Delete completed snapID: " << snapId;
    return result;
}

}  // namespace

int dvkDeleteImage(char* imagePath, char* imageUUID, dvkDataLayout* dataLayout, dvkBackendStorageInfo* backendStorInfo)
{
    return CallNoThrow(__func__, [&] { return deleteImage(imagePath, imageUUID, dataLayout, backendStorInfo); });
}
