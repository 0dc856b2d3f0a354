// Placement: the block's new segments into the handle's open container or
// fresh ones, references in the kept containers, the block's container list,
// and the rollback of a placement that failed.
#include "dedupe_find_match.h"

#include "dedupe_cache.h"
#include "dedupe_params.h"
#include "log_proxy.h"
#include "task_err_message.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace Dedupe {

// Every return from Finalize before its Dispose call runs Rollback here, so each early error exit
// takes back the references already stored without needing cleanup code of its own.
FindMatch::FindMatchRollbackGuard::~FindMatchRollbackGuard()
{
    if (m_findMatch != nullptr) {
        m_findMatch->Rollback();
    }
}

// Both tests must pass. A byte test with a quarter of EffectiveContainerSize 4000000 as its floor
// passes for a block with 1500000 new bytes and 1200000 left, since 1200000 >= 1000000.
// WriteNewData then fills the container partway and returns container full. A null container never
// qualifies.
bool FindMatch::Utility::CheckRemainContainerSizeAndSegment(uint32_t& bSize, uint32_t& bSegments,
                                                            Container* container, const DedupeParams* params)
{
    if (container == nullptr) {
        return false;
    }
    const uint32_t sizeLeft = container->GetSizeLeftToWrite();
    const uint32_t segmentsLeft = container->GetSegmentsLeftToWrite();
    return (sizeLeft >= bSize || sizeLeft >= params->EffectiveContainerSize() / 4) &&
           (segmentsLeft >= bSegments || segmentsLeft >= params->EffectiveMaxSegmentsInContainer() / 4);
}

// The order is matter-aware: free a slot if needed, place new data, add references in kept
// containers, then write the list. Later steps rely on earlier ones having set
// segment.containerId.
int FindMatch::Finalize(OpenContainerInfo& containerInfo)
{
    const DedupeParams* params = DedupeParams::GetInstance();
    FindMatchRollbackGuard guard(this);

    TimePoint start;
    // The count is taken before any Cleanup here. Stage 1 uses this older value to decide on a
    // second clean-up.
    const uint32_t count = SlotCount();
    // With every allowed slot kept, the block list would have no room for the container that takes
    // the new data. One kept slot is dropped first, and the segments only it held become new data.
    if (count == params->maxContainersPerBlock) {
        const int result = Cleanup();
        if (result != ENGINE_STATUS_SUCCESS) {
            DVK_LOG(ERR, kModule) << " Cleanup failed";
            return result;
        }
    }
    TimePoint end;
    AddSample(&Stats::write_06_01, start, end);

    start = end;
    // New data goes first. Its segments then carry a container id, and IncReferences skips them.
    int result = FinalizeNewData(containerInfo, count);
    end = TimePoint();
    AddSample(&Stats::write_06_02, start, end);
    if (result != ENGINE_STATUS_SUCCESS) {
        DVK_LOG(ERR, kModule) << " FinalizeNewData failed, blockId=" << m_block.GetId();
        return result;
    }

    start = end;
    result = IncReferences();
    end = TimePoint();
    AddSample(&Stats::write_06_03, start, end);
    if (result != ENGINE_STATUS_SUCCESS) {
        DVK_LOG(ERR, kModule) << " IncReferences failed, blockId=" << m_block.GetId();
        return result;
    }

    start = end;
    std::vector<std::pair<uint32_t, uint64_t>> containers;  // (bytes, id)
    // m_containerSizes is keyed by id, so a container that both took new data and got references
    // appears once, with its byte counts summed.
    for (const auto& [id, bytes] : m_containerSizes) {
        containers.emplace_back(bytes, id);
    }
    // The list may not name more containers than the limit. Returning here leaves the guard to
    // take back everything stored.
    if (containers.size() > params->maxContainersPerBlock) {
        DVK_LOG(ERR, kModule) << " m_containers.size()=" << containers.size();
        return DEDUPE_GENERAL_ERROR;
    }
    // Largest share first; for equal shares the larger id first.
    std::sort(containers.rbegin(), containers.rend());
    for (size_t i = 0; i < containers.size(); ++i) {
        // Sorting the (bytes, id) pairs in reverse turns {(70,C),(30,B)} into C first. For equal
        // bytes, the larger id comes first.
        m_block.m_pSizeInContainers[i] = containers[i].first;
        m_block.m_pContainerIds[i] = containers[i].second;
    }
    m_block.m_header.containerIdsIndex = static_cast<int32_t>(containers.size());
    AddSample(&Stats::write_06_04, start, TimePoint());

    // Past this point the stored references belong to the block and must stay.
    guard.Dispose();
    return ENGINE_STATUS_SUCCESS;
}

