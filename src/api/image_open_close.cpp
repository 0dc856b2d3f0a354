// Releasing image handles.
#include "api_defs.h"
#include "dvk_image_handle.h"
#include "dvksdk.h"
#include "image_create.h"
#include "log_proxy.h"

#include <memory>

int dvkClose(dvkHandle handle)
{
    // The handle's reference to its snapshot store goes with it.
    const std::unique_ptr<dvkImageHandle> imageHandle(static_cast<dvkImageHandle*>(handle));
    // A created image not closed yet would lose its written blocks with the
    // store: it is saved first, and a failure only logged.
    if (imageHandle && imageHandle->isCreated && !imageHandle->imageClosed.load()) {
        TSP_RequestID.reset(imageHandle->requestID);
        if (closeCreatedImage(*imageHandle) != 0) {
            DVK_LOG(ERR, VadozuModule) << "save the created image on handle release fail.";
        }
    }
    return 0;
}
