/*
 * Keeps a store's size statistics in its metadata file in two layers. Transfers add their deltas
 * to an in-memory accumulator under m_Mutex: m_info.stats, plus the running task size
 * m_curTaskSize. RefreshInfo, serialised by m_refreshMutex, loads the file into m_oneInfo, runs
 * one edit on it and saves it unless the edit cleared m_bNeedSave. Each public method picks an
 * edit: flush accumulated deltas, add or drop a snapshot's transaction entry with its bytes,
 * restore earlier sizes, or replace the stats after a clear or recount. Where both locks are held,
 * m_refreshMutex is taken first.
 */
#include "full_file_system_manager.h"

#include "log_module.h"
#include "log_proxy.h"

#include <algorithm>
#include <stdexcept>

namespace TXC {

namespace {

// Removed bytes after which the collected deltas are written: 100 MiB, or
// 400 MiB for batch removals.
constexpr int64_t kRemoveInterval = 104857599;
// The check is "<=", so a flush starts only once removed bytes pass these values. That means at
// least 104857600 bytes for single removals and 419430400 for batches.
constexpr int64_t kBatchRemoveInterval = 419430399;

// The first entry of the list with exactly this id.
std::vector<Transaction>::iterator FindTransaction(std::vector<Transaction>& list, const std::string& id)
{
    return std::find_if(list.begin(), list.end(), [&id](const Transaction& entry) { return entry.id == id; });
}

bool Listed(std::vector<Transaction>& list, const std::string& id)
{
    return FindTransaction(list, id) != list.end();
}

}  // namespace

// Reads the stored statistics once through InitInfo; a failed read throws, so no manager exists
// without them. The sizes read become the origin that RestoreTaskSize returns to.
FileSystemManager::FileSystemManager(const std::string& path, bool update, const std::string& domainPath,
                                     OBJECT_TYPE objType)
    : CFileSystemManagerForVADOZU(path, update, domainPath, objType)
{
    DVK_LOG(DEBUG, LogModule::kObjectStore) << " Initialized FileSystemManager";
    Info info;
    if (!InitInfo(info)) {
        DVK_LOG(ERR, LogModule::kObjectStore) << "Open .metadata.json failed. path:" << m_path;
        throw std::runtime_error("Get dir size error");
    }
    m_originTaskSize = info.stats.cur_task.bytes;
    m_originTotalSize = info.stats.total.bytes;
    DVK_LOG(DEBUG, LogModule::kObjectStore)
        << "Initialized FileSystemManager, total bytes: " << m_originTotalSize << ", cur size= " << m_originTaskSize;
}

FileSystemManager::~FileSystemManager() = default;

EngineRetCode FileSystemManager::RefreshInfo(const Operation& operation)
{
    // Serialises every edit of the metadata file. The code starts as failure, so any early return
    // from RefreshInfoInner reports one.
    const std::lock_guard<std::mutex> lock(m_refreshMutex);
    EngineRetCode code = ENGINE_STATUS_FAILURE;
    RefreshInfoInner(operation, code);
    return code;
}

void FileSystemManager::RefreshInfoInner(const Operation& operation, EngineRetCode& code)
{
    // Rest() is called before Load and again after a successful save. A failed Load or Save
    // returns before the second call.
    Rest();
    if (!Load()) {
        DVK_LOG(ERR, LogModule::kObjectStore) << "Open metadata.json failed";
        code = ENGINE_STATUS_FAILURE;
        return;
    }
    operation();
    // Edits clear m_bNeedSave when they changed nothing, so the file is not rewritten and the call
    // still succeeds.
    if (m_bNeedSave && !Save()) {
        DVK_LOG(ERR, LogModule::kObjectStore) << "Close metadata.json failed";
        code = ENGINE_STATUS_FAILURE;
        return;
    }
    Rest();
    code = ENGINE_STATUS_SUCCESS;
}

void FileSystemManager::ClampTotal()
{
    // Removals subtract from the total and can take it below 0. The total is then set to 0, and
    // reCalcSize marks it for the recount in ReviseStatsWithStatus.
    IOStatsJson& stats = m_oneInfo.stats;
    if (stats.total.bytes < 0) {
        stats.total.bytes = 0;
        stats.reCalcSize = true;
    }
}

bool FileSystemManager::InitInfo(Info& info)
{
    info.open = false;
    return RefreshInfo([this, &info] { InitInfoInternal(info, false); }) == ENGINE_STATUS_SUCCESS;
}

void FileSystemManager::InitInfoInternal(Info& info, bool reset)
{
    DVK_LOG(INFO, LogModule::kObjectStore) << " Init info internal.";
    // With reset, the caller's info replaces the stored one, as after a clear or recount. Without
    // it, the stored info is copied out and its current-task size is cleared before any save.
    if (reset) {
        m_oneInfo = info;
        return;
    }
    info = m_oneInfo;
    m_oneInfo.stats.cur_task.bytes = 0;
}

bool FileSystemManager::UpdateStats(IOStatsJson& stats, bool bBatch)
{
    if (!m_updateStats) {
        DVK_LOG(TRACE, LogModule::kObjectStore) << "no need to update stats.";
        return true;
    }
    IOStatsJson due;
    // NeedUpStatsInterval runs first, so the delta is always accumulated. The file is rewritten
    // only when a full interval comes back and no delete has set the total to zero; with
    // m_bDeleteSetZero set, the returned deltas are not written.
    if (NeedUpStatsInterval(stats, bBatch, due) && !m_bDeleteSetZero) {
        return RefreshInfo([this, &due] { UpdateStatsInternal(due); }) == ENGINE_STATUS_SUCCESS;
    }
    return true;
}

// Example with bBatch false: removals of 60 MiB, then 50 MiB. The first leaves the accumulator
// within the bound. The second passes it, so all 110 MiB is handed out, along with every other
// counter collected since the last flush.
bool FileSystemManager::NeedUpStatsInterval(const IOStatsJson& delta, bool bBatch, IOStatsJson& out)
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    DVK_LOG(DEBUG, LogModule::kObjectStore)
        << "UpdateStats:cur_task " << delta.cur_task.bytes << ", total size= " << delta.total.bytes;
    IOStatsJson& accumulator = m_info.stats;
    accumulator.Append(delta);
    // The running task size follows total bytes, not removed ones.
    m_curTaskSize = SaturatingAdd(m_curTaskSize, delta.total.bytes);
    if (accumulator.remove.bytes <= (bBatch ? kBatchRemoveInterval : kRemoveInterval)) {
        return false;
    }
    // Moves the collected deltas out and starts the next interval from zero.
    out.Append(accumulator);
    accumulator.Reset();
    return true;
}