int FindMatch::FinalizeNewData(OpenContainerInfo& containerInfo, uint32_t count)
{
    const DedupeParams* params = DedupeParams::GetInstance();
    TimePoint start;
    // The lock is held across both stages. Concurrent writes through one slot therefore never read
    // or replace containerInfo.id, or append to its container, at the same time.
    const std::lock_guard<std::mutex> lock(containerInfo.mu);
    TimePoint end;
    AddSample(&Stats::write_06_02_01, start, end);

    bool anotherContainerNeeded = false;
    bool anotherCleanupNeeded = false;
    start = end;
    // Stage 1 only sets the two flags when it leaves work for stage 2. An error skips stage 2.
    int result = FinalizeNewData_SourceMonitorSplit_01(params, anotherContainerNeeded, anotherCleanupNeeded,
                                                       containerInfo, count);
    end = TimePoint();
    AddSample(&Stats::write_06_02_02, start, end);
    if (result != ENGINE_STATUS_SUCCESS) {
        return result;
    }
    start = end;
    result = FinalizeNewData_SourceMonitorSplit_02(params, anotherContainerNeeded, anotherCleanupNeeded,
                                                   containerInfo, count);
    AddSample(&Stats::write_06_02_03, start, TimePoint());
    return result;
}

int FindMatch::FinalizeNewData_SourceMonitorSplit_01(const DedupeParams* params, bool& anotherContainerNeeded,
                                                     bool& anotherCleanupNeeded, OpenContainerInfo& containerInfo,
                                                     uint32_t count)
{
    ContainerMode mode = WRITE;
    // A slot without a container gets a new id, which is opened in CREATE mode rather than WRITE.
    if (containerInfo.id == NullContainerId) {
        containerInfo.id = GetNewContainerId(m_info);
        mode = CREATE;
    }
    if (containerInfo.id == NullContainerId) {
        DVK_LOG(ERR, kModule) << " GetNewContainerId failed, containerId=" << 0;
        return DEDUPE_OPEN_CONTAINER_FAILED;
    }
    TimePoint start;
    Cache::OpenContainer open(m_info, containerInfo.id, mode, true);
    Container* container = open.GetContainer();
    TimePoint end;
    AddSample(&Stats::write_06_02_02a, start, end);
    if (open.Status() != ENGINE_STATUS_SUCCESS || container == nullptr) {
        DVK_LOG(ERR, kModule) << " Cache::openContainer failed, containerId=" << containerInfo.id
                              << ", mode=" << mode;
        return DEDUPE_OPEN_CONTAINER_FAILED;
    }

    start = end;
    uint32_t bSize = 0;
    uint32_t bSegments = 0;
    // The new data is every segment whose bits in the kept mask are all clear. With sizes 10, 20,
    // 30 and 40 and only segment 2 uncovered, bSize is 30 and bSegments is 1.
    for (uint32_t i = 0; i < m_len; ++i) {
        if ((m_bitmap[i] & m_mask) == 0) {
            bSize += m_block.m_pSegmentMds[i].size;
            ++bSegments;
        }
    }
    end = TimePoint();
    AddSample(&Stats::write_06_02_02b, start, end);
    // With nothing new, the slot's container is left unwritten and the slot forgets it.
    if (bSegments == 0) {
        // The slot lets go of its container: the next write through it
        // starts a new one.
        DVK_LOG(INFO, kModule) << " The container[ " << containerInfo.id << "] is not used.";
        containerInfo.id = NullContainerId;
        return ENGINE_STATUS_SUCCESS;
    }
    // The open container is left untouched. Stage 2 puts all the new data in a fresh container,
    // which then replaces it in the slot.
    if (!Utility::CheckRemainContainerSizeAndSegment(bSize, bSegments, container, params)) {
        anotherContainerNeeded = true;
        return ENGINE_STATUS_SUCCESS;
    }
    start = end;
    const int result = WriteNewData(container);
    AddSample(&Stats::write_06_02_02c, start, TimePoint());
    // What fit is already saved in the open container, and the rest goes to a fresh one. That adds
    // two new containers to the list. With a limit of 4 and three kept slots, 3 + 1 >= 4, so one
    // kept slot must go first.
    if (result == DEDUPE_CONTAINER_FULL) {
        anotherContainerNeeded = true;
        anotherCleanupNeeded = count + 1 >= params->maxContainersPerBlock;
        return ENGINE_STATUS_SUCCESS;
    }
    // WriteNewData has already put the container back in memory before returning another error.
    if (result != ENGINE_STATUS_SUCCESS) {
        DVK_LOG(ERR, kModule) << " WriteNewData failed, containerId=" << containerInfo.id;
    }
    return result;
}

