// A container: the stored bytes of many deduplicated segments of one domain
// with a reference count per segment, kept as a metadata object and a data
// object (dedupe_container_format.h). The object cache owns the containers,
// lends each a block-sized data buffer, and resets, names and loads them as
// it opens them; writers add segments and save the data first and the
// metadata second, so that no metadata record describes data that is not
// stored yet.
//
// A container has no lock of its own: it is used only under its cache
// item's lock, exclusively for every change and shared for reads.
#ifndef DVK_DEDUPE_DEDUPE_CONTAINER_H
#define DVK_DEDUPE_DEDUPE_CONTAINER_H

#include "dedupe_container_format.h"
#include "dedupe_defs.h"
#include "dedupe_handle_info.h"
#include "dedupe_segment_set.h"
#include "dedupe_zeroed_pages.h"
#include "engine_ret_code.h"
#include "persistence_file.h"
#include "storage_object.h"

#include <boost/logic/tribool.hpp>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

struct DedupeParams;

namespace Dedupe {

// How the object cache opens a container; never stored.
enum ContainerMode : int {
    READ = 0,    // metadata and data: to read segments and to defragment
    UPDATE = 1,  // metadata only, no data buffer: to change reference counts
    WRITE = 2,   // metadata and data: to append segments
    CHECK = 3,   // nothing loaded: to test that the container exists
    CREATE = 4,  // an empty container under a new id
};

// "READ", "UPDATE" or "WRITE"; every other value "INVALID".
std::ostream& operator<<(std::ostream& out, ContainerMode mode);

// What a container whose references dropped is worth; never stored.
enum ContainerDefragAction : int {
    DEFRAG = 0,  // enough stored bytes are dead: compact it
    REMOVE = 1,  // every stored byte is dead, or it stores none: remove it
    NONE = 2,    // too few dead bytes: leave it
};

class Container {
public:
    // Allocates the entry table, sized by the process's parameters; without
    // parameters or memory the container stays without a table (logged),
    // and every load and every add fails.
    Container();
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;

    // Empties the container for its next use: no entries, no data, header
    // reset, the newest metadata version, no metadata object stored yet. The
    // id text, the table's bytes, the data buffer and the dirty flag stay.
    void Reset();
    // Names the container and its two objects.
    void SetId(uint64_t containerId);
    uint64_t GetId() const
    {
        return m_header.containerId;
    }

    // 0 when both objects exist, else DEDUPE_NOT_FOUND; a store that cannot
    // answer counts as missing.
    EngineRetCode Check(const HandleInfo& info) const;
    // Writes the entries in use as the next metadata record, replacing the
    // one the container was loaded from; the header's CRCs are renewed. The
    // save that makes the object also makes its name durable;
    // DEDUPE_IO_ERROR when that fails, the record being written.
    EngineRetCode SaveContainerMD(const HandleInfo& info);
    // Loads the metadata record of `mdVersion`. A damaged record gives
    // DEDUPE_CRC_ERROR, one shorter or longer than its header says or naming
    // another container DEDUPE_IO_ERROR, one that does not fit the table or
    // the data buffer, whose sizes do not add up or that holds a segment
    // twice DEDUPE_GENERAL_ERROR: the caller then tries the older version. A
    // failed load leaves the container to be reset.
    EngineRetCode LoadContainerMD(const HandleInfo& info, PFVersion mdVersion);
    // Writes the data added since the last save at its place behind the
    // committed data, or the whole data when the object is to be written
    // anew, its name then made durable; committed bytes are never written
    // again. With UseContainerCRC the header takes the CRC of the whole data.
    EngineRetCode SaveDataFile(const HandleInfo& info);
    // Reads the data into the data buffer and checks it against the data CRC.
    EngineRetCode LoadDataFile(const HandleInfo& info);
    // Whether the metadata object `mdSO`, opened in the version its caller
    // set, holds a complete record that passes its checks; `containerID`
    // (the id text) names it in the log.
    static bool CheckContainerMD(const std::string& containerID, const TXC::SharedStorageObj& mdSO);

