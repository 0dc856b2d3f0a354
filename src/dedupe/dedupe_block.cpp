#include "dedupe_block.h"

#include "crc32.h"
#include "dedupe_handle_info.h"
#include "dedupe_log.h"
#include "dedupe_params.h"
#include "log_proxy.h"
#include "securec.h"
#include "task_err_message.h"

#include <boost/logic/tribool.hpp>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

namespace Dedupe {

namespace {

// Every array allocated without throwing, zero-filled.
template <class T>
std::unique_ptr<T[]> NewArray(uint32_t count)
{
    return std::unique_ptr<T[]>(new (std::nothrow) T[count]());
}

// Copies `size` bytes to `out` + `pos`, where `outSize` bytes lie, and
// advances `pos`. Callers have sized `out` for all they put.
void Put(char* out, size_t outSize, size_t& pos, const void* src, size_t size)
{
    if (size != 0 && memcpy_s(out + pos, outSize - pos, src, size) != BC_EOK) {
        DVK_LOG(ERR, kModule) << "memcpy_s failed";
    }
    pos += size;
}

// Copies `count` stored entries from `in` + `pos` into `dst`, which holds
// `capacity` entries, zeroes the rest and advances `pos`.
template <class T>
void Take(T* dst, uint32_t capacity, const char* in, size_t& pos, uint32_t count, const BlockId& id)
{
    const size_t size = sizeof(T) * size_t{count};
    if (size != 0 && memcpy_s(dst, sizeof(T) * size_t{capacity}, in + pos, size) != BC_EOK) {
        DVK_LOG(ERR, kModule) << "memcpy_s failed " << id;
    }
    std::fill(dst + count, dst + capacity, T());
    pos += size;
}

// The CRC-32 of the header after its own checksum.
uint32_t HeaderCrc(const BlockHeader& header)
{
    return TXC::Crc32(reinterpret_cast<const char*>(&header) + BlockHeader::kCrcStart,
                      sizeof(header) - BlockHeader::kCrcStart);
}

// The block's object in the blocks store, or with `suffix` the object of
// that name beside it; empty (logged) when the store gives none.
TXC::SharedStorageObj BlockObject(HandleInfo& info, const BlockId& id, const char* suffix = "")
{
    TXC::SharedStorageObj object;
    if (info.blockOBM != nullptr) {
        object = info.blockOBM->Get(id.ToString() + suffix, 0);
    }
    if (!object) {
        DVK_LOG(ERR, kModule) << " no block object, blockId= " << id;
    }
    return object;
}

// Whether the arrays `header` describes fit those of `capacity`: they decide
// how many bytes are read and copied.
bool CapacitiesFit(const BlockHeader& header, const BlockHeader& capacity)
{
    return header.nContainers <= capacity.nContainers && header.nIndexHs <= capacity.nIndexHs &&
           header.nSegmentMD <= capacity.nSegmentMD;
}

// Whether the counts in use lie within the header's own capacities. Every
// reader walks the segment records and the container slots up to them, so
// neither may be negative.
bool CountsInUseFit(const BlockHeader& header)
{
    return header.segmentIndex >= 0 && static_cast<uint32_t>(header.segmentIndex) <= header.nSegmentMD &&
           header.containerIdsIndex >= 0 && static_cast<uint32_t>(header.containerIdsIndex) <= header.nContainers;
}

// The bytes of the whole object that begins with the `headBytes` bytes at
// `head`, as far as they tell: a header, and the arrays that a header as a
// save writes it (its checksum holds, its counts fit) counts for.
size_t DeclaredSize(const char* head, size_t headBytes)
{
    if (headBytes < kBlockHeaderSize) {
        return kBlockHeaderSize;
    }
    BlockHeader header;
    std::memcpy(&header, head, kBlockHeaderSize);
    if (HeaderCrc(header) != header.headerCrc || !CountsInUseFit(header)) {
        return kBlockHeaderSize;
    }
    return BlockObjectSize(header.nContainers, header.nIndexHs, static_cast<uint32_t>(header.segmentIndex));
}

// Whether the store says that `object` holds fewer than `bytes` bytes. A
// short read is no such answer: it may be a failed one.
bool ShorterThan(TXC::StorageObj& object, size_t bytes)
{
    uintmax_t size = 0;
    return object.FileSize(size) && size < bytes;
}

// Whether `object`, which exists, is what a write cut short left under a
// block's name: it ends before the bytes its start declares. A block damaged
// otherwise is none: its references stay counted.
bool CutShort(TXC::StorageObj& object)
{
    char head[kBlockHeaderSize];
    bool useVpp = false;
    const size_t headBytes = object.Read(head, sizeof(head), useVpp);
    return ShorterThan(object, DeclaredSize(head, headBytes));
}

// Gives `written`, whole and synced under its temporary name, the block's
// name, and makes that name durable. The name may hold what a write cut
// short left, which gives way; a block never does.
bool PutInPlace(HandleInfo& info, TXC::StorageObj& written, const BlockId& id)
{
    const std::string name = id.ToString();
    if (!written.Rename(name)) {
        if (!RemoveBlockLeftover(info, id)) {
            DVK_LOG(ERR, kModule) << " Rename failed, id=" << id;
            return false;
        }
        // The containers still count the references of the write that left
        // it, which no block names now: the next open counts them again.
        info.recountNeeded = true;
        if (!written.Rename(name)) {
            DVK_LOG(ERR, kModule) << " Rename failed, id=" << id;
            return false;
        }
    }
    if (!written.SyncName()) {
        DVK_LOG(ERR, kModule) << " Sync of the name failed, id=" << id;
        return false;
    }
    return true;
}

// Checks the `bytesRead` bytes read of the object stored under `blockId`
// and takes its header into `stored`: whole, its CRCs right, its counts
// within the `capacity` of the block that takes it over, and its own.
EngineRetCode CheckStored(const char* buffer, size_t bytesRead, const BlockHeader& capacity, const BlockId& blockId,
                          BlockHeader& stored)
{
    if (bytesRead < kBlockHeaderSize) {
        DVK_LOG(ERR, kModule) << " Read header failed. key=" << blockId;
        SetTaskErrDetail(kIoError);
        return DEDUPE_IO_ERROR;
    }
    std::memcpy(&stored, buffer, kBlockHeaderSize);
    if (HeaderCrc(stored) != stored.headerCrc) {
        DVK_LOG(ERR, kModule) << "Header crc check failed. key=" << blockId;
        SetTaskErrDetail(kCrcMismatch);
        return DEDUPE_CRC_ERROR;
    }
    // The counts decide what is copied. An object written with larger
    // capacities may be sound, but cannot be taken over by this block.
    if (!CapacitiesFit(stored, capacity)) {
        DVK_LOG(ERR, kModule) << " " << capacity.nContainers << "<" << stored.nContainers << "? " << capacity.nIndexHs
                              << "<" << stored.nIndexHs << "? " << capacity.nSegmentMD << "<" << stored.nSegmentMD
                              << "?";
        return DEDUPE_GENERAL_ERROR;
    }
    // Counts in use that contradict the object's own capacities: damaged.
    if (!CountsInUseFit(stored)) {
        DVK_LOG(ERR, kModule) << " counts out of range, segmentIndex=" << stored.segmentIndex
                              << ", containerIdsIndex=" << stored.containerIdsIndex << ", key=" << blockId;
        SetTaskErrDetail(kIoError);
        return DEDUPE_IO_ERROR;
    }
    const uint32_t nSegments = static_cast<uint32_t>(stored.segmentIndex);
    const size_t arraysSize = BlockArraysSize(stored.nContainers, stored.nIndexHs, nSegments);
    if (bytesRead < kBlockHeaderSize + arraysSize) {
        DVK_LOG(ERR, kModule) << " Read metadata failed. readSize=" << bytesRead
                              << ", expected=" << kBlockHeaderSize + arraysSize << ", key=" << blockId;
        SetTaskErrDetail(kIoError);
        return DEDUPE_IO_ERROR;
    }
    if (TXC::Crc32(buffer + kBlockHeaderSize, arraysSize) != stored.metadataCrc) {
        DVK_LOG(ERR, kModule) << "Metadata crc check failed. size=" << sizeof(SegmentMD) * size_t{nSegments}
                              << ", key=" << blockId;
        SetTaskErrDetail(kCrcMismatch);
        return DEDUPE_CRC_ERROR;
    }
    // An object stored under another block's name would have a delete
    // remove that block's index entries and references.
    if (stored.id != blockId) {
        DVK_LOG(ERR, kModule) << " object of block " << stored.id << " stored as block " << blockId;
        SetTaskErrDetail(kIoError);
        return DEDUPE_IO_ERROR;
    }
    return ENGINE_STATUS_SUCCESS;
}

}  // namespace

Block::Block() : Block(DedupeParams::GetInstance()) {}

Block::Block(const DedupeParams* params)
{
    if (params != nullptr) {
        m_header.nContainers = params->maxContainersPerBlock;
        m_header.nIndexHs = params->numberOfHsPerBlock;
        m_header.nSegmentMD = params->maxNumSegmentsPerBlock;
        m_pContainerIds = NewArray<uint64_t>(m_header.nContainers);
        m_pSizeInContainers = NewArray<uint32_t>(m_header.nContainers);
        m_pIndexHs = NewArray<uint64_t>(m_header.nIndexHs);
        m_pSegmentMds = NewZeroedPages<SegmentMD>(m_header.nSegmentMD);
    }
    if (!Allocated()) {
        DVK_LOG(ERR, kModule) << " Alocation failed!"
                              << ", m_pContainerIds=" << reinterpret_cast<uintptr_t>(m_pContainerIds.get())
                              << ", m_pSizeInContainers=" << reinterpret_cast<uintptr_t>(m_pSizeInContainers.get())
                              << ", m_pIndexHs=" << reinterpret_cast<uintptr_t>(m_pIndexHs.get())
                              << ", m_pSegmentMds=" << reinterpret_cast<uintptr_t>(m_pSegmentMds.get());
        // A block without arrays has no room at all.
        m_pContainerIds.reset();
        m_pSizeInContainers.reset();
        m_pIndexHs.reset();
        m_pSegmentMds.reset();
        m_header = BlockHeader();
        return;
    }
    Reset();
}

bool Block::Allocated() const
{
    return m_pContainerIds && m_pSizeInContainers && m_pIndexHs && m_pSegmentMds;
}

void Block::Reset()
{
    std::fill(m_pContainerIds.get(), m_pContainerIds.get() + m_header.nContainers, uint64_t{0});
    std::fill(m_pSizeInContainers.get(), m_pSizeInContainers.get() + m_header.nContainers, uint32_t{0});
    std::fill(m_pIndexHs.get(), m_pIndexHs.get() + m_header.nIndexHs, uint64_t{0});
    BlockHeader cleared;
    cleared.nContainers = m_header.nContainers;
    cleared.nIndexHs = m_header.nIndexHs;
    cleared.nSegmentMD = m_header.nSegmentMD;
    m_header = cleared;
}

void Block::SetName(const std::string& name)
{
    // The whole field is stored and covered by the header CRC: no bytes of an
    // earlier name may stay behind the terminator.
    std::fill(std::begin(m_header.blockName), std::end(m_header.blockName), '\0');
    const char* text = name.c_str();
    const size_t length = std::min(std::strlen(text), BlockHeader::kNameSize - 1);
    if (strncpy_s(m_header.blockName, sizeof(m_header.blockName), text, length) != BC_EOK) {
        DVK_LOG(ERR, kModule) << "strncpy_s failed";
    }
}

EngineRetCode Block::SaveBlockMd(HandleInfo& info)
{
    if (!Allocated()) {
        return ENGINE_STATUS_ALLOC_FAILED;
    }
    if (!CountsInUseFit(m_header)) {
        DVK_LOG(ERR, kModule) << " counts out of range, segmentIndex=" << m_header.segmentIndex
                              << ", containerIdsIndex=" << m_header.containerIdsIndex;
        return DEDUPE_GENERAL_ERROR;
    }
    const uint32_t nContainers = m_header.nContainers;
    const uint32_t nIndexHs = m_header.nIndexHs;
    const uint32_t nSegments = static_cast<uint32_t>(m_header.segmentIndex);
    OpLogWriteBlock(m_header.id, m_pContainerIds.get(), nContainers);

    const size_t size = BlockObjectSize(nContainers, nIndexHs, nSegments);
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
    if (!buffer) {
        return ENGINE_STATUS_ALLOC_FAILED;
    }
    // The arrays first, so that their checksum is in the header before the
    // header's own is taken.
    size_t pos = kBlockHeaderSize;
    Put(buffer.get(), size, pos, m_pContainerIds.get(), sizeof(uint64_t) * size_t{nContainers});
    Put(buffer.get(), size, pos, m_pSizeInContainers.get(), sizeof(uint32_t) * size_t{nContainers});
    Put(buffer.get(), size, pos, m_pIndexHs.get(), sizeof(uint64_t) * size_t{nIndexHs});
    Put(buffer.get(), size, pos, m_pSegmentMds.get(), sizeof(SegmentMD) * size_t{nSegments});
    m_header.metadataCrc = TXC::Crc32(buffer.get() + kBlockHeaderSize, size - kBlockHeaderSize);
    m_header.headerCrc = HeaderCrc(m_header);
    pos = 0;
    Put(buffer.get(), size, pos, &m_header, kBlockHeaderSize);

    // Written aside and put in place whole: a crash leaves the block's name
    // as it was, and once the name is synced the block survives one.
    const TimePoint start;
    size_t written = 0;
    bool placed = false;
    const TXC::SharedStorageObj object = BlockObject(info, m_header.id, kBlockTemporarySuffix);
    if (object) {
        bool useVpp = false;
        written = object->Write(buffer.get(), size, useVpp);
        placed = written == size && PutInPlace(info, *object, m_header.id);
    }
    const TimePoint end;
    info.stats.AddGuiWrite(start, end, written);
    if (written != size) {
        DVK_LOG(ERR, kModule) << " Write Error writtenBytes=" << written << ",bSize=" << size;
    }
    if (!placed) {
        // Under whichever name it got: a failed save leaves no object of its own.
        if (object) {
            object->Remove();
        }
        return DEDUPE_IO_ERROR;
    }
    return ENGINE_STATUS_SUCCESS;
}

EngineRetCode Block::LoadBlockMd(const BlockId& blockId, HandleInfo& info, bool* cutShort)
{
    if (cutShort != nullptr) {
        *cutShort = false;
    }
    if (!Allocated()) {
        return DEDUPE_ALLOC_FAILED;
    }
    // One read of the largest object this block can hold.
    const size_t capacity = BlockObjectSize(m_header.nContainers, m_header.nIndexHs, m_header.nSegmentMD);
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[capacity]);
    if (!buffer) {
        return DEDUPE_ALLOC_FAILED;
    }
    const TimePoint start;
    const TXC::SharedStorageObj object = BlockObject(info, blockId);
    if (!object) {
        SetTaskErrDetail(kIoError);
        return DEDUPE_IO_ERROR;
    }
    // Only a store that says so makes a block absent: one that could not
    // tell leaves it unread, as a failed read does.
    const boost::logic::tribool exists = object->FileExists(true);
    if (boost::logic::indeterminate(exists)) {
        DVK_LOG(ERR, kModule) << " blockMDfile existence unknown, blockId= " << blockId;
        SetTaskErrDetail(kIoError);
        return DEDUPE_IO_ERROR;
    }
    if (!static_cast<bool>(exists)) {
        DVK_LOG(ERR, kModule) << "blockMDfile not exit,blockId= " << blockId;
        return DEDUPE_NOT_FOUND;
    }
    bool useVpp = false;
    const size_t bytesRead = object->Read(buffer.get(), capacity, useVpp);
    const TimePoint end;
    info.stats.AddGuiRead(start, end, bytesRead);
    const size_t declared = DeclaredSize(buffer.get(), bytesRead);
    if (bytesRead < declared && ShorterThan(*object, declared)) {
        DVK_LOG(WARN, kModule) << " blockMDfile cut short by an interrupted write, counts as none, blockId= "
                               << blockId;
        if (cutShort != nullptr) {
            *cutShort = true;
        }
        return DEDUPE_NOT_FOUND;
    }

