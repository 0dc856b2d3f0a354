// The number at the start of a text, read as the C library's atoi and atol
// read it: leading white space skipped, an optional sign, then the digits up
// to the first other character; 0 when no digit follows. A number beyond the
// type's range gives the nearest bound, where atoi's result is undefined.
#ifndef DVK_CONFIG_LEADING_NUMBER_H
#define DVK_CONFIG_LEADING_NUMBER_H

#include "mp_types.h"

mp_int32 LeadingInt32(const mp_string& text);
mp_int64 LeadingInt64(const mp_string& text);

#endif  // DVK_CONFIG_LEADING_NUMBER_H
