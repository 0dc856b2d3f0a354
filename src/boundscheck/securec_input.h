// The scanning engines behind the scan functions of securec.h: they read
// characters from one input source, match them against a scanf-style format
// and store through the pointers of an argument list. Every '%c', '%s' and
// '%[' pointer is followed by its size in elements (an unsigned 32-bit
// count); a field that does not fit clears the destination's first element
// and ends the scan, so nothing is ever written past the size.
#ifndef DVK_BOUNDSCHECK_SECUREC_INPUT_H
#define DVK_BOUNDSCHECK_SECUREC_INPUT_H

#include "securec.h"

#include <cstdio>

// Kinds of input source and their state, in BOUNDED_FILE_STREAM::_flag.
enum : int {
    BOUNDED_FROM_TEXT = 1,
    BOUNDED_FROM_FILE = 2,
    BOUNDED_FROM_STDIN = 4,
    BOUNDED_BLOCK_LOADED = 8,  // a file source has read its first block in this call
};

// One input source, built zero-filled on the caller's stack for one call.
// Texts and file blocks are read through _ptr/_cnt: 1 byte per narrow and 4
// bytes per wide character.
struct BOUNDED_FILE_STREAM {
    int _cnt;           // bytes not yet read in the text or the file block
    const char *_ptr;   // next byte to read
    const char *_base;  // start of the text or of the file block (null until the first block)
    int _flag;          // BOUNDED_FROM_* and BOUNDED_BLOCK_LOADED
    FILE *pf;           // the file, or stdin
    // Bytes consumed from the file in this call: the file is put back just
    // after them at the end, however far ahead the block read. 64 bits, as a
    // single call may consume more than 2 GiB.
    long fileRealRead;
    long oriFilePos;      // file position at the first block of this call; -1 before
    unsigned lastChar;    // standard input: the character pushed back
    int fUnget;           // standard input: 1 while lastChar holds a pushed-back character
};

extern "C" {

// Return the number of fields assigned; -1 when the input ended before the
// first directive was completed; -2 when a mismatched '%%' (or another
// conversion character without a meaning) or a null destination pointer
// ended the scan while input remained.
int bounded_input_s(BOUNDED_FILE_STREAM *stream, const char *format, va_list argList);
int bounded_winput_s(BOUNDED_FILE_STREAM *stream, const wchar_t *format, va_list argList);

// Run when a scan function refuses its text (empty, or longer than the
// limit): clears the destination of the format's first directive when that is
// a '%s' (or, for an empty text, a '%c' or a closed '%['), so that the caller
// does not read an old string as the result. The argument list is not consumed.
void clearDestBuf(bool emptyText, const char *format, va_list argList);
void clearwDestBuf(bool emptyText, const wchar_t *format, va_list argList);

}  // extern "C"

#endif  // DVK_BOUNDSCHECK_SECUREC_INPUT_H