    BlockHeader stored;
    const EngineRetCode checked = CheckStored(buffer.get(), bytesRead, m_header, blockId, stored);
    if (checked != ENGINE_STATUS_SUCCESS) {
        return checked;
    }
    const uint32_t nSegments = static_cast<uint32_t>(stored.segmentIndex);
    size_t pos = kBlockHeaderSize;
    Take(m_pContainerIds.get(), m_header.nContainers, buffer.get(), pos, stored.nContainers, blockId);
    Take(m_pSizeInContainers.get(), m_header.nContainers, buffer.get(), pos, stored.nContainers, blockId);
    Take(m_pIndexHs.get(), m_header.nIndexHs, buffer.get(), pos, stored.nIndexHs, blockId);
    if (nSegments != 0 && memcpy_s(m_pSegmentMds.get(), sizeof(SegmentMD) * size_t{m_header.nSegmentMD},
                                   buffer.get() + pos, sizeof(SegmentMD) * size_t{nSegments}) != BC_EOK) {
        DVK_LOG(ERR, kModule) << "memcpy_s failed " << blockId;
    }
    stored.nContainers = m_header.nContainers;
    stored.nIndexHs = m_header.nIndexHs;
    stored.nSegmentMD = m_header.nSegmentMD;
    // Readers take the name as a C string.
    stored.blockName[BlockHeader::kNameSize - 1] = '\0';
    m_header = stored;
    return ENGINE_STATUS_SUCCESS;
}

