// The scan functions: argument checks, one input source per call for the
// engines of securec_input.cpp, and -1 for every failure the engines report.
#include "securec_input.h"
#include "securec_internal.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace {

// Narrow and wide overloads let scanSource pick the engine from the format's character type alone.
int runEngine(BOUNDED_FILE_STREAM *stream, const char *format, va_list argList)
{
    return bounded_input_s(stream, format, argList);
}

int runEngine(BOUNDED_FILE_STREAM *stream, const wchar_t *format, va_list argList)
{
    return bounded_winput_s(stream, format, argList);
}

// Hands a refused text's destinations to clearDestBuf, together with whether the text was empty;
// what gets written there is decided by that function.
void clearDestination(bool emptyText, const char *format, va_list argList)
{
    clearDestBuf(emptyText, format, argList);
}

void clearDestination(bool emptyText, const wchar_t *format, va_list argList)
{
    clearwDestBuf(emptyText, format, argList);
}

// strnlen and wcsnlen stop after limit characters, so a text with no terminator within that span
// is read no further than limit.
size_t textLength(const char *text, size_t limit) { return strnlen(text, limit); }
size_t textLength(const wchar_t *text, size_t limit) { return wcsnlen(text, limit); }

template <class CharT>
int scanSource(BOUNDED_FILE_STREAM *source, const CharT *format, va_list argList)
{
    // A negative engine result becomes -1; any other result is returned unchanged.
    const int result = runEngine(source, format, argList);
    return result < 0 ? -1 : result;
}

template <class CharT>
int scanText(const CharT *text, const CharT *format, va_list argList)
{
    if (text == nullptr || format == nullptr) {
        return -1;
    }
    // Measuring up to kLimit + 1 tells a text of exactly kLimit characters, which is accepted,
    // from a longer one, which is refused.
    constexpr size_t kLimit = BoundsCheck::MaxChars<CharT>();
    const size_t length = textLength(text, kLimit + 1);
    // Empty and over-long texts both return -1 without running the engine; only the empty case
    // passes true to clearDestination.
    if (length == 0 || length > kLimit) {
        clearDestination(length == 0, format, argList);
        return -1;
    }
    BOUNDED_FILE_STREAM source{};
    source._flag = BOUNDED_FROM_TEXT;
    // The count is in bytes, not characters: a wide text of 3 characters with a 4-byte wchar_t
    // gives 12.
    source._cnt = static_cast<int>(length * sizeof(CharT));
    // Both pointers start at the text's first character.
    source._ptr = source._base = reinterpret_cast<const char *>(text);
    return scanSource(&source, format, argList);
}

template <class CharT>
int scanFile(FILE *stream, const CharT *format, va_list argList)
{
    if (stream == nullptr || format == nullptr) {
        return -1;
    }
    // Value-initialising the source leaves every field not set below at zero.
    BOUNDED_FILE_STREAM source{};
    source._flag = BOUNDED_FROM_FILE;
    source.pf = stream;
    source.oriFilePos = -1;
    return scanSource(&source, format, argList);
}

template <class CharT>
int scanStdin(const CharT *format, va_list argList)
{
    if (format == nullptr) {
        return -1;
    }
    BOUNDED_FILE_STREAM source{};
    source._flag = BOUNDED_FROM_STDIN;
    // Reads standard input; unlike scanFile, oriFilePos keeps its zero value.
    source.pf = stdin;
    return scanSource(&source, format, argList);
}

}  // namespace

extern "C" {

// The argument-list forms forward straight to the templates, which pick the narrow or wide engine
// from the format's type.
int vsscanf_s(const char *buffer, const char *format, va_list argList)
{
    return scanText(buffer, format, argList);
}

int sscanf_s(const char *buffer, const char *format, ...)
{
    va_list argList;
    // The list is started here and must be ended after the call returns, so the result is held
    // until va_end has run.
    va_start(argList, format);
    const int result = vsscanf_s(buffer, format, argList);
    va_end(argList);
    return result;
}

int vswscanf_s(const wchar_t *buffer, const wchar_t *format, va_list argList)
{
    return scanText(buffer, format, argList);
}

int swscanf_s(const wchar_t *buffer, const wchar_t *format, ...)
{
    va_list argList;
    va_start(argList, format);
    const int result = vswscanf_s(buffer, format, argList);
    va_end(argList);
    return result;
}

int vfscanf_s(FILE *stream, const char *format, va_list argList)
{
    return scanFile(stream, format, argList);
}

int fscanf_s(FILE *stream, const char *format, ...)
{
    va_list argList;
    va_start(argList, format);
    const int result = vfscanf_s(stream, format, argList);
    va_end(argList);
    return result;
}

int vfwscanf_s(FILE *stream, const wchar_t *format, va_list argList)
{
    return scanFile(stream, format, argList);
}

int fwscanf_s(FILE *stream, const wchar_t *format, ...)
{
    va_list argList;
    va_start(argList, format);
    const int result = vfwscanf_s(stream, format, argList);
    va_end(argList);
    return result;
}

// Only the format is checked here; the input source is always stdin.
int vscanf_s(const char *format, va_list argList)
{
    return scanStdin(format, argList);
}

int scanf_s(const char *format, ...)
{
    va_list argList;
    va_start(argList, format);
    const int result = vscanf_s(format, argList);
    va_end(argList);
    return result;
}

int vwscanf_s(const wchar_t *format, va_list argList)
{
    return scanStdin(format, argList);
}

int wscanf_s(const wchar_t *format, ...)
{
    va_list argList;
    va_start(argList, format);
    const int result = vwscanf_s(format, argList);
    va_end(argList);
    return result;
}

}  // extern "C"
