// The C boundary: an exception that unwound into a C host would end the
// host's process, so every exported function runs its body through
// CallNoThrow, which turns an escaping exception into EC_VADOZU_ERR_FAILED
// and one error line.
#ifndef DVK_API_EXCEPTION_BARRIER_H
#define DVK_API_EXCEPTION_BARRIER_H

#include "dvksdk.h"

// Logs the exception being handled as the failure of the exported function
// `function`: to the log file, or to syslog while the log has no file yet.
// Called only from a catch handler; never throws (a line that cannot be made
// is dropped).
void LogEscapedException(const char* function) noexcept;

template <class Body>
int CallNoThrow(const char* function, Body&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        LogEscapedException(function);
        return EC_VADOZU_ERR_FAILED;
    }
}

#endif  // DVK_API_EXCEPTION_BARRIER_H
