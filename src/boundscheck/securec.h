/* Bounds-checked memory, string, print and scan functions.
 *
 * Every destination comes with its capacity (`destMax`, in bytes for the
 * memory functions and in characters, terminator included, for the string
 * functions). A call either does the whole job and returns 0, or returns one
 * of the codes below and leaves no partial result behind: a code with bit 0x80
 * set means the destination was cleared, EINVAL and ERANGE mean nothing was
 * written. No function keeps state, takes a lock or logs.
 *
 * Usable from C and C++; the functions have C linkage and are exported from
 * libdvksdk.so. */
#ifndef DVK_BOUNDSCHECK_SECUREC_H
#define DVK_BOUNDSCHECK_SECUREC_H

#include <errno.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <wchar.h>

#ifndef SECUREC_API
#define SECUREC_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int errno_t;

/* Results beside 0, EINVAL (22: null destination) and ERANGE (34: capacity 0
 * or above its limit). */
#define BC_EOK 0
#define BC_EINVAL_RESET 150   /* EINVAL | 0x80: null source, or no terminator in the destination */
#define BC_ERANGE_RESET 162   /* ERANGE | 0x80: the source or count does not fit */
#define BC_EOVERLAP_RESET 182 /* 54 | 0x80: source and destination overlap */

/* Largest capacity or count: bytes and narrow characters, and wide characters
 * (4 bytes each, so a wide capacity is at most 0x7FFFFFFC bytes). */
#define BC_MAX_LEN 0x7FFFFFFFUL
#define BC_WIDE_MAX_LEN 0x1FFFFFFFUL

/* ---- Memory functions ---- */

SECUREC_API errno_t memcpy_s(void* dest, size_t destMax, const void* src, size_t count);
SECUREC_API errno_t memmove_s(void* dest, size_t destMax, const void* src, size_t count);
/* A count above destMax fills all destMax bytes with c and returns BC_ERANGE_RESET. */
SECUREC_API errno_t memset_s(void* dest, size_t destMax, int c, size_t count);
/* Capacities and counts in wide characters. */
SECUREC_API errno_t wmemcpy_s(wchar_t* dest, size_t destMax, const wchar_t* src, size_t count);
SECUREC_API errno_t wmemmove_s(wchar_t* dest, size_t destMax, const wchar_t* src, size_t count);

/* Same bytes and results as memcpy_s and memset_s, with inline moves for small
 * sizes. The Tc forms also carry out a valid request whose destMax is above
 * BC_MAX_LEN. */
SECUREC_API errno_t memcpy_sOptAsm(void* dest, size_t destMax, const void* src, size_t count);
SECUREC_API errno_t memcpy_sOptTc(void* dest, size_t destMax, const void* src, size_t count);
SECUREC_API errno_t memset_sOptAsm(void* dest, size_t destMax, int c, size_t count);
SECUREC_API errno_t memset_sOptTc(void* dest, size_t destMax, int c, size_t count);

/* Unchecked byte move; overlapping ranges allowed. */
SECUREC_API void util_memmove(void* dst, const void* src, size_t count);

/* Copies the version text into verStr (when non-null and bufSize > 0) and
 * stores the version number 0x504 into *verNumber (when non-null). */
SECUREC_API void getBoundsCheckVersion(char* verStr, int bufSize, uint16_t* verNumber);

/* ---- String functions ---- */

SECUREC_API errno_t strcpy_s(char* strDest, size_t destMax, const char* strSrc);
SECUREC_API errno_t strncpy_s(char* strDest, size_t destMax, const char* strSrc, size_t count);
SECUREC_API errno_t strcat_s(char* strDest, size_t destMax, const char* strSrc);
SECUREC_API errno_t strncat_s(char* strDest, size_t destMax, const char* strSrc, size_t count);
/* The failure classification of strcpy_s and strncpy_s: the code they return
 * for these arguments when the copy cannot be done; 0 (writing nothing) when
 * it could. */
SECUREC_API errno_t strcpy_error(char* strDest, size_t destMax, const char* strSrc);
SECUREC_API errno_t strncpy_error(char* strDest, size_t destMax, const char* strSrc, size_t count);

/* Splits strToken (or, when null, the text at *context) at the characters of
 * strDelimit; returns the next token or null when the text is used up. */
SECUREC_API char* strtok_s(char* strToken, const char* strDelimit, char** context);
/* Reads one line from standard input without its trailing CR/LF run; returns
 * buffer, or null at end of input, on a read error or on bad arguments. */
SECUREC_API char* gets_s(char* buffer, size_t numberOfElements);

