// A registry of its own per test, outside the process-wide one.
#ifndef DVK_FRAGMENT_FRAGMENT_SNAP_MANAGER_TEST_UTIL_H
#define DVK_FRAGMENT_FRAGMENT_SNAP_MANAGER_TEST_UTIL_H

#include "fragment_snap_manager.h"

class TestRegistry : public CFragmentSnapManagerForVADOZU {
public:
    TestRegistry() = default;
    using CFragmentSnapManagerForVADOZU::GetSnapRelationId;
};

#endif  // DVK_FRAGMENT_FRAGMENT_SNAP_MANAGER_TEST_UTIL_H
