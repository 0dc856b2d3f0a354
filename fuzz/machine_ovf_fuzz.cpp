// Fuzzes the loader of an image's machine description file (".ovf"): the
// input is the file.
#include "fuzz_repository.h"
#include "snap_ovf_files.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const FuzzRepository& repository = FuzzRepository::Get();
    const std::string file = repository.SnapFile(".ovf");
    FuzzRepository::Put(file, data, size);
    std::string ovf;
    SnapFiles::LoadOvf(repository.Handle(), file, ovf);
    return 0;
}
