// A deduplication domain's open and close: its directories and object
// stores, its index, the clean-up of leftover backup files, and the
// statistics handed out at close.
#include "dedupe_handle.h"

#include "dedupe_cache.h"
#include "dedupe_params.h"
#include "full_file_system_manager.h"
#include "io_device_manager.h"
#include "log_proxy.h"
#include "persistent_fs_manager.h"
#include "repo_layout.h"
#include "securec.h"
#include "system_util.h"
#include "task_err_message.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

namespace Dedupe {

namespace {

namespace fs = std::filesystem;

// A directory path of the domain: at most 1024 characters.
constexpr size_t kPathBufferSize = 1025;
constexpr size_t kPathMaxLength = kPathBufferSize - 1;

// `domainPath` + "/" + `name` into `buffer`; the formatted length, negative
// when the path is too long.
int FormatDomainDir(char (&buffer)[kPathBufferSize], const std::string& domainPath, const char* name)
{
    return snprintf_s(buffer, kPathBufferSize, kPathMaxLength, "%s/%s", domainPath.c_str(), name);
}

// Creates `path`, a directory of the domain's store folder, when it is not a
// directory yet, with every missing parent: those of `domainPath` (the
// repository's among them) with the modes the umask leaves, the store folder
// and those below it owner-only. `created` receives the directories made,
// outermost first. False, with the failure logged and recorded as the task
// error detail.
bool MakeDir(const std::string& path, const std::string& domainPath, std::vector<fs::path>& created)
{
    if (fs::is_directory(path)) {
        return true;
    }
    std::error_code error;
    MakeDirectories(domainPath, S_IRWXU | S_IRWXG | S_IRWXO, created, error);
    if (!error) {
        MakeDirectories(path, S_IRWXU, created, error);
    }
    if (error) {
        DVK_LOG(ERR, kModule) << "Handle creation of dir " << path << " failed " << error.message();
        SetTaskErrDetail(error.message());
        return false;
    }
    return true;
}

// The store's statistics when it has them, logged at WARN when not.
TXC::IOStatsJson StoreStats(TXC::StorageObjectManager* store, const char* failedText)
{
    TXC::IOStatsJson stats;
    if (store == nullptr || store->GetStats(stats) != ENGINE_STATUS_SUCCESS) {
        DVK_LOG(WARN, kModule) << failedText;
    }
    return stats;
}

uint64_t NotBelowZero(int64_t bytes)
{
    return bytes < 0 ? 0 : static_cast<uint64_t>(bytes);
}

}  // namespace

bool Handle::SyncFolderOf(const std::string& path)
{
    const std::string folder = fs::path(path).parent_path().string();
    TXC::GuardedFile file(OBJECT_CACHE_DATA);
    if (!file.SyncDirectory(folder.c_str())) {
        DVK_LOG(ERR, kModule) << " sync of folder " << folder << " failed " << file.GetErrorInfo();
        return false;
    }
    return true;
}

StoreFactory EngineStoreFactory()
{
    return [](StoreKind kind, const std::string& directory,
              const std::string& domainPath) -> std::unique_ptr<TXC::StorageObjectManager> {
        if (kind == StoreKind::Containers) {
            return std::make_unique<TXC::PersistentFSManager>(directory, true, domainPath, OBJECT_CACHE_DATA);
        }
        return std::make_unique<TXC::FileSystemManager>(directory, true, domainPath, OBJECT_CACHE_DATA);
    };
}

Handle::Handle(HandleOptions options)
    : m_defragOps(std::move(options.defragOps)), m_storeFactory(std::move(options.storeFactory))
{
}

Handle::~Handle() = default;

EngineRetCode Handle::OpenDomain(const std::string& domainPath, const std::string& accumulatorScope, int32_t handle,
                                 bool useCompression)
{
    m_domainLoaded = false;
    m_info.recountNeeded = false;
    m_bCleanRangeOK = true;
    m_accumulatorScope = accumulatorScope;
    m_info.path = domainPath;
    m_info.handle = handle;
    m_info.useCompression = useCompression;
    m_info.stats.Reset();
    m_info.stats.RegisterGuiStatistics(m_accumulatorScope);
    StatsGuard statsGuard(&m_info.stats, m_accumulatorScope);
    // Before the stores make their first file.
    m_ownerOnly = std::make_unique<GuardedOwnerOnlyDirectory>(domainPath + "/" + RepoLayout::kDedupeDir);

    DVK_LOG(TRACE, kModule) << " Started CreateSubdirs, domainpath=" << domainPath;
    const EngineRetCode created = CreateSubdirs(domainPath);
    DVK_LOG(TRACE, kModule) << " Ended CreateSubdirs, domainpath=" << domainPath;
    if (created != ENGINE_STATUS_SUCCESS) {
        DVK_LOG(ERR, kModule) << "CreateSubdirs failed, domainPath=" << domainPath;
        return created;
    }

    DVK_LOG(TRACE, kModule) << " Started open the index, domainpath=" << domainPath;
    const int indexOpened = m_dedupeIndex.Open(domainPath);
    DVK_LOG(TRACE, kModule) << " Ended open the index, domainpath=" << domainPath;
    if (indexOpened != 0) {
        DVK_LOG(ERR, kModule) << "Handle open index failed path " << domainPath;
        return DEDUPE_GENERAL_ERROR;
    }

    {
        const std::lock_guard<std::mutex> lock(m_defragMu);
        m_defragAbort = false;
    }
    Utility::cleanRedunancyFile(domainPath);

    const EngineRetCode recovered = RecoverDefragList();
    if (recovered != ENGINE_STATUS_SUCCESS) {
        const int closed = m_dedupeIndex.Close();
        DVK_LOG(ERR, kModule) << " RecoverDefragList failed, domainPath=" << domainPath << ", close result "
                              << closed;
        return recovered;
    }

    LoadChainInfo();
    // The marker is down before any operation can change the domain; the
    // recount of a domain found marked runs once the containers of passes
    // cut short were put back together.
    const bool leftInUse = WasLeftInUse();
    EngineRetCode repaired = MarkInUse();
    if (repaired == ENGINE_STATUS_SUCCESS && leftInUse) {
        repaired = RecountReferences();
    }
    if (repaired != ENGINE_STATUS_SUCCESS) {
        const int closed = m_dedupeIndex.Close();
        DVK_LOG(ERR, kModule) << " Recovery after an unclean stop failed, domainPath=" << domainPath
                              << ", close result " << closed;
        return repaired;
    }

    const DedupeParams* params = DedupeParams::GetInstance();
    m_nOpenContainers = params == nullptr ? 1 : std::min(params->numberOpenContainers, kMaxOpenContainers);
    statsGuard.release();
    m_domainLoaded = true;
    return ENGINE_STATUS_SUCCESS;
}

EngineRetCode Handle::CreateSubdirs(const std::string& domainPath)
{
    try {
        std::vector<fs::path> created;
        char path[kPathBufferSize] = {};
        int length = FormatDomainDir(path, domainPath, RepoLayout::kDedupeIndexDir);
        if (length < 0) {
            DVK_LOG(ERR, kModule) << "snaprintf_s failed, return len = " << length;
            return DEDUPE_GENERAL_ERROR;
        }
        if (!MakeDir(path, domainPath, created)) {
            return DEDUPE_GENERAL_ERROR;
        }

        const char* const names[] = {RepoLayout::kDedupeBlocksDir, RepoLayout::kDedupeContainersDir,
                                     RepoLayout::kDedupeDataDir};
        std::string dirs[3];
        for (size_t i = 0; i < 3; ++i) {
            length = FormatDomainDir(path, domainPath, names[i]);
            if (length < 0) {
                DVK_LOG(ERR, kModule) << "snaprintf_s failed, return len = " << length;
                return DEDUPE_GENERAL_ERROR;
            }
            if (!MakeDir(path, domainPath, created)) {
                return DEDUPE_GENERAL_ERROR;
            }
            dirs[i] = path;
        }
        // Before anything is stored in them; a folder that holds several
        // new ones is synced once.
        std::set<fs::path> synced;
        for (const fs::path& directory : created) {
            if (synced.insert(directory.parent_path()).second && !SyncFolderOf(directory.string())) {
                return DEDUPE_GENERAL_ERROR;
            }
        }

        DropStores();
        // The stores are the first to read or write what the domain holds:
        // another open of it must be done with it first.
        const EngineRetCode locked = m_domainLock.Acquire(domainPath);
        if (locked != ENGINE_STATUS_SUCCESS) {
            return locked;
        }
        return CreateSubdirsSub(dirs[0], dirs[1], dirs[2], domainPath);
    } catch (const fs::filesystem_error& e) {
        DVK_LOG(ERR, kModule) << "an exception occured." << e.what();
        SetTaskErrDetail(e.what());
        return DEDUPE_GENERAL_ERROR;
    }
}

EngineRetCode Handle::CreateSubdirsSub(const std::string& blocksDir, const std::string& containersDir,
                                       const std::string& dataDir, const std::string& domainPath)
{
    try {
        m_dataStore = m_storeFactory(StoreKind::Data, dataDir, domainPath);
        m_info.dataOBM = m_dataStore.get();
        m_blockStore = m_storeFactory(StoreKind::Blocks, blocksDir, domainPath);
        m_info.blockOBM = m_blockStore.get();
        m_containerStore = m_storeFactory(StoreKind::Containers, containersDir, domainPath);
        m_info.containerOBM = m_containerStore.get();
        return ENGINE_STATUS_SUCCESS;
    } catch (const fs::filesystem_error& e) {
        DVK_LOG(ERR, kModule) << "an exception occured." << e.what();
        SetTaskErrDetail(e.what());
        return DEDUPE_GENERAL_ERROR;
    } catch (const std::exception& e) {
        DVK_LOG(ERR, kModule) << "It is failed to allocate memory, an exception occured." << e.what();
        SetTaskErrDetail(e.what());
        return ENGINE_STATUS_ALLOC_FAILED;
    }
}

void Handle::Utility::cleanRedunancyFile(const std::string& domainPath)
{
    try {
        char path[kPathBufferSize] = {};
        int length = FormatDomainDir(path, domainPath, RepoLayout::kDedupeDataDir);
        if (length <= 0) {
            DVK_LOG(ERR, kModule) << "snprintf_s failed, return len = " << length;
            return;
        }
        if (!fs::is_directory(path)) {
            return;
        }
        cleanBKfile(path);

        length = FormatDomainDir(path, domainPath, RepoLayout::kDedupeContainersDir);
        if (length <= 0) {
            DVK_LOG(ERR, kModule) << "snprintf_s failed, return len = " << length;
            return;
        }
        if (fs::is_directory(path)) {
            cleanBKfile(path);
        }
    } catch (const fs::filesystem_error& e) {
        DVK_LOG(ERR, kModule) << "an exception occured." << e.what();
    }
}

void Handle::Utility::cleanBKfile(const std::string& directory)
{
    try {
        for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
            // Backups inside the stores' subdirectories belong to an
            // interrupted defragmentation, which repairs its container from
            // them: only the files at the top are leftovers.
            if (!entry.is_regular_file() || entry.path().filename().string().find(".bk") == std::string::npos) {
                continue;
            }
            if (!fs::remove(entry.path())) {
                DVK_LOG(ERR, kModule) << "remove reduancy file failed.";
                return;
            }
        }
    } catch (const fs::filesystem_error& e) {
        DVK_LOG(ERR, kModule) << "an exception occured." << e.what();
    }
}

