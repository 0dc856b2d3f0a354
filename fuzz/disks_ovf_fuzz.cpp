// Fuzzes the loader of an image's disk description file ("disksOvf.xml": a
// length, then an XML document): the input is the file.
#include "fuzz_repository.h"
#include "snap_ovf_files.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const FuzzRepository& repository = FuzzRepository::Get();
    const std::string file = repository.SnapFile("disksOvf.xml");
    FuzzRepository::Put(file, data, size);
    std::list<std::string> texts;
    std::string machine;
    SnapFiles::LoadDiskOvfList(repository.Handle(), file, texts, machine);
    return 0;
}
