/* The bounds-checked memory, string and print functions. Every function takes
   the capacity of its destination explicitly and never writes past it. */
#ifndef DVK_BOUNDSCHECK_SECUREC_H
#define DVK_BOUNDSCHECK_SECUREC_H

#include <stdarg.h>
#include <stddef.h>
#include <wchar.h>

#ifndef SECUREC_API
#define SECUREC_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Formatted output --------------------------------------------------
   The print functions return the number of characters written (terminator
   not counted) or -1. On -1 the destination holds the empty string, except
   that snprintf_s/vsnprintf_s with count below destMax keep a text that was
   longer than count cut to its first count characters. The formats are
   printf's with these differences: %n, %a and %A are refused; the size
   prefixes I, I32, I64 and w are accepted; %p of a null pointer is "(nil)". */

/* Writes at most destMax - 1 characters; a longer text is never kept cut. */
SECUREC_API int sprintf_s(char *strDest, size_t destMax, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
SECUREC_API int vsprintf_s(char *strDest, size_t destMax, const char *format, va_list argList)
    __attribute__((format(printf, 3, 0)));

/* Writes at most min(count, destMax - 1) characters. count is 0 to
   0x7FFFFFFE, or SIZE_MAX for "as much as destMax allows". */
SECUREC_API int snprintf_s(char *strDest, size_t destMax, size_t count, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
SECUREC_API int vsnprintf_s(char *strDest, size_t destMax, size_t count, const char *format,
                            va_list argList) __attribute__((format(printf, 4, 0)));

/* Wide forms: destMax counts wide characters (at most 0x1FFFFFFF); %s, %c
   and %S, %C take narrow arguments unless 'l' is given. */
SECUREC_API int swprintf_s(wchar_t *strDest, size_t destMax, const wchar_t *format, ...);
SECUREC_API int vswprintf_s(wchar_t *strDest, size_t destMax, const wchar_t *format,
                            va_list argList);

/* ---- End of formatted output ------------------------------------------- */

#ifdef __cplusplus
}
#endif

#endif /* DVK_BOUNDSCHECK_SECUREC_H */
