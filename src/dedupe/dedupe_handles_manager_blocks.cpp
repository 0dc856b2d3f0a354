// The block operations of the handle table: each runs on the handle's domain
// inside the table's guarded frame, between a start and an end line.
#include "dedupe_handles_manager.h"

namespace Dedupe {
namespace {

// The frame's lines around `op`, named `operation`; `failedText` opens the
// failure line of an admitted operation, which Check ends with the result.
template <class Op>
EngineRetCode BlockOperation(HandlesManager& table, const char* operation, int32_t handle, const std::string& blockName,
                             const char* failedText, bool logResult, Op op)
{
    // The start line is written before the table decides anything, so it appears even for a number
    // the table refuses.
    DVK_LOG(DEBUG, kModule) << " Started, handle=" << handle << ", blockName=" << blockName;
    bool admitted = false;
    // Guarded sets `admitted` to report whether the operation reached the domain. The lambda gets
    // that domain and returns the result that Guarded passes back.
    const EngineRetCode rv = table.Guarded(operation, handle, true, admitted, op);
    // A refused number comes back with `admitted` false and gets no failure line here. Only an
    // operation the table let through and that then failed is logged.
    if (admitted && rv != ENGINE_STATUS_SUCCESS) {
        // Only Check passes true. A Check of a deleted block therefore ends its line with the
        // result, as in ", rv=20".
        if (logResult) {
            DVK_LOG(ERR, kModule) << failedText << handle << ", blockName=" << blockName << ", rv=" << rv;
        } else {
            DVK_LOG(ERR, kModule) << failedText << handle << ", blockName=" << blockName;
        }
    }
    // The end line marks success alone. A refusal or failure leaves only the start line and, if
    // admitted, the failure line.
    if (rv == ENGINE_STATUS_SUCCESS) {
        DVK_LOG(DEBUG, kModule) << " Ended, handle=" << handle << ", blockName=" << blockName;
    }
    return rv;
}

}  // namespace

// The plain write. Its failure line says Write4, while the frame names the operation "Write".
EngineRetCode HandlesManager::Write(int32_t handle, const std::string& blockName, const char* blockDataBuffer,
                                    uint32_t dataSize)
{
    return BlockOperation(*this, "Write", handle, blockName, " Write4 failed, handle=", false,
                          [&](Handle& domain) { return domain.Write(handle, blockName, blockDataBuffer, dataSize); });
}

// The hinted write passes the hint block name and the clean ranges through to the domain. Its
// failure line says Write6, but the frame still names it "Write", so exception lines name it
// "Write" too.
EngineRetCode HandlesManager::Write(int32_t handle, const std::string& blockName, const char* blockDataBuffer,
                                    uint32_t dataSize, const std::string& hintBlockName, const CleanRanges& cleanRanges)
{
    return BlockOperation(*this, "Write", handle, blockName, " Write6 failed, handle=", false, [&](Handle& domain) {
        return domain.Write(handle, blockName, blockDataBuffer, dataSize, hintBlockName, cleanRanges);
    });
}

// `dataSize` goes to the domain by reference, so whatever size the domain stores there reaches the
// caller.
EngineRetCode HandlesManager::Read(int32_t handle, const std::string& blockName, char* blockDataBuffer,
                                   uint32_t& dataSize)
{
    return BlockOperation(*this, "Read", handle, blockName, " Read failed, handle=", false,
                          [&](Handle& domain) { return domain.Read(handle, blockName, blockDataBuffer, dataSize); });
}

// Check is the one block operation whose failure line carries the result. The block tests rely on
// that to tell a missing block apart.
EngineRetCode HandlesManager::Check(int32_t handle, const std::string& blockName)
{
    return BlockOperation(*this, "Check", handle, blockName, " Check failed, handle=", true,
                          [&](Handle& domain) { return domain.Check(handle, blockName); });
}

// Delete runs through the same frame. A later Check of the deleted name answers DEDUPE_NOT_FOUND.
EngineRetCode HandlesManager::Delete(int32_t handle, const std::string& blockName)
{
    return BlockOperation(*this, "Delete", handle, blockName, " Delete failed, handle=", false,
                          [&](Handle& domain) { return domain.Delete(handle, blockName); });
}

}  // namespace Dedupe