EngineRetCode Handle::CloseDomain(Stats* pStats)
{
    // On every way out, an exception's too: a domain this handle still held
    // would refuse every later open, of this process or another, until the
    // process ends. A marker the close did not clear makes that open recount.
    struct LetGoAtEnd {
        Handle& domain;
        ~LetGoAtEnd()
        {
            domain.LetDomainGo();
        }
    } const letGo{*this};

    m_dedupeIndex.Close();
    // After a failed open the list and the chain size were not loaded from
    // this domain: a pass would reset its list file and a save would replace
    // its chain size, so both are left as they are on disk.
    bool listSaved = true;
    if (m_domainLoaded) {
        m_defragIndex = 0;
        int progress = 0;
        const EngineRetCode defragResult = Defrag(&progress);
        const std::lock_guard<std::mutex> lock(m_defragMu);
        if (defragResult != ENGINE_STATUS_SUCCESS) {
            // Not the close's failure: the containers the pass could not
            // compact stay listed, in the file too, for a later pass, and
            // the domain is saved as after any pass.
            DVK_LOG(ERR, kModule) << "Handle Defrag failed";
            DVK_LOG(WARN, kModule) << " containers listed for a later pass: " << m_defragList.size()
                                   << ", path=" << m_info.path;
        } else if (!m_defragListFile.Loaded()) {
            DVK_LOG(ERR, kModule) << " m_defragListFile is not loaded";
        }
        listSaved = CloseDefragList();
    } else {
        m_defragListFile.Reset(nullptr, "r");
    }

    const EngineRetCode cacheClosed = Cache::CloseHandle(static_cast<uint32_t>(m_info.handle));
    DVK_LOG(DEBUG, kModule) << "DedupeSS cache close handle returned " << cacheClosed << " handle is "
                            << m_info.handle;
    m_info.stats.UnregisterGuiStatistics(m_accumulatorScope);

    bool saved = true;
    if (m_domainLoaded) {
        m_chainInfo.containerId = NullContainerId;
        // The counts and the chain size are whole now, unless an operation
        // failed with references it could not take back; without the saved
        // size the next open has to recount it too.
        saved = SaveChainInfo();
        if (saved && listSaved && !m_info.recountNeeded) {
            ClearInUse();
        } else if (saved && listSaved) {
            DVK_LOG(WARN, kModule) << " references may have leaked, the next open recounts, path=" << m_info.path;
        }
    }
    SetStats(pStats);
    DVK_LOG(DEBUG, kModule) << " path=" << m_info.path << ", size=" << m_chainInfo.chainSize;

    const EngineRetCode storesClosed = EndCloseSubdirsSbu();
    if (!saved) {
        DVK_LOG(ERR, kModule) << " chain information not saved, the next open recounts, path=" << m_info.path;
        return DEDUPE_IO_ERROR;
    }
    if (!listSaved) {
        // The recount lists again what a pass has to free.
        DVK_LOG(ERR, kModule) << " defrag list not saved, the next open recounts, path=" << m_info.path;
        return DEDUPE_IO_ERROR;
    }
    if (storesClosed != ENGINE_STATUS_SUCCESS) {
        DVK_LOG(ERR, kModule) << "End to close domain dir manager failed.";
        return DEDUPE_GENERAL_ERROR;
    }
    return ENGINE_STATUS_SUCCESS;
}

