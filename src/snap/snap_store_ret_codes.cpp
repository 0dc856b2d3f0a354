#include "snap_store_ret_codes.h"

SnapStoreRetCode BackEndToSnapStoreRetCode(const BackEndRetCode& rc)
{
    // Indexed by BackEndRetCode value.
    static const SnapStoreRetCode kTable[] = {
        SUCCESS,         // BACKEND_SUCCESS
        FAILURE,         // BACKEND_FAILURE
        CORRUPTED,       // BACKEND_ERROR_NOT_IMPLEMENTED
        CORRUPTED,       // BACKEND_ERROR_NOT_INITIALIZED
        CORRUPTED,       // BACKEND_ERROR_INVALID_HANDLE
        IO_ERROR,        // BACKEND_ERROR_IO_ERROR
        NOT_ENOUGH_MEM,  // BACKEND_ERROR_TOO_MANY_OPENED_HANDLES
        NOT_ENOUGH_MEM,  // BACKEND_ERROR_NO_SPACE
        FAILURE,         // BACKEND_ERROR_DIFFEERENT_BUFFER_SIZE
        FAILURE,         // BACKEND_FS_BLOCK_NOT_FOUND
        SUCCESS,         // BACKEND_BLOCK_NOT_BACKEDUP
        EOF_REACHED,     // BACKEND_EOF_REACHED
        DOES_NOT_EXIST,  // BACKEND_NOT_EXIST
        FAILURE,         // BACKEND_ZERO_BLOCK: no converted call returns it
        CRC_ERROR,       // BACKEND_CRC_ERROR
        CORRUPTED,       // BACKEND_ERROR_UNDEFINED
    };
    const auto index = static_cast<unsigned>(rc);
    return index < sizeof(kTable) / sizeof(kTable[0]) ? kTable[index] : FAILURE;
}
