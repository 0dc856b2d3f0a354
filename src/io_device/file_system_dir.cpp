// The file-system device's operations on names, directories and space.
// Status queries follow symbolic links; entries come in the order the file
// system gives them. The full path of an entry is the directory name as
// passed, "/" and the entry's name.
#include "file_system_io.h"

#include "config_file_io.h"
#include "log_proxy.h"
#include "mount_table.h"
#include "system_util.h"
#include "timer.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Module word of the tree copy's and the directory size's failure lines.
constexpr char FileModule[] = "File";

std::string EntryPath(const char* directory, const fs::directory_entry& entry)
{
    return std::string(directory) + "/" + entry.path().filename().string();
}

}  // namespace

bool FileSystemIO::Exists(const char* name)
{
    return static_cast<bool>(StatExists(name));
}

boost::logic::tribool FileSystemIO::FileExists(const char* name)
{
    return StatExists(name);
}

boost::logic::tribool FileSystemIO::StatExists(const char* name)
{
    if (name == nullptr) {
        DVK_LOG(ERR, IODeviceModule) << "param invalid";
        return false;
    }
    TXC::Timer timer;
    std::error_code ec;
    const fs::file_status status = fs::status(name, ec);
    DVK_LOG(DEBUG, IODeviceModule) << "check file exists End, file name=" << name << ", duration=" << timer.Duration();
    if (ec) {
        DVK_LOG(DEBUG, IODeviceModule) << "boost::filesystem::exists() reported failure as: " << ec.message()
                                       << ". filename: " << name << ", duration=" << timer.Duration();
        RecordTaskDetail(ec.message());
        // Only a name that leads nowhere is absent; a stat that failed
        // otherwise (EIO, ENOMEM, EACCES, ELOOP) tells nothing.
        if (status.type() != fs::file_type::not_found) {
            return boost::logic::indeterminate;
        }
        return false;
    }
    return fs::exists(status);
}

bool FileSystemIO::IsDirectory(const char* name)
{
    if (name == nullptr) {
        DVK_LOG(ERR, IODeviceModule) << "param invalid";
        return false;
    }
    std::error_code ec;
    const bool directory = fs::is_directory(name, ec);
    if (ec) {
        DVK_LOG(WARN, IODeviceModule) << "boost::filesystem::is_directory failed, error: " << ec.message()
                                      << " path name: " << name;
        return false;
    }
    return directory;
}

bool FileSystemIO::CreateDirectory(const char* name)
{
    if (name == nullptr) {
        DVK_LOG(ERR, IODeviceModule) << "param invalid";
        return false;
    }
    if (IsDirectory(name)) {
        DVK_LOG(DEBUG, IODeviceModule) << "It is a directory. Directory name: " << name;
        return true;
    }
    DVK_LOG(DEBUG, IODeviceModule) << "Not a directory, begin to create. Directory name: " << name;
    // A directory that another thread created meanwhile counts as created.
    std::error_code ec;
    std::vector<fs::path> created;
    CreateDirectories(name, created, ec);
    bool result = true;
    if (ec) {
        DVK_LOG(ERR, IODeviceModule) << "boost::filesystem::create_directories failed, error: " << ec.message()
                                     << " directory name: " << name;
        RecordTaskDetail(ec.message());
        result = false;
    } else {
        // Only the named directory is closed to group and others; a failed
        // creation must not change the mode of whatever holds the name.
        fs::permissions(name, fs::perms::owner_all, fs::perm_options::replace, ec);
        if (ec) {
            DVK_LOG(ERR, IODeviceModule) << "boost::filesystem::permissions failed, error: " << ec.message()
                                         << " directory name: " << name;
            RecordTaskDetail(ec.message());
            result = false;
        }
    }
    DVK_LOG(TRACE, IODeviceModule) << "CreateDirectory return: " << (result ? 1 : 0);
    return result;
}

void FileSystemIO::CreateDirectories(const fs::path& directory, std::vector<fs::path>& created,
                                     std::error_code& ec) const
{
    MakeDirectories(directory, m_ownerOnly ? S_IRWXU : S_IRWXU | S_IRWXG | S_IRWXO, created, ec);
}

