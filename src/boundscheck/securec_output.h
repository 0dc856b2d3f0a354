/* The formatting engines behind the print functions of securec.h: they read a
   printf-style format and an argument list and write into a counted stream
   that never stores past its capacity. They write no terminator. */
#ifndef DVK_BOUNDSCHECK_SECUREC_OUTPUT_H
#define DVK_BOUNDSCHECK_SECUREC_OUTPUT_H

#include "securec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Every write first takes its size in bytes (1 per narrow, 4 per wide
   character) from _cnt and stores only when the result is 0 or more; after a
   write that did not fit _cnt stays negative, which tells "out of room" from
   other failures. */
typedef struct {
    int _cnt;   /* remaining capacity in bytes */
    char *_ptr; /* next write position */
} BOUNDED_XPRINTF_STREAM;

/* Return the number of (wide) characters written, or -1 for a bad format, a
   write that did not fit or a failed character conversion; what was written
   before the failure stays in the stream's buffer. */
SECUREC_API int bounded_output_s(BOUNDED_XPRINTF_STREAM *stream, const char *format,
                                 va_list argList);
SECUREC_API int bounded_woutput_s(BOUNDED_XPRINTF_STREAM *stream, const wchar_t *format,
                                  va_list argList);

/* Narrow write primitives: each adds what it stored to *pnumwritten, or sets
   it to -1 and stops at the first character that did not fit. */
SECUREC_API void write_char_a(char ch, BOUNDED_XPRINTF_STREAM *stream, int *pnumwritten);
SECUREC_API void write_multi_char_a(char ch, int num, BOUNDED_XPRINTF_STREAM *stream,
                                    int *pnumwritten);
SECUREC_API void write_string_a(const char *string, int len, BOUNDED_XPRINTF_STREAM *stream,
                                int *pnumwritten);

#ifdef __cplusplus
}
#endif

#endif /* DVK_BOUNDSCHECK_SECUREC_OUTPUT_H */
