// The text of a fixed-size character field of a public record. A host may
// fill a field to its last byte without a terminator; the text then ends
// with the field, so nothing is ever read beyond it.
#ifndef DVK_API_TEXT_FIELD_H
#define DVK_API_TEXT_FIELD_H

#include <cstring>
#include <string_view>

template <size_t N>
std::string_view FieldText(const char (&field)[N])
{
    return std::string_view(field, strnlen(field, N));
}

// A caller's text for a log line: a null one is logged as empty.
inline const char* TextOrEmpty(const char* text)
{
    return text != nullptr ? text : "";
}

#endif  // DVK_API_TEXT_FIELD_H
