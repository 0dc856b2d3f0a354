/*
 * Keeps a domain's similarity index in leveldb, where each H key maps to a packed array of block
 * ids that is loaded into an IndexEntry, changed and written back. Open, Close and Clean take the
 * exclusive lock and go through OpenDatabase, which tries an open, throws a corrupt database away,
 * and repairs after any other failure. Removal and repair first take the database's LOCK file, so
 * they never touch a database that another open holds. AddEntries and DeleteEntries check IsOpen
 * and then lock each entry separately, so a Clean can run between entries, and each entry step
 * checks m_db again.
 */
#include "dedupe_index.h"

#include "dedupe_params.h"
#include "log_proxy.h"
#include "repo_layout.h"
#include "task_err_message.h"

#include <leveldb/env.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <system_error>

namespace Dedupe {

namespace {

constexpr char kOpenFailed[] = "Open database failed.";
constexpr char kNotInitialized[] = "Database not initialized.";

std::string DatabaseName(const std::string& path)
{
    // Open and Clean both build the name this way, so Clean removes exactly the directory that
    // Open created.
    return path + "/" + RepoLayout::kDedupeIndexDir + "/" + RepoLayout::kDedupeIndexName;
}

// The key of `h`: its bytes as they lie in memory. The slice points into `h`.
leveldb::Slice KeyOf(const uint64_t& h)
{
    // The slice borrows the storage of `h`, so the argument must outlive every use of the key;
    // callers pass entry.H or a loop variable that lives through the Get or Put.
    return leveldb::Slice(reinterpret_cast<const char*>(&h), kIndexKeySize);
}

// Shared answer for an operation on a closed database: it logs, sets the task error detail and
// returns -1.
int NotInitialized()
{
    DVK_LOG(ERR, kModule) << " leveldb not initialized";
    SetTaskErrDetail(kNotInitialized);
    return -1;
}

}  // namespace

IndexEntry::IndexEntry()
{
    const DedupeParams* params = DedupeParams::GetInstance();
    // Missing parameters or a zero setting leave capacity 0 and m_blockIds null, and every caller
    // checks m_blockIds before loading.
    if (params != nullptr && params->maxNumIndexSameH > 0) {
        m_blockIds.reset(new (std::nothrow) BlockId[params->maxNumIndexSameH]);
        // Capacity is nonzero only when the array exists, which keeps Load's copy and Add's full
        // check inside it.
        m_capacity = m_blockIds != nullptr ? params->maxNumIndexSameH : 0;
    }
}

void IndexEntry::Load(const std::string& value)
{
    const size_t stored = StoredIdCount(value.size());
    // Example: a 100-byte value with capacity 3 gives stored 5, count 3 and skipped 2, so ids 2 to
    // 4 are copied from byte 40, the newest three. A 45-byte value holds 2 ids and its last 5
    // bytes are ignored. An empty value copies nothing.
    m_count = static_cast<uint32_t>(std::min<size_t>(stored, m_capacity));
    const size_t skipped = stored - m_count;  // the oldest ids of an over-long value
    std::memcpy(m_blockIds.get(), value.data() + skipped * kIndexIdSize, m_count * kIndexIdSize);
}

void IndexEntry::Add(const BlockId& id)
{
    // A full list shifts ids 1 through count-1 down and so drops id 0, the oldest. Example:
    // capacity 3 with [a,b,c] and Add(d) gives [b,c,d].
    if (m_count == m_capacity) {
        std::copy(m_blockIds.get() + 1, m_blockIds.get() + m_count, m_blockIds.get());
        --m_count;
    }
    m_blockIds[m_count++] = id;
}

bool IndexEntry::Remove(const BlockId& id)
{
    BlockId* const end = m_blockIds.get() + m_count;
    // The search starts at the front, so it finds the oldest occurrence; shifting the later ids
    // down keeps their order.
    BlockId* const found = std::find(m_blockIds.get(), end, id);
    if (found == end) {
        return false;
    }
    std::copy(found + 1, end, found);
    --m_count;
    return true;
}

leveldb::Slice IndexEntry::Value() const
{
    // The slice points into m_blockIds, so it is valid only while this entry lives and stays
    // unchanged; each Put uses it before the entry goes out of scope.
    return leveldb::Slice(reinterpret_cast<const char*>(m_blockIds.get()), m_count * kIndexIdSize);
}

DedupeIndex::DedupeIndex()
{
    // Without parameters (their allocation failed, and was logged) leveldb
    // keeps its own small cache; every entry operation then fails.
    const DedupeParams* params = DedupeParams::GetInstance();
    if (params != nullptr) {
        // m_db is declared after m_blockCache, so it is destroyed first and never reads through a
        // freed cache.
        m_blockCache.reset(leveldb::NewLRUCache(params->indexCacheSize));
        m_options.block_cache = m_blockCache.get();
    }
    // Lets the first Open of a new domain create its index.
    m_options.create_if_missing = true;
}

int DedupeIndex::Open(const std::string& path)
{
    // Exclusive, so no lookup or entry change sees m_db while it is being replaced.
    const std::unique_lock<std::shared_mutex> lock(m_rwLock);
    return OpenDatabase(path, DatabaseName(path));
}

int DedupeIndex::Close()
{
    const std::unique_lock<std::shared_mutex> lock(m_rwLock);
    m_db.reset();
    return 0;
}

int DedupeIndex::Clean(const std::string& path)
{
    const std::string dbName = DatabaseName(path);
    const std::unique_lock<std::shared_mutex> lock(m_rwLock);
    // This process's own open holds the LOCK file, so it must be released first or RemoveLevelDB
    // would find the database held and refuse.
    m_db.reset();
    const bool removed = RemoveLevelDB(dbName);
    // The reopen's result is ignored and the return reflects only the removal. A failed reopen
    // leaves m_db null, after which adds answer 0, deletes answer -1 and lookups come back empty.
    OpenDatabase(path, dbName);
    return removed ? 0 : -1;
}

int DedupeIndex::OpenDatabase(const std::string& path, const std::string& dbName)
{
    leveldb::Status status = OpenLevelDB(dbName);
    // Order of attempts: open; on corruption remove and open again; on any failure still left,
    // repair and open again; a third failure returns -1. Example: a corrupt database that is
    // removed but then fails to reopen with an IO error still goes on to the repair.
    if (status.IsCorruption()) {
        // The index holds no block data: a corrupt one is thrown away and
        // created anew rather than blocking the domain.
        DVK_LOG(WARN, kModule) << "The level db is corruption." << " path =" << dbName;
        if (!RemoveLevelDB(dbName)) {
            DVK_LOG(ERR, kModule) << "Remove leveldb failed " << " path =" << dbName;
            SetTaskErrDetail(kOpenFailed);
            return -1;
        }
        status = OpenLevelDB(dbName);
    }
    if (!status.ok()) {
        // A repair refused because the LOCK is held also ends here with -1.
        status = RepairLevelDB(dbName);
        if (!status.ok()) {
            DVK_LOG(ERR, kModule) << "Repair leveldb failed " << " path =" << dbName;
            SetTaskErrDetail(kOpenFailed);
            return -1;
        }
        status = OpenLevelDB(dbName);
    }
    if (!status.ok()) {
        DVK_LOG(ERR, kModule) << "DedupeHandle open leveldb failed " << status.ToString() << " path " << path;
        SetTaskErrDetail(kOpenFailed);
        return -1;
    }
    DVK_LOG(INFO, kModule) << "Open level db success " << " path = " << dbName;
    return 0;
}

leveldb::Status DedupeIndex::OpenLevelDB(const std::string& dbName)
{
    const Timer timer;
    // leveldb locks its directory: the database held now must go first.
    m_db.reset();
    leveldb::DB* db = nullptr;
    const leveldb::Status status = leveldb::DB::Open(m_options, dbName, &db);
    // m_db takes whatever pointer the open left; resetting it on failure makes the index closed
    // for certain.
    m_db.reset(db);
    if (!status.ok()) {
        DVK_LOG(ERR, kModule) << "DedupeHandle open leveldb failed " << status.ToString() << " ,path = " << dbName;
        m_db.reset();
    }
    DVK_LOG(INFO, kModule) << "Open the level DB." << " path =" << dbName << " duration = " << timer.Duration();
    return status;
}

bool DedupeIndex::RemoveLevelDB(const std::string& dbName)
{
    const Timer timer;
    // As for the repair: only a database that nobody holds is removed, and
    // nobody opens it while it goes. Without a directory there is no lock
    // file either, and nothing to remove.
    leveldb::FileLock* dbLock = nullptr;
    const leveldb::Status locked = LockDatabase(dbName, &dbLock);
    // When the directory is missing, remove_all finds nothing and reports no error, so the result
    // is true.
    const bool unheld = locked.ok() || locked.IsNotFound();
    std::error_code error;
    if (unheld) {
        std::filesystem::remove_all(dbName, error);
    }
    if (dbLock != nullptr) {
        // A lock that was taken is always given back, whether or not the removal succeeded.
        m_options.env->UnlockFile(dbLock);
    }
    if (!unheld) {
        DVK_LOG(ERR, kModule) << "deleting leveldb dir failed " << locked.ToString() << " path =" << dbName;
    } else if (error) {
        DVK_LOG(ERR, kModule) << "deleting leveldb dir failed " << error.message() << " path =" << dbName;
    }
    // True only when the database was unheld or absent and remove_all reported no error.
    const bool result = unheld && !error;
    DVK_LOG(WARN, kModule) << "Remove the level DB." << " path =" << dbName << " result = "
                           << (result ? "true" : "false") << " duration = " << timer.Duration();
    return result;
}

leveldb::Status DedupeIndex::LockDatabase(const std::string& dbName, leveldb::FileLock** lock)
{
    // leveldb's own open locks this same file, so holding it keeps out any open of this database
    // while the lock lasts.
    return m_options.env->LockFile(dbName + "/LOCK", lock);
}

leveldb::Status DedupeIndex::RepairLevelDB(const std::string& dbName)
{
    const Timer timer;
    // leveldb's repair takes no lock of its own: run on a database that
    // another open holds, it would move that database's live files away.
    // Holding the database's lock keeps it to a database nobody uses.
    leveldb::FileLock* dbLock = nullptr;
    leveldb::Status status = LockDatabase(dbName, &dbLock);
    // When the lock cannot be taken, its status is returned unchanged and OpenDatabase treats it
    // as a failed repair.
    if (status.ok()) {
        status = leveldb::RepairDB(dbName, m_options);
        m_options.env->UnlockFile(dbLock);
    }
    DVK_LOG(INFO, kModule) << "The leveldb is repaired finish. dbName=" << dbName << ", status=" << status.ToString()
                           << ", duration=" << timer.Duration();
    return status;
}

bool DedupeIndex::IsOpen()
{
    const std::shared_lock<std::shared_mutex> lock(m_rwLock);
    // The shared lock covers only this check; the index may close right after it, which is why the
    // entry steps test m_db again.
    return m_db != nullptr;
}

int DedupeIndex::AddEntries(const std::vector<Entry>& entries)
{
    // Unlike DeleteEntries, a closed index is no failure here.
    if (!IsOpen()) {
        DVK_LOG(INFO, kModule) << "index file is closed";
        return 0;
    }
    for (const Entry& entry : entries) {
        if (AddEntry(entry) != 0) {
            DVK_LOG(INFO, kModule) << "AddEntry failed";
            return -1;
        }
    }
    return 0;
}

int DedupeIndex::AddEntry(const Entry& entry)
{
    // Exclusive, so the read, change and write of one key cannot interleave with another add or
    // delete of the same H, and no lookup reads it halfway.
    const std::unique_lock<std::shared_mutex> lock(m_rwLock);
    return AddEntryInternal(entry);
}

int DedupeIndex::AddEntryInternal(const Entry& entry)
{
    if (m_db == nullptr) {
        return NotInitialized();
    }
    const leveldb::Slice key = KeyOf(entry.H);
    std::string value;
    // NotFound leaves `value` empty, and Load then yields a list that holds only the new id.
    leveldb::Status status = m_db->Get(m_readOptions, key, &value);
    if (!status.ok() && !status.IsNotFound()) {
        DVK_LOG(INFO, kModule) << "leveldb get returned " << status.ToString();
        return -1;
    }
    IndexEntry ids;
    if (ids.m_blockIds == nullptr) {
        return -1;
    }
    ids.Load(value);  // empty when the key is new
    ids.Add(entry.blockId);
    status = m_db->Put(m_writeOptions, key, ids.Value());
    if (!status.ok()) {
        DVK_LOG(INFO, kModule) << "leveldb put returned " << status.ToString();
        return -1;
    }
    return 0;
}

int DedupeIndex::DeleteEntries(const std::vector<Entry>& entries)
{
    if (!IsOpen()) {
        return NotInitialized();
    }
    for (const Entry& entry : entries) {
        if (DeleteEntry(entry) != 0) {
            DVK_LOG(ERR, kModule) << "DeleteEntry failed";
            return -1;
        }
    }
    return 0;
}

int DedupeIndex::DeleteEntry(const Entry& entry)
{
    const std::unique_lock<std::shared_mutex> lock(m_rwLock);
    return DeleteEntryInternal(entry);
}

int DedupeIndex::DeleteEntryInternal(const Entry& entry)
{
    if (m_db == nullptr) {
        return NotInitialized();
    }
    const leveldb::Slice key = KeyOf(entry.H);
    std::string value;
    leveldb::Status status = m_db->Get(m_readOptions, key, &value);
    if (status.IsNotFound()) {
        return 0;
    }
    if (!status.ok()) {
        DVK_LOG(ERR, kModule) << "leveldb get returned " << status.ToString();
        return -1;
    }
    IndexEntry ids;
    if (ids.m_blockIds == nullptr) {
        return -1;
    }
    // Rewriting an over-long value would lose its oldest ids unseen.
    const size_t stored = StoredIdCount(value.size());
    // Example: with capacity 3 and 5 stored ids, Load would keep 3 and the Put would drop 2, so
    // the entry is refused instead.
    if (stored > ids.Capacity()) {
        DVK_LOG(ERR, kModule) << "numBlocks overrunning:  " << stored;
        return -1;
    }
    ids.Load(value);
    // Count is 0 only for a value shorter than one id, which falls through to deleting the key. An
    // id that is not listed leaves the value as it was.
    if (ids.Count() > 0 && !ids.Remove(entry.blockId)) {
        return 0;
    }
    if (ids.Count() > 0) {
        status = m_db->Put(m_writeOptions, key, ids.Value());
        if (!status.ok()) {
            DVK_LOG(ERR, kModule) << "leveldb put returned " << status.ToString();
            return -1;
        }
        return 0;
    }
    // The last id is gone, so the key is deleted, which keeps every stored list non-empty.
    status = m_db->Delete(m_writeOptions, key);
    if (!status.ok()) {
        DVK_LOG(ERR, kModule) << "leveldb Delete returned " << status.ToString();
        return -1;
    }
    return 0;
}

int DedupeIndex::findEntries(const std::vector<uint64_t>& Hs, std::vector<BlockId>& hints)
{
    // The shared lock covers the whole lookup, so lookups run together while no clean or entry
    // change can alter the database under them.
    const std::shared_lock<std::shared_mutex> lock(m_rwLock);
    if (m_db == nullptr) {
        DVK_LOG(INFO, kModule) << "index file is closed";
        hints.clear();
        return 0;
    }
    return findEntriesInternal(Hs, hints);
}

int DedupeIndex::findEntriesInternal(const std::vector<uint64_t>& Hs, std::vector<BlockId>& hints)
{
    // One entry is reused for every H, and each Load overwrites its count.
    IndexEntry ids;
    if (ids.m_blockIds == nullptr) {
        return -1;
    }
    std::map<BlockId, uint64_t> scores;
    std::string value;
    for (const uint64_t& h : Hs) {
        const leveldb::Status status = m_db->Get(m_readOptions, KeyOf(h), &value);
        if (status.IsNotFound()) {
            continue;
        }
        if (!status.ok()) {
            DVK_LOG(INFO, kModule) << "leveldb get returned " << status.ToString();
            return -1;
        }
        ids.Load(value);
        for (uint32_t i = 0; i < ids.Count(); ++i) {
            // Example: id X at position 0 under H1 and at position 2 under H2 scores 10+12=22, and
            // id Y at position 1 under H1 alone scores 11, so Y is appended before X and the
            // highest score comes last.
            scores[ids.m_blockIds[i]] += i + 10;
        }
    }
    // Walked in ascending id order, a later id takes the place of an earlier
    // one with the same score.
    std::map<uint64_t, BlockId> byScore;
    for (const auto& [id, score] : scores) {
        byScore[score] = id;
    }
    for (const auto& [score, id] : byScore) {
        // `hints` is not cleared, so anything it held before stays in front of the new ids.
        hints.push_back(id);
    }
    return 0;
}

}  // namespace Dedupe
