// A second copy of an image's three metadata files, each with its CRC side
// file, in "RF_BAK" beside "SNAPS_DIR" (redundant_copies.h).
#include "snap.h"

#include "log_proxy.h"
#include "redundant_copies.h"

namespace {

const char kModule[] = "Snap";

using RepoLayout::ImageFile;

// The copies in the order they are made, each with the line logged when it fails.
const struct {
    ImageFile file;
    ImageFile crc;
    const char* failure;
} kCopies[] = {
    {ImageFile::Snap, ImageFile::SnapCrc, "Generate redundant file failed. in .snap "},
    {ImageFile::Ovf, ImageFile::OvfCrc, "Generate redundant  file failed. in .Ovf "},
    {ImageFile::DisksOvf, ImageFile::DisksOvfCrc, "Generate redundant  file failed. in .DiskOvf "},
};

}  // namespace

SnapStoreRetCode Snap::GenerateRedundantFile(const std::string& path, boost::uuids::uuid snapId)
{
    for (const auto& copy : kCopies) {
        if (!RedundantCopies::CopyWithCrc(kModule, path, snapId, copy.file, copy.crc)) {
            DVK_LOG(ERR, kModule) << copy.failure;
            return FAILURE;
        }
    }
    return SUCCESS;
}

SnapStoreRetCode Snap::DeleteRedundantFile(const std::string& path, boost::uuids::uuid snapId)
{
    return RedundantCopies::DeleteAll(kModule, path, snapId) ? SUCCESS : FAILURE;
}
