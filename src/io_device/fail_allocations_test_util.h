// Allocation failures for tests. Code that allocates without exceptions:
// array allocations of a given size and more fail while a
// FailLargeAllocations lives. Code that allocates with exceptions: the next
// one of the thread throws std::bad_alloc while a FailNextAllocation lives.
// A test program links the source of each one it uses:
// fail_allocations_test_util.cpp replaces the non-throwing array allocation
// of the whole program, fail_next_allocation_test_util.cpp its single-object
// allocation.
#ifndef DVK_IO_DEVICE_FAIL_ALLOCATIONS_TEST_UTIL_H
#define DVK_IO_DEVICE_FAIL_ALLOCATIONS_TEST_UTIL_H

#include <cstddef>

// Arms the allocation failure for the life of the object.
class FailLargeAllocations {
public:
    explicit FailLargeAllocations(size_t from);
    ~FailLargeAllocations();
    FailLargeAllocations(const FailLargeAllocations&) = delete;
    FailLargeAllocations& operator=(const FailLargeAllocations&) = delete;
};

// Arms one failure of the calling thread; the allocation that takes it
// disarms it again.
class FailNextAllocation {
public:
    FailNextAllocation();
    ~FailNextAllocation();
    FailNextAllocation(const FailNextAllocation&) = delete;
    FailNextAllocation& operator=(const FailNextAllocation&) = delete;
};

#endif  // DVK_IO_DEVICE_FAIL_ALLOCATIONS_TEST_UTIL_H
