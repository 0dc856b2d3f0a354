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
#include <filesystem>
#include <system_error>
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
    if (!m_defragListUnknown) {
        if (m_defragListFile.Seek(static_cast<long>(m_defragIndex) * kSlotSize, SEEK_SET) != 0) {
            DVK_LOG(ERR, kModule) << "Handle fseek of defrag list failed" << LastError();
            return DEDUPE_IO_ERROR;
        }
        if (m_defragListFile.Write(&id, sizeof(id), 1) != 1) {
            DVK_LOG(ERR, kModule) << "Handle fwrite of defrag list failed" << LastError();
            m_defragListUnknown = true;
        } else if (m_defragListFile.Flush(true) != 0) {
            DVK_LOG(ERR, "File") << " flush failed";
            m_defragListUnknown = true;
        } else {
            m_defragList.emplace(id, m_defragIndex);
            ++m_defragIndex;
            return ENGINE_STATUS_SUCCESS;
        }
    }
    // A failed sync may have dropped earlier writes too, and the stream
    // stays failed: the list is written anew, whole, with the id.
    m_defragList.emplace(id, m_defragIndex);
    const EngineRetCode rewritten = RewriteDefragList();
    if (rewritten != ENGINE_STATUS_SUCCESS) {
        m_defragList.erase(id);
    }
    return rewritten;
}

EngineRetCode Handle::RemoveFromDefragList(uint64_t id)
{
    const std::lock_guard<std::mutex> lock(m_defragMu);
    const auto found = m_defragList.find(id);
    if (found == m_defragList.end()) {
        return ENGINE_STATUS_SUCCESS;
    }
    const uint64_t prevLocation = found->second;
    if (!m_defragListUnknown) {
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
        if (m_defragListFile.Write(&lastId, sizeof(lastId), 1) == 1) {
            // The last slot may name a container found gone, which the map
            // does not hold: then the map stays as it is.
            const auto last = m_defragList.find(lastId);
            if (last != m_defragList.end()) {
                last->second = prevLocation;
                m_defragList.erase(id);
            }
            --m_defragIndex;
            return ENGINE_STATUS_SUCCESS;
        }
        DVK_LOG(ERR, kModule) << "Handle fwrite of defrag list failed" << LastError();
        m_defragListUnknown = true;
    }
    // What the file holds is unknown: the list is written anew, whole,
    // without the id.
    m_defragList.erase(found);
    const EngineRetCode rewritten = RewriteDefragList();
    if (rewritten != ENGINE_STATUS_SUCCESS) {
        m_defragList.emplace(id, prevLocation);
    }
    return rewritten;
}

EngineRetCode Handle::RewriteDefragList()
{
    std::vector<uint64_t> ids;
    ids.reserve(m_defragList.size());
    for (const auto& listed : m_defragList) {
        ids.push_back(listed.first);
    }
    const std::string path = DefragListPath();
    const std::string written = m_info.path + "/" + RepoLayout::kDedupeDefragListNewName;
    TXC::GuardedFile file(OBJECT_CACHE_DATA);
    file.Reset(written.c_str(), "w");
    bool whole = file.Loaded() && (ids.empty() || file.Write(ids.data(), sizeof(uint64_t), ids.size()) == ids.size());
    // The close syncs: the new name must not come before its bytes.
    whole = file.Close(FILE_CLOSE_STATUS_FINISH) && whole;
    if (!whole || !file.Rename(written.c_str(), path.c_str()) || !SyncFolderOf(path)) {
        DVK_LOG(ERR, kModule) << " defrag list not written anew, path=" << path << " " << LastError();
        return DEDUPE_IO_ERROR;
    }
    // The stream of the old file goes with whatever failure it holds.
    m_defragListFile.Reset(path.c_str(), "r+");
    if (!m_defragListFile.Loaded()) {
        DVK_LOG(ERR, kModule) << " defrag list written anew does not open, path=" << path << " " << LastError();
        return DEDUPE_IO_ERROR;
    }
    uint64_t slot = 0;
    for (auto& listed : m_defragList) {
        listed.second = slot++;
    }
    m_defragIndex = slot;
    m_defragListUnknown = false;
    DVK_LOG(WARN, kModule) << " defrag list written anew, ids " << slot << ", path=" << path;
    return ENGINE_STATUS_SUCCESS;
}

bool Handle::CloseDefragList()
{
    // The close syncs what the removals wrote.
    if (!m_defragListUnknown && m_defragListFile.Loaded() && !m_defragListFile.Close(FILE_CLOSE_STATUS_FINISH)) {
        DVK_LOG(ERR, kModule) << " close of the defrag list failed, path=" << DefragListPath();
        m_defragListUnknown = true;
    }
    if (!m_defragListUnknown) {
        return true;
    }
    return RewriteDefragList() == ENGINE_STATUS_SUCCESS && m_defragListFile.Close(FILE_CLOSE_STATUS_FINISH);
}

EngineRetCode Handle::RecoverDefragList()
{
    m_defragIndex = 0;
    m_defragList.clear();
    m_defragListUnknown = false;
    // A rewrite cut short before its rename: the list file holds the list.
    std::error_code ignored;
    std::filesystem::remove(m_info.path + "/" + RepoLayout::kDedupeDefragListNewName, ignored);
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
