/*
 * Checks the arguments of a direct read in a fixed order: name, then length, then buffer. A call
 * missing several of them logs only the first. Success logs the read at DEBUG.
 */
#include "read_no_cache_args.h"

#include "io_device.h"
#include "log_proxy.h"

bool ReadNoCacheArgumentsValid(const char* name, const char* buffer, size_t offset, size_t length)
{
    if (name == nullptr) {
        DVK_LOG(ERR, IODeviceModule) << "File name is null.";
        return false;
    }
    if (length == 0) {
        DVK_LOG(ERR, IODeviceModule) << "Buffer len is 0.";
        return false;
    }
    if (buffer == nullptr) {
        DVK_LOG(ERR, IODeviceModule) << "Buffer is null.";
        return false;
    }
    DVK_LOG(DEBUG, IODeviceModule) << "fileName:" << name << "offset: " << offset << ", buffer length: " << length;
    return true;
}
