// The log statement of the parameter, path, address and URL checks. They
// write through the logger's source-file form and put the line's own level
// number (2 for INFO, 4 for ERR) in the request-id field, which tells their
// lines apart from the lines of a request.
#ifndef DVK_SERVICE_CHECK_LOG_H
#define DVK_SERVICE_CHECK_LOG_H

#include "logger.h"

#define DVK_CHECK_LOG(level, ...) \
    CLogger::GetInstance().Log((level), __LINE__, static_cast<mp_uint64>(level), __FILE__, __VA_ARGS__)

#endif  // DVK_SERVICE_CHECK_LOG_H
