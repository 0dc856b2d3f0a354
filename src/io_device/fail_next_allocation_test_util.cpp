// Single objects come from malloc and go back to free, so that every
// allocator in the process (the sanitizers' too) sees matching calls; arrays
// stay with the ordinary operators.
#include "fail_allocations_test_util.h"

#include <cstdlib>
#include <new>

namespace {

thread_local bool t_failNextAllocation = false;

void* Allocate(std::size_t size) noexcept
{
    return std::malloc(size != 0 ? size : 1);
}

}  // namespace

void* operator new(std::size_t size)
{
    if (t_failNextAllocation) {
        t_failNextAllocation = false;
        throw std::bad_alloc();
    }
    void* memory = Allocate(size);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return Allocate(size);
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, const std::nothrow_t&) noexcept
{
    std::free(memory);
}

FailNextAllocation::FailNextAllocation()
{
    t_failNextAllocation = true;
}

FailNextAllocation::~FailNextAllocation()
{
    t_failNextAllocation = false;
}
