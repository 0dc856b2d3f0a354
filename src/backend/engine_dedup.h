// The storage engine of the deduplicating layouts (DeDupe and
// DeDupeCompressed): it turns the backend's engine calls into calls of the
// deduplication facade, which the deduplication engine, a higher layer,
// supplies as `Facade`. Metadata files are plain files beside the
// deduplication store, served by the engine's own handler as for the
// file-space layouts. Operations without a counterpart in the deduplication
// engine answer fixed results; every other result is the facade's or the
// handler's, unchanged, for the backend to translate.
//
// `Facade` offers the process-wide instance through a static
// AllocDedupeSS() (null when it cannot be built) and the forwarded
// operations below; `Stats` is the statistics record its CloseHandle fills,
// whose `global` and `task` sizes have `compressedSize` and `metadataSize`.
#ifndef DVK_BACKEND_ENGINE_DEDUP_H
#define DVK_BACKEND_ENGINE_DEDUP_H

#include "log_proxy.h"
#include "metadata_file_engine.h"

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

// Used in the order Init, OpenHandle, block, statistics and metadata
// operations, CloseHandle, destruction. The adapter has no lock: the facade
// and the handler guard their own state.
template <class Facade, class Stats>
class BasicEngineDedup : public MetadataFileEngine {
public:
    BasicEngineDedup() = default;
    // The facade lives until the process ends: only the pointer goes.
    ~BasicEngineDedup() override
    {
        m_dedupeSS = nullptr;
    }
    BasicEngineDedup(const BasicEngineDedup&) = delete;
    BasicEngineDedup& operator=(const BasicEngineDedup&) = delete;

    // Obtains the facade once; ENGINE_STATUS_ALLOC_FAILED (and a later call
    // tries again) when it cannot be built.
    EngineRetCode Init() override
    {
        if (m_init) {
            return ENGINE_STATUS_SUCCESS;
        }
        m_dedupeSS = Facade::AllocDedupeSS();
        if (m_dedupeSS == nullptr) {
            DVK_LOG(ERR, "EngineFS") << "DedupeSS::AllocDedupeSS failed";
            return ENGINE_STATUS_ALLOC_FAILED;
        }
        m_init = true;
        return ENGINE_STATUS_SUCCESS;
    }

    // Opens or shares the deduplication handle of the domain; the engine
    // always keeps its sizes, so `updateSize` is not passed on.
    EngineRetCode OpenHandle(const std::string& domainPath, const std::string& accumulatorScope, bool /*updateSize*/,
                             int32_t& handle, bool useCompression) override
    {
        return OnFacade(DEDUPE_NOT_INITIALIZED, [&](Facade& facade) {
            return facade.OpenHandle(domainPath, accumulatorScope, handle, useCompression);
        });
    }
    // The sizes are the compressed data plus the metadata of the whole
    // domain and of the current task. Both are written whatever the result:
    // a refused close reports what the facade left in the record, zeros when
    // it filled nothing.
    EngineRetCode CloseHandle(int32_t handle, uint64_t& totalSize, uint64_t& curTaskSize) override
    {
        Stats stats;
        const EngineRetCode result =
            OnFacade(DEDUPE_NOT_INITIALIZED, [&](Facade& facade) { return facade.CloseHandle(handle, &stats); });
        totalSize = stats.global.compressedSize + stats.global.metadataSize;
        curTaskSize = stats.task.compressedSize + stats.task.metadataSize;
        return result;
    }
    // Stored sizes are not asked of single blocks here.
    EngineRetCode BlockSize(int32_t, const std::string&, uint64_t&, uint8_t) override
    {
        return ENGINE_STATUS_FAILURE;
    }
    // The size the caller records for the block is the size handed in.
    EngineRetCode WriteBlock(int32_t handle, BlockInfo& blockInfo) override
    {
        SetSizeAndDirect(blockInfo);
        return OnFacade(DEDUPE_NOT_INITIALIZED, [&](Facade& facade) {
            return facade.Write(handle, blockInfo.blockName, blockInfo.blockDataBuffer, blockInfo.bufferSize);
        });
    }
    // The hint block and the ranges equal to it pass through unchanged.
    EngineRetCode WriteBlock(int32_t handle, const std::string& hintBlockName, const CleanRanges& cleanRanges,
                             BlockInfo& blockInfo) override
    {
        SetSizeAndDirect(blockInfo);
        return OnFacade(DEDUPE_NOT_INITIALIZED, [&](Facade& facade) {
            return facade.Write(handle, blockInfo.blockName, blockInfo.blockDataBuffer, blockInfo.bufferSize,
                                hintBlockName, cleanRanges);
        });
    }
    // `bufferSize` is the room on entry and the block's size on return.
    EngineRetCode ReadBlock(int32_t handle, BlockInfo& blockInfo) override
    {
        SetSizeAndDirect(blockInfo);
        return OnFacade(DEDUPE_NOT_INITIALIZED, [&](Facade& facade) {
            return facade.Read(handle, blockInfo.blockName, blockInfo.blockDataBuffer, blockInfo.bufferSize);
        });
    }
    // The deduplication store has no buckets.
    EngineRetCode CheckBlock(int32_t handle, const std::string& blockName, uint8_t /*bucketNum*/) override
    {
        return OnFacade(DEDUPE_NOT_INITIALIZED, [&](Facade& facade) { return facade.Check(handle, blockName); });
    }
    EngineRetCode DeleteBlock(int32_t handle, const std::string& blockName, uint8_t /*bucketNum*/) override
    {
        return OnFacade(DEDUPE_NOT_INITIALIZED, [&](Facade& facade) { return facade.Delete(handle, blockName); });
    }
    // No key reaches the deduplication engine.
    void SetDek(int32_t, const std::string&) override {}

