// Support of the end-to-end tests of deduplicated chains: the blocks of a
// chain of one disk (full image and incrementals) made from a seed, the
// engine's test parameters, and a scan of what a domain stores: blocks,
// container references, store bytes and the chain size. The fixture that
// writes and reads the chain is in e2e_dedupe_backend_util.h.
#ifndef DVK_TESTS_E2E_DEDUPE_UTIL_H
#define DVK_TESTS_E2E_DEDUPE_UTIL_H

#include "block_format.h"
#include "dedupe_block_format.h"
#include "dedupe_container_format.h"
#include "dedupe_defs.h"
#include "persistence_file.h"
#include "repo_layout.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <numeric>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace e2e_dedupe {

using Bytes = std::vector<char>;

inline constexpr uint32_t kBlockBytes = kBlockSize;
inline constexpr uint32_t kHalf = kBlockBytes / 2;
// Fewer than a real disk's blocks, to keep the run short under the
// sanitizers: every store and container write is synced.
inline constexpr int kDiskBlocks = 64;
inline constexpr int kImages = 3;  // a full image and two incrementals

// What a block of the disk holds in the full image.
enum class Kind { kData, kZero, kRepeated, kNeverWritten };

// Of each 8 blocks: 5 data blocks, 1 zero, 1 repeating block 1 of the full
// image, 1 never written.
inline Kind KindOf(int index)
{
    switch (index % 8) {
        case 5: return Kind::kZero;
        case 6: return Kind::kRepeated;
        case 7: return Kind::kNeverWritten;
        default: return Kind::kData;
    }
}

// Each incremental changes the same third of the blocks, so that the data
// the middle image wrote dies whole with it; the full image writes every
// block it has.
inline bool ChangedIn(int image, int index)
{
    return image == 0 || index % 3 == 0;
}

// The image in which the block's bytes of `image` were last changed.
inline int VersionOf(int image, int index)
{
    while (image > 0 && !ChangedIn(image, index)) {
        --image;
    }
    return image;
}

inline uint64_t Mix(uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Bytes that compress (each 64-byte line repeats its first 16 random bytes)
// but never repeat between lines, from `seed`.
inline void FillLines(char* out, size_t size, uint64_t seed)
{
    // splitmix64 from a scrambled start: the streams of two seeds never
    // overlap, so blocks share no bytes by accident.
    uint64_t state = Mix(seed + 0x9E3779B97F4A7C15ULL);
    for (size_t line = 0; line < size; line += 64) {
        uint64_t words[2];
        for (uint64_t& word : words) {
            state += 0x9E3779B97F4A7C15ULL;
            word = Mix(state);
        }
        for (size_t at = 0; at < 64; at += 16) {
            memcpy(out + line + at, words, 16);
        }
    }
}

// The block `index` of `image` into `block` (kept between calls: fresh
// blocks of 4 MiB cost page faults): its base (random per block, zeros, or
// block 1's base for a repeating block) with its first half replaced in the
// image that changed it last.
inline void Content(int image, int index, Bytes& block)
{
    block.resize(kBlockBytes);
    const Kind kind = KindOf(index);
    if (kind == Kind::kData || kind == Kind::kRepeated) {
        FillLines(block.data(), kBlockBytes, kind == Kind::kRepeated ? 1 : index);
    } else {
        std::fill(block.begin(), block.end(), 0);
    }
    const int version = VersionOf(image, index);
    if (version > 0) {
        FillLines(block.data(), kHalf, 1000 * version + index);
    }
}

inline std::string BlockName(int image, int index)
{
    return "disk0/img" + std::to_string(image) + "/blk" + std::to_string(index);
}

inline uint32_t Crc(const Bytes& data)
{
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Every file below `dir` (recursively) whose name ends with `suffix`.
inline std::vector<std::string> FilesEndingWith(const std::string& dir, const std::string& suffix)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string path = it->path().string();
        if (it->is_regular_file() && path.size() >= suffix.size() &&
            path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
            files.push_back(path);
        }
    }
    return files;
}

