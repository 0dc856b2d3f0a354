// The installation root of the library and the directories below it.
#ifndef DVK_COMMON_PATH_H
#define DVK_COMMON_PATH_H

#include "mp_types.h"

#include <mutex>

class CPath {
public:
    static CPath& GetInstance();

    // Stores the root unchanged; it may be stored again while other threads
    // read it.
    void SetRootPath(const mp_string& rootPath);
    // The root becomes the parent of the directory holding the program file
    // `programPath` ("/opt/app/bin/agent" gives "/opt/app"); -1 and the root
    // kept when that directory has no parent in the text. `programPath` may
    // be rewritten.
    mp_int32 Init(mp_char* programPath);

    // Root + "/lib", "/conf", "/conf/" + name and "/tmp"; the file system is
    // not looked at.
    mp_string GetLibPath() const;
    mp_string GetConfPath() const;
    mp_string GetConfFilePath(mp_string fileName) const;
    mp_string GetTmpPath() const;

private:
    CPath() = default;
    // Never destroyed: threads may still ask for paths at process exit.
    ~CPath() = delete;
    CPath(const CPath&) = delete;
    CPath& operator=(const CPath&) = delete;

    mp_string Below(const char* directory) const;

    mutable std::mutex m_mutex;
    mp_string m_strAgentRootPath;
};

#endif  // DVK_COMMON_PATH_H
