/*
 * Stores each thread's request id in a malloc'd 64-bit block under one pthread key created on
 * first use. The key's destructor frees the block when the thread exits, and a thread without a
 * block reads a shared constant zero.
 */
#include "request_id.h"

#include "logger.h"

#include <cstdlib>

TXCTSP TSP_RequestID;

namespace {

const mp_int32 SET_KEY_FAILED_LINE = 1329;

// Read by every thread without a value of its own; never written.
const mp_uint64 NO_REQUEST_ID = 0;

}  // namespace

pthread_key_t TXCTSP::Key()
{
    // A function-local static initialiser runs once, even when threads race on the first call.
    static const pthread_key_t key = [] {
        pthread_key_t created{};
        (void)pthread_key_create(&created, &TXCTSP::close);
        return created;
    }();
    return key;
}

void TXCTSP::reset(mp_uint64 requestId)
{
    auto* value = static_cast<mp_uint64*>(pthread_getspecific(Key()));
    // Reusing the block keeps the address that get() returned valid.
    if (value != nullptr) {
        *value = requestId;
        return;
    }
    value = static_cast<mp_uint64*>(malloc(sizeof(mp_uint64)));
    if (value == nullptr) {
        return;
    }
    *value = requestId;
    if (pthread_setspecific(Key(), value) != 0) {
        free(value);
        CLogger::GetInstance().Log(ERR, SET_KEY_FAILED_LINE, LOG_ID_ERR, __FILE__,
                                   "set thread local data requestIDkey failed");
    }
}

const mp_uint64* TXCTSP::get() const
{
    const auto* value = static_cast<const mp_uint64*>(pthread_getspecific(Key()));
    return value != nullptr ? value : &NO_REQUEST_ID;
}

void TXCTSP::close(void* value)
{
    free(value);
}
