// Sizes counted twice: in front-end blocks and in stored bytes.
#ifndef DVK_SNAP_SIZE_PAIR_H
#define DVK_SNAP_SIZE_PAIR_H

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <map>

struct SizePair {
    SizePair() = default;
    SizePair(uint64_t frontendSize, uint64_t backendSize) : frontend(frontendSize), backend(backendSize) {}
    SizePair& operator+=(const SizePair& other)
    {
        frontend += other.frontend;
        backend += other.backend;
        return *this;
    }

    uint64_t frontend = 0;
    uint64_t backend = 0;
};

// The sizes that an image refers to in each snap of its chain.
typedef std::map<boost::uuids::uuid, SizePair> SnapRefSizeMap;

#endif  // DVK_SNAP_SIZE_PAIR_H
