// A host that writes a new image and tells another process how far it got,
// so that the other process can kill it at a chosen point and then look at
// what is left on storage.
//
// Usage: e2e_fault_writer HOST IMAGE_PATH DISK_BLOCKS WRITE_BLOCKS COMPRESSED PROGRESS_FD GO_FD
//   Creates faults::FaultImage(DISK_BLOCKS, WRITE_BLOCKS, COMPRESSED) in the
//   repository IMAGE_PATH ("/bucket/dir") of the S3 test server at HOST
//   ("127.0.0.1:PORT", of the kind the environment names), writes its
//   blocks (the disks taking turns) and closes it. Lines written to
//   PROGRESS_FD, each as soon as it is true, after each of which it waits
//   for a byte from GO_FD:
//     created <image id>        the image exists
//     wrote <disk> <index>      a block was written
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
int g_go = -1;

void Report(const std::string& line)
{
    const std::string text = line + "\n";
    // One write per line: the reader sees whole lines.
    char go = 0;
    if (write(g_progress, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || read(g_go, &go, 1) != 1) {
        _exit(5);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 8) {
        fprintf(stderr, "usage: %s HOST IMAGE_PATH DISK_BLOCKS WRITE_BLOCKS COMPRESSED PROGRESS_FD GO_FD\n", argv[0]);
        return 2;
    }
    e2e::Repo repo;
    repo.endpoint = TXC::test::EndpointAt(TXC::test::TestServerKind(), argv[1]);
    repo.imagePath = argv[2];
    const e2e::ImageSpec spec =
        faults::FaultImage(strtoull(argv[3], nullptr, 10), strtoull(argv[4], nullptr, 10), atoi(argv[5]) != 0);
    g_progress = atoi(argv[6]);
    g_go = atoi(argv[7]);

    dvkHandle handle = nullptr;
    int result = e2e::CreateImage(repo, spec, &handle);
    if (result != 0) {
        fprintf(stderr, "e2e_fault_writer: dvkCreateImage gave 0x%X\n", static_cast<unsigned>(result));
        return 3;
    }
    Report("created " + e2e::ImageId(handle));
    for (uint64_t index = 0; index < spec.disks[0].blocks.size(); ++index) {
        for (size_t disk = 0; disk < spec.disks.size(); ++disk) {
            if (spec.disks[disk].blocks[index] == e2e::Fill::Never) {
                continue;
            }
            result = e2e::WriteBlock(handle, spec.disks[disk], index);
            if (result != 0) {
                fprintf(stderr, "e2e_fault_writer: dvkWriteBlock gave 0x%X\n", static_cast<unsigned>(result));
                return 4;
            }
            Report("wrote " + std::to_string(disk) + " " + std::to_string(index));
        }
    }
    Report("closing");
    result = dvkCloseImage(handle);
    Report("closed " + std::to_string(result));
    dvkClose(handle);
    return result == 0 ? 0 : 1;
}
