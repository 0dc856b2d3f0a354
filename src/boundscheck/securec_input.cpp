// The narrow and the wide scanning engine, built from one template. Integers
// are converted here into a 64-bit accumulator with an overflow flag;
// floating-point texts are collected here and converted by the C library.
// The format syntax is in securec_input_format.h, the character sources in
// securec_input_source.h and the stores in securec_input_store.h.
#include "securec_input.h"
#include "securec_input_format.h"
#include "securec_input_source.h"
#include "securec_input_store.h"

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

using namespace BoundsCheck;

// The engine reads the values through its own argument-list parameter, as the
// print engines do.
using ArgList = std::decay_t<va_list>;

template <class CharT>
constexpr bool kWide = std::is_same_v<CharT, wchar_t>;

inline bool isleadbyte(InChar c) { return (c & 0x80) != 0; }

inline bool isDecimal(InChar c) { return c >= '0' && c <= '9'; }

inline bool isHex(InChar c) { return isDecimal(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// A hexadecimal digit as a character whose distance from '0' is its value.
inline InChar _hextodec(InChar c) { return isDecimal(c) ? c : (c & ~0x20) - 7; }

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
        if (!m_limited) {
            return true;
        }
        m_left -= n;
        return m_left >= 1;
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
