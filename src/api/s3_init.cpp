// Global initialisation of the object-storage client library on the host's
// request. The IO device registry initialises it as well, when it registers
// the first object-storage unit; the library takes both.
#include "dvksdk.h"
#include "exception_barrier.h"
#include "kyx_client.h"

#include <syslog.h>

namespace {

int s3Init()
{
    if (kyx_initialize(KYX_INIT_ALL) != KYX_STATUS_OK) {
        syslog(LOG_ERR, "S3_initialize failed\n");
        return EC_VADOZU_ERR_FAILED;
    }
    return 0;
}

}  // namespace

int dvkS3Init()
{
    return CallNoThrow(__func__, [&] { return s3Init(); });
}
