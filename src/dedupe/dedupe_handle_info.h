// The context of one open deduplication handle, handed by reference to every
// engine operation on its domain. The handle owns it: it names the domain,
// sets compression, creates the three object stores when it opens the domain
// and deletes them when it closes it. The record never deletes the stores.
#ifndef DVK_DEDUPE_DEDUPE_HANDLE_INFO_H
#define DVK_DEDUPE_DEDUPE_HANDLE_INFO_H

#include "dedupe_stats.h"
#include "storage_object.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Dedupe {

struct HandleInfo {
    int32_t handle = 0;
    std::string path;  // the domain path, under which "DEDUPE_SS" lies
    bool useCompression = false;
    Stats stats;  // the engine feeds its accumulators, stages and totals
    TXC::StorageObjectManager* blockOBM = nullptr;      // block metadata objects (kDedupeBlocksDir)
    TXC::StorageObjectManager* containerOBM = nullptr;  // container metadata objects (kDedupeContainersDir)
    TXC::StorageObjectManager* dataOBM = nullptr;       // container data objects (kDedupeDataDir)
    // Set by an operation that failed after it may have stored references,
    // or container data, that it could not take back, or that left the
    // counts or the chain size unknown: the domain's close then leaves it
    // marked in use, so that its next open recounts.
    std::atomic<bool> recountNeeded{false};
};

}  // namespace Dedupe

#endif  // DVK_DEDUPE_DEDUPE_HANDLE_INFO_H
