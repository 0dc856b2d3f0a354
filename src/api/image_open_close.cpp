// Releasing image handles.
#include "dvk_image_handle.h"
#include "dvksdk.h"

int dvkClose(dvkHandle handle)
{
    // The handle's reference to its snapshot store goes with it.
    delete static_cast<dvkImageHandle*>(handle);
    return 0;
}
