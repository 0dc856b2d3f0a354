// Questions about an image that its handle answers.
#include "api_defs.h"
#include "dvksdk.h"
#include "log_proxy.h"

int dvkGetBlockSize(dvkHandle /*handle*/, unsigned int* blockSize)
{
    // The block size is the same for every image: the handle is not looked at.
    if (blockSize == nullptr) {
        DVK_LOG(ERR, VadozuModule) << "Invalid input params.";
        return EC_VADOZU_NULL_POINTER;
    }
    *blockSize = VadozuBlockSize;
    return 0;
}
