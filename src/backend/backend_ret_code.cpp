// Translation of engine results into backend results, and the default task
// error detail of each backend result.
#include "backend_ss.h"

#include "task_err_message.h"

#include <array>

namespace {

// Indexed by EngineRetCode; every value above ENGINE_STATUS_UNKNOWN that is
// not listed means nothing to the layers above and becomes
// BACKEND_ERROR_UNDEFINED. Entries 0 to 7 are never consulted.
constexpr std::array<BackEndRetCode, FS_LAST + 1> MakeRetConvert()
{
    // The loop overwrites the value-initialised entries with the fallback, so any slot not
    // assigned below reads as UNDEFINED.
    std::array<BackEndRetCode, FS_LAST + 1> table{};
    for (BackEndRetCode& entry : table) {
        entry = BACKEND_ERROR_UNDEFINED;
    }
    table[ENGINE_STATUS_SUCCESS] = BACKEND_SUCCESS;
    // Several engine errors fold into the generic BACKEND_FAILURE, so the table cannot be
    // inverted.
    table[DEDUPE_GENERAL_ERROR] = BACKEND_FAILURE;
    table[DEDUPE_NOT_IMPLEMENTED] = BACKEND_ERROR_NOT_IMPLEMENTED;
    table[DEDUPE_TOO_MANY_OPENED_HANDLES] = BACKEND_ERROR_TOO_MANY_OPENED_HANDLES;
    table[DEDUPE_NOT_INITIALIZED] = BACKEND_ERROR_NOT_INITIALIZED;
    table[DEDUPE_ALLOC_FAILED] = BACKEND_ERROR_NO_SPACE;
    table[DEDUPE_LISTS_ERRORS] = BACKEND_FAILURE;
    table[DEDUPE_CRC_ERROR] = BACKEND_CRC_ERROR;
    table[DEDUPE_INVALID_HANDLE] = BACKEND_ERROR_INVALID_HANDLE;
    table[DEDUPE_CONTAINER_FULL] = BACKEND_ERROR_NO_SPACE;
    table[DEDUPE_IO_ERROR] = BACKEND_ERROR_IO_ERROR;
    table[DEDUPE_H_NOT_FOUND] = BACKEND_FAILURE;
    table[DEDUPE_NOT_FOUND] = BACKEND_NOT_EXIST;
    table[DEDUPE_DIFFERENT_BUFFER_SIZE] = BACKEND_ERROR_DIFFEERENT_BUFFER_SIZE;
    table[DEDUPE_ERROR_NO_SPACE] = BACKEND_ERROR_NO_SPACE;
    table[DEDUPE_ZLIB_ERROR] = BACKEND_FAILURE;
    table[FS_GENERAL_ERROR] = BACKEND_FAILURE;
    table[FS_UNDEFINED_ERROR] = BACKEND_ERROR_UNDEFINED;
    table[FS_NOT_IMPLEMENTED] = BACKEND_ERROR_NOT_IMPLEMENTED;
    table[FS_NOT_INITIALIZED] = BACKEND_ERROR_NOT_INITIALIZED;
    table[FS_INVALID_HANDLE] = BACKEND_ERROR_INVALID_HANDLE;
    table[FS_BLOCK_NOT_FOUND] = BACKEND_FS_BLOCK_NOT_FOUND;
    table[FS_IO_ERROR] = BACKEND_ERROR_IO_ERROR;
    table[FS_CRC_ERROR] = BACKEND_CRC_ERROR;
    return table;
}

// Built at compile time, so the table is complete before any conversion reads it.
constexpr std::array<BackEndRetCode, FS_LAST + 1> s_arrRetConvert = MakeRetConvert();

const char kInternalError[] = "Internal error";

// Indexed by BackEndRetCode.
const std::array<const char*, BACKEND_ERROR_UNDEFINED + 1> s_arrDefaultMessage = {
    "Success",
    "Unspecific Failure Error",
    "Not Implemented Error",
    "Not Initialized Error",
    "Invalid Handle Error",
    "IO Error",
    "Too many task running",
    "No Space Error",
    "Different Buffer Size Error",
    "Block Not Found Error",
    "Block not Backed-up Error",
    "EOF Reached Error",
    "No such file or directory",
    kInternalError,  // BACKEND_ZERO_BLOCK
    kInternalError,  // BACKEND_CRC_ERROR
    "Unknown Error Occured",
};

// The codes every engine shares, by a fixed choice; negative values land
// here too.
BackEndRetCode ConvertCommonCode(int code)
{
    // ENGINE_STATUS_UNKNOWN is not listed, so it falls to the default branch like any unlisted
    // value.
    switch (code) {
    case ENGINE_STATUS_SUCCESS:
        return BACKEND_SUCCESS;
    case ENGINE_STATUS_BLOCK_NOT_BACKEDUP:
        return BACKEND_BLOCK_NOT_BACKEDUP;
    case ENGINE_STATUS_FAILURE:
        return BACKEND_FAILURE;
    case ENGINE_STATUS_NOT_IMPLEMENTED:
        return BACKEND_ERROR_NOT_IMPLEMENTED;
    case ENGINE_STATUS_ALLOC_FAILED:
        return BACKEND_ERROR_NO_SPACE;
    case ENGINE_STATUS_EOF_REACHED:
        return BACKEND_EOF_REACHED;
    case ENGINE_STATUS_NOT_EXIST:
        return BACKEND_NOT_EXIST;
    default:
        return BACKEND_ERROR_UNDEFINED;
    }
}

}  // namespace

BackEndRetCode BackendSS::ConvertRetCode(EngineRetCode retCode)
{
    const int code = retCode;
    BackEndRetCode result = BACKEND_ERROR_UNDEFINED;
    // Codes up to ENGINE_STATUS_UNKNOWN go through the switch and codes up to FS_LAST go through
    // the table. Anything larger keeps UNDEFINED: for example FS_LAST + 1 equals the table size
    // and fails the bound check.
    if (code <= ENGINE_STATUS_UNKNOWN) {
        result = ConvertCommonCode(code);
    } else if (code < static_cast<int>(s_arrRetConvert.size())) {
        result = s_arrRetConvert[code];
    }
    // A successful result leaves the task error detail untouched.
    if (result != BACKEND_SUCCESS) {
        // A detail a lower layer recorded during the call says more than the default.
        const TaskErrMessage* holder = TaskErrMessage::GetInstance();
        // With no holder instance, no detail is set at all.
        if (holder != nullptr && holder->EmptyMsg()) {
            SetDefaultErrorMessage(result);
        }
    }
    return result;
}

void BackendSS::SetDefaultErrorMessage(BackEndRetCode rc)
{
    const int code = rc;
    // A result outside the message table, such as a negative value, gets "Internal error" instead
    // of an out-of-range read.
    const bool known = code >= 0 && code < static_cast<int>(s_arrDefaultMessage.size());
    // BACKEND_ZERO_BLOCK and BACKEND_CRC_ERROR also show "Internal error", through their table
    // entries.
    SetTaskErrDetail(known ? s_arrDefaultMessage[code] : kInternalError);
}

void BackendSS::CleanErrMessage()
{
    // With no holder instance there is nothing to clean, so the call does nothing.
    TaskErrMessage* holder = TaskErrMessage::GetInstance();
    if (holder != nullptr) {
        holder->CleanErrorMessage();
    }
}