void FileSystemManager::GetNeedSaveInternal(IOStatsJson& out)
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    out.Append(m_info.stats);
    m_info.stats.Reset();
}

IOStatsJson FileSystemManager::Accumulated()
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    return m_info.stats;
}

void FileSystemManager::ResetAccumulator()
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    m_info.stats.Reset();
}

void FileSystemManager::UpdateStatsInternal(const IOStatsJson& delta)
{
    IOStatsJson& stats = m_oneInfo.stats;
    DVK_LOG(DEBUG, LogModule::kObjectStore)
        << " Total, size=" << stats.total.bytes << ", Remove size= " << stats.remove.bytes
        << ",Add to total size = " << delta.total.bytes;
    const IOStatsJson before = stats;
    stats.Append(delta);
    // If appending the delta changed nothing, the save is skipped.
    if (stats == before) {
        m_bNeedSave = false;
    }
    ClampTotal();
}

EngineRetCode FileSystemManager::SaveMetaData()
{
    if (!m_updateStats) {
        return ENGINE_STATUS_SUCCESS;
    }
    IOStatsJson due;
    // The accumulator is drained before the file lock is taken, so deltas that arrive meanwhile
    // wait for the next flush.
    GetNeedSaveInternal(due);
    return RefreshInfo([this, &due] { SaveMetaDataInternal(due); });
}

