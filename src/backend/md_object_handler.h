// File access of a storage engine to the metadata files of a repository:
// the snap file with its block maps, the machine and disk descriptions, CRC
// side files, progress maps, the journal and the redundant copies. Open
// files are guarded files kept under small numbers, the metadata handles,
// numbered per handler and so per engine.
#ifndef DVK_BACKEND_MD_OBJECT_HANDLER_H
#define DVK_BACKEND_MD_OBJECT_HANDLER_H

#include "engine_ret_code.h"
#include "file_def.h"
#include "guarded_file.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// The metadata handle that follows `handleIndex`, the number handed out
// last: one more, but never 0. On the wrap the counter stays at 0, so the
// number 1 comes twice in a row.
uint32_t NextMDHandle(uint32_t& handleIndex);

// Several threads may use one handler at once. The mutex covers only the
// counter and the table; every file operation runs outside it, on the
// guarded file the lookup returned, which that reference keeps alive even
// when another thread closes the handle meanwhile. One metadata handle is
// used by one thread at a time. Failures record the guarded file's error
// text as the thread's task error detail where the operations below say so.
class GeneralMetaDataHandler {
public:
    GeneralMetaDataHandler() = default;
    // Files still open close themselves as finished when their guarded files go.
    ~GeneralMetaDataHandler() = default;
    GeneralMetaDataHandler(const GeneralMetaDataHandler&) = delete;
    GeneralMetaDataHandler& operator=(const GeneralMetaDataHandler&) = delete;

    // Opens `path` with an fopen-style mode, after creating its parent
    // directory whatever the mode. `fileHandle` is the resume point of an
    // append and may be null. 6 (with detail) when the file does not exist,
    // 2 (with detail) when it cannot be opened otherwise, 4 when no guarded
    // file can be had, 7 when the number is still in use after a wrap. A
    // failed open uses no number; `*pMDHandle` is valid only after 0.
    EngineRetCode Open(const std::string& path, const char* mode, uint32_t* pMDHandle, DVKFileHandle* fileHandle);
    // Removes the handle and closes its file with `status`; 0 for a number
    // that is not open. 2 (with detail) when the close fails; the handle is
    // gone either way.
    EngineRetCode Close(uint32_t MDHandle, FileCloseStatus status);
    // Whole elements. 6 for a number that is not open (`nElemsRead`
    // untouched); a short read gives 5 at the end of the file, with the
    // elements read in the buffer and counted, 6 (with detail) when the file
    // is gone, otherwise 2.
    EngineRetCode Read(void* buffer, size_t elemSize, size_t nElemsToRead, uint32_t MDHandle, size_t& nElemsRead);
    // Whole elements, flushed to stable storage when all were written. 6 for
    // a number that is not open, 2 (with detail) for a short write, 2 when
    // the flush fails (the device records the detail); after a failed flush
    // the close fails too.
    EngineRetCode Write(const void* buffer, size_t elemSize, size_t nElemsToWrite, uint32_t MDHandle);

    // These use a guarded file of their own and leave the table alone.
    // 6 (with detail) when the file does not exist, 2 (with detail) when it
    // cannot be removed.
    EngineRetCode Remove(const std::string& path);
    // 0 present, 6 absent, 2 when the storage gives no answer.
    EngineRetCode FileExists(const std::string& path);
    // Sets only st_size; 2 when the size cannot be had.
    EngineRetCode Stat(const std::string& path, struct stat* buffer);
    // dbPath + "/SNAPS_DIR/ChainDB.db", after creating that directory; on
    // failure 2 with `chainDBPath` holding the directory.
    EngineRetCode GetDBConnectionString(const std::string& dbPath, std::string& chainDBPath);
    // A byte range of a file straight into `buffer`, without opening a
    // handle or any cache; `readedLen` tells how much came. 6 when the file
    // does not exist, 2 otherwise, 4 when no guarded file can be had.
    EngineRetCode ReadNoCache(const char* filename, size_t offset, char* buffer, size_t bufferLen, size_t& readedLen);

private:
    // The next metadata handle (see NextMDHandle).
    uint32_t GetHandle();
    // The guarded file of a metadata handle; null when the number is not open.
    std::shared_ptr<TXC::GuardedFile> GetMDFile(uint32_t MDHandle);

    uint32_t m_HandleIndex = 0;  // the number handed out last
    std::map<uint32_t, std::shared_ptr<TXC::GuardedFile>> m_MDFiles;
    std::recursive_mutex m_Mutex;  // guards m_HandleIndex and m_MDFiles
};

#endif  // DVK_BACKEND_MD_OBJECT_HANDLER_H
