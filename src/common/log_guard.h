// Logs "Enter" when a scope starts and "Leave" when it ends, at DEBUG,
// through the logger's source-file form.
#ifndef DVK_COMMON_LOG_GUARD_H
#define DVK_COMMON_LOG_GUARD_H

#include "mp_types.h"

class CLogGuard {
public:
    // `functionName` is cut at its first '('; `format` and the values are
    // appended to the "Enter" line.
    // No format attribute: callers pass the empty format, which the
    // compiler's format check would warn about.
    CLogGuard(mp_int32 line, const mp_string& functionName, const mp_string& fileName, const mp_char* format, ...);
    ~CLogGuard();
    CLogGuard(const CLogGuard&) = delete;
    CLogGuard& operator=(const CLogGuard&) = delete;

private:
    mp_int32 m_iLine;
    mp_string m_strFunctionName;
    mp_string m_strFileName;
};

#endif  // DVK_COMMON_LOG_GUARD_H
