// The statistics metadata of a domain's three stores, each request carried
// to one store after the other, and the clean-up of the domain's index.
#include "dedupe_handle.h"

#include "guarded_file.h"
#include "log_proxy.h"
#include "repo_layout.h"

#include <array>
#include <string>

namespace Dedupe {

namespace {

// The last revision a domain accepts: 0 clears concurrent changes, 1
// recalculates; "none" (2) and anything above are refused.
constexpr uint32_t kLastRevision = 1;

// One store's part of a request and the ERR text of its failure.
struct StoreStep {
    TXC::StorageObjectManager* store;
    std::string failedText;
};
using StoreSteps = std::array<StoreStep, 3>;

// The blocks, containers and data stores, in this order, with the texts
// "<verb> block failed." and so on.
StoreSteps BlocksFirst(const HandleInfo& info, const std::string& verb)
{
    return {{{info.blockOBM, verb + " block failed."},
             {info.containerOBM, verb + " container failed."},
             {info.dataOBM, verb + " data failed."}}};
}

// Runs `call` on the stores in order; the first that does not answer 0
// stops the sequence, what the earlier ones did stays done.
template <class Call>
EngineRetCode FanOut(const StoreSteps& steps, Call call)
{
    for (const StoreStep& step : steps) {
        if (call(*step.store) != ENGINE_STATUS_SUCCESS) {
            DVK_LOG(ERR, kModule) << step.failedText;
            return ENGINE_STATUS_FAILURE;
        }
    }
    return ENGINE_STATUS_SUCCESS;
}

}  // namespace

EngineRetCode Handle::SaveMetaData(int32_t /*handle*/)
{
    return FanOut(BlocksFirst(m_info, "save"), [](TXC::StorageObjectManager& store) { return store.SaveMetaData(); });
}

EngineRetCode Handle::SaveMetaDataV2(int32_t /*handle*/, uint64_t deleteSize, const std::string& snapid)
{
    return FanOut(BlocksFirst(m_info, "save"),
                  [&](TXC::StorageObjectManager& store) { return store.SaveMetaDataV2(deleteSize, snapid); });
}

EngineRetCode Handle::DeleteFlashedSnapFromMD(int32_t /*handle*/, const std::string& snapid)
{
    return FanOut(BlocksFirst(m_info, "save"),
                  [&](TXC::StorageObjectManager& store) { return store.DeleteFlashedSnapFromMD(snapid); });
}

EngineRetCode Handle::RestoreTaskSize(const int32_t& /*handle*/, bool resetCurTaskSizeFlag)
{
    return FanOut(BlocksFirst(m_info, "restore"),
                  [&](TXC::StorageObjectManager& store) { return store.RestoreTaskSize(resetCurTaskSizeFlag); });
}

bool Handle::ReviseStatsTotalBytes(int32_t handle, uint32_t operateType, const std::string& snapId)
{
    const std::string prefix = "handle:" + std::to_string(handle) + ", operateType(" + std::to_string(operateType);
    if (operateType > kLastRevision) {
        DVK_LOG(ERR, kModule) << prefix << ") is invalid.";
        return false;
    }
    const StoreSteps steps = {{{m_info.dataOBM, prefix + "), set dataOBM failed."},
                               {m_info.blockOBM, prefix + "), set blockOBM failed."},
                               {m_info.containerOBM, prefix + "), set containerOBM failed."}}};
    return FanOut(steps, [&](TXC::StorageObjectManager& store) {
               return store.ReviseStatsTotalBytes(operateType, snapId) ? ENGINE_STATUS_SUCCESS
                                                                       : ENGINE_STATUS_FAILURE;
           }) == ENGINE_STATUS_SUCCESS;
}

EngineRetCode Handle::CleanIndexData()
{
    DVK_LOG(INFO, kModule) << "Clean Dedupe index data started";
    const std::string path = m_info.path + "/" + RepoLayout::kDedupeIndexDir + "/" + RepoLayout::kDedupeIndexName;
    TXC::GuardedFile file(OBJECT_CACHE_DATA);
    if (file.Exists(path.c_str())) {
        DVK_LOG(DEBUG, kModule) << "Clean Dedupe index data.Path:" << path;
        // The index holds its exclusive lock from the close to the reopen,
        // so no lookup, add or delete of the domain sees it half cleaned.
        if (m_dedupeIndex.Clean(m_info.path) != 0) {
            DVK_LOG(ERR, kModule) << "Clean Dedupe index Failed" << path;
            return ENGINE_STATUS_FAILURE;
        }
    }
    DVK_LOG(INFO, kModule) << "Clean Dedupe index data SUCCESSED";
    return ENGINE_STATUS_SUCCESS;
}

}  // namespace Dedupe
