// A second copy of an image's three metadata files, each with its CRC side
// file, in "RF_BAK" beside "SNAPS_DIR" (redundant_copies.h).
#include "snap.h"

#include "log_proxy.h"
#include "redundant_copies.h"

namespace {

const char kModule[] = "Snap";

using RepoLayout::ImageFile;

SnapStoreRetCode GenerateRF(const std::string& path, boost::uuids::uuid snapId, ImageFile file, ImageFile crc)
{
    return RedundantCopies::CopyWithCrc(kModule, path, snapId, file, crc) ? SUCCESS : FAILURE;
}

}  // namespace

SnapStoreRetCode Snap::GenerateRedundantFile(const std::string& path, boost::uuids::uuid snapId)
{
    if (GenerateRFSnap(path, snapId) != SUCCESS) {
        DVK_LOG(ERR, kModule) << "Generate redundant file failed. in .snap ";
        return FAILURE;
    }
    if (GenerateRFOvf(path, snapId) != SUCCESS) {
        DVK_LOG(ERR, kModule) << "Generate redundant  file failed. in .Ovf ";
        return FAILURE;
    }
    if (GenerateRFDiskOvf(path, snapId) != SUCCESS) {
        DVK_LOG(ERR, kModule) << "Generate redundant  file failed. in .DiskOvf ";
        return FAILURE;
    }
    return SUCCESS;
}

SnapStoreRetCode Snap::GenerateRFSnap(const std::string& path, boost::uuids::uuid snapId)
{
    return GenerateRF(path, snapId, ImageFile::Snap, ImageFile::SnapCrc);
}

SnapStoreRetCode Snap::GenerateRFOvf(const std::string& path, boost::uuids::uuid snapId)
{
    return GenerateRF(path, snapId, ImageFile::Ovf, ImageFile::OvfCrc);
}

SnapStoreRetCode Snap::GenerateRFDiskOvf(const std::string& path, boost::uuids::uuid snapId)
{
    return GenerateRF(path, snapId, ImageFile::DisksOvf, ImageFile::DisksOvfCrc);
}

SnapStoreRetCode Snap::DeleteRedundantFile(const std::string& path, boost::uuids::uuid snapId)
{
    return RedundantCopies::DeleteAll(kModule, path, snapId) ? SUCCESS : FAILURE;
}
