// The duplicate search of one new block: which of its segments are stored
// already, in which containers, and where the others go.
//
// Matching (Process) examines the containers of candidate blocks (the hint
// block, then the similarity index's answers) and keeps at most eight of
// them in slots, one bit per slot in a byte per segment, dropping the slot
// whose loss costs least when there are too many (Cleanup). Matching only
// reads. Placement (Finalize) then writes the segments no kept container
// holds into the handle's open container or fresh ones, adds one reference
// per other segment in the lowest kept slot that holds it, and fills the
// block's container list. A change to a container that could not be stored
// is taken back in memory at once; a failure then takes back every
// reference that was stored.
#ifndef DVK_DEDUPE_DEDUPE_FIND_MATCH_H
#define DVK_DEDUPE_DEDUPE_FIND_MATCH_H

#include "dedupe_block.h"
#include "dedupe_container.h"
#include "dedupe_defs.h"
#include "dedupe_handle_info.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

struct DedupeParams;

namespace Dedupe {

// One open-container slot of a handle: the container that new data of the
// writes using this slot is appended to.
struct OpenContainerInfo {
    uint64_t id = 0;  // 0: none yet
    std::mutex mu;    // serialises the new-data placement of those writes
};

class FindMatch {
public:
    static constexpr int kSlots = 8;

    class Utility {
    public:
        // Whether the open container should take the block's new data of
        // `bSize` bytes in `bSegments` segments: it can take all of it, or
        // still has a quarter of its room free, in bytes and in segments.
        static bool CheckRemainContainerSizeAndSegment(uint32_t& bSize, uint32_t& bSegments, Container* container,
                                                       const DedupeParams* params);
    };

    // A search over the segmented `block`, whose bytes are `data`.
    FindMatch(Block* block, const char* data, HandleInfo& info);
    FindMatch(const FindMatch&) = delete;
    FindMatch& operator=(const FindMatch&) = delete;

    // Whether more candidates are worth examining: less than three quarters
    // of a block are known to be covered.
    bool NeedMore() const;
    // Examines the containers of the hint block, which must open.
    int Process(BlockId blockId);
    // Examines the containers of a block the similarity index names. The
    // index is not synced with the block objects: it may name a block that
    // is gone, or whose object is damaged or cannot be read now. A candidate
    // that does not open is passed over (0, one WARN), `gone` set only when
    // the block does not exist, so that the caller can drop its stale
    // entries.
    int ProcessCandidate(BlockId blockId, bool& gone);
    // Examines one container, once per search; DEDUPE_NOT_FOUND, to pass it
    // over, when it is gone or cannot be loaded.
    int ProcessInContainer(uint64_t containerId);
    // Marks the segments that `container` holds, in slot `containerPos`.
    void CheckDedupeData(Container* container, bool& matched, uint8_t& bit, uint32_t& containerCount,
                         int& containerPos);
    // Drops the slot whose loss leaves the most coverage; 20 when no slot
    // leaves any.
    int Cleanup();

    // Places the block through `containerInfo`, adds the references and
    // writes the block's container list. On failure every container change
    // is taken back and the search is ready for another Finalize.
    int Finalize(OpenContainerInfo& containerInfo);

    uint64_t m_newDataWritten = 0;
    uint64_t m_newDataWrittenCompressed = 0;

private:
    // Runs Rollback when it ends, unless disposed.
    class FindMatchRollbackGuard {
    public:
        explicit FindMatchRollbackGuard(FindMatch* findMatch) : m_findMatch(findMatch) {}
        ~FindMatchRollbackGuard();
        FindMatchRollbackGuard(const FindMatchRollbackGuard&) = delete;
        FindMatchRollbackGuard& operator=(const FindMatchRollbackGuard&) = delete;
        void Dispose()
        {
            m_findMatch = nullptr;
        }

    private:
        FindMatch* m_findMatch;
    };

    // Process of a hint (`gone` null) or of a candidate of the index.
    int ProcessBlock(BlockId blockId, bool* gone);
    int FinalizeNewData(OpenContainerInfo& containerInfo, uint32_t count);
    // Stage 1: the slot's open container; stage 2: a fresh one.
    int FinalizeNewData_SourceMonitorSplit_01(const DedupeParams* params, bool& anotherContainerNeeded,
                                              bool& anotherCleanupNeeded, OpenContainerInfo& containerInfo,
                                              uint32_t count);
    int FinalizeNewData_SourceMonitorSplit_02(const DedupeParams* params, bool& anotherContainerNeeded,
                                              bool& anotherCleanupNeeded, OpenContainerInfo& containerInfo,
                                              uint32_t count);
    // Appends the segments no kept container holds and saves the container;
    // 17 when it filled up first.
    int WriteNewData(Container* container);
    int IncReferences();
    int IncReferences_sourcemonitorSplit(uint32_t curIdIndex, Container* container, uint32_t& totalSize);
    // Puts `container` back as `before` and forgets the segments it took in
    // m_placed: its change is not stored. A save that failed may have stored
    // part of it, or all of it, so after one the domain is told to recount.
    void Unplace(Container* container, const Container::State& before, bool saveFailed);
    void AddContainer(uint64_t containerId, uint32_t size);
    // Takes back the stored references of a failed Finalize, which are those
    // its segments still name, and forgets where it placed the segments.
    void Rollback();
    void Rollback_sourcemonitorSplit(Container* container, uint64_t containerId);
    // The used slots.
    uint32_t SlotCount() const;
    void AddSample(FullStats Stats::*stage, const TimePoint& start, const TimePoint& end);

    Block& m_block;
    const char* const m_data;
    HandleInfo& m_info;
    uint64_t m_coverage = 0;
    uint64_t m_containerIds[kSlots] = {};
    const uint32_t m_len;
    std::unique_ptr<uint8_t[]> m_bitmap;
    uint8_t m_mask = 0;
    std::map<uint64_t, uint32_t> m_containerSizes;
    std::set<uint64_t> m_proccessed;
    std::vector<uint32_t> m_placed;  // the segments the container being changed took, not yet stored
};

}  // namespace Dedupe

#endif  // DVK_DEDUPE_DEDUPE_FIND_MATCH_H
