/*
 * Loads a fragment's run of stored block-map elements from the snap file into a buffer from the
 * process-wide pool on the first read, and copies single elements out of that buffer afterwards.
 * GetBlockElement checks the index and loops over ReadBlockElement, which gets the buffer from
 * LoadBlockMapFragment and reads one element from it. LoadBlockMapFragment runs under m_mutex and
 * either returns the cached buffer or allocates one, reads the run from the backend and finishes
 * the load. When the pool has handed the buffer to another fragment, the read reports
 * kReadExpired, and ReleaseExpiredBufferItem drops it so that the next pass loads the run again.
 * Each failed load step gives its new buffer back to the pool before returning false.
 */
#include "block_map_fragment.h"

#include "backend_ss.h"
#include "block_map_buffer_pool.h"
#include "log_module.h"
#include "log_proxy.h"
#include "timer.h"

#include <utility>

BlockMapFragment::BlockMapFragment(uint64_t beginBlockIndex, uint64_t blockCount, uint32_t backendHandle,
                                   std::shared_ptr<const std::string> snapFilePath, uint32_t elementSize,
                                   size_t fileOffset)
    : m_beginBlockIndex(beginBlockIndex),
      m_blockCount(blockCount),
      m_backendHandle(backendHandle),
      m_snapFilePath(std::move(snapFilePath)),
      m_elementSize(elementSize),
      m_snapfileOffset(fileOffset)
{
}

// The pool answers false when the buffer has meanwhile been taken over, so a buffer that now
// belongs to another fragment stays with that fragment.
BlockMapFragment::~BlockMapFragment()
{
    if (m_spBlockBuffer != nullptr) {
        ReleaseToPool(m_spBlockBuffer);
        m_spBlockBuffer.reset();
    }
}

bool BlockMapFragment::GetBlockElement(uint64_t blockIndex, BlockElement& element)
{
    CLogger::GetInstance().Log(TRACE, __LINE__, *TSP_RequestID.get(), __FILE__, "Get block element. blockIndex:%llu",
                               static_cast<unsigned long long>(blockIndex));
    // The lower bound is checked first so that the subtraction below cannot wrap. With begin 100
    // and count 50, index 149 passes, and index 150 gives 50 >= 50 and is refused.
    if (blockIndex < m_beginBlockIndex) {
        DVK_LOG(ERR, LogModule::kBlockMapFragment) << "The blockIndex[" << blockIndex << "] less than beginning."
                                                   << " beginningIndex:" << m_beginBlockIndex;
        return false;
    }
    if (blockIndex - m_beginBlockIndex >= m_blockCount) {
        DVK_LOG(ERR, LogModule::kBlockMapFragment)
            << "The blockIndex[" << blockIndex << "] beyond range."
            << " beginningIndex:" << m_beginBlockIndex << " blockCount:" << m_blockCount;
        return false;
    }
    // A read that finds its buffer taken over loads the run again; each pass
    // either reads or has had the pool hand this fragment a buffer anew.
    for (;;) {
        std::shared_ptr<BlockMapBufferItem> used;
        const int result = ReadBlockElement(blockIndex, element, used);
        if (result == 0) {
            CLogger::GetInstance().Log(TRACE, __LINE__, *TSP_RequestID.get(), __FILE__,
                                       "Read Block success.beginningIndex:%llu, blockCount:%llu",
                                       static_cast<unsigned long long>(m_beginBlockIndex),
                                       static_cast<unsigned long long>(m_blockCount));
            return true;
        }
        if (result != BlockMapBufferItem::kReadExpired) {
            DVK_LOG(ERR, LogModule::kBlockMapFragment) << "read block element failed."
                                                       << " beginningIndex:" << m_beginBlockIndex
                                                       << ", blockCount:" << m_blockCount << ", ErrorCode: " << result;
            return false;
        }
        DVK_LOG(DEBUG, LogModule::kBlockMapFragment) << "the buffer owner is change";
        // The buffer that was read is passed along so that only that same buffer is dropped, and
        // not one another reader has loaded in the meantime.
        ReleaseExpiredBufferItem(used);
    }
}

int BlockMapFragment::ReadBlockElement(uint64_t blockIndex, BlockElement& element,
                                       std::shared_ptr<BlockMapBufferItem>& used)
{
    if (!LoadBlockMapFragment(used)) {
        DVK_LOG(ERR, LogModule::kBlockMapFragment)
            << "Load block map failed."
            << " beginningIndex:" << m_beginBlockIndex << " blockCount:" << m_blockCount;
        return -1;
    }
    // This is the element's byte offset within the loaded run. For example, index 105 with begin
    // 100 and element size 16 gives 5 × 16 = 80. The load already required count × size to fit in
    // the buffer, so the offset fits in 32 bits.
    const uint32_t offset = static_cast<uint32_t>((blockIndex - m_beginBlockIndex) * m_elementSize);
    // Read may shorten this in/out length when fewer bytes remain in the loaded run.
    uint32_t length = m_elementSize;
    const int result = used->Read(this, offset, reinterpret_cast<char*>(&element), length);
    // kReadExpired is not logged as an error, because GetBlockElement recovers from it by loading
    // again.
    if (result != 0 && result != BlockMapBufferItem::kReadExpired) {
        DVK_LOG(ERR, LogModule::kBlockMapFragment) << "read block element failed. errorcode:" << result;
    }
    return result;
}

