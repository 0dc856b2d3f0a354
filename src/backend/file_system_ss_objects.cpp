// The per-block queries and removals of the storage service, the operations
// it forwards to a handle's store, and the domain-level helpers.
#include "file_system_ss.h"
#include "file_system_ss_constants.h"
#include "full_file_system_manager.h"
#include "guarded_file.h"
#include "log_proxy.h"
#include "object_id.h"
#include "repo_layout.h"

#include <algorithm>
#include <cstring>

// Looks the handle up once and runs `operation` on its info only when it is found; an unknown
// handle gives FS_INVALID_HANDLE without calling it, so out-parameters and caller lists are left
// as they were. The shared_ptr holds a reference to the info while `operation` runs.
template <class Operation>
EngineRetCode FileSystemSS::WithHandle(int32_t handle, Operation operation)
{
    const std::shared_ptr<HandleInfo> info = FindHandle(handle);
    return info ? operation(*info) : FS_INVALID_HANDLE;
}

// Asks the handle's store for the block's object only when the name maps to a valid ID; an invalid
// ID or a null answer from the store is logged as ERR and gives an empty object, which every
// caller here treats as a storage failure, not as an absent block.
TXC::SharedStorageObj FileSystemSS::BlockObject(const HandleInfo& info, const ID& id, uint8_t bucketNum)
{
    TXC::SharedStorageObj object;
    if (id.Valid()) {
        object = info.pStore->Get(id.c_str, bucketNum);
    }
    if (!object) {
        DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS)
            << "no storage object for [" << id.c_str << "] bucketNum=" << unsigned{bucketNum};
    }
    return object;
}

EngineRetCode FileSystemSS::FileSize(int32_t handle, const std::string& name, uint64_t& filesize, uint8_t bucketNum)
{
    return WithHandle(handle, [&](HandleInfo& info) {
        const ID id(name);
        const TXC::SharedStorageObj object = BlockObject(info, id, bucketNum);
        // Reads into a local so that `filesize` is written only on success; on failure the
        // caller's value stays as it was.
        uintmax_t size = 0;
        if (!object || !object->FileSize(size)) {
            DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS) << " FileSize is illegal, name=" << id.c_str;
            return ENGINE_STATUS_FAILURE;
        }
        filesize = size;
        return ENGINE_STATUS_SUCCESS;
    });
}

EngineRetCode FileSystemSS::Check(int32_t handle, const std::string& name, uint8_t bucketNum)
{
    return WithHandle(handle, [&](HandleInfo& info) {
        const ID id(name);
        DVK_LOG(DEBUG, MODULE_NAME_FILESYSTEMSS) << "snapName " << name << " fileName " << id.c_str;
        const TXC::SharedStorageObj object = BlockObject(info, id, bucketNum);
        // Three outcomes: true gives success, false gives FS_BLOCK_NOT_FOUND, and indeterminate,
        // either no object or a storage that could not answer, gives ENGINE_STATUS_FAILURE.
        const boost::logic::tribool exists = object ? object->FileExists(true) : boost::logic::indeterminate;
        if (exists) {
            return ENGINE_STATUS_SUCCESS;
        }
        // Logged for both a missing block and an unanswered query, so the ERR line alone does not
        // tell them apart; the return code does.
        DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS) << "Check file[" << id.c_str << "] failed."
                                               << " bucketNum=" << unsigned{bucketNum};
        return boost::logic::indeterminate(exists) ? ENGINE_STATUS_FAILURE : FS_BLOCK_NOT_FOUND;
    });
}

EngineRetCode FileSystemSS::Delete(int32_t handle, const std::string& name, uint8_t bucketNum)
{
    return WithHandle(handle, [&](HandleInfo& info) {
        const ID id(name);
        const auto failed = [&]() {
            DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS) << "Delete file[" << id.c_str << "] failed."
                                                   << " bucketNum=" << unsigned{bucketNum};
            return ENGINE_STATUS_FAILURE;
        };
        const TXC::SharedStorageObj object = BlockObject(info, id, bucketNum);
        // Existence is asked before removing, so an unanswered query never leads to Remove, and a
        // missing object is reported as ENGINE_STATUS_NOT_EXIST with only a DEBUG line, not as a
        // failure.
        const boost::logic::tribool exists = object ? object->FileExists(true) : boost::logic::indeterminate;
        if (boost::logic::indeterminate(exists)) {
            return failed();
        }
        if (!exists) {
            DVK_LOG(DEBUG, MODULE_NAME_FILESYSTEMSS) << "Delete file[" << id.c_str << "] not exist."
                                                     << " bucketNum=" << unsigned{bucketNum};
            return ENGINE_STATUS_NOT_EXIST;
        }
        // Only an object confirmed to exist is removed; a failed Remove logs the same ERR line as
        // an unanswered query.
        return object->Remove() ? ENGINE_STATUS_SUCCESS : failed();
    });
}

EngineRetCode FileSystemSS::DeleteObjs(int32_t handle, std::vector<std::string>& objs,
                                       const std::vector<uint8_t>& bucketNums, uint8_t snapVersion)
{
    return WithHandle(handle, [&](HandleInfo& info) {
        bool named = true;
        // Every name is rewritten in place to its stored ID form, even after an invalid one has
        // been met, so the caller's list holds stored names on success and failure alike; `named`
        // remembers whether all of them were valid.
        for (std::string& obj : objs) {
            const ID id(obj);
            named = named && id.Valid();
            obj = id.c_str;
        }
        // An invalid name skips the store entirely; otherwise the names and `bucketNums` go to
        // RemoveObjs as given, and its false answer is the only other failure.
        if (!named || !info.pStore->RemoveObjs(bucketNums, objs, snapVersion)) {
            DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS) << "Remove Objs failed.";
            return ENGINE_STATUS_FAILURE;
        }
        return ENGINE_STATUS_SUCCESS;
    });
}

