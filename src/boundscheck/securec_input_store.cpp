// Stores of the scanning engines.
#include "securec_input_store.h"

#include "securec.h"

#include <cstdlib>
#include <cstring>

namespace BoundsCheck {

namespace {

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

}  // namespace

FloatText::~FloatText()
{
    if (m_heap) {
        memset_s(m_data, m_size, 0, m_size);
        free(m_data);
    }
    if (m_touched) {
        memset_s(m_stack, sizeof m_stack, 0, sizeof m_stack);
    }
}

void FloatText::push(char c)
{
    if (m_failed) {
        return;
    }
    m_data[m_used++] = c;
    m_failed = __check_float_string(m_used, &m_size, &m_data, &m_heap) == 0;
}

void _safecrt_fassign(int flag, void *dest, const char *text, int64_t decimalPoint)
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

void clearFirstElement(void *dest, bool wide)
{
    if (wide) {
        const wchar_t zero = 0;
        memcpy(dest, &zero, sizeof zero);
    } else {
        *static_cast<char *>(dest) = '\0';
    }
}

}  // namespace BoundsCheck
