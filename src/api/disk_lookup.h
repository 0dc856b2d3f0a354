// Finding a disk of an image by its id, for the read and the write side alike.
#ifndef DVK_API_DISK_LOOKUP_H
#define DVK_API_DISK_LOOKUP_H

#include "disk_info.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <list>

// The block count of disk `diskId` among `disks`: 0; EC_VADOZU_DISK_ID_NOT_EXIST,
// logged, when no disk has that id.
int findDiskBlockCount(const std::list<DiskInfo>& disks, const boost::uuids::uuid& diskId, uint64_t& blockCount);

#endif  // DVK_API_DISK_LOOKUP_H
