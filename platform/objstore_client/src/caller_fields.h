// Reading the fields of records that C callers filled.
#ifndef KYX_CALLER_FIELDS_H
#define KYX_CALLER_FIELDS_H

#include <cstring>

namespace kyx {

// The integer stored in an enum field of a caller's record. A C caller may
// store any int there, a value C++ must not load as the enum type itself.
template <typename Enum>
int RawEnum(const Enum& field) {
    static_assert(sizeof(Enum) == sizeof(int), "a C enum is an int");
    int value;
    std::memcpy(&value, &field, sizeof(value));
    return value;
}

// Whether a text field is missing: null or empty.
inline bool IsEmpty(const char* text) { return text == nullptr || *text == '\0'; }

}  // namespace kyx

#endif  // KYX_CALLER_FIELDS_H
