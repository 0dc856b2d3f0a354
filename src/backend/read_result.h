// How the storage service judges a read of a compressed block object.
#ifndef DVK_BACKEND_READ_RESULT_H
#define DVK_BACKEND_READ_RESULT_H

#include "block_info.h"
#include "engine_ret_code.h"

#include <cstdint>

// The result of a read that went wrong, by the errno it left (`error`): 34,
// with the system's words for it as the task error detail, when it is set,
// else 30.
EngineRetCode ReadFailure(int error);

// 0 when `read_res` (a decompressed size, a negative one converted) is the
// record's bufferSize; otherwise an ERR line and ReadFailure.
EngineRetCode check_read_result(uint64_t read_res, const BlockInfo& blockInfo, const char* objectName);

#endif  // DVK_BACKEND_READ_RESULT_H
