// One open deduplication domain: the object through which every operation
// on the domain runs. So far it holds the domain's context and its
// defragmentation list.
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
#ifndef DVK_DEDUPE_DEDUPE_HANDLE_H
#define DVK_DEDUPE_DEDUPE_HANDLE_H

#include "dedupe_handle_info.h"
#include "engine_ret_code.h"
#include "guarded_file.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace Dedupe {

class Handle {
public:
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    // The defragmentation list (dedupe_handle_defrag_list.cpp). Adding and
    // removing run under m_defragMu with the file's I/O, so that the file
    // never holds fewer listed ids than the map.
    //
    // Lists `id` in the first free slot, synced to disk; 0 without a write
    // when it is listed already. DEDUPE_IO_ERROR, map and count unchanged,
    // when the id cannot be written.
    EngineRetCode AddToDefragList(uint64_t id);
    // Frees the slot of `id` by moving the id of the last slot in use into
    // it; 0 without a change when it is not listed. DEDUPE_IO_ERROR, map and
    // count unchanged, when the file cannot be read or written.
    EngineRetCode RemoveFromDefragList(uint64_t id);
    // At the domain's opening: opens the list file, creating it empty (mode
    // 0600) when missing, and lists again every id of the file whose
    // container remains after its repair (RecoverDefragForAllContainer).
    // DEDUPE_GENERAL_ERROR when the file can be neither opened nor created;
    // the first failure of a seek or a repair otherwise.
    EngineRetCode RecoverDefragList();
    // Repairs the containers of `count` ids read from the file, in file
    // order, and lists each first occurrence whose container remains; every
    // first occurrence takes a slot. Stops at the first failed repair.
    EngineRetCode RecoverDefragForAllContainer(const uint64_t* ids, size_t count);

    HandleInfo m_info;
    std::map<uint64_t, uint64_t> m_defragList;  // container id -> its slot in the list file
    uint64_t m_defragIndex = 0;                  // slots of the list file in use
    TXC::GuardedFile m_defragListFile{OBJECT_CACHE_DATA};
    std::mutex m_defragMu;  // guards the list, its file and the count

private:
    std::string DefragListPath() const;
};

}  // namespace Dedupe

#endif  // DVK_DEDUPE_DEDUPE_HANDLE_H
