// A domain's repair after an unclean stop: the marker that tells an open
// whether the last close completed, and the recount of the containers'
// references from the block metadata objects that such an open runs.
//
// A write saves its containers before its block object and a delete removes
// its block object before it drops the references, so a process that dies in
// between leaves containers that count references no block holds: their
// segments never die and their space is never freed. An operation that
// fails in between without taking back what it stored leaves the same, and
// the close then leaves the marker in place. The stored block objects are
// the truth the counts are rebuilt from. A new container whose first
// metadata save failed serves no block either: its data object, and its
// metadata object that holds no record, go too.
//
// The recount reads the block objects twice: once to learn which blocks use
// which container, then container by container to count the references of
// its blocks, so that it never holds the counts of more than one container.
#include "dedupe_handle.h"

#include "dedupe_block.h"
#include "dedupe_cache.h"
#include "dedupe_container.h"
#include "log_proxy.h"
#include "repo_layout.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

namespace Dedupe {

namespace {

// A container entry as blocks name it: by size and fingerprint.
struct SegmentKey {
    uint32_t size;
    std::array<char, sizeof(SegmentMD::H)> H;

    bool operator<(const SegmentKey& other) const
    {
        return std::tie(size, H) < std::tie(other.size, other.H);
    }
};

SegmentKey KeyOf(uint32_t size, const char* H)
{
    SegmentKey key{size, {}};
    std::memcpy(key.H.data(), H, key.H.size());
    return key;
}

// Which block uses which container: one record per block and container, by
// container, so that the memory follows the blocks, never their segments.
using BlockUse = std::pair<uint64_t, BlockId>;

// Notes the containers that the segments of `block` name.
void NoteUses(const Block& block, std::vector<BlockUse>& uses)
{
    const size_t first = uses.size();
    for (int32_t i = 0; i < block.m_header.segmentIndex; ++i) {
        const uint64_t containerId = block.m_pSegmentMds[i].containerId;
        const auto noted = std::find_if(uses.begin() + static_cast<std::ptrdiff_t>(first), uses.end(),
                                        [containerId](const BlockUse& use) { return use.first == containerId; });
        if (noted == uses.end()) {
            uses.emplace_back(containerId, block.GetId());
        }
    }
}

// Hands `visit` the name of every object of the store below `directory`:
// the files of its subdirectories, which are named by the objects' first two
// characters, one subdirectory's listing at a time. False when a listing
// fails (logged) or `visit` answers false.
bool ForEachStoreObject(const std::string& directory, const std::function<bool(const std::string& name)>& visit)
{
    TXC::GuardedFile dir(OBJECT_CACHE_DATA);
    std::vector<std::string> subdirs;
    if (!dir.GetDirectoryList(directory.c_str(), subdirs)) {
        DVK_LOG(ERR, kModule) << "Recount cannot list " << directory;
        return false;
    }
    for (const std::string& subdir : subdirs) {
        std::vector<std::string> files;
        if (!dir.GetFileListInDirectory(subdir.c_str(), files)) {
            DVK_LOG(ERR, kModule) << "Recount cannot list " << subdir;
            return false;
        }
        for (const std::string& file : files) {
            if (!visit(std::filesystem::path(file).filename().string())) {
                return false;
            }
        }
    }
    return true;
}

// The container id of an object's name, T `suffix`; false for any other
// name, backups included.
bool ContainerIdOf(const std::string& name, const char* suffix, uint64_t& id)
{
    std::string text;
    if (!StemBefore(name, suffix, text)) {
        return false;
    }
    id = std::strtoull(text.c_str(), nullptr, 16);
    return id != NullContainerId && ContainerIdText(id) == text;
}

// The references that the blocks `uses` names for container `containerId`
// hold in it, added to `held` by entry; false when one of them cannot be
// read, whose references are then unknown.
bool CountReferences(HandleInfo& info, uint64_t containerId, const std::vector<BlockUse>& uses, Block& block,
                     std::map<SegmentKey, uint32_t>& held)
{
    const auto users = std::equal_range(uses.begin(), uses.end(), BlockUse(containerId, NullBlockId),
                                        [](const BlockUse& a, const BlockUse& b) { return a.first < b.first; });
    bool allRead = true;
    for (auto use = users.first; use != users.second; ++use) {
        if (block.LoadBlockMd(use->second, info) != ENGINE_STATUS_SUCCESS) {
            DVK_LOG(ERR, kModule) << " recount cannot read block " << use->second << " again";
            allRead = false;
            continue;
        }
        for (int32_t i = 0; i < block.m_header.segmentIndex; ++i) {
            const SegmentMD& segment = block.m_pSegmentMds[i];
            if (segment.containerId != containerId) {
                continue;
            }
            uint32_t& count = held[KeyOf(segment.size, segment.H)];
            if (count < NumericMax(count)) {
                ++count;
            }
        }
    }
    return allRead;
}

// Whether a block of `uses` uses container `containerId`.
bool Used(const std::vector<BlockUse>& uses, uint64_t containerId)
{
    return std::binary_search(uses.begin(), uses.end(), BlockUse(containerId, NullBlockId),
                              [](const BlockUse& a, const BlockUse& b) { return a.first < b.first; });
}

// Whether container `containerId` has no metadata object, saved or backed
// up. Not when the stores cannot tell.
bool WithoutMetadata(const HandleInfo& info, uint64_t containerId)
{
    const std::string idText = ContainerIdText(containerId);
    for (const char* suffix : {kContainerMdSuffix, kContainerMdBackupSuffix}) {
        const TXC::SharedStorageObj md = info.containerOBM->Get(idText + suffix, 0);
        if (md == nullptr || !static_cast<bool>(!md->FileExists(true))) {
            return false;
        }
    }
    return true;
}

// Removes object `name` of `store`; false (logged) when it stays.
bool RemoveObject(TXC::StorageObjectManager* store, const std::string& name)
{
    const TXC::SharedStorageObj object = store->Get(name, 0);
    if (object == nullptr || !object->Remove()) {
        DVK_LOG(ERR, kModule) << " recount cannot remove " << name;
        return false;
    }
    return true;
}

// What SetCounts changed.
struct CountsSet {
    bool changed = false;
    bool raised = false;  // a count was below the references held
};

// Sets the reference count of every entry of `container` to the references
// `held` names, a count going down only when `lower`, and its dead space to
// the bytes of the entries left without one.
CountsSet SetCounts(Container& container, const std::map<SegmentKey, uint32_t>& held, bool lower)
{
    CountsSet set;
    uint32_t deletedSpace = 0;
    for (uint32_t j = 0; j < container.m_header.segmentIndex; ++j) {
        ContainerMdSegment& entry = container.m_segments[j];
        const auto found = held.find(KeyOf(entry.size, entry.H));
        uint32_t count = found != held.end() ? found->second : 0;
        if (count < entry.refCount && !lower) {
            count = entry.refCount;
        }
        if (count != entry.refCount) {
            set.raised = set.raised || count > entry.refCount;
            entry.refCount = count;
            set.changed = true;
        }
        if (count == 0) {
            deletedSpace += entry.compressedSize;
        }
    }
    if (deletedSpace != container.m_header.deletedSpace) {
        container.m_header.deletedSpace = deletedSpace;
        set.changed = true;
    }
    return set;
}

}  // namespace

std::string Handle::InUseMarkerPath() const
{
    return m_info.path + "/" + RepoLayout::kDedupeInUseMarkerName;
}

bool Handle::WasLeftInUse() const
{
    // Asked of the file system as the domain's directories are: a store's
    // existence test would take a missing marker, the usual answer, for the
    // task's failure.
    std::error_code error;
    const bool found = std::filesystem::exists(InUseMarkerPath(), error);
    // Without an answer the recount runs: it costs time, never data.
    return found || error;
}

EngineRetCode Handle::MarkInUse()
{
    const std::string path = InUseMarkerPath();
    TXC::GuardedFile file(OBJECT_CACHE_DATA);
    file.Reset(path.c_str(), "w");
    // Synced and closed, and its name with it, before the domain changes: a
    // crash must find it.
    const bool written =
        file.Loaded() && file.Flush(true) == 0 && file.Close(FILE_CLOSE_STATUS_FINISH) && SyncFolderOf(path);
    if (!written) {
        DVK_LOG(ERR, kModule) << " cannot write " << path;
        return DEDUPE_IO_ERROR;
    }
    return ENGINE_STATUS_SUCCESS;
}

void Handle::ClearInUse()
{
    TXC::GuardedFile file(OBJECT_CACHE_DATA);
    if (!file.Remove(InUseMarkerPath().c_str())) {
        DVK_LOG(WARN, kModule) << " cannot remove " << InUseMarkerPath() << ": the next open recounts";
    }
}

// What a recount gathers as it goes.
struct Handle::Recount {
    // Sorted once every block was read.
    std::vector<BlockUse> uses;
    // A block that cannot be read may hold references of its own: no count
    // may then drop, or its segments could be freed under it.
    bool allBlocksRead = true;
    // The failure that stopped a listing, when it was not the listing's own.
    EngineRetCode result = ENGINE_STATUS_SUCCESS;
    Block block;  // each block read in turn
    uint64_t chainSize = 0;
    size_t changed = 0;
    size_t unloadable = 0;
    size_t orphans = 0;
};

EngineRetCode Handle::RecountReferences()
{
    DVK_LOG(WARN, kModule) << " domain was not closed, recounting container references, path=" << m_info.path;
    Recount recount;
    if (!NoteBlockUses(recount)) {
        return recount.result != ENGINE_STATUS_SUCCESS ? recount.result : DEDUPE_IO_ERROR;
    }
    // One container at a time: only its own entries are counted at once.
    const std::string containersDir = m_info.path + "/" + RepoLayout::kDedupeContainersDir;
    const bool recounted = ForEachStoreObject(containersDir, [&](const std::string& name) {
        uint64_t containerId = NullContainerId;
        return !ContainerIdOf(name, kContainerMdSuffix, containerId) || RecountContainer(recount, name, containerId);
    });
    if (!recounted) {
        return recount.result != ENGINE_STATUS_SUCCESS ? recount.result : DEDUPE_IO_ERROR;
    }
    if (!RemoveOrphanData(recount)) {
        return DEDUPE_IO_ERROR;
    }
    DVK_LOG(WARN, kModule) << " recount done, containers changed " << recount.changed << ", removed "
                           << recount.unloadable << " unused records that do not load and " << recount.orphans
                           << " data objects without metadata, chainSize " << m_chainInfo.chainSize << " -> "
                           << recount.chainSize;
    m_chainInfo.chainSize = recount.chainSize;
    return ENGINE_STATUS_SUCCESS;
}

bool Handle::NoteBlockUses(Recount& recount)
{
    const std::string blocksDir = m_info.path + "/" + RepoLayout::kDedupeBlocksDir;
    const bool listed = ForEachStoreObject(blocksDir, [&](const std::string& name) {
        // What writes that never completed left holds no reference and
        // goes; should it stay (logged), it is no block either.
        if (IsTemporaryBlockName(name)) {
            RemoveObject(m_info.blockOBM, name);
            return true;
        }
        BlockId id;
        if (!id.FromString(name)) {
            return true;  // the store's own files
        }
        bool cutShort = false;
        const EngineRetCode loaded = recount.block.LoadBlockMd(id, m_info, &cutShort);
        if (loaded == DEDUPE_ALLOC_FAILED) {
            recount.result = loaded;
            return false;
        }
        // Gone since the listing, or cut short by a write: no block. Any
        // other failure, an existence test that failed included, leaves it
        // unread.
        if (loaded == DEDUPE_NOT_FOUND) {
            if (cutShort) {
                RemoveBlockLeftover(m_info, id);
            }
            return true;
        }
        if (loaded != ENGINE_STATUS_SUCCESS) {
            DVK_LOG(ERR, kModule) << " recount cannot read block " << name << ", rv=" << loaded
                                  << ": no reference count is lowered";
            recount.allBlocksRead = false;
            return true;
        }
        NoteUses(recount.block, recount.uses);
        return true;
    });
    std::sort(recount.uses.begin(), recount.uses.end());
    return listed;
}

bool Handle::RecountContainer(Recount& recount, const std::string& name, uint64_t containerId)
{
    std::map<SegmentKey, uint32_t> held;
    const bool lower =
        CountReferences(m_info, containerId, recount.uses, recount.block, held) && recount.allBlocksRead;
    Cache::OpenContainer opened(m_info, containerId, UPDATE, true);
    Container* container = opened.GetContainer();
    if (opened.Status() != ENGINE_STATUS_SUCCESS || container == nullptr) {
        opened.Discard();
        DVK_LOG(ERR, kModule) << " recount cannot open container " << name << ", rv=" << opened.Status();
        return DropUnloadableContainer(recount, name, containerId);
    }
    recount.chainSize += container->m_header.dataSize;
    const CountsSet set = SetCounts(*container, held, lower);
    if (set.changed) {
        const EngineRetCode saved = container->SaveContainerMD(m_info);
        if (saved != ENGINE_STATUS_SUCCESS) {
            opened.Discard();
            if (set.raised) {
                // Counts below the blocks' uses would let a delete of this
                // session, and the pass after it, free what a block still
                // uses: the domain is not opened, and stays marked.
                DVK_LOG(ERR, kModule) << " recount cannot save the raised counts of container " << name
                                      << ", rv=" << saved;
                recount.result = saved;
                return false;
            }
            // Counts left too high only keep bytes longer. One record that
            // cannot lower them, such as a damaged one that still loads,
            // does not close the domain: its blocks still read by it, and no
            // other container's counts depend on it. It keeps its stored
            // counts, and the domain stays marked for the next open to try
            // again.
            m_info.recountNeeded = true;
            DVK_LOG(ERR, kModule) << " recount cannot save container " << name << ", rv=" << saved
                                  << ": its counts stay as stored until a later open";
            recount.result = ENGINE_STATUS_SUCCESS;
            return true;
        }
        ++recount.changed;
    }
    // Listed as a delete lists it, so that the closing pass frees what
    // no block uses; a delete cut short may not have listed it either.
    recount.result =
        container->ShouldDefrag() == NONE ? RemoveFromDefragList(containerId) : AddToDefragList(containerId);
    return recount.result == ENGINE_STATUS_SUCCESS;
}

bool Handle::DropUnloadableContainer(Recount& recount, const std::string& name, uint64_t containerId)
{
    // A container that no block uses and whose record does not load is what
    // a write leaves whose first metadata save failed: it serves no one, and
    // no pass could remove it. Backups are the recovery's. Any other is left
    // for its blocks' reads to report.
    const bool backups = !static_cast<bool>(!Container::BackupsLeft(m_info, containerId));
    if (!recount.allBlocksRead || Used(recount.uses, containerId) || backups) {
        return true;
    }
    if (!RemoveObject(m_info.containerOBM, name)) {
        recount.result = DEDUPE_IO_ERROR;
        return false;
    }
    ++recount.unloadable;
    recount.result = RemoveFromDefragList(containerId);
    return recount.result == ENGINE_STATUS_SUCCESS;
}

bool Handle::RemoveOrphanData(Recount& recount)
{
    // The data of a new container whose metadata was never saved.
    return ForEachStoreObject(m_info.path + "/" + RepoLayout::kDedupeDataDir, [&](const std::string& name) {
        uint64_t containerId = NullContainerId;
        if (!ContainerIdOf(name, kContainerDataSuffix, containerId) || !recount.allBlocksRead ||
            Used(recount.uses, containerId) || !WithoutMetadata(m_info, containerId)) {
            return true;
        }
        ++recount.orphans;
        return RemoveObject(m_info.dataOBM, name);
    });
}

}  // namespace Dedupe
