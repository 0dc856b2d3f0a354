// Test helpers: a buffer shown as text, and a buffer between inaccessible
// pages.
#ifndef DVK_BOUNDSCHECK_SECUREC_TEST_UTIL_H
#define DVK_BOUNDSCHECK_SECUREC_TEST_UTIL_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace BoundsCheckTest {

// A buffer of exactly the characters of its initial text, '.' standing for a
// zero character. Destinations are placed inside it with a capacity smaller
// than the rest of the buffer, so the characters behind the capacity act as
// a canary that Show() reveals; AddressSanitizer catches anything beyond.
template <typename Char>
class Arena {
public:
    explicit Arena(const std::string& text) : m_chars(text.size())
    {
        for (size_t i = 0; i < text.size(); ++i) {
            m_chars[i] = text[i] == '.' ? Char(0) : static_cast<Char>(static_cast<unsigned char>(text[i]));
        }
    }

    Char* At(size_t offset) { return m_chars.data() + offset; }

    std::string Show() const
    {
        std::string text;
        for (const Char c : m_chars) {
            text += c == 0 ? '.' : static_cast<char>(c);
        }
        return text;
    }

private:
    std::vector<Char> m_chars;
};

// The arena position the tables give for a null pointer.
constexpr int kNull = -1;

// A zero-terminated copy of a text in a buffer of its exact size.
template <typename Char>
std::vector<Char> Terminated(const std::string& text)
{
    std::vector<Char> chars(text.begin(), text.end());
    chars.push_back(0);
    return chars;
}

// One read-write page between two inaccessible pages: a buffer placed at
// Tail(n) ends where the back guard begins, one at Head() starts where the
// front guard ends, so any access outside faults at once.
class GuardedPage {
public:
    GuardedPage() : m_pageSize(static_cast<size_t>(sysconf(_SC_PAGESIZE)))
    {
        void* map = mmap(nullptr, 3 * m_pageSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) {
            throw std::runtime_error("mmap failed");
        }
        m_map = static_cast<unsigned char*>(map);
        if (mprotect(m_map + m_pageSize, m_pageSize, PROT_READ | PROT_WRITE) != 0) {
            munmap(m_map, 3 * m_pageSize);
            throw std::runtime_error("mprotect failed");
        }
    }
    ~GuardedPage() { munmap(m_map, 3 * m_pageSize); }
    GuardedPage(const GuardedPage&) = delete;
    GuardedPage& operator=(const GuardedPage&) = delete;

    size_t Size() const { return m_pageSize; }
    unsigned char* Head() { return m_map + m_pageSize; }
    unsigned char* Tail(size_t bytes) { return m_map + 2 * m_pageSize - bytes; }

    template <typename Char>
    Char* TailChars(size_t count)
    {
        return reinterpret_cast<Char*>(Tail(count * sizeof(Char)));
    }

private:
    size_t m_pageSize;
    unsigned char* m_map = nullptr;
};

}  // namespace BoundsCheckTest

#endif  // DVK_BOUNDSCHECK_SECUREC_TEST_UTIL_H
