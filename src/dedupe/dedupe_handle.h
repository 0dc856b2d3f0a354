// One open deduplication domain: the object through which every operation
// on the domain runs. It opens and closes the domain (its directories, three
// object stores, similarity index and chain size) and holds the domain's
// context, its open-container slots, its defragmentation list and passes,
// and the statistics metadata of its stores.
//
// The defragmentation list names the containers that deletions left with
// enough dead bytes to compact, or with nothing alive. It lives in memory
// as a map from container id to the slot of the list file that holds the id,
// and in the list file so that it survives a crash:
//
//   <domain>/DEDUPE_SS/dedupe_containers_dir/defragList
//
//   offset  8 x i   slot i: a container id, u64, host byte order
//
// No header, count or checksum; m_defragIndex slots are in use, and records
// behind them are stale. A reader takes every whole 8-byte record and ignores
// a trailing partial one. A slot in use may name a container that the
// domain's opening found gone: it stays counted, but its id is not in the map.
// A write or sync of the file that fails leaves what it holds unknown (a
// failed sync may have dropped earlier writes, and the stream stays failed):
// that change, else the next one or the close, writes the listed ids anew,
// whole, in slot order, to "defragList.new", synced and renamed over the
// list, and goes on from that file.
//
// A defragmentation pass takes the smallest listed id, one after the other,
// until the list is empty, ids listed meanwhile included; it books the space
// each container freed against the chain size. An abort takes effect between
// two containers and stays in force until the domain is opened again.
//
// While the domain is open it holds an empty file, written and synced by the
// open and removed by a close that saved the chain size:
//
//   <domain>/DEDUPE_SS/domain_in_use   0 bytes
//
// Found at an open, it tells that the domain was not closed: a write or a
// delete cut short between its container and block steps, or a pass cut
// short while writing a container record, may have left containers counting
// more references than the stored blocks hold, and the chain size is the one
// saved at the last clean close. A close leaves it too when an operation
// failed with references or container data stored that it could not take
// back (HandleInfo::recountNeeded). That open recounts every container's
// references from the block metadata objects, removes the objects of new
// containers whose metadata was never saved and sets the chain size to the
// bytes the containers hold, before the marker goes again at the next clean
// close; a recount cut short runs again in full, and so does one that left
// a container it could not save. An open whose recount cannot save counts
// it raised fails: they are what keeps a delete from freeing live data.
#ifndef DVK_DEDUPE_DEDUPE_HANDLE_H
#define DVK_DEDUPE_DEDUPE_HANDLE_H

#include "dedupe_domain_lock.h"
#include "dedupe_find_match.h"
#include "dedupe_handle_info.h"
#include "dedupe_index.h"
#include "disk_dirty_ranges.h"
#include "engine_ret_code.h"
#include "guarded_file.h"
#include "logger.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class GuardedOwnerOnlyDirectory;