SECUREC_API errno_t wcscpy_s(wchar_t* strDest, size_t destMax, const wchar_t* strSrc);
SECUREC_API errno_t wcsncpy_s(wchar_t* strDest, size_t destMax, const wchar_t* strSrc, size_t count);
SECUREC_API errno_t wcscat_s(wchar_t* strDest, size_t destMax, const wchar_t* strSrc);
SECUREC_API errno_t wcsncat_s(wchar_t* strDest, size_t destMax, const wchar_t* strSrc, size_t count);
SECUREC_API wchar_t* wcstok_s(wchar_t* strToken, const wchar_t* strDelimit, wchar_t** context);

/* ---- Formatted output ----
 * The print functions return the number of characters written (terminator not
 * counted) or -1. On -1 the destination holds the empty string, except that
 * snprintf_s and vsnprintf_s with count below destMax keep a text longer than
 * count cut to its first count characters. The formats are printf's, except
 * that %n, %a and %A are refused, the size prefixes I, I32, I64 and w are
 * accepted, and %p of a null pointer prints "(nil)". */

/* Writes at most destMax - 1 characters; a longer text is never kept cut. */
SECUREC_API int sprintf_s(char* strDest, size_t destMax, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
SECUREC_API int vsprintf_s(char* strDest, size_t destMax, const char* format, va_list argList)
    __attribute__((format(printf, 3, 0)));

/* Writes at most min(count, destMax - 1) characters. count is 0 to 0x7FFFFFFE,
 * or SIZE_MAX for "as much as destMax allows". */
SECUREC_API int snprintf_s(char* strDest, size_t destMax, size_t count, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
SECUREC_API int vsnprintf_s(char* strDest, size_t destMax, size_t count, const char* format,
                            va_list argList) __attribute__((format(printf, 4, 0)));

/* Wide forms: destMax counts wide characters (at most BC_WIDE_MAX_LEN); %s, %c,
 * %S and %C take narrow arguments unless 'l' is given. */
SECUREC_API int swprintf_s(wchar_t* strDest, size_t destMax, const wchar_t* format, ...);
SECUREC_API int vswprintf_s(wchar_t* strDest, size_t destMax, const wchar_t* format,
                            va_list argList);

/* ---- Formatted input ----
 * The scan functions return the number of fields assigned, or -1 when the
 * input ended before the first conversion, on a format error, a null
 * destination or bad arguments. The formats are scanf's, except that every
 * '%c', '%s' and '%[' pointer is followed by the destination's size in
 * elements (an unsigned int): a field that does not fit is not cut, the
 * destination's first element is set to 0 and the scan ends; a size of 0 or
 * above the limit (BC_MAX_LEN, or BC_WIDE_MAX_LEN for a wide destination)
 * ends the scan without writing. Integers too large for an int, short or char
 * keep their low bits; 64-bit ones saturate. '%s' and '%c' store narrow
 * characters and '%S', '%C', '%ls', '%lc' wide ones, in both the narrow and the
 * wide functions. */

/* From a text: -1 for a null, an empty or an over-long text (after clearing
 * the destination of a first '%s', or for an empty text '%c' or '%['). */
SECUREC_API int sscanf_s(const char* buffer, const char* format, ...);
SECUREC_API int vsscanf_s(const char* buffer, const char* format, va_list argList);
SECUREC_API int swscanf_s(const wchar_t* buffer, const wchar_t* format, ...);
SECUREC_API int vswscanf_s(const wchar_t* buffer, const wchar_t* format, va_list argList);

/* From a file, read in blocks: the file is left just after the last character
 * the scan consumed (when it can seek). The wide forms read 4-byte units. A
 * byte-order mark at the start of the call's first block is skipped. */
SECUREC_API int fscanf_s(FILE* stream, const char* format, ...);
SECUREC_API int vfscanf_s(FILE* stream, const char* format, va_list argList);
SECUREC_API int fwscanf_s(FILE* stream, const wchar_t* format, ...);
SECUREC_API int vfwscanf_s(FILE* stream, const wchar_t* format, va_list argList);

/* From standard input: the character that ended the last field is consumed. */
SECUREC_API int scanf_s(const char* format, ...);
SECUREC_API int vscanf_s(const char* format, va_list argList);
SECUREC_API int wscanf_s(const wchar_t* format, ...);
SECUREC_API int vwscanf_s(const wchar_t* format, va_list argList);

#ifdef __cplusplus
}
#endif

#endif /* DVK_BOUNDSCHECK_SECUREC_H */
