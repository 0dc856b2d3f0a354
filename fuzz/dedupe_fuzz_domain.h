// A small deduplication domain of the fuzz targets and their seeds, laid out
// by the engine's own writers, the same in every process: container ids are
// fixed, block bytes come from fixed seeds.
//
//   block A  64 KiB, in container 1
//   block B  A's first 32 KiB (referenced in container 1), then 32 KiB of
//            its own, in container 2
//   block C  64 KiB, in container 2
//   block D  64 KiB, in container 3, deleted: container 3 holds nothing
//            alive and is on the defragmentation list
//
// The domain is left as a process that died after the delete leaves it: in
// use (its next open recounts), with the chain size of its last clean close.
// Layout() writes it below a directory and answers its stored files, which a
// target puts back before each input. Beside it, the set-up that the
// deduplication targets share.
#ifndef DVK_FUZZ_DEDUPE_FUZZ_DOMAIN_H
#define DVK_FUZZ_DEDUPE_FUZZ_DOMAIN_H

#include "dedupe_block.h"
#include "dedupe_cache.h"
#include "dedupe_container.h"
#include "dedupe_handle.h"
#include "dedupe_params.h"
#include "dedupe_segmentation.h"
#include "fuzz_repository.h"
#include "repo_layout.h"
#include "test_temp_dir.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace DedupeFuzz {

using Dedupe::Block;
using Dedupe::Handle;

// A directory of the fuzz repository for the stores of target `name`, with
// the engine's parameters built (once per process, from the built-in
// defaults).
inline std::string TargetRoot(const std::string& name)
{
    const std::string root = FuzzRepository::Get().Path() + "/" + name;
    std::filesystem::create_directories(root);
    if (DedupeParams::Alloc() == nullptr) {
        abort();
    }
    return root;
}

inline constexpr uint64_t kContainers[] = {0x0101010101010101ULL, 0x0202020202020202ULL, 0x0303030303030303ULL};
inline constexpr size_t kBlockBytes = 64 * 1024;
inline constexpr int32_t kHandle = 9;

struct StoredBlock {
    std::string name;
    std::vector<char> bytes;
    std::vector<uint64_t> containers;  // those its segments name
};

// One stored file: its path below the domain, and its bytes.
using StoredFiles = std::map<std::string, std::string>;

inline std::vector<char> Bytes(unsigned seed, size_t size)
{
    std::mt19937 random(seed);
    std::vector<char> bytes(size);
    for (char& c : bytes) {
        c = static_cast<char>(random());
    }
    return bytes;
}

// The blocks the domain holds, with their bytes: A, B and C.
inline std::vector<StoredBlock> Blocks()
{
    const std::vector<char> a = Bytes(1, kBlockBytes);
    std::vector<char> b(a.begin(), a.begin() + kBlockBytes / 2);
    const std::vector<char> own = Bytes(2, kBlockBytes / 2);
    b.insert(b.end(), own.begin(), own.end());
    return {{"A", a, {kContainers[0]}},
            {"B", b, {kContainers[0], kContainers[1]}},
            {"C", Bytes(3, kBlockBytes), {kContainers[1]}}};
}

// Cuts `data` into `block` and places its segments: those a container of
// `held` holds are referenced there, the others go to `target`.
inline bool Place(Block& block, const std::vector<char>& data, const std::vector<Dedupe::Container*>& held,
                  Dedupe::Container& target)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    if (block.SegmentBlock(bytes, static_cast<uint32_t>(data.size()), nullptr, {}) != ENGINE_STATUS_SUCCESS) {
        return false;
    }
    std::map<uint64_t, uint32_t> shares;
    for (int32_t i = 0; i < block.m_header.segmentIndex; ++i) {
        Dedupe::SegmentMD& segment = block.m_pSegmentMds[i];
        Dedupe::Container* home = &target;
        for (Dedupe::Container* container : held) {
            if (container->Contains(segment.size, segment.H)) {
                home = container;
            }
        }
        bool deduped = false;
        uint32_t stored = 0;
        if (home->AddSegment(data.data(), segment, deduped, stored, true) != ENGINE_STATUS_SUCCESS) {
            return false;
        }
        shares[segment.containerId] += segment.size;
    }
    int32_t n = 0;
    for (const auto& [id, share] : shares) {
        block.m_pContainerIds[n] = id;
        block.m_pSizeInContainers[n++] = share;
    }
    block.m_header.containerIdsIndex = n;
    return true;
}

