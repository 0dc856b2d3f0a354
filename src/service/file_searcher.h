// Finds a file in an ordered list of directories, given as one
// colon-separated search path (like PATH) or added one at a time.
#ifndef DVK_SERVICE_FILE_SEARCHER_H
#define DVK_SERVICE_FILE_SEARCHER_H

#include "mp_types.h"

#include <vector>

using PATHS = std::vector<mp_string>;

// Not for concurrent use while its list changes; searching changes nothing.
class CFileSearcher {
public:
    // Replaces the list by the elements of a colon-separated text. Each
    // element loses its surrounding blanks and trailing '/' (a lone "/"
    // stays); empty elements add nothing. A null text empties the list.
    void SetPath(const mp_char* pszPath);
    // The directories in order, joined with ':'.
    const mp_string& GetPath() const
    {
        return m_strPath;
    }
    // Appends one directory, cleaned as SetPath cleans an element; a ':' in
    // it is kept as part of the name. Null does nothing.
    void AddPath(const mp_char* pszPath);
    void Clear();

    // The first directory that holds a file (anything but a directory) of
    // that name: true and its full path in `strPath`; else false, `strPath`
    // untouched. The name must be one path component.
    mp_bool Search(const mp_char* pszFile, mp_string& strPath) const;
    // Appends the full path of the file in every directory that holds it;
    // true when at least one was appended.
    mp_bool Search(const mp_char* pszFile, std::vector<mp_string>& flist) const;

private:
    void RebuildPathString();
    void AddPath(const mp_char* pszDir, mp_size sz);
    mp_bool IsExists(const mp_char* pszFile, const mp_string& strDir, mp_string& strPath) const;

    mp_string m_strPath;
    PATHS m_paths;
};

#endif  // DVK_SERVICE_FILE_SEARCHER_H