int FindMatch::FinalizeNewData_SourceMonitorSplit_02(const DedupeParams* /*params*/, bool& anotherContainerNeeded,
                                                     bool& anotherCleanupNeeded, OpenContainerInfo& containerInfo,
                                                     uint32_t /*count*/)
{
    // The clean-up runs before the fresh write, so segments held only by the dropped slot are
    // written into the fresh container too.
    if (anotherCleanupNeeded) {
        const int result = Cleanup();
        if (result != ENGINE_STATUS_SUCCESS) {
            DVK_LOG(ERR, kModule) << " Cleanup failed";
            return result;
        }
    }
    if (!anotherContainerNeeded) {
        return ENGINE_STATUS_SUCCESS;
    }
    const uint64_t id = GetNewContainerId(m_info);
    if (id == NullContainerId) {
        DVK_LOG(ERR, kModule) << " GetNewContainerId failed, containerId=" << 0;
        return DEDUPE_OPEN_CONTAINER_FAILED;
    }
    Cache::OpenContainer open(m_info, id, CREATE, true);
    Container* container = open.GetContainer();
    if (open.Status() != ENGINE_STATUS_SUCCESS || container == nullptr) {
        DVK_LOG(ERR, kModule) << " Cache::openContainer failed, containerId=" << id;
        return open.Status() != ENGINE_STATUS_SUCCESS ? open.Status() : DEDUPE_GENERAL_ERROR;
    }
    // Segments stage 1 placed already carry a container id and are skipped. Any result other than
    // success makes Finalize fail.
    const int result = WriteNewData(container);
    if (result != ENGINE_STATUS_SUCCESS) {
        DVK_LOG(ERR, kModule) << " WriteNewData failed, containerId=" << id;
        return result;
    }
    // The slot adopts the fresh container only after its write is stored. On failure the slot
    // still names its former container.
    containerInfo.id = id;
    return ENGINE_STATUS_SUCCESS;
}

int FindMatch::WriteNewData(Container* container)
{
    if (m_bitmap == nullptr) {
        DVK_LOG(ERR, kModule) << " m_bitmap is NULL";
        return DEDUPE_GENERAL_ERROR;
    }
    if (container == nullptr) {
        DVK_LOG(ERR, kModule) << " container is NULL";
        return DEDUPE_GENERAL_ERROR;
    }
    const TimePoint start;
    const uint64_t id = container->GetId();
    // The state taken before the first AddSegment is what Unplace restores. m_placed is cleared so
    // that only this container's segments are undone.
    const Container::State before = container->GetState();
    m_placed.clear();
    uint32_t total = 0;
    int full = ENGINE_STATUS_SUCCESS;
    for (uint32_t i = 0; i < m_len; ++i) {
        SegmentMD& segment = m_block.m_pSegmentMds[i];
        // Skipped are segments a kept slot holds, and segments an earlier container of this
        // Finalize already took.
        if ((m_bitmap[i] & m_mask) != 0 || segment.containerId != NullContainerId) {
            continue;
        }
        bool wasDeduped = false;
        uint32_t bytes = 0;
        const EngineRetCode result =
            container->AddSegment(m_data, segment, wasDeduped, bytes, m_info.useCompression);
        // Hitting full stops appending, but the segments added so far are still saved below. The
        // return value is 17, so the caller sends the remainder elsewhere.
        if (result == DEDUPE_CONTAINER_FULL) {
            DVK_LOG(DEBUG, kModule) << "container is full: " << result;
            full = DEDUPE_CONTAINER_FULL;
            break;
        }
        if (result != ENGINE_STATUS_SUCCESS) {
            DVK_LOG(ERR, kModule) << " AddSegment failed";
            Unplace(container, before, false);
            return result;
        }
        m_placed.push_back(i);
        m_newDataWritten += segment.size;
        m_newDataWrittenCompressed += bytes;
        total += segment.size;
    }
    // The data file is saved before the metadata. If either save fails, the container is put back
    // in memory and a recount is requested, because part of it may already be stored.
    EngineRetCode result = container->SaveDataFile(m_info);
    if (result != ENGINE_STATUS_SUCCESS) {
        DVK_LOG(ERR, kModule) << " SaveDataFile failed";
        Unplace(container, before, true);
        return result;
    }
    result = container->SaveContainerMD(m_info);
    if (result != ENGINE_STATUS_SUCCESS) {
        DVK_LOG(ERR, kModule) << " SaveContainerMD failed";
        Unplace(container, before, true);
        return result;
    }
    // Logical sizes are recorded here, not compressed bytes. These are the sizes the block list
    // reports.
    AddContainer(id, total);
    AddSample(&Stats::writeFinalizeNewData, start, TimePoint());
    return full;
}