void FileSystemManager::SaveMetaDataInternal(const IOStatsJson& delta)
{
    IOStatsJson& stats = m_oneInfo.stats;
    stats.Append(delta);
    DVK_LOG(DEBUG, LogModule::kObjectStore)
        << " Total, size=" << stats.total.bytes << ", Cur size= " << stats.cur_task.bytes;
    ClampTotal();
}

EngineRetCode FileSystemManager::GetStats(IOStatsJson& stats)
{
    const EngineRetCode code = RefreshInfo([this, &stats] { GetStatsInternal(stats); });
    const std::lock_guard<std::mutex> lock(m_Mutex);
    // The stored figures are topped up with deltas not yet written. The current-task size is
    // reported as the absolute value of the running size.
    stats.Append(m_info.stats);
    stats.cur_task.bytes = SaturatingAbs(m_curTaskSize);
    return code;
}

void FileSystemManager::GetStatsInternal(IOStatsJson& stats)
{
    stats = m_oneInfo.stats;
    DVK_LOG(INFO, LogModule::kObjectStore)
        << " Do GetStats Internal.total = " << stats.total.bytes << " cur_task =" << stats.cur_task.bytes;
    // Reading changes nothing, so nothing is saved.
    m_bNeedSave = false;
}

EngineRetCode FileSystemManager::EndSaveManager()
{
    const IOStatsJson accumulated = Accumulated();
    int64_t curTaskSize = 0;
    {
        const std::lock_guard<std::mutex> lock(m_Mutex);
        curTaskSize = m_curTaskSize;
    }
    DVK_LOG(INFO, LogModule::kObjectStore) << ", updateStats= " << m_updateStats << ",cur size = " << curTaskSize
                                           << ",Add to total size = " << accumulated.total.bytes;
    if (!m_updateStats) {
        GenerateMetadataFile();
        return ENGINE_STATUS_SUCCESS;
    }
    // A positive task size flushes and drains the accumulator. Otherwise the snapshot taken above
    // is added to the file, unless a delete has set the total to zero.
    if (curTaskSize > 0) {
        return SaveMetaData();
    }
    if (!m_bDeleteSetZero) {
        return RefreshInfo([this, &accumulated] { UpdateStatsInternal(accumulated); });
    }
    return ENGINE_STATUS_SUCCESS;
}

EngineRetCode FileSystemManager::AddTaskSizeToChainSizeFile(const std::string& snapID, const int64_t& taskSize)
{
    return RefreshInfo([this, &snapID, taskSize] { AddTaskSizeToFileInternal(snapID, taskSize); });
}

void FileSystemManager::AddTaskSizeToFileInternal(const std::string& snapID, int64_t taskSize)
{
    DVK_LOG(INFO, LogModule::kObjectStore) << ",task size= " << taskSize;
    IOStatsJson& stats = m_oneInfo.stats;
    // Example: total 1000, no entry for snapID, taskSize 200. Total and write both grow by 200,
    // cur_task becomes 200, and {snapID, 200} is recorded. A repeated snapID only restores
    // cur_task from its entry and skips the save, while m_curTaskSize is set either way.
    const auto entry = FindTransaction(stats.trasnsactions, snapID);
    const std::lock_guard<std::mutex> lock(m_Mutex);
    m_curTaskSize = taskSize;
    if (entry != stats.trasnsactions.end()) {
        DVK_LOG(WARN, LogModule::kObjectStore) << "taskId exist,  snapID: " << snapID;
        stats.cur_task.bytes = entry->bytes;
        m_bNeedSave = false;
        return;
    }
    stats.cur_task.bytes = taskSize;
    stats.total.bytes = SaturatingAdd(stats.total.bytes, taskSize);
    stats.write.bytes = SaturatingAdd(stats.write.bytes, taskSize);
    stats.trasnsactions.push_back({snapID, taskSize});
    // The new total becomes the point RestoreTaskSize returns to.
    m_originTotalSize = stats.total.bytes;
    DVK_LOG(INFO, LogModule::kObjectStore) << "total size= " << stats.total.bytes;
}

