/*
 * Checks a dvkHandle before an exported call uses it, in a fixed order that first ties the
 * thread's request id to the handle.
 */
#include "dvk_image_handle.h"

#include "api_defs.h"
#include "log_proxy.h"

int checkHandleParam(dvkHandle handle)
{
    if (handle == nullptr) {
        DVK_LOG(ERR, VadozuModule) << "Invalid input params.";
        return EC_VADOZU_NULL_POINTER;
    }
    const dvkImageHandle* imageHandle = static_cast<const dvkImageHandle*>(handle);
    // This runs before the store and id checks so that their ERR lines already carry the handle's
    // request id.
    TSP_RequestID.reset(imageHandle->requestID);
    if (!imageHandle->snapStore) {
        DVK_LOG(ERR, VadozuModule) << "Snap store is null.";
        return EC_VADOZU_NULL_POINTER;
    }
    if (imageHandle->snapId.is_nil()) {
        DVK_LOG(ERR, VadozuModule) << "invalid snap id.";
        return EC_VADOZU_INVALID_PARAMETER;
    }
    return 0;
}
