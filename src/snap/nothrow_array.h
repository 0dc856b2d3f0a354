// Arrays allocated without throwing: a failed allocation gives null, which
// the snap layer turns into NOT_ENOUGH_MEM or a refused creation.
#ifndef DVK_SNAP_NOTHROW_ARRAY_H
#define DVK_SNAP_NOTHROW_ARRAY_H

#include <cstddef>
#include <memory>
#include <new>

// `n` value-initialised elements shared by pointer; null when out of memory.
template <class T>
std::shared_ptr<T[]> NewSharedArray(size_t n)
{
    T* raw = new (std::nothrow) T[n]();
    if (raw == nullptr) {
        return nullptr;
    }
    try {
        return std::shared_ptr<T[]>(raw);  // frees `raw` itself when it throws
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// `n` value-initialised elements owned alone; null when out of memory.
template <class T>
std::unique_ptr<T[]> NewUniqueArray(size_t n)
{
    return std::unique_ptr<T[]>(new (std::nothrow) T[n]());
}

#endif  // DVK_SNAP_NOTHROW_ARRAY_H
