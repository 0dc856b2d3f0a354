// The snap layer's names of repository files and block objects; every name
// itself is built by the repository layout.
#include "snap.h"

#include "log_module.h"
#include "log_proxy.h"
#include "repo_layout.h"

#include <boost/uuid/uuid_io.hpp>

namespace {

// Longest task id IsSafeTaskId accepts, in bytes of the string; a 256-byte id is rejected.
const size_t kMaxTaskIdLength = 255;

using RepoLayout::ImageFile;
using RepoLayout::ImageFileName;
using RepoLayout::Place;

}  // namespace

bool Snap::GetBlockName(boost::uuids::uuid snapId, boost::uuids::uuid diskId, uint64_t blockId, std::string& name)
{
    // The name is overwritten; the result is always true.
    name = RepoLayout::BlockName(snapId, diskId, blockId);
    return true;
}

void Snap::GetDirName(const std::string& path, std::string& name)
{
    // The trailing slash lets callers append a file name directly.
    name = RepoLayout::DirPath(path, RepoLayout::kSnapsDir) + "/";
}

bool Snap::IsSafeTaskId(const std::string& taskID)
{
    // Any ".." substring is refused, so "a..b" fails as well as "..". The single "." is refused on
    // its own.
    if (taskID.empty() || taskID.size() > kMaxTaskIdLength || taskID == "." ||
        taskID.find("..") != std::string::npos) {
        return false;
    }
    for (const char c : taskID) {
        // The cast keeps bytes of 0x80 and above from turning negative and failing the
        // control-character test. Such bytes pass, while both separator kinds, bytes below 0x20
        // and 0x7F are refused.
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return false;
        }
    }
    return true;
}

bool Snap::GetFileName(const std::string& path, boost::uuids::uuid snapId, std::string& name, uint32_t uiSaveFlag,
                       const std::string& taskID)
{
    // Only the restore-progress name uses `taskID` and can fail; the other flags ignore it.
    switch (uiSaveFlag) {
        case SAVE_RESTORE_PROGRESS:
            if (!IsSafeTaskId(taskID)) {
                DVK_LOG(ERR, LogModule::kSnapStore) << "invalid task id, snapId: " << snapId;
                return false;
            }
            name = RepoLayout::RestoreProgressName(path, snapId, taskID);
            break;
        case SAVE_BACKUP_PROGRESS:
        // Backup and read-backup progress share one file name; the BAK flag adds the layout's
        // backup suffix to that same name.
        case SAVE_READ_BACKUP_PROGRESS:
            name = RepoLayout::BackupProgressName(path, snapId);
            break;
        case SAVE_READ_BACKUP_PROGRESS_BAK:
            name = RepoLayout::BackupProgressName(path, snapId) + RepoLayout::kBakSuffix;
            break;
        // Any other flag value, including ones not listed here, gives the snap image file name.
        default:
            name = ImageFileName(path, snapId, ImageFile::Snap);
            break;
    }
    DVK_LOG(DEBUG, LogModule::kSnapStore) << "filename " << name;
    return true;
}

void Snap::GetRFFileName(const std::string& path, boost::uuids::uuid snapId, std::string& name)
{
    // Each RF name is the same image file as its plain counterpart, placed in the layout's
    // redundant directory instead.
    name = ImageFileName(path, snapId, ImageFile::Snap, Place::RedundantDir);
}

void Snap::GetOvfName(const std::string& path, boost::uuids::uuid snapId, std::string& name)
{
    name = ImageFileName(path, snapId, ImageFile::Ovf);
}

void Snap::GetRFOvfName(const std::string& path, boost::uuids::uuid snapId, std::string& name)
{
    name = ImageFileName(path, snapId, ImageFile::Ovf, Place::RedundantDir);
}

void Snap::GetJournalBlockMapName(const std::string& path, boost::uuids::uuid snapId, std::string& name)
{
    name = RepoLayout::JournalName(path, snapId);
}

void Snap::GetDisksOvfName(const std::string& path, boost::uuids::uuid snapId, std::string& name)
{
    name = ImageFileName(path, snapId, ImageFile::DisksOvf);
}

void Snap::GetRFDisksOvfName(const std::string& path, boost::uuids::uuid snapId, std::string& name)
{
    name = ImageFileName(path, snapId, ImageFile::DisksOvf, Place::RedundantDir);
}

std::string Snap::GetCRCOvfName(const std::string& path, boost::uuids::uuid snapId)
{
    // The CRC names are returned by value, unlike the names above, which are written to an
    // out-parameter.
    return ImageFileName(path, snapId, ImageFile::OvfCrc);
}

std::string Snap::GetRFCRCOvfName(const std::string& path, boost::uuids::uuid snapId)
{
    return ImageFileName(path, snapId, ImageFile::OvfCrc, Place::RedundantDir);
}

std::string Snap::GetCRCDisksOvfName(const std::string& path, boost::uuids::uuid snapId)
{
    return ImageFileName(path, snapId, ImageFile::DisksOvfCrc);
}

std::string Snap::GetRFCRCDisksOvfName(const std::string& path, boost::uuids::uuid snapId)
{
    return ImageFileName(path, snapId, ImageFile::DisksOvfCrc, Place::RedundantDir);
}

std::string Snap::GetCRCSnapFileName(const std::string& path, boost::uuids::uuid snapId)
{
    return ImageFileName(path, snapId, ImageFile::SnapCrc);
}

std::string Snap::GetRFCRCSnapFileName(const std::string& path, boost::uuids::uuid snapId)
{
    return ImageFileName(path, snapId, ImageFile::SnapCrc, Place::RedundantDir);
}
