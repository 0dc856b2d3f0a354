// One line from standard input into a bounded buffer.
#include "securec_internal.h"

#include <cstdio>

extern "C" char* gets_s(char* buffer, size_t numberOfElements)
{
    if (buffer == nullptr || !BoundsCheck::CapacityInRange<char>(numberOfElements)) {
        return nullptr;
    }
    // A line longer than the buffer is cut; the rest stays unread.
    if (std::fgets(buffer, static_cast<int>(numberOfElements), stdin) == nullptr) {
        return nullptr;
    }
    size_t length = std::strlen(buffer);
    while (length != 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r')) {
        buffer[--length] = '\0';
    }
    return buffer;
}
