// What the scanning engines store: integers by destination size, floating
// values from their collected text, and the cleared first element of a
// destination whose field was refused.
#ifndef DVK_BOUNDSCHECK_SECUREC_INPUT_STORE_H
#define DVK_BOUNDSCHECK_SECUREC_INPUT_STORE_H

#include <cstddef>
#include <cstdint>

namespace BoundsCheck {

// The text of one floating-point field, collected for the C library's
// conversion: on the stack while short, then on the heap, growing by
// doubling. Every buffer it used is wiped.
class FloatText {
public:
    FloatText() = default;
    FloatText(const FloatText &) = delete;
    FloatText &operator=(const FloatText &) = delete;
    ~FloatText();

    // Starts the text of a new field.
    void clear()
    {
        m_used = 0;
        m_touched = true;
    }

    // A character of the field; after a failed growth the text is refused.
    void push(char c);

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
void _safecrt_fassign(int flag, void *dest, const char *text, int64_t decimalPoint);

// The value an integer conversion stores from the magnitude n (modulo 2^64),
// the overflow flag and the sign, into a destination of the given bytes and
// signedness: 64-bit destinations saturate; int, short and char keep the low
// bits of a value that fits 64 bits.
uint64_t integerValue(uint64_t n, bool overflow, bool negative, bool isSigned, int bytes);

// Stores the low bytes (8, 4, 2 or 1) of value; the destination needs no
// alignment.
void storeInteger(void *dest, int bytes, uint64_t value);

// Sets the first element (a char, or a wchar_t when wide) of a destination to
// 0: a refused field must not leave an old string behind.
void clearFirstElement(void *dest, bool wide);

}  // namespace BoundsCheck

#endif  // DVK_BOUNDSCHECK_SECUREC_INPUT_STORE_H