bool FileSystemIO::SyncDirectory(const char* name)
{
    if (name == nullptr) {
        DVK_LOG(ERR, IODeviceModule) << "param invalid";
        return false;
    }
    TXC::Timer timer;
    const int error = ::SyncDirectory(name);
    if (error != 0) {
        m_errno = error;
        const std::string text = txc_strerror(error);
        DVK_LOG(ERR, IODeviceModule) << " directory fsync failed, errno=" << text << ". directory name=" << name;
        RecordTaskDetail(text);
        return false;
    }
    DVK_LOG(DEBUG, IODeviceModule) << "directory fsync End, directory name=" << name
                                   << ", duration=" << timer.Duration();
    return true;
}

bool FileSystemIO::AbsentForRemoval(const char* name)
{
    if (Exists(name)) {
        return false;
    }
    DVK_LOG(WARN, IODeviceModule) << "removing file, but not exists. name: " << name;
    return true;
}

bool FileSystemIO::Remove(const char* name)
{
    if (name == nullptr) {
        DVK_LOG(WARN, IODeviceModule) << "param is error!";
        return false;
    }
    if (AbsentForRemoval(name)) {
        return true;
    }
    TXC::Timer timer;
    std::error_code ec;
    const bool removed = fs::remove(name, ec);
    const int removeErrno = errno;
    if (ec) {
        DVK_LOG(ERR, IODeviceModule) << "boost::filesystem::remove() catch exeption: " << ec.message() << " path "
                                     << name;
        return false;
    }
    if (!removed) {
        DVK_LOG(ERR, IODeviceModule) << "failure when removing file. name: " << name;
        RecordTaskDetail(txc_strerror(removeErrno));
        return false;
    }
    DVK_LOG(DEBUG, IODeviceModule) << "file remove End, file name=" << name << ", duration=" << timer.Duration();
    return true;
}

bool FileSystemIO::RemoveAll(const char* name)
{
    if (name == nullptr) {
        DVK_LOG(ERR, IODeviceModule) << "param invalid";
        return false;
    }
    if (AbsentForRemoval(name)) {
        return true;
    }
    TXC::Timer timer;
    // In process, so that any byte of the name is just part of the name.
    std::error_code ec;
    fs::remove_all(name, ec);
    if (ec) {
        DVK_LOG(ERR, IODeviceModule) << "Force to delete dir failed. Delete dir path:" << name
                                     << ", error: " << ec.message();
        return false;
    }
    DVK_LOG(DEBUG, IODeviceModule) << "remove all files End, dir path=" << name << ", duration=" << timer.Duration();
    return true;
}

bool FileSystemIO::RemoveObjs(const std::vector<std::string>& directoryNames,
                              const std::vector<std::string>& objectNames, uintmax_t& bytes,
                              const uint8_t& snapVersion)
{
    if (directoryNames.empty()) {
        DVK_LOG(ERR, IODeviceModule) << "directoryNames size is 0";
        return false;
    }
    TXC::Timer timer;
    const std::string& directory = directoryNames.front();
    for (const std::string& object : objectNames) {
        const std::string path = directory + "/" + object;
        uintmax_t size = 0;
        if (!FileSize(path.c_str(), size)) {
            DVK_LOG(ERR, IODeviceModule) << "error when get file size";
            return false;
        }
        // From snap version 2 on the caller accounts for sizes itself.
        if (snapVersion <= 1) {
            bytes += size;
        }
        if (!Remove(path.c_str())) {
            return false;
        }
    }
    DVK_LOG(DEBUG, IODeviceModule) << "file remove End, duration=" << timer.Duration();
    return true;
}

bool FileSystemIO::Rename(const char* oldName, const char* newName)
{
    if (oldName == nullptr || newName == nullptr) {
        DVK_LOG(ERR, IODeviceModule) << "param invalid";
        return false;
    }
    if (!Exists(oldName)) {
        return false;
    }
    TXC::Timer timer;
    std::error_code ec;
    fs::rename(oldName, newName, ec);
    if (ec) {
        DVK_LOG(ERR, IODeviceModule) << " Rename file error, what=" << ec.message() << " from = " << oldName << " to "
                                     << newName;
        RecordTaskDetail(ec.message());
        return false;
    }
    DVK_LOG(DEBUG, IODeviceModule) << "file rename End, old name=" << oldName << ", duration=" << timer.Duration();
    m_fileName = newName;
    return true;
}

