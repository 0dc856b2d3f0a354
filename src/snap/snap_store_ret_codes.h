// The result codes of the snapshot layers: the snap objects and block maps,
// the snapshot store, the fragment snapshots and the image access functions
// all pass these between each other.
#ifndef DVK_SNAP_SNAP_STORE_RET_CODES_H
#define DVK_SNAP_SNAP_STORE_RET_CODES_H

#include "engine_ret_code.h"

#include <cstdint>

// Compared by number across layers: the values are fixed.
enum SnapStoreRetCode : uint32_t {
    SUCCESS = 0,
    FAILURE = 1,
    EOF_REACHED = 2,
    CORRUPTED = 3,
    DOES_NOT_EXIST = 4,
    BLOCK_DOES_NOT_EXIST = 5,
    NOT_ENOUGH_MEM = 6,
    IO_ERROR = 7,
    PROGRESS_DOES_NOT_EXIST = 8,
    CRC_ERROR = 9,
};

// The snapshot-layer result of a backend result. BACKEND_BLOCK_NOT_BACKEDUP
// counts as success; BACKEND_ZERO_BLOCK, which no converted call returns,
// and any value outside the enum give FAILURE.
SnapStoreRetCode BackEndToSnapStoreRetCode(const BackEndRetCode& rc);

#endif  // DVK_SNAP_SNAP_STORE_RET_CODES_H
