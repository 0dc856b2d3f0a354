// Matching: which kept containers already hold which segments of the block.
#include "dedupe_find_match.h"

#include "dedupe_cache.h"
#include "dedupe_params.h"
#include "log_proxy.h"

#include <new>
#include <vector>

namespace Dedupe {

// Keeps one byte per segment of the block, zeroed, whose bit k says that the container in slot k
// holds that segment; if the allocation fails, ProcessInContainer and Cleanup later return
// DEDUPE_GENERAL_ERROR.
FindMatch::FindMatch(Block* block, const char* data, HandleInfo& info)
    : m_block(*block), m_data(data), m_info(info), m_len(static_cast<uint32_t>(block->m_header.segmentIndex))
{
    m_bitmap.reset(new (std::nothrow) uint8_t[m_len]());
    if (m_bitmap == nullptr) {
        DVK_LOG(ERR, kModule) << "allocate memory for m_bitmap of FindMatch failed!";
    }
}

bool FindMatch::NeedMore() const
{
    // Compares coverage times four with blockSize times three, so no division is needed; with
    // blockSize 4096 the search goes on while m_coverage is below 3072.
    const uint32_t threeQuarters = DedupeParams::GetInstance()->blockSize * 3;
    return m_coverage * 4 < threeQuarters;
}

uint32_t FindMatch::SlotCount() const
{
    // Counts the slots that hold a container id, whatever their bits in m_mask.
    uint32_t count = 0;
    for (const uint64_t id : m_containerIds) {
        count += id != NullContainerId ? 1 : 0;
    }
    return count;
}

void FindMatch::AddSample(FullStats Stats::*stage, const TimePoint& start, const TimePoint& end)
{
    // An end that is not after its start is recorded as zero.
    m_info.stats.AddSample(stage, end > start ? end - start : 0);
}

int FindMatch::Process(BlockId blockId)
{
    // With no flag to report through, any failure to open the block is returned as an error.
    return ProcessBlock(blockId, nullptr);
}

int FindMatch::ProcessCandidate(BlockId blockId, bool& gone)
{
    // The flag is cleared first, so it is only true when this call found the block no longer
    // present.
    gone = false;
    return ProcessBlock(blockId, &gone);
}

int FindMatch::ProcessBlock(BlockId blockId, bool* gone)
{
    // Times the opening of the block and the copying of its container ids as stage write_03_01.
    const TimePoint openStart;
    std::vector<uint64_t> containerIds;
    {
        Cache::OpenBlock candidate(m_info, blockId, false);
        const Block* block = candidate.GetBlock();
        if (candidate.Status() != ENGINE_STATUS_SUCCESS || block == nullptr) {
            if (gone != nullptr) {
                // Matching only spares storage: the block's data is stored
                // anew. Only a block that is no more is gone; one that cannot
                // be read now keeps its entries.
                DVK_LOG(WARN, kModule) << " Cache::OpenBlock failed, candidate skipped, id=" << blockId
                                       << ", rv=" << candidate.Status();
                *gone = candidate.Status() == DEDUPE_NOT_FOUND;
                return ENGINE_STATUS_SUCCESS;
            }
            DVK_LOG(ERR, kModule) << " Cache::OpenBlock failed, id=" << blockId;
            // A success status with no block is turned into DEDUPE_GENERAL_ERROR, so the caller
            // never sees success here.
            return candidate.Status() != ENGINE_STATUS_SUCCESS ? candidate.Status() : DEDUPE_GENERAL_ERROR;
        }
        // No container is examined while the candidate is held.
        containerIds.assign(block->m_pContainerIds.get(),
                            block->m_pContainerIds.get() + block->m_header.containerIdsIndex);
    }
    AddSample(&Stats::write_03_01, openStart, TimePoint());

    // Containers are tried in the block's order until enough of the block is covered or the ids
    // run out.
    for (size_t i = 0; i < containerIds.size() && NeedMore(); ++i) {
        const TimePoint start;
        int result = ProcessInContainer(containerIds[i]);
        const TimePoint processed;
        AddSample(&Stats::write_03_02, start, processed);
        if (result == DEDUPE_CLEAUP_NEEDED) {
            // A container that went past the slot limit makes Cleanup drop one slot before the
            // next container is tried; a Cleanup failure ends the whole search.
            result = Cleanup();
            if (result != ENGINE_STATUS_SUCCESS) {
                DVK_LOG(ERR, kModule) << " Cleanup failed, i=" << i << ", containerId=" << containerIds[i]
                                      << ", blockId=" << blockId;
                return result;
            }
            AddSample(&Stats::write_03_03, processed, TimePoint());
        } else if (result == DEDUPE_NOT_FOUND) {
            // A container that could not be loaded or checked is skipped, and the search goes on
            // with the next one.
            DVK_LOG(DEBUG, kModule) << "data missing when dedupe";
        } else if (result != ENGINE_STATUS_SUCCESS) {
            DVK_LOG(ERR, kModule) << " Process failed, i=" << i << ", containerId=" << containerIds[i]
                                  << ", blockId=" << blockId;
            return result;
        } else {
            AddSample(&Stats::write_03_03, processed, TimePoint());
        }
    }
    return ENGINE_STATUS_SUCCESS;
}

int FindMatch::ProcessInContainer(uint64_t containerId)
{
    if (m_bitmap == nullptr) {
        DVK_LOG(ERR, kModule) << " m_bitmap is NULL";
        return DEDUPE_GENERAL_ERROR;
    }
    // Recorded before the container is opened: one that fails is not tried
    // again by this search.
    if (!m_proccessed.insert(containerId).second) {
        return ENGINE_STATUS_SUCCESS;
    }
    // With MaxContainersPerBlock of 8 or more every slot may be in use: one
    // is dropped first, so that the container has a slot to go to.
    if (m_mask == 0xFF) {
        const int result = Cleanup();
        if (result != ENGINE_STATUS_SUCCESS) {
            return result;
        }
    }
    Cache::OpenContainer open(m_info, containerId, UPDATE, false);
    Container* container = open.GetContainer();
    if (open.Status() != ENGINE_STATUS_SUCCESS || container == nullptr) {
        // Matching only spares storage: a candidate that cannot be loaded is
        // passed over, once per search, and the block's data is stored anew.
        DVK_LOG(WARN, kModule) << " Cache::openContainer failed, candidate skipped, containerId=" << containerId
                               << ", rv=" << open.Status();
        return DEDUPE_NOT_FOUND;
    }
    if (container->Check(m_info) != ENGINE_STATUS_SUCCESS) {
        DVK_LOG(ERR, kModule) << " container Check when dedupe failed";
        return DEDUPE_NOT_FOUND;
    }
    uint32_t count = 0;
    int containerPos = -1;
    // Counts the slots in use and picks the lowest free one for this container.
    for (int k = 0; k < kSlots; ++k) {
        if (m_containerIds[k] != NullContainerId) {
            ++count;
        } else if (containerPos < 0) {
            containerPos = k;
        }
    }
    const uint32_t maxContainers = DedupeParams::GetInstance()->maxContainersPerBlock;
    // Entering with more containers than allowed is an error.
    if (maxContainers < count) {
        DVK_LOG(ERR, kModule) << " count=" << count << ", expected <=" << maxContainers;
        return DEDUPE_GENERAL_ERROR;
    }
    bool matched = false;
    uint8_t bit = static_cast<uint8_t>(1U << containerPos);
    CheckDedupeData(container, matched, bit, count, containerPos);
    // A match adds one to count, so with maxContainersPerBlock 4 and four slots already in use, a
    // match makes count 5 and asks for a cleanup.
    return maxContainers < count ? DEDUPE_CLEAUP_NEEDED : ENGINE_STATUS_SUCCESS;
}

void FindMatch::CheckDedupeData(Container* container, bool& matched, uint8_t& bit, uint32_t& containerCount,
                                int& containerPos)
{
    if (container == nullptr) {
        DVK_LOG(ERR, kModule) << "NULL Container ";
        return;
    }
    for (uint32_t i = 0; i < m_len; ++i) {
        const SegmentMD& segment = m_block.m_pSegmentMds[i];
        // Either way the bits of slots no longer in use are cleared.
        if (container->Contains(segment.size, segment.H)) {
            // With m_mask 0b011, bit 0b100 and a byte of 0b001, a contained segment gets 0b101.
            m_bitmap[i] = static_cast<uint8_t>(bit | (m_bitmap[i] & m_mask));
            matched = true;
        } else {
            m_bitmap[i] &= m_mask;
        }
    }
    // The slot is only taken and added to m_mask when at least one segment matched.
    if (matched) {
        m_containerIds[containerPos] = container->GetId();
        m_mask |= bit;
        ++containerCount;
    }
}

int FindMatch::Cleanup()
{
    if (m_bitmap == nullptr) {
        DVK_LOG(ERR, kModule) << " m_bitmap is NULL";
        return DEDUPE_GENERAL_ERROR;
    }
    uint64_t best = 0;
    int chosen = -1;
    for (int p = 0; p < kSlots; ++p) {
        if (m_containerIds[p] == NullContainerId) {
            continue;
        }
        // The coverage that is left when slot p is dropped.
        const uint8_t others = static_cast<uint8_t>(m_mask & ~(1U << p));
        uint64_t remain = 0;
        if (others != 0) {
            for (uint32_t i = 0; i < m_len; ++i) {
                if ((m_bitmap[i] & others) != 0) {
                    remain += m_block.m_pSegmentMds[i].size;
                }
            }
        }
        // The slot whose loss leaves the most coverage is dropped; on a tie the lower slot wins.
        // With segments of 100 (slot 0 only), 200 (both) and 300 (slot 1 only), dropping slot 0
        // leaves 500 and dropping slot 1 leaves 300, so slot 0 goes and m_coverage becomes 500.
        if (remain > best) {
            best = remain;
            chosen = p;
        }
    }
    m_coverage = best;
    // If no slot is in use, or every choice leaves nothing covered, nothing is dropped and
    // DEDUPE_NOT_FOUND is returned.
    if (chosen < 0) {
        return DEDUPE_NOT_FOUND;
    }
    m_containerIds[chosen] = NullContainerId;
    // Only the slot's bit in m_mask is cleared; its stale bits in m_bitmap are masked off by the
    // next CheckDedupeData.
    m_mask = static_cast<uint8_t>(m_mask & ~(1U << chosen));
    return ENGINE_STATUS_SUCCESS;
}

}  // namespace Dedupe
