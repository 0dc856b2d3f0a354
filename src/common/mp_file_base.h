// The silent file helpers: they write no log line and read no configuration,
// so that the logger may use them for its own directory and file while it
// holds its mutex. CMpFile (mp_file.h) builds the helpers that log on them.
#ifndef DVK_COMMON_MP_FILE_BASE_H
#define DVK_COMMON_MP_FILE_BASE_H

#include "mp_types.h"

class CMpFileBase {
public:
    CMpFileBase() = delete;

    // 1 when the path exists (links followed) and is not a directory.
    static mp_bool FileExist(const mp_char* path);
    // 1 when the path exists (links followed) and is a directory.
    static mp_bool DirExist(const mp_char* path);
    // 0 and the size; -1 for a null path, a failed stat or a size beyond
    // 32 bits, the size then untouched.
    static mp_int32 FileSize(const mp_char* path, mp_uint32& size);
    // 0 and the modification time in seconds; -1 with the time untouched.
    static mp_int32 GetlLastModifyTime(const mp_char* path, mp_time& modifyTime);
    // User id and primary group id of a user; -1 (both -1) when unknown.
    static mp_int32 GetUidByUserName(const mp_string& userName, mp_int32& uid, mp_int32& gid);
    // Group id of a group; -1 (gid -1) when unknown.
    static mp_int32 GetGidByGroupName(const mp_string& groupName, mp_int32& gid);
    // chown, links followed; 0 or -1.
    static mp_int32 ChownFile(const mp_string& path, mp_int32 uid, mp_int32 gid);
    // chown to a user and a group given by name, links followed; -1 when
    // either is unknown or the change fails.
    static mp_int32 ChownByName(const mp_string& path, const mp_string& userName, const mp_string& groupName);
};

#endif  // DVK_COMMON_MP_FILE_BASE_H
