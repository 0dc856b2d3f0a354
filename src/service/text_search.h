// Case-insensitive substring search.
#ifndef DVK_SERVICE_TEXT_SEARCH_H
#define DVK_SERVICE_TEXT_SEARCH_H

#include "mp_types.h"

// The first place in `inBuffer` where `inSearchStr` occurs, letters compared
// without case; null when it occurs nowhere. Unlike strstr, an empty search
// text matches nowhere. Null arguments give null.
mp_char* strstri(const mp_char* inBuffer, const char* inSearchStr);

#endif  // DVK_SERVICE_TEXT_SEARCH_H
