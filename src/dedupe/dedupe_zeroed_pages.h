// Tables and buffers of the object cache's pooled objects in pages of their
// own that read as zeros and cost neither time nor resident memory until
// they are first written: the pools are built whole when the engine starts,
// and a process uses few of their items (the default pools come to about
// 630 MB, which filling with zeros took seconds of CPU at every start).
#ifndef DVK_DEDUPE_DEDUPE_ZEROED_PAGES_H
#define DVK_DEDUPE_DEDUPE_ZEROED_PAGES_H

#include <sys/mman.h>

#include <cstddef>
#include <memory>
#include <type_traits>

namespace Dedupe {

template <class T>
struct UnmapPages {
    size_t count = 0;
    void operator()(T* pages) const
    {
        munmap(pages, count * sizeof(T));
    }
};

template <class T>
using ZeroedPages = std::unique_ptr<T[], UnmapPages<T>>;

// `count` elements whose bytes are all zero, which must be what a value-
// initialised T holds; null, without throwing, when no memory can be had.
template <class T>
ZeroedPages<T> NewZeroedPages(size_t count)
{
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "the elements come to life in zeroed memory and are never destroyed one by one");
    // An anonymous mapping: the system hands out a zeroed page when one is
    // first touched, never before. None for no elements (EINVAL).
    void* pages = mmap(nullptr, count * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) {
        return ZeroedPages<T>(nullptr, UnmapPages<T>{});
    }
    return ZeroedPages<T>(static_cast<T*>(pages), UnmapPages<T>{count});
}

}  // namespace Dedupe

#endif  // DVK_DEDUPE_DEDUPE_ZEROED_PAGES_H