int FindMatch::IncReferences()
{
    if (m_bitmap == nullptr) {
        DVK_LOG(ERR, kModule) << " m_bitmap is NULL";
        return DEDUPE_GENERAL_ERROR;
    }
    // Slots are visited in ascending order. A segment that several slots hold gets its container
    // id from the lowest slot, and later slots skip it.
    for (uint32_t k = 0; k < kSlots; ++k) {
        const uint64_t id = m_containerIds[k];
        if (id == NullContainerId) {
            continue;
        }
        TimePoint start;
        Cache::OpenContainer open(m_info, id, UPDATE, true);
        Container* container = open.GetContainer();
        TimePoint end;
        AddSample(&Stats::write_06_03_01, start, end);
        // A kept container that has vanished since matching fails the placement with the open
        // status, for example not found.
        if (open.Status() != ENGINE_STATUS_SUCCESS || container == nullptr) {
            DVK_LOG(ERR, kModule) << " Cache::openContainer failed, containerId=" << id;
            return open.Status() != ENGINE_STATUS_SUCCESS ? open.Status() : DEDUPE_GENERAL_ERROR;
        }
        start = end;
        const Container::State before = container->GetState();
        m_placed.clear();
        uint32_t total = 0;
        const int result = IncReferences_sourcemonitorSplit(k, container, total);
        end = TimePoint();
        AddSample(&Stats::write_06_03_02, start, end);
        // Only this container is undone in memory. References stored in lower slots remain until
        // Rollback.
        if (result != ENGINE_STATUS_SUCCESS) {
            Unplace(container, before, false);
            return result;
        }
        start = end;
        const EngineRetCode saved = container->SaveContainerMD(m_info);
        if (saved != ENGINE_STATUS_SUCCESS) {
            DVK_LOG(ERR, kModule) << " SaveContainerMD failed, containerId=" << id;
            Unplace(container, before, true);
            return saved;
        }
        AddContainer(id, total);
        AddSample(&Stats::write_06_03_03, start, TimePoint());
    }
    return ENGINE_STATUS_SUCCESS;
}

int FindMatch::IncReferences_sourcemonitorSplit(uint32_t curIdIndex, Container* container, uint32_t& totalSize)
{
    if (curIdIndex >= kSlots) {
        DVK_LOG(ERR, kModule) << " IncRefCount failed! curIdIndex bigger than m_containerIds size ";
        return DEDUPE_GENERAL_ERROR;
    }
    // Slot k tests bit 1 << k. Slot 3, for example, uses bit 8.
    const uint8_t bit = static_cast<uint8_t>(1U << curIdIndex);
    for (uint32_t i = 0; i < m_len; ++i) {
        SegmentMD& segment = m_block.m_pSegmentMds[i];
        // A segment that several kept containers hold is referenced once,
        // in the lowest slot.
        if (segment.containerId != NullContainerId || (m_bitmap[i] & bit) == 0) {
            continue;
        }
        const EngineRetCode result = container->IncRefCount(segment.size, segment.H);
        if (result != ENGINE_STATUS_SUCCESS) {
            DVK_LOG(ERR, kModule) << " IncRefCount failed! rv=" << result;
            return result;
        }
        // The segment records where it was referenced, so Rollback can find the reference and
        // later slots skip it.
        segment.containerId = m_containerIds[curIdIndex];
        m_placed.push_back(i);
        totalSize += segment.size;
    }
    return ENGINE_STATUS_SUCCESS;
}

