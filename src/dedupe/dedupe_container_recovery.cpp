// A container's repair after a defragmentation pass was cut short.
#include "dedupe_container_recovery.h"

#include "dedupe_container.h"
#include "dedupe_log.h"
#include "log_proxy.h"

namespace Dedupe {

namespace {

// Removes what `regular` names and renames `backup` to `key`, when the
// backup exists, and syncs the folder that holds both; false (logged) when
// a step failed.
bool PutBack(const TXC::SharedStorageObj& regular, const TXC::SharedStorageObj& backup,
             boost::logic::tribool backupExists, const std::string& key, const char* renameFailed)
{
    // A backup known to be absent leaves nothing to put back and counts as done; RecoverDefrag
    // returns before reaching this whenever any of its answers is indeterminate.
    if (!backupExists) {
        return true;
    }
    // The regular object is removed before the backup is renamed onto its key, so that afterwards
    // the name holds the backup. A failure here leaves the backup where it was.
    if (!regular->Remove()) {
        DVK_LOG(ERR, kModule) << "Remove failed, key=" << key;
        return false;
    }
    if (!backup->Rename(key)) {
        DVK_LOG(ERR, kModule) << renameFailed << key;
        return false;
    }
    // The folder is synced only after the rename has succeeded. A failed sync is reported as a
    // failed put back even though the rename has already taken place.
    if (!backup->SyncName()) {
        DVK_LOG(ERR, kModule) << "Sync of the put back failed, key=" << key;
        return false;
    }
    return true;
}

// Removes `backup`, which is asked even when it was not seen, and syncs its
// folder when it was there; false (logged) when it existed and stays, or its
// removal cannot be synced. The list lets the container go once its pass is
// done: a backup that a crash brought back would be left to no repair.
bool Drop(const TXC::SharedStorageObj& backup, boost::logic::tribool exists, const char* failed)
{
    // Remove is asked even for a backup seen as absent. Its failure counts only when the backup
    // existed, so an absent backup that cannot be removed still passes.
    const bool removed = backup->Remove();
    if (!removed && exists) {
        DVK_LOG(ERR, kModule) << failed;
        return false;
    }
    // Only the removal of a backup that was seen to exist is synced. One that was seen as absent
    // and yet got removed returns true without a sync.
    if (removed && exists && !backup->SyncName()) {
        DVK_LOG(ERR, kModule) << failed << ", its folder not synced";
        return false;
    }
    return true;
}

}  // namespace

// Worked cases, in the order checked. With neither regular object, remove. With exactly one of
// them, recover. With both and both backups, the metadata check chooses remove or recover. With
// both and only md.bk, remove. With both and only dat.bk, recover. With both and no backups,
// neither flag is set.
void RecoverOrRemove(bool mdExist, bool datExist, bool mdBkExist, bool datBkExist, bool& recover, bool& remove,
                     const std::string& containerIdStr, const TXC::SharedStorageObj& mdSO)
{
    if (!mdExist && !datExist) {
        DVK_LOG(DEBUG, kModule) << "Original files not exists, containerIdChar = " << containerIdStr;
        remove = true;
    } else if (!mdExist || !datExist) {
        recover = true;
    } else if (mdBkExist && datBkExist) {
        // This is the only branch that reads the metadata. A failed check sends both backups back,
        // so the old pair returns.
        if (Container::CheckContainerMD(containerIdStr, mdSO)) {
            DVK_LOG(DEBUG, kModule) << "Check container md file successfully,remove the bk files.";
            remove = true;
        } else {
            DVK_LOG(WARN, kModule) << "Can not remove the bk file for " << containerIdStr;
            recover = true;
        }
    } else if (mdBkExist) {
        remove = true;
    } else if (datBkExist) {
        recover = true;
    }
    DVK_LOG(DEBUG, kModule) << " mdExist=" << mdExist << " datExist=" << datExist << " mdBkExist=" << mdBkExist
                            << " datBkExist=" << datBkExist << " recover=" << recover << " remove=" << remove
                            << " containerIdStr=" << containerIdStr;
}

EngineRetCode RecoverBKFiles(const TXC::SharedStorageObj& mdSO, const TXC::SharedStorageObj& datSO,
                             const TXC::SharedStorageObj& mdSOBk, const TXC::SharedStorageObj& datSOBk,
                             boost::logic::tribool mdBkExist, boost::logic::tribool datBkExist,
                             const std::string& mdKey, const std::string& datKey)
{
    if (!PutBack(mdSO, mdSOBk, mdBkExist, mdKey, "Rename md.bk file failed,") ||
        !PutBack(datSO, datSOBk, datBkExist, datKey, "Rename dat.bk file failed,")) {
        return DEDUPE_IO_ERROR;
    }
    return ENGINE_STATUS_SUCCESS;
}

EngineRetCode DropBKFiles(const TXC::SharedStorageObj& mdSOBk, const TXC::SharedStorageObj& datSOBk,
                          boost::logic::tribool mdBkExist, boost::logic::tribool datBkExist)
{
    // Unlike RecoverBKFiles, this checks the answers itself, and an unknown answer stops it before
    // either removal.
    if (boost::logic::indeterminate(mdBkExist) || boost::logic::indeterminate(datBkExist)) {
        DVK_LOG(ERR, kModule) << "Get file exist status failed, ";
        return DEDUPE_IO_ERROR;
    }
    // When the data backup stays, the short-circuit leaves the metadata backup untouched as well.
    if (!Drop(datSOBk, datBkExist, "Remove dat.bk files failed") ||
        !Drop(mdSOBk, mdBkExist, "Remove md.bk files failed")) {
        return DEDUPE_IO_ERROR;
    }
    return ENGINE_STATUS_SUCCESS;
}

EngineRetCode Container::RecoverDefrag(const HandleInfo& info, uint64_t id, bool& exist)
{
    // exist is cleared only on the remove branch, so every error return reports the container as
    // still there.
    exist = true;
    const std::string idText = ContainerIdText(id);
    // An empty id text gives no names to look up, so nothing is touched.
    if (idText.empty()) {
        return DEDUPE_IO_ERROR;
    }
    const std::string mdKey = idText + kContainerMdSuffix;
    const std::string datKey = idText + kContainerDataSuffix;
    OpLogRecoverDefrag(idText.c_str());

    // The metadata object and its backup come from the containers store, and the data pair comes
    // from the data store, matching the names the format uses.
    const TXC::SharedStorageObj mdSO = info.containerOBM->Get(mdKey, 0);
    const TXC::SharedStorageObj mdSOBk = info.containerOBM->Get(idText + kContainerMdBackupSuffix, 0);
    const TXC::SharedStorageObj datSO = info.dataOBM->Get(datKey, 0);
    const TXC::SharedStorageObj datSOBk = info.dataOBM->Get(idText + kContainerDataBackupSuffix, 0);
    // A store that gives no object cannot say what exists either.
    boost::logic::tribool mdExist = boost::logic::indeterminate;
    boost::logic::tribool datExist = boost::logic::indeterminate;
    boost::logic::tribool mdBkExist = boost::logic::indeterminate;
    boost::logic::tribool datBkExist = boost::logic::indeterminate;
    // Existence is asked only when all four handles were given. A single missing handle leaves all
    // four answers unknown, and the check below then returns DEDUPE_IO_ERROR.
    if (mdSO != nullptr && mdSOBk != nullptr && datSO != nullptr && datSOBk != nullptr) {
        mdExist = mdSO->FileExists(true);
        datExist = datSO->FileExists(true);
        mdBkExist = mdSOBk->FileExists(true);
        datBkExist = datSOBk->FileExists(true);
    }
    if (boost::logic::indeterminate(mdExist) || boost::logic::indeterminate(datExist) ||
        boost::logic::indeterminate(mdBkExist) || boost::logic::indeterminate(datBkExist)) {
        DVK_LOG(ERR, kModule) << "Get file exist status failed, "
                              << " id=" << id << " containerIdChar=" << idText;
        return DEDUPE_IO_ERROR;
    }

    bool recover = false;
    bool remove = false;
    // The bool conversions are exact here, because no answer is indeterminate past the check
    // above.
    RecoverOrRemove(bool(mdExist), bool(datExist), bool(mdBkExist), bool(datBkExist), recover, remove, idText, mdSO);
    // remove is also chosen when neither regular object exists, so exist=false tells the caller
    // the container is gone, not only that its backups were dropped.
    if (remove) {
        exist = false;
        return DropBKFiles(mdSOBk, datSOBk, mdBkExist, datBkExist);
    }
    if (recover) {
        return RecoverBKFiles(mdSO, datSO, mdSOBk, datSOBk, mdBkExist, datBkExist, mdKey, datKey);
    }
    // Reached only with both regular objects present and no backups, when there is nothing to
    // repair.
    return ENGINE_STATUS_SUCCESS;
}

}  // namespace Dedupe
