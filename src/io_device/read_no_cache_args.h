// The argument checks that both devices make before a direct read
// (IODevice::ReadNoCache), with the log lines that go with them.
#ifndef DVK_IO_DEVICE_READ_NO_CACHE_ARGS_H
#define DVK_IO_DEVICE_READ_NO_CACHE_ARGS_H

#include <cstddef>

// A name, a buffer and a length other than 0: true, with a DEBUG line naming
// the read. Anything else: false, with an ERR line naming what is missing.
bool ReadNoCacheArgumentsValid(const char* name, const char* buffer, size_t offset, size_t length);

#endif  // DVK_IO_DEVICE_READ_NO_CACHE_ARGS_H