    // Stores the segment that lies in the block `dataBuffer` at
    // segmentMd.offset, or adds a reference when it is stored here already
    // (`wasDeduped`, even in a full container). `compressedSize` receives the
    // stored length of a new entry, else 0. DEDUPE_CONTAINER_FULL asks the
    // caller to go on in another container; segmentMd.containerId names this
    // one on success.
    EngineRetCode AddSegment(const char* dataBuffer, SegmentMD& segmentMd, bool& wasDeduped, uint32_t& compressedSize,
                             bool useCompression);
    // One more reference to the segment (size, H), reviving a dead entry;
    // DEDUPE_H_NOT_FOUND when it is not here or its count cannot rise.
    EngineRetCode IncRefCount(uint32_t size, const char* H);
    // Whether the segment (size, H) has an entry here, dead or alive.
    bool Contains(uint32_t size, const char* H) const;
    // Drops one reference; DEDUPE_H_NOT_FOUND for a missing or dead entry.
    EngineRetCode DeleteSegment(const SegmentMD& segmentMd);
    // Drops one reference per record that names this container; failures
    // are logged and skipped, so the answer is always 0.
    EngineRetCode DeleteSegments(const SegmentMD* segmentMDArray, uint32_t nSegmentsInArray);
    // Restores the segment into the block `dataBuffer` at segmentMd.offset;
    // the buffer holds at least offset + size bytes.
    EngineRetCode ReadSegment(char* dataBuffer, const SegmentMD& segmentMd) const;
    // Restores every record that names this container, stopping at the
    // first failure, whose code it returns.
    EngineRetCode ReadSegments(char* dataBuffer, const SegmentMD* segmentMDArray, uint32_t nSegmentsInArray) const;
    // Room left: bytes and entries before the container counts as full.
    uint32_t GetSizeLeftToWrite() const;
    uint32_t GetSegmentsLeftToWrite() const;

    // What the segment operations and the saves change besides the entries'
    // counts, to put the container back as it is stored when a change of it
    // cannot be stored.
    struct State {
        ContainerMdHeader header;
        uint32_t dataFileOffset;
        uint32_t dataFileOffsetStart;
    };
    State GetState() const;
    // Puts back the header and offsets of `state` and drops the entries
    // added since. The counts of the entries that were there already are
    // the caller's to take back (DeleteSegment) first.
    void SetState(const State& state);

    // Defragmentation (dedupe_container_defrag.cpp). A pass replaces the
    // container's objects through backup names (dedupe_container_format.h),
    // so that a pass cut short anywhere leaves the old objects or their
    // backups, which RecoverDefrag puts back together.
    //
    // Classifies the container by its dead bytes against MinSizeToDefrag;
    // no storage access.
    ContainerDefragAction ShouldDefrag() const;
    // One pass over container `id`, held exclusively in the object cache
    // (loaded with its data) for the whole pass and dropped from it after a
    // failure or a removal, so that no later opener sees a stale copy. A
    // failed open gives its status. Otherwise as DefragLoaded, with two
    // repairs under the same hold: backups an earlier pass left are put back
    // together before the container is loaded, and a pass that fails is
    // repaired before the container is let go. `*pDeletedSize` receives the
    // dead bytes only when they are freed: by the pass, or by a repair that
    // kept what the pass stored. A failure that stays unrepaired leaves
    // backups (BackupsLeft), which the domain's opening repairs as long as
    // the id stays listed, and the domain to be recounted
    // (HandleInfo::recountNeeded): what it freed is not known before.
    static EngineRetCode Defrag(HandleInfo& info, uint64_t id, uint64_t* pDeletedSize, bool& bDeleted);
    // Whether a backup object of container `id` exists; indeterminate when
    // the stores cannot tell.
    static boost::logic::tribool BackupsLeft(const HandleInfo& info, uint64_t id);
    // One pass over this container, loaded with its data and held
    // exclusively by the caller, who drops it from the cache after a failure
    // or a removal. Refused with DEDUPE_IO_ERROR, changing nothing, while a
    // backup object of the container exists or may exist. `*pDeletedSize`
    // (when not null) receives the bytes freed: the dead bytes once the
    // container is removed or its compacted objects are stored, else 0. A
    // fully dead container is removed (`bDeleted` set); one with dead
    // entries is compacted and rewritten; one without is left unwritten.
    EngineRetCode DefragLoaded(const HandleInfo& info, uint64_t* pDeletedSize, bool& bDeleted);
    // Drops the dead entries and their bytes in memory, moving the live ones
    // to the front in their order; m_isDirty tells whether any was dropped.
    EngineRetCode ProccessContainerForDefrag();
    // Replaces both objects of the compacted container `pContainer` (id
    // `id`): data first, then metadata, each old object kept under its
    // backup name until both new ones are stored.
    static EngineRetCode ProcessDirtyContainer(const HandleInfo& info, uint64_t id, Container* pContainer);
    // Removes both objects of a container whose stored bytes are all dead;
    // false when any are alive or a step failed.
    bool DeleteOpenContainer(const HandleInfo& info);
    // Repairs container `id` after a pass that was cut short, from which of
    // its four objects exist (dedupe_container_recovery.cpp): the old pair
    // comes back, or the backups of a finished pass go. `exist` is set true
    // first and false when the backups went; nothing changes when an
    // existence answer is missing. Works on the stores, not the cache.
    static EngineRetCode RecoverDefrag(const HandleInfo& info, uint64_t id, bool& exist);

