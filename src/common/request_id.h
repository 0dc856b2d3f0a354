// The calling thread's request id: every log line of one image request
// carries it. A thread that never set one has request id 0.
#ifndef DVK_COMMON_REQUEST_ID_H
#define DVK_COMMON_REQUEST_ID_H

#include "mp_types.h"

class TXCTSP {
public:
    // Stores `requestId` for the calling thread.
    void reset(mp_uint64 requestId);
    // The calling thread's request id, or a shared zero when it has none.
    const mp_uint64* get() const;
    // Destructor of the thread key: frees a thread's value when it ends.
    static void close(void* value);
    // Creates the process-wide thread key once; later calls return it.
    static pthread_key_t Key();
};

extern TXCTSP TSP_RequestID;

#endif  // DVK_COMMON_REQUEST_ID_H
