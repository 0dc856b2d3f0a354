// Tests of code that allocates without exceptions: array allocations of a
// given size and more fail while a FailLargeAllocations lives. A test program
// that uses it links fail_allocations_test_util.cpp, which replaces the
// non-throwing array allocation of the whole program.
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

#endif  // DVK_IO_DEVICE_FAIL_ALLOCATIONS_TEST_UTIL_H