bool BlockMapFragment::LoadBlockMapFragment(std::shared_ptr<BlockMapBufferItem>& buffer)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // The cached buffer is returned even if the pool has taken it over since; the Read on it then
    // reports kReadExpired.
    if (m_spBlockBuffer != nullptr) {
        buffer = m_spBlockBuffer;
        DVK_LOG(TRACE, LogModule::kBlockMapFragment) << "BlockMap has been already loaded.";
        return true;
    }
    BlockMapBufferPool* pool = BlockMapBufferPool::Instance();
    if (pool == nullptr) {
        DVK_LOG(ERR, LogModule::kBlockMapFragment) << "BlockMapBufferPool Instance null";
        return false;
    }
    // This may block until a buffer is free or loaded, while m_mutex is held. The lock order is
    // therefore fragment first, then pool.
    std::shared_ptr<BlockMapBufferItem> item = pool->AllocBufferItem(this);
    if (item == nullptr) {
        DVK_LOG(ERR, LogModule::kBlockMapFragment) << "Get block map buffer failed.";
        return false;
    }
    // The product is computed in 64 bits so that it cannot overflow before the comparison. For
    // example, 16-byte elements × 6000 blocks = 96000 bytes, which exceeds an 80 KiB buffer (81920
    // bytes) and is refused.
    const uint64_t length = static_cast<uint64_t>(m_elementSize) * m_blockCount;
    if (length > item->GetBufferLength()) {
        DVK_LOG(ERR, LogModule::kBlockMapFragment)
            << "Blocks metadata length beyond buffer length."
            << ", MetadataLength:" << length << ", BufferLenth:" << item->GetBufferLength();
        ReleaseToPool(item);
        return false;
    }
    BackendSS* backend = BackendSS::GetInstance();
    const TXC::Timer timer;
    size_t readLength = 0;
    const int32_t handle = static_cast<int32_t>(m_backendHandle);
    if (backend == nullptr || backend->ReadNoCache(handle, m_snapFilePath->c_str(), m_snapfileOffset, item->GetData(),
                                                   length, readLength) != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kBlockMapFragment) << "Read no cache data failed.";
        ReleaseToPool(item);
        return false;
    }
    CLogger::GetInstance().Log(DEBUG, __LINE__, *TSP_RequestID.get(), __FILE__,
                               "Read a snap segment. Duration:%llu, m_snapfileOffset:%llu, "
                               "blocksMetadataLength:%llu .",
                               static_cast<unsigned long long>(timer.Duration()),
                               static_cast<unsigned long long>(m_snapfileOffset),
                               static_cast<unsigned long long>(length));
    // A short read would leave the tail of the run unset, so it counts as a failure rather than a
    // partial load.
    if (readLength != length) {
        DVK_LOG(ERR, LogModule::kBlockMapFragment) << "Read data legnth less than metadata length."
                                                   << ", MetadataLength:" << length << ", readedLen:" << readLength;
        ReleaseToPool(item);
        return false;
    }
    // LoadFinish moves the buffer to StatusLoaded, which is required before any Read can succeed.
    if (!item->LoadFinish(static_cast<uint32_t>(length))) {
        DVK_LOG(ERR, LogModule::kBlockMapFragment) << "load buffer failed.";
        ReleaseToPool(item);
        return false;
    }
    // The buffer is cached only after a complete load, so a later call never gets a buffer that is
    // still loading from this fragment.
    m_spBlockBuffer = item;
    buffer = item;
    DVK_LOG(DEBUG, LogModule::kBlockMapFragment) << "BlockMap loaded success.";
    return true;
}

void BlockMapFragment::ReleaseExpiredBufferItem(const std::shared_ptr<BlockMapBufferItem>& expired)
{
    // The release runs under the fragment's mutex: otherwise another reader of
    // this fragment could load it into the very buffer being released (the
    // pool may hand it back to this fragment), and the release would free a
    // buffer in the middle of that load. Lock order stays fragment, then pool.
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_spBlockBuffer == nullptr || m_spBlockBuffer != expired) {
        return;  // another reader has dropped it, or loaded the run again
    }
    if (expired->CheckOwner(this) && expired->CheckLoaded()) {
        return;  // another reader has loaded the run again into the same buffer
    }
    // The pool refuses the release when another fragment now owns the buffer, leaving that buffer
    // with its new owner.
    std::shared_ptr<BlockMapBufferItem> buffer = std::move(m_spBlockBuffer);
    m_spBlockBuffer.reset();
    ReleaseToPool(buffer);
}

void BlockMapFragment::ReleaseToPool(const std::shared_ptr<BlockMapBufferItem>& buffer)
{
    BlockMapBufferPool* pool = BlockMapBufferPool::Instance();
    if (pool != nullptr) {
        // The result is ignored: a refusal means the buffer already belongs to another owner, and
        // nothing is left to undo.
        pool->ReleaseBufferItem(buffer, this);
    }
}