bool FileSystemIO::Copy(const char* source, const char* destination)
{
    if (source == nullptr || destination == nullptr) {
        DVK_LOG(ERR, IODeviceModule) << "param invalid";
        return false;
    }
    TXC::Timer timer;
    try {
        fs::path target(destination);
        if (fs::is_directory(target)) {
            target /= fs::path(source).filename();
        }
        fs::copy_file(source, target, fs::copy_options::overwrite_existing);
    } catch (const fs::filesystem_error& e) {
        const char* kind = e.code() == std::errc::permission_denied ? "as permission_denied " : "";
        DVK_LOG(ERR, IODeviceModule) << "boost filesystem copy_file() threw an exception " << kind
                                     << "for from_domainPath: " << source << ", and to_path: " << destination
                                     << ", with error: " << e.what() << ", duration=" << timer.Duration();
        return false;
    }
    DVK_LOG(DEBUG, IODeviceModule) << "Succeeded in copying file from path: " << source << ", to path: " << destination
                                   << ", duration=" << timer.Duration();
    return true;
}

bool FileSystemIO::CopyDirectory(const char* source, const char* destination)
{
    if (source == nullptr || destination == nullptr) {
        DVK_LOG(ERR, IODeviceModule) << "param invalid";
        return false;
    }
    try {
        const fs::path sourcePath(source);
        fs::path target(destination);
        if (fs::is_directory(sourcePath)) {
            target /= sourcePath.filename();
        }
        return CopyDirectory(sourcePath, target);
    } catch (const std::exception& e) {
        DVK_LOG(ERR, FileModule) << " what=" << e.what();
        return false;
    }
}

bool FileSystemIO::CopyDirectory(const fs::path& source, const fs::path& target)
{
    if (!fs::exists(target)) {
        std::error_code ec;
        fs::create_directories(target, ec);
        if (ec) {
            DVK_LOG(ERR, IODeviceModule) << "boost::filesystem::create_directories failed,error: " << ec.message()
                                         << "directoryName: " << target.string();
            return false;
        }
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(source)) {
        TXC::Timer timer;
        const fs::path name = entry.path().filename();
        const fs::path entryTarget = target / name;
        const fs::file_status status = entry.status();
        if (fs::is_directory(status)) {
            if (!CopyDirectory(entry.path(), entryTarget)) {
                return false;
            }
            DVK_LOG(DEBUG, IODeviceModule) << "CopyDirectory End, dir name=" << name.string()
                                           << ", duration=" << timer.Duration();
        } else if (fs::is_regular_file(status)) {
            fs::copy_file(entry.path(), entryTarget, fs::copy_options::overwrite_existing);
            DVK_LOG(DEBUG, IODeviceModule) << "copy_file End, file name=" << name.string()
                                           << ", duration=" << timer.Duration();
        } else {
            DVK_LOG(ERR, FileModule) << "Unrecognized file - \"" << entry.path().string()
                                     << "\". Copy file/dir End failed, duration=" << timer.Duration();
            return false;
        }
    }
    return true;
}

bool FileSystemIO::ListDirectory(const char* name, bool directories, std::vector<std::string>& list)
{
    if (name == nullptr) {
        DVK_LOG(ERR, IODeviceModule) << "param invalid";
        return false;
    }
    if (!Exists(name) || !IsDirectory(name)) {
        return false;
    }
    try {
        for (const fs::directory_entry& entry : fs::directory_iterator(name)) {
            const fs::file_status status = entry.status();
            if (directories ? fs::is_directory(status) : fs::is_regular_file(status)) {
                list.push_back(EntryPath(name, entry));
            }
        }
    } catch (const std::exception& e) {
        DVK_LOG(ERR, IODeviceModule) << " what=" << e.what();
        return false;
    }
    return true;
}