EngineRetCode FileSystemSS::SetDek(int32_t handle, const std::string& dek)
{
    return WithHandle(handle, [&](HandleInfo& info) {
        // The store's SetDek gives back nothing here, so a found handle always gives success.
        info.pStore->SetDek(dek);
        return ENGINE_STATUS_SUCCESS;
    });
}

EngineRetCode FileSystemSS::RestoreTaskSize(int32_t handle, bool resetCurTaskSizeFlag)
{
    // This and the forwarders below return the store's own code unchanged.
    return WithHandle(handle, [&](HandleInfo& info) { return info.pStore->RestoreTaskSize(resetCurTaskSizeFlag); });
}

EngineRetCode FileSystemSS::SaveMetaData(int32_t handle)
{
    return WithHandle(handle, [](HandleInfo& info) { return info.pStore->SaveMetaData(); });
}

EngineRetCode FileSystemSS::SaveMetaDataV2(int32_t handle, uint64_t deleteSize, const std::string& snapid)
{
    return WithHandle(handle, [&](HandleInfo& info) { return info.pStore->SaveMetaDataV2(deleteSize, snapid); });
}

EngineRetCode FileSystemSS::DeleteFlashedSnapFromMD(int32_t handle, const std::string& snapid)
{
    return WithHandle(handle, [&](HandleInfo& info) { return info.pStore->DeleteFlashedSnapFromMD(snapid); });
}

EngineRetCode FileSystemSS::RemoveSnapIDFromChainSizeFile(int32_t handle, const std::string& snapID,
                                                          int64_t taskSize, bool isRevoke, bool isInsideSize)
{
    return WithHandle(handle, [&](HandleInfo& info) {
        return info.pStore->RemoveSnapIDFromChainSizeFile(snapID, taskSize, isRevoke, isInsideSize);
    });
}

EngineRetCode FileSystemSS::AddTaskSizeToChainSizeFile(int32_t handle, const std::string& snapID, int64_t taskSize)
{
    return WithHandle(handle,
                      [&](HandleInfo& info) { return info.pStore->AddTaskSizeToChainSizeFile(snapID, taskSize); });
}

EngineRetCode FileSystemSS::ReviseIOStatsTotalBytes(int32_t handle, uint32_t operateType, const std::string& snapId)
{
    return WithHandle(handle, [&](HandleInfo& info) {
        if (!info.pStore->ReviseStatsTotalBytes(operateType, snapId)) {
            DVK_LOG(ERR, MODULE_NAME_FILESYSTEMSS) << "ReviseStatsTotalBytes failed. operateType:" << operateType;
            return ENGINE_STATUS_FAILURE;
        }
        return ENGINE_STATUS_SUCCESS;
    });
}

EngineRetCode FileSystemSS::GetIOStats(int32_t handle, TXC::IOStatsJson& stats)
{
    return WithHandle(handle, [&](HandleInfo& info) {
        // A store that cannot give statistics only logs a WARN line; the call still succeeds, and
        // `stats` holds whatever the store left in it.
        if (info.pStore->GetStats(stats) != ENGINE_STATUS_SUCCESS) {
            DVK_LOG(WARN, "DedupeSS") << "HandleInfo  Data OBM GetStats error.";
        }
        return ENGINE_STATUS_SUCCESS;
    });
}

// Static and needing no handle: the directory is derived from `rfPath`, and a path that names a
// plain file makes CreateDirectory fail, which is logged and gives ENGINE_STATUS_FAILURE.
EngineRetCode FileSystemSS::CreateRedundantFilePath(const std::string& rfPath)
{
    DVK_LOG(INFO, MODULE_NAME_FILESYSTEMSS) << " Start, path=" << rfPath;
    const std::string directory = RepoLayout::DirPath(rfPath, RepoLayout::kRedundantDir);
    TXC::GuardedFile file(OBJECT_CACHE_DATA);
    if (!file.CreateDirectory(directory.c_str())) {
        DVK_LOG_ID(ERR, MODULE_NAME_FILESYSTEMSS, 0) << "create_directories failed: " << directory;
        return ENGINE_STATUS_FAILURE;
    }
    return ENGINE_STATUS_SUCCESS;
}

EngineRetCode FileSystemSS::BackupMetadataJson(const std::string& path)
{
    // Both directories are derived from the same repository path and handed to the file system
    // manager's static backup, which copies between them.
    return TXC::FileSystemManager::BackupMetadataJson(path, RepoLayout::DirPath(path, RepoLayout::kBlockStoreDir),
                                                      RepoLayout::DirPath(path, RepoLayout::kRedundantDir));
}

bool FileSystemSS::isAllZero(const char* buf, size_t bufSize)
{
    // One static zero page is compared against the buffer 8192 bytes at a time, so memory use does
    // not grow with bufSize; a 24581-byte buffer takes three full chunks and a 5-byte tail. A zero
    // bufSize returns true without reading `buf`.
    static const char zeros[8192] = {};
    while (bufSize > 0) {
        const size_t chunk = std::min(bufSize, sizeof(zeros));
        // Returns at the first chunk that differs, so a non-zero byte early in the buffer ends the
        // scan at once.
        if (memcmp(buf, zeros, chunk) != 0) {
            return false;
        }
        buf += chunk;
        bufSize -= chunk;
    }
    return true;
}
