// The steps of creating an image (its disks and their descriptions, the
// space check, the image's side files and marker) and the saving close of a
// created image.
#include "image_create.h"

#include "api_defs.h"
#include "block_format.h"
#include "config_reader.h"
#include "dvk_image_handle.h"
#include "empty_files.h"
#include "guarded_file.h"
#include "json_helper.h"
#include "log_proxy.h"
#include "repo_layout.h"
#include "snap_store.h"
#include "storage_path.h"
#include "text_field.h"

#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <json/value.h>

#include <exception>
#include <vector>

namespace {

const char kMachineName[] = "DefaultVmName";

}  // namespace

// Rounds a byte size up to whole blocks by shifting first and adding one only when low bits
// remain, so nothing is added before the shift and nothing can wrap. For example, size kBlockSize
// + 1 gives 1 + 1 = 2 blocks, 0 gives 0, and the largest uint64_t gives 2^42 rather than 0.
uint64_t DiskBlockCount(uint64_t diskSize)
{
    return (diskSize >> kBlockShift) + ((diskSize & kBlockOffsetMask) != 0 ? 1 : 0);
}

// Builds a JSON object that uses the id text for both disk_id and disk_name. The size is the
// caller's unrounded byte count, written as a decimal string rather than a JSON number.
std::string DiskDescription(const boost::uuids::uuid& diskId, uint64_t diskSize)
{
    const std::string id = to_string(diskId);
    Json::Value disk(Json::objectValue);
    disk["disk_id"] = id;
    disk["disk_name"] = id;
    disk["disk_size"] = std::to_string(diskSize);
    return JsonHelper::WriteJsonText(disk);
}

// Works in two passes. The first parses every id and sums the rounded byte sizes into a local
// copy, so any failure returns with the lists and totalBlockSize untouched. The second appends to
// both lists in input order. totalBlockSize is added to, not reset, and zero disks change nothing.
int parseDiskInfo(const dvkDiskInfo* disksInfo, unsigned int diskCount, std::list<DiskInfo>& disksList,
                  std::list<std::string>& disksOvfList, uint64_t& totalBlockSize)
{
    // Parsed whole first: a bad id must not leave a partial image behind.
    std::vector<boost::uuids::uuid> ids;
    ids.reserve(diskCount);
    uint64_t total = totalBlockSize;
    for (unsigned int i = 0; i < diskCount; ++i) {
        // FieldText keeps the id within its field, so an id filling the whole field is not read on
        // into the next one.
        const std::string_view text = FieldText(disksInfo[i].diskUUID);
        try {
            // The generator throws on malformed text; that is reported as an invalid parameter
            // before any output changes.
            ids.push_back(boost::uuids::string_generator()(text.begin(), text.end()));
        } catch (const std::exception&) {
            DVK_LOG(ERR, VadozuModule) << "the diskCounts is not same as the diskInfo";
            return EC_VADOZU_INVALID_PARAMETER;
        }
        uint64_t diskBytes = 0;
        // Bytes are the rounded blocks times the block size, added to the running total; an
        // overflow in either step means no space. For example, the largest size rounds to 2^42
        // blocks, and 2^42 × 2^22 = 2^64 overflows.
        if (__builtin_mul_overflow(DiskBlockCount(disksInfo[i].diskSize), uint64_t{kBlockSize}, &diskBytes) ||
            __builtin_add_overflow(total, diskBytes, &total)) {
            DVK_LOG(ERR, VadozuModule) << "the disks need more than 2^64 - 1 bytes.";
            return EC_VADOZU_NO_ENOUGH_SPACE;
        }
    }
    // This pass is reached only when every id parsed and the sum fits, so the lists grow only for
    // a fully valid input.
    for (unsigned int i = 0; i < diskCount; ++i) {
        disksList.emplace_back(DiskBlockCount(disksInfo[i].diskSize), ids[i]);
        disksOvfList.push_back(DiskDescription(ids[i], disksInfo[i].diskSize));
    }
    // The caller's total changes only here, after every disk has passed.
    totalBlockSize = total;
    return 0;
}

