// Fuzzes vsscanf_s with any format and any text, checking that no
// destination is written past its declared size.
//
// Input: one mode byte, the format, a 0 byte, the text (up to the next 0).
// The mode byte picks the declared size, whether wide and 16-byte
// destinations are allowed, and the C or a UTF-8 locale.
//
// A scan takes one argument slot per pointer and one more per '%c', '%s' and
// '%[' size; which slots are which depends on the format. So every slot holds
// the same address, chosen so that its low 32 bits (what the engine reads for
// a size) equal the declared size. Only the bytes a destination of that size
// may take are addressable there; AddressSanitizer stops any other write.
#include "securec.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DVK_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(DVK_FUZZ_ASAN)
#define DVK_FUZZ_ASAN 1
#endif
#ifdef DVK_FUZZ_ASAN
#include <sanitizer/asan_interface.h>
#define POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define POISON(p, n) ((void)(p), (void)(n))
#define UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

constexpr size_t kMaxDirectives = 32;  // each takes at most two slots
constexpr uint64_t k4GiB = uint64_t{1} << 32;

// One page at an address that is a multiple of 4 GiB, so that base + size
// has size as its low 32 bits.
unsigned char *page()
{
    static unsigned char *const base = [] {
        const size_t pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void *const reserved = mmap(nullptr, k4GiB + pageSize, PROT_NONE,
                                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (reserved == MAP_FAILED) {
            abort();
        }
        const uintptr_t aligned = (reinterpret_cast<uintptr_t>(reserved) + k4GiB - 1) & ~(k4GiB - 1);
        auto *const p = reinterpret_cast<unsigned char *>(aligned);
        if (mprotect(p, pageSize, PROT_READ | PROT_WRITE) != 0) {
            abort();
        }
        POISON(p, pageSize);
        return p;
    }();
    return base;
}

// Narrow destinations only: without these a destination is a narrow string
// or a scalar of at most 8 bytes, so a size of 8 or more is exact.
bool widens(char c) { return c != '\0' && strchr("lwCSLqjzt", c) != nullptr; }

const unsigned kNarrowSizes[] = {8, 9, 12, 16, 31, 64, 100, 255};
const unsigned kWideSizes[] = {1, 2, 3, 4, 5, 8, 17, 64};

template <size_t... I>
int scanWithSlots(const char *text, const char *format, void *slot, std::index_sequence<I...>)
{
    return sscanf_s(text, format, ((void)I, slot)...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const uint8_t mode = data[0];
    const bool wide = (mode & 0x10) != 0;
    const unsigned declared = wide ? kWideSizes[mode & 7] : kNarrowSizes[mode & 7];
    setlocale(LC_ALL, (mode & 0x20) != 0 ? "C.UTF-8" : "C");

    const auto *const rest = reinterpret_cast<const char *>(data + 1);
    const std::string input(rest, size - 1);
    const size_t split = input.find('\0');
    std::string format = input.substr(0, split);
    const std::string text = split == std::string::npos ? std::string() : input.c_str() + split + 1;

    size_t directives = 0;
    std::string kept;
    for (const char c : format) {
        if (c == '%' && ++directives > kMaxDirectives) {
            break;
        }
        if (wide || !widens(c)) {
            kept += c;
        }
    }
    format = kept;

    // Room for a destination of the declared size, and for any scalar.
    const size_t room = wide ? std::max<size_t>(4 * declared, 16) : std::max<size_t>(declared, 8);
    unsigned char *const slot = page() + declared;
    UNPOISON(slot, room);
    scanWithSlots(text.c_str(), format.c_str(), slot, std::make_index_sequence<2 * kMaxDirectives>());
    POISON(slot, room);
    return 0;
}