void Handle::LetDomainGo() noexcept
{
    m_domainLoaded = false;
    // Stores a close left, unsaved, when it stopped before their shut-down.
    DropStores();
    // After the stores' last writes: the domain is free for another open.
    m_domainLock.Release();
    m_ownerOnly.reset();
}

void Handle::DropStores() noexcept
{
    m_info.blockOBM = m_info.containerOBM = m_info.dataOBM = nullptr;
    m_blockStore.reset();
    m_containerStore.reset();
    m_dataStore.reset();
}

EngineRetCode Handle::EndCloseSubdirsSbu()
{
    bool allClosed = true;
    for (std::unique_ptr<TXC::StorageObjectManager>* store : {&m_blockStore, &m_containerStore, &m_dataStore}) {
        // A store that was never built counts as failed.
        EngineRetCode rv = ENGINE_STATUS_FAILURE;
        if (*store) {
            rv = (*store)->EndSaveManager();
            store->reset();
        }
        allClosed = allClosed && rv == ENGINE_STATUS_SUCCESS;
    }
    m_info.blockOBM = m_info.containerOBM = m_info.dataOBM = nullptr;
    if (!allClosed) {
        DVK_LOG(ERR, kModule) << "End to close subdir dir manager failed.";
        return DEDUPE_GENERAL_ERROR;
    }
    return ENGINE_STATUS_SUCCESS;
}

