// The cache's own state as its accessors reach it: the three pools (null
// before Init, after a failed Init and after Delete) and the block counters.
// Not for the cache's users.
#ifndef DVK_DEDUPE_DEDUPE_CACHE_POOLS_H
#define DVK_DEDUPE_DEDUPE_CACHE_POOLS_H

#include "dedupe_cache.h"

namespace Dedupe {
namespace Cache {

BlockPool* Blocks();
ContainerPool* Containers();
DataBufferPool* DataBuffers();
void Count(CacheCounterTypes type);

}  // namespace Cache
}  // namespace Dedupe

#endif  // DVK_DEDUPE_DEDUPE_CACHE_POOLS_H
