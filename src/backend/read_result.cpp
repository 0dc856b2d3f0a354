/*
 * Judges a block read by its size alone. A size equal to the record's bufferSize is success;
 * anything else logs both sizes and maps the errno the read left behind to a return code.
 */
#include "read_result.h"

#include "file_system_ss_constants.h"
#include "log_proxy.h"
#include "system_util.h"
#include "task_err_message.h"

#include <cerrno>

EngineRetCode ReadFailure(int error)
{
    if (error != 0) {
        SetTaskErrDetail(txc_strerror(error));
        return FS_INVALID_HANDLE;
    }
    return FS_GENERAL_ERROR;
}

EngineRetCode check_read_result(uint64_t read_res, const BlockInfo& blockInfo, const char* objectName)
{
    if (read_res == blockInfo.bufferSize) {
        DVK_LOG(DEBUG, MODULE_NAME_FILESYSTEMSS) << "Read file[" << objectName << "] success.";
        return ENGINE_STATUS_SUCCESS;
    }
    // errno is saved before logging, because the logging calls may change it.
    const int error = errno;
    DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS) << " size=" << blockInfo.bufferSize << " read_res=" << read_res
                                           << " blockInfo.blockName=" << blockInfo.blockName
                                           << " bucketNum=" << unsigned{blockInfo.bucketNum};
    return ReadFailure(error);
}
