// The narrow and the wide formatting engine, built from one template. Integers,
// characters, strings and pointers are converted here; floating-point values go
// through the C library's snprintf into a buffer sized for the result.
#include "securec_output.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <type_traits>

namespace {

enum Flag : unsigned {
    FLAG_SIGN = 0x1,
    FLAG_SIGN_SPACE = 0x2,
    FLAG_LEFT = 0x4,
    FLAG_LEADZERO = 0x8,
    FLAG_LONG = 0x10,
    FLAG_SHORT = 0x20,
    FLAG_SIGNED = 0x40,
    FLAG_ALTERNATE = 0x80,
    FLAG_NEGATIVE = 0x100,
    FLAG_FORCE_OCTAL = 0x200,
    FLAG_LONG_DOUBLE = 0x400,
    FLAG_WIDECHAR = 0x800,
    FLAG_LONGLONG = 0x1000,
    FLAG_CHAR = 0x2000,
    FLAG_POINTER = 0x4000,
    FLAG_I64 = 0x8000,
    FLAG_PTRDIFF = 0x10000,
    FLAG_SIZE = 0x20000,
    FLAG_INTMAX = 0x40000,
};

// Size prefixes whose integer argument keeps all 64 bits.
constexpr unsigned kFlags64 =
    FLAG_INTMAX | FLAG_I64 | FLAG_LONGLONG | FLAG_LONG | FLAG_PTRDIFF | FLAG_SIZE;

enum CharType {
    CHAR_OTHER,
    CHAR_PERCENT,
    CHAR_DOT,
    CHAR_STAR,
    CHAR_ZERO,
    CHAR_DIGIT,
    CHAR_FLAG,
    CHAR_SIZE,
    CHAR_TYPE,
};

enum FmtState {
    STAT_NORMAL,
    STAT_PERCENT,
    STAT_FLAG,
    STAT_WIDTH,
    STAT_DOT,
    STAT_PRECIS,
    STAT_SIZE,
    STAT_TYPE,
    STAT_INVALID,
};
constexpr int kStateCount = 9;

// Byte i: low 4 bits are the CharType of character ' ' + i; high 4 bits of
// byte (class * kStateCount + state) are the state that character leads to.
const unsigned char bounded__lookuptable_s[91] = {
    0x06, 0x80, 0x80, 0x86, 0x80, 0x81, 0x80, 0x00, 0x00, 0x10, 0x03, 0x86, 0x80, 0x86,
    0x82, 0x80, 0x14, 0x05, 0x05, 0x45, 0x45, 0x45, 0x85, 0x85, 0x85, 0x05, 0x00, 0x00,
    0x30, 0x30, 0x80, 0x50, 0x80, 0x80, 0x00, 0x08, 0x00, 0x28, 0x28, 0x38, 0x50, 0x57,
    0x80, 0x00, 0x07, 0x00, 0x37, 0x30, 0x30, 0x50, 0x50, 0x88, 0x00, 0x00, 0x00, 0x20,
    0x28, 0x20, 0x87, 0x80, 0x80, 0x00, 0x00, 0x00, 0x60, 0x60, 0x60, 0x68, 0x68, 0x68,
    0x08, 0x08, 0x07, 0x78, 0x77, 0x70, 0x77, 0x70, 0x70, 0x08, 0x08, 0x77, 0x00, 0x08,
    0x77, 0x08, 0x00, 0x07, 0x08, 0x00, 0x57,
};

constexpr int kBufferSize = 512;    // integer texts, converted characters, short float texts
constexpr int kMaxPrecision = 512;  // an integer precision above this is taken as this
constexpr int kMaxBeforeDigit = 21474836;  // a larger width or precision cannot take a digit
// Float buffers hold precision + this many characters.
constexpr int kDoubleExtra = 349;
constexpr int kLongDoubleExtra = 4972;

const char kNullString[] = "(null)";
const wchar_t kWideNullString[] = L"(null)";
const char kNilPointer[] = "(nil)";
const char kUpperDigits[] = "0123456789ABCDEFX";  // the 17th is the hex prefix letter
const char kLowerDigits[] = "0123456789abcdefx";

template <class CharT>
FmtState nextState(CharT ch, FmtState state)
{
    int type = CHAR_OTHER;
    if (ch >= ' ' && ch <= 'z') {
        type = bounded__lookuptable_s[ch - ' '] & 0xF;
    }
    return static_cast<FmtState>(bounded__lookuptable_s[type * kStateCount + state] >> 4);
}

inline const char *findPercent(const char *s) { return strchrnul(s, '%'); }
inline const wchar_t *findPercent(const wchar_t *s) { return wcschrnul(s, L'%'); }

// Takes room for up to n characters from the stream and says where to store
// them and how many fit. When not all fit, _cnt is charged for one more
// character than was stored and so stays negative.
struct Claim {
    char *at;
    int fit;
    bool all;
};

template <class CharT>
Claim claim(BOUNDED_XPRINTF_STREAM *stream, int n)
{
    constexpr int kSize = sizeof(CharT);
    char *const at = stream->_ptr;
    if (stream->_cnt / kSize >= n) {
        stream->_cnt -= n * kSize;
        stream->_ptr += n * kSize;
        return {at, n, true};
    }
    const int fit = stream->_cnt > 0 ? stream->_cnt / kSize : 0;
    stream->_ptr += fit * kSize;
    if (stream->_cnt >= 0) {
        stream->_cnt -= (fit + 1) * kSize;
    }
    return {at, fit, false};
}

template <class CharT>
bool streamWrite(BOUNDED_XPRINTF_STREAM *stream, const CharT *text, int n)
{
    const Claim c = claim<CharT>(stream, n);
    if (c.fit > 0) {
        memcpy(c.at, text, static_cast<size_t>(c.fit) * sizeof(CharT));
    }
    return c.all;
}

template <class CharT>
bool streamFill(BOUNDED_XPRINTF_STREAM *stream, CharT ch, int n)
{
    const Claim c = claim<CharT>(stream, n);
    if constexpr (sizeof(CharT) == 1) {
        if (c.fit > 0) {
            memset(c.at, ch, static_cast<size_t>(c.fit));
        }
    } else {
        for (int i = 0; i < c.fit; ++i) {
            memcpy(c.at + static_cast<size_t>(i) * sizeof(CharT), &ch, sizeof(CharT));
        }
    }
    return c.all;
}

// Adds n to a write count when all n characters fitted; else marks it failed.
void account(bool all, int n, int *written) { *written = all ? *written + n : -1; }

// The stream together with the count of characters written so far, which
// becomes -1 for good after the first failed write.
template <class CharT>
class Output {
public:
    explicit Output(BOUNDED_XPRINTF_STREAM *stream) : m_stream(stream) {}

