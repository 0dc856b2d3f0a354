// The statistics files of the full store.
#include "full_file_system_manager.h"

#include "guarded_file.h"
#include "json_helper.h"
#include "log_module.h"
#include "log_proxy.h"
#include "redundant_file_handle.h"
#include "task_detail_ready.h"
#include "task_err_message.h"

namespace TXC {

namespace {

// Each name starts with '/' so it can be appended directly to a root path.
const char kJsonName[] = "/.metadata.json";
const char kCrcName[] = "/.CRCmetadata_Json";
const char kLegacyName[] = "/.metadata";
const char kTmpSuffix[] = ".tmp";

// The placeholder ".metadata": an open flag, 7 reserved bytes and a whole
// IOStats, all zero.
constexpr size_t kPlaceholderSize = 96;
// How much of an existing ".metadata" is read to see that it has content.
constexpr size_t kProbeSize = 1024;

// Only used to render a handle's loaded state in log lines.
const char* LoadedText(GuardedFile& file)
{
    return file.Loaded() ? "true" : "false";
}

}  // namespace

// Only the scratch statistics and their transaction list are cleared. A pending CRC write is
// forgotten, and the cycle is marked to write the files.
void FileSystemManager::Rest()
{
    m_oneInfo.stats.Reset();
    m_oneInfo.stats.trasnsactions.clear();
    m_bChangeSize = false;
    m_bNeedSave = true;
}

// A readable JSON record is used as it stands. A missing or unreadable one sets reCalcSize and
// writes the files at once, so later cycles find a JSON record. A corrupt JSON file is rewritten
// from whatever m_oneInfo holds, without reading the older file.
bool FileSystemManager::Load()
{
    DVK_LOG(DEBUG, LogModule::kObjectStore) << " Load, path=" << m_path;
    bool noAnswer = false;
    const EngineRetCode code = LoadJsonInfo(noAnswer);
    if (noAnswer) {
        // Rewriting now could replace a sound record that the storage merely
        // failed to report.
        return false;
    }
    // Short-circuit order: the older file is read only when the JSON file is missing, and
    // subdirectories are made only when both are missing. A failed sync after creating them fails
    // the load, but a failed read of the older file does not.
    if (code == ENGINE_STATUS_NOT_EXIST && LoadNoJsonInfo() == ENGINE_STATUS_NOT_EXIST && !CreateSubDirs()) {
        return false;
    }
    if (code != ENGINE_STATUS_SUCCESS) {
        m_oneInfo.stats.reCalcSize = true;
        if (!Save()) {
            DVK_LOG(ERR, LogModule::kObjectStore) << "Save size error,path is:" << m_path;
            return false;
        }
    }
    DVK_LOG(DEBUG, LogModule::kObjectStore)
        << " End, path=" << m_path << ", total size= " << m_oneInfo.stats.total.bytes;
    return true;
}

EngineRetCode FileSystemManager::LoadJsonInfo(bool& noAnswer)
{
    const std::string path = m_path + kJsonName;
    GuardedFile file(m_objType);
    const boost::logic::tribool exists = file.FileExists(path.c_str());
    if (boost::logic::indeterminate(exists)) {
        noAnswer = true;
        return ENGINE_STATUS_FAILURE;
    }
    if (!exists) {
        DVK_LOG(WARN, LogModule::kObjectStore) << path << " is not exist.";
        return ENGINE_STATUS_NOT_EXIST;
    }
    // The record is parsed straight into the scratch record.
    if (!JsonHelper::StructFromFile(path, m_oneInfo)) {
        DVK_LOG(ERR, LogModule::kObjectStore) << "get info from file failed: " << path;
        return ENGINE_STATUS_FAILURE;
    }
    const std::string crcPath = m_path + kCrcName;
    // Only a definite yes from FileExists triggers the CRC check; a missing CRC file, or an
    // indeterminate answer, accepts the JSON as read.
    if (file.FileExists(crcPath.c_str()) == true && !RedundantFileHandle().CheckCRCFile(path, crcPath)) {
        DVK_LOG(INFO, LogModule::kObjectStore) << "check crc info  failed: " << path << " crc :" << crcPath;
        return ENGINE_STATUS_FAILURE;
    }
    return ENGINE_STATUS_SUCCESS;
}

EngineRetCode FileSystemManager::LoadNoJsonInfo()
{
    const std::string path = m_path + kLegacyName;
    GuardedFile file(m_objType);
    // A file that cannot be opened is taken to mean a new store.
    file.Open(path.c_str(), "r", nullptr);
    if (!file.Loaded()) {
        DVK_LOG(INFO, LogModule::kObjectStore) << " Creating a new store. path=" << m_path;
        return ENGINE_STATUS_NOT_EXIST;
    }
    IOStats stored;
    const size_t count = file.Read(&stored, 1, sizeof(stored));
    // When the task detail is not ready, the read result is discarded after closing.
    if (!TaskDetailReady(LogModule::kObjectStore)) {
        file.Close(FILE_CLOSE_STATUS_FINISH);
        return ENGINE_STATUS_FAILURE;
    }
    // Only a full-size read counts. A close failure is also a failure, and then nothing is added
    // to the scratch record.
    if (count == sizeof(stored)) {
        if (!file.Close(FILE_CLOSE_STATUS_FINISH)) {
            DVK_LOG(ERR, LogModule::kObjectStore) << "close failed.";
            return ENGINE_STATUS_FAILURE;
        }
        // The older record is added to the scratch statistics rather than replacing them.
        m_oneInfo.stats.Append(stored);
        DVK_LOG(INFO, LogModule::kObjectStore) << " totalSize=" << m_oneInfo.stats.total.bytes;
        return ENGINE_STATUS_SUCCESS;
    }
    const std::string error = file.GetErrorInfo();
    DVK_LOG(ERR, LogModule::kObjectStore) << " LoadInfoError, path=" << m_path << ", res=" << count
                                          << ", loaded=" << LoadedText(file) << ", errno=" << error;
    DVK_LOG(INFO, LogModule::kObjectStore) << " totalSize=" << m_oneInfo.stats.total.bytes;
    SetTaskErrDetail(error);
    file.Close(FILE_CLOSE_STATUS_FINISH);
    return ENGINE_STATUS_FAILURE;
}

bool FileSystemManager::Save()
{
    DVK_LOG(INFO, LogModule::kObjectStore)
        << " cur,size =" << m_oneInfo.stats.cur_task.bytes << ", total size= " << m_oneInfo.stats.total.bytes;
    // The stored record always has open cleared.
    m_oneInfo.open = false;
    if (!SaveJsonInfo()) {
        DVK_LOG(ERR, LogModule::kObjectStore) << "Save faild, save json info. ";
        return false;
    }
    // The JSON is written before its CRC. If the CRC write fails, m_bChangeSize stays set, so the
    // next GenMetaDataCrc tries again.
    if (!GenMetaDataCrc()) {
        DVK_LOG(ERR, LogModule::kObjectStore) << "Save faild, save crc metadata json . ";
        return false;
    }
    return true;
}

bool FileSystemManager::SaveJsonInfo()
{
    const IOStatsJson& stats = m_oneInfo.stats;
    DVK_LOG(DEBUG, LogModule::kObjectStore) << " total size=" << stats.total.bytes << ",removed=" << stats.remove.bytes
                                            << ",write=" << stats.write.bytes << ",cur= " << stats.cur_task.bytes;
    const std::string path = m_path + kJsonName;
    if (!AdapterStructToFlie(m_oneInfo, path)) {
        DVK_LOG(ERR, LogModule::kObjectStore) << "save info to file failed: " << path;
        return false;
    }
    return true;
}

bool FileSystemManager::AdapterStructToFlie(Info& info, const std::string& path)
{
    // Even a failed write may have changed the file: its CRC must be renewed.
    m_bChangeSize = true;
    return JsonHelper::StructToFile(info, path);
}

bool FileSystemManager::GenMetaDataCrc()
{
    // Nothing to write when the JSON file was not touched since the last CRC.
    if (!m_bChangeSize) {
        return true;
    }
    const std::string path = m_path + kCrcName;
    if (!JsonHelper::StructToCRCFile(m_oneInfo, path)) {
        DVK_LOG(ERR, LogModule::kObjectStore) << "save info to file failed: " << path;
        return false;
    }
    // The flag is cleared only after a successful write.
    m_bChangeSize = false;
    return true;
}

bool FileSystemManager::GenerateMetadataFile()
{
    DVK_LOG(DEBUG, LogModule::kObjectStore) << "generate empty .metadata file ";
    const std::string path = m_path + kLegacyName;
    {
        // The probe handle is closed at the end of this scope, before the file is reopened for
        // writing.
        GuardedFile existing(OBJECT_CACHE_DATA);
        if (existing.Open(path.c_str(), "r", nullptr) && existing.Loaded()) {
            char probe[kProbeSize];
            const size_t count = existing.Read(probe, 1, sizeof(probe));
            DVK_LOG(DEBUG, LogModule::kObjectStore) << " ret=" << count << " path=" << path << " exist.";
            // Any readable byte keeps the existing file. A file that cannot be opened, or is
            // empty, is overwritten with the placeholder.
            if (count > 0) {
                DVK_LOG(TRACE, LogModule::kObjectStore) << " path " << path << " exist.";
                return true;
            }
        }
    }
    DVK_LOG(INFO, LogModule::kObjectStore) << "generate a new empty .metadata file ";
    GuardedFile file(OBJECT_CACHE_DATA);
    if (!file.Open(path.c_str(), "w", nullptr)) {
        DVK_LOG(ERR, LogModule::kObjectStore)
            << "Open file failed.path=" << path << ", error = " << file.GetErrorInfo();
        return false;
    }
    // Value-initialised, so all 96 bytes are zero.
    const char placeholder[kPlaceholderSize] = {};
    const size_t count = file.Write(placeholder, 1, sizeof(placeholder));
    if (count != sizeof(placeholder)) {
        const std::string error = file.GetErrorInfo();
        DVK_LOG(ERR, LogModule::kObjectStore) << " SaveInfoError, path=" << m_path << ", res=" << count
                                              << ", loaded=" << LoadedText(file) << ", errno=" << error;
        SetTaskErrDetail(error);
        return false;
    }
    // A failed close is reported like a failed write, with the error set as the task's detail.
    if (!file.Close(FILE_CLOSE_STATUS_FINISH)) {
        const std::string error = file.GetErrorInfo();
        DVK_LOG(ERR, LogModule::kObjectStore) << " Close Error, path=" << m_path << ", errno=" << error;
        SetTaskErrDetail(error);
        return false;
    }
    return true;
}

// The first parameter is not used.
EngineRetCode FileSystemManager::BackupMetadataJson(const std::string&, const std::string& storePath,
                                                    const std::string& backupPath)
{
    EngineRetCode code = ENGINE_STATUS_FAILURE;
    BackupMetadataJsonInner(storePath, backupPath, code);
    return code;
}

void FileSystemManager::BackupMetadataJsonInner(const std::string& storePath, const std::string& backupPath,
                                                EngineRetCode& code)
{
    RedundantFileHandle files;
    const std::string jsonSource = storePath + kJsonName;
    const std::string jsonTarget = backupPath + kJsonName;
    const std::string jsonCopy = jsonTarget + kTmpSuffix;
    // The result stays a failure unless every step below succeeds; copies already made keep their
    // ".tmp" names.
    code = ENGINE_STATUS_FAILURE;
    if (!files.CopyFile(jsonSource, jsonCopy)) {
        DVK_LOG(ERR, LogModule::kObjectStore) << "Backup failed. name: " << jsonSource << " to " << jsonCopy;
        return;
    }
    const std::string crcSource = storePath + kCrcName;
    // Without a definite CRC file at the source, the JSON is still backed up, with a warning.
    if (GuardedFile(OBJECT_NO_CACHE_DATA).FileExists(crcSource.c_str()) == true) {
        const std::string crcTarget = backupPath + kCrcName;
        const std::string crcCopy = crcTarget + kTmpSuffix;
        if (!files.CopyFile(crcSource, crcCopy)) {
            DVK_LOG(ERR, LogModule::kObjectStore) << "Backup failed. name: " << crcSource << " to " << crcCopy;
            return;
        }
        // The copied CRC is checked against the copied JSON, so a mismatch stops before either
        // file is renamed.
        if (!files.CheckCRCFile(jsonCopy, crcCopy)) {
            DVK_LOG(ERR, LogModule::kObjectStore) << "Check CRC failed. name: " << jsonCopy << " to " << crcCopy;
            return;
        }
        if (!files.RenameFile(crcCopy, crcTarget)) {
            DVK_LOG(ERR, LogModule::kObjectStore)
                << "Save crc metadata.json failed. name: " << crcCopy << " to " << crcTarget;
            return;
        }
    } else {
        DVK_LOG(WARN, LogModule::kObjectStore) << "Not find .CRCmetadata_Json. Name: " << crcSource;
    }
    // The JSON reaches its final name last, after the CRC file when there is one.
    if (!files.RenameFile(jsonCopy, jsonTarget)) {
        DVK_LOG(ERR, LogModule::kObjectStore)
            << "Save metadata.json failed. name: " << jsonCopy << " to " << jsonTarget;
        return;
    }
    code = ENGINE_STATUS_SUCCESS;
}

}  // namespace TXC
