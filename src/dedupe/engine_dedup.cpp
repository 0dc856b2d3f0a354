/*
 * Adapts the backend's engine interface to the deduplication facade. Init asks the facade source
 * once and keeps the pointer. After that, each block, statistics and index call goes through
 * OnFacade, which forwards the same arguments and returns the facade's result unchanged. Until
 * Init succeeds, OnFacade returns the refusal that each method names instead, so an engine used
 * only for path or metadata-file operations never touches the facade. Block calls first overwrite
 * the record's stored size and device flag through SetSizeAndDirect. Calls the deduplication store
 * has no use for return constant results without reaching the facade.
 */
#include "engine_dedup.h"

#include "dedupe_stats.h"
#include "log_proxy.h"

namespace {

// The file-space engine reports in `useVpp` what the device answered; no
// device answers here.
void SetSizeAndDirect(BlockInfo& blockInfo)
{
    // This runs before the facade is called, so even a refused or failed write or read leaves
    // useVpp false and the stored size set from the handed-in size, whatever the caller put there.
    blockInfo.useVpp = false;
    // For ReadBlock this is the room on entry. The facade may shrink bufferSize afterwards, but
    // blockRealSize keeps the earlier value: a read given 4096 bytes that returns 1 still records
    // 4096.
    blockInfo.blockRealSize = blockInfo.bufferSize;
}

}  // namespace

EngineDedup::~EngineDedup()
{
    m_dedupeSS = nullptr;
}

EngineRetCode EngineDedup::Init()
{
    // After one success, a repeated Init returns at once without calling m_facadeSource again. A
    // failed attempt leaves m_init false, so the next Init asks the source anew.
    if (m_init) {
        return ENGINE_STATUS_SUCCESS;
    }
    m_dedupeSS = m_facadeSource();
    if (m_dedupeSS == nullptr) {
        DVK_LOG(ERR, "EngineFS") << "DedupeSS::AllocDedupeSS failed";
        return ENGINE_STATUS_ALLOC_FAILED;
    }
    m_init = true;
    return ENGINE_STATUS_SUCCESS;
}

EngineRetCode EngineDedup::OpenHandle(const std::string& domainPath, const std::string& accumulatorScope,
                                      bool /*updateSize*/, int32_t& handle, bool useCompression)
{
    return OnFacade(DEDUPE_NOT_INITIALIZED, [&](DedupeFacade& facade) {
        return facade.OpenHandle(domainPath, accumulatorScope, handle, useCompression);
    });
}

EngineRetCode EngineDedup::CloseHandle(int32_t handle, uint64_t& totalSize, uint64_t& curTaskSize)
{
    // The record starts zeroed and only the facade fills it, through the pointer. Without a facade
    // it stays empty and both outputs come back as 0.
    Dedupe::Stats stats;
    const EngineRetCode result =
        OnFacade(DEDUPE_NOT_INITIALIZED, [&](DedupeFacade& facade) { return facade.CloseHandle(handle, &stats); });
    // The sums are taken whatever the result. dataSize, dedupedSize and the write sizes play no
    // part. Example: global compressed 1000 plus metadata 24 gives totalSize 1024; task 300 plus 8
    // gives 308.
    totalSize = stats.global.compressedSize + stats.global.metadataSize;
    curTaskSize = stats.task.compressedSize + stats.task.metadataSize;
    return result;
}

EngineRetCode EngineDedup::BlockSize(int32_t, const std::string&, uint64_t&, uint8_t)
{
    // realSize is left as it was. The backend turns this result into BACKEND_FAILURE.
    return ENGINE_STATUS_FAILURE;
}

EngineRetCode EngineDedup::WriteBlock(int32_t handle, BlockInfo& blockInfo)
{
    SetSizeAndDirect(blockInfo);
    return OnFacade(DEDUPE_NOT_INITIALIZED, [&](DedupeFacade& facade) {
        return facade.Write(handle, blockInfo.blockName, blockInfo.blockDataBuffer, blockInfo.bufferSize);
    });
}

EngineRetCode EngineDedup::WriteBlock(int32_t handle, const std::string& hintBlockName, const CleanRanges& cleanRanges,
                                      BlockInfo& blockInfo)
{
    SetSizeAndDirect(blockInfo);
    return OnFacade(DEDUPE_NOT_INITIALIZED, [&](DedupeFacade& facade) {
        return facade.Write(handle, blockInfo.blockName, blockInfo.blockDataBuffer, blockInfo.bufferSize, hintBlockName,
                            cleanRanges);
    });
}

