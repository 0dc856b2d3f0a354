// The print functions: argument checks, the engines of securec_output.cpp,
// and the terminator or the cut that each function promises.
#include "securec_internal.h"
#include "securec_output.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr size_t kCountMax = 0x7FFFFFFE;  // largest count besides SIZE_MAX

// formatTerminated's result when the text or its terminator did not fit.
constexpr int kTruncated = -2;

int runEngine(BOUNDED_XPRINTF_STREAM *stream, const char *format, va_list argList)
{
    return bounded_output_s(stream, format, argList);
}

int runEngine(BOUNDED_XPRINTF_STREAM *stream, const wchar_t *format, va_list argList)
{
    return bounded_woutput_s(stream, format, argList);
}

// Formats into string, which holds capacity characters with the terminator.
// Returns the length of the terminated text; otherwise the text is cut to
// capacity - 1 characters and the result is kTruncated when it did not fit,
// -1 for any other failure.
template <class CharT>
int formatTerminated(CharT *string, size_t capacity, const CharT *format, va_list argList)
{
    BOUNDED_XPRINTF_STREAM stream{static_cast<int>(capacity * sizeof(CharT)),
                                  reinterpret_cast<char *>(string)};
    const int written = runEngine(&stream, format, argList);
    if (written >= 0) {
        stream._cnt -= static_cast<int>(sizeof(CharT));
        if (stream._cnt >= 0) {
            const CharT zero = 0;
            memcpy(stream._ptr, &zero, sizeof zero);
            return written;
        }
    }
    string[capacity - 1] = 0;
    return stream._cnt < 0 ? kTruncated : -1;
}

template <class CharT>
bool badArguments(const CharT *strDest, size_t destMax, const CharT *format)
{
    return format == nullptr || strDest == nullptr || !BoundsCheck::CapacityInRange<CharT>(destMax);
}

// vsprintf_s and vswprintf_s: a text that does not fit is never kept cut.
template <class CharT>
int printWhole(CharT *strDest, size_t destMax, const CharT *format, va_list argList)
{
    if (badArguments(strDest, destMax, format)) {
        if (strDest != nullptr && destMax != 0) {
            strDest[0] = 0;
        }
        return -1;
    }
    const int written = formatTerminated(strDest, destMax, format, argList);
    if (written < 0) {
        strDest[0] = 0;
        return -1;
    }
    return written;
}

}  // namespace

extern "C" {

int vsnprintf_s(char *strDest, size_t destMax, size_t count, const char *format,
                va_list argList)
{
    if (badArguments(strDest, destMax, format) ||
        (count > kCountMax && count != SIZE_MAX)) {
        if (strDest != nullptr && destMax != 0) {
            strDest[0] = '\0';
        }
        return -1;
    }
    int written;
    if (count < destMax) {
        written = formatTerminated(strDest, count + 1, format, argList);
        if (written == kTruncated) {
            return -1;  // the first count characters stay, terminated
        }
    } else {
        written = formatTerminated(strDest, destMax, format, argList);
    }
    if (written < 0) {
        strDest[0] = '\0';
        return -1;
    }
    return written;
}

int snprintf_s(char *strDest, size_t destMax, size_t count, const char *format, ...)
{
    va_list argList;
    va_start(argList, format);
    const int written = vsnprintf_s(strDest, destMax, count, format, argList);
    va_end(argList);
    return written;
}

int vsprintf_s(char *strDest, size_t destMax, const char *format, va_list argList)
{
    return printWhole(strDest, destMax, format, argList);
}

int sprintf_s(char *strDest, size_t destMax, const char *format, ...)
{
    va_list argList;
    va_start(argList, format);
    const int written = vsprintf_s(strDest, destMax, format, argList);
    va_end(argList);
    return written;
}

int vswprintf_s(wchar_t *strDest, size_t destMax, const wchar_t *format, va_list argList)
{
    return printWhole(strDest, destMax, format, argList);
}

int swprintf_s(wchar_t *strDest, size_t destMax, const wchar_t *format, ...)
{
    va_list argList;
    va_start(argList, format);
    const int written = vswprintf_s(strDest, destMax, format, argList);
    va_end(argList);
    return written;
}

}  // extern "C"
