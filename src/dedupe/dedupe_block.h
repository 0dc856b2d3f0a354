// The in-memory form of a block metadata object (dedupe_block_format.h): what
// the engine knows of one deduplicated block, its segments and the containers
// that hold them. The object cache keeps blocks in a pool and reuses them, so
// a block is cleared with Reset rather than rebuilt.
//
// Road of a block: a write segments it (SegmentBlock), lets the duplicate
// search fill the container slots and saves it (SaveBlockMd); a read loads it
// (LoadBlockMd), gathers the segments from their containers and checks the
// rebuilt data (CheckCrc); a delete removes its object (DeleteBlock).
#ifndef DVK_DEDUPE_DEDUPE_BLOCK_H
#define DVK_DEDUPE_DEDUPE_BLOCK_H

#include "dedupe_block_format.h"
#include "dedupe_defs.h"
#include "dedupe_zeroed_pages.h"
#include "disk_dirty_ranges.h"
#include "engine_ret_code.h"

#include <cstdint>
#include <memory>
#include <string>

struct DedupeParams;

namespace Dedupe {

struct HandleInfo;

// Has no lock of its own: the cache's item locks serialise its users (a block
// being written is held exclusively, one being read shared).
class Block {
public:
    // Capacities from the process's parameters.
    Block();
    // Capacities from `params`; a null `params` gives a block without arrays.
    explicit Block(const DedupeParams* params);
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    // False when the arrays could not be allocated (logged at construction):
    // such a block must not be used, and its operations refuse to run.
    bool Allocated() const;

    // Clears the block for reuse; the capacities stay, and the segment records
    // keep their bytes (only the first segmentIndex count).
    void Reset();
    void SetId(BlockId id)
    {
        m_header.id = id;
    }
    BlockId GetId() const
    {
        return m_header.id;
    }
    // At most the first 511 characters, NUL-terminated; the rest of the field
    // is zero.
    void SetName(const std::string& name);

    // Writes the object under a temporary name, syncs it, renames it to the
    // id's text and syncs that name: it succeeds only once the block survives
    // a crash, and a crash before leaves no object under the id's text but
    // what was there. A block stored under the id's text is never written
    // over (DEDUPE_IO_ERROR); what a write cut short left there is. With
    // DedupeLog on, the operation log gets a WriteBlock line first.
    EngineRetCode SaveBlockMd(HandleInfo& info);
    // Reads and checks the object stored under `blockId` and takes it over.
    // Only one the store says is absent, or that a write cut short left,
    // answers as missing (DEDUPE_NOT_FOUND); `cutShort`, when given, tells
    // the second. One that cannot be read, its existence unknown included,
    // gives DEDUPE_IO_ERROR, as does one whose counts in use contradict its
    // own capacities, or that names another block; one written with larger
    // capacities than this block's gives DEDUPE_GENERAL_ERROR. On failure
    // the header is unchanged, and so are the arrays.
    EngineRetCode LoadBlockMd(const BlockId& blockId, HandleInfo& info, bool* cutShort = nullptr);
    // Whether the CRC-32 of blockSize bytes at `buffer` is blockCrc.
    EngineRetCode CheckCrc(const void* buffer) const;

    // Computes blockCrc and blockSize of `size` bytes at `data`, appends its
    // segment records from segmentIndex on and samples the fingerprints.
    // Inside the clean ranges, with UseCleanRange on, segments of the hint
    // block (held by the caller until this returns; null for none) that lie
    // wholly in one range are taken over instead of being cut and hashed.
    // Refused (9) when the records would not fit the block; on a failure the
    // block keeps what was filled so far.
    EngineRetCode SegmentBlock(const unsigned char* data, uint32_t size, Block* pHintBlock,
                               const CleanRanges& cleanRanges);

    BlockHeader m_header;
    std::unique_ptr<uint64_t[]> m_pContainerIds;      // nContainers entries
    std::unique_ptr<uint32_t[]> m_pSizeInContainers;  // nContainers entries
    std::unique_ptr<uint64_t[]> m_pIndexHs;           // nIndexHs entries
    ZeroedPages<SegmentMD> m_pSegmentMds;             // nSegmentMD entries; segmentIndex in use

private:
    // Fills the fingerprints from the segment records in use.
    EngineRetCode SampleIndexHs(const DedupeParams& params);
};

// Whether the block's object exists; a check that gives no answer counts as
// existing, what a write cut short left does not.
bool BlockExist(HandleInfo& info, const BlockId& id);
// Removes the object under the block's name when a write cut short left it:
// true when it did, false (logged when the removal failed) otherwise. The
// references that write stored stay counted.
bool RemoveBlockLeftover(HandleInfo& info, const BlockId& id);
// Whether `name` is the temporary name of a block's object being written.
bool IsTemporaryBlockName(const std::string& name);
// Removes the block's object (one already absent counts as removed) and
// syncs its folder, so that the removal is durable before the block's
// references are taken back; a removal that cannot be synced leaves the
// domain to be recounted (HandleInfo::recountNeeded). With DedupeLog on,
// the operation log gets a DeleteBlock line first.
EngineRetCode DeleteBlock(HandleInfo& info, const BlockId& id);

}  // namespace Dedupe

#endif  // DVK_DEDUPE_DEDUPE_BLOCK_H
