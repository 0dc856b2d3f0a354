// A domain's repair after an unclean stop: the marker that tells an open
// whether the last close completed, and the recount of the containers'
// references from the block metadata objects that such an open runs.
//
// A write saves its containers before its block object and a delete removes
// its block object before it drops the references, so a process that dies in
// between leaves containers that count references no block holds: their
// segments never die and their space is never freed. The stored block
// objects are the truth the counts are rebuilt from.
#include "dedupe_handle.h"

#include "dedupe_block.h"
#include "dedupe_cache.h"
#include "dedupe_container.h"
#include "log_proxy.h"

#include <array>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <tuple>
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

// The references the stored blocks hold, by container, then by entry.
using References = std::map<uint64_t, std::map<SegmentKey, uint32_t>>;

// The names of the objects of the store below `directory`: every file in its
// subdirectories, which are named by the objects' first two characters.
bool ListStoreObjects(const std::string& directory, std::vector<std::string>& names)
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
            names.push_back(std::filesystem::path(file).filename().string());
        }
    }
    return true;
}

// The container id of a metadata object's name, T ".md"; false for any
// other name, backups included.
bool ContainerIdOf(const std::string& name, uint64_t& id)
{
    const size_t suffixLength = sizeof(kContainerMdSuffix) - 1;
    if (name.size() <= suffixLength || name.compare(name.size() - suffixLength, suffixLength, kContainerMdSuffix) != 0) {
        return false;
    }
    const std::string text = name.substr(0, name.size() - suffixLength);
    char* end = nullptr;
    id = std::strtoull(text.c_str(), &end, 16);
    return id != NullContainerId && ContainerIdText(id) == text;
}

}  // namespace

std::string Handle::InUseMarkerPath() const
{
    return m_info.path + "/" + inUseMarkerFilename;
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
    // Synced and closed before the domain changes: a crash must find it.
    const bool written = file.Loaded() && file.Flush(true) == 0 && file.Close(FILE_CLOSE_STATUS_FINISH);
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

EngineRetCode Handle::RecountReferences()
{
    DVK_LOG(WARN, kModule) << " domain was not closed, recounting container references, path=" << m_info.path;
    std::vector<std::string> names;
    if (!ListStoreObjects(m_info.path + "/" + blocksPath, names)) {
        return DEDUPE_IO_ERROR;
    }
    References references;
    // A block that cannot be read may hold references of its own: no count
    // may then drop, or its segments could be freed under it.
    bool allBlocksRead = true;
    Block block;
    for (const std::string& name : names) {
        BlockId id;
        if (!id.FromString(name)) {
            continue;  // the store's own files
        }
        const EngineRetCode loaded = block.LoadBlockMd(id, m_info);
        if (loaded == DEDUPE_ALLOC_FAILED) {
            return loaded;
        }
        if (loaded != ENGINE_STATUS_SUCCESS) {
            DVK_LOG(ERR, kModule) << " recount cannot read block " << name << ", rv=" << loaded
                                  << ": no reference count is lowered";
            allBlocksRead = false;
            continue;
        }
        for (int32_t i = 0; i < block.m_header.segmentIndex; ++i) {
            const SegmentMD& segment = block.m_pSegmentMds[i];
            uint32_t& count = references[segment.containerId][KeyOf(segment.size, segment.H)];
            if (count < NumericMax(count)) {
                ++count;
            }
        }
    }

    names.clear();
    if (!ListStoreObjects(m_info.path + "/" + containersPath, names)) {
        return DEDUPE_IO_ERROR;
    }
    uint64_t chainSize = 0;
    size_t changed = 0;
    for (const std::string& name : names) {
        uint64_t containerId = NullContainerId;
        if (!ContainerIdOf(name, containerId)) {
            continue;
        }
        Cache::OpenContainer opened(m_info, containerId, UPDATE, true);
        Container* container = opened.GetContainer();
        if (opened.Status() != ENGINE_STATUS_SUCCESS || container == nullptr) {
            // Its blocks' reads report it; nothing here can mend it.
            opened.Discard();
            DVK_LOG(ERR, kModule) << " recount cannot open container " << name << ", rv=" << opened.Status();
            continue;
        }
        const auto held = references.find(containerId);
        bool dirty = false;
        uint32_t deletedSpace = 0;
        for (uint32_t j = 0; j < container->m_header.segmentIndex; ++j) {
            ContainerMdSegment& entry = container->m_segments[j];
            uint32_t count = 0;
            if (held != references.end()) {
                const auto found = held->second.find(KeyOf(entry.size, entry.H));
                count = found != held->second.end() ? found->second : 0;
            }
            if (count < entry.refCount && !allBlocksRead) {
                count = entry.refCount;
            }
            if (count != entry.refCount) {
                entry.refCount = count;
                dirty = true;
            }
            if (count == 0) {
                deletedSpace += entry.compressedSize;
            }
        }
        if (deletedSpace != container->m_header.deletedSpace) {
            container->m_header.deletedSpace = deletedSpace;
            dirty = true;
        }
        if (dirty) {
            const EngineRetCode saved = container->SaveContainerMD(m_info);
            if (saved != ENGINE_STATUS_SUCCESS) {
                opened.Discard();
                DVK_LOG(ERR, kModule) << " recount SaveContainerMD failed, id=" << name;
                return saved;
            }
            ++changed;
        }
        chainSize += container->m_header.dataSize;
        // Listed as a delete lists it, so that the closing pass frees what
        // no block uses; a delete cut short may not have listed it either.
        const EngineRetCode listed =
            container->ShouldDefrag() == NONE ? RemoveFromDefragList(containerId) : AddToDefragList(containerId);
        if (listed != ENGINE_STATUS_SUCCESS) {
            return listed;
        }
    }
    DVK_LOG(WARN, kModule) << " recount done, containers changed " << changed << ", chainSize "
                           << m_chainInfo.chainSize << " -> " << chainSize;
    m_chainInfo.chainSize = chainSize;
    return ENGINE_STATUS_SUCCESS;
}

}  // namespace Dedupe
