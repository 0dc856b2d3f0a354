// The block operations of the handle table: each runs on the handle's domain
// inside the table's guarded frame, between a start and an end line.
#include "dedupe_handles_manager.h"

#include <exception>

namespace Dedupe {
namespace {

// The frame's lines around `op`; `failedText` opens the failure line of an
// admitted operation, which Check ends with the result.
template <class Op>
EngineRetCode BlockOperation(HandlesManager& table, int32_t handle, const std::string& blockName,
                             const char* failedText, bool logResult, Op op)
{
    DVK_LOG(DEBUG, kModule) << " Started, handle=" << handle << ", blockName=" << blockName;
    bool admitted = false;
    const EngineRetCode rv = table.Guarded(handle, true, admitted, op);
    if (admitted && rv != ENGINE_STATUS_SUCCESS) {
        if (logResult) {
            DVK_LOG(ERR, kModule) << failedText << handle << ", blockName=" << blockName << ", rv=" << rv;
        } else {
            DVK_LOG(ERR, kModule) << failedText << handle << ", blockName=" << blockName;
        }
    }
    if (rv == ENGINE_STATUS_SUCCESS) {
        DVK_LOG(DEBUG, kModule) << " Ended, handle=" << handle << ", blockName=" << blockName;
    }
    return rv;
}

}  // namespace

EngineRetCode HandlesManager::Write(int32_t handle, const std::string& blockName, const char* blockDataBuffer,
                                    uint32_t dataSize)
{
    return BlockOperation(*this, handle, blockName, " Write4 failed, handle=", false,
                          [&](Handle& domain) { return domain.Write(handle, blockName, blockDataBuffer, dataSize); });
}

EngineRetCode HandlesManager::Write(int32_t handle, const std::string& blockName, const char* blockDataBuffer,
                                    uint32_t dataSize, const std::string& hintBlockName, const CleanRanges& cleanRanges)
{
    return BlockOperation(*this, handle, blockName, " Write6 failed, handle=", false, [&](Handle& domain) {
        try {
            return domain.Write(handle, blockName, blockDataBuffer, dataSize, hintBlockName, cleanRanges);
        } catch (const std::exception& e) {
            DVK_LOG(ERR, kModule) << " Write exception: " << e.what();
            return DEDUPE_GENERAL_ERROR;
        }
    });
}

EngineRetCode HandlesManager::Read(int32_t handle, const std::string& blockName, char* blockDataBuffer,
                                   uint32_t& dataSize)
{
    return BlockOperation(*this, handle, blockName, " Read failed, handle=", false,
                          [&](Handle& domain) { return domain.Read(handle, blockName, blockDataBuffer, dataSize); });
}

EngineRetCode HandlesManager::Check(int32_t handle, const std::string& blockName)
{
    return BlockOperation(*this, handle, blockName, " Check failed, handle=", true,
                          [&](Handle& domain) { return domain.Check(handle, blockName); });
}

EngineRetCode HandlesManager::Delete(int32_t handle, const std::string& blockName)
{
    return BlockOperation(*this, handle, blockName, " Delete failed, handle=", false,
                          [&](Handle& domain) { return domain.Delete(handle, blockName); });
}

}  // namespace Dedupe
