// Fuzzes the write side's loader of snap files: the input is the ".snap"
// file of an image that a read-only snap opens (header, disk heads and every
// disk's block map decoded into memory).
#include "fuzz_repository.h"
#include "snap.h"

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const FuzzRepository& repository = FuzzRepository::Get();
    FuzzRepository::Put(repository.SnapFile(".snap"), data, size);
    std::unique_ptr<Snap> snap;
    if (Snap::Open(FuzzRepository::SnapId(), repository.Path(), FileSpace, snap, "", nullptr, 0, "", false) ==
        SUCCESS) {
        Snap::Close(std::move(snap), false, nullptr, nullptr, SnapCommParams());
    }
    return 0;
}