namespace Dedupe {

class StageClock;

// The domain's chain information, in memory as in its file "chain_info",
// host byte order:
//
//   offset  width  field
//        0      8  containerId  always saved as 0
//        8      8  chainSize    the domain's stored bytes
//       16      4  crc          CRC-32 of bytes 0..15
//       20      4  padding      saved as 0, not covered, ignored
struct ChainInfo {
    uint64_t containerId = 0;
    uint64_t chainSize = 0;
    uint32_t crc = 0;
    uint32_t padding = 0;
};
static_assert(sizeof(ChainInfo) == 24, "chain information layout");

// The container operations that a defragmentation pass and the list's
// recovery run; tests put in their own results.
struct DefragOps {
    std::function<EngineRetCode(HandleInfo& info, uint64_t id, uint64_t* pDeletedSize, bool& bDeleted)> defrag;
    std::function<EngineRetCode(const HandleInfo& info, uint64_t id, bool& exist)> recover;
};

// The container operations of the engine. A handle whose `defrag` is empty
// refuses to run a pass and keeps the list as it is.
DefragOps EngineDefragOps();

// Reports a container whose defragmentation failed in the log, at ERR (the
// line carries the time): "Defrag failed containerID:255(00000000000000FF)".
// Never on the standard output, which belongs to the host: a wide write
// there would also silence the host's own printf.
void PrintContainerID(uint64_t id);

inline constexpr uint32_t kMaxOpenContainers = 16;

// The three object stores of a domain, in the order an open builds them.
enum class StoreKind { Data, Blocks, Containers };

// Builds one object store of a domain over `directory`; it may throw, as the
// engine's stores do when they cannot load their statistics. Tests put in
// stores that fail.
using StoreFactory = std::function<std::unique_ptr<TXC::StorageObjectManager>(
    StoreKind kind, const std::string& directory, const std::string& domainPath)>;

// The engine's stores: file-system stores for data and blocks, a
// persistent-record store for the containers' metadata.
StoreFactory EngineStoreFactory();

// The seams of a handle, the engine's own unless a test puts in others.
struct HandleOptions {
    DefragOps defragOps = EngineDefragOps();
    StoreFactory storeFactory = EngineStoreFactory();
};

class Handle {
public:
    explicit Handle(HandleOptions options = {});
    ~Handle();
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    // The domain's life (dedupe_domain.cpp). The handle table opens and
    // closes a domain with no operation of the handle running.
    //
    // Creates what is missing of the domain's directories, takes the domain
    // for this handle alone, builds its stores, opens its index, removes
    // leftover backup files, rebuilds the defragmentation list and loads the
    // chain size. Everything it creates below "DEDUPE_SS" is the owner's
    // alone (files 0600, directories 0700) until the close ends. A domain
    // that another open, of any process, has not closed yet is refused with
    // DEDUPE_ITEM_LOCKED before anything of it is read or changed. A failure
    // leaves what was built for the CloseDomain that must follow.
    EngineRetCode OpenDomain(const std::string& domainPath, const std::string& accumulatorScope, int32_t handle,
                             bool useCompression);
    // Closes what the open built. After a successful open it also runs a
    // last defragmentation pass and saves the chain size; the statistics go
    // to `pStats` unless it is null. Lets the domain go for another open
    // last, on every path, an exception's too. The answer tells whether the
    // domain was saved: DEDUPE_IO_ERROR when the chain size or the
    // defragmentation list was not (the domain stays marked, so the next
    // open recounts), else DEDUPE_GENERAL_ERROR when a store did not shut
    // down cleanly, else 0. Containers the pass could not compact do not
    // fail it: they stay listed for a later pass, logged.
    EngineRetCode CloseDomain(Stats* pStats);
    // 0 with `handle` set when `domainPath` is the open domain's path, byte
    // for byte; DEDUPE_LISTS_ERRORS otherwise.
    EngineRetCode CheckName(const std::string& domainPath, int32_t& handle) const;
    std::string GetPath() const;
    Stats* GetStats();

    // Leftover backup files of the domain's data and containers directories.
    class Utility {
    public:
        // Removes the regular files named with ".bk" lying directly in the
        // two directories; the stores' subdirectories are not entered.
        static void cleanRedunancyFile(const std::string& domainPath);
        static void cleanBKfile(const std::string& directory);
    };

    // The statistics metadata of the domain's three stores
    // (dedupe_handle_metadata.cpp): each request goes to one store after the
    // other and stops at the first that fails (ENGINE_STATUS_FAILURE, or
    // false). `handle` is only logged.
    EngineRetCode SaveMetaData(int32_t handle);
    EngineRetCode SaveMetaDataV2(int32_t handle, uint64_t deleteSize, const std::string& snapid);
    EngineRetCode DeleteFlashedSnapFromMD(int32_t handle, const std::string& snapid);
    EngineRetCode RestoreTaskSize(const int32_t& handle, bool resetCurTaskSizeFlag);
    // Only the clearing (0) and recalculating (1) revisions are accepted.
    bool ReviseStatsTotalBytes(int32_t handle, uint32_t operateType, const std::string& snapId);
    // Empties the similarity index, excluding its other users meanwhile.
    EngineRetCode CleanIndexData();

