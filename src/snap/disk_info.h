// One disk of an image: its id and its number of blocks.
#ifndef DVK_SNAP_DISK_INFO_H
#define DVK_SNAP_DISK_INFO_H

#include <boost/uuid/uuid.hpp>

#include <cstdint>

class DiskInfo {
public:
    DiskInfo(uint64_t numBlock, boost::uuids::uuid id) : m_numBlock(numBlock), m_id(id) {}

    uint64_t _GetNumBlock() const
    {
        return m_numBlock;
    }
    boost::uuids::uuid _GetId() const
    {
        return m_id;
    }

    uint64_t m_numBlock;
    boost::uuids::uuid m_id;
};

#endif  // DVK_SNAP_DISK_INFO_H