    char m_containerIdStr[32];       // the id as 16 hexadecimal digits
    uint32_t m_dataFileOffset;       // end of the data in the buffer: where the next segment goes
    uint32_t m_dataFileOffsetStart;  // how much of the buffer the data object already holds
    // The data buffer of blockSize bytes that the cache lends; meaningful
    // only while an accessor that took a data buffer holds the container.
    char* m_pDataBuffer;
    bool m_isDirty;  // compacted by defragmentation
    PFVersion m_MdVersion;  // the metadata version loaded, which the next save replaces
    // The metadata object's name survives a crash: it was loaded, or a save
    // synced the folder that holds it. False for a new container, and for one
    // whose object a pass moves aside, until its next save.
    bool m_mdNameSynced;
    ContainerMdHeader m_header;
    ZeroedPages<ContainerMdSegment> m_segments;  // the entry table, m_header.nSegments entries
    SegmentSet m_set;  // the entries in use, by (size, H)

private:
    // The name of one of the container's objects.
    std::string ObjectName(const char* suffix) const;
    // What a record of container `containerId` must fit.
    ContainerMdLimits Limits(uint64_t containerId) const;
    // The bytes of data the container fills up to; 0 without parameters.
    uint32_t SizeLimit() const;
    // Whether the entry table and a data buffer are there (logged when not).
    bool HasTableAndBuffer() const;
    // Holds container `id` exclusively without loading it and, when backups
    // of an earlier pass are left, repairs it (RecoverDefrag); `gone` tells
    // that the repair finished a removal.
    static EngineRetCode RepairLeftBackups(HandleInfo& info, uint64_t id, bool& gone);

    const DedupeParams* const m_params;  // null: no table
    const uint32_t m_tableSize;          // entries in the table; 0 without one
};

// One draw of the engine's random generator.
uint64_t RandomContainerId();
// A nonzero random id whose metadata object does not exist yet; 0 after
// three draws that all exist (a store that cannot answer counts as existing).
uint64_t GetNewContainerId(const HandleInfo& info);
// Whether the id's metadata object exists; a store that cannot answer gives
// the opposite of `expect`.
bool ContainerExist(const HandleInfo& info, uint64_t containerId, bool expect);
// The id as the 16-digit text that stems its object names; empty (logged)
// when it cannot be printed.
std::string ContainerIdText(uint64_t containerId);

}  // namespace Dedupe

#endif  // DVK_DEDUPE_DEDUPE_CONTAINER_H
