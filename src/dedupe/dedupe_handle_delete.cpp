// The delete of one block of a domain: its index entries, its metadata
// object, then its references in each container, which is then listed for
// defragmentation or taken off the list.
#include "dedupe_handle.h"

#include "dedupe_block.h"
#include "dedupe_cache.h"
#include "dedupe_segmentation.h"
#include "log_proxy.h"

namespace Dedupe {

EngineRetCode Handle::Delete(int32_t handle, const std::string& blockName)
{
    BlockId id;
    CalcBlockId(blockName, id);
    DVK_LOG(DEBUG, kModule) << " Handle handle " << handle << " block name " << blockName << " id " << id;

    Cache::OpenBlock opened(m_info, id, true);
    opened.Discard();
    const Block* block = opened.GetBlock();
    if (opened.Status() != ENGINE_STATUS_SUCCESS || block == nullptr) {
        DVK_LOG(ERR, kModule) << " Handle Cache::OpenBlock failed " << opened.Status();
        if (opened.CutShort()) {
            // No block, but the containers still count the references of
            // the write that left it, which nothing can read back now: the
            // next open counts them again from the blocks there are.
            m_info.recountNeeded = true;
        }
        if (opened.Status() == DEDUPE_IO_ERROR) {
            return ENGINE_STATUS_BLOCK_NOT_BACKEDUP;
        }
        return opened.Status() != ENGINE_STATUS_SUCCESS ? opened.Status() : DEDUPE_GENERAL_ERROR;
    }
    // Whoever waits for the block fails from now on.
    opened.Invalidate();

    if (DeleteHsFromIndex(block) != ENGINE_STATUS_SUCCESS) {
        DVK_LOG(ERR, kModule) << " DeleteHsFromIndex failed";
        return DEDUPE_GENERAL_ERROR;
    }
    if (DeleteBlock(m_info, id) != ENGINE_STATUS_SUCCESS) {
        DVK_LOG(ERR, kModule) << " DeleteBlock failed";
        return DEDUPE_GENERAL_ERROR;
    }
    for (int32_t i = 0; i < block->m_header.containerIdsIndex; ++i) {
        const EngineRetCode rv = DeleteFromContainer(block, i);
        if (rv != ENGINE_STATUS_SUCCESS) {
            DVK_LOG(ERR, kModule) << " DeleteFromContainer failed";
            // The block is gone; its references in this container and the
            // next ones, or the listing of a container it emptied, are not.
            m_info.recountNeeded = true;
            return rv;
        }
    }
    return ENGINE_STATUS_SUCCESS;
}

EngineRetCode Handle::DeleteHsFromIndex(const Block* block)
{
    if (m_dedupeIndex.DeleteEntries(IndexEntries(block)) != OK) {
        DVK_LOG(ERR, kModule) << "Handle index DeleteEntries failed";
        return DEDUPE_GENERAL_ERROR;
    }
    return ENGINE_STATUS_SUCCESS;
}

EngineRetCode Handle::DeleteFromContainer(const Block* block, int i)
{
    const uint64_t containerId = block->m_pContainerIds[i];
    Cache::OpenContainer opened(m_info, containerId, UPDATE, true);
    Container* container = opened.GetContainer();
    if (opened.Status() != ENGINE_STATUS_SUCCESS || container == nullptr) {
        DVK_LOG(ERR, kModule) << "Handle OpenContainer failed id = " << containerId;
        return opened.Status() != ENGINE_STATUS_SUCCESS ? opened.Status() : DEDUPE_GENERAL_ERROR;
    }
    if (block->m_header.segmentIndex < 0) {
        DVK_LOG(ERR, kModule) << "nSegments " << block->m_header.segmentIndex << " overflow.";
        return DEDUPE_GENERAL_ERROR;
    }
    container->DeleteSegments(block->m_pSegmentMds.get(), static_cast<uint32_t>(block->m_header.segmentIndex));
    const EngineRetCode rv = container->SaveContainerMD(m_info);
    if (rv != ENGINE_STATUS_SUCCESS) {
        // The cached counts are no longer those stored.
        opened.Discard();
        DVK_LOG(ERR, kModule) << "SaveContainerMD failed,  id=" << containerId;
        return rv;
    }
    // The list's own lock is taken while the container is held: the list
    // never waits for a container.
    if (container->ShouldDefrag() == NONE) {
        return RemoveFromDefragList(containerId);
    }
    return AddToDefragList(containerId);
}

}  // namespace Dedupe
