// The sizes, limits and switches of the deduplication engine: one set per
// process, read from the configuration section "DedupeEngine" when it is
// first built and never changed afterwards. Later edits of the configuration
// files reach the engine only after a restart.
#ifndef DVK_DEDUPE_DEDUPE_PARAMS_H
#define DVK_DEDUPE_DEDUPE_PARAMS_H

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>

struct DedupeParams {
    // Stores the configured values, sets the constants and derives the rest.
    DedupeParams(uint32_t blockSize, uint32_t maxContainersPerBlock, uint32_t containerSize, uint32_t segmentMinSize,
                 uint32_t segmentMaxSize, uint32_t numberOfHsPerBlock, uint32_t maxNumIndexSameH, uint32_t maxHandles,
                 uint32_t indexCacheSize, uint32_t minSizeToDefrag, uint32_t cacheMaxBlocks,
                 uint32_t cacheMaxContainers, uint32_t cacheMaxBuffers, uint32_t maxThreads,
                 uint32_t numberOpenContainers, uint32_t dedupelog, uint32_t useCleanRange, uint32_t checkCleanRange,
                 uint32_t useContainerCRC);
    DedupeParams(const DedupeParams&) = delete;
    DedupeParams& operator=(const DedupeParams&) = delete;

    // The process's set, built by the first call; null when it cannot be
    // allocated (a later call tries again). A built set is returned as it is.
    static DedupeParams* Alloc();
    // The process's set, built on the spot (with an error line) when no
    // Alloc came first; null when that fails.
    static DedupeParams* GetInstance();
    // A new set from the current configuration, owned by the caller; null
    // when it cannot be allocated.
    static DedupeParams* NewFromConfiguration();

    // Writes the values to the system log, one INFO line each.
    void Dump() const;

    // Containers hold their data in one block-sized buffer and their entries
    // in a table of maxNumSegmentsPerBlock entries, so a ContainerSize above
    // the block size cannot be used: containers fill up to these limits.
    uint32_t EffectiveContainerSize() const
    {
        return std::min(containerSize, blockSize);
    }
    uint32_t EffectiveMaxSegmentsInContainer() const
    {
        return std::min(maxSegmentsInContainer, maxNumSegmentsPerBlock);
    }

    const uint32_t blockSize;
    const uint32_t maxContainersPerBlock;
    const uint32_t containerSize;  // as configured; see EffectiveContainerSize
    const uint32_t segmentFixedSize;
    const uint32_t segmentAverageSize;
    const uint32_t segmentMinSize;
    const uint32_t segmentMaxSize;
    const uint32_t numberOfHsPerBlock;
    const uint32_t indexHSize;
    const uint32_t indexHOffset;
    const uint32_t maxNumIndexSameH;
    const uint32_t maxHandles;
    const uint32_t indexCacheSize;
    const uint32_t minSizeToDefrag;
    const uint32_t cacheMaxBlocks;
    const uint32_t cacheMaxContainers;
    const uint32_t cacheMaxBuffers;
    const uint32_t dataSizePerH;
    const uint32_t maxNumSegmentsPerBlock;
    const uint32_t maxSegmentsInContainer;  // as configured; see EffectiveMaxSegmentsInContainer
    const uint32_t maxThreads;
    const uint32_t numberOpenContainers;
    const uint32_t dedupelog;
    const uint32_t skipWritingData;
    const uint32_t useCleanRange;
    const uint32_t checkCleanRange;
    const uint32_t useContainerCRC;

private:
    static std::atomic<DedupeParams*> m_instance;
    static std::mutex m_allocMutex;  // one build at a time
};

#endif  // DVK_DEDUPE_DEDUPE_PARAMS_H
