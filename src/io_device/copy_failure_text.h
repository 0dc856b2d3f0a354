// The log text of a bounded copy that a data buffer could not make.
#ifndef DVK_IO_DEVICE_COPY_FAILURE_TEXT_H
#define DVK_IO_DEVICE_COPY_FAILURE_TEXT_H

#include <string>

// "<operation> <line> failed.", or, when even that cannot be formatted,
// "snprintf_s failed, return len = " and the formatter's answer.
std::string CopyFailureText(const char* operation, int line);

#endif  // DVK_IO_DEVICE_COPY_FAILURE_TEXT_H
