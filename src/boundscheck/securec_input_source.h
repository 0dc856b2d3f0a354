// The character source of the scanning engines: reads and pushes back
// characters of a text, a file or standard input through a
// BOUNDED_FILE_STREAM, and puts a file back just after what the scan consumed
// when the scan ends.
#ifndef DVK_BOUNDSCHECK_SECUREC_INPUT_SOURCE_H
#define DVK_BOUNDSCHECK_SECUREC_INPUT_SOURCE_H

#include "securec_input.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <new>
#include <type_traits>

namespace BoundsCheck {

// A character read: 0..255 from a narrow source, the whole 32-bit unit from a
// wide one, or kEndOfInput.
using InChar = int64_t;
constexpr InChar kEndOfInput = -1;

template <class CharT>
class InputSource {
public:
    explicit InputSource(BOUNDED_FILE_STREAM *stream) : m_s(stream) {}
    ~InputSource() { finishFile(); }
    InputSource(const InputSource &) = delete;
    InputSource &operator=(const InputSource &) = delete;

    InChar read()
    {
        const InChar c = next();
        m_last = c;
        if (c != kEndOfInput) {
            ++m_consumed;
        }
        return c;
    }

    // Pushes back the character just read; the end of input is never pushed back.
    void unget(InChar c)
    {
        if (c == kEndOfInput) {
            return;
        }
        --m_consumed;
        if (m_s->_flag & BOUNDED_FROM_STDIN) {
            // One character; a second push-back replaces the first.
            m_s->lastChar = static_cast<unsigned>(c);
            m_s->fUnget = 1;
            return;
        }
        if (m_s->_ptr > m_s->_base) {
            m_s->_ptr -= kUnit;
            m_s->_cnt += kUnit;
        }
        // Counted even when the block no longer holds the character (two
        // push-backs across a block boundary), so that the file is still put
        // back exactly after what was consumed.
        if (m_s->_flag & BOUNDED_FROM_FILE) {
            m_s->fileRealRead -= kUnit;
        }
    }

    // Reads until a character that is not white space, and returns it.
    InChar skipSpace()
    {
        InChar c;
        do {
            c = read();
        } while (c != kEndOfInput && isInputSpace(c));
        return c;
    }

    // True when the last character read was the end of the input.
    bool atEnd() const { return m_last == kEndOfInput; }

    // Characters read minus characters pushed back.
    int64_t consumed() const { return m_consumed; }
    // A multibyte character matched as a literal counts as one character.
    void uncount(int64_t n) { m_consumed -= n; }

    static bool isInputSpace(InChar c)
    {
        if constexpr (std::is_same_v<CharT, char>) {
            return isspace(static_cast<unsigned char>(c)) != 0;
        } else {
            return iswspace(static_cast<wint_t>(c)) != 0;
        }
    }

private:
    static constexpr int kUnit = sizeof(CharT) == 1 ? 1 : 4;  // bytes per character
    static constexpr size_t kBlockSize = 1024;

    InChar next()
    {
        if (m_s->_flag & BOUNDED_FROM_STDIN) {
            if (m_s->fUnget) {
                m_s->fUnget = 0;
                return m_s->lastChar;
            }
            InChar c;
            if constexpr (std::is_same_v<CharT, char>) {
                const int got = fgetc(m_s->pf);
                c = got == EOF ? kEndOfInput : got;
            } else {
                const wint_t got = fgetwc(m_s->pf);
                c = got == WEOF ? kEndOfInput : static_cast<InChar>(got);
            }
            m_s->lastChar = static_cast<unsigned>(c);
            return c;
        }
        if ((m_s->_flag & BOUNDED_FROM_FILE) && m_s->_cnt == 0 && !loadBlock()) {
            return kEndOfInput;
        }
        if (m_s->_cnt < kUnit) {
            return kEndOfInput;  // the text is used up, or a file ends inside a wide unit
        }
        InChar c;
        if constexpr (std::is_same_v<CharT, char>) {
            c = static_cast<unsigned char>(*m_s->_ptr);
        } else {
            uint32_t unit;
            memcpy(&unit, m_s->_ptr, sizeof unit);
            c = unit;
        }
        m_s->_ptr += kUnit;
        m_s->_cnt -= kUnit;
        if (m_s->_flag & BOUNDED_FROM_FILE) {
            m_s->fileRealRead += kUnit;
        }
        return c;
    }

    // Reads the next block of a file source; false at the end of the file or
    // without memory for the block.
    bool loadBlock()
    {
        if (!m_block) {
            m_block.reset(new (std::nothrow) char[kBlockSize + 1]);
            if (!m_block) {
                return false;
            }
        }
        const bool first = (m_s->_flag & BOUNDED_BLOCK_LOADED) == 0;
        if (first) {
            m_s->oriFilePos = ftell(m_s->pf);
        }
        char *const block = m_block.get();
        size_t got = fread(block, 1, kBlockSize, m_s->pf);
        if (got == 0) {
            return false;
        }
        m_s->_flag |= BOUNDED_BLOCK_LOADED;
        m_s->_base = block;
        m_s->_ptr = block;
        size_t skip = 0;
        if (first) {
            skip = byteOrderMark(block, got);
        }
        m_s->_ptr += skip;
        m_s->_cnt = static_cast<int>(got - skip);
        m_s->fileRealRead += static_cast<long>(skip);
        return true;
    }

    // The length of a byte-order mark at the start of the call's first block:
    // UTF-8 for narrow input. Wide input drops a UTF-16 mark of 2 bytes by
    // moving the rest to the front, and refills the block to whole 4-byte units.
    size_t byteOrderMark(char *block, size_t &got)
    {
        const auto *b = reinterpret_cast<const unsigned char *>(block);
        if constexpr (std::is_same_v<CharT, char>) {
            return got > 2 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF ? 3 : 0;
        } else {
            if (got <= 1 || !((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
                return 0;
            }
            memmove(block, block + 2, got - 2);
            got -= 2;
            if (got % 4 != 0) {
                got += fread(block + got, 1, 2, m_s->pf);
            }
            m_s->fileRealRead += 2;
            return 0;
        }
    }

    // Leaves the file just after the last character consumed, unless the
    // whole file was consumed; then releases the block.
    void finishFile()
    {
        if (!m_block) {
            return;
        }
        const bool usedUp = m_s->_cnt == 0 && feof(m_s->pf);
        if (!usedUp && fseek(m_s->pf, m_s->oriFilePos, SEEK_SET) == 0 && m_s->fileRealRead > 0) {
            fseek(m_s->pf, m_s->oriFilePos + m_s->fileRealRead, SEEK_SET);
        }
        m_s->_base = nullptr;
        m_s->_ptr = nullptr;
    }

    BOUNDED_FILE_STREAM *const m_s;
    std::unique_ptr<char[]> m_block;  // file sources: the block buffer
    InChar m_last = 0;
    int64_t m_consumed = 0;
};

}  // namespace BoundsCheck

#endif  // DVK_BOUNDSCHECK_SECUREC_INPUT_SOURCE_H
