// Nothing here logs or reads configuration: the log file uses these helpers
// under the logger's mutex.
#include "mp_file_base.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>

namespace {

// getpwnam and getgrnam share their result storage process-wide.
std::mutex g_uidMutex;
// Guards getgrnam as g_uidMutex guards getpwnam; each lookup holds only its own mutex.
std::mutex g_gidMutex;

}  // namespace

// stat follows links, so a link to a file counts and a dangling link gives 0; anything that is not
// a directory, including a fifo, counts as a file.
mp_bool CMpFileBase::FileExist(const mp_char* path)
{
    struct stat st;
    return (path != nullptr && stat(path, &st) == 0 && !S_ISDIR(st.st_mode)) ? 1 : 0;
}

mp_bool CMpFileBase::DirExist(const mp_char* path)
{
    struct stat st;
    return (path != nullptr && stat(path, &st) == 0 && S_ISDIR(st.st_mode)) ? 1 : 0;
}

mp_int32 CMpFileBase::FileSize(const mp_char* path, mp_uint32& size)
{
    struct stat st;
    // The size is written only on success; an st_size above UINT32_MAX, such as 4 GiB + 10, gives
    // -1.
    if (path == nullptr || stat(path, &st) != 0 || static_cast<unsigned long long>(st.st_size) > UINT32_MAX) {
        return -1;
    }
    size = static_cast<mp_uint32>(st.st_size);
    return 0;
}

mp_int32 CMpFileBase::GetlLastModifyTime(const mp_char* path, mp_time& modifyTime)
{
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0) {
        return -1;
    }
    // Only whole seconds are kept; the sub-second part of the time is dropped.
    modifyTime = st.st_mtime;
    return 0;
}

mp_int32 CMpFileBase::GetUidByUserName(const mp_string& userName, mp_int32& uid, mp_int32& gid)
{
    // Both ids are set to -1 first, so an unknown user returns with both at -1. The entry's fields
    // are copied while the lock is held, before another lookup can reuse the shared storage.
    std::lock_guard<std::mutex> lock(g_uidMutex);
    uid = -1;
    gid = -1;
    const struct passwd* entry = getpwnam(userName.c_str());
    if (entry != nullptr) {
        uid = static_cast<mp_int32>(entry->pw_uid);
        gid = static_cast<mp_int32>(entry->pw_gid);
    }
    return uid == -1 ? -1 : 0;
}

mp_int32 CMpFileBase::GetGidByGroupName(const mp_string& groupName, mp_int32& gid)
{
    std::lock_guard<std::mutex> lock(g_gidMutex);
    gid = -1;
    const struct group* entry = getgrnam(groupName.c_str());
    if (entry != nullptr) {
        gid = static_cast<mp_int32>(entry->gr_gid);
    }
    return gid == -1 ? -1 : 0;
}

mp_int32 CMpFileBase::ChownFile(const mp_string& path, mp_int32 uid, mp_int32 gid)
{
    // A uid or gid of -1 becomes (uid_t)-1 or (gid_t)-1, which chown takes to mean that the id is
    // left unchanged.
    return chown(path.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) == 0 ? 0 : -1;
}

mp_int32 CMpFileBase::ChownByName(const mp_string& path, const mp_string& userName, const mp_string& groupName)
{
    mp_int32 uid = -1;
    mp_int32 gid = -1;
    // The group lookup runs only when the user is known, and its gid replaces the user's primary
    // group id.
    if (GetUidByUserName(userName, uid, gid) != 0 || GetGidByGroupName(groupName, gid) != 0) {
        return -1;
    }
    return ChownFile(path, uid, gid);
}