EngineRetCode FileSystemManager::RemoveSnapIDFromChainSizeFile(const std::string& snapID, const int64_t& taskSize,
                                                               bool isRevoke, bool isInsideSize)
{
    // An empty id is not looked up and counts as success.
    if (snapID.empty()) {
        DVK_LOG(INFO, LogModule::kObjectStore) << "no need to remove taskId.";
        return ENGINE_STATUS_SUCCESS;
    }
    return RefreshInfo([this, &snapID, taskSize, isRevoke, isInsideSize] {
        RemoveSnapIDInternal(snapID, taskSize, isRevoke, isInsideSize);
    });
}

void FileSystemManager::RemoveSnapIDInternal(const std::string& snapID, int64_t taskSize, bool isRevoke,
                                             bool isInsideSize)
{
    DVK_LOG(INFO, LogModule::kObjectStore) << "path=" << m_path << ", task size= " << taskSize;
    IOStatsJson& stats = m_oneInfo.stats;
    const auto entry = FindTransaction(stats.trasnsactions, snapID);
    const bool found = entry != stats.trasnsactions.end();
    // Example: entry {s, 300}, taskSize 100, total 1000. With isInsideSize, 300 is removed,
    // otherwise 100. Only with isRevoke does the total drop, to 700 or 900, while the entry is
    // erased either way.
    int64_t removed = taskSize;
    if (found) {
        DVK_LOG(DEBUG, LogModule::kObjectStore) << "remove snap id: " << snapID;
        if (isInsideSize) {
            removed = entry->bytes;
        }
        stats.trasnsactions.erase(entry);
    }
    if (isRevoke && found) {
        stats.total.bytes = SaturatingSub(stats.total.bytes, removed);
        stats.remove.bytes = SaturatingAdd(stats.remove.bytes, removed);
        {
            const std::lock_guard<std::mutex> lock(m_Mutex);
            m_curTaskSize = SaturatingSub(m_curTaskSize, removed);
        }
        DVK_LOG(INFO, LogModule::kObjectStore) << "need update total size.";
        ClampTotal();
    }
    // Set whether or not anything was removed, so RestoreTaskSize returns to the total left here.
    m_originTotalSize = stats.total.bytes;
}

EngineRetCode FileSystemManager::SaveMetaDataV2(uintmax_t deleteSize, const std::string& snapid)
{
    return RefreshInfo([this, deleteSize, &snapid] { SaveMetaDataV2Internal(deleteSize, snapid); });
}

void FileSystemManager::SaveMetaDataV2Internal(uintmax_t deleteSize, const std::string& snapid)
{
    IOStatsJson& stats = m_oneInfo.stats;
    DVK_LOG(INFO, LogModule::kObjectStore) << " totalSize=" << stats.total.bytes << ",removed=" << stats.remove.bytes;
    // A listed id was already counted, so the call changes nothing and skips the save. Recording
    // the id below is what keeps a repeated call from subtracting twice.
    if (Listed(stats.trasnsactions, snapid)) {
        DVK_LOG(INFO, LogModule::kObjectStore) << "snapid exist in metadata, no need add snapid: " << snapid;
        m_bNeedSave = false;
        return;
    }
    DVK_LOG(INFO, LogModule::kObjectStore) << "this snap never flashed " << snapid;
    const auto size = static_cast<int64_t>(deleteSize);
    stats.remove.bytes = SaturatingAdd(stats.remove.bytes, size);
    stats.total.bytes = SaturatingSub(stats.total.bytes, size);
    {
        const std::lock_guard<std::mutex> lock(m_Mutex);
        m_curTaskSize = SaturatingSub(m_curTaskSize, size);
    }
    stats.trasnsactions.push_back({snapid, size});
    ClampTotal();
}

EngineRetCode FileSystemManager::DeleteFlashedSnapFromMD(const std::string& snapid)
{
    return RefreshInfo([this, &snapid] { DeleteFlashedSnapInternal(snapid); });
}

