// The narrow and the wide scanning engine, built from one template. Integers
// are converted here into a 64-bit accumulator with an overflow flag;
// floating-point texts are collected here and converted by the C library.
#include "securec_input.h"
#include "securec_input_source.h"
#include "securec_internal.h"

#include <cctype>
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <type_traits>

namespace {

using BoundsCheck::InChar;
using BoundsCheck::InputSource;
using BoundsCheck::kEndOfInput;

// The engine reads the values through its own argument-list parameter, as the
// print engines do.
using ArgList = std::decay_t<va_list>;

template <class CharT>
constexpr bool kWide = std::is_same_v<CharT, wchar_t>;

// A format character as an unsigned code.
inline uint32_t code(char c) { return static_cast<unsigned char>(c); }
inline uint32_t code(wchar_t c) { return static_cast<uint32_t>(c); }

inline bool isleadbyte(InChar c) { return (c & 0x80) != 0; }

inline bool isDecimal(InChar c) { return c >= '0' && c <= '9'; }

inline bool isHex(InChar c) { return isDecimal(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// A hexadecimal digit as a character whose distance from '0' is its value.
inline InChar _hextodec(InChar c) { return isDecimal(c) ? c : (c & ~0x20) - 7; }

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

// The members of one '%[' as a bit table: 256 bits on the stack for narrow
// input; 65536 bits on the heap for wide input, taken at the first '%[' of a
// call. Wide codes above the table are looked up in the set text itself.
template <class CharT>
class ScanSet {
public:
    // False when the wide table cannot be had.
    bool prepare(const CharT *members, const CharT *end, bool invert)
    {
        if constexpr (kWide<CharT>) {
            if (!m_heapTable) {
                m_heapTable.reset(new (std::nothrow) uint8_t[kTableBytes]);
                if (!m_heapTable) {
                    return false;
                }
            }
        }
        uint8_t *const table = this->table();
        memset(table, 0, kTableBytes);
        forEachRange(members, end, [table](uint32_t low, uint32_t high) {
            if (low >= kTableBits) {
                return;
            }
            if (high >= kTableBits) {
                high = kTableBits - 1;
            }
            for (uint32_t c = low; c <= high; ++c) {
                table[c >> 3] |= static_cast<uint8_t>(1u << (c & 7));
            }
        });
        m_members = members;
        m_end = end;
        m_invert = invert;
        return true;
    }

    bool contains(InChar c) const
    {
        bool listed = false;
        if (static_cast<uint64_t>(c) < kTableBits) {
            listed = (table()[c >> 3] >> (c & 7)) & 1;
        } else {
            forEachRange(m_members, m_end, [c, &listed](uint32_t low, uint32_t high) {
                listed = listed || (c >= low && c <= high);
            });
        }
        return listed != m_invert;
    }

private:
    static constexpr uint32_t kTableBits = kWide<CharT> ? 65536 : 256;
    static constexpr size_t kTableBytes = kTableBits / 8;

    uint8_t *table() { return kWide<CharT> ? m_heapTable.get() : m_stackTable; }
    const uint8_t *table() const { return kWide<CharT> ? m_heapTable.get() : m_stackTable; }

    uint8_t m_stackTable[kWide<CharT> ? 1 : kTableBytes] = {};
    std::unique_ptr<uint8_t[]> m_heapTable;
    const CharT *m_members = nullptr;
    const CharT *m_end = nullptr;
    bool m_invert = false;
};

// After each character appended to a float text: doubles the buffer once it
// is full, moving it from the stack to the heap at the first growth. The
// buffer left behind is wiped. 1 on success, 0 without memory or beyond the
// size limit.
int __check_float_string(size_t used, size_t *size, char **buffer, bool *heap)
{
    if (used < *size) {
        return 1;
    }
    const size_t grown = *size * 2;
    if (*heap && grown > BC_MAX_LEN) {
        return 0;
    }
    char *const block = static_cast<char *>(malloc(grown));
    if (block == nullptr) {
        return 0;
    }
    memcpy_s(block, grown, *buffer, used);
    if (*heap) {
        memset_s(*buffer, *size, 0, *size);
        free(*buffer);
    }
    *buffer = block;
    *size = grown;
    *heap = true;
    return 1;
}

// The text of one floating-point field, collected for the C library's
// conversion. Wiped when the scan ends.
class FloatText {
public:
    FloatText() = default;
    FloatText(const FloatText &) = delete;
    FloatText &operator=(const FloatText &) = delete;
    ~FloatText()
    {
        if (m_heap) {
            memset_s(m_data, m_size, 0, m_size);
            free(m_data);
        }
        if (m_touched) {
            memset_s(m_stack, sizeof m_stack, 0, sizeof m_stack);
        }
    }

    void clear()
    {
        m_used = 0;
        m_touched = true;
    }

    // A character of the field; after a failed growth the text is refused.
    void push(char c)
    {
        if (m_failed) {
            return;
        }
        m_data[m_used++] = c;
        m_failed = __check_float_string(m_used, &m_size, &m_data, &m_heap) == 0;
    }

    bool failed() const { return m_failed; }

    const char *terminated()
    {
        m_data[m_used] = '\0';  // room is kept: the buffer grows once it is full
        return m_data;
    }

private:
    static constexpr size_t kStackSize = 350;

    char m_stack[kStackSize];
    char *m_data = m_stack;
    size_t m_size = kStackSize;
    size_t m_used = 0;
    bool m_heap = false;
    bool m_failed = false;
    bool m_touched = false;
};

// Converts and stores a collected float text; flag is the size class minus
// 1: 2 long double, above 0 double, else float. Nothing is stored unless the
// locale's decimal point is '.', as the C library reads only that one here.
void _safecrt_fassign(int flag, void *dest, const char *text, InChar decimalPoint)
{
    if (decimalPoint != '.') {
        return;
    }
    if (flag == 2) {
        const long double value = strtold(text, nullptr);
        memcpy(dest, &value, sizeof value);
    } else if (flag > 0) {
        const double value = strtod(text, nullptr);
        memcpy(dest, &value, sizeof value);
    } else {
        // Straight to float: rounding through double first can land one unit
        // off when the text lies just beside a midpoint between two floats.
        const float value = strtof(text, nullptr);
        memcpy(dest, &value, sizeof value);
    }
}

// The value stored by an integer conversion from the magnitude n (modulo
// 2^64), the overflow flag and the sign. The 64-bit destinations saturate;
// int, short and char keep the low bits of a value that fits 64 bits.
uint64_t integerValue(uint64_t n, bool overflow, bool negative, bool isSigned, int bytes)
{
    constexpr uint64_t kHalf = uint64_t{1} << 63;
    if (bytes == 8 && isSigned) {
        if (!negative) {
            return overflow || n >= kHalf ? INT64_MAX : n;
        }
        return overflow || n > kHalf ? kHalf : 0 - n;
    }
    if (isSigned) {
        if (overflow || n >= kHalf) {
            return negative ? 0 : UINT64_MAX;
        }
        return negative ? 0 - n : n;
    }
    if (overflow || (bytes == 4 && negative && n > (uint64_t{1} << 32))) {
        return UINT64_MAX;
    }
    return negative ? 0 - n : n;
}

void storeInteger(void *dest, int bytes, uint64_t value)
{
    switch (bytes) {
        case 8: memcpy(dest, &value, 8); break;
        case 4: {
            const auto v = static_cast<uint32_t>(value);
            memcpy(dest, &v, sizeof v);
            break;
        }
        case 2: {
            const auto v = static_cast<uint16_t>(value);
            memcpy(dest, &v, sizeof v);
            break;
        }
        default: *static_cast<unsigned char *>(dest) = static_cast<unsigned char>(value); break;
    }
}

// Sets the first element of a destination to 0: a refused field must not
// leave an old string behind.
void clearFirstElement(void *dest, bool wide)
{
    if (wide) {
        const wchar_t zero = 0;
        memcpy(dest, &zero, sizeof zero);
    } else {
        *static_cast<char *>(dest) = '\0';
    }
}

// What is left of a field's width; unlimited when none was given.
class Width {
public:
    explicit Width(const Directive &d) : m_limited(d.widthGiven), m_left(d.width) {}
    Width(bool limited, int left) : m_limited(limited), m_left(left) {}

    // Uses one unit; true while another character may be read.
    bool take() { return !m_limited || --m_left > 0; }
    // Uses n units at once; true while at least one is left.
    bool takeMany(int n)
    {
        m_left -= n;
        return !m_limited || m_left >= 1;
    }
    bool exhausted() const { return m_limited && m_left <= 0; }

private:
    bool m_limited;
    int m_left;
};

template <class CharT>
class Scanner {
public:
    Scanner(BOUNDED_FILE_STREAM *stream, ArgList &argList) : m_in(stream), m_args(argList) {}

    int run(const CharT *format);

private:
    using Source = InputSource<CharT>;

    static bool isFormatSpace(uint32_t c) { return c < 256 && isspace(static_cast<int>(c)); }
    static bool endsString(InChar c)
    {
        if constexpr (kWide<CharT>) {
            return Source::isInputSpace(c);
        } else {
            return c == ' ' || (c >= '\t' && c <= '\r');
        }
    }
    static InChar decimalPoint();

    bool literal(const CharT *&f);
    bool directive(const CharT *&f);
    bool countDirectiveFollows(const CharT *f) const;
    bool scanInteger(const Directive &d, InChar c, void *dest);
    bool scanFloat(const Directive &d, InChar c, void *dest);
    bool scanText(const Directive &d, InChar c, void *dest, size_t size, const ScanSet<CharT> *set);
    bool storeElement(InChar c, bool wideDest, void *dest, size_t room, size_t &used);
    wchar_t decodeMultibyte(InChar lead);
    int result() const;

    Source m_in;
    ArgList &m_args;
    int m_assigned = 0;
    int m_completed = 0;  // directives done, assigning or not; '%%' does not count
    bool m_formatError = false;
    bool m_nullDestination = false;
    FloatText m_float;
    ScanSet<CharT> m_set;
};

template <class CharT>
int Scanner<CharT>::run(const CharT *f)
{
    while (*f != 0) {
        if (isFormatSpace(code(*f))) {
            // White space matches any amount of it, none included, even at
            // the end of the input.
            while (isFormatSpace(code(*f))) {
                ++f;
            }
            m_in.unget(m_in.skipSpace());
            continue;
        }
        bool more;
        if (code(*f) == '%') {
            ++f;
            more = directive(f);
        } else {
            more = literal(f);
        }
        // At the end of the input only counts of what was consumed are
        // still stored.
        if (!more || (m_in.atEnd() && !countDirectiveFollows(f))) {
            break;
        }
    }
    return result();
}

template <class CharT>
int Scanner<CharT>::result() const
{
    if (m_in.atEnd()) {
        return m_assigned > 0 || m_completed > 0 ? m_assigned : -1;
    }
    if (m_formatError || m_nullDestination) {
        return -2;
    }
    return m_assigned;
}

// True when the format goes on with a '%n' (of any size, after any white
// space): it stores the count even once the input has ended.
template <class CharT>
bool Scanner<CharT>::countDirectiveFollows(const CharT *f) const
{
    while (isFormatSpace(code(*f))) {
        ++f;
    }
    if (code(*f) != '%') {
        return false;
    }
    ++f;
    return parseDirective(f).conv == 'n';
}

// A format character other than white space and '%' must come next in the
// input. In narrow formats a byte with the high bit set starts a multibyte
// character: its second byte (and, in a locale with characters of three or
// more bytes, its third) must match as well, and it counts as one character.
template <class CharT>
bool Scanner<CharT>::literal(const CharT *&f)
{
    const uint32_t first = code(*f);
    const InChar c = m_in.read();
    if (c != first) {
        m_in.unget(c);
        return false;
    }
    ++f;
    if constexpr (!kWide<CharT>) {
        if (!isleadbyte(c)) {
            return true;
        }
        const InChar second = m_in.read();
        if (*f == 0 || second != code(*f)) {
            m_in.unget(second);
            m_in.unget(c);
            return false;
        }
        ++f;
        int64_t extra = 1;
        if (MB_CUR_MAX >= 3 && c >= 0xE0 && isleadbyte(second)) {
            const InChar third = m_in.read();
            const char bytes[3] = {static_cast<char>(c), static_cast<char>(second), static_cast<char>(third)};
            mbstate_t state{};
            wchar_t wc;
            if (third != kEndOfInput && mbrtowc(&wc, bytes, 3, &state) == 3) {
                if (*f == 0 || third != code(*f)) {
                    m_in.unget(third);
                    return false;
                }
                ++f;
                extra = 2;
            } else {
                m_in.unget(third);
            }
        }
        m_in.uncount(extra);
    }
    return true;
}

template <class CharT>
bool Scanner<CharT>::directive(const CharT *&f)
{
    const Directive d = parseDirective(f);
    const bool wide = d.wideDestination();
    void *dest = nullptr;
    size_t size = 0;
    if (!d.suppress && d.takesPointer()) {
        dest = va_arg(m_args, void *);
        if (dest == nullptr) {
            m_nullDestination = true;
            return false;
        }
        if (d.sized()) {
            size = va_arg(m_args, unsigned);
            if (size == 0 || size > (wide ? BC_WIDE_MAX_LEN : BC_MAX_LEN)) {
                return false;
            }
        }
    }
    const uint32_t kind = d.kind();
    if (kind == 'n') {
        if (!d.suppress) {
            storeInteger(dest, d.intBytes(), static_cast<uint64_t>(m_in.consumed()));
        }
        ++m_completed;
        return true;
    }

    const bool keepsSpace = kind == 'c' || d.conv == '[' || d.conv == '{';
    const InChar c = keepsSpace ? m_in.read() : m_in.skipSpace();
    if (c == kEndOfInput) {
        return false;
    }
    if (d.widthGiven && d.width == 0) {
        m_in.unget(c);
        return false;
    }
    switch (kind) {
        case 'd': case 'i': case 'o': case 'u': case 'x': case 'p':
            return scanInteger(d, c, dest);
        case 'e': case 'f': case 'g':
            return scanFloat(d, c, dest);
        case 'c': case 's':
            return scanText(d, c, dest, size, nullptr);
        case '[': {
            bool invert;
            const CharT *members;
            const CharT *const end = findSetEnd(f, &invert, &members);
            if (end == nullptr) {
                m_in.unget(c);
                if (dest != nullptr) {
                    clearFirstElement(dest, wide);
                }
                return false;
            }
            f = end + 1;
            if (!m_set.prepare(members, end, invert)) {
                return false;
            }
            return scanText(d, c, dest, size, &m_set);
        }
        case '{':
            return false;  // '{' has no meaning; the character read stays consumed
        default:
            // '%%' and any other character match themselves.
            if (d.conv != 0 && c == d.conv) {
                return true;
            }
            m_in.unget(c);
            m_formatError = true;
            return false;
    }
}

template <class CharT>
bool Scanner<CharT>::scanInteger(const Directive &d, InChar c, void *dest)
{
    const uint32_t kind = d.kind();
    Width width(d);
    bool negative = false;
    if (c == '-' || c == '+') {
        negative = c == '-';
        if (!width.take()) {
            return false;
        }
        c = m_in.read();
    }
    unsigned base = kind == 'o' ? 8 : kind == 'x' || kind == 'p' ? 16 : 10;
    bool digits = false;
    bool open = true;  // c is read and the width allows it
    if ((kind == 'x' || kind == 'i') && c == '0') {
        const InChar next = m_in.read();
        if (next == 'x' || next == 'X') {
            if (!width.takeMany(2)) {
                return false;  // no room left for a digit
            }
            base = 16;
            c = m_in.read();
        } else if (kind == 'x') {
            m_in.unget(next);  // the '0' is the first digit
        } else {
            base = 8;
            digits = true;
            open = width.take();
            if (open) {
                c = next;
            } else {
                m_in.unget(next);
            }
        }
    }
    uint64_t n = 0;
    bool overflow = false;
    while (open) {
        const bool isDigit = base == 16 ? isHex(c) : base == 8 ? c >= '0' && c <= '7' : isDecimal(c);
        if (!isDigit) {
            m_in.unget(c);
            break;
        }
        const unsigned digit = static_cast<unsigned>(_hextodec(c) - '0');
        switch (base) {
            case 16: overflow = overflow || n >= (uint64_t{1} << 60); break;
            case 8: overflow = overflow || n >= (uint64_t{1} << 61); break;
            default:
                overflow = overflow || n > UINT64_MAX / 10 || (n == UINT64_MAX / 10 && digit > UINT64_MAX % 10);
                break;
        }
        n = n * base + digit;
        digits = true;
        open = width.take();
        if (open) {
            c = m_in.read();
        }
    }
    if (!digits) {
        return false;
    }
    if (!d.suppress) {
        const int bytes = kind == 'p' ? 8 : d.intBytes();
        storeInteger(dest, bytes, integerValue(n, overflow, negative, kind == 'd' || kind == 'i', bytes));
        ++m_assigned;
    }
    ++m_completed;
    return true;
}

template <class CharT>
InChar Scanner<CharT>::decimalPoint()
{
    const char *const point = localeconv()->decimal_point;
    if constexpr (kWide<CharT>) {
        mbstate_t state{};
        wchar_t wc;
        const size_t used = mbrtowc(&wc, point, strlen(point), &state);
        return used == 0 || used > strlen(point) ? '.' : static_cast<InChar>(static_cast<uint32_t>(wc));
    } else {
        return static_cast<unsigned char>(point[0]);
    }
}

// Sign, digits, the locale's decimal point and digits, then (after a digit)
// an exponent: no infinity, not-a-number or hexadecimal forms.
template <class CharT>
bool Scanner<CharT>::scanFloat(const Directive &d, InChar c, void *dest)
{
    const InChar point = decimalPoint();
    Width width(d);
    bool more = true;  // c is read and the width allows it
    const auto next = [&] {
        more = width.take();
        if (more) {
            c = m_in.read();
        }
    };
    const auto digitsRun = [&] {
        bool any = false;
        while (more && isDecimal(c)) {
            m_float.push(static_cast<char>(c));
            any = true;
            next();
        }
        return any;
    };
    m_float.clear();
    if (c == '-' || c == '+') {
        if (c == '-') {
            m_float.push('-');
        }
        next();
    }
    bool digits = digitsRun();
    if (more && c == point) {
        m_float.push('.');  // the text is converted only where the point is '.'
        next();
        digits = digitsRun() || digits;
    }
    if (more && digits && (c == 'e' || c == 'E')) {
        m_float.push('e');
        next();
        if (more && (c == '-' || c == '+')) {
            if (c == '-') {
                m_float.push('-');
            }
            next();
        }
        digitsRun();
    }
    if (more) {
        m_in.unget(c);
    }
    if (!digits || m_float.failed()) {
        return false;
    }
    if (!d.suppress) {
        _safecrt_fassign(d.sizeClass - 1, dest, m_float.terminated(), point);
        ++m_assigned;
    }
    ++m_completed;
    return true;
}

// '%c', '%s' and '%[': the characters are stored as they are read; one that
// does not fit clears the destination and ends the scan.
template <class CharT>
bool Scanner<CharT>::scanText(const Directive &d, InChar c, void *dest, size_t size, const ScanSet<CharT> *set)
{
    const bool isChar = d.kind() == 'c';
    const bool wide = d.wideDestination();
    Width width(isChar && !d.widthGiven ? Width(true, 1) : Width(d));
    const size_t room = isChar ? size : size - 1;  // one element for the terminator
    size_t used = 0;
    bool any = false;
    m_in.unget(c);
    while (!width.exhausted()) {
        c = m_in.read();
        if (c == kEndOfInput) {
            break;
        }
        if ((set != nullptr && !set->contains(c)) || (d.kind() == 's' && endsString(c))) {
            m_in.unget(c);
            break;
        }
        any = true;
        if (!d.suppress && !storeElement(c, wide, dest, room, used)) {
            clearFirstElement(dest, wide);
            return false;
        }
        width.take();
    }
    if (!any) {
        return false;
    }
    if (!d.suppress) {
        if (!isChar) {
            if (wide) {
                const wchar_t zero = 0;
                memcpy(static_cast<wchar_t *>(dest) + used, &zero, sizeof zero);
            } else {
                static_cast<char *>(dest)[used] = '\0';
            }
        }
        ++m_assigned;
    }
    ++m_completed;
    return true;
}

// Stores one character read into a destination with room elements; false
// when it does not fit. Narrow input becomes wide by its multibyte sequence;
// wide input becomes narrow by its multibyte form (a character without one is
// skipped).
template <class CharT>
bool Scanner<CharT>::storeElement(InChar c, bool wideDest, void *dest, size_t room, size_t &used)
{
    if (wideDest) {
        if (used == room) {
            return false;
        }
        wchar_t wc;
        if constexpr (kWide<CharT>) {
            wc = static_cast<wchar_t>(c);
        } else {
            wc = decodeMultibyte(c);
        }
        memcpy(static_cast<wchar_t *>(dest) + used, &wc, sizeof wc);
        ++used;
        return true;
    }
    if constexpr (kWide<CharT>) {
        char bytes[MB_LEN_MAX];
        mbstate_t state{};
        const size_t len = wcrtomb(bytes, static_cast<wchar_t>(c), &state);
        if (len == static_cast<size_t>(-1)) {
            return true;
        }
        if (len > room - used) {
            return false;
        }
        memcpy(static_cast<char *>(dest) + used, bytes, len);
        used += len;
    } else {
        if (used == room) {
            return false;
        }
        static_cast<char *>(dest)[used++] = static_cast<char>(c);
    }
    return true;
}

// The wide character that starts with the byte lead: further bytes are read
// until the sequence is complete (at most the locale's longest, and 6); one
// that never completes gives '?'.
template <class CharT>
wchar_t Scanner<CharT>::decodeMultibyte(InChar lead)
{
    if (!isleadbyte(lead)) {
        return static_cast<wchar_t>(lead);
    }
    const size_t longest = MB_CUR_MAX < 6 ? MB_CUR_MAX : 6;
    char bytes[6] = {static_cast<char>(lead)};
    size_t n = 1;
    for (;;) {
        mbstate_t state{};
        wchar_t wc;
        if (mbrtowc(&wc, bytes, n, &state) <= n) {
            return wc;
        }
        if (n >= longest) {
            return L'?';
        }
        const InChar more = m_in.read();
        if (more == kEndOfInput) {
            return L'?';
        }
        bytes[n++] = static_cast<char>(more);
    }
}

// The first directive of the format, when it would store a string or
// characters: its destination is cleared.
template <class CharT>
void clearFirstDestination(bool emptyText, const CharT *format, va_list argList)
{
    if (format == nullptr) {
        return;
    }
    const CharT *f = format;
    while (*f != 0 && code(*f) != '%') {
        ++f;
    }
    if (*f == 0) {
        return;
    }
    ++f;
    const Directive d = parseDirective(f);
    if (d.suppress) {
        return;
    }
    bool invert;
    const CharT *members;
    const bool clears = d.kind() == 's' ||
                        (emptyText && (d.kind() == 'c' || (d.conv == '[' && findSetEnd(f, &invert, &members) != nullptr)));
    if (!clears) {
        return;
    }
    va_list args;
    va_copy(args, argList);
    void *const dest = va_arg(args, void *);
    const size_t size = va_arg(args, unsigned);
    va_end(args);
    const bool wide = d.wideDestination();
    if (dest != nullptr && size != 0 && size <= (wide ? BC_WIDE_MAX_LEN : BC_MAX_LEN)) {
        clearFirstElement(dest, wide);
    }
}

}  // namespace

extern "C" {

int bounded_input_s(BOUNDED_FILE_STREAM *stream, const char *format, va_list argList)
{
    return Scanner<char>(stream, argList).run(format);
}

int bounded_winput_s(BOUNDED_FILE_STREAM *stream, const wchar_t *format, va_list argList)
{
    return Scanner<wchar_t>(stream, argList).run(format);
}

void clearDestBuf(bool emptyText, const char *format, va_list argList)
{
    clearFirstDestination(emptyText, format, argList);
}

void clearwDestBuf(bool emptyText, const wchar_t *format, va_list argList)
{
    clearFirstDestination(emptyText, format, argList);
}

}  // extern "C"
