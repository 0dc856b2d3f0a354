/*
 * Checks the snap store pointer, then initialises the store for the path with the backend type
 * chosen by the layout, mapping each failure to an error code.
 */
#include "snap_store_init.h"

#include "api_defs.h"
#include "log_proxy.h"
#include "param_check.h"
#include "snap_store.h"

int snapStoreInit(std::shared_ptr<SnapStore> snapStore, const std::string& fullPath, const dvkDataLayout* dataLayout)
{
    if (!snapStore) {
        DVK_LOG(ERR, VadozuModule) << "Failed to allocate new snap store obj.";
        return EC_VADOZU_NULL_POINTER;
    }
    // The third argument is always passed as an empty string.
    if (!snapStore->Init(fullPath, getBackendType(dataLayout), std::string())) {
        DVK_LOG(ERR, VadozuModule) << "Failed to Init SnapStore.";
        return EC_VADOZU_ERR_FAILED;
    }
    return 0;
}
