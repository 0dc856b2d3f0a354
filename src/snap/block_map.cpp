/*
 * BlockMap holds, for one disk, a shared array of per-block elements: snap id, CRC, stored size,
 * snap index, bucket and part sizes. AllocBlockMap builds a bounds-checked map and seeds it from a
 * previous map. The Update setters go through ElementAt and return -1 for an index out of range,
 * while the getters index the array directly and rely on the caller's bounds. Save writes the
 * block count, the disk id, and then the elements encoded at the version's width; Load reads them
 * back in that order and checks the count against the bytes left before it allocates anything.
 */
#include "block_map.h"

#include "backend_ss.h"
#include "log_module.h"
#include "log_proxy.h"
#include "nothrow_array.h"
#include "snap_def.h"
#include "task_err_message.h"

#include <boost/uuid/uuid_io.hpp>

#include <algorithm>

// Leaves the element array null; only AllocBlockMap and Load fill it.
BlockMap::BlockMap(uint64_t nBlocks, boost::uuids::uuid diskId) : m_nBlocks(nBlocks), m_diskId(diskId) {}

std::unique_ptr<BlockMap> BlockMap::AllocBlockMap(uint64_t nBlocks, boost::uuids::uuid diskId,
                                                  const BlockMap* prevBlockMap)
{
    // A count of zero, or one above kMaxBlocksPerDisk, gives null before any allocation is made.
    if (nBlocks == 0) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "nBlocks is 0";
        return nullptr;
    }
    if (nBlocks > kMaxBlocksPerDisk) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "m_nBlocks( " << nBlocks << ") overflowed.";
        return nullptr;
    }
    std::unique_ptr<BlockMap> map(new (std::nothrow) BlockMap(nBlocks, diskId));
    if (map == nullptr) {
        return nullptr;
    }
    map->m_pBlockElements = NewSharedArray<BlockElement>(nBlocks);
    // On this early return the half-built map is freed by its unique_ptr.
    if (map->m_pBlockElements == nullptr) {
        return nullptr;
    }
    map->Init(prevBlockMap);
    return map;
}

void BlockMap::Init(const BlockMap* prevBlockMap)
{
    if (m_pBlockElements == nullptr) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "Error, m_pBlockElements is NULL!";
        return;
    }
    const BlockElement* prev = prevBlockMap != nullptr ? prevBlockMap->m_pBlockElements.get() : nullptr;
    const uint64_t prevCount = prev != nullptr ? prevBlockMap->m_nBlocks : 0;
    // Only the overlap is copied. For example, a new map of 10 blocks seeded from a previous map
    // of 6 copies indices 0 to 5 and leaves 6 to 9 default-constructed, while a previous map of 12
    // gives only indices 0 to 9.
    const uint64_t copied = std::min(m_nBlocks, prevCount);
    for (uint64_t i = 0; i < m_nBlocks; ++i) {
        BlockElement element;
        if (i < copied) {
            element = prev[i];
            // Each copied element has its reserve bytes zeroed, so nothing reserved is carried
            // over from the previous map.
            std::fill(std::begin(element.reserve), std::end(element.reserve), 0);
        }
        m_pBlockElements[i] = element;
    }
}

size_t BlockMap::GetElementSize(uint8_t version)
{
    return SnapElementSize(version);
}

BlockElement* BlockMap::ElementAt(uint64_t index) const
{
    // Returns null both when the array is missing and when `index` is m_nBlocks or more; every
    // Update method relies on this check.
    return m_pBlockElements != nullptr && index < m_nBlocks ? &m_pBlockElements[index] : nullptr;
}

boost::uuids::uuid BlockMap::GetBlockSnap(uint64_t index) const
{
    // The getters do no bounds check; the caller must keep `index` below m_nBlocks.
    return m_pBlockElements[index].m_BlockName;
}

boost::uuids::uuid BlockMap::GetBlockSnapAndCrc(uint64_t index, uint32_t& crc32Checksum) const
{
    crc32Checksum = m_pBlockElements[index].m_BlockCRC32;
    return m_pBlockElements[index].m_BlockName;
}

uint32_t BlockMap::GetBlockSize(uint64_t index) const
{
    return m_pBlockElements[index].m_saveSize;
}

