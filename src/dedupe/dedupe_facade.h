// What the backend's deduplication adapter (EngineDedup) calls of the
// engine's facade. The process-wide DedupeSS is the one implementation in
// the library; the adapter's tests put in one that records the calls.
#ifndef DVK_DEDUPE_DEDUPE_FACADE_H
#define DVK_DEDUPE_DEDUPE_FACADE_H

#include "dedupe_stats.h"
#include "disk_dirty_ranges.h"
#include "engine_ret_code.h"

#include <cstdint>
#include <string>

class DedupeFacade {
public:
    virtual ~DedupeFacade() = default;

    virtual EngineRetCode OpenHandle(const std::string& path, const std::string& scope, int32_t& handle,
                                     bool useCompression) = 0;
    // Fills `stats` with the handle's statistics as it closes.
    virtual EngineRetCode CloseHandle(int32_t handle, Dedupe::Stats* stats) = 0;
    virtual EngineRetCode Write(int32_t handle, const std::string& blockName, const char* data, uint32_t size) = 0;
    virtual EngineRetCode Write(int32_t handle, const std::string& blockName, const char* data, uint32_t size,
                                const std::string& hintBlockName, const CleanRanges& cleanRanges) = 0;
    // `size` is the room in `buffer` on entry and the block's size on return.
    virtual EngineRetCode Read(int32_t handle, const std::string& blockName, char* buffer, uint32_t& size) = 0;
    virtual EngineRetCode Check(int32_t handle, const std::string& blockName) = 0;
    virtual EngineRetCode Delete(int32_t handle, const std::string& blockName) = 0;
    virtual EngineRetCode CleanIndexData(int32_t handle) = 0;
    virtual EngineRetCode ReviseChainSize(int32_t handle, uint32_t operateType, const std::string& snapId) = 0;
    virtual EngineRetCode SaveMetaData(int32_t handle) = 0;
    virtual EngineRetCode SaveMetaDataV2(int32_t handle, uint64_t deleteSize, const std::string& snapId) = 0;
    virtual EngineRetCode DeleteFlashedSnapFromMD(int32_t handle, const std::string& snapId) = 0;
    virtual EngineRetCode RestoreTaskSize(const int32_t& handle, bool resetCurTaskSize) = 0;
};

#endif  // DVK_DEDUPE_DEDUPE_FACADE_H
