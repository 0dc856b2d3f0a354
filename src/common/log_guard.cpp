/*
 * CLogGuard writes a DEBUG "Enter" line when it is built and a "Leave" line when it is destroyed,
 * both through CLogger::Log with the caller's file name.
 */
#include "log_guard.h"

#include "logger.h"
#include "securec.h"

#include <cstdarg>

namespace {

const size_t TEXT_BUFFER_SIZE = 1024;
const mp_int32 FORMAT_FAILED_LINE = 1276;
const mp_int32 LEAVE_LINE = 65535;

}  // namespace

CLogGuard::CLogGuard(mp_int32 line, const mp_string& functionName, const mp_string& fileName,
                     const mp_char* format, ...)
    : m_iLine(line), m_strFileName(fileName)
{
    mp_char text[TEXT_BUFFER_SIZE] = {0};
    va_list args;
    va_start(args, format);
    const int len = vsnprintf_s(text, sizeof(text), sizeof(text) - 1, format, args);
    va_end(args);
    // When formatting fails, an ERR line is written and m_strFunctionName stays empty, so the
    // destructor's "Leave" line names no function.
    if (len < 0) {
        CLogger::GetInstance().Log(ERR, FORMAT_FAILED_LINE, LOG_ID_ERR, __FILE__, "VSNPRINTF_S failed.");
        return;
    }
    m_strFunctionName = functionName.substr(0, functionName.find('('));
    CLogger::GetInstance().Log(DEBUG, m_iLine, LOG_ID_DEBUG, m_strFileName.c_str(), "Enter %s...%s",
                               m_strFunctionName.c_str(), text);
}

CLogGuard::~CLogGuard()
{
    CLogger::GetInstance().Log(DEBUG, LEAVE_LINE, LOG_ID_DEBUG, m_strFileName.c_str(), "Leave %s...",
                               m_strFunctionName.c_str());
}
