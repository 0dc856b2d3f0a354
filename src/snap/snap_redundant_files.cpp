// A second copy of an image's three metadata files, each with its CRC side
// file, in "RF_BAK" beside "SNAPS_DIR". A copy is made file by file and not
// rolled back: a later successful run overwrites what a failed one left.
#include "snap.h"

#include "log_proxy.h"
#include "redundant_file_handle.h"
#include "repo_layout.h"

namespace {

const char kModule[] = "Snap";

using RepoLayout::ImageFile;
using RepoLayout::ImageFileName;
using RepoLayout::Place;

bool CopyOne(TXC::RedundantFileHandle& files, const std::string& source, const std::string& copy)
{
    if (!files.CopyFile(source, copy)) {
        DVK_LOG(ERR, kModule) << "Backup failed. name: " << source << " to " << copy;
        return false;
    }
    return true;
}

// Copies one metadata file and its CRC side file, then checks the copy
// against the copied CRC.
SnapStoreRetCode GenerateRF(const std::string& path, boost::uuids::uuid snapId, ImageFile file, ImageFile crc)
{
    TXC::RedundantFileHandle files;
    const std::string copy = ImageFileName(path, snapId, file, Place::RedundantDir);
    const std::string crcCopy = ImageFileName(path, snapId, crc, Place::RedundantDir);
    if (!CopyOne(files, ImageFileName(path, snapId, file), copy) ||
        !CopyOne(files, ImageFileName(path, snapId, crc), crcCopy)) {
        return FAILURE;
    }
    if (!files.CheckCRCFile(copy, crcCopy)) {
        DVK_LOG(ERR, kModule) << "Check CRC failed. name: " << copy << " to " << crcCopy;
        return FAILURE;
    }
    return SUCCESS;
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
    const ImageFile order[] = {ImageFile::Snap,     ImageFile::SnapCrc, ImageFile::Ovf,
                               ImageFile::DisksOvf, ImageFile::OvfCrc,  ImageFile::DisksOvfCrc};
    TXC::RedundantFileHandle files;
    for (const ImageFile file : order) {
        const std::string name = ImageFileName(path, snapId, file, Place::RedundantDir);
        if (!files.DeleteFileByPath(name)) {
            DVK_LOG(ERR, kModule) << "Delete redundant file  failed. name: " << name;
            return FAILURE;
        }
    }
    return SUCCESS;
}
