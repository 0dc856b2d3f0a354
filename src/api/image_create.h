// The steps of creating an image and of closing one that was created: the
// disk list and descriptions, the space rule, the image's side files and
// marker, and the saving close that writes the block maps of the written
// blocks into the snap file.
#ifndef DVK_API_IMAGE_CREATE_H
#define DVK_API_IMAGE_CREATE_H

#include "disk_info.h"
#include "dvksdk.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <list>
#include <memory>
#include <string>

class SnapStore;
struct dvkImageHandle;

// Whole 4 MiB blocks of a disk of `diskSize` bytes, rounded up without
// wrapping for sizes near 2^64.
uint64_t DiskBlockCount(uint64_t diskSize);

// The compact JSON description of one disk, ended by a line feed.
std::string DiskDescription(const boost::uuids::uuid& diskId, uint64_t diskSize);

// Fills the disk list and the descriptions in input order and adds the bytes
// all disks need to totalBlockSize. Every disk id is parsed before anything
// is kept: a text that is not a UUID gives EC_VADOZU_INVALID_PARAMETER with
// both lists and the total unchanged. A total beyond 2^64 - 1 gives
// EC_VADOZU_NO_ENOUGH_SPACE: no storage holds it.
int parseDiskInfo(const dvkDiskInfo* disksInfo, unsigned int diskCount, std::list<DiskInfo>& disksList,
                  std::list<std::string>& disksOvfList, uint64_t& totalBlockSize);

// The space rule: room when available >= (capacity / 100) * percent + needed.
// A reserve or sum beyond 2^64 - 1 is no room.
bool HasRoomFor(uint64_t capacity, uint64_t available, int percent, uint64_t needed);

// Asks the storage of the image path's bucket for its space and applies the
// rule with the configured reserve. A failed query is no room.
bool checkStorageSpaceEnoughOrNot(uint64_t NeedStorageSpace, const char* imagePath,
                                  const dvkBackendStorageInfo* backendStorInfo);

// Writes the created image's machine description, its disk-description list
// and then its marker file. 0 or the code of the failing step.
int saveSnapFile(const std::shared_ptr<SnapStore>& snapStore, const boost::uuids::uuid& snapId,
                 const std::list<std::string>& disksOvfList, const std::string& sdkFileName);

// The marker that allows dvkDeleteImage to delete a created image.
std::string getSdkFileName(const std::string& fullPath, const boost::uuids::uuid& snapId);

// Closes the image of a handle made by dvkCreateImage in the handle's own
// store, saving its block maps, snap file and CRC side file. 0, or
// EC_VADOZU_CLOSE_FAILED when the image was closed through the handle before
// or the save failed (the image is then unregistered all the same).
int closeCreatedImage(dvkImageHandle& handle);

#endif  // DVK_API_IMAGE_CREATE_H