bool FileSystemIO::GetDirectoryList(const char* name, std::vector<std::string>& list)
{
    return ListDirectory(name, true, list);
}

bool FileSystemIO::GetFileListInDirectory(const char* name, std::vector<std::string>& list)
{
    return ListDirectory(name, false, list);
}

bool FileSystemIO::GetCommonPrefixList(const char*, const std::string&, std::vector<std::string>&)
{
    return true;
}

bool FileSystemIO::FilePrefixExists(const char* name, std::vector<std::string>& suffixes)
{
    if (name == nullptr) {
        DVK_LOG(ERR, IODeviceModule) << "param is error!";
        return false;
    }
    const std::string path(name);
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == path.size()) {
        DVK_LOG(ERR, IODeviceModule) << "param is error!";
        return false;
    }
    const std::string directory = path.substr(0, slash);
    const std::string prefix = path.substr(slash + 1);
    if (!CreateDirectory(directory.c_str())) {
        DVK_LOG(ERR, IODeviceModule) << " create directory failed, directory is " << directory;
        return false;
    }
    try {
        // The prefix is matched at the start of each entry's own name, never
        // in the directory part, which would match every entry.
        for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
            const std::string entryName = entry.path().filename().string();
            if (entryName.compare(0, prefix.size(), prefix) == 0) {
                suffixes.push_back(entryName.substr(prefix.size()));
            }
        }
    } catch (const std::exception& e) {
        DVK_LOG(ERR, IODeviceModule) << " what=" << e.what();
        return false;
    }
    DVK_LOG(DEBUG, IODeviceModule) << "end FilePrefixExists success.";
    return true;
}

long FileSystemIO::DirSize(const char* name)
{
    if (name == nullptr || *name == '\0') {
        return 0;
    }
    TXC::Timer timer;
    long total = 0;
    // Each level catches for itself: a failing sub-directory adds what it
    // summed before the failure, and the walk goes on.
    try {
        for (const fs::directory_entry& entry : fs::directory_iterator(name)) {
            const fs::file_status status = entry.status();
            if (fs::is_regular_file(status)) {
                total += static_cast<long>(fs::file_size(entry.path()));
            } else if (fs::is_directory(status)) {
                total += DirSize(EntryPath(name, entry).c_str());
            }
        }
        DVK_LOG(DEBUG, IODeviceModule) << "get directory size End, dir name=" << name
                                       << ", duration=" << timer.Duration();
    } catch (const std::exception& e) {
        DVK_LOG(ERR, FileModule) << " what=" << e.what();
    }
    return total;
}

bool FileSystemIO::GetSpaceInfo(const char* name, uint64_t& capacity, uint64_t& free)
{
    if (name == nullptr) {
        DVK_LOG(ERR, IODeviceModule) << "param invalid";
        return false;
    }
    struct statvfs info {};
    if (statvfs(name, &info) != 0) {
        DVK_LOG(ERR, IODeviceModule) << "Get FS mount size [statvfs()] has errors, errno: " << txc_strerror(errno);
        return false;
    }
    capacity = static_cast<uint64_t>(info.f_frsize) * info.f_blocks;
    free = static_cast<uint64_t>(info.f_frsize) * info.f_bavail;
    DVK_LOG(DEBUG, IODeviceModule) << "total : " << capacity << ", free:" << free;
    return true;
}

bool FileSystemIO::TestConnect(const char* name, int)
{
    if (name == nullptr) {
        DVK_LOG(ERR, IODeviceModule) << "param invalid";
        return false;
    }
    if (MountTableMatches(name)) {
        return true;
    }
    DVK_LOG(WARN, IODeviceModule) << "boost::filesystem::exists() File or directory do not exist:" << name;
    return false;
}

bool FileSystemIO::TestSubBucketIsNotExisted(const char*, int)
{
    return true;
}

bool FileSystemIO::GetBucketObjNum(const char*, int64_t&)
{
    return true;
}

bool FileSystemIO::TestSubBucketExisted(const char*)
{
    return false;
}

bool FileSystemIO::TestBucketExisted(const char*)
{
    return true;
}
