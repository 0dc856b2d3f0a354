// Fuzzes the check of a metadata file against its CRC side file.
//
// Input: one byte n, then n bytes of the side file (a genuine one has 4),
// then the covered file.
#include "fuzz_repository.h"
#include "snap_crc_file.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size - 1 < data[0]) {
        return 0;
    }
    const size_t sideSize = data[0];
    const FuzzRepository& repository = FuzzRepository::Get();
    const std::string side = repository.Path() + "/SNAPS_DIR/CRC" + FuzzRepository::kSnapIdText + "_Ovf";
    const std::string covered = repository.SnapFile(".ovf");
    FuzzRepository::Put(side, data + 1, sideSize);
    FuzzRepository::Put(covered, data + 1 + sideSize, size - 1 - sideSize);
    SnapCrcFile(repository.Handle()).GenFileCrcOfFile(side, covered, false);
    return 0;
}
