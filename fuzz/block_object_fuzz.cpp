// Fuzzes the decoders of stored block objects (plain, whole-block LZ4,
// fragments, zero marker) with the read record the block map would give:
// see block_object.h for the input.
#include "block_format.h"
#include "block_object.h"
#include "file_system_ss.h"
#include "fuzz_repository.h"
#include "object_id.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

const char kBlockName[] = "fuzz-block";

struct Service {
    Service() : service(CFileSystemSSForVADOZU::GetInstance(OBJECT_NO_CACHE_DATA)), block(new char[kBlockSize])
    {
        const std::string repo = FuzzRepository::Get().Path() + "/blocks";
        if (service == nullptr || service->OpenHandle(repo, "", false, false, plain) != ENGINE_STATUS_SUCCESS ||
            service->OpenHandle(repo, "", false, true, compressing) != ENGINE_STATUS_SUCCESS) {
            abort();
        }
        const std::string id = ID(kBlockName).c_str;
        object = repo + "/FS_SS/" + id.substr(0, 2) + "/" + id;
        std::filesystem::create_directories(std::filesystem::path(object).parent_path());
    }

    FileSystemSS* const service;
    int32_t plain = 0;
    int32_t compressing = 0;
    std::string object;
    const std::unique_ptr<char[]> block;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < BlockObjectInput::kHeaderSize) {
        return 0;
    }
    static Service service;
    FuzzRepository::Put(service.object, data + BlockObjectInput::kHeaderSize, size - BlockObjectInput::kHeaderSize);
    BlockInfo record = BlockObjectInput::Record(data);
    record.blockName = kBlockName;
    record.blockDataBuffer = service.block.get();
    // The caller's buffer holds a block: a whole-block read asks for all of
    // it, a ranged read for at most that much.
    record.bufferSize = record.isOffsetRead ? std::min(record.bufferSize, kBlockSize) : kBlockSize;
    const bool compress = (data[0] & BlockObjectInput::kCompress) != 0;
    service.service->Read(compress ? service.compressing : service.plain, record);
    return 0;
}
