// Splitting a text into tokens. The position lives only in the caller's
// context pointer, so separate texts can be split on any number of threads.
#include "securec_string_util.h"

using namespace BoundsCheck;

namespace {

template <typename Char>
bool IsDelimiter(Char c, const Char* delimiters)
{
    for (; *delimiters != 0; ++delimiters) {
        if (*delimiters == c) {
            return true;
        }
    }
    return false;
}

template <typename Char>
Char* NextToken(Char* strToken, const Char* strDelimit, Char** context)
{
    if (context == nullptr || strDelimit == nullptr || (strToken == nullptr && *context == nullptr)) {
        return nullptr;
    }
    Char* position = strToken != nullptr ? strToken : *context;
    while (*position != 0 && IsDelimiter(*position, strDelimit)) {
        ++position;
    }
    Char* const token = position;
    while (*position != 0 && !IsDelimiter(*position, strDelimit)) {
        ++position;
    }
    if (*position != 0) {
        *position++ = 0;  // end the token; the next search starts behind it
    }
    *context = position;
    return *token != 0 ? token : nullptr;
}

}  // namespace

extern "C" {

char* strtok_s(char* strToken, const char* strDelimit, char** context)
{
    return NextToken(strToken, strDelimit, context);
}

wchar_t* wcstok_s(wchar_t* strToken, const wchar_t* strDelimit, wchar_t** context)
{
    return NextToken(strToken, strDelimit, context);
}

}  // extern "C"