// The reserve is capacity/100 times percent, with the remainder dropped, so a capacity below 100
// reserves nothing. Room means available covers reserve plus need, and an overflow in either step
// means no room. For example, capacity 1099 at 1% reserves 10, so a need of 500 requires 510
// available. A negative percent becomes a value near 2^64, so the product overflows whenever
// capacity is at least 100.
bool HasRoomFor(uint64_t capacity, uint64_t available, int percent, uint64_t needed)
{
    uint64_t reserve = 0;
    uint64_t wanted = 0;
    return !__builtin_mul_overflow(capacity / 100, static_cast<uint64_t>(static_cast<int64_t>(percent)), &reserve) &&
           !__builtin_add_overflow(reserve, needed, &wanted) && available >= wanted;
}

// Resolves the storage path from the image path's bucket and the backend info, then asks for its
// capacity and free space. It returns false when that query fails or HasRoomFor refuses the need
// with the configured reserve percentage.
bool checkStorageSpaceEnoughOrNot(uint64_t NeedStorageSpace, const char* imagePath,
                                  const dvkBackendStorageInfo* backendStorInfo)
{
    const std::string path = getStoragePath(getBucketName(imagePath).c_str(), backendStorInfo);
    uint64_t capacity = 0;
    uint64_t available = 0;
    TXC::GuardedFile file(OBJECT_CACHE_DATA);
    if (!file.GetSpaceInfo(path.c_str(), capacity, available)) {
        DVK_LOG(ERR, VadozuModule) << "Get space info failed. [" << path << "]";
        return false;
    }
    const int percent = ConfigReader::getInt("BackupNode", "ReservedSpacePercent", true);
    if (!HasRoomFor(capacity, available, percent, NeedStorageSpace)) {
        DVK_LOG(ERR, VadozuModule) << "Storage space is not enough. available=" << available
                                   << ", neederSpace=" << NeedStorageSpace << ".";
        return false;
    }
    DVK_LOG(DEBUG, VadozuModule) << "Storage space is enough. available=" << available
                                 << ", neederSpace=" << NeedStorageSpace << ", capacity=" << capacity
                                 << ", path=" << path;
    return true;
}

// The same marker name is created by saveSnapFile and is checked and removed by the delete path.
std::string getSdkFileName(const std::string& fullPath, const boost::uuids::uuid& snapId)
{
    return RepoLayout::MarkerName(fullPath, snapId);
}

// Saves an empty OVF, then the disk descriptions under kMachineName, and creates the marker only
// after both succeed. The marker therefore exists only once both saves have worked. Its result is
// createFile's result.
int saveSnapFile(const std::shared_ptr<SnapStore>& snapStore, const boost::uuids::uuid& snapId,
                 const std::list<std::string>& disksOvfList, const std::string& sdkFileName)
{
    if (snapStore->SaveOvf(snapId, "") != SUCCESS) {
        DVK_LOG(ERR, VadozuModule) << "Failed SnapsStore save ovf";
        return EC_VADOZU_ERR_FAILED;
    }
    if (snapStore->SaveDiskOvfList(snapId, disksOvfList, kMachineName) != SUCCESS) {
        DVK_LOG(ERR, VadozuModule) << "Failed SnapsStore save disks ovfs list";
        return EC_VADOZU_ERR_FAILED;
    }
    const int result = createFile(sdkFileName);
    if (result != 0) {
        DVK_LOG(ERR, VadozuModule) << "create sdk file failed.";
    }
    return result;
}

// exchange marks the handle closed before the store is touched, so any later call, even a
// concurrent one, fails without closing again. The flag stays set when the store close fails. The
// store is closed with saving on, and chainSize is not used.
int closeCreatedImage(dvkImageHandle& handle)
{
    if (handle.imageClosed.exchange(true)) {
        DVK_LOG(ERR, VadozuModule) << "the image of this handle was closed before. snapID: " << handle.snapId;
        return EC_VADOZU_CLOSE_FAILED;
    }
    uint64_t chainSize = 0;
    if (handle.snapStore->Close(handle.snapId, true, &chainSize, nullptr, Full, std::string(), TYPE_NONE,
                                SnapCommParams()) != SUCCESS) {
        DVK_LOG(ERR, VadozuModule) << "save created image fail. snapID: " << handle.snapId;
        return EC_VADOZU_CLOSE_FAILED;
    }
    DVK_LOG(DEBUG, VadozuModule) << "Created image saved. snapID: " << handle.snapId;
    return 0;
}
