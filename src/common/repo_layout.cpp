/*
 * Builds the file and directory names of a repository by joining its root path, one of the
 * directory constants and the text form of a uuid with fixed prefixes and suffixes. No function
 * touches the file system, and every uuid is printed by boost::uuids::to_string in its lowercase
 * hyphenated form. All names except BlockName start with the given path; BlockName returns a
 * relative name.
 */
#include "repo_layout.h"

#include "securec.h"

#include <boost/uuid/uuid_io.hpp>

namespace RepoLayout {

namespace {

std::string InSnapsDir(const std::string& path, const std::string& name)
{
    return DirPath(path, kSnapsDir) + "/" + name;
}

}  // namespace

std::string DirPath(const std::string& path, const char* dir)
{
    return path + "/" + dir;
}

std::string ImageFileName(const std::string& path, const std::string& id, ImageFile file, Place place)
{
    // Place picks the directory: SnapsDir gives kSnapsDir, and any other value gives
    // kRedundantDir.
    std::string name = DirPath(path, place == Place::SnapsDir ? kSnapsDir : kRedundantDir) + "/";
    switch (file) {
        case ImageFile::Snap:
            return name + id + ".snap";
        case ImageFile::SnapCrc:
            // The checksum names put "CRC" before the id and the kind after it, so id "abc" gives
            // "<path>/<dir>/CRCabc_Snap".
            return name + "CRC" + id + "_Snap";
        case ImageFile::Ovf:
            return name + id + ".ovf";
        case ImageFile::OvfCrc:
            return name + "CRC" + id + "_Ovf";
        case ImageFile::DisksOvf:
            // No separator is inserted, so id "abc" gives "abcdisksOvf.xml".
            return name + id + "disksOvf.xml";
        case ImageFile::DisksOvfCrc:
            return name + "CRC" + id + "_DisksOvf";
    }
    // Reached only for an ImageFile value outside the listed enumerators, which returns an empty
    // name.
    return std::string();
}

std::string ImageFileName(const std::string& path, const boost::uuids::uuid& id, ImageFile file, Place place)
{
    return ImageFileName(path, boost::uuids::to_string(id), file, place);
}

std::string BackupProgressName(const std::string& path, const boost::uuids::uuid& id)
{
    return InSnapsDir(path, boost::uuids::to_string(id) + ".snap.progress");
}

std::string RestoreProgressName(const std::string& path, const boost::uuids::uuid& id, const std::string& taskId)
{
    return InSnapsDir(path, boost::uuids::to_string(id) + "_" + taskId + ".snap");
}

std::string NeighbourSnapName(const std::string& path, const boost::uuids::uuid& id, bool previous)
{
    return InSnapsDir(path, (previous ? "prev_" : "next_") + boost::uuids::to_string(id) + ".snap");
}

std::string JournalName(const std::string& path, const boost::uuids::uuid& id)
{
    return InSnapsDir(path, boost::uuids::to_string(id) + "journalBitMap.tmp");
}

std::string MarkerName(const std::string& path, const boost::uuids::uuid& id)
{
    return InSnapsDir(path, boost::uuids::to_string(id) + ".sdk");
}

std::string BreakPointName(const std::string& path, const boost::uuids::uuid& diskId,
                           const boost::uuids::uuid& taskId, bool backup)
{
    std::string name = DirPath(path, kSnapsDir) + "/" + boost::uuids::to_string(diskId);
    // A nil task id leaves out the "_<task>" part, giving "<disk>.break" or "<disk>.break.bak".
    if (!taskId.is_nil()) {
        name += "_" + boost::uuids::to_string(taskId);
    }
    return name + (backup ? ".break.bak" : ".break");
}

std::string WriteLockName(const std::string& path, const boost::uuids::uuid& id)
{
    return DirPath(path, kLockDir) + "/" + boost::uuids::to_string(id) + "_write.lock";
}

std::string ReadLockName(const std::string& path, const boost::uuids::uuid& id, const std::string& owner)
{
    return DirPath(path, kLockDir) + "/" + boost::uuids::to_string(id) + "_read_" + owner + ".lock";
}

std::string BlockName(const boost::uuids::uuid& owner, const boost::uuids::uuid& diskId, uint64_t index)
{
    // 16 digits always fit: the print cannot fail.
    char digits[17] = {};
    (void)snprintf_s(digits, sizeof(digits), sizeof(digits) - 1, "%016llX", static_cast<unsigned long long>(index));
    // The result is "<owner>_snap/<disk>_disk/<digits>".
    return boost::uuids::to_string(owner) + "_snap/" + boost::uuids::to_string(diskId) + "_disk/" + digits;
}

}  // namespace RepoLayout
