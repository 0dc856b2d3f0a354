/*
 * Keeps one process-wide installation root and derives the lib, conf and tmp paths from it by
 * plain text joining. The object is created on the first GetInstance call, which the
 * anonymous-namespace global forces during static initialisation. Init and SetRootPath store the
 * root, and every getter goes through Below, which reads it under the same mutex so a concurrent
 * store is never seen half-written.
 */
#include "path.h"

#include <libgen.h>

#include <cstring>

namespace {

const size_t MAX_DIR_LEN = 2048;

// Built at load, as the other units expect the root object to exist then.
struct PathAtLoad {
    PathAtLoad()
    {
        (void)CPath::GetInstance();
    }
} g_pathAtLoad;

}  // namespace

CPath& CPath::GetInstance()
{
    static CPath* const instance = new CPath();
    return *instance;
}

void CPath::SetRootPath(const mp_string& rootPath)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strAgentRootPath = rootPath;
}

mp_int32 CPath::Init(mp_char* programPath)
{
    if (programPath == nullptr) {
        return -1;
    }
    const mp_char* directory = dirname(programPath);
    if (directory == nullptr || strlen(directory) > MAX_DIR_LEN) {
        return -1;
    }
    const mp_string dir(directory);
    // dirname of "/opt/app/bin/agent" is "/opt/app/bin", whose last slash at index 8 gives
    // "/opt/app"; "/bin" gives an empty root, while "agent" yields "." and "bin/agent" yields
    // "bin", which have no slash and so fail.
    const size_t slash = dir.rfind('/');
    if (slash == mp_string::npos) {
        return -1;
    }
    SetRootPath(dir.substr(0, slash));
    return 0;
}

mp_string CPath::Below(const char* directory) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strAgentRootPath + "/" + directory;
}

mp_string CPath::GetLibPath() const
{
    return Below("lib");
}

mp_string CPath::GetConfPath() const
{
    return Below("conf");
}

mp_string CPath::GetConfFilePath(mp_string fileName) const
{
    return GetConfPath() + "/" + fileName;
}

mp_string CPath::GetTmpPath() const
{
    return Below("tmp");
}
