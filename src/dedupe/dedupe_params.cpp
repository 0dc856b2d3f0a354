/*
 * Builds the process's one DedupeParams set from the "DedupeEngine" configuration section and
 * hands it out. NewFromConfiguration reads each item through ReadItem and passes the values to the
 * constructor, which stores them, fixes the constants and derives per-block and per-container
 * counts, warning when the configured container is larger than its buffer. Alloc builds the set
 * once under m_allocMutex and publishes it through the atomic m_instance. GetInstance reads that
 * pointer without the lock and falls back to Alloc, with an error line, when nothing has been
 * published yet.
 */
#include "dedupe_params.h"

#include "block_format.h"
#include "config_reader.h"
#include "dedupe_defs.h"
#include "dedupe_index_format.h"
#include "log_proxy.h"

#include <new>
#include <utility>

namespace {

// Every item is read from this section.
constexpr char kSection[] = "DedupeEngine";

uint32_t ReadItem(const char* key)
{
    // The int from the reader is narrowed to uint32_t. The tests expect items outside their range,
    // or not numeric, to come back as their defaults; for example MaxThreads=200 gives 48.
    return static_cast<uint32_t>(ConfigReader::getInt(kSection, key, true));
}

}  // namespace

// Null until the first successful Alloc, which is also reached through GetInstance.
std::atomic<DedupeParams*> DedupeParams::m_instance{nullptr};
// Serialises Alloc so that two first callers cannot both build a set.
std::mutex DedupeParams::m_allocMutex;

// The derived values divide the constructor's parameters, which shadow the members, so they do not
// depend on the order the members are declared in. With the defaults, 4194304 / 4 Hs gives
// dataSizePerH 1048576, and 4194304 / 2048 gives 2048 for both segment counts. segmentFixedSize,
// segmentAverageSize, indexHSize, indexHOffset and skipWritingData are fixed here and never read
// from the configuration.
DedupeParams::DedupeParams(uint32_t blockSize, uint32_t maxContainersPerBlock, uint32_t containerSize,
                           uint32_t segmentMinSize, uint32_t segmentMaxSize, uint32_t numberOfHsPerBlock,
                           uint32_t maxNumIndexSameH, uint32_t maxHandles, uint32_t indexCacheSize,
                           uint32_t minSizeToDefrag, uint32_t cacheMaxBlocks, uint32_t cacheMaxContainers,
                           uint32_t cacheMaxBuffers, uint32_t maxThreads, uint32_t numberOpenContainers,
                           uint32_t dedupelog, uint32_t useCleanRange, uint32_t checkCleanRange,
                           uint32_t useContainerCRC)
    : blockSize(blockSize),
      maxContainersPerBlock(maxContainersPerBlock),
      containerSize(containerSize),
      segmentFixedSize(0),
      segmentAverageSize(4096),
      segmentMinSize(segmentMinSize),
      segmentMaxSize(segmentMaxSize),
      numberOfHsPerBlock(numberOfHsPerBlock),
      indexHSize(Dedupe::kIndexKeySize),
      indexHOffset(4),
      maxNumIndexSameH(maxNumIndexSameH),
      maxHandles(maxHandles),
      indexCacheSize(indexCacheSize),
      minSizeToDefrag(minSizeToDefrag),
      cacheMaxBlocks(cacheMaxBlocks),
      cacheMaxContainers(cacheMaxContainers),
      cacheMaxBuffers(cacheMaxBuffers),
      dataSizePerH(blockSize / numberOfHsPerBlock),
      maxNumSegmentsPerBlock(blockSize / segmentMinSize),
      maxSegmentsInContainer(containerSize / segmentMinSize),
      maxThreads(maxThreads),
      numberOpenContainers(numberOpenContainers),
      dedupelog(dedupelog),
      skipWritingData(0),
      useCleanRange(useCleanRange),
      checkCleanRange(checkCleanRange),
      useContainerCRC(useContainerCRC)
{
    // The body runs after every member is initialised, so the Effective helpers see the derived
    // counts. ContainerSize=8388608 gives maxSegmentsInContainer 4096, which is cut to 4194304
    // bytes and 2048 segments, so one WARN line is written. The default 4194304 passes both checks
    // and writes nothing.
    if (EffectiveContainerSize() != containerSize || EffectiveMaxSegmentsInContainer() != maxSegmentsInContainer) {
        DVK_LOG_ID(WARN, Dedupe::kModule, 0)
            << "ContainerSize " << containerSize << " does not fit the container buffer of " << blockSize
            << " bytes and " << maxNumSegmentsPerBlock << " segments: containers are filled up to "
            << EffectiveContainerSize() << " bytes and " << EffectiveMaxSegmentsInContainer() << " segments";
    }
}