uint32_t BlockMap::GetBlockSnapIndex(uint64_t index) const
{
    return m_pBlockElements[index].m_snapIndex;
}

uint8_t BlockMap::GetBlockBucketNum(uint64_t index) const
{
    return m_pBlockElements[index].m_bucketIdx;
}

void BlockMap::GetBlockPartSize(uint64_t index, uint32_t& part0, uint32_t& part1, uint32_t& part2) const
{
    const BlockElement& element = m_pBlockElements[index];
    part0 = element.m_blockPart0Size;
    part1 = element.m_blockPart1Size;
    part2 = element.m_blockPart2Size;
}

bool BlockMap::IsZeroBlock(uint64_t index) const
{
    // A zero block is recognised only by its name being ZeroBlockSnapId.
    return m_pBlockElements[index].m_BlockName == ZeroBlockSnapId();
}

bool BlockMap::IsNilBlock(uint64_t index) const
{
    return m_pBlockElements[index].m_BlockName.is_nil();
}

int BlockMap::UpdateBlock(uint64_t index, boost::uuids::uuid snapId, uint32_t crc32Checksum,
                          boost::uuids::uuid& prevSnapId, bool isZeroBlock)
{
    BlockElement* element = ElementAt(index);
    if (element == nullptr) {
        return -1;
    }
    // A zero block is reported to the caller as the nil id rather than the zero-block id; any
    // other block reports its old name.
    if (element->m_BlockName == ZeroBlockSnapId()) {
        DVK_LOG(DEBUG, LogModule::kSnapStore) << "The block of prevsnap is a zero block";
        prevSnapId = boost::uuids::uuid{};
    } else {
        prevSnapId = element->m_BlockName;
    }
    // When `isZeroBlock` is true, `snapId` is ignored.
    element->m_BlockName = isZeroBlock ? ZeroBlockSnapId() : snapId;
    element->m_BlockCRC32 = crc32Checksum;
    // The property is only ever set to 1 here, never cleared.
    if (m_hasDek) {
        element->m_snapProperty = 1;
    }
    return 0;
}

int BlockMap::UpdateBlockName(uint64_t index, boost::uuids::uuid snapId)
{
    BlockElement* element = ElementAt(index);
    if (element == nullptr) {
        return -1;
    }
    element->m_BlockName = snapId;
    return 0;
}

int BlockMap::UpdateBlockCRC(uint64_t index, uint32_t blockCrcChecksum)
{
    BlockElement* element = ElementAt(index);
    if (element == nullptr) {
        return -1;
    }
    element->m_BlockCRC32 = blockCrcChecksum;
    return 0;
}

int BlockMap::UpdataBlockBucketIdx(uint64_t index, uint8_t bucketIdx)
{
    BlockElement* element = ElementAt(index);
    if (element == nullptr) {
        return -1;
    }
    element->m_bucketIdx = bucketIdx;
    return 0;
}

int BlockMap::UpdateBlockSize(uint64_t index, uint32_t realsize)
{
    BlockElement* element = ElementAt(index);
    if (element == nullptr) {
        return -1;
    }
    element->m_saveSize = realsize;
    return 0;
}

int BlockMap::UpdateBlockSnapIndex(uint64_t index, uint32_t snapIndex)
{
    // The log line comes before the bounds check, so out-of-range attempts are logged as well.
    DVK_LOG(DEBUG, "BlockMap") << "blockIndex:" << index << ",snapIndex:" << snapIndex;
    BlockElement* element = ElementAt(index);
    if (element == nullptr) {
        return -1;
    }
    element->m_snapIndex = snapIndex;
    return 0;
}

int BlockMap::UpdataBlockPartSize(uint64_t index, uint32_t part0, uint32_t part1, uint32_t part2)
{
    BlockElement* element = ElementAt(index);
    if (element == nullptr) {
        return -1;
    }
    element->m_blockPart0Size = part0;
    element->m_blockPart1Size = part1;
    element->m_blockPart2Size = part2;
    return 0;
}

