// One open-container slot of a deduplication domain: the container that new
// data of the writes using this slot goes into.
#ifndef DVK_DEDUPE_DEDUPE_OPEN_CONTAINER_INFO_H
#define DVK_DEDUPE_DEDUPE_OPEN_CONTAINER_INFO_H

#include <cstdint>
#include <mutex>

namespace Dedupe {

struct OpenContainerInfo {
    uint64_t id = 0;  // the container being filled; 0: none yet
    std::mutex mu;    // serialises the placement of new data through this slot, and guards id
};

}  // namespace Dedupe

#endif  // DVK_DEDUPE_DEDUPE_OPEN_CONTAINER_INFO_H