    // Block operations. `handle` is the caller's number, used only in log
    // lines. Blocks are named by the SHA-1 of their name and hold at most
    // kBlockSize bytes.
    //
    // Stores a block without hint (dedupe_handle_write.cpp).
    EngineRetCode Write(int32_t handle, const std::string& blockName, const char* dataBuffer, uint32_t dataSize);
    // Stores a block so that only the data the domain does not hold yet is
    // written: duplicates are looked for in the hint block (the same block of
    // the previous image; empty for none) and in the similar blocks of the
    // index. Inside `cleanRanges`, ranges unchanged against the hint, the
    // hint's segments may be taken over. DEDUPE_GENERAL_ERROR for more than
    // kBlockSize bytes or a name that exists; a failed write leaves no
    // readable block.
    EngineRetCode Write(int32_t handle, const std::string& blockName, const char* dataBuffer, uint32_t dataSize,
                        const std::string& hintBlockName, const CleanRanges& cleanRanges);
    // Rebuilds the block into `blockDataBuffer`, which holds `dataSize`
    // bytes (left as it is); DEDUPE_GENERAL_ERROR, buffer untouched, when
    // the block is larger or its metadata is inconsistent
    // (dedupe_handle_read.cpp).
    EngineRetCode Read(int32_t handle, const std::string& blockName, char* blockDataBuffer, uint32_t& dataSize);
    // 0 when the block's metadata opens and every container it names has
    // both of its objects; nothing is loaded from the containers.
    EngineRetCode Check(int32_t handle, const std::string& blockName);
    // Removes the block: its index entries, its metadata object, then its
    // references container by container; stops at the first failure, what
    // was done staying done (dedupe_handle_delete.cpp).
    EngineRetCode Delete(int32_t handle, const std::string& blockName);

    // The defragmentation list (dedupe_handle_defrag_list.cpp). Adding and
    // removing run under m_defragMu with the file's I/O, so that the file
    // never holds fewer listed ids than the map.
    //
    // Lists `id` in the first free slot, synced to disk; 0 without a write
    // when it is listed already. When that write or sync fails, or one
    // before it did, the whole list is written anew with the id.
    // DEDUPE_IO_ERROR, map and count unchanged, when the id cannot be
    // written either way.
    EngineRetCode AddToDefragList(uint64_t id);
    // Frees the slot of `id` by moving the id of the last slot in use into
    // it; 0 without a change when it is not listed. When that write fails,
    // or a write or sync before it did, the whole list is written anew
    // without the id. DEDUPE_IO_ERROR, map and count unchanged, when the
    // file cannot be read, or written either way.
    EngineRetCode RemoveFromDefragList(uint64_t id);
    // At the domain's opening: opens the list file, creating it empty (mode
    // 0600, its name synced) when missing, and lists again every id of the
    // file whose container remains after its repair
    // (RecoverDefragForAllContainer). DEDUPE_GENERAL_ERROR when the file can
    // be neither opened nor created, DEDUPE_IO_ERROR when the name of the
    // file made cannot be synced; the first failure of a seek or a repair
    // otherwise.
    EngineRetCode RecoverDefragList();
    // Repairs the containers of `count` ids read from the file, in file
    // order, and lists each first occurrence whose container remains; every
    // first occurrence takes a slot. Stops at the first failed repair.
    EngineRetCode RecoverDefragForAllContainer(const uint64_t* ids, size_t count);

    // One pass over the list (dedupe_handle_defrag.cpp); `*progress`
    // receives the share of the listed containers done, in percent, after
    // each one, and the chain size loses what the containers freed. The
    // result is that of the last container that failed, else 0; a failed
    // container stays listed, but is not taken again by the same pass, while
    // it still holds dead bytes or backups to repair.
    EngineRetCode Defrag(int* progress);
    // Stops a running pass after its current container and waits for it;
    // 0 at once when no pass runs.
    EngineRetCode DefragAbort();

    // Under m_defragMu, as the passes book what they free.
    void AddToChainSize(uint64_t bytes);

    // For tests only: the state they set up and check. None of these takes
    // a lock unless it says so.
    using OpenContainerSlots = OpenContainerInfo[kMaxOpenContainers];
    HandleInfo& TEST_Info() { return m_info; }
    ChainInfo& TEST_ChainInfo() { return m_chainInfo; }
    uint32_t& TEST_OpenContainerCount() { return m_nOpenContainers; }
    OpenContainerSlots& TEST_OpenContainers() { return m_openContainers; }
    std::map<uint64_t, uint64_t>& TEST_DefragList() { return m_defragList; }
    uint64_t& TEST_DefragIndex() { return m_defragIndex; }
    TXC::GuardedFile& TEST_DefragListFile() { return m_defragListFile; }
    std::mutex& TEST_DefragMutex() { return m_defragMu; }
    // Under m_defragMu.
    bool TEST_DefragAbortRequested();
    bool TEST_DefragInProcess();
    void TEST_SetDefrag(decltype(DefragOps::defrag) defrag);
    DedupeIndex& TEST_Index() { return m_dedupeIndex; }
    bool TEST_CleanRangeOK() const { return m_bCleanRangeOK; }

private:
    // The domain's steps (dedupe_domain.cpp).
    //
    // Makes the new name `path` durable: syncs the folder that holds it.
    // False (logged) when that fails.
    static bool SyncFolderOf(const std::string& path);
    // Makes the domain's folders that are missing, each durable before the
    // stores are built in them, and builds the stores.
    EngineRetCode CreateSubdirs(const std::string& domainPath);
    EngineRetCode CreateSubdirsSub(const std::string& blocksDir, const std::string& containersDir,
                                   const std::string& dataDir, const std::string& domainPath);
    EngineRetCode EndCloseSubdirsSbu();
    // The end of every close: the stores dropped (unsaved when the close
    // stopped before their shut-down), the domain lock released and the
    // owner-only registration gone.
    void LetDomainGo() noexcept;
    // The stores gone without their last save, and m_info's pointers to them.
    void DropStores() noexcept;
    void SetStats(Stats*& pStats);
    // The chain information file (dedupe_chain_info.cpp).
    std::string ChainInfoPath() const;
    void LoadChainInfo();
    // True when the whole record was written and synced, under a name that
    // survives a crash.
    bool SaveChainInfo();

