// The similarity index of one deduplication domain: for each sampled
// fingerprint value H of the stored blocks, the ids of the most recent
// blocks that contributed it, kept in a leveldb database inside the domain
// (records in dedupe_index_format.h). A block being written looks up its own
// values and gets earlier blocks that likely share segments with it, best
// first; once its metadata is saved its values are added, and they are
// deleted with the block. The index holds no block data: an index rebuilt
// empty only gives later writes fewer candidates.
//
// Results are 0 for success and -1 for failure. Lookups run side by side;
// the add or delete of one entry, and opening, closing and cleaning the
// index, run alone.
#ifndef DVK_DEDUPE_DEDUPE_INDEX_H
#define DVK_DEDUPE_DEDUPE_INDEX_H

#include "dedupe_defs.h"
#include "dedupe_index_format.h"

#include <leveldb/cache.h>
#include <leveldb/db.h>
#include <leveldb/env.h>
#include <leveldb/options.h>
#include <leveldb/slice.h>
#include <leveldb/status.h>

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

namespace Dedupe {

// One decoded value: the ids stored under one H, oldest first, with room
// for MaxNumIndexSameH of them. Loading and changing it need the room.
class IndexEntry {
public:
    // No ids yet. The room is allocated without throwing: m_blockIds stays
    // null when that fails (or when the parameters are missing).
    IndexEntry();

    // Takes the ids of a stored value. Of a value that holds more ids than
    // there is room for (written while MaxNumIndexSameH was larger) only the
    // newest are taken.
    void Load(const std::string& value);
    // Appends `id` as the newest; a full list first drops its oldest id.
    void Add(const BlockId& id);
    // Removes the oldest occurrence of `id`; false when the list lacks it.
    bool Remove(const BlockId& id);
    // The ids in their stored form.
    leveldb::Slice Value() const;

    uint32_t Capacity() const
    {
        return m_capacity;
    }
    uint32_t Count() const
    {
        return m_count;
    }

    std::unique_ptr<BlockId[]> m_blockIds;

private:
    uint32_t m_capacity = 0;
    uint32_t m_count = 0;
};

class DedupeIndex {
public:
    // A closed index with a block cache of IndexCacheSize bytes. The
    // database, if open, closes with the object.
    DedupeIndex();
    DedupeIndex(const DedupeIndex&) = delete;
    DedupeIndex& operator=(const DedupeIndex&) = delete;

    // Opens the index of the domain at `path`, creating it when missing. A
    // corrupt database is thrown away and created anew, empty; another
    // failure is repaired first. -1 (with the task error detail "Open
    // database failed.") leaves the index closed.
    int Open(const std::string& path);
    // Releases the database; always 0.
    int Close();
    // Empties the index of the domain at `path` while no lookup, add or
    // delete runs: closes it, removes its database and opens it again. -1
    // when the database cannot be removed; the index is reopened on what is
    // left all the same. A reopen that fails is logged by the open and leaves
    // the index closed.
    int Clean(const std::string& path);

    // Adds each pair in list order, each entry alone under the lock, so
    // that lookups may run in between. A closed index adds nothing and
    // answers 0. -1 at the first pair that fails; earlier pairs stay added.
    int AddEntries(const std::vector<Entry>& entries);
    // Adds the block id to the ids of the H, dropping the oldest id of a full
    // list. A pair already present is stored once more.
    int AddEntry(const Entry& entry);
    // Removes each pair in list order, each entry alone under the lock. A
    // closed index answers -1 ("Database not initialized."). -1 at the first
    // pair that fails; earlier pairs stay removed.
    int DeleteEntries(const std::vector<Entry>& entries);
    // Removes the oldest occurrence of the block id from the ids of the H
    // and deletes a key left without ids. A pair that is not there is no
    // failure.
    int DeleteEntry(const Entry& entry);
    // Appends to `hints` the blocks named under the values of `Hs`, in
    // ascending order of score: each naming adds 10 plus the id's position
    // in its list (newer ids weigh slightly more). Of blocks with equal
    // scores only the one greatest in byte order is given. A closed index
    // clears `hints` and answers 0; a failed read answers -1 with `hints`
    // unchanged.
    int findEntries(const std::vector<uint64_t>& Hs, std::vector<BlockId>& hints);

private:
    // Open without the lock: the database at `dbName`.
    int OpenDatabase(const std::string& path, const std::string& dbName);
    // One open attempt with m_options; any open database is released first.
    leveldb::Status OpenLevelDB(const std::string& dbName);
    // Removes the database directory and everything in it; false, leaving
    // it, when another open (of any process) holds it.
    bool RemoveLevelDB(const std::string& dbName);
    // Rebuilds the database from what its directory holds; refused when
    // another open holds it.
    leveldb::Status RepairLevelDB(const std::string& dbName);
    // Takes the lock that leveldb's own open takes, so that no open can hold
    // the database meanwhile; *lock is left null when it is not taken.
    leveldb::Status LockDatabase(const std::string& dbName, leveldb::FileLock** lock);
    bool IsOpen();

    // The steps of the one-entry operations, run under the exclusive lock.
    int AddEntryInternal(const Entry& entry);
    int DeleteEntryInternal(const Entry& entry);
    // The lookup on an open index, run under the shared lock.
    int findEntriesInternal(const std::vector<uint64_t>& Hs, std::vector<BlockId>& hints);

    std::unique_ptr<leveldb::Cache> m_blockCache;  // outlives the database that reads through it
    // Exclusive for opening, closing, cleaning and the change of one entry;
    // shared for a lookup. m_db is only read or changed under it.
    std::shared_mutex m_rwLock;
    leveldb::Options m_options;
    leveldb::ReadOptions m_readOptions;
    leveldb::WriteOptions m_writeOptions;  // not synced: the index can be rebuilt
    std::unique_ptr<leveldb::DB> m_db;     // null while closed
};

}  // namespace Dedupe

#endif  // DVK_DEDUPE_DEDUPE_INDEX_H