void BlockMap::PrintBlockElemnets() const
{
    // The whole loop is skipped unless TRACE is enabled, which spares the per-block formatting.
    if (m_pBlockElements == nullptr || !CLogger::GetInstance().IsEnabled(TRACE)) {
        return;
    }
    for (uint64_t i = 0; i < m_nBlocks; ++i) {
        const BlockElement& element = m_pBlockElements[i];
        DVK_LOG(TRACE, LogModule::kSnapStore)
            << " index: " << i << " ,blockName: " << element.m_BlockName
            << " ,bucketIdx: " << static_cast<unsigned>(element.m_bucketIdx) << " ,blocSize: " << element.m_saveSize
            << " ,snapIndex: " << element.m_snapIndex;
    }
}

void BlockMap::TraceWrittenElements(uint8_t version, const char* module) const
{
    if (m_pBlockElements == nullptr || !CLogger::GetInstance().IsEnabled(TRACE)) {
        return;
    }
    for (uint64_t i = 0; i < m_nBlocks; ++i) {
        // Versions below 2 log no saved size.
        if (version < 2) {
            DVK_LOG(TRACE, module) << " Write-blocksnapID: " << m_pBlockElements[i].m_BlockName
                                   << " Write-size: this version no savedSize Write-blockId: " << i;
        } else {
            DVK_LOG(TRACE, module) << " Write-blocksnapID: " << m_pBlockElements[i].m_BlockName
                                   << " Write-size: " << m_pBlockElements[i].m_saveSize << " Write-blockId: " << i;
        }
    }
}

SnapStoreRetCode BlockMap::Save(int32_t handle, uint32_t MDHandle, uint8_t version) const
{
    BackendSS* backend = BackendSS::GetInstance();
    // The on-file order is the 64-bit count, then the disk id, then the elements. Load reads these
    // in the same order.
    BackEndRetCode rc = backend->WriteMDObject(handle, &m_nBlocks, sizeof(m_nBlocks), 1, MDHandle);
    if (rc == BACKEND_SUCCESS) {
        rc = backend->WriteMDObject(handle, &m_diskId, sizeof(m_diskId), 1, MDHandle);
    }
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "WriteMDObject failed";
        return BackEndToSnapStoreRetCode(rc);
    }
    // By the time this check runs, the count and the disk id have already been written for any
    // version.
    if (version > kMaxSnapVersion) {
        DVK_LOG(ERR, LogModule::kSnapStore)
            << "WriteMDObject failed, do not support version " << static_cast<unsigned>(version);
        DVK_LOG(ERR, LogModule::kSnapStore) << "WriteMDObject failed";
        return FAILURE;
    }
    // A null array is allowed only when there are no blocks.
    if (m_pBlockElements == nullptr && m_nBlocks != 0) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "Error, m_pBlockElements is NULL!";
        return FAILURE;
    }
    const size_t width = GetElementSize(version);
    std::unique_ptr<uint8_t[]> encoded = NewUniqueArray<uint8_t>(m_nBlocks * width);
    if (encoded == nullptr) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "spElements new faild";
        return NOT_ENOUGH_MEM;
    }
    EncodeBlockElements(m_pBlockElements.get(), m_nBlocks, version, encoded.get());
    TraceWrittenElements(version, LogModule::kSnapStore);
    // Writes m_nBlocks items, each `width` bytes wide.
    rc = backend->WriteMDObject(handle, encoded.get(), width, m_nBlocks, MDHandle);
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "WriteMDObject failed";
        return BackEndToSnapStoreRetCode(rc);
    }
    DVK_LOG(DEBUG, LogModule::kSnapStore) << "CRC sizeof(BlockElement): " << width << ", m_nBlocks: " << m_nBlocks;
    return SUCCESS;
}