    // After an unclean stop (dedupe_domain_recount.cpp).
    std::string InUseMarkerPath() const;
    // Whether the marker is there; true when the storage cannot tell.
    bool WasLeftInUse() const;
    // DEDUPE_IO_ERROR when the marker cannot be written and synced, its name
    // included.
    EngineRetCode MarkInUse();
    void ClearInUse();
    // Sets every container's reference counts to the references the stored
    // block metadata objects hold, lists for defragmentation the containers
    // that drop to nothing alive or enough dead bytes, removes the objects of
    // containers that no block uses and whose metadata was never saved, and
    // sets the chain size to the bytes the containers hold. A count is
    // lowered, and an unused container removed, only when every block object
    // could be read: one that is absent, or that a write cut short left, is
    // none, one whose existence the store cannot tell is unread. A block
    // naming a missing or damaged container is left for its reads to
    // report. A container whose record cannot be saved keeps its stored
    // counts and leaves the domain marked for the next open; when that
    // leaves counts below its blocks' uses the recount fails. Its memory
    // holds one record per block and container used, and the counts of one
    // container at a time. The first failure to list the stores, list a
    // container or remove an object stops it.
    EngineRetCode RecountReferences();
    // The recount's steps, over what it gathers as it goes. Each answers
    // false when the recount stops, its failure in the Recount when it is
    // not a listing's.
    struct Recount;
    // Reads every block object and notes which containers it uses.
    bool NoteBlockUses(Recount& recount);
    // Sets the counts of one container's entries and books and lists it.
    bool RecountContainer(Recount& recount, const std::string& name, uint64_t containerId);
    // Removes the record of a container that does not load and serves no one.
    bool DropUnloadableContainer(Recount& recount, const std::string& name, uint64_t containerId);
    // Removes the data of the new containers whose metadata was never saved.
    bool RemoveOrphanData(Recount& recount);

    ChainInfo m_chainInfo;
    HandleInfo m_info;
    uint32_t m_nOpenContainers = 1;  // slots in use
    OpenContainerInfo m_openContainers[kMaxOpenContainers];
    std::map<uint64_t, uint64_t> m_defragList;  // container id -> its slot in the list file
    uint64_t m_defragIndex = 0;                 // slots of the list file in use
    TXC::GuardedFile m_defragListFile{OBJECT_CACHE_DATA};
    // A write or sync of the list file failed: its content is unknown until
    // the list is written anew, whole.
    bool m_defragListUnknown = false;
    bool m_defragAbort = false;
    // Guards the list, its file, the count, the abort request, whether a
    // pass runs and, for the pass, the chain size. Deletions take it while
    // they hold a container, so nothing may wait for a container or an
    // open-container slot under it.
    std::mutex m_defragMu;
    std::condition_variable m_defragCv;  // a pass that stops wakes the aborts waiting for it
    bool m_defragInProcess = false;
    DefragOps m_defragOps;

    uint32_t m_openContainersIndex = 0;  // the slot used last
    std::mutex m_openContainersIndexMu;  // guards m_openContainersIndex
    DedupeIndex m_dedupeIndex;
    std::string m_accumulatorScope;  // where the statistics' accumulators are registered
    // Whether writes still compare their clean ranges with the hint: the
    // first mismatch turns it off until the domain is opened again.
    std::atomic<bool> m_bCleanRangeOK{true};
    StoreFactory m_storeFactory;

