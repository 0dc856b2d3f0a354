// The domain's chain information file: read once when the domain opens,
// written once when it closes (layout in dedupe_handle.h).
#include "dedupe_handle.h"

#include "crc32.h"
#include "guarded_file.h"
#include "log_proxy.h"
#include "repo_layout.h"
#include "system_util.h"
#include "timer.h"

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <system_error>

namespace Dedupe {

namespace {

// The checksum covers containerId and chainSize.
constexpr size_t kChainInfoCrcCovers = offsetof(ChainInfo, crc);

uint32_t ChainInfoCrc(const ChainInfo& info)
{
    return TXC::Crc32(&info, kChainInfoCrcCovers);
}

}  // namespace

std::string Handle::ChainInfoPath() const
{
    return m_info.path + "/" + RepoLayout::kDedupeChainInfoName;
}

void Handle::LoadChainInfo()
{
    const std::string path = ChainInfoPath();
    TXC::GuardedFile file(OBJECT_CACHE_DATA);
    file.Reset(path.c_str(), "r");
    size_t count = 0;
    if (file.Loaded()) {
        const TXC::Timer timer;
        count = file.Read(&m_chainInfo, 1, sizeof(m_chainInfo));
        if (count < sizeof(m_chainInfo)) {
            DVK_LOG(INFO, kModule) << "fread of chain info failed " << txc_strerror(errno);
        }
        // The domain's own small files count milliseconds.
        m_info.stats.guiReadMs->IncrementValue(static_cast<double>(timer.Duration()));
        m_info.stats.guiReadBytes->IncrementValue(static_cast<double>(count));
        file.Reset(nullptr, "r");
    } else {
        DVK_LOG(INFO, kModule) << " file open failed";
    }

    if (count == sizeof(m_chainInfo)) {
        if (ChainInfoCrc(m_chainInfo) != m_chainInfo.crc) {
            DVK_LOG(ERR, kModule) << " crc error";
            count = 0;
        }
    } else if (count != 0) {
        DVK_LOG(ERR, kModule) << " rv=" << count;
        count = 0;
    }
    if (count == 0) {
        m_chainInfo.containerId = NullContainerId;
        m_chainInfo.chainSize = 0;
    }
}

bool Handle::SaveChainInfo()
{
    m_chainInfo.crc = ChainInfoCrc(m_chainInfo);
    m_chainInfo.padding = 0;
    const std::string path = ChainInfoPath();
    TXC::GuardedFile file(OBJECT_CACHE_DATA);
    // Asked of the file system as the domain's directories are: a device's
    // existence test records a missing file as the task's failure. Without
    // an answer it counts as new, its folder synced.
    std::error_code error;
    const bool created = !std::filesystem::exists(path, error) || error;
    file.Reset(path.c_str(), "w");
    if (!file.Loaded()) {
        DVK_LOG(ERR, kModule) << " file open for writing is failed.";
        return false;
    }
    const TXC::Timer timer;
    const size_t count = file.Write(&m_chainInfo, 1, sizeof(m_chainInfo));
    m_info.stats.guiWriteMs->IncrementValue(static_cast<double>(timer.Duration()));
    m_info.stats.guiWriteBytes->IncrementValue(static_cast<double>(count));
    if (count != sizeof(m_chainInfo)) {
        DVK_LOG(ERR, kModule) << " size=" << count;
    }
    // The close writes out what the write buffered: only then is it saved.
    const bool closed = file.Close(FILE_CLOSE_STATUS_FINISH);
    if (!closed) {
        DVK_LOG(ERR, kModule) << " close of " << path << " failed " << file.GetErrorInfo();
    }
    // The close clears the marker next: a first save whose name a crash
    // took would leave the domain without its chain size and unmarked.
    return count == sizeof(m_chainInfo) && closed && (!created || SyncFolderOf(path));
}

}  // namespace Dedupe
