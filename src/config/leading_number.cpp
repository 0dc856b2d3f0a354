#include "leading_number.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

mp_int64 LeadingInt64(const mp_string& text)
{
    // strtoll already gives the bound for a number out of range.
    return std::strtoll(text.c_str(), nullptr, 10);
}

mp_int32 LeadingInt32(const mp_string& text)
{
    const mp_int64 number = LeadingInt64(text);
    return static_cast<mp_int32>(std::clamp<mp_int64>(number, std::numeric_limits<mp_int32>::min(),
                                                      std::numeric_limits<mp_int32>::max()));
}