// The domain's three stores: blocks, container records, container data.
inline constexpr const char* kStores[] = {RepoLayout::kDedupeBlocksDir, RepoLayout::kDedupeContainersDir,
                                          RepoLayout::kDedupeDataDir};

// The objects of one of the domain's stores, without the store's own dot
// files (their statistics count every read).
inline std::vector<std::string> StoreObjects(const std::string& domain, const char* store)
{
    std::vector<std::string> objects;
    for (const std::string& path : FilesEndingWith(domain + "/" + store, "")) {
        if (std::filesystem::path(path).filename().string()[0] != '.') {
            objects.push_back(path);
        }
    }
    return objects;
}

// The bytes of the objects of each of the domain's stores, in kStores order.
inline std::vector<uint64_t> StoredBytes(const std::string& domain)
{
    std::vector<uint64_t> bytes;
    for (const char* store : kStores) {
        bytes.push_back(0);
        for (const std::string& path : StoreObjects(domain, store)) {
            bytes.back() += std::filesystem::file_size(path);
        }
    }
    return bytes;
}

inline uint64_t Sum(const std::vector<uint64_t>& bytes)
{
    return std::accumulate(bytes.begin(), bytes.end(), uint64_t{0});
}

// A stored block object as the scan reads it.
struct StoredBlock {
    Dedupe::BlockHeader header;
    std::vector<Dedupe::SegmentMD> segments;
};

// What a scan of the domain's stores finds.
struct DomainScan {
    std::map<std::string, StoredBlock> blocks;  // by block name
    // Segment references held in containers, by (container id, fingerprint).
    std::map<std::pair<uint64_t, std::string>, uint32_t> refCounts;
    uint64_t containerBytes = 0;  // the stored bytes the container records name
    uint64_t deadBytes = 0;       // of them, of segments no block uses
    uint64_t maxDeadBytes = 0;    // the most any one container holds
    size_t containers = 0;
    std::vector<std::string> damaged;  // objects the scan could not read
};

// The domain's stores read without the engine.
inline DomainScan ScanDomain(const std::string& domain)
{
    DomainScan scan;
    for (const std::string& path : FilesEndingWith(domain + "/" + RepoLayout::kDedupeBlocksDir, "")) {
        // Beside the block objects the store keeps its own dot files.
        if (std::filesystem::path(path).filename().string()[0] == '.') {
            continue;
        }
        const std::string bytes = ReadWholeFile(path);
        StoredBlock block;
        if (bytes.size() < Dedupe::kBlockHeaderSize) {
            scan.damaged.push_back(path);
            continue;
        }
        memcpy(&block.header, bytes.data(), sizeof(block.header));
        const size_t segmentsAt = Dedupe::kBlockHeaderSize +
                                  Dedupe::BlockArraysSize(block.header.nContainers, block.header.nIndexHs, 0);
        const size_t count = static_cast<size_t>(block.header.segmentIndex);
        if (bytes.size() < segmentsAt + count * sizeof(Dedupe::SegmentMD)) {
            scan.damaged.push_back(path);
            continue;
        }
        block.segments.resize(count);
        memcpy(block.segments.data(), bytes.data() + segmentsAt, count * sizeof(Dedupe::SegmentMD));
        scan.blocks[block.header.blockName] = block;
    }
    for (const std::string& path :
         FilesEndingWith(domain + "/" + RepoLayout::kDedupeContainersDir, Dedupe::kContainerMdSuffix)) {
        TXC::PersistenceFile file(path.c_str(), false, LATEST_VERSION);
        TXC::GuardedFile* in = file.Loaded() ? file.GetFileForRead() : nullptr;
        std::string record(file.GetSize(), '\0');
        if (in == nullptr || record.size() < sizeof(Dedupe::ContainerMdHeader) ||
            in->Read(&record[0], 1, record.size()) != record.size()) {
            scan.damaged.push_back(path);
            continue;
        }
        Dedupe::ContainerMdHeader header;
        memcpy(&header, record.data(), sizeof(header));
        if (record.size() != Dedupe::ContainerMdRecordSize(header.segmentIndex)) {
            scan.damaged.push_back(path);
            continue;
        }
        ++scan.containers;
        scan.containerBytes += header.dataSize;
        scan.deadBytes += header.deletedSpace;
        scan.maxDeadBytes = std::max<uint64_t>(scan.maxDeadBytes, header.deletedSpace);
        for (uint32_t i = 0; i < header.segmentIndex; ++i) {
            Dedupe::ContainerMdSegment entry;
            memcpy(&entry, record.data() + Dedupe::ContainerMdRecordSize(i), sizeof(entry));
            if (entry.refCount != 0) {
                scan.refCounts[{header.containerId, std::string(entry.H, sizeof(entry.H))}] += entry.refCount;
            }
        }
    }
    return scan;
}

