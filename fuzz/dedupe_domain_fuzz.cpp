// Fuzzes a whole small deduplication domain (dedupe_fuzz_domain.h) with one
// of its stored files replaced by the input:
//
//   0  1  which file: an index into the sorted list of replaceable files
//   1  1  which block to delete: A, B or C
//   2  ..  the file's new bytes
//
// The domain is opened (it was left in use, so the opening recounts), every
// block is read, one is deleted, a defragmentation pass runs, the blocks are
// read again and the domain is closed with its own pass. A block that does
// not need the replaced file must read back byte for byte every time; a
// property that fails aborts.
#include "block_format.h"
#include "dedupe_cache.h"
#include "dedupe_fuzz_domain.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Environment {
    Environment()
    {
        const std::string root = DedupeFuzz::TargetRoot("domain");
        if (Dedupe::Cache::Init(16, 16, 8) != ENGINE_STATUS_SUCCESS) {
            abort();
        }
        files = DedupeFuzz::Layout(root + "/template");
        if (files.empty()) {
            fprintf(stderr, "the domain could not be laid out\n");
            abort();
        }
        for (const auto& file : files) {
            if (DedupeFuzz::Replaceable(file.first)) {
                replaceable.push_back(file.first);
            }
        }
        domain = root + "/domain";
    }

    DedupeFuzz::StoredFiles files;
    std::vector<std::string> replaceable;
    const std::vector<DedupeFuzz::StoredBlock> blocks = DedupeFuzz::Blocks();
    std::string domain;
    std::vector<char> buffer = std::vector<char>(kBlockSize);
};

bool Needs(const DedupeFuzz::StoredBlock& block, const std::string& file)
{
    const std::vector<std::string> needs = DedupeFuzz::Needs(block);
    return std::find(needs.begin(), needs.end(), file) != needs.end();
}

// Reads every block but `deleted`; one that does not need `replaced` must
// come back whole.
void ReadAll(Environment& env, Dedupe::Handle& handle, const std::string& replaced, const std::string& deleted,
             const char* when)
{
    for (const DedupeFuzz::StoredBlock& block : env.blocks) {
        if (block.name == deleted) {
            continue;
        }
        uint32_t size = kBlockSize;
        const EngineRetCode rv = handle.Read(1, block.name, env.buffer.data(), size);
        if (Needs(block, replaced)) {
            continue;
        }
        if (rv != ENGINE_STATUS_SUCCESS || !std::equal(block.bytes.begin(), block.bytes.end(), env.buffer.begin())) {
            fprintf(stderr, "block %s, which does not need %s, reads %s (rv=%d)\n", block.name.c_str(),
                    replaced.c_str(), rv == ENGINE_STATUS_SUCCESS ? "otherwise" : "no more", rv);
            fprintf(stderr, "%s\n", when);
            abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    static Environment env;
    const std::string& replaced = env.replaceable[data[0] % env.replaceable.size()];
    const std::string& deleted = env.blocks[data[1] % env.blocks.size()].name;
    fs::remove_all(env.domain);
    for (const auto& [path, bytes] : env.files) {
        const std::string file = env.domain + "/" + path;
        fs::create_directories(fs::path(file).parent_path());
        WriteWholeFile(file, path == replaced ? std::string(reinterpret_cast<const char*>(data) + 2, size - 2) : bytes);
    }

    Dedupe::Handle handle;
    if (handle.OpenDomain(env.domain, "", DedupeFuzz::kHandle, true) != ENGINE_STATUS_SUCCESS) {
        // As the handle table does after a failed open.
        handle.CloseDomain(nullptr);
        return 0;
    }
    ReadAll(env, handle, replaced, "", "after the opening");
    handle.Delete(1, deleted);
    int progress = 0;
    handle.Defrag(&progress);
    ReadAll(env, handle, replaced, deleted, "after the delete and a pass");
    handle.CloseDomain(nullptr);
    return 0;
}