SnapStoreRetCode BlockMap::Load(int32_t handle, uint32_t MDHandle, uint8_t readSnapVersion, uint8_t elementsize,
                                uint64_t& bytesLeft)
{
    BackendSS* backend = BackendSS::GetInstance();
    DiskHeadInfo head;
    size_t nRead = 0;
    BackEndRetCode rc = backend->ReadMDObject(handle, &head.blockCounts, sizeof(head.blockCounts), 1, MDHandle, nRead);
    if (rc == BACKEND_SUCCESS) {
        // m_nBlocks takes the file's count here, before any check on it.
        m_nBlocks = head.blockCounts;
        DVK_LOG(DEBUG, LogModule::kSnapStore) << "ReadMDObject-m_nBlocks: " << m_nBlocks;
        rc = backend->ReadMDObject(handle, &head.diskUUID, sizeof(head.diskUUID), 1, MDHandle, nRead);
    }
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "ReadMDObject failed";
        return BackEndToSnapStoreRetCode(rc);
    }
    m_diskId = head.diskUUID;
    DVK_LOG(DEBUG, LogModule::kSnapStore) << "ReadMDObject-m_diskId: " << m_diskId;
    // The subtraction is clamped, so a small `bytesLeft` becomes 0 instead of wrapping around.
    bytesLeft -= std::min<uint64_t>(bytesLeft, sizeof(head));

    if (m_nBlocks > kMaxBlocksPerDisk) {
        SetTaskErrDetail("block overflowed");
        DVK_LOG(ERR, LogModule::kSnapStore) << "m_nBlocks( " << m_nBlocks << ") overflowed.";
        return FAILURE;
    }
    // A corrupt count must not allocate memory the file cannot fill.
    const size_t width = SnapElementWidthOnFile(readSnapVersion, elementsize);
    // For example, 1000 elements of 64 bytes need 64000 bytes; if only 50000 bytes are left, the
    // load returns EOF_REACHED without allocating.
    if (m_nBlocks * width > bytesLeft) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "ReadMDObject failed, " << m_nBlocks << " elements of " << width
                                            << " bytes exceed the " << bytesLeft << " bytes left in the file";
        return EOF_REACHED;
    }
    std::shared_ptr<BlockElement[]> elements = NewSharedArray<BlockElement>(m_nBlocks);
    if (elements == nullptr) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "m_pBlockElements new faild";
        return NOT_ENOUGH_MEM;
    }
    // From here on, the map holds the new array. A later failure leaves it with the file's count
    // and disk id and with elements that were never filled.
    m_pBlockElements = elements;
    DVK_LOG(DEBUG, LogModule::kSnapStore)
        << " BlockElementSize-is: " << sizeof(BlockElement) << " ElementSize-is: " << static_cast<unsigned>(elementsize)
        << " readSnapVersion: " << static_cast<unsigned>(readSnapVersion);

    std::unique_ptr<uint8_t[]> raw = NewUniqueArray<uint8_t>(m_nBlocks * width);
    if (raw == nullptr) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "ReadMDObject failed NOT_ENOUGH_MEM";
        return NOT_ENOUGH_MEM;
    }
    // With no blocks the read is skipped, and `rc` keeps the success from the header reads.
    if (m_nBlocks != 0) {
        rc = backend->ReadMDObject(handle, raw.get(), width, m_nBlocks, MDHandle, nRead);
    }
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "ReadMDObject failed";
        return BackEndToSnapStoreRetCode(rc);
    }
    // This cannot wrap, because the check above guarantees the element bytes fit within
    // `bytesLeft`.
    bytesLeft -= m_nBlocks * width;
    // Converts each element from its on-file width into BlockElement.
    DecodeBlockElements(raw.get(), m_nBlocks, width, m_pBlockElements.get());
    if (CLogger::GetInstance().IsEnabled(TRACE)) {
        for (uint64_t i = 0; i < m_nBlocks; ++i) {
            const BlockElement& element = m_pBlockElements[i];
            DVK_LOG(TRACE, LogModule::kSnapStore)
                << "i: nElemsRead: " << i << ", blockname " << element.m_BlockName << ", blocksize "
                << element.m_saveSize << ", snapIndex " << element.m_snapIndex;
        }
    }
    return SUCCESS;
}

const BlockMap* FindBlockIn(const DisksMap& maps, boost::uuids::uuid diskId, uint64_t blockId)
{
    const auto it = maps.find(diskId);
    // Gives null for an unknown disk, an empty entry, or a `blockId` at or past that map's block
    // count.
    if (it == maps.end() || !it->second || blockId >= it->second->_GetNBlocks()) {
        return nullptr;
    }
    return it->second.get();
}
