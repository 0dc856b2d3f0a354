// The names of every repository file and block object of a snap.
#include "snap.h"

#include "log_proxy.h"
#include "securec.h"

#include <boost/uuid/uuid_io.hpp>

namespace {

const char kModule[] = "SnapStore";
const char kSnapsDir[] = "/SNAPS_DIR/";
const char kRedundantDir[] = "/RF_BAK/";
const size_t kMaxTaskIdLength = 255;

}  // namespace

bool Snap::GetBlockName(boost::uuids::uuid snapId, boost::uuids::uuid diskId, uint64_t blockId, std::string& name)
{
    char index[513] = {};
    const int len = snprintf_s(index, sizeof(index), sizeof(index) - 1, "%016llX",
                               static_cast<unsigned long long>(blockId));
    if (len <= 0) {
        DVK_LOG(ERR, kModule) << "snprintf_s failed, return len = " << len << ",snapId:" << snapId
                              << ",diskId:" << diskId << ",blockId:" << blockId;
        return false;
    }
    name = to_string(snapId) + "_snap/" + to_string(diskId) + "_disk/" + index;
    return true;
}

void Snap::GetDirName(const std::string& path, std::string& name)
{
    name = path + kSnapsDir;
}

bool Snap::IsSafeTaskId(const std::string& taskID)
{
    if (taskID.size() > kMaxTaskIdLength || taskID == "." || taskID.find("..") != std::string::npos) {
        return false;
    }
    for (const char c : taskID) {
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return false;
        }
    }
    return true;
}

bool Snap::GetFileName(const std::string& path, boost::uuids::uuid snapId, std::string& name, uint32_t uiSaveFlag,
                       const std::string& taskID)
{
    std::string suffix;
    switch (uiSaveFlag) {
        case SAVE_RESTORE_PROGRESS:
            if (!IsSafeTaskId(taskID)) {
                DVK_LOG(ERR, kModule) << "invalid task id, snapId: " << snapId;
                return false;
            }
            suffix = "_" + taskID + ".snap";
            break;
        case SAVE_BACKUP_PROGRESS:
        case SAVE_READ_BACKUP_PROGRESS:
            suffix = ".snap.progress";
            break;
        case SAVE_READ_BACKUP_PROGRESS_BAK:
            suffix = ".snap.progress.bak";
            break;
        default:
            suffix = ".snap";
            break;
    }
    name = path + kSnapsDir + to_string(snapId) + suffix;
    DVK_LOG(DEBUG, kModule) << "filename " << name;
    return true;
}

void Snap::GetRFFileName(const std::string& path, boost::uuids::uuid snapId, std::string& name)
{
    name = path + kRedundantDir + to_string(snapId) + ".snap";
}

void Snap::GetOvfName(const std::string& path, boost::uuids::uuid snapId, std::string& name)
{
    name = path + kSnapsDir + to_string(snapId) + ".ovf";
}

void Snap::GetRFOvfName(const std::string& path, boost::uuids::uuid snapId, std::string& name)
{
    name = path + kRedundantDir + to_string(snapId) + ".ovf";
}

void Snap::GetJournalBlockMapName(const std::string& path, boost::uuids::uuid snapId, std::string& name)
{
    name = path + kSnapsDir + to_string(snapId) + "journalBitMap.tmp";
}

void Snap::GetDisksOvfName(const std::string& path, boost::uuids::uuid snapId, std::string& name)
{
    name = path + kSnapsDir + to_string(snapId) + "disksOvf.xml";
}

void Snap::GetRFDisksOvfName(const std::string& path, boost::uuids::uuid snapId, std::string& name)
{
    name = path + kRedundantDir + to_string(snapId) + "disksOvf.xml";
}

std::string Snap::GetCRCOvfName(const std::string& path, boost::uuids::uuid snapId)
{
    return path + kSnapsDir + "CRC" + to_string(snapId) + "_Ovf";
}

std::string Snap::GetRFCRCOvfName(const std::string& path, boost::uuids::uuid snapId)
{
    return path + kRedundantDir + "CRC" + to_string(snapId) + "_Ovf";
}

std::string Snap::GetCRCDisksOvfName(const std::string& path, boost::uuids::uuid snapId)
{
    return path + kSnapsDir + "CRC" + to_string(snapId) + "_DisksOvf";
}

std::string Snap::GetRFCRCDisksOvfName(const std::string& path, boost::uuids::uuid snapId)
{
    return path + kRedundantDir + "CRC" + to_string(snapId) + "_DisksOvf";
}

std::string Snap::GetCRCSnapFileName(const std::string& path, boost::uuids::uuid snapId)
{
    return path + kSnapsDir + "CRC" + to_string(snapId) + "_Snap";
}

std::string Snap::GetRFCRCSnapFileName(const std::string& path, boost::uuids::uuid snapId)
{
    return path + kRedundantDir + "CRC" + to_string(snapId) + "_Snap";
}