// The segment references the stored blocks hold, by (container id,
// fingerprint): what the containers' reference counts must equal.
inline std::map<std::pair<uint64_t, std::string>, uint32_t> BlockReferences(const DomainScan& scan)
{
    std::map<std::pair<uint64_t, std::string>, uint32_t> refs;
    for (const auto& named : scan.blocks) {
        for (const Dedupe::SegmentMD& segment : named.second.segments) {
            ++refs[{segment.containerId, std::string(segment.H, sizeof(segment.H))}];
        }
    }
    return refs;
}

// Where the containers' reference counts differ from the references the
// stored blocks hold (with `shortOnly`, only where they count fewer: a later
// delete would free a segment still in use), as "<container> <fingerprint
// prefix>: blocks <n>, container <m>"; empty when they agree everywhere.
inline std::vector<std::string> ReferenceMismatches(const DomainScan& scan, bool shortOnly = false)
{
    const auto held = BlockReferences(scan);
    std::map<std::pair<uint64_t, std::string>, std::pair<uint32_t, uint32_t>> both;
    for (const auto& ref : held) {
        both[ref.first].first = ref.second;
    }
    for (const auto& ref : scan.refCounts) {
        both[ref.first].second = ref.second;
    }
    std::vector<std::string> mismatches;
    for (const auto& ref : both) {
        if (shortOnly ? ref.second.first > ref.second.second : ref.second.first != ref.second.second) {
            char text[96];
            snprintf(text, sizeof(text), "%016llX %02X%02X: blocks %u, container %u",
                     static_cast<unsigned long long>(ref.first.first), static_cast<unsigned char>(ref.first.second[0]),
                     static_cast<unsigned char>(ref.first.second[1]), ref.second.first, ref.second.second);
            mismatches.push_back(text);
        }
    }
    return mismatches;
}

// The chain size the domain saved when it closed last; 0 without a file.
inline uint64_t SavedChainSize(const std::string& domain)
{
    const std::string bytes = ReadWholeFile(domain + "/" + RepoLayout::kDedupeChainInfoName);
    uint64_t size = 0;
    if (bytes.size() >= 2 * sizeof(uint64_t)) {
        memcpy(&size, bytes.data() + sizeof(uint64_t), sizeof(size));
    }
    return size;
}

// The dead bytes from which a container is compacted, in EngineConf.
inline constexpr uint64_t kMinSizeToDefrag = 1048576;

// The engine's parameters for a test: small caches (the defaults take
// hundreds of megabytes) and containers compacted from kMinSizeToDefrag
// dead bytes on, everything else as built in.
inline std::string EngineConf()
{
    return "[DedupeEngine]\nCacheMaxBlocks=96\nCacheMaxContainers=96\nCacheMaxBuffers=32\n"
           "MinSizeToDefrag=" +
           std::to_string(kMinSizeToDefrag) + "\n";
}

// The hint of block `index` written in incremental `image` is the same block
// of the previous image; the ranges equal to it are the half the image did
// not change, or the whole block when it changed nothing.
inline CleanRanges CleanAgainstPrevious(int image, int index)
{
    return ChangedIn(image, index) ? CleanRanges{{kHalf, kBlockBytes - kHalf}} : CleanRanges{{0, kBlockBytes}};
}

}  // namespace e2e_dedupe

#endif  // DVK_TESTS_E2E_DEDUPE_UTIL_H
