// The domain's defragmentation passes: one listed container after the
// other, the space they free booked against the chain size, and the abort.
#include "dedupe_handle.h"

#include "dedupe_cache.h"
#include "dedupe_container.h"
#include "log_proxy.h"
#include "system_util.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <utility>

namespace Dedupe {

DefragOps EngineDefragOps()
{
    DefragOps ops;
    ops.defrag = &Container::Defrag;
    ops.recover = &Container::RecoverDefrag;
    return ops;
}

void PrintContainerID(uint64_t id)
{
    DVK_LOG(ERR, kModule) << "Defrag failed containerID:" << id << "(" << ContainerIdText(id) << ")";
}

EngineRetCode Handle::Defrag(int* progress)
{
    DVK_LOG(INFO, kModule) << "Handle Defrag started";
    if (!m_defragOps.defrag) {
        // Nothing may leave the list that was not reclaimed.
        DVK_LOG(ERR, kModule) << "Handle Defrag has no container operation, path " << m_info.path;
        return DEDUPE_NOT_IMPLEMENTED;
    }
    int count = 0;
    EngineRetCode result = ENGINE_STATUS_SUCCESS;
    size_t totalNum = 0;
    size_t leftInList = 0;
    uint64_t id = 0;
    // Containers whose pass failed and left them with bytes to free, or
    // unrepaired: they stay listed, in memory and in the file, for a later
    // pass or the domain's next opening, and this pass does not take them
    // again.
    std::set<uint64_t> kept;
    {
        const std::lock_guard<std::mutex> lock(m_defragMu);
        totalNum = leftInList = m_defragList.size();
        if (m_defragList.empty()) {
            ResetDefragListFile(WARN, "defrag List File Name is ");
        } else {
            id = m_defragList.begin()->first;
            m_defragInProcess = true;
        }
    }
    try {
        while (id != 0) {
            DVK_LOG(DEBUG, kModule) << "Handle Defrag of id " << id << " list size " << leftInList;
            uint64_t deletedSize = 0;
            bool bDeleted = false;
            const EngineRetCode rv = m_defragOps.defrag(m_info, id, &deletedSize, bDeleted);
            if (bDeleted) {
                // Before m_defragMu: a writer holds its slot while it waits for a
                // container that a deletion holds while it waits for m_defragMu.
                ForgetOpenContainer(id);
            }
            const bool keep = rv != ENGINE_STATUS_SUCCESS && LeftToFree(id);

            const std::lock_guard<std::mutex> lock(m_defragMu);
            PostContainerDefragProc(id, rv, deletedSize);
            if (m_defragAbort) {
                DVK_LOG(INFO, kModule) << "Handle aborting defrag, count " << count << " out of " << totalNum;
                m_defragInProcess = false;
                m_defragCv.notify_all();
                break;
            }
            if (rv != ENGINE_STATUS_SUCCESS) {
                PrintContainerID(id);
                result = rv;
            }
            ++count;
            // Ids listed during the pass count too: the share stops at 100.
            *progress = std::min(100, static_cast<int>(count * 100 / static_cast<int>(totalNum)));
            if (keep) {
                DVK_LOG(ERR, kModule) << "Handle Defrag left id " << id << " with bytes to free, it stays listed";
                kept.insert(id);
            } else {
                m_defragList.erase(id);
            }
            leftInList = m_defragList.size();
            id = NextInDefragList(kept, INFO, "defragList File Name is ");
        }
    } catch (...) {
        // Stopped all the same: an abort that waits for this pass, or comes
        // later, must not wait for ever.
        const std::lock_guard<std::mutex> lock(m_defragMu);
        m_defragInProcess = false;
        m_defragCv.notify_all();
        throw;
    }
    DVK_LOG(INFO, kModule) << "Handle Defrag Ended";
    return result;
}

EngineRetCode Handle::DefragAbort()
{
    std::unique_lock<std::mutex> lock(m_defragMu);
    if (!m_defragInProcess) {
        return ENGINE_STATUS_SUCCESS;
    }
    m_defragAbort = true;
    m_defragCv.wait(lock, [this] { return !m_defragInProcess; });
    return ENGINE_STATUS_SUCCESS;
}

bool Handle::TEST_DefragAbortRequested()
{
    const std::lock_guard<std::mutex> lock(m_defragMu);
    return m_defragAbort;
}

bool Handle::TEST_DefragInProcess()
{
    const std::lock_guard<std::mutex> lock(m_defragMu);
    return m_defragInProcess;
}

void Handle::TEST_SetDefrag(decltype(DefragOps::defrag) defrag)
{
    const std::lock_guard<std::mutex> lock(m_defragMu);
    m_defragOps.defrag = std::move(defrag);
}

uint64_t Handle::NextInDefragList(const std::set<uint64_t>& skipped, severity_level level, const char* failedText)
{
    for (const auto& listed : m_defragList) {
        if (skipped.count(listed.first) == 0) {
            return listed.first;
        }
    }
    if (m_defragList.empty()) {
        ResetDefragListFile(level, failedText);
    } else {
        m_defragInProcess = false;
        m_defragCv.notify_all();
    }
    return 0;
}

void Handle::ResetDefragListFile(severity_level level, const char* failedText)
{
    m_defragIndex = 0;
    m_defragInProcess = false;
    m_defragCv.notify_all();
    m_defragListFile.Reset(nullptr, "r");
    const std::string path = DefragListPath();
    if (remove(path.c_str()) != 0) {
        DVK_LOG(level, kModule) << " remove of " << path << " failed " << txc_strerror(errno);
    }
    m_defragListFile.Reset(path.c_str(), "w+");
    if (!m_defragListFile.Loaded()) {
        DVK_LOG(level, kModule) << failedText << path << " failed " << txc_strerror(errno);
    }
    // Without the file, or with a name a crash can take, no id is listed in
    // it: the next change writes the list anew, whole, and syncs its name.
    m_defragListUnknown = !m_defragListFile.Loaded() || !SyncFolderOf(path);
    if (m_defragListUnknown) {
        m_defragListFile.Reset(nullptr, "r");
    }
}

void Handle::PostContainerDefragProc(uint64_t id, EngineRetCode rv, uint64_t deletedSize)
{
    if (rv != ENGINE_STATUS_SUCCESS) {
        DVK_LOG(ERR, kModule) << "Defrag failed, id=" << id << ", path " << m_info.path << ", rv=" << rv;
    }
    if (m_chainInfo.chainSize >= deletedSize) {
        m_chainInfo.chainSize -= deletedSize;
    } else {
        DVK_LOG(ERR, kModule) << " weird, chainSize=" << m_chainInfo.chainSize << ", deletedSize=" << deletedSize;
        m_chainInfo.chainSize = 0;
    }
}

bool Handle::LeftToFree(uint64_t id)
{
    // Only a definite "no backup left" lets a failed container go.
    const boost::logic::tribool backups = Container::BackupsLeft(m_info, id);
    if (backups || boost::logic::indeterminate(backups)) {
        return true;
    }
    // Repaired: the old objects came back with their dead bytes, or what
    // the pass stored stayed. A container that no longer loads is left to
    // its reads to report, as the list's recovery leaves it.
    const Cache::OpenContainer opened(m_info, id, UPDATE, false);
    const Container* container = opened.GetContainer();
    if (opened.Status() != ENGINE_STATUS_SUCCESS || container == nullptr) {
        return false;
    }
    return container->m_header.deletedSpace != 0 || container->ShouldDefrag() == REMOVE;
}

void Handle::ForgetOpenContainer(uint64_t id)
{
    for (uint32_t i = 0; i < std::min(m_nOpenContainers, kMaxOpenContainers); ++i) {
        OpenContainerInfo& slot = m_openContainers[i];
        const std::lock_guard<std::mutex> lock(slot.mu);
        if (slot.id == id) {
            slot.id = 0;
        }
    }
}

}  // namespace Dedupe
