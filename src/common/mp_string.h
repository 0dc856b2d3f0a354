// Text helpers of the common framework: trimming, splitting and checks.
// Operations on mp_char buffers change the NUL-terminated text in place.
#ifndef DVK_COMMON_MP_STRING_H
#define DVK_COMMON_MP_STRING_H

#include "mp_types.h"

#include <list>
#include <vector>

class CMpString {
public:
    CMpString() = delete;

    // Leading and trailing blanks (the space 0x20 only) removed; null stays null.
    static mp_char* Trim(mp_char* str);
    static mp_char* TrimLeft(mp_char* str);
    static mp_char* TrimRight(mp_char* str);
    // Removes trailing spaces, tabs, line feeds and carriage returns;
    // null for an empty text.
    static mp_char* TotallyTrimRight(mp_char* str);
    static mp_bool HasSpace(const mp_char* str);
    static mp_char* ToUpper(mp_char* str);
    static mp_char* ToLower(mp_char* str);

    // 0 and `value` set when `str` is the canonical decimal text of a number
    // from 0 to 2147483647 (no sign, blank or leading zero); else -1 and
    // `value` untouched.
    static mp_int32 StringtoPositiveInt32(const mp_string& str, mp_int32& value);
    // True when the command holds none of ";", "||", "&" and "&&"; a single
    // vertical bar passes.
    static bool CheckCmdDelimiter(const mp_string& cmd);

    // Appends the non-empty tokens between runs of any of `separators`.
    static void StrToken(mp_string str, mp_string separators, std::list<mp_string>& tokens);
    // Appends every piece between separators, empty pieces included.
    static void StrSplit(std::vector<mp_string>& pieces, const mp_string& str, mp_char separator);
    // Same with a separator text; empty pieces are dropped when
    // `needCompress` is true. An empty separator yields the text as one piece.
    static void StrSplit(std::vector<mp_string>& pieces, const mp_string& str, const mp_string& separator,
                         mp_bool needCompress);
    // Every non-overlapping `oldValue`, left to right, replaced by `newValue`;
    // an empty `oldValue` leaves the text unchanged.
    static mp_string StrReplace(const mp_string& source, const mp_string& oldValue, const mp_string& newValue);
    // The path in double quotes when it holds a space and is not quoted yet.
    static mp_string BlankComma(const mp_string& path);
    // One key from standard input without echo or line buffering; -1 when the
    // terminal settings cannot be read.
    static mp_int32 GetCh();
};

#endif  // DVK_COMMON_MP_STRING_H
