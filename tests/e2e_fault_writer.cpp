// A host that writes a new image and tells another process how far it got,
// so that the other process can kill it at a chosen point and then look at
// what is left on storage.
//
// Usage: e2e_fault_writer HOST IMAGE_PATH DISK_BLOCKS WRITE_BLOCKS COMPRESSED PROGRESS_FD
//   Creates an image of two disks of DISK_BLOCKS blocks and writes their
//   first WRITE_BLOCKS blocks. The secret key comes from the environment
//   (DVK_FAULT_SK), the access key is s3rver's. Lines written to
//   PROGRESS_FD, each as soon as it is true:
//     created <image id>        the image exists
//     wrote <disk> <index>      a block was written (disks interleaved)
//     closing                   dvkCloseImage is about to save the image
//     closed <result>           dvkCloseImage returned
//   Exit status 0 when every call succeeded.
#include "e2e_faults_common.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int g_progress = -1;

void Report(const std::string& line)
{
    const std::string text = line + "\n";
    // One write per line: the reader sees whole lines.
    if (write(g_progress, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        _exit(5);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 7) {
        fprintf(stderr, "usage: %s HOST IMAGE_PATH DISK_BLOCKS WRITE_BLOCKS COMPRESSED PROGRESS_FD\n", argv[0]);
        return 2;
    }
    const char* sk = getenv("DVK_FAULT_SK");
    std::string imagePath = argv[2];
    const uint64_t diskBlocks = strtoull(argv[3], nullptr, 10);
    const uint64_t writeBlocks = strtoull(argv[4], nullptr, 10);
    dvkDataLayout layout{atoi(argv[5]), 0};
    g_progress = atoi(argv[6]);
    dvkBackendStorageInfo info = faults::StorageInfo(argv[1], "S3RVER", sk != nullptr ? sk : "");

    std::vector<dvkDiskInfo> disks(faults::DiskIds().size());
    for (size_t d = 0; d < disks.size(); ++d) {
        disks[d].diskSize = diskBlocks * faults::kBlock;
        snprintf(disks[d].diskUUID, sizeof(disks[d].diskUUID), "%s", faults::DiskIds()[d].c_str());
    }
    dvkHandle handle = nullptr;
    int result = dvkCreateImage(&handle, imagePath.data(), &layout, disks.data(),
                                static_cast<unsigned>(disks.size()), &info);
    if (result != 0) {
        fprintf(stderr, "e2e_fault_writer: dvkCreateImage gave 0x%X\n", static_cast<unsigned>(result));
        return 3;
    }
    char id[37] = {};
    dvkGetImageUUID(handle, id, 36);
    Report(std::string("created ") + id);

    std::vector<char> block(faults::kBlock);
    for (uint64_t index = 0; index < writeBlocks; ++index) {
        for (unsigned d = 0; d < disks.size(); ++d) {
            faults::FillBlock(d, index, block.data());
            dvkBlockInfo blockInfo{block.data(), faults::kBlock, 0, 0};
            result = dvkWriteBlock(handle, disks[d].diskUUID, index, &blockInfo);
            if (result != 0) {
                fprintf(stderr, "e2e_fault_writer: dvkWriteBlock gave 0x%X\n", static_cast<unsigned>(result));
                return 4;
            }
            Report("wrote " + std::to_string(d) + " " + std::to_string(index));
        }
    }
    Report("closing");
    result = dvkCloseImage(handle);
    Report("closed " + std::to_string(result));
    dvkClose(handle);
    return result == 0 ? 0 : 1;
}