EngineRetCode Block::CheckCrc(const void* buffer) const
{
    const uint32_t found = TXC::Crc32(buffer, m_header.blockSize);
    if (found != m_header.blockCrc) {
        DVK_LOG(ERR, kModule) << "crc check failed expected " << m_header.blockCrc << ", found " << found;
        return DEDUPE_CRC_ERROR;
    }
    return ENGINE_STATUS_SUCCESS;
}

bool BlockExist(HandleInfo& info, const BlockId& id)
{
    const TXC::SharedStorageObj object = BlockObject(info, id);
    if (!object) {
        return true;
    }
    const boost::logic::tribool exists = object->FileExists(false);
    if (boost::logic::indeterminate(exists)) {
        return true;
    }
    return static_cast<bool>(exists) && !CutShort(*object);
}

bool RemoveBlockLeftover(HandleInfo& info, const BlockId& id)
{
    const TXC::SharedStorageObj object = BlockObject(info, id);
    if (!object || !static_cast<bool>(object->FileExists(true)) || !CutShort(*object)) {
        return false;
    }
    DVK_LOG(WARN, kModule) << " removing what an interrupted write left, blockId= " << id;
    if (!object->Remove()) {
        DVK_LOG(ERR, kModule) << " Remove failed, id=" << id;
        return false;
    }
    return true;
}

bool IsTemporaryBlockName(const std::string& name)
{
    std::string stem;
    BlockId id;
    return StemBefore(name, kBlockTemporarySuffix, stem) && id.FromString(stem);
}

EngineRetCode DeleteBlock(HandleInfo& info, const BlockId& id)
{
    OpLogDeleteBlock(id);
    const TXC::SharedStorageObj object = BlockObject(info, id);
    if (!object || !object->Remove()) {
        DVK_LOG(ERR, kModule) << " Remove failed, id=" << id;
        return DEDUPE_GENERAL_ERROR;
    }
    // The caller takes the block's references back next: a block that a
    // crash brought back after that would hold references no count has, and
    // a second delete of it would free segments that other blocks use.
    if (!object->SyncName()) {
        // The block may be gone while its references stay counted: the next
        // open recounts them.
        info.recountNeeded = true;
        DVK_LOG(ERR, kModule) << " Sync of the removal failed, id=" << id;
        return DEDUPE_GENERAL_ERROR;
    }
    return ENGINE_STATUS_SUCCESS;
}

}  // namespace Dedupe
