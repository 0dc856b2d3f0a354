// The syntax of scan formats, shared by the scanning engines and by the
// clearing of a refused text's first destination: conversion specifications
// and scan sets, in narrow or wide format characters.
#ifndef DVK_BOUNDSCHECK_SECUREC_INPUT_FORMAT_H
#define DVK_BOUNDSCHECK_SECUREC_INPUT_FORMAT_H

#include <climits>
#include <cstdint>

namespace BoundsCheck {

// A format character as an unsigned code.
inline uint32_t code(char c) { return static_cast<unsigned char>(c); }
inline uint32_t code(wchar_t c) { return static_cast<uint32_t>(c); }
// Conversion characters are taken case-insensitively; '[' and '{' stay apart.
inline uint32_t lowerLetter(uint32_t c) { return c >= 'A' && c <= 'Z' ? c | 0x20 : c; }

// One conversion specification: '%', then '*', a width and size prefixes in
// any order, then the conversion character.
struct Directive {
    bool suppress = false;
    bool widthGiven = false;
    int width = 0;
    int sizeClass = 1;  // below 0 char, 0 short, 1 default, 2 and above long
    bool is64 = false;  // a 64-bit integer destination
    int wideDest = 0;   // below 0 narrow ('h'), above 0 wide ('l', 'w'), 0 by the conversion
    uint32_t conv = 0;  // the conversion character as written; 0 when the format ended

    uint32_t kind() const { return lowerLetter(conv); }
    // '%c', '%s' and '%[' take a size after the pointer ('{' is '[' in lower case).
    bool sized() const { return kind() == 'c' || kind() == 's' || conv == '[' || conv == '{'; }
    bool takesPointer() const
    {
        switch (kind()) {
            case 'd': case 'i': case 'o': case 'u': case 'x': case 'p':
            case 'e': case 'f': case 'g': case 'n':
                return true;
            default:
                return sized();
        }
    }
    bool wideDestination() const { return wideDest > 0 || (wideDest == 0 && (conv == 'C' || conv == 'S')); }
    // Bytes of an integer or '%n' destination.
    int intBytes() const { return is64 || sizeClass >= 2 ? 8 : sizeClass == 1 ? 4 : sizeClass == 0 ? 2 : 1; }
};

// Parses the specification after a '%' and leaves f after its conversion
// character, or on the format's terminator.
template <class CharT>
Directive parseDirective(const CharT *&f)
{
    Directive d;
    for (;;) {
        const uint32_t c = code(*f);
        if (c == 0) {
            return d;
        }
        ++f;
        if (c >= '0' && c <= '9') {
            // A width too large to count is as good as no limit; saturating
            // keeps the arithmetic defined.
            const int digit = static_cast<int>(c - '0');
            d.width = d.width > (INT_MAX - digit) / 10 ? INT_MAX : d.width * 10 + digit;
            d.widthGiven = true;
            continue;
        }
        switch (c) {
            case '*': d.suppress = true; break;
            case 'h':
                --d.sizeClass;
                --d.wideDest;
                break;
            case 'l':
                if (code(*f) == 'l') {
                    ++f;
                    d.sizeClass += 2;
                } else {
                    ++d.sizeClass;
                    ++d.wideDest;
                }
                d.is64 = true;
                break;
            case 'w': ++d.wideDest; break;
            case 'L': case 'q': case 'j': case 'z': case 't':
                d.sizeClass += 2;
                d.is64 = true;
                break;
            case 'I':
                if (code(f[0]) == '6' && code(f[1]) == '4') {
                    f += 2;
                    d.is64 = true;
                } else if (code(f[0]) == '3' && code(f[1]) == '2') {
                    f += 2;
                } else {
                    d.is64 = true;
                    switch (code(*f)) {
                        case 'd': case 'i': case 'o': case 'x': case 'X': break;
                        default:  // the 'I' itself is the conversion, read as 'i'
                            d.conv = c;
                            return d;
                    }
                }
                break;
            case 'F': case 'N': break;
            default:
                d.conv = c;
                return d;
        }
    }
}

// The scan set of a '%[' whose text starts at f (after the '['): finds the
// ']' that closes it. A leading '^' inverts the set and a ']' right after the
// '[' or the '^' is a member. Null when no ']' closes the set.
template <class CharT>
const CharT *findSetEnd(const CharT *f, bool *invert, const CharT **members)
{
    *invert = code(*f) == '^';
    if (*invert) {
        ++f;
    }
    *members = f;
    if (code(*f) == ']') {
        ++f;
    }
    while (*f != 0 && code(*f) != ']') {
        ++f;
    }
    return *f == 0 ? nullptr : f;
}

// Calls add(low, high) for each member and range of the set text [b, e):
// "a-z" is the inclusive range; a reversed or empty one such as "z-a" adds
// '-' and both ends; a '-' first, last or right after a range is a member.
template <class CharT, class Add>
void forEachRange(const CharT *b, const CharT *e, Add add)
{
    while (b < e) {
        const uint32_t low = code(*b);
        if (e - b >= 3 && code(b[1]) == '-') {
            const uint32_t high = code(b[2]);
            if (low < high) {
                add(low, high);
            } else {
                add('-', '-');
                add(low, low);
                add(high, high);
            }
            b += 3;
        } else {
            add(low, low);
            ++b;
        }
    }
}


}  // namespace BoundsCheck

#endif  // DVK_BOUNDSCHECK_SECUREC_INPUT_FORMAT_H