inline bool Save(Dedupe::Container& container, Dedupe::HandleInfo& info)
{
    return container.SaveDataFile(info) == ENGINE_STATUS_SUCCESS &&
           container.SaveContainerMD(info) == ENGINE_STATUS_SUCCESS;
}

inline bool SaveBlock(Handle& handle, Block& block, const std::string& name)
{
    Dedupe::BlockId id;
    Dedupe::CalcBlockId(name, id);
    block.SetId(id);
    block.SetName(name);
    std::vector<Dedupe::Entry> entries(block.m_header.nIndexHs);
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i].H = block.m_pIndexHs[i];
        entries[i].blockId = id;
    }
    return block.SaveBlockMd(handle.TEST_Info()) == ENGINE_STATUS_SUCCESS &&
           handle.TEST_Index().AddEntries(entries) == Dedupe::OK;
}

// Lays the domain out at `domain` (which must not exist) and answers its
// stored files; empty when a step failed. Needs the parameters and the
// object cache.
inline StoredFiles Layout(const std::string& domain)
{
    namespace fs = std::filesystem;
    StoredFiles files;
    {
        Handle handle;
        if (handle.OpenDomain(domain, "", kHandle, true) != ENGINE_STATUS_SUCCESS) {
            return files;
        }
        std::vector<char> buffers[3];
        Dedupe::Container containers[3];
        for (int k = 0; k < 3; ++k) {
            buffers[k].resize(kBlockSize);
            containers[k].Reset();
            containers[k].SetId(kContainers[k]);
            containers[k].m_pDataBuffer = buffers[k].data();
        }
        const std::vector<StoredBlock> blocks = Blocks();
        Block a;
        Block b;
        Block c;
        Block d;
        bool laid = Place(a, blocks[0].bytes, {}, containers[0]) &&
                    Place(b, blocks[1].bytes, {&containers[0]}, containers[1]) &&
                    Place(c, blocks[2].bytes, {}, containers[1]) && Place(d, Bytes(4, kBlockBytes), {}, containers[2]);
        for (int k = 0; k < 3 && laid; ++k) {
            laid = Save(containers[k], handle.TEST_Info());
            handle.TEST_ChainInfo().chainSize += containers[k].m_header.dataSize;
        }
        laid = laid && SaveBlock(handle, a, "A") && SaveBlock(handle, b, "B") && SaveBlock(handle, c, "C") &&
               SaveBlock(handle, d, "D");
        if (handle.CloseDomain(nullptr) != ENGINE_STATUS_SUCCESS || !laid) {
            return files;
        }
    }
    {
        Handle handle;
        if (handle.OpenDomain(domain, "", kHandle, true) != ENGINE_STATUS_SUCCESS ||
            handle.Delete(1, "D") != ENGINE_STATUS_SUCCESS) {
            return files;
        }
        // The process dies: the index is on disk, nothing else of the close.
        handle.TEST_Index().Close();
        Dedupe::Cache::CloseHandle(kHandle);
    }
    for (const auto& entry : fs::recursive_directory_iterator(domain)) {
        if (entry.is_regular_file()) {
            files[fs::relative(entry.path(), domain).string()] = ReadWholeFile(entry.path().string());
        }
    }
    return files;
}

// Whether a stored file may be replaced: every file but the index's.
inline bool Replaceable(const std::string& path)
{
    return path.rfind(RepoLayout::kDedupeIndexDir, 0) != 0;
}

// The files that block `stored` needs to be read: its own object and its
// containers' two.
inline std::vector<std::string> Needs(const StoredBlock& stored)
{
    Dedupe::BlockId id;
    Dedupe::CalcBlockId(stored.name, id);
    const std::string text = id.ToString();
    std::vector<std::string> needs = {std::string(RepoLayout::kDedupeBlocksDir) + "/" + text.substr(0, 2) + "/" + text};
    for (const uint64_t container : stored.containers) {
        const std::string name = Dedupe::ContainerIdText(container);
        needs.push_back(std::string(RepoLayout::kDedupeContainersDir) + "/" + name.substr(0, 2) + "/" + name + ".md");
        needs.push_back(std::string(RepoLayout::kDedupeDataDir) + "/" + name.substr(0, 2) + "/" + name + ".dat");
    }
    return needs;
}

}  // namespace DedupeFuzz

#endif  // DVK_FUZZ_DEDUPE_FUZZ_DOMAIN_H