void FileSystemManager::DeleteFlashedSnapInternal(const std::string& snapid)
{
    IOStatsJson& stats = m_oneInfo.stats;
    int64_t curTaskSize = 0;
    {
        const std::lock_guard<std::mutex> lock(m_Mutex);
        curTaskSize = m_curTaskSize;
    }
    DVK_LOG(WARN, LogModule::kObjectStore)
        << " totalSize=" << stats.total.bytes << ",removed=" << stats.remove.bytes << ", cur size= " << curTaskSize;
    const auto entry = FindTransaction(stats.trasnsactions, snapid);
    if (entry != stats.trasnsactions.end()) {
        DVK_LOG(WARN, LogModule::kObjectStore) << "snapid exist in metadata, need erase snapid: " << snapid;
        // Only the entry goes; total and removed keep the bytes it contributed.
        stats.trasnsactions.erase(entry);
    }
}

EngineRetCode FileSystemManager::RestoreTaskSize(bool resetCurTaskSize)
{
    const EngineRetCode code = RefreshInfo([this, resetCurTaskSize] { RestoreTaskSizeInternal(resetCurTaskSize); });
    // Deltas collected since the last flush are dropped after the stored sizes are restored.
    ResetAccumulator();
    return code;
}

void FileSystemManager::RestoreTaskSizeInternal(bool reset)
{
    IOStatsJson& stats = m_oneInfo.stats;
    DVK_LOG(INFO, LogModule::kObjectStore) << ", cur size= " << stats.cur_task.bytes << ", rest flag=" << reset;
    // With reset the task size goes to 0, otherwise back to the one read at construction. The
    // total returns to m_originTotalSize, which is set at construction, by
    // AddTaskSizeToFileInternal and by RemoveSnapIDInternal.
    const int64_t restored = reset ? 0 : m_originTaskSize;
    stats.cur_task.bytes = restored;
    {
        const std::lock_guard<std::mutex> lock(m_Mutex);
        m_curTaskSize = restored;
    }
    stats.total.bytes = m_originTotalSize;
}

bool FileSystemManager::ReviseStatsTotalBytes(uint32_t operateType, const std::string& snapId)
{
    // 0 clears the total and 1 recounts it. Any other type changes nothing and succeeds.
    switch (operateType) {
        case 0:
            return ReviseStatsWithStatus(true, snapId);
        case 1:
            return ReviseStatsWithStatus(false, snapId);
        default:
            return true;
    }
}

bool FileSystemManager::ReviseStatsWithStatus(bool clearFlag, const std::string& snapID)
{
    IOStatsJson stats;
    // Starts from the stored figures plus unwritten deltas, as GetStats reports them.
    if (GetStats(stats) != ENGINE_STATUS_SUCCESS) {
        DVK_LOG(WARN, LogModule::kObjectStore) << "Get stats err.";
        return false;
    }
    int64_t newTotal = 0;
    if (clearFlag) {
        // Set before the check below. While it stays set, UpdateStats and EndSaveManager no longer
        // write accumulated deltas.
        m_bDeleteSetZero = true;
        if (Listed(stats.trasnsactions, snapID)) {
            DVK_LOG(WARN, LogModule::kObjectStore) << "taskId exist,  snapID: " << snapID;
            return true;
        }
        ResetAccumulator();
        if (!m_updateStats) {
            // A store without statistics records the id with 0 bytes, so a repeated clear with it
            // returns early.
            stats.trasnsactions.push_back({snapID, 0});
        }
    } else {
        // Only a total marked by ClampTotal is recounted.
        if (!stats.reCalcSize) {
            DVK_LOG(WARN, LogModule::kObjectStore) << "reCalcSize is false, no need CalcStorageSize.";
            return true;
        }
        Info calculated;
        if (!CalcStorageSize(calculated)) {
            DVK_LOG(ERR, LogModule::kObjectStore) << "Error occur when CalcStorageSize.";
            return false;
        }
        newTotal = calculated.stats.total.bytes;
    }
    Info revised;
    revised.stats = stats;
    // The revised stats replace the stored ones whole: total 0 after a clear or the recounted
    // size, reCalcSize cleared, and the rest as read above, unwritten deltas included.
    revised.stats.total.bytes = newTotal;
    revised.stats.reCalcSize = false;
    return RefreshInfo([this, &revised] { InitInfoInternal(revised, true); }) == ENGINE_STATUS_SUCCESS;
}

}  // namespace TXC
