/*
 * Stores a snap's disk journals in one metadata object and reads them back through MDObject
 * handles on the backend. SaveJournalFile writes a section count, then each journal's own Save
 * output in the map's order. LoadJournalFile reads the count, takes the object's size from a stat
 * and hands the remaining byte budget to LoadJournalBlockMaps, which loads one journal per section
 * into the caller's map. Open, read and write errors are mapped through BackEndToSnapStoreRetCode,
 * and DeleteJournalFile removes the object by name.
 */
#include "snap_journal_file.h"

#include "backend_ss.h"
#include "log_module.h"
#include "log_proxy.h"
#include "md_object.h"
#include "task_err_message.h"

#include <boost/uuid/uuid_io.hpp>

#include <sys/stat.h>

#include <memory>
#include <new>

namespace SnapFiles {

namespace {

// Reads `numDisks` sections of the open file, `bytesLeft` of it unread.
SnapStoreRetCode LoadJournalBlockMaps(int32_t handle, MDObject& file, uint32_t numDisks, uint64_t bytesLeft,
                                      JournalMap& journals)
{
    // Each pass reads the next section from the handle's current position, so sections are
    // consumed in file order. The first failure stops the loop, and journals already inserted stay
    // in the map.
    for (uint32_t i = 0; i < numDisks; ++i) {
        // The size and the nil id are placeholders that Load replaces from the section, which is
        // why the map key comes from _GetId() only after the load.
        std::shared_ptr<JournalBlockMap> journal(new (std::nothrow) JournalBlockMap(0, boost::uuids::uuid{}));
        if (journal == nullptr) {
            SetTaskErrDetail("alloc memory failed");
            DVK_LOG(ERR, LogModule::kSnapStore) << "Allocating (new JournalBlockMap) failed.";
            return FAILURE;
        }
        const SnapStoreRetCode ret = journal->Load(handle, file.MDHandle(), bytesLeft);
        if (ret != SUCCESS) {
            DVK_LOG(ERR, LogModule::kSnapStore) << "LoadJournalFile blockMap load error.";
            return ret;
        }
        // emplace never overwrites. A disk held before the call, or repeated in the file, keeps
        // the earlier journal, and the one just read is not inserted.
        if (!journals.emplace(journal->_GetId(), journal).second) {
            DVK_LOG(WARN, LogModule::kSnapStore) << "LoadJournalFile blockMap has loaded: " << journal->_GetId();
        }
    }
    return SUCCESS;
}

}  // namespace

SnapStoreRetCode SaveJournalFile(int32_t handle, const std::string& fileName, const JournalMap& journals)
{
    MDObject file(handle, fileName);
    BackEndRetCode rc = file.Open("w");
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "OpenMDObject failed. fileName = " << fileName;
        return BackEndToSnapStoreRetCode(rc);
    }
    // The count comes from the map itself, so an empty map writes just four zero bytes, and that
    // file still loads as zero disks.
    const uint32_t count = static_cast<uint32_t>(journals.size());
    rc = file.Write(&count, sizeof(count), 1);
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "WriteMDObject failed. fileName = " << fileName;
        return BackEndToSnapStoreRetCode(rc);
    }
    for (const auto& journal : journals) {
        const SnapStoreRetCode ret = journal.second->Save(handle, file.MDHandle());
        if (ret != SUCCESS) {
            DVK_LOG(ERR, LogModule::kSnapStore) << "SaveJournalFile: SaveSnap blockMap save error.";
            return ret;
        }
    }
    // The close stores the file on object storage.
    if (file.Close() != BACKEND_SUCCESS) {
        // Unlike the other steps, a failed close is not mapped; an injected IO error here gives
        // FAILURE.
        DVK_LOG(ERR, LogModule::kSnapStore) << "CloseMDObject failed. fileName = " << fileName;
        return FAILURE;
    }
    return SUCCESS;
}

SnapStoreRetCode LoadJournalFile(int32_t handle, const std::string& fileName, JournalMap& journals,
                                 uint32_t& numDisks)
{
    MDObject file(handle, fileName);
    BackEndRetCode rc = file.Open("r");
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "OpenMDObject failed. file: " << fileName;
        return BackEndToSnapStoreRetCode(rc);
    }
    struct stat fileStat {};
    rc = BackendSS::GetInstance()->StatMDObject(handle, fileName, &fileStat);
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "StatMDObject failed. file: " << fileName;
        return BackEndToSnapStoreRetCode(rc);
    }
    uint32_t count = 0;
    // The count is read before bytesLeft is computed. A file shorter than four bytes therefore
    // stops here with the read's error, e.g. EOF_REACHED for a two-byte file.
    rc = file.Read(&count, sizeof(count), 1);
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "ReadMDObject failed. file: " << fileName;
        return BackEndToSnapStoreRetCode(rc);
    }
    DVK_LOG(INFO, LogModule::kSnapStore) << "Begin to load journal block maps, disk numbers: " << count;
    // This is the byte budget for all sections together: a 57-byte file holding two sections
    // leaves 53.
    const uint64_t bytesLeft = static_cast<uint64_t>(fileStat.st_size) - sizeof(count);
    const SnapStoreRetCode ret = LoadJournalBlockMaps(handle, file, count, bytesLeft, journals);
    if (ret != SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "LoadJournalBlocksMaps failed";
        return ret;
    }
    // Unlike the save, a close error on load is mapped, so an injected IO error yields IO_ERROR.
    rc = file.Close();
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "CloseMDObject failed. file: " << fileName;
        return BackEndToSnapStoreRetCode(rc);
    }
    // Set only after every step succeeded; any earlier return leaves the caller's value as it was.
    numDisks = count;
    return SUCCESS;
}

SnapStoreRetCode DeleteJournalFile(int32_t handle, const std::string& fileName)
{
    // Deleting twice succeeds because BACKEND_NOT_EXIST counts as done; any other error is logged
    // and mapped, e.g. an IO error to IO_ERROR.
    const BackEndRetCode rc = BackendSS::GetInstance()->DeleteMDObject(handle, fileName);
    if (rc == BACKEND_SUCCESS || rc == BACKEND_NOT_EXIST) {
        return SUCCESS;
    }
    DVK_LOG(ERR, LogModule::kSnapStore) << "DeleteMDObject failed. fileName = " << fileName;
    return BackEndToSnapStoreRetCode(rc);
}

}  // namespace SnapFiles
