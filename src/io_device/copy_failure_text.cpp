/*
 * Formats "<operation> <line> failed." into a 128-byte buffer, or reports the formatter's return
 * value when it yields nothing.
 */
#include "copy_failure_text.h"

#include "securec.h"

std::string CopyFailureText(const char* operation, int line)
{
    char text[128] = {0};
    const int len = snprintf_s(text, sizeof(text), sizeof(text) - 1, "%s %d failed.", operation, line);
    if (len <= 0) {
        return "snprintf_s failed, return len = " + std::to_string(len);
    }
    return text;
}