DedupeParams* DedupeParams::NewFromConfiguration()
{
    // Read in the order of the constructor's arguments.
    const uint32_t maxContainersPerBlock = ReadItem("MaxContainersPerBlock");
    const uint32_t containerSize = ReadItem("ContainerSize");
    const uint32_t segmentMinSize = ReadItem("SegmentMinSize");
    const uint32_t segmentMaxSize = ReadItem("SegmentMaxSize");
    const uint32_t numberOfHsPerBlock = ReadItem("NumberOfHsPerBlock");
    const uint32_t maxNumIndexSameH = ReadItem("MaxNumIndexSameH");
    const uint32_t maxHandles = ReadItem("MaxNumberOfHandles");
    const uint32_t indexCacheSize = ReadItem("IndexCacheSize");
    const uint32_t minSizeToDefrag = ReadItem("MinSizeToDefrag");
    const uint32_t cacheMaxBlocks = ReadItem("CacheMaxBlocks");
    const uint32_t cacheMaxContainers = ReadItem("CacheMaxContainers");
    const uint32_t cacheMaxBuffers = ReadItem("CacheMaxBuffers");
    const uint32_t maxThreads = ReadItem("MaxThreads");
    const uint32_t numberOpenContainers = ReadItem("NumberOpenContainers");
    const uint32_t dedupelog = ReadItem("DedupeLog");
    const uint32_t useCleanRange = ReadItem("UseCleanRange");
    const uint32_t checkCleanRange = ReadItem("CheckCleanRange");
    const uint32_t useContainerCRC = ReadItem("UseContainerCRC");

    // The block size is the constant kBlockSize, not a configuration item. The nothrow new turns
    // an allocation failure into a null return instead of an exception, and the caller owns the
    // result.
    DedupeParams* params = new (std::nothrow)
        DedupeParams(kBlockSize, maxContainersPerBlock, containerSize, segmentMinSize, segmentMaxSize,
                     numberOfHsPerBlock, maxNumIndexSameH, maxHandles, indexCacheSize, minSizeToDefrag,
                     cacheMaxBlocks, cacheMaxContainers, cacheMaxBuffers, maxThreads, numberOpenContainers,
                     dedupelog, useCleanRange, checkCleanRange, useContainerCRC);
    // Exactly one line is written per build. The tests count the DEBUG line to prove that a set
    // was built only once.
    if (params == nullptr) {
        DVK_LOG_ID(ERR, Dedupe::kModule, 0) << "DeDupe Subsystem param init failed";
    } else {
        DVK_LOG_ID(DEBUG, Dedupe::kModule, 0) << "DeDupe Subsystem param init finished OK";
    }
    return params;
}

// The acquire load runs under the mutex, so a second caller sees the first caller's set and
// returns it unchanged, even if the configuration has changed since. When the build fails, null is
// stored and the next call tries again.
DedupeParams* DedupeParams::Alloc()
{
    const std::lock_guard<std::mutex> lock(m_allocMutex);
    DedupeParams* params = m_instance.load(std::memory_order_acquire);
    if (params == nullptr) {
        // Lives until the process ends: readers keep the pointer without a lock.
        params = NewFromConfiguration();
        // The release store pairs with the acquire load in GetInstance, so a lock-free reader that
        // gets the pointer also sees every field that was written.
        m_instance.store(params, std::memory_order_release);
    }
    return params;
}

// The fast path takes no lock. Threads that miss at the same time each write the error line, but
// Alloc's mutex lets only one of them build.
DedupeParams* DedupeParams::GetInstance()
{
    DedupeParams* params = m_instance.load(std::memory_order_acquire);
    if (params != nullptr) {
        return params;
    }
    // This line shows that a caller reached the set before any explicit Alloc.
    DVK_LOG_ID(ERR, Dedupe::kModule, 0) << "DedupeParams::Alloc is called automatically";
    params = Alloc();
    if (params == nullptr) {
        DVK_LOG_ID(ERR, Dedupe::kModule, 0) << "DedupeParams::Alloc returned NULL";
    }
    return params;
}

// Lists 24 of the fields in a fixed order. indexHOffset, maxThreads and skipWritingData are not
// written.
void DedupeParams::Dump() const
{
    const std::pair<const char*, uint32_t> values[] = {
        {"blockSize", blockSize},
        {"maxContainersPerBlock", maxContainersPerBlock},
        {"containerSize", containerSize},
        {"segmentFixedSize", segmentFixedSize},
        {"segmentAverageSize", segmentAverageSize},
        {"segmentMinSize", segmentMinSize},
        {"segmentMaxSize", segmentMaxSize},
        {"numberOfHsPerBlock", numberOfHsPerBlock},
        {"indexHSize", indexHSize},
        {"maxNumIndexSameH", maxNumIndexSameH},
        {"maxHandles", maxHandles},
        {"indexCacheSize", indexCacheSize},
        {"minSizeToDefrag", minSizeToDefrag},
        {"cacheMaxBlocks", cacheMaxBlocks},
        {"cacheMaxContainers", cacheMaxContainers},
        {"cacheMaxBuffers", cacheMaxBuffers},
        {"dataSizePerH", dataSizePerH},
        {"maxNumSegmentsPerBlock", maxNumSegmentsPerBlock},
        {"maxSegmentsInContainer", maxSegmentsInContainer},
        {"numberOpenContainers", numberOpenContainers},
        {"dedupelog", dedupelog},
        {"UseCleanRange", useCleanRange},
        {"checkCleanRange", checkCleanRange},
        {"useContainerCRC", useContainerCRC},
    };
    for (const auto& [label, value] : values) {
        // Each line reads " label=value" and carries request id 0, whatever the caller's current
        // request id is.
        DVK_LOG_ID(INFO, Dedupe::kModule, 0) << " " << label << "=" << value;
    }
}
