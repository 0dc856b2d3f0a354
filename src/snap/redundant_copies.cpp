/*
 * Makes and removes the redundant copies of an image's metadata files. CopyAll walks kCopies in
 * table order, and for each entry CopyWithCrc copies the file and then its CRC side file through
 * one RedundantFileHandle, and checks the copy against the copied side file. DeleteAll removes the
 * six copies in its own fixed order. Every step returns false at the first failure, so later
 * entries are neither copied nor deleted.
 */
#include "redundant_copies.h"

#include "log_proxy.h"
#include "redundant_file_handle.h"

namespace RedundantCopies {

namespace {

using RepoLayout::ImageFile;
using RepoLayout::ImageFileName;
using RepoLayout::Place;

bool CopyOne(const char* module, TXC::RedundantFileHandle& files, const std::string& source,
             const std::string& copy)
{
    // A failed copy is logged here with both names, so callers only pass the false on.
    if (!files.CopyFile(source, copy)) {
        DVK_LOG(ERR, module) << "Backup failed. name: " << source << " to " << copy;
        return false;
    }
    return true;
}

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

// Copies `file` and its CRC side file `crc`, then checks the copy against
// the copied side file.
bool CopyWithCrc(const char* module, const std::string& path, const boost::uuids::uuid& snapId, ImageFile file,
                 ImageFile crc)
{
    TXC::RedundantFileHandle files;
    const std::string copy = ImageFileName(path, snapId, file, Place::RedundantDir);
    const std::string crcCopy = ImageFileName(path, snapId, crc, Place::RedundantDir);
    // Because || short-circuits, the side file is copied only after the file itself succeeded, and
    // either failure skips the CRC check.
    if (!CopyOne(module, files, ImageFileName(path, snapId, file), copy) ||
        !CopyOne(module, files, ImageFileName(path, snapId, crc), crcCopy)) {
        return false;
    }
    // Both arguments are the copies, not the sources, so a copy that came out damaged is the one
    // that fails.
    if (!files.CheckCRCFile(copy, crcCopy)) {
        DVK_LOG(ERR, module) << "Check CRC failed. name: " << copy << " to " << crcCopy;
        return false;
    }
    return true;
}

}  // namespace

bool CopyAll(const char* module, const std::string& path, const boost::uuids::uuid& snapId)
{
    for (const auto& copy : kCopies) {
        if (!CopyWithCrc(module, path, snapId, copy.file, copy.crc)) {
            // This line follows the more specific line already logged inside CopyWithCrc or
            // CopyOne.
            DVK_LOG(ERR, module) << copy.failure;
            return false;
        }
    }
    return true;
}

bool DeleteAll(const char* module, const std::string& path, const boost::uuids::uuid& snapId)
{
    // This order puts each file ahead of its own side file: the snap file and its side file first,
    // then both descriptions before either of their side files.
    const ImageFile order[] = {ImageFile::Snap,     ImageFile::SnapCrc, ImageFile::Ovf,
                               ImageFile::DisksOvf, ImageFile::OvfCrc,  ImageFile::DisksOvfCrc};
    TXC::RedundantFileHandle files;
    for (const ImageFile file : order) {
        const std::string name = ImageFileName(path, snapId, file, Place::RedundantDir);
        if (!files.DeleteFileByPath(name)) {
            DVK_LOG(ERR, module) << "Delete redundant file  failed. name: " << name;
            return false;
        }
    }
    return true;
}

}  // namespace RedundantCopies
