// The image that the fault tests and their writer program agree on, so that
// a reader in one process knows what a writer in another wrote.
#ifndef DVK_TESTS_E2E_FAULTS_COMMON_H
#define DVK_TESTS_E2E_FAULTS_COMMON_H

#include "e2e_host.h"

#include <cstdint>

namespace faults {

// Two disks of `blocks` blocks; the first `written` blocks of each are
// written, every fifth of them from the fourth on a zero block, and the
// rest never.
inline e2e::ImageSpec FaultImage(uint64_t blocks, uint64_t written, bool compressed)
{
    e2e::ImageSpec spec;
    spec.compressed = compressed;
    for (const char* id : {"d15c0000-0000-4000-8000-000000000001", "d15c0000-0000-4000-8000-000000000002"}) {
        e2e::DiskSpec disk{id, std::vector<e2e::Fill>(blocks, e2e::Fill::Never)};
        for (uint64_t index = 0; index < written && index < blocks; ++index) {
            disk.blocks[index] = index % 5 == 3 ? e2e::Fill::Zero : e2e::Fill::Data;
        }
        spec.disks.push_back(disk);
    }
    return spec;
}

}  // namespace faults

#endif  // DVK_TESTS_E2E_FAULTS_COMMON_H