void FindMatch::Unplace(Container* container, const Container::State& before, bool saveFailed)
{
    // Clearing each segment's container id means Rollback will not delete these references again.
    // The following SetState restores the rest of the container's recorded state.
    for (const uint32_t i : m_placed) {
        SegmentMD& segment = m_block.m_pSegmentMds[i];
        container->DeleteSegment(segment);
        segment.containerId = NullContainerId;
    }
    m_placed.clear();
    container->SetState(before);
    if (saveFailed) {
        m_info.recountNeeded = true;
    }
}

void FindMatch::AddContainer(uint64_t containerId, uint32_t size)
{
    // A container that took no bytes, such as one that filled before its first segment, is kept
    // off the block list.
    if (size != 0) {
        m_containerSizes[containerId] += size;
    }
}

void FindMatch::Rollback()
{
    DVK_LOG(INFO, kModule) << " blockId=" << m_block.GetId();
    // A change that was not stored was taken back when it failed: the
    // segments name only containers that store their references.
    std::set<uint64_t> ids;
    // The set removes duplicates, so each container is opened and saved once, however many
    // segments name it.
    for (uint32_t i = 0; i < m_len; ++i) {
        const uint64_t id = m_block.m_pSegmentMds[i].containerId;
        if (id != NullContainerId) {
            ids.insert(id);
        }
    }
    // The failing step's detail must survive what the rollback records.
    TaskErrMessage* errors = TaskErrMessage::GetInstance();
    // The detail is captured before opening and saving containers, because those steps may record
    // messages of their own. A fallback is used when no error object exists.
    const ErrObject detail = errors != nullptr ? errors->GetErrorMessage() : ErrObject("Internal error", "", "");
    for (const uint64_t id : ids) {
        Cache::OpenContainer open(m_info, id, UPDATE, true);
        Container* container = open.GetContainer();
        if (open.Status() != ENGINE_STATUS_SUCCESS || container == nullptr) {
            DVK_LOG(ERR, kModule) << " Cache::openContainer failed, containerId=" << id;
            // An unreachable container keeps its references. A recount is requested to settle
            // them.
            m_info.recountNeeded = true;
            continue;
        }
        Rollback_sourcemonitorSplit(container, id);
        if (container->SaveContainerMD(m_info) != ENGINE_STATUS_SUCCESS) {
            DVK_LOG(ERR, kModule) << " SaveContainerMD failed, containerId=" << id;
            m_info.recountNeeded = true;
        } else {
            DVK_LOG(INFO, kModule) << " containerId=" << id;
        }
    }
    if (errors != nullptr) {
        errors->CleanErrorMessage();
        errors->SetTaskDetail(detail);
    }

    // A later Finalize of this search must place and reference every
    // segment again: a segment that kept the container of a taken-back
    // placement would name a container that does not hold it.
    for (uint32_t i = 0; i < m_len; ++i) {
        m_block.m_pSegmentMds[i].containerId = NullContainerId;
    }
    m_containerSizes.clear();
    m_newDataWritten = 0;
    m_newDataWrittenCompressed = 0;
}

void FindMatch::Rollback_sourcemonitorSplit(Container* container, uint64_t containerId)
{
    for (uint32_t i = 0; i < m_len; ++i) {
        const SegmentMD& segment = m_block.m_pSegmentMds[i];
        // One DeleteSegment is issued for each segment that names this container. That covers
        // new-data segments as well as added references, so the new data is left with no
        // reference.
        if (segment.containerId == containerId && container->DeleteSegment(segment) != ENGINE_STATUS_SUCCESS) {
            DVK_LOG(ERR, kModule) << " DeleteSegment failed, containerId=" << containerId;
        }
    }
}

}  // namespace Dedupe
