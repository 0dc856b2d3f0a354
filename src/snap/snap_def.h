// Constants of the snap layer: block limits, element versions, the owner
// ids with a meaning of their own, and the save flags of the snap file.
#ifndef DVK_SNAP_SNAP_DEF_H
#define DVK_SNAP_SNAP_DEF_H

#include "block_format.h"  // kBlockSize, kSnapVersionUnset

#include <boost/uuid/uuid.hpp>

#include <cstdint>

constexpr uint64_t kMaxBlocksPerDisk = 2147483647;  // map operations count blocks in 32 bits
constexpr uint8_t kMaxSnapVersion = 3;
// The largest stored size the size accounting takes as recorded: one byte
// above LZ4's bound for a block. A larger one is asked of storage again.
constexpr uint32_t kMaxPlausibleStoredSize = kBlockBound + 1;
static_assert(kMaxPlausibleStoredSize == 4210769, "stored size threshold");

// How often a new image id that came out as the zero-block owner is drawn
// again before the creation gives up.
constexpr int kMaxIdDraws = 30;

// Task states of an open that also load a restore task's progress maps.
constexpr uint8_t kTaskStateRestore = 3;
constexpr uint8_t kTaskStateRedoRestore = 4;  // a restore being redone

// Which variant of the snap file a save or a name means.
enum SnapSaveFlag : uint32_t {
    SAVE_SNAP = 0,
    SAVE_BACKUP_PROGRESS = 1,
    SAVE_RESTORE_PROGRESS = 2,
    SAVE_REPLICA = 3,
    SAVE_READ_BACKUP_PROGRESS = 5,      // the progress file, read by a redo
    SAVE_READ_BACKUP_PROGRESS_BAK = 6,  // its ".bak" copy, read by a redo
};

// What a chain-size revision does (the store's Close asks for one before it
// closes a snap); the backend is handed the value unchanged.
enum ChainSizeOperateType : uint32_t {
    TYPE_CONCUR_CLEAR = 0,   // revise the chain size, clearing concurrent changes
    TYPE_CONCUR_RECALC = 1,  // revise the chain size by recalculating it
    TYPE_NONE = 2,           // leave the chain size alone
    TYPE_ERR = 255,
};

// Owner of a zero block: all 0xFF, nothing stored.
inline boost::uuids::uuid ZeroBlockSnapId()
{
    boost::uuids::uuid id;
    for (uint8_t& b : id.data) {
        b = 0xFF;
    }
    return id;
}

// Owners for which nothing is stored: never written, or a zero block.
inline bool IsNilOrZeroOwner(const boost::uuids::uuid& owner)
{
    return owner.is_nil() || owner == ZeroBlockSnapId();
}

// Owner of a restored block (restore progress): all 0xEE.
inline boost::uuids::uuid RestoredBlockSnapId()
{
    boost::uuids::uuid id;
    for (uint8_t& b : id.data) {
        b = 0xEE;
    }
    return id;
}

#endif  // DVK_SNAP_SNAP_DEF_H