    bool failed() const { return m_charsOut < 0; }
    int charsOut() const { return m_charsOut; }

    void write(const CharT *text, int n)
    {
        if (!failed()) {
            account(streamWrite(m_stream, text, n), n, &m_charsOut);
        }
    }

    void fill(CharT ch, int n)
    {
        if (n > 0 && !failed()) {
            account(streamFill(m_stream, ch, n), n, &m_charsOut);
        }
    }

    // Narrow text in the wide engine becomes wide one multibyte character at a time.
    void writeNarrow(const char *text, int n)
    {
        if constexpr (std::is_same_v<CharT, char>) {
            write(text, n);
        } else {
            mbstate_t state{};
            size_t left = static_cast<size_t>(n);
            while (left > 0 && !failed()) {
                wchar_t wc;
                const size_t used = mbrtowc(&wc, text, left, &state);
                if (used == 0 || used > left) {  // a null byte, or an invalid or cut character
                    m_charsOut = -1;
                    return;
                }
                write(&wc, 1);
                text += used;
                left -= used;
            }
        }
    }

    // Wide text in the narrow engine becomes multibyte one character at a time.
    void writeWide(const wchar_t *text, int n)
    {
        if constexpr (std::is_same_v<CharT, wchar_t>) {
            write(text, n);
        } else {
            mbstate_t state{};
            for (int i = 0; i < n && !failed(); ++i) {
                char mb[MB_LEN_MAX];
                const size_t len = wcrtomb(mb, text[i], &state);
                if (len == 0 || len == static_cast<size_t>(-1)) {
                    m_charsOut = -1;
                    return;
                }
                write(mb, static_cast<int>(len));
            }
        }
    }

private:
    BOUNDED_XPRINTF_STREAM *const m_stream;
    int m_charsOut = 0;
};

// Reads the values through the engine's own argument-list parameter (a
// pointer on x86-64, a local copy where va_list is a record). Copying the
// list instead would cost a stalled load right after the caller's va_start.
using ArgList = std::decay_t<va_list>;

class Arguments {
public:
    explicit Arguments(ArgList &list) : m_list(list) {}

