// The storage engine of the deduplicating layouts (DeDupe and
// DeDupeCompressed): it turns the backend's engine calls into calls of this
// engine's facade (DedupeSS, reached through DedupeFacade). Metadata files
// are plain files beside the deduplication store, served by the engine's
// own handler as for the file-space layouts. Operations without a
// counterpart in the deduplication engine answer fixed results; every other
// result is the facade's or the handler's, unchanged, for the backend to
// translate.
//
// The backend cannot name this engine, a higher layer: the library installs
// a factory for it when it is loaded (engine_dedup_plug.h).
#ifndef DVK_DEDUPE_ENGINE_DEDUP_H
#define DVK_DEDUPE_ENGINE_DEDUP_H

#include "dedupe_facade.h"
#include "metadata_file_engine.h"

#include <cstdint>
#include <string>
#include <vector>

// Used in the order Init, OpenHandle, block, statistics and metadata
// operations, CloseHandle, destruction. The adapter has no lock: the facade
// and the handler guard their own state.
class EngineDedup : public MetadataFileEngine {
public:
    // Where Init obtains the facade: the process-wide instance, null when it
    // cannot be built.
    using FacadeSource = DedupeFacade* (*)();

    explicit EngineDedup(FacadeSource facadeSource) : m_facadeSource(facadeSource) {}
    // The facade lives until the process ends: only the pointer goes.
    ~EngineDedup() override;
    EngineDedup(const EngineDedup&) = delete;
    EngineDedup& operator=(const EngineDedup&) = delete;

    // Obtains the facade once; ENGINE_STATUS_ALLOC_FAILED (and a later call
    // tries again) when it cannot be built.
    EngineRetCode Init() override;

    // Opens or shares the deduplication handle of the domain; the engine
    // always keeps its sizes, so `updateSize` is not passed on.
    EngineRetCode OpenHandle(const std::string& domainPath, const std::string& accumulatorScope, bool updateSize,
                             int32_t& handle, bool useCompression) override;
    // The sizes are the compressed data plus the metadata of the whole
    // domain and of the current task. Both are written whatever the result:
    // a refused close reports what the facade left in the record, zeros when
    // it filled nothing.
    EngineRetCode CloseHandle(int32_t handle, uint64_t& totalSize, uint64_t& curTaskSize) override;
    // Stored sizes are not asked of single blocks here.
    EngineRetCode BlockSize(int32_t handle, const std::string& blockName, uint64_t& realSize,
                            uint8_t bucketNum) override;
    // The size the caller records for the block is the size handed in.
    EngineRetCode WriteBlock(int32_t handle, BlockInfo& blockInfo) override;
    // The hint block and the ranges equal to it pass through unchanged.
    EngineRetCode WriteBlock(int32_t handle, const std::string& hintBlockName, const CleanRanges& cleanRanges,
                             BlockInfo& blockInfo) override;
    // `bufferSize` is the room on entry and the block's size on return.
    EngineRetCode ReadBlock(int32_t handle, BlockInfo& blockInfo) override;
    // The deduplication store has no buckets.
    EngineRetCode CheckBlock(int32_t handle, const std::string& blockName, uint8_t bucketNum) override;
    EngineRetCode DeleteBlock(int32_t handle, const std::string& blockName, uint8_t bucketNum) override;
    // No key reaches the deduplication engine.
    void SetDek(int32_t handle, const std::string& dek) override;

    EngineRetCode SaveMetaData(int32_t handle) override;
    EngineRetCode SaveMetaDataV2(int32_t handle, uint64_t deleteSize, const std::string& snapid) override;
    EngineRetCode DeleteFlashedSnapFromMD(int32_t handle, const std::string& snapid) override;
    EngineRetCode RestoreTaskSize(int32_t handle, bool resetCurTaskSizeFlag) override;
    // The deduplication domain keeps its sizes itself: no chain size file.
    EngineRetCode RemoveSnapIDFromChainSizeFile(int32_t handle, const std::string& snapID, int64_t taskSize,
                                                bool isRevoke, bool isInsideSize) override;
    EngineRetCode AddTaskSizeToChainSizeFile(int32_t handle, const std::string& snapID, int64_t taskSize) override;
    EngineRetCode FlushBlock(int32_t handle) override;
    EngineRetCode ReclaimBlock(int32_t handle) override;

    EngineRetCode CleanIndexData(int32_t handle) override;
    EngineRetCode ReviseChainSize(int32_t handle, uint32_t operateType, const std::string& snapId) override;
    // Blocks go one by one through DeleteBlock: `objs` stays untouched.
    EngineRetCode DeleteObjs(int32_t handle, std::vector<std::string>& objs, const std::vector<uint8_t>& bucketNums,
                             uint8_t snapVersion) override;
    // The deduplication store keeps no redundant copies: nothing is created
    // or copied. These run on engines that were never initialised, so they
    // answer without the facade, which would do nothing either.
    EngineRetCode CreateRedundantFilePath(const std::string& rfPath) override;
    EngineRetCode BackupMetadataJson(const std::string& path) override;

private:
    // `call` on the facade. Before a successful Init there is none to call
    // through: `refused`, the answer the facade gives a caller that is not
    // its instance.
    template <class Call>
    EngineRetCode OnFacade(EngineRetCode refused, Call call)
    {
        return m_dedupeSS != nullptr ? call(*m_dedupeSS) : refused;
    }

    const FacadeSource m_facadeSource;
    DedupeFacade* m_dedupeSS = nullptr;  // the process-wide facade, not owned; null until Init succeeds
    bool m_init = false;
};

#endif  // DVK_DEDUPE_ENGINE_DEDUP_H
