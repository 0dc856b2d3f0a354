/*
 * Keeps an ordered list of cleaned directory names and looks up a file name of one path component
 * in them. SetPath splits colon-separated text, and the public AddPath takes one directory. Both
 * pass each element through the sized AddPath, which trims blanks and trailing slashes, and then
 * rebuild the joined string that GetPath returns. Search joins the name to each directory with '/'
 * and either stops at the first hit or collects every hit, logging each miss as an error.
 */
#include "file_searcher.h"

#include "logger.h"
#include "mp_file.h"
#include "securec.h"

#include <cstring>

namespace {

// Room for a full path: at most 1023 characters and the NUL.
const size_t MAX_FULL_PATH_SIZE = 1024;

// The name is joined to each directory, so it must be one path component: a
// '/' would find the file somewhere else ("../x") and report it as found in
// the directory.
bool CheckFileName(const mp_char* pszFile)
{
    if (pszFile == nullptr || *pszFile == '\0' || strchr(pszFile, '/') != nullptr) {
        CLogger::GetInstance().Log(ERR, __LINE__, LOG_ID_ERR, __FILE__, "The file name(%s) is invalid.",
                                   pszFile != nullptr ? pszFile : "");
        return false;
    }
    return true;
}

}  // namespace

void CFileSearcher::SetPath(const mp_char* pszPath)
{
    m_paths.clear();
    // Null is read as empty text, so the list simply ends up empty.
    const mp_char* next = pszPath != nullptr ? pszPath : "";
    while (*next != '\0') {
        // Only leading blanks are skipped here; the sized AddPath trims the trailing ones and
        // drops an element made of blanks alone.
        while (*next == ' ') {
            ++next;
        }
        const mp_char* end = strchr(next, ':');
        if (end == nullptr) {
            end = next + strlen(next);
        }
        AddPath(next, static_cast<mp_size>(end - next));
        // Steps past the ':' but never past the NUL; in "/a::/b" the empty middle element reaches
        // AddPath with size 0 and adds nothing.
        next = *end == ':' ? end + 1 : end;
    }
    RebuildPathString();
}

void CFileSearcher::AddPath(const mp_char* pszPath)
{
    if (pszPath == nullptr) {
        return;
    }
    AddPath(pszPath, strlen(pszPath));
    RebuildPathString();
}

void CFileSearcher::Clear()
{
    m_paths.clear();
    m_strPath.clear();
}

void CFileSearcher::RebuildPathString()
{
    m_strPath.clear();
    for (size_t i = 0; i < m_paths.size(); ++i) {
        if (i != 0) {
            m_strPath += ':';
        }
        m_strPath += m_paths[i];
    }
}

void CFileSearcher::AddPath(const mp_char* pszDir, mp_size sz)
{
    // The size never includes the ':', so an empty element arrives with size 0.
    if (sz == 0 || pszDir[0] == '\0') {
        return;
    }
    mp_string dir(pszDir, sz);
    const size_t first = dir.find_first_not_of(' ');
    if (first == mp_string::npos) {
        return;
    }
    // For example, " /opt// " trims to "/opt//" and the loop below makes it "/opt"; the size check
    // keeps a lone "/" as "/".
    dir = dir.substr(first, dir.find_last_not_of(' ') - first + 1);
    while (dir.size() > 1 && dir.back() == '/') {
        dir.pop_back();
    }
    m_paths.push_back(dir);
}

mp_bool CFileSearcher::IsExists(const mp_char* pszFile, const mp_string& strDir, mp_string& strPath) const
{
    mp_char fullPath[MAX_FULL_PATH_SIZE] = {0};
    // At most 1023 characters fit, so a directory of 1022 characters plus "/f" fails here. That is
    // logged and counted as not found, and the search goes on to the next directory.
    if (snprintf_s(fullPath, sizeof(fullPath), sizeof(fullPath) - 1, "%s%s%s", strDir.c_str(), "/", pszFile) == -1) {
        CLogger::GetInstance().Log(ERR, __LINE__, LOG_ID_ERR, __FILE__, "Snprintfs failed.");
        return 0;
    }
    if (CMpFile::FileExist(fullPath) != 0) {
        strPath = fullPath;
        return 1;
    }
    CLogger::GetInstance().Log(ERR, __LINE__, LOG_ID_ERR, __FILE__, "File not exist, file %s.", fullPath);
    return 0;
}

mp_bool CFileSearcher::Search(const mp_char* pszFile, mp_string& strPath) const
{
    if (!CheckFileName(pszFile)) {
        return 0;
    }
    CLogger::GetInstance().Log(DEBUG, __LINE__, LOG_ID_DEBUG, __FILE__, "Begin search file, name %s.", pszFile);
    // The list order decides which match wins; later directories are never tried after a hit.
    for (const mp_string& dir : m_paths) {
        if (IsExists(pszFile, dir, strPath) != 0) {
            CLogger::GetInstance().Log(DEBUG, __LINE__, LOG_ID_DEBUG, __FILE__, "Search file succ.");
            return 1;
        }
    }
    CLogger::GetInstance().Log(ERR, __LINE__, LOG_ID_ERR, __FILE__, "Search file failed.");
    return 0;
}

mp_bool CFileSearcher::Search(const mp_char* pszFile, std::vector<mp_string>& flist) const
{
    if (!CheckFileName(pszFile)) {
        return 0;
    }
    // Entries already in flist stay, and a directory listed twice appends its path twice.
    mp_bool found = 0;
    for (const mp_string& dir : m_paths) {
        mp_string path;
        if (IsExists(pszFile, dir, path) != 0) {
            flist.push_back(path);
            found = 1;
        }
    }
    return found;
}
