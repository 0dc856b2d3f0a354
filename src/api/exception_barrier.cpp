#include "exception_barrier.h"

#include "api_defs.h"
#include "log_proxy.h"

#include <syslog.h>

#include <exception>

namespace {

void LogFailure(const char* function, const char* what)
{
    if (CLogger::GetInstance().GetLogPath().empty()) {
        syslog(LOG_ERR, "%s failed with an exception: %s\n", function, what);
        return;
    }
    DVK_LOG(ERR, VadozuModule) << function << " failed with an exception: " << what;
}

}  // namespace

void LogEscapedException(const char* function) noexcept
{
    try {
        try {
            throw;
        } catch (const std::exception& e) {
            LogFailure(function, e.what());
        } catch (...) {
            LogFailure(function, "unknown exception");
        }
    } catch (...) {
        // The line itself could not be made (memory is short): the result
        // code alone tells the host.
    }
}
