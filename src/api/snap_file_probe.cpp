/*
 * Names an image's snap file from the path and the id text as given, and reports the image missing
 * only when the storage says that file does not exist.
 */
#include "snap_file_probe.h"

#include "api_defs.h"
#include "dvksdk.h"
#include "empty_files.h"
#include "log_proxy.h"
#include "repo_layout.h"

void getSnapFileName(const std::string& fullPath, const std::string& imageUUID, std::string& snapFileName)
{
    snapFileName = RepoLayout::ImageFileName(fullPath, imageUUID, RepoLayout::ImageFile::Snap);
}

bool snapFileMissing(const std::string& fullPath, const std::string& imageUUID)
{
    std::string snapFileName;
    getSnapFileName(fullPath, imageUUID, snapFileName);
    // A storage error, like an existing file, returns false here.
    if (fileExists(snapFileName) != EC_VADOZU_FILE_NOT_EXIST) {
        return false;
    }
    DVK_LOG(ERR, VadozuModule) << "backup image " << snapFileName << " is not exist.";
    return true;
}
