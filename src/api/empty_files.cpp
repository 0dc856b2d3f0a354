/*
 * Makes, tests and removes empty files, each call through a TXC::GuardedFile of its own. The
 * guarded file's outcome is mapped onto the library's result codes, with one log line per outcome.
 */
#include "empty_files.h"

#include "api_defs.h"
#include "dvksdk.h"
#include "file_def.h"
#include "guarded_file.h"
#include "log_proxy.h"

#include <boost/logic/tribool.hpp>

int createFile(const std::string& filename)
{
    TXC::GuardedFile file(OBJECT_CACHE_DATA);
    file.Open(filename.c_str(), "w", nullptr);
    // Object storage stores the file only when it is closed: the file
    // exists once that close has succeeded.
    if (file.Loaded() && file.Close(FILE_CLOSE_STATUS_FINISH)) {
        DVK_LOG(DEBUG, VadozuModule) << "generate file: " << filename << " success.";
        return 0;
    }
    // After a failed open or close, a not-exist error is reported as EC_VADOZU_ERR_FAILED; any
    // other failure is reported as a permission error.
    if (file.GetNotExistError()) {
        DVK_LOG(ERR, VadozuModule) << "file does not exist. filename: " << filename;
        return EC_VADOZU_ERR_FAILED;
    }
    DVK_LOG(ERR, VadozuModule) << "cant open file. filename: " << filename << " errno " << file.GetErrorInfo();
    return EC_VADOZU_NO_ACESS_PERMISSION;
}

int fileExists(const std::string& filename)
{
    DVK_LOG(DEBUG, VadozuModule) << "Begin check filename." << filename;
    TXC::GuardedFile file(OBJECT_CACHE_DATA);
    // Indeterminate means the storage could not be asked, which is reported as a permission error
    // rather than as a missing file.
    const boost::logic::tribool exists = file.FileExists(filename.c_str());
    if (boost::logic::indeterminate(exists)) {
        DVK_LOG(ERR, VadozuModule) << "can not access filename " << filename;
        return EC_VADOZU_NO_ACESS_PERMISSION;
    }
    if (!exists) {
        DVK_LOG(WARN, VadozuModule) << "filename " << filename << " is not exists.";
        return EC_VADOZU_FILE_NOT_EXIST;
    }
    return 0;
}

int removeFile(const std::string& filename)
{
    TXC::GuardedFile file(OBJECT_CACHE_DATA);
    // A remove that fails only because the file is absent falls through to success, so a second
    // removal also returns 0.
    if (!file.Remove(filename.c_str()) && !file.GetNotExistError()) {
        DVK_LOG(ERR, VadozuModule) << "cant open file. filename: " << filename << " errno " << file.GetErrorInfo();
        return EC_VADOZU_NO_ACESS_PERMISSION;
    }
    DVK_LOG(DEBUG, VadozuModule) << "remove file: " << filename << " success.";
    return 0;
}
