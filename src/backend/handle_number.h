// How the file-system storage service numbers its handles.
#ifndef DVK_BACKEND_HANDLE_NUMBER_H
#define DVK_BACKEND_HANDLE_NUMBER_H

#include <cstdint>
#include <limits>

// The number for a new handle: `preferred` when `inUse` says it is free,
// else the first free value that `counter` steps to. The counter holds the
// last number drawn; after it has drawn 2147483647 it starts again at 1.
template <class InUse>
int32_t ChooseHandleNumber(int32_t preferred, int32_t& counter, InUse inUse)
{
    int32_t handle = preferred;
    while (inUse(handle)) {
        handle = ++counter;
        if (counter == std::numeric_limits<int32_t>::max()) {
            counter = 1;
        }
    }
    return handle;
}

#endif  // DVK_BACKEND_HANDLE_NUMBER_H
