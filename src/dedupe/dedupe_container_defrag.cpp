// Reclaiming a container's dead entries: classifying it, compacting it in
// memory, and replacing or removing its objects through backup names so that
// a pass cut short can be repaired (dedupe_container_recovery.cpp).
#include "dedupe_container.h"

#include "dedupe_cache.h"
#include "dedupe_container_recovery.h"
#include "dedupe_log.h"
#include "dedupe_params.h"
#include "log_proxy.h"

#include <boost/logic/tribool_io.hpp>

#include <cstring>

namespace Dedupe {

namespace {

// The object `name` of `store`; null (logged) when the store gives none.
TXC::SharedStorageObj GetObject(TXC::StorageObjectManager* store, const std::string& name)
{
    TXC::SharedStorageObj object = store->Get(name, 0);
    if (object == nullptr) {
        DVK_LOG(ERR, kModule) << " StorageObject is NULL, key=" << name;
    }
    return object;
}

// Renames the object `from` of `store` to `to` and syncs the folder, so that
// no later step of the pass reaches the disk before the rename does; false
// when the store gives no object or refuses, also when an object named `to`
// exists already, or when the sync fails.
bool RenameObject(TXC::StorageObjectManager* store, const std::string& from, const std::string& to)
{
    const TXC::SharedStorageObj object = GetObject(store, from);
    if (object == nullptr || !object->Rename(to)) {
        return false;
    }
    if (!object->SyncName()) {
        DVK_LOG(ERR, kModule) << " Sync of the rename failed, key=" << to;
        return false;
    }
    return true;
}

// Removes the object `name` of `store` and syncs the folder; a missing
// object counts as removed.
bool RemoveObject(TXC::StorageObjectManager* store, const std::string& name, uint64_t id)
{
    const TXC::SharedStorageObj object = GetObject(store, name);
    if (object == nullptr || !object->Remove() || !object->SyncName()) {
        DVK_LOG(ERR, kModule) << " Remove failed, key=" << name << ", id=" << id;
        return false;
    }
    return true;
}

}  // namespace

ContainerDefragAction Container::ShouldDefrag() const
{
    if (m_header.deletedSpace == m_header.dataSize) {
        return REMOVE;
    }
    const uint32_t threshold = m_params != nullptr ? m_params->minSizeToDefrag : NumericMax(uint32_t());
    return m_header.deletedSpace < threshold ? NONE : DEFRAG;
}

EngineRetCode Container::Defrag(HandleInfo& info, uint64_t id, uint64_t* pDeletedSize, bool& bDeleted)
{
    OpLogDefrag(ContainerIdText(id).c_str());
    bool gone = false;
    EngineRetCode result = RepairLeftBackups(info, id, gone);
    if (result != ENGINE_STATUS_SUCCESS || gone) {
        if (gone) {
            // An earlier pass had removed it all but its backups; the space
            // it freed was booked then.
            bDeleted = true;
        }
        return result;
    }
    Cache::OpenContainer openContainer(info, id, READ, true);
    Container* const container = openContainer.GetContainer();
    if (openContainer.Status() != ENGINE_STATUS_SUCCESS || container == nullptr) {
        DVK_LOG(ERR, kModule) << "Container OpenContainer failed, id = " << id << ", Status:" << openContainer.Status();
        return openContainer.Status() != ENGINE_STATUS_SUCCESS ? openContainer.Status() : DEDUPE_GENERAL_ERROR;
    }
    // Taken before the pass: a compaction that fails has changed it.
    const uint32_t deadBytes = container->m_header.deletedSpace;
    bool removed = false;
    result = container->DefragLoaded(info, pDeletedSize, removed);
    // A removed container is gone from the stores, and after a failure the
    // copy in memory may be half compacted: neither may serve a later open.
    if (result != ENGINE_STATUS_SUCCESS || removed) {
        openContainer.Discard();
    }
    if (removed) {
        bDeleted = true;
    }
    if (result != ENGINE_STATUS_SUCCESS) {
        // A rewrite or a removal that stopped halfway leaves objects of two
        // passes, or a data object cut short: the container is put back
        // together before anyone else may take it.
        bool exist = true;
        if (RecoverDefrag(info, id, exist) != ENGINE_STATUS_SUCCESS) {
            // Whether the pass freed anything is known only once the next
            // open has repaired it: that open recounts the chain size.
            info.recountNeeded = true;
            DVK_LOG(ERR, kModule) << " failed pass left unrepaired, id=" << id;
        } else if (!exist) {
            // The repair kept what the pass had stored: the compacted pair,
            // or no container at all. Its dead bytes are freed.
            if (pDeletedSize != nullptr) {
                *pDeletedSize = deadBytes;
            }
            if (container->Check(info) != ENGINE_STATUS_SUCCESS) {
                bDeleted = true;  // the repair finished a removal
            }
        }
    }
    return result;
}

EngineRetCode Container::RepairLeftBackups(HandleInfo& info, uint64_t id, bool& gone)
{
    // Held exclusively, nothing loaded: no one sees the container halfway.
    Cache::OpenContainer held(info, id, CHECK, true);
    Container* const container = held.GetContainer();
    if (held.Status() != ENGINE_STATUS_SUCCESS || container == nullptr) {
        DVK_LOG(ERR, kModule) << "Container OpenContainer failed, id = " << id << ", Status:" << held.Status();
        return held.Status() != ENGINE_STATUS_SUCCESS ? held.Status() : DEDUPE_GENERAL_ERROR;
    }
    const boost::logic::tribool left = BackupsLeft(info, id);
    if (!left) {
        return ENGINE_STATUS_SUCCESS;
    }
    DVK_LOG(WARN, kModule) << "Backup files left by an earlier pass, repairing, id=" << id << ", left=" << left;
    bool exist = true;
    const EngineRetCode result = RecoverDefrag(info, id, exist);
    if (result == ENGINE_STATUS_SUCCESS) {
        gone = container->Check(info) != ENGINE_STATUS_SUCCESS;
    }
    return result;
}

boost::logic::tribool Container::BackupsLeft(const HandleInfo& info, uint64_t id)
{
    const std::string idText = ContainerIdText(id);
    if (idText.empty()) {
        return boost::logic::indeterminate;
    }
    const TXC::SharedStorageObj mdBk = GetObject(info.containerOBM, idText + kContainerMdBackupSuffix);
    const TXC::SharedStorageObj datBk = GetObject(info.dataOBM, idText + kContainerDataBackupSuffix);
    if (mdBk == nullptr || datBk == nullptr) {
        return boost::logic::indeterminate;
    }
    return mdBk->FileExists(true) || datBk->FileExists(true);
}

EngineRetCode Container::DefragLoaded(const HandleInfo& info, uint64_t* pDeletedSize, bool& bDeleted)
{
    // A backup left by a pass that was cut short belongs to the recovery: a
    // pass over it would pair metadata and data of different passes. Only a
    // definite "missing" lets the pass start.
    const boost::logic::tribool left = BackupsLeft(info, GetId());
    if (left || boost::logic::indeterminate(left)) {
        DVK_LOG(ERR, kModule) << "Backup files left by an earlier pass, id=" << GetId()
                              << " containerIdStr=" << m_containerIdStr << " left=" << left;
        return DEDUPE_IO_ERROR;
    }

    // Nothing is freed until the objects without the dead bytes are stored.
    const uint32_t deadBytes = m_header.deletedSpace;
    if (pDeletedSize != nullptr) {
        *pDeletedSize = 0;
    }
    if (m_header.deletedSpace == m_header.dataSize) {
        OpLogDefragDelete(m_containerIdStr);
        if (!DeleteOpenContainer(info)) {
            return DEDUPE_GENERAL_ERROR;
        }
        bDeleted = true;
    } else {
        const EngineRetCode result = ProccessContainerForDefrag();
        if (result != ENGINE_STATUS_SUCCESS) {
            DVK_LOG(ERR, kModule) << " ProccessContainerForDefrag failed, containerId=" << GetId();
            return result;
        }
        if (!m_isDirty) {
            return ENGINE_STATUS_SUCCESS;
        }
        const EngineRetCode rewritten = ProcessDirtyContainer(info, GetId(), this);
        if (rewritten != ENGINE_STATUS_SUCCESS) {
            return rewritten;
        }
    }
    if (pDeletedSize != nullptr) {
        *pDeletedSize = deadBytes;
    }
    return ENGINE_STATUS_SUCCESS;
}

EngineRetCode Container::ProccessContainerForDefrag()
{
    m_isDirty = false;
    if (!HasTableAndBuffer()) {
        return DEDUPE_GENERAL_ERROR;
    }
    // The live bytes must fit the buffer before anything moves: a refusal
    // halfway would leave entries whose bytes were not moved.
    const uint64_t bufferSize = m_params->blockSize;
    uint64_t liveBytes = 0;
    for (uint32_t j = 0; j < m_header.segmentIndex; ++j) {
        if (m_segments[j].refCount != 0) {
            liveBytes += m_segments[j].compressedSize;
        }
    }
    if (liveBytes > bufferSize) {
        DVK_LOG(ERR, kModule) << " live segments of " << liveBytes << " bytes overflow the data buffer, cId="
                              << GetId();
        return DEDUPE_GENERAL_ERROR;
    }

    uint32_t w = 0;
    uint32_t o = 0;
    for (uint32_t j = 0; j < m_header.segmentIndex; ++j) {
        const ContainerMdSegment& entry = m_segments[j];
        if (entry.refCount == 0) {
            continue;
        }
        if (j != w) {
            // The source and the destination may overlap; both lie inside
            // the buffer, as the check above and the metadata load ensure.
            std::memmove(m_pDataBuffer + o, m_pDataBuffer + entry.offset, entry.compressedSize);
            m_segments[w] = entry;
            m_segments[w].offset = o;
        }
        o += entry.compressedSize;
        ++w;
    }
    if (w < m_header.segmentIndex) {
        m_isDirty = true;
        m_header.segmentIndex = w;
        m_header.dataSize = o;
        m_header.deletedSpace = 0;
        m_dataFileOffset = o;
        // The next data save writes the compacted data as a new object.
        m_dataFileOffsetStart = 0;
        m_set.assign(m_segments.get(), w);
        DVK_LOG(DEBUG, kModule) << "cId=" << GetId() << ", dSize=" << m_header.dataSize;
    }
    return ENGINE_STATUS_SUCCESS;
}

EngineRetCode Container::ProcessDirtyContainer(const HandleInfo& info, uint64_t id, Container* pContainer)
{
    if (pContainer == nullptr) {
        return ENGINE_STATUS_FAILURE;
    }
    const uint32_t oldDataSize = pContainer->m_header.dataSize;
    const uint32_t oldDeletedSpace = pContainer->m_header.deletedSpace;
    const std::string idText = ContainerIdText(id);
    if (idText.empty()) {
        return DEDUPE_IO_ERROR;
    }
    const std::string mdKey = idText + kContainerMdSuffix;
    const std::string datKey = idText + kContainerDataSuffix;
    const std::string mdBkKey = idText + kContainerMdBackupSuffix;
    const std::string datBkKey = idText + kContainerDataBackupSuffix;

    if (!RenameObject(info.dataOBM, datKey, datBkKey)) {
        DVK_LOG(ERR, kModule) << "Rename data key failed,"
                              << " id=" << id << " containerIdStr=" << idText;
        return DEDUPE_IO_ERROR;
    }
    EngineRetCode result = pContainer->SaveDataFile(info);
    if (result != ENGINE_STATUS_SUCCESS) {
        DVK_LOG(ERR, kModule) << "SaveDataFile failed "
                              << " id=" << id << " containerIdStr=" << idText;
        return result;
    }
    if (!RenameObject(info.containerOBM, mdKey, mdBkKey)) {
        DVK_LOG(ERR, kModule) << "Rename metadata key failed,"
                              << " id=" << id << " containerIdStr=" << idText;
        return DEDUPE_IO_ERROR;
    }
    // The save makes the object anew.
    pContainer->m_mdNameSynced = false;
    result = pContainer->SaveContainerMD(info);
    if (result != ENGINE_STATUS_SUCCESS) {
        DVK_LOG(ERR, kModule) << "SaveContainerMD failed "
                              << " id=" << id << " containerIdStr=" << idText;
        return result;
    }

    const TXC::SharedStorageObj mdSOBk = GetObject(info.containerOBM, mdBkKey);
    const TXC::SharedStorageObj datSOBk = GetObject(info.dataOBM, datBkKey);
    result = DEDUPE_IO_ERROR;
    if (mdSOBk != nullptr && datSOBk != nullptr) {
        const boost::logic::tribool datBkExist = datSOBk->FileExists(true);
        const boost::logic::tribool mdBkExist = mdSOBk->FileExists(true);
        result = DropBKFiles(mdSOBk, datSOBk, mdBkExist, datBkExist);
    }
    if (result != ENGINE_STATUS_SUCCESS) {
        DVK_LOG(ERR, kModule) << "DropBKFiles failed, id=" << id << " containerIdStr=" << idText;
    }
    DVK_LOG(DEBUG, kModule) << "finished, id= " << id << " (size,deleted) before (" << oldDataSize << ","
                            << oldDeletedSpace << ") after (" << pContainer->m_header.dataSize << ","
                            << pContainer->m_header.deletedSpace << ")";
    return result;
}

bool Container::DeleteOpenContainer(const HandleInfo& info)
{
    if (m_header.deletedSpace < m_header.dataSize) {
        return false;
    }
    const std::string idText(m_containerIdStr);
    DVK_LOG(WARN, kModule) << "remove container:" << idText;
    const std::string mdBkKey = idText + kContainerMdBackupSuffix;
    const std::string datBkKey = idText + kContainerDataBackupSuffix;
    if (!RenameObject(info.dataOBM, idText + kContainerDataSuffix, datBkKey)) {
        DVK_LOG(ERR, kModule) << "Rename dat key failed,"
                              << " m_containerIdStr=" << idText;
        return false;
    }
    if (!RenameObject(info.containerOBM, idText + kContainerMdSuffix, mdBkKey)) {
        DVK_LOG(ERR, kModule) << "Rename md key failed,"
                              << " m_containerIdStr=" << idText;
        return false;
    }
    return RemoveObject(info.containerOBM, mdBkKey, GetId()) && RemoveObject(info.dataOBM, datBkKey, GetId());
}

}  // namespace Dedupe
