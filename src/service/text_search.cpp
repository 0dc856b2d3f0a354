#include "text_search.h"

#include <cctype>

namespace {

bool SameLetter(mp_char a, mp_char b)
{
    return tolower(static_cast<unsigned char>(a)) == tolower(static_cast<unsigned char>(b));
}

}  // namespace

mp_char* strstri(const mp_char* inBuffer, const char* inSearchStr)
{
    if (inBuffer == nullptr || inSearchStr == nullptr) {
        return nullptr;
    }
    for (const mp_char* start = inBuffer; *start != '\0'; ++start) {
        // The first pair is compared before the search text's end is tested,
        // so an empty search text differs at once from any character.
        const mp_char* text = start;
        const mp_char* search = inSearchStr;
        while (SameLetter(*text, *search)) {
            ++text;
            ++search;
            if (*search == '\0') {
                return const_cast<mp_char*>(start);
            }
        }
    }
    return nullptr;
}