void Handle::SetStats(Stats*& pStats)
{
    if (pStats == nullptr) {
        return;
    }
    *pStats = m_info.stats;
    const TXC::IOStatsJson data = StoreStats(m_info.dataOBM, "HandleInfo  Data OBM GetStats error.");
    const TXC::IOStatsJson blocks = StoreStats(m_info.blockOBM, "HandleInfo  Block OBM GetStats error.");
    const TXC::IOStatsJson containers = StoreStats(m_info.containerOBM, "HandleInfo  Container OBM GetStats error.");
    pStats->global.compressedSize = NotBelowZero(data.total.bytes);
    pStats->global.metadataSize = NotBelowZero(blocks.total.bytes) + NotBelowZero(containers.total.bytes);
    pStats->task.compressedSize = static_cast<uint64_t>(data.cur_task.bytes);
    pStats->task.metadataSize = static_cast<uint64_t>(blocks.cur_task.bytes + containers.cur_task.bytes);
    pStats->Dump();
}

EngineRetCode Handle::CheckName(const std::string& domainPath, int32_t& handle) const
{
    if (domainPath != m_info.path) {
        DVK_LOG(ERR, kModule) << "Handle  CheckName failed m_info.path=" << m_info.path << ", path=" << domainPath;
        return DEDUPE_LISTS_ERRORS;
    }
    handle = m_info.handle;
    return ENGINE_STATUS_SUCCESS;
}

std::string Handle::GetPath() const
{
    return m_info.path;
}

Stats* Handle::GetStats()
{
    return &m_info.stats;
}

}  // namespace Dedupe
