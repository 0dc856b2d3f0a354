/*
 * Looks up a disk by id in an image's disk list with a linear scan, and logs both the hit and the
 * miss.
 */
#include "disk_lookup.h"

#include "api_defs.h"
#include "dvksdk.h"
#include "log_proxy.h"

#include <boost/uuid/uuid_io.hpp>

int findDiskBlockCount(const std::list<DiskInfo>& disks, const boost::uuids::uuid& diskId, uint64_t& blockCount)
{
    for (const DiskInfo& disk : disks) {
        // The first disk with a matching id wins; blockCount is written only on a hit, so a miss
        // leaves the caller's value as it was.
        if (disk.m_id == diskId) {
            blockCount = disk.m_numBlock;
            DVK_LOG(DEBUG, VadozuModule) << "Get disk block succ, block count = " << blockCount;
            return 0;
        }
    }
    DVK_LOG(ERR, VadozuModule) << "disk does not exist, diskId = " << diskId;
    return EC_VADOZU_DISK_ID_NOT_EXIST;
}