    template <class T>
    T next()
    {
        return va_arg(m_list, T);
    }

private:
    ArgList &m_list;
};

// What one conversion prints: narrow or wide characters.
struct Text {
    const char *narrow = nullptr;
    const wchar_t *wide = nullptr;
    int len = 0;
};

struct FreeDeleter {
    void operator()(char *p) const { free(p); }
};

// "00" to "99": decimal digits are made two at a time, which halves the
// chain of dependent divisions.
struct DigitPairs {
    char text[200];
    constexpr DigitPairs() : text()
    {
        for (int i = 0; i < 100; ++i) {
            text[2 * i] = static_cast<char>('0' + i / 10);
            text[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
};
constexpr DigitPairs kDigitPairs;

template <class Unsigned>
char *decimalDigits(Unsigned value, char *p)
{
    while (value >= 100) {
        p -= 2;
        memcpy(p, &kDigitPairs.text[2 * (value % 100)], 2);
        value /= 100;
    }
    if (value >= 10) {
        p -= 2;
        memcpy(p, &kDigitPairs.text[2 * value], 2);
    } else if (value != 0) {
        *--p = static_cast<char>('0' + value);
    }
    return p;
}

// Digits of value in the given radix, written backwards so that they end at
// end; a zero value gives no digits.
char *formatDigits(uint64_t value, unsigned radix, const char *digits, char *end)
{
    if (radix == 10) {
        // 32-bit division is much cheaper
        return value <= UINT32_MAX ? decimalDigits(static_cast<uint32_t>(value), end)
                                   : decimalDigits(value, end);
    }
    char *p = end;
    const unsigned shift = radix == 16 ? 4 : 3;
    for (; value != 0; value >>= shift) {
        *--p = digits[value & (radix - 1)];
    }
    return p;
}

template <class CharT>
class Engine {
public:
    Engine(BOUNDED_XPRINTF_STREAM *stream, ArgList &argList) : m_out(stream), m_args(argList) {}

    int run(const CharT *format);

private:
    static constexpr bool kWide = std::is_same_v<CharT, wchar_t>;

    // The fields of one conversion specification, reset at every '%'.
    struct Spec {
        unsigned flags = 0;
        int width = 0;
        int precision = -1;  // -1: not given
    };

    void parseFlag(CharT ch);
    bool parseWidth(CharT ch, FmtState before);
    bool parsePrecision(CharT ch);
    bool parseSize(CharT ch, const CharT *&format);
    void convert(CharT type);
    bool convertChar(char *buffer, wchar_t *wide, Text &text);
    void convertString(Text &text);
    void convertInteger(CharT type, char *buffer, Text &text, CharT *prefix, int &prefixLen);
    bool convertFloat(CharT type, char *buffer, std::unique_ptr<char, FreeDeleter> &heap,
                      Text &text);
    void emit(const Text &text, const CharT *prefix, int prefixLen);

    Output<CharT> m_out;
    Arguments m_args;
    Spec m_spec;
};

template <class CharT>
int Engine<CharT>::run(const CharT *format)
{
    FmtState state = STAT_NORMAL;
    while (!m_out.failed() && *format != 0) {
        const CharT ch = *format;
        if ((state == STAT_NORMAL || state == STAT_TYPE) && ch != '%') {
            // Outside a specification everything up to the next '%' is plain text.
            const CharT *const end = findPercent(format);
            m_out.write(format, static_cast<int>(end - format));
            format = end;
            state = STAT_NORMAL;
            continue;
        }
        ++format;
        const FmtState before = state;
        state = nextState(ch, state);
        switch (state) {
            case STAT_NORMAL:  // the second '%' of "%%"
                m_out.write(&ch, 1);
                break;
            case STAT_PERCENT:
                m_spec = Spec();
                break;
            case STAT_FLAG:
                parseFlag(ch);
                break;
            case STAT_WIDTH:
                if (!parseWidth(ch, before)) {
                    return -1;
                }
                break;
            case STAT_DOT:
                m_spec.precision = 0;
                break;
            case STAT_PRECIS:
                if (!parsePrecision(ch)) {
                    return -1;
                }
                break;
            case STAT_SIZE:
                if (!parseSize(ch, format)) {
                    // An 'I' that starts no size prefix is printed as text and
                    // the specification before it is dropped.
                    state = STAT_NORMAL;
                    m_out.write(&ch, 1);
                }
                break;
            case STAT_TYPE:
                convert(ch);
                break;
            case STAT_INVALID:
                return -1;
        }
    }
    if (state != STAT_NORMAL && state != STAT_TYPE) {
        return -1;  // the format ended inside a specification
    }
    return m_out.charsOut();
}

template <class CharT>
void Engine<CharT>::parseFlag(CharT ch)
{
    switch (ch) {
        case ' ': m_spec.flags |= FLAG_SIGN_SPACE; break;
        case '#': m_spec.flags |= FLAG_ALTERNATE; break;
        case '+': m_spec.flags |= FLAG_SIGN; break;
        case '-': m_spec.flags |= FLAG_LEFT; break;
        case '0': m_spec.flags |= FLAG_LEADZERO; break;
        default: break;
    }
}

template <class CharT>
bool Engine<CharT>::parseWidth(CharT ch, FmtState before)
{
    if (ch == '*') {
        const int width = m_args.template next<int>();
        if (width < 0) {
            m_spec.flags |= FLAG_LEFT;
            m_spec.width = width == INT_MIN ? INT_MAX : -width;
        } else {
            m_spec.width = width;
        }
        return true;
    }
    if (before != STAT_WIDTH) {
        m_spec.width = 0;  // digits after a flag start the width anew
    }
    if (m_spec.width > kMaxBeforeDigit) {
        return false;
    }
    m_spec.width = m_spec.width * 10 + (ch - '0');
    return true;
}

template <class CharT>
bool Engine<CharT>::parsePrecision(CharT ch)
{
    if (ch == '*') {
        const int precision = m_args.template next<int>();
        m_spec.precision = precision < 0 ? -1 : precision;
        return true;
    }
    if (m_spec.precision < 0) {
        m_spec.precision = 0;  // digits after a negative '*' precision
    }
    if (m_spec.precision > kMaxBeforeDigit) {
        return false;
    }
    m_spec.precision = m_spec.precision * 10 + (ch - '0');
    return true;
}

template <class CharT>
bool Engine<CharT>::parseSize(CharT ch, const CharT *&format)
{
    unsigned &flags = m_spec.flags;
    switch (ch) {
        case 'l':
            if (*format == 'l') {
                ++format;
                flags |= FLAG_LONGLONG;
            } else {
                flags |= FLAG_LONG;
            }
            break;
        case 'h':
            // "hh": the first 'h' marks char, the second one, read next, short.
            flags |= *format == 'h' ? FLAG_CHAR : FLAG_SHORT;
            break;
        case 'L':
        case 'q': flags |= FLAG_LONG_DOUBLE | FLAG_LONGLONG; break;
        case 'j': flags |= FLAG_INTMAX; break;
        case 't': flags |= FLAG_PTRDIFF; break;
        case 'z': flags |= FLAG_SIZE; break;
        case 'w': flags |= FLAG_WIDECHAR; break;
        case 'I':
            flags |= FLAG_I64;
            if (format[0] == '6' && format[1] == '4') {
                format += 2;
            } else if (format[0] == '3' && format[1] == '2') {
                format += 2;
                flags &= ~FLAG_I64;
            } else {
                switch (format[0]) {
                    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': break;
                    default: return false;
                }
            }
            break;
        default:  // 'N' and 'Z' change nothing
            break;
    }
    return true;
}

template <class CharT>
void Engine<CharT>::convert(CharT type)
{
    char buffer[kBufferSize];
    wchar_t wide = 0;
    std::unique_ptr<char, FreeDeleter> heap;  // a float text too long for buffer
    Text text;
    CharT prefix[2] = {};
    int prefixLen = 0;
    bool output = true;
    unsigned &flags = m_spec.flags;

    switch (type) {
        case 'C':
        case 'S':
            // Capital letters take the other engine's width unless a size says otherwise.
            if ((flags & (FLAG_SHORT | FLAG_LONG | FLAG_WIDECHAR)) == 0) {
                flags |= kWide ? FLAG_SHORT : FLAG_WIDECHAR;
            }
            if (type == 'C') {
                output = convertChar(buffer, &wide, text);
            } else {
                convertString(text);
            }
            break;
        case 'c':
            output = convertChar(buffer, &wide, text);
            break;
        case 's':
            convertString(text);
            break;
        case 'e': case 'f': case 'g': case 'E': case 'F': case 'G':
            output = convertFloat(type, buffer, heap, text);
            break;
        default:  // d i u o x X p: nothing else reaches this state
            convertInteger(type, buffer, text, prefix, prefixLen);
            break;
    }
    if (output) {
        emit(text, prefix, prefixLen);
    }
}

// %c: the character as text; false when it cannot be converted.
template <class CharT>
bool Engine<CharT>::convertChar(char *buffer, wchar_t *wide, Text &text)
{
    m_spec.flags &= ~FLAG_LEADZERO;
    mbstate_t state{};
    if constexpr (kWide) {
        if (m_spec.flags & FLAG_SHORT) {
            const char byte = static_cast<char>(m_args.template next<int>());
            if (mbrtowc(wide, &byte, 1, &state) > 1) {  // (size_t)-1 or -2
                return false;
            }
        } else {
            *wide = static_cast<wchar_t>(m_args.template next<wint_t>());
        }
        text.wide = wide;
        text.len = 1;
    } else {
        if (m_spec.flags & (FLAG_WIDECHAR | FLAG_LONG)) {
            const size_t len = wcrtomb(buffer, static_cast<wchar_t>(m_args.template next<wint_t>()),
                                       &state);
            if (len == static_cast<size_t>(-1)) {
                return false;
            }
            text.len = static_cast<int>(len);
        } else {
            buffer[0] = static_cast<char>(m_args.template next<int>());
            text.len = 1;
        }
        text.narrow = buffer;
    }
    return true;
}

// %s: up to precision characters of a narrow or a wide string.
template <class CharT>
void Engine<CharT>::convertString(Text &text)
{
    m_spec.flags &= ~FLAG_LEADZERO;
    const size_t limit = m_spec.precision < 0 ? INT_MAX : static_cast<size_t>(m_spec.precision);
    // The wide engine reads wide strings only with 'l'; the narrow one with 'l' or 'w'.
    const bool wideArgument = kWide ? (m_spec.flags & FLAG_LONG) != 0
                                    : (m_spec.flags & (FLAG_WIDECHAR | FLAG_LONG)) != 0;
    if (wideArgument) {
        const wchar_t *s = m_args.template next<const wchar_t *>();
        text.wide = s != nullptr ? s : kWideNullString;
        text.len = static_cast<int>(wcsnlen(text.wide, limit));
    } else {
        const char *s = m_args.template next<const char *>();
        text.narrow = s != nullptr ? s : kNullString;
        text.len = static_cast<int>(strnlen(text.narrow, limit));
    }
}

// d i u o x X p.
template <class CharT>
void Engine<CharT>::convertInteger(CharT type, char *buffer, Text &text, CharT *prefix,
                                   int &prefixLen)
{
    unsigned &flags = m_spec.flags;
    unsigned radix = 10;
    const char *digits = kLowerDigits;
    switch (type) {
        case 'd':
        case 'i': flags |= FLAG_SIGNED; break;
        case 'o':
            radix = 8;
            if (flags & FLAG_ALTERNATE) {
                flags |= FLAG_FORCE_OCTAL;
            }
            break;
        case 'p':
            flags |= FLAG_POINTER | FLAG_ALTERNATE | FLAG_I64;
            m_spec.precision = 0;
            radix = 16;
            break;
        case 'x': radix = 16; break;
        case 'X':
            radix = 16;
            digits = kUpperDigits;
            break;
        default: break;  // 'u'
    }
    if (radix == 16 && (flags & FLAG_ALTERNATE)) {
        prefix[0] = '0';
        prefix[1] = digits[16];
        prefixLen = 2;
    }

    const bool isSigned = (flags & FLAG_SIGNED) != 0;
    int64_t value;
    if (flags & FLAG_POINTER) {
        value = static_cast<int64_t>(reinterpret_cast<uintptr_t>(m_args.template next<void *>()));
    } else if (flags & (FLAG_I64 | FLAG_LONGLONG | FLAG_LONG)) {
        value = m_args.template next<long long>();
    } else if (flags & FLAG_CHAR) {
        const int v = m_args.template next<int>();
        value = isSigned ? static_cast<signed char>(v) : static_cast<unsigned char>(v);
    } else if (flags & FLAG_SHORT) {
        const int v = m_args.template next<int>();
        value = isSigned ? static_cast<short>(v) : static_cast<unsigned short>(v);
    } else if (flags & (FLAG_PTRDIFF | FLAG_SIZE | FLAG_INTMAX)) {
        value = m_args.template next<long long>();
    } else {
        const int v = m_args.template next<int>();
        value = isSigned ? v : static_cast<int64_t>(static_cast<unsigned>(v));
    }
    uint64_t magnitude = static_cast<uint64_t>(value);
    if (isSigned && value < 0) {
        magnitude = 0 - magnitude;
        flags |= FLAG_NEGATIVE;
    }
    if ((flags & kFlags64) == 0) {
        magnitude &= 0xFFFFFFFFu;
    }

    int precision = m_spec.precision;
    if (precision < 0) {
        precision = 1;
    } else {
        if ((flags & FLAG_POINTER) == 0) {
            flags &= ~FLAG_LEADZERO;
        }
        if (precision > kMaxPrecision) {
            precision = kMaxPrecision;
        }
    }
    if (magnitude == 0) {
        prefixLen = 0;
    }

    char *const end = buffer + kBufferSize;
    char *p = formatDigits(magnitude, radix, digits, end);
    while (end - p < precision) {
        *--p = '0';
    }
    if ((flags & FLAG_FORCE_OCTAL) && (p == end || *p != '0')) {
        *--p = '0';  // cannot overflow: a 512-digit text already begins with '0'
    }
    text.narrow = p;
    text.len = static_cast<int>(end - p);

    if (isSigned) {
        if (flags & FLAG_NEGATIVE) {
            prefix[0] = '-';
            prefixLen = 1;
        } else if (flags & FLAG_SIGN) {
            prefix[0] = '+';
            prefixLen = 1;
        } else if (flags & FLAG_SIGN_SPACE) {
            prefix[0] = ' ';
            prefixLen = 1;
        }
    }
    if ((flags & FLAG_POINTER) && text.len == 0) {
        flags &= ~FLAG_LEADZERO;
        text.narrow = kNilPointer;
        text.len = sizeof(kNilPointer) - 1;
    }
}

// e f g E F G through the C library, which applies flags, width and precision
// itself. The buffer is sized for the larger of the precision's worst case and
// the width, so a wide field never outgrows it. False when nothing is printed.
template <class CharT>
bool Engine<CharT>::convertFloat(CharT type, char *buffer,
                                 std::unique_ptr<char, FreeDeleter> &heap, Text &text)
{
    unsigned &flags = m_spec.flags;
    const bool longDouble = (flags & FLAG_LONG_DOUBLE) != 0;
    long double longValue = 0;
    double value = 0;
    if (longDouble) {
        longValue = m_args.template next<long double>();
    } else {
        value = m_args.template next<double>();
    }

    int sizing = m_spec.precision < 0 ? 6 : m_spec.precision;
    if (sizing == 0 && (type == 'g' || type == 'G')) {
        sizing = 1;
    }
    const int extra = longDouble ? kLongDoubleExtra : kDoubleExtra;
    if (sizing > INT_MAX - extra) {
        return false;
    }
    int bufferSize = sizing + extra;
    if (m_spec.width > bufferSize) {
        bufferSize = m_spec.width;
    }
    char *out = buffer;
    size_t capacity = kBufferSize;
    if (bufferSize >= kBufferSize) {
        capacity = static_cast<size_t>(bufferSize) + 2;
        heap.reset(static_cast<char *>(malloc(capacity)));
        if (!heap) {
            return false;
        }
        out = heap.get();
    }

    // The specification is rebuilt from what was parsed, with width and
    // precision as arguments: the C library never sees a size prefix it reads
    // differently ("ll", "I64") and a left-aligned '*' width stays left-aligned.
    char spec[16];
    char *s = spec;
    *s++ = '%';
    if (flags & FLAG_LEFT) *s++ = '-';
    if (flags & FLAG_SIGN) *s++ = '+';
    if (flags & FLAG_SIGN_SPACE) *s++ = ' ';
    if (flags & FLAG_ALTERNATE) *s++ = '#';
    if (flags & FLAG_LEADZERO) *s++ = '0';
    *s++ = '*';
    *s++ = '.';
    *s++ = '*';
    if (longDouble) *s++ = 'L';
    *s++ = static_cast<char>(type);
    *s = '\0';

    const int len = longDouble ? snprintf(out, capacity, spec, m_spec.width, m_spec.precision, longValue)
                               : snprintf(out, capacity, spec, m_spec.width, m_spec.precision, value);
    if (len < 0 || len > bufferSize) {
        return false;
    }
    text.narrow = out;
    text.len = len;
    flags = 0;  // sign and padding are in the text already
    m_spec.width = 0;
    return true;
}

// Padding, prefix and text of one conversion.
template <class CharT>
void Engine<CharT>::emit(const Text &text, const CharT *prefix, int prefixLen)
{
    const unsigned flags = m_spec.flags;
    const int padding = m_spec.width - text.len - prefixLen;
    if ((flags & (FLAG_LEFT | FLAG_LEADZERO)) == 0) {
        m_out.fill(' ', padding);
    }
    m_out.write(prefix, prefixLen);
    if ((flags & (FLAG_LEFT | FLAG_LEADZERO)) == FLAG_LEADZERO) {
        m_out.fill('0', padding);
    }
    if (text.wide != nullptr) {
        m_out.writeWide(text.wide, text.len);
    } else {
        m_out.writeNarrow(text.narrow, text.len);
    }
    if (flags & FLAG_LEFT) {
        m_out.fill(' ', padding);
    }
}

}  // namespace

extern "C" {

int bounded_output_s(BOUNDED_XPRINTF_STREAM *stream, const char *format, va_list argList)
{
    return Engine<char>(stream, argList).run(format);
}

int bounded_woutput_s(BOUNDED_XPRINTF_STREAM *stream, const wchar_t *format, va_list argList)
{
    return Engine<wchar_t>(stream, argList).run(format);
}

void write_char_a(char ch, BOUNDED_XPRINTF_STREAM *stream, int *pnumwritten)
{
    account(streamFill(stream, ch, 1), 1, pnumwritten);
}

void write_multi_char_a(char ch, int num, BOUNDED_XPRINTF_STREAM *stream, int *pnumwritten)
{
    if (num > 0) {
        account(streamFill(stream, ch, num), num, pnumwritten);
    }
}

void write_string_a(const char *string, int len, BOUNDED_XPRINTF_STREAM *stream, int *pnumwritten)
{
    if (len > 0) {
        account(streamWrite(stream, string, len), len, pnumwritten);
    }
}

}  // extern "C"