    EngineRetCode SaveMetaData(int32_t handle) override
    {
        return OnFacade(ENGINE_STATUS_FAILURE, [&](Facade& facade) { return facade.SaveMetaData(handle); });
    }
    EngineRetCode SaveMetaDataV2(int32_t handle, uint64_t deleteSize, const std::string& snapid) override
    {
        return OnFacade(ENGINE_STATUS_FAILURE,
                        [&](Facade& facade) { return facade.SaveMetaDataV2(handle, deleteSize, snapid); });
    }
    EngineRetCode DeleteFlashedSnapFromMD(int32_t handle, const std::string& snapid) override
    {
        return OnFacade(ENGINE_STATUS_FAILURE,
                        [&](Facade& facade) { return facade.DeleteFlashedSnapFromMD(handle, snapid); });
    }
    EngineRetCode RestoreTaskSize(int32_t handle, bool resetCurTaskSizeFlag) override
    {
        return OnFacade(ENGINE_STATUS_FAILURE,
                        [&](Facade& facade) { return facade.RestoreTaskSize(handle, resetCurTaskSizeFlag); });
    }
    // The deduplication domain keeps its sizes itself: no chain size file.
    EngineRetCode RemoveSnapIDFromChainSizeFile(int32_t, const std::string&, int64_t, bool, bool) override
    {
        return ENGINE_STATUS_SUCCESS;
    }
    EngineRetCode AddTaskSizeToChainSizeFile(int32_t, const std::string&, int64_t) override
    {
        return ENGINE_STATUS_SUCCESS;
    }
    EngineRetCode FlushBlock(int32_t) override
    {
        return ENGINE_STATUS_NOT_IMPLEMENTED;
    }
    EngineRetCode ReclaimBlock(int32_t) override
    {
        return ENGINE_STATUS_NOT_IMPLEMENTED;
    }

    EngineRetCode CleanIndexData(int32_t handle) override
    {
        return OnFacade(DEDUPE_NOT_INITIALIZED, [&](Facade& facade) { return facade.CleanIndexData(handle); });
    }
    EngineRetCode ReviseChainSize(int32_t handle, uint32_t operateType, const std::string& snapId) override
    {
        return OnFacade(DEDUPE_NOT_INITIALIZED,
                        [&](Facade& facade) { return facade.ReviseChainSize(handle, operateType, snapId); });
    }
    // Blocks go one by one through DeleteBlock: `objs` stays untouched.
    EngineRetCode DeleteObjs(int32_t, std::vector<std::string>&, const std::vector<uint8_t>&, uint8_t) override
    {
        return ENGINE_STATUS_UNKNOWN;
    }
    // The deduplication store keeps no redundant copies: nothing is created
    // or copied. These run on engines that were never initialised, so they
    // answer without the facade, which would do nothing either.
    EngineRetCode CreateRedundantFilePath(const std::string&) override
    {
        return ENGINE_STATUS_SUCCESS;
    }
    EngineRetCode BackupMetadataJson(const std::string&) override
    {
        return ENGINE_STATUS_SUCCESS;
    }

private:
    // The file-space engine reports in `useVpp` what the device answered;
    // no device answers here.
    static void SetSizeAndDirect(BlockInfo& blockInfo)
    {
        blockInfo.useVpp = false;
        blockInfo.blockRealSize = blockInfo.bufferSize;
    }
    // `call` on the facade. Before a successful Init there is none to call
    // through: `refused`, the answer the facade gives a caller that is not
    // its instance.
    template <class Call>
    EngineRetCode OnFacade(EngineRetCode refused, Call call)
    {
        return m_dedupeSS != nullptr ? call(*m_dedupeSS) : refused;
    }

    Facade* m_dedupeSS = nullptr;  // the process-wide facade, not owned; null until Init succeeds
    bool m_init = false;
};

#endif  // DVK_BACKEND_ENGINE_DEDUP_H
