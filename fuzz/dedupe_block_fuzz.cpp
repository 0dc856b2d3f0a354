// Fuzzes the loader of deduplication block metadata objects: the input is
// the object (see dedupe_block_input.h), stored under the id its header
// names (a fixed id when it is shorter than a header). An object that loads must keep what the engine
// relies on (counts within the block's capacities), and must come back
// unchanged from a save and a load; a property that fails aborts.
#include "block_format.h"
#include "dedupe_block.h"
#include "dedupe_block_input.h"
#include "dedupe_fuzz_domain.h"
#include "dedupe_handle_info.h"
#include "full_file_system_manager.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Dedupe::Block;
using Dedupe::BlockId;

struct Environment {
    Environment()
    {
        const std::string root = DedupeFuzz::TargetRoot("block");
        blocks = std::make_unique<TXC::FileSystemManager>(root + "/blocks", false, root, OBJECT_NO_CACHE_DATA);
        info.blockOBM = blocks.get();
        info.stats.RegisterGuiStatistics("fuzz");
    }

    std::unique_ptr<TXC::FileSystemManager> blocks;
    Dedupe::HandleInfo info;
    std::vector<char> zeros = std::vector<char>(kBlockSize);
};

void Expect(bool holds, const char* what)
{
    if (!holds) {
        fprintf(stderr, "%s\n", what);
        abort();
    }
}

// Whether two loaded blocks hold the same header and the same entries in use.
bool Same(const Block& a, const Block& b)
{
    const uint32_t nC = a.m_header.nContainers;
    return memcmp(&a.m_header, &b.m_header, sizeof(a.m_header)) == 0 &&
           memcmp(a.m_pContainerIds.get(), b.m_pContainerIds.get(), sizeof(uint64_t) * nC) == 0 &&
           memcmp(a.m_pSizeInContainers.get(), b.m_pSizeInContainers.get(), sizeof(uint32_t) * nC) == 0 &&
           memcmp(a.m_pIndexHs.get(), b.m_pIndexHs.get(), sizeof(uint64_t) * a.m_header.nIndexHs) == 0 &&
           memcmp(a.m_pSegmentMds.get(), b.m_pSegmentMds.get(),
                  sizeof(Dedupe::SegmentMD) * static_cast<size_t>(a.m_header.segmentIndex)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < DedupeBlockInput::kHeaderSize) {
        return 0;
    }
    static Environment env;
    const std::string bytes = DedupeBlockInput::Object(data, size);
    BlockId id;
    if (bytes.size() >= sizeof(Dedupe::BlockHeader)) {
        id.Set(bytes.data() + offsetof(Dedupe::BlockHeader, id));
    }
    bool useVpp = false;
    const TXC::SharedStorageObj object = env.blocks->Get(id.ToString(), 0);
    if (object == nullptr) {
        abort();
    }
    object->Remove();
    object->Write(bytes.data(), bytes.size(), useVpp);

    static Block block;
    block.Reset();
    if (block.LoadBlockMd(id, env.info) != ENGINE_STATUS_SUCCESS) {
        return 0;
    }
    const Dedupe::BlockHeader& header = block.m_header;
    Expect(header.segmentIndex >= 0 && static_cast<uint32_t>(header.segmentIndex) <= header.nSegmentMD,
           "segment records beyond the block's room");
    Expect(header.containerIdsIndex >= 0 && header.containerIdsIndex <= static_cast<int64_t>(header.nContainers),
           "container slots beyond the block's room");
    Expect(block.GetId() == id, "the block loaded is another one");
    // A reader checks the rebuilt data only within a block's size.
    if (header.blockSize <= kBlockSize) {
        block.CheckCrc(env.zeros.data());
    }

    // A save never writes over a stored block: the loaded one makes way.
    object->Remove();
    Expect(block.SaveBlockMd(env.info) == ENGINE_STATUS_SUCCESS, "a loaded block does not save");
    static Block reloaded;
    reloaded.Reset();
    Expect(reloaded.LoadBlockMd(id, env.info) == ENGINE_STATUS_SUCCESS, "a saved block does not load");
    // The CRCs are those of the save, which wrote what was loaded.
    Expect(Same(block, reloaded), "a block comes back otherwise from a save and a load");
    return 0;
}
