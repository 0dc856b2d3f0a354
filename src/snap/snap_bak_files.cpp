/*
 * Copies a snap file to its ".bak" name beside it, and deletes metadata objects through the
 * storage backend, where an object already absent counts as removed. DeleteBakFiles feeds
 * RemoveFiles six names built from the suffixes, and RemoveFiles keeps going past failures.
 */
#include "snap_bak_files.h"

#include "backend_ss.h"
#include "guarded_file.h"
#include "log_module.h"
#include "log_proxy.h"
#include "repo_layout.h"

#include <boost/logic/tribool.hpp>

namespace SnapFiles {

namespace {

using RepoLayout::kBakSuffix;
using RepoLayout::kCrcSuffix;

}  // namespace

bool BackupSnapFile(const std::string& source)
{
    const std::string copy = source + kBakSuffix;
    TXC::GuardedFile file(OBJECT_CACHE_DATA);
    const boost::logic::tribool exists = file.FileExists(source.c_str());
    // `!exists` is true only when the file is known to be absent; an indeterminate answer still
    // goes on to attempt the copy.
    if (!exists) {
        DVK_LOG(DEBUG, LogModule::kSnapStore) << "Copy skiped, file " << source << "is not existed.";
        return true;
    }
    if (!file.Copy(source.c_str(), copy.c_str())) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "Copy failed. from: " << source << " to:" << copy;
        return false;
    }
    return true;
}

SnapStoreRetCode RemoveFiles(int32_t handle, std::initializer_list<std::string> names)
{
    BackendSS* backend = BackendSS::GetInstance();
    SnapStoreRetCode rc = SUCCESS;
    for (const std::string& name : names) {
        // With no backend instance every name counts as a backend failure.
        const SnapStoreRetCode removed = BackEndToSnapStoreRetCode(
            backend == nullptr ? BACKEND_FAILURE : backend->DeleteMDObject(handle, name));
        if (removed != SUCCESS && removed != DOES_NOT_EXIST) {
            DVK_LOG(ERR, LogModule::kSnapStore) << "Remove failed. name: " << name;
            // Later failures overwrite earlier ones, so the last failing code is returned.
            rc = removed;
        }
    }
    return rc;
}

void DeleteBakFiles(int32_t handle, const std::string& snapFileName, const std::string& crcSnapFileName,
                    const std::string& progressFileName)
{
    // The progress file and its crc are removed as well as the backup copies.
    RemoveFiles(handle, {snapFileName + kBakSuffix, crcSnapFileName + kBakSuffix, progressFileName,
                         progressFileName + kCrcSuffix, progressFileName + kBakSuffix,
                         progressFileName + kCrcSuffix + kBakSuffix});
}

}  // namespace SnapFiles
