#include "fail_allocations_test_util.h"

#include <atomic>
#include <new>

namespace {

// Array allocations without exceptions fail while this is non-zero and the
// size asked for reaches it; every other allocation goes through the
// ordinary operator, so the sanitizers still see matching new[]/delete[].
std::atomic<size_t> g_failNothrowArraysFrom{0};

}  // namespace

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    const size_t limit = g_failNothrowArraysFrom.load();
    if (limit != 0 && size >= limit) {
        return nullptr;
    }
    try {
        return ::operator new[](size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

FailLargeAllocations::FailLargeAllocations(size_t from)
{
    g_failNothrowArraysFrom = from;
}

FailLargeAllocations::~FailLargeAllocations()
{
    g_failNothrowArraysFrom = 0;
}
