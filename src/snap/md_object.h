// One metadata file of a snap opened through the backend's metadata-object
// operations on a backend handle. The file is closed on every path out of
// the operation that opened it: explicitly after its last transfer, or by
// the destructor, which logs a failed close and changes no result.
#ifndef DVK_SNAP_MD_OBJECT_H
#define DVK_SNAP_MD_OBJECT_H

#include "backend_ss.h"

#include <cstddef>
#include <cstdint>
#include <string>

class MDObject {
public:
    MDObject(int32_t handle, const std::string& path);
    // Closes a file still open; a failed close logs ERR
    // "CloseMDObject failed. file: " with the path.
    ~MDObject();
    MDObject(const MDObject&) = delete;
    MDObject& operator=(const MDObject&) = delete;

    // Opens with an fopen-style mode ("r" or "w"). A backend that hands out
    // no metadata handle although it answered success gives BACKEND_FAILURE.
    BackEndRetCode Open(const char* mode);
    // fread-like: BACKEND_SUCCESS only when all `count` elements were read;
    // `read` tells how many whole elements were.
    BackEndRetCode Read(void* buffer, size_t elemSize, size_t count, size_t& read);
    BackEndRetCode Read(void* buffer, size_t elemSize, size_t count);
    BackEndRetCode Write(const void* buffer, size_t elemSize, size_t count);
    // Closes the file; it counts as closed whatever the result, so the
    // destructor does not try again.
    BackEndRetCode Close();

    const std::string& Path() const
    {
        return m_path;
    }
    // The backend's metadata handle; 0 while not open.
    uint32_t MDHandle() const
    {
        return m_mdHandle;
    }

private:
    BackendSS* const m_backend;  // null when the backend could not be made
    const int32_t m_handle;
    const std::string m_path;
    uint32_t m_mdHandle = 0;  // 0 while not open
};

#endif  // DVK_SNAP_MD_OBJECT_H
