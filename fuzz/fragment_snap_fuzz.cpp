// Fuzzes the read side's opening of a snap file (the road of dvkOpenImage)
// and the element reads of the maps it finds: the input is the image's
// ".snap" file. The image is opened under the layout its header names, so
// that the element reads are reached.
#include "block_map_buffer_pool.h"
#include "fragment_snap.h"
#include "fuzz_repository.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>

namespace {

// Small buffers, so that maps span several fragments and buffers are taken
// over by other fragments.
constexpr uint32_t kBufferKB = 1;
constexpr uint32_t kBuffers = 4;
constexpr uint32_t kBulkCount = 40;

void ReadElements(FragmentSnap& snap)
{
    std::list<DiskInfo> disks;
    snap.GetDisksInfo(disks);
    for (const DiskInfo& disk : disks) {
        const uint64_t blocks = disk.m_numBlock;
        for (const uint64_t block : {uint64_t{0}, blocks / 2, blocks - 1, blocks}) {
            BlockElement element;
            snap.GetBlockElement(disk.m_id, block, element);
        }
        BlockMetaInfo attributes[kBulkCount];
        char elements[kBulkCount * sizeof(BlockElement)];
        uint32_t count = kBulkCount;
        snap.GetBlocksAttributes(disk.m_id, blocks > kBulkCount ? blocks - kBulkCount / 2 : 0, attributes, elements,
                                 count);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const FuzzRepository& repository = FuzzRepository::Get();
    static const bool pooled = BlockMapBufferPool::Instance()->Initialize(kBufferKB, kBuffers);
    (void)pooled;
    FuzzRepository::Put(repository.SnapFile(".snap"), data, size);
    uint16_t layout = 0;
    if (size >= 22) {
        memcpy(&layout, data + 20, sizeof(layout));
    }
    CFragmentSnapForVADOZU snap;
    if (snap.Open(FuzzRepository::SnapId(), repository.Path(), static_cast<BackendType>(layout & 3), "", false,
                  DEFAULT_SNAP) == BACKEND_SUCCESS) {
        ReadElements(snap);
        snap.Close(FILE_CLOSE_STATUS_FINISH);
    }
    return 0;
}
