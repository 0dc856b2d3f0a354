/*
 * Text helpers for C buffers and std::string values: in-place trimming and case changes on
 * NUL-terminated buffers, canonical number parsing, command delimiter checks, splitting, replacing
 * and quoting, and a single unbuffered key read from the terminal. Buffer functions change the
 * caller's memory and return the same pointer, so calls can be nested, as Trim does with TrimLeft
 * then TrimRight. The string functions return new values or append to a caller's container without
 * clearing it. GetCh changes the terminal mode only for the one read and puts the saved mode back
 * afterwards.
 */
#include "mp_string.h"

#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const mp_char BLANK = ' ';

}  // namespace

// Left first, then right; each step returns null for null, so null passes straight through.
mp_char* CMpString::Trim(mp_char* str)
{
    return TrimRight(TrimLeft(str));
}

mp_char* CMpString::TrimLeft(mp_char* str)
{
    if (str == nullptr) {
        return nullptr;
    }
    // strspn counts only leading 0x20 bytes; a tab or newline at the front stops it.
    const size_t skip = strspn(str, " ");
    if (skip > 0) {
        // The ranges overlap, so memmove is needed; the +1 also moves the NUL. Example: "  a " has
        // skip 2, so 2 bytes ("a " plus NUL... "a " is 2 chars, 3 with NUL) are shifted to the
        // start.
        memmove(str, str + skip, strlen(str + skip) + 1);
    }
    return str;
}

mp_char* CMpString::TrimRight(mp_char* str)
{
    if (str == nullptr) {
        return nullptr;
    }
    size_t len = strlen(str);
    // Walks back over spaces only; a length of 0 means the whole text was blank and the buffer
    // becomes "".
    while (len > 0 && str[len - 1] == BLANK) {
        --len;
    }
    str[len] = '\0';
    return str;
}

mp_char* CMpString::TotallyTrimRight(mp_char* str)
{
    size_t len = strlen(str);
    if (len == 0) {
        return nullptr;
    }
    // Unlike TrimRight, any of space, tab, line feed and carriage return is removed; leading
    // whitespace is kept.
    while (len > 0 && strchr(" \t\n\r", str[len - 1]) != nullptr) {
        --len;
    }
    str[len] = '\0';
    return str;
}

mp_bool CMpString::HasSpace(const mp_char* str)
{
    return (str != nullptr && strchr(str, BLANK) != nullptr) ? 1 : 0;
}

mp_char* CMpString::ToUpper(mp_char* str)
{
    // The cast to unsigned char keeps bytes above 0x7F within the range toupper accepts.
    for (mp_char* p = str; *p != '\0'; ++p) {
        *p = static_cast<mp_char>(toupper(static_cast<unsigned char>(*p)));
    }
    return str;
}

mp_char* CMpString::ToLower(mp_char* str)
{
    for (mp_char* p = str; *p != '\0'; ++p) {
        *p = static_cast<mp_char>(tolower(static_cast<unsigned char>(*p)));
    }
    return str;
}

mp_int32 CMpString::StringtoPositiveInt32(const mp_string& str, mp_int32& value)
{
    // Canonical form only: digits, no leading zero except for "0" itself.
    // Ten digits at most keeps strtoll far from its own range limit.
    const size_t maxDigits = 10;
    // Example: "2147483648" has ten digits and passes this test, but strtoll then gives a value
    // above INT32_MAX and it is refused; "99999999999" is refused here for its eleven digits.
    if (str.empty() || str.size() > maxDigits || str.find_first_not_of("0123456789") != mp_string::npos ||
        (str[0] == '0' && str.size() > 1)) {
        return -1;
    }
    const long long number = strtoll(str.c_str(), nullptr, 10);
    if (number > INT32_MAX) {
        return -1;
    }
    // `value` is written only on success, so callers keep their previous value on -1.
    value = static_cast<mp_int32>(number);
    return 0;
}

bool CMpString::CheckCmdDelimiter(const mp_string& cmd)
{
    // "&&" and "||" need no test of their own: "&" covers the first, and a
    // lone "|" (a pipe) is allowed while "||" is not.
    return cmd.find(';') == mp_string::npos && cmd.find('&') == mp_string::npos &&
           cmd.find("||") == mp_string::npos;
}

void CMpString::StrToken(mp_string str, mp_string separators, std::list<mp_string>& tokens)
{
    // Leading separators are skipped, so an empty text or one of separators only adds no token.
    size_t begin = str.find_first_not_of(separators);
    while (begin != mp_string::npos) {
        const size_t end = str.find_first_of(separators, begin);
        tokens.push_back(str.substr(begin, end == mp_string::npos ? mp_string::npos : end - begin));
        // When `end` is npos, find_first_not_of from npos returns npos and the loop ends. Example:
        // ",,a,b" gives begin 2, end 3 and "a", then begin 4 and "b".
        begin = str.find_first_not_of(separators, end);
    }
}

void CMpString::StrSplit(std::vector<mp_string>& pieces, const mp_string& str, mp_char separator)
{
    // Passes 0 for needCompress, so empty pieces are kept.
    StrSplit(pieces, str, mp_string(1, separator), 0);
}

void CMpString::StrSplit(std::vector<mp_string>& pieces, const mp_string& str, const mp_string& separator,
                         mp_bool needCompress)
{
    const auto append = [&pieces, needCompress](mp_string piece) {
        // With compression off every piece is kept, so "" split on "," yields one empty piece.
        if (!piece.empty() || !needCompress) {
            pieces.push_back(std::move(piece));
        }
    };
    if (separator.empty()) {
        append(str);
        return;
    }
    size_t begin = 0;
    for (size_t pos = str.find(separator); pos != mp_string::npos; pos = str.find(separator, begin)) {
        append(str.substr(begin, pos - begin));
        // The search resumes after the whole separator, so matches never overlap. Example: "a:::b"
        // on "::" finds position 1, piece "a", then from 3 finds nothing, so the last piece is
        // ":b".
        begin = pos + separator.size();
    }
    append(str.substr(begin));
}

mp_string CMpString::StrReplace(const mp_string& source, const mp_string& oldValue, const mp_string& newValue)
{
    if (oldValue.empty()) {
        return source;
    }
    mp_string result;
    size_t begin = 0;
    for (size_t pos = source.find(oldValue); pos != mp_string::npos; pos = source.find(oldValue, begin)) {
        result.append(source, begin, pos - begin).append(newValue);
        // Scanning restarts after the old match in `source`, so inserted text is never searched
        // again. Example: "aaaa" with "aa" to "b" matches at 0 and 2 and gives "bb".
        begin = pos + oldValue.size();
    }
    return result.append(source, begin, mp_string::npos);
}

mp_string CMpString::BlankComma(const mp_string& path)
{
    // The path is not empty here, as it holds a blank, so path[0] is in range; a path that already
    // starts with a quote is returned as it is.
    if (path.find(BLANK) != mp_string::npos && path[0] != '"') {
        return "\"" + path + "\"";
    }
    return path;
}

mp_int32 CMpString::GetCh()
{
    struct termios saved;
    if (tcgetattr(STDIN_FILENO, &saved) != 0) {
        return -1;
    }
    struct termios raw = saved;
    // Turning off ICANON delivers a byte without waiting for a line end; turning off ECHO hides
    // it.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    // VMIN 1 with VTIME 0 makes the read block until exactly one byte is there, with no timer.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    (void)tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    // Read between the two tcsetattr calls so the saved mode is back before returning whatever
    // getchar gave.
    const int ch = getchar();
    (void)tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return ch;
}