EngineRetCode EngineDedup::ReadBlock(int32_t handle, BlockInfo& blockInfo)
{
    SetSizeAndDirect(blockInfo);
    return OnFacade(DEDUPE_NOT_INITIALIZED, [&](DedupeFacade& facade) {
        // bufferSize goes to the facade by reference, so the facade writes the block's actual
        // length back into the record.
        return facade.Read(handle, blockInfo.blockName, blockInfo.blockDataBuffer, blockInfo.bufferSize);
    });
}

EngineRetCode EngineDedup::CheckBlock(int32_t handle, const std::string& blockName, uint8_t /*bucketNum*/)
{
    // bucketNum is dropped: buckets 0 and 200 produce the same Check call.
    return OnFacade(DEDUPE_NOT_INITIALIZED, [&](DedupeFacade& facade) { return facade.Check(handle, blockName); });
}

EngineRetCode EngineDedup::DeleteBlock(int32_t handle, const std::string& blockName, uint8_t /*bucketNum*/)
{
    return OnFacade(DEDUPE_NOT_INITIALIZED, [&](DedupeFacade& facade) { return facade.Delete(handle, blockName); });
}

void EngineDedup::SetDek(int32_t, const std::string&) {}

EngineRetCode EngineDedup::SaveMetaData(int32_t handle)
{
    // Before Init, the statistics and metadata calls refuse with ENGINE_STATUS_FAILURE, while the
    // block, open, close and index calls refuse with DEDUPE_NOT_INITIALIZED.
    return OnFacade(ENGINE_STATUS_FAILURE, [&](DedupeFacade& facade) { return facade.SaveMetaData(handle); });
}

EngineRetCode EngineDedup::SaveMetaDataV2(int32_t handle, uint64_t deleteSize, const std::string& snapid)
{
    return OnFacade(ENGINE_STATUS_FAILURE,
                    [&](DedupeFacade& facade) { return facade.SaveMetaDataV2(handle, deleteSize, snapid); });
}

EngineRetCode EngineDedup::DeleteFlashedSnapFromMD(int32_t handle, const std::string& snapid)
{
    return OnFacade(ENGINE_STATUS_FAILURE,
                    [&](DedupeFacade& facade) { return facade.DeleteFlashedSnapFromMD(handle, snapid); });
}

EngineRetCode EngineDedup::RestoreTaskSize(int32_t handle, bool resetCurTaskSizeFlag)
{
    return OnFacade(ENGINE_STATUS_FAILURE,
                    [&](DedupeFacade& facade) { return facade.RestoreTaskSize(handle, resetCurTaskSizeFlag); });
}

EngineRetCode EngineDedup::RemoveSnapIDFromChainSizeFile(int32_t, const std::string&, int64_t, bool, bool)
{
    return ENGINE_STATUS_SUCCESS;
}

EngineRetCode EngineDedup::AddTaskSizeToChainSizeFile(int32_t, const std::string&, int64_t)
{
    return ENGINE_STATUS_SUCCESS;
}

EngineRetCode EngineDedup::FlushBlock(int32_t)
{
    // No facade call is made here, even after Init.
    return ENGINE_STATUS_NOT_IMPLEMENTED;
}

EngineRetCode EngineDedup::ReclaimBlock(int32_t)
{
    return ENGINE_STATUS_NOT_IMPLEMENTED;
}

EngineRetCode EngineDedup::CleanIndexData(int32_t handle)
{
    return OnFacade(DEDUPE_NOT_INITIALIZED, [&](DedupeFacade& facade) { return facade.CleanIndexData(handle); });
}

EngineRetCode EngineDedup::ReviseChainSize(int32_t handle, uint32_t operateType, const std::string& snapId)
{
    return OnFacade(DEDUPE_NOT_INITIALIZED,
                    [&](DedupeFacade& facade) { return facade.ReviseChainSize(handle, operateType, snapId); });
}

EngineRetCode EngineDedup::DeleteObjs(int32_t, std::vector<std::string>&, const std::vector<uint8_t>&, uint8_t)
{
    // The backend turns this into BACKEND_ERROR_UNDEFINED.
    return ENGINE_STATUS_UNKNOWN;
}

EngineRetCode EngineDedup::CreateRedundantFilePath(const std::string&)
{
    return ENGINE_STATUS_SUCCESS;
}

EngineRetCode EngineDedup::BackupMetadataJson(const std::string&)
{
    return ENGINE_STATUS_SUCCESS;
}
