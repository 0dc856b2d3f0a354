// The domain's defragmentation list: adding and removing ids in memory and
// in the list file, and rebuilding the list when the domain opens.
#include "dedupe_handle.h"

#include "dedupe_container.h"
#include "log_proxy.h"
#include "repo_layout.h"
#include "system_util.h"
#include "task_err_message.h"

#include <cerrno>
#include <cstdio>
#include <vector>

namespace Dedupe {

namespace {

constexpr long kSlotSize = sizeof(uint64_t);
constexpr size_t kRecoveryBatch = 1024;  // ids read at once

// The text of the last error, taken before anything else can change errno.
std::string LastError()
{
    return txc_strerror(errno);
}

}  // namespace

std::string Handle::DefragListPath() const
{
    return m_info.path + "/" + RepoLayout::kDedupeDefragListName;
}

EngineRetCode Handle::AddToDefragList(uint64_t id)
{
    const std::lock_guard<std::mutex> lock(m_defragMu);
    if (m_defragList.count(id) != 0) {
        return ENGINE_STATUS_SUCCESS;
    }
    if (m_defragListFile.Seek(static_cast<long>(m_defragIndex) * kSlotSize, SEEK_SET) != 0) {
        DVK_LOG(ERR, kModule) << "Handle fseek of defrag list failed" << LastError();
        return DEDUPE_IO_ERROR;
    }
    if (m_defragListFile.Write(&id, sizeof(id), 1) != 1) {
        DVK_LOG(ERR, kModule) << "Handle fwrite of defrag list failed" << LastError();
        return DEDUPE_IO_ERROR;
    }
    if (m_defragListFile.Flush(true) != 0) {
        DVK_LOG(ERR, "File") << " flush failed";
        return DEDUPE_IO_ERROR;
    }
    m_defragList.emplace(id, m_defragIndex);
    ++m_defragIndex;
    return ENGINE_STATUS_SUCCESS;
}

EngineRetCode Handle::RemoveFromDefragList(uint64_t id)
{
    const std::lock_guard<std::mutex> lock(m_defragMu);
    const auto found = m_defragList.find(id);
    if (found == m_defragList.end()) {
        return ENGINE_STATUS_SUCCESS;
    }
    const uint64_t prevLocation = found->second;
    // With no slot in use the offset is negative and the seek fails.
    if (m_defragListFile.Seek((static_cast<long>(m_defragIndex) - 1) * kSlotSize, SEEK_SET) != 0) {
        DVK_LOG(ERR, kModule) << "Handle fseek1 of defrag list failed" << LastError();
        return DEDUPE_IO_ERROR;
    }
    uint64_t lastId = 0;
    if (m_defragListFile.Read(&lastId, sizeof(lastId), 1) != 1) {
        DVK_LOG(ERR, kModule) << "Handle fread of defrag list failed" << LastError();
        return DEDUPE_IO_ERROR;
    }
    if (m_defragListFile.Seek(static_cast<long>(prevLocation) * kSlotSize, SEEK_SET) != 0) {
        DVK_LOG(ERR, kModule) << "Handle fseek2 of defrag list failed" << LastError();
        return DEDUPE_IO_ERROR;
    }
    if (m_defragListFile.Write(&lastId, sizeof(lastId), 1) != 1) {
        DVK_LOG(ERR, kModule) << "Handle fwrite of defrag list failed" << LastError();
        return DEDUPE_IO_ERROR;
    }
    // The last slot may name a container found gone, which the map does not
    // hold: then the map stays as it is.
    const auto last = m_defragList.find(lastId);
    if (last != m_defragList.end()) {
        last->second = prevLocation;
        m_defragList.erase(id);
    }
    --m_defragIndex;
    return ENGINE_STATUS_SUCCESS;
}

EngineRetCode Handle::RecoverDefragList()
{
    m_defragIndex = 0;
    m_defragList.clear();
    const std::string path = DefragListPath();
    m_defragListFile.Reset(path.c_str(), "r+");
    if (!m_defragListFile.Loaded()) {
        m_defragListFile.Reset(path.c_str(), "w+");
        if (!m_defragListFile.Loaded()) {
            DVK_LOG(ERR, kModule) << "m_defragListFile open w+ failed path " << m_info.path;
            return DEDUPE_GENERAL_ERROR;
        }
        // An id synced into it must not vanish with its name.
        if (!SyncFolderOf(path)) {
            m_defragListFile.Reset(nullptr, "r");
            return DEDUPE_IO_ERROR;
        }
    }
    if (m_defragListFile.Seek(0, SEEK_SET) != 0) {
        const std::string error = LastError();
        DVK_LOG(ERR, kModule) << "Handle fseek of defrag list failed" << error;
        TaskErrMessage::GetInstance()->SetTaskDetail(ErrObject(error, "", ""));
        return DEDUPE_IO_ERROR;
    }
    std::vector<uint64_t> ids(kRecoveryBatch);
    // A read error ends the list like its end.
    for (size_t count = 0; (count = m_defragListFile.Read(ids.data(), sizeof(uint64_t), ids.size())) != 0;) {
        const EngineRetCode result = RecoverDefragForAllContainer(ids.data(), count);
        if (result != ENGINE_STATUS_SUCCESS) {
            return result;
        }
    }
    DVK_LOG(INFO, kModule) << "Handle finished, index=" << m_defragIndex;
    return ENGINE_STATUS_SUCCESS;
}

EngineRetCode Handle::RecoverDefragForAllContainer(const uint64_t* ids, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const uint64_t id = ids[i];
        bool exist = true;
        const EngineRetCode result = m_defragOps.recover(m_info, id, exist);
        if (result != ENGINE_STATUS_SUCCESS) {
            DVK_LOG(ERR, kModule) << "RecoverDefrag failed, id=" << id << ", path=" << m_info.path;
            return result;
        }
        if (m_defragList.count(id) != 0) {
            continue;
        }
        if (exist) {
            m_defragList.emplace(id, m_defragIndex);
        }
        ++m_defragIndex;
    }
    return ENGINE_STATUS_SUCCESS;
}

}  // namespace Dedupe