    // The stores the open built; m_info points at them.
    std::unique_ptr<TXC::StorageObjectManager> m_dataStore;
    std::unique_ptr<TXC::StorageObjectManager> m_blockStore;
    std::unique_ptr<TXC::StorageObjectManager> m_containerStore;
    // The last open succeeded: its chain size and list may be written back.
    bool m_domainLoaded = false;
    // From the open to the end of the close: what the domain's stores and
    // files create below "DEDUPE_SS" is the owner's alone, and the domain is
    // this handle's alone.
    std::unique_ptr<GuardedOwnerOnlyDirectory> m_ownerOnly;
    DomainLock m_domainLock;

    // The stages of a write (dedupe_handle_write.cpp), each timed on the
    // write's stage clock.
    // Compares the ranges, which lie inside the new block, with the hint;
    // false when one differs. A hint that cannot be read is not compared.
    bool checkCleanRange(int32_t handle, const char* dataBuffer, const std::string& hintBlockName,
                         const CleanRanges& cleanRanges);
    // Cuts the new block's data into segments; inside `ranges`, when the
    // block has a hint (`hintId` not null), the hint's segments may be taken
    // over.
    EngineRetCode SegmentNewBlock(Block* block, const char* dataBuffer, uint32_t dataSize, const BlockId* hintId,
                                  const CleanRanges& ranges);
    // Search in similar blocks and placement of the new data.
    EngineRetCode Write_SourceMonitorSplit_01(Block* block, FindMatch& match, StageClock& clock);
    // Block metadata, index entries and the books.
    EngineRetCode Write_SourceMonitorSplit_02(const std::string& blockName, Block* block, FindMatch& match,
                                              StageClock& clock);
    // The open-container slot of the next write, in rotation.
    uint32_t NextOpenContainerSlot();
    // Failures are logged and do not fail the write.
    void SaveHsToIndex(const Block* block);
    EngineRetCode DeleteHsFromIndex(const Block* block);
    // The index entries of a block: its sampled fingerprints.
    static std::vector<Entry> IndexEntries(const Block* block);
    // The entries that name block `id` under the `count` values `hs`.
    static std::vector<Entry> IndexEntries(const uint64_t* hs, size_t count, const BlockId& id);
    // The index named block `id` under the values `hs`, and the block no
    // longer exists: its delete reached the blocks store, but the index,
    // which is not synced, lost the removal of its entries. Those entries
    // go; a failure is logged and changes nothing else.
    void DropStaleEntries(const std::vector<uint64_t>& hs, const BlockId& id);
    // Drops the block's references in its i-th container and lists the
    // container for defragmentation, or takes it off the list.
    EngineRetCode DeleteFromContainer(const Block* block, int i);

    std::string DefragListPath() const;
    // Under m_defragMu: the listed ids written anew, whole, in a file that
    // replaces the list file once synced, and the slots renumbered; the new
    // file is kept open. DEDUPE_IO_ERROR, nothing changed, when it cannot be.
    EngineRetCode RewriteDefragList();
    // Under m_defragMu, at the close of a domain that opened: closes the
    // list file holding the list, written anew when a failed write or sync,
    // the close's own included, left it unknown. False when it could not be.
    bool CloseDefragList();
    // Under m_defragMu: the smallest listed id not `skipped`, else 0, the
    // pass then done; an empty list has its file made anew, whose failures
    // are logged at `level` with `failedText`.
    uint64_t NextInDefragList(const std::set<uint64_t>& skipped, severity_level level, const char* failedText);
    // Under m_defragMu: the count and the list file start again, empty, the
    // new file's name synced. Without the file, or with a name that cannot
    // be synced, the list is unknown: the next change writes it anew.
    void ResetDefragListFile(severity_level level, const char* failedText);
    // Under m_defragMu: books the space a container's pass freed.
    void PostContainerDefragProc(uint64_t id, EngineRetCode rv, uint64_t deletedSize);
    // Whether container `id`, whose pass failed, still holds what a pass
    // frees, or backups left to repair: it then stays listed. Takes the
    // container, so not under m_defragMu.
    bool LeftToFree(uint64_t id);
    // Stops the writers from filling a container that was removed.
    void ForgetOpenContainer(uint64_t id);
};

}  // namespace Dedupe

#endif  // DVK_DEDUPE_DEDUPE_HANDLE_H
