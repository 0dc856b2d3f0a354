// The container's life outside its segment operations: construction, id,
// and saving, loading and checking its two objects.
#include "dedupe_container.h"

#include "crc32.h"
#include "dedupe_log.h"
#include "dedupe_params.h"
#include "log_proxy.h"
#include "persistent_fs_obj.h"
#include "securec.h"
#include "system_util.h"
#include "task_err_message.h"
#include "timer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace Dedupe {

namespace {

// Sets the record version a metadata object reads or writes next; false
// (logged) when the store gave an object that keeps no record versions.
bool SetRecordVersion(const TXC::SharedStorageObj& object, PFVersion version)
{
    // The cast gives null both when the store handed back no object and when it handed back one of
    // another type, so one test covers both cases.
    auto* record = dynamic_cast<TXC::PersistentFSObj*>(object.get());
    if (record == nullptr) {
        DVK_LOG(ERR, kModule) << "pfso is a null pointer";
        return false;
    }
    record->SetVersion(version);
    return true;
}

// A buffer for a metadata record of up to `capacity` entries, the first 40
// bytes zeroed so that a record shorter than a header is checked against
// zeros; null (logged) when memory runs out.
std::unique_ptr<char[]> NewRecordBuffer(uint32_t capacity, const char* failure)
{
    // The nothrow form of new answers null instead of throwing, which lets the caller turn an
    // exhausted heap into DEDUPE_ALLOC_FAILED. Only the header part is zeroed, because the entries
    // are read over the buffer and are checked only up to the count the header gives.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[ContainerMdRecordSize(capacity)]);
    if (buffer == nullptr) {
        DVK_LOG(ERR, kModule) << failure;
        return nullptr;
    }
    std::memset(buffer.get(), 0, sizeof(ContainerMdHeader));
    return buffer;
}

// Zero when no parameters exist; the constructor then allocates no segment table and the header is
// reset with no capacity.
uint32_t TableSize(const DedupeParams* params)
{
    return params != nullptr ? params->maxNumSegmentsPerBlock : 0;
}

// The bytes of a container's data buffer.
uint32_t DataBytes(const DedupeParams* params)
{
    return params != nullptr ? params->blockSize : 0;
}

}  // namespace

// Any value outside the three known modes prints as INVALID instead of printing nothing.
std::ostream& operator<<(std::ostream& out, ContainerMode mode)
{
    switch (mode) {
    case READ:
        return out << "READ";
    case UPDATE:
        return out << "UPDATE";
    case WRITE:
        return out << "WRITE";
    default:
        return out << "INVALID";
    }
}

// m_tableSize is computed from m_params in the initializer list, so it relies on m_params being
// declared before it in the class; members are initialised in declaration order, not list order.
Container::Container()
    : m_containerIdStr{},
      m_dataFileOffset(0),
      m_dataFileOffsetStart(0),
      m_pDataBuffer(nullptr),
      m_isDirty(false),
      m_MdVersion(LATEST_VERSION),
      m_mdNameSynced(false),
      m_params(DedupeParams::GetInstance()),
      m_tableSize(TableSize(m_params))
{
    // Without a table size m_segments stays null. Every later method that touches entries checks
    // for that and fails with DEDUPE_GENERAL_ERROR instead of dereferencing it.
    if (m_tableSize != 0) {
        m_segments = NewZeroedPages<ContainerMdSegment>(m_tableSize);
    }
    if (m_segments == nullptr) {
        DVK_LOG(ERR, kModule) << " m_segments is NULL";
    }
    // Reset brings the header, set and offsets to the empty state. It is also what a reused
    // container runs, so construction and reuse start from the same values.
    Reset();
}

void Container::Reset()
{
    m_dataFileOffset = 0;
    m_dataFileOffsetStart = 0;
    // The header's capacity follows what was really allocated: a failed allocation gives a header
    // with room for zero entries.
    m_header.Reset(m_segments != nullptr ? m_tableSize : 0);
    // The data buffer pointer, dirty flag and id text are left alone here; only the record state
    // and offsets go back to empty.
    m_set.clear();
    m_MdVersion = LATEST_VERSION;
    m_mdNameSynced = false;
}

void Container::SetId(uint64_t containerId)
{
    // A change from one real id to another is logged but still applied; only NullContainerId
    // counts as no id yet.
    if (m_header.containerId != NullContainerId && m_header.containerId != containerId) {
        DVK_LOG(ERR, kModule) << "m_header.containerId = " << m_header.containerId
                              << ", containerId = " << containerId;
    }
    // Setting the same id again returns before the text is formatted a second time.
    if (m_header.containerId == containerId) {
        return;
    }
    m_header.containerId = containerId;
    // The id becomes 16 upper-case hex digits with leading zeros, e.g. 26 gives
    // "000000000000001A"; the object names are built from this text.
    const int length = snprintf_s(m_containerIdStr, sizeof(m_containerIdStr), 20, "%016llX",
                                  static_cast<unsigned long long>(containerId));
    if (length <= 0) {
        DVK_LOG(ERR, kModule) << "snprintf_s failed, return len = " << length;
    }
}

ContainerMdLimits Container::Limits(uint64_t containerId) const
{
    // The record checker compares a loaded record against this container's id, its table capacity
    // and the bytes its data buffer holds.
    return ContainerMdLimits{containerId, m_tableSize, DataBytes(m_params)};
}

std::string Container::ObjectName(const char* suffix) const
{
    return std::string(m_containerIdStr) + suffix;
}

EngineRetCode Container::Check(const HandleInfo& info) const
{
    // Both the metadata and the data object must exist. A null object from either store also
    // counts as missing and gives DEDUPE_NOT_FOUND.
    const TXC::SharedStorageObj md = info.containerOBM->Get(ObjectName(kContainerMdSuffix), 0);
    if (md != nullptr && md->Exists(true)) {
        const TXC::SharedStorageObj data = info.dataOBM->Get(ObjectName(kContainerDataSuffix), 0);
        if (data != nullptr && data->Exists(true)) {
            return ENGINE_STATUS_SUCCESS;
        }
    }
    return DEDUPE_NOT_FOUND;
}

EngineRetCode Container::SaveContainerMD(const HandleInfo& info)
{
    // Only the used entries, segmentIndex of them, are saved, so the record length grows with the
    // container rather than with its capacity.
    const uint32_t n = m_header.segmentIndex;
    // The operation log entry is written before any store call, so it appears even for a save that
    // then fails.
    OpLogWriteContainerMd(m_containerIdStr, n);
    const TXC::SharedStorageObj object = info.containerOBM->Get(ObjectName(kContainerMdSuffix), 0);
    if (object == nullptr) {
        DVK_LOG(ERR, kModule) << " StorageObject is NULL";
        return DEDUPE_GENERAL_ERROR;
    }
    const size_t size = ContainerMdRecordSize(n);
    const std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
    if (buffer == nullptr) {
        DVK_LOG(ERR, kModule) << " Allocate memory for buffer failed!";
        return DEDUPE_ALLOC_FAILED;
    }
    // The entries take whatever the record holds beyond the header; with no entries this is zero,
    // and the copy below is skipped.
    const size_t entriesSize = size - sizeof(m_header);
    m_header.segmentsCrc = TXC::Crc32(m_segments.get(), entriesSize);
    // The header checksum is computed last, over the header as it will be written, so it sees the
    // entries checksum just stored.
    m_header.headerCrc = ContainerMdHeaderCrc(m_header);
    std::memcpy(buffer.get(), &m_header, sizeof(m_header));
    if (entriesSize != 0) {
        std::memcpy(buffer.get() + sizeof(m_header), m_segments.get(), entriesSize);
    }
    // The record version is set on the object after the buffer is ready and before the write, so
    // the write goes to the version loaded or chosen earlier.
    if (!SetRecordVersion(object, m_MdVersion)) {
        return DEDUPE_GENERAL_ERROR;
    }
    bool useVpp = false;
    const TimePoint start;
    const size_t written = object->Write(buffer.get(), size, useVpp);
    // errno is taken right after the write, before the statistics and logging calls that could
    // change it.
    const int error = errno;
    const TimePoint end;
    // The bytes written are counted even when the write came up short.
    info.stats.AddGuiWrite(start, end, written);
    if (written != size) {
        DVK_LOG(ERR, kModule) << " Write container " << m_header.containerId << " md error: " << txc_strerror(error)
                              << ", writeSize=" << written << " not " << size;
        return DEDUPE_GENERAL_ERROR;
    }
    DVK_LOG(DEBUG, kModule) << "Container MD: " << m_header.containerId << " save ok, keep " << m_MdVersion;
    // The older record was replaced: the new one is the newest again.
    m_MdVersion = LATEST_VERSION;
    // The first save made the object: the blocks that its entries are to
    // serve need its name to survive a crash. A failed sync is tried again
    // by the next save.
    if (!m_mdNameSynced) {
        if (!object->SyncName()) {
            DVK_LOG(ERR, kModule) << " Sync of the name of container " << m_header.containerId << " md failed";
            return DEDUPE_IO_ERROR;
        }
        // Set only after a successful sync; a failed sync leaves it false, so the next save tries
        // the sync again.
        m_mdNameSynced = true;
    }
    return ENGINE_STATUS_SUCCESS;
}

EngineRetCode Container::LoadContainerMD(const HandleInfo& info, PFVersion mdVersion)
{
    if (m_segments == nullptr) {
        DVK_LOG(ERR, kModule) << " m_segments is NULL";
        return DEDUPE_GENERAL_ERROR;
    }
    const TXC::SharedStorageObj object = info.containerOBM->Get(ObjectName(kContainerMdSuffix), 0);
    if (object == nullptr) {
        DVK_LOG(ERR, kModule) << " StorageObject is NULL";
        return DEDUPE_GENERAL_ERROR;
    }
    const std::unique_ptr<char[]> buffer = NewRecordBuffer(m_tableSize, " Allocate memory for buffer failed!");
    if (buffer == nullptr) {
        return DEDUPE_ALLOC_FAILED;
    }
    // The requested version is kept even if the read below fails, so a later save writes to that
    // same version.
    m_MdVersion = mdVersion;
    if (!SetRecordVersion(object, mdVersion)) {
        return DEDUPE_GENERAL_ERROR;
    }
    bool useVpp = false;
    const TimePoint start;
    // The read asks for a full-capacity record; the checker then judges whether the bytes actually
    // returned match the entry count the header claims.
    const size_t count = object->Read(buffer.get(), ContainerMdRecordSize(m_tableSize), useVpp);
    const TimePoint end;
    // Nothing read is an I/O failure, and it is not added to the read statistics.
    if (count == 0) {
        DVK_LOG(ERR, kModule) << " Read failed, container id is: " << m_header.containerId;
        SetTaskErrDetail(kIoError);
        return DEDUPE_IO_ERROR;
    }
    info.stats.AddGuiRead(start, end, count);

    ContainerMdHeader header;
    switch (CheckContainerMdRecord(buffer.get(), count, Limits(m_header.containerId), header)) {
    case ContainerMdFault::kNone:
        break;
    case ContainerMdFault::kHeaderCrc:
        DVK_LOG(ERR, kModule) << " Header CRC check failed, container id is: " << header.containerId;
        SetTaskErrDetail(kCrcMismatch);
        return DEDUPE_CRC_ERROR;
    case ContainerMdFault::kTooManyEntries:
        DVK_LOG(ERR, kModule) << " nSegment=" << header.segmentIndex << ">" << m_tableSize;
        return DEDUPE_GENERAL_ERROR;
    case ContainerMdFault::kLength:
        DVK_LOG(ERR, kModule) << " readSize=" << count << ", segIndex=" << header.segmentIndex;
        SetTaskErrDetail(kIoError);
        return DEDUPE_IO_ERROR;
    case ContainerMdFault::kEntriesCrc:
        DVK_LOG(ERR, kModule) << " Segments CRC check failed";
        SetTaskErrDetail(kCrcMismatch);
        return DEDUPE_CRC_ERROR;
    case ContainerMdFault::kOtherContainer:
        // Taken for this container, it would have a pass rename and drop
        // the objects of the container it names.
        DVK_LOG(ERR, kModule) << " record of container " << header.containerId << " stored as container "
                              << m_header.containerId;
        SetTaskErrDetail(kIoError);
        return DEDUPE_IO_ERROR;
    case ContainerMdFault::kLayout:
        DVK_LOG(ERR, kModule) << " inconsistent record, container id is: " << header.containerId
                              << ", segIndex=" << header.segmentIndex << ", dataSize=" << header.dataSize
                              << ", deletedSpace=" << header.deletedSpace;
        return DEDUPE_GENERAL_ERROR;
    }

    // The capacity comes from this process's table size, not from the stored header, so a record
    // saved with other parameters still fits the local table.
    header.nSegments = m_tableSize;
    m_header = header;
    const uint32_t n = m_header.segmentIndex;
    if (n != 0) {
        std::memcpy(m_segments.get(), buffer.get() + sizeof(m_header), sizeof(ContainerMdSegment) * n);
    }
    // assign answers the index of the first entry it could not insert, or a negative value when
    // every entry went in; any index of zero or more means the record lists one segment twice.
    const int64_t duplicate = m_set.assign(m_segments.get(), n);
    if (duplicate >= 0) {
        DVK_LOG(ERR, kModule) << " segment i=" << duplicate << " failed to be inserted into the set";
        return DEDUPE_GENERAL_ERROR;
    }
    // New data is appended after the stored bytes; m_dataFileOffsetStart is set by LoadDataFile,
    // which must follow before any data save.
    m_dataFileOffset = m_header.dataSize;
    // A record read from the store already has a lasting name, so the next save skips the name
    // sync.
    m_mdNameSynced = true;
    DVK_LOG(DEBUG, kModule) << "Container MD: " << m_header.containerId << " load ok, " << m_MdVersion;
    return ENGINE_STATUS_SUCCESS;
}

EngineRetCode Container::SaveDataFile(const HandleInfo& info)
{
    // m_dataFileOffsetStart marks the bytes already stored and m_dataFileOffset the end of the
    // buffered bytes; the end can never lie before the start.
    if (m_dataFileOffset < m_dataFileOffsetStart) {
        DVK_LOG(ERR, kModule) << "m_dataFileOffset=" << m_dataFileOffset << "m_dataFileOffsetStart"
                              << m_dataFileOffsetStart;
        return DEDUPE_GENERAL_ERROR;
    }
    // Equal offsets mean nothing new was buffered, so there is no write and no op log entry.
    if (m_dataFileOffset == m_dataFileOffsetStart) {
        return ENGINE_STATUS_SUCCESS;
    }
    if (m_pDataBuffer == nullptr) {
        DVK_LOG(ERR, kModule) << " Data buffer is missing";
        return DEDUPE_GENERAL_ERROR;
    }
    OpLogWriteContainerData(m_containerIdStr, m_dataFileOffsetStart, m_dataFileOffset);
    const TXC::SharedStorageObj object = info.dataOBM->Get(ObjectName(kContainerDataSuffix), 0);
    if (object == nullptr) {
        DVK_LOG(ERR, kModule) << " StorageObject is NULL";
        return DEDUPE_GENERAL_ERROR;
    }
    // The new bytes go to their own place behind the committed ones, never
    // by rewriting the object: a write cut short then leaves the committed
    // bytes whole. Whatever an earlier failed save, or a save whose record
    // never came, left behind them is written over.
    const size_t size = m_dataFileOffset - m_dataFileOffsetStart;
    // Worked case: start 8192 and end 24576 write 16384 bytes from buffer position 8192 at object
    // offset 8192; a start of 0 writes the whole object from its beginning.
    const bool whole = m_dataFileOffsetStart == 0;
    bool useVpp = false;
    const TimePoint start;
    const size_t written = whole ? object->Write(m_pDataBuffer, size, useVpp)
                                 : object->WriteAt(m_dataFileOffsetStart, m_pDataBuffer + m_dataFileOffsetStart, size);
    const TimePoint end;
    info.stats.AddGuiWrite(start, end, written);
    if (written != size) {
        // The offsets stay: the next save writes the same range again.
        DVK_LOG(ERR, kModule) << " Write data failed, container is: " << m_header.containerId;
        return DEDUPE_IO_ERROR;
    }
    // A whole write may make the object: the record saved next names its
    // bytes, so its name must survive a crash first. The offsets stay on
    // failure: the next save writes, and syncs, again.
    if (whole && !object->SyncName()) {
        DVK_LOG(ERR, kModule) << " Sync of the name of container " << m_header.containerId << " data failed";
        return DEDUPE_IO_ERROR;
    }
    // A CRC kept from an earlier save describes shorter data: without a new
    // one the data carries none.
    m_header.reserved00 = 0;
    if (m_params != nullptr && m_params->useContainerCRC != 0) {
        // The checksum covers the header's dataSize bytes of the buffer; LoadDataFile computes the
        // same value over the same length to check it.
        m_header.reserved00 = TXC::Crc32(m_pDataBuffer, m_header.dataSize);
        DVK_LOG(TRACE, kModule) << "container ID is: " << m_header.containerId
                                << ", the CRC of container is: " << m_header.reserved00;
    }
    // Only after the write, the name sync and the checksum succeed do the buffered bytes count as
    // stored.
    m_dataFileOffsetStart = m_dataFileOffset;
    return ENGINE_STATUS_SUCCESS;
}

bool Container::HasTableAndBuffer() const
{
    if (m_segments == nullptr) {
        DVK_LOG(ERR, kModule) << " m_segments is NULL";
        return false;
    }
    if (m_pDataBuffer == nullptr) {
        DVK_LOG(ERR, kModule) << " Data buffer is missing";
        return false;
    }
    return true;
}

EngineRetCode Container::LoadDataFile(const HandleInfo& info)
{
    if (!HasTableAndBuffer()) {
        return DEDUPE_GENERAL_ERROR;
    }
    // An empty container has no data object to read; both offsets go to zero so the next save
    // writes it whole.
    if (m_header.segmentIndex == 0) {
        m_dataFileOffset = 0;
        m_dataFileOffsetStart = 0;
        return ENGINE_STATUS_SUCCESS;
    }
    const uint32_t last = m_header.segmentIndex - 1;
    // The index of the last used entry must lie inside the table, or the offset and size read from
    // it would come from outside the allocation.
    if (last >= m_tableSize) {
        DVK_LOG(ERR, kModule) << "index=" << last << " overflow";
        return DEDUPE_GENERAL_ERROR;
    }
    // Entries lie back to back, so the last one's offset plus its compressed size is the data
    // length, e.g. offset 16384 plus 4000 gives 20384, which must equal the header's dataSize.
    const uint64_t size = static_cast<uint64_t>(m_segments[last].offset) + m_segments[last].compressedSize;
    if (size != m_header.dataSize) {
        DVK_LOG(ERR, kModule) << "size discrepency. expected=" << m_header.dataSize << " calculated=" << size;
        return DEDUPE_GENERAL_ERROR;
    }
    const std::string name = ObjectName(kContainerDataSuffix);
    const TXC::SharedStorageObj object = info.dataOBM->Get(name, 0);
    if (object == nullptr) {
        DVK_LOG(ERR, kModule) << " StorageObject is NULL";
        return DEDUPE_GENERAL_ERROR;
    }
    bool useVpp = false;
    const TimePoint start;
    const size_t count = object->Read(m_pDataBuffer, size, useVpp);
    const TimePoint end;
    info.stats.AddGuiRead(start, end, count);
    if (count < size) {
        DVK_LOG(ERR, kModule) << " Fread read=" << count << ", expected=" << size << ", filename=" << name;
        SetTaskErrDetail(kIoError);
        return DEDUPE_IO_ERROR;
    }
    // A stored checksum of zero means none was kept, since SaveDataFile clears it when checksums
    // are off; the data is then taken without a check.
    if (m_params->useContainerCRC != 0 && m_header.reserved00 != 0) {
        const uint32_t checksum = TXC::Crc32(m_pDataBuffer, size);
        if (checksum != m_header.reserved00) {
            OpLogCheckContainerCrc(m_containerIdStr, m_header.reserved00, checksum);
            DVK_LOG(ERR, kModule) << " CheckContainerCRC mismatch cid=" << m_containerIdStr
                                  << ", reserved00=" << m_header.reserved00 << ", checksum=" << checksum;
            SetTaskErrDetail(kCrcMismatch);
            return DEDUPE_CRC_ERROR;
        }
    }
    // Both offsets at dataSize mean every byte in the buffer is already stored and the next save
    // writes only what is appended.
    m_dataFileOffset = m_header.dataSize;
    m_dataFileOffsetStart = m_header.dataSize;
    return ENGINE_STATUS_SUCCESS;
}

bool Container::CheckContainerMD(const std::string& containerID, const TXC::SharedStorageObj& mdSO)
{
    // This check reads through an object handed in by the caller and sizes its buffer from the
    // global parameters, so it needs no Container instance.
    const DedupeParams* params = DedupeParams::GetInstance();
    const uint32_t capacity = TableSize(params);
    const std::unique_ptr<char[]> buffer = NewRecordBuffer(capacity, "Allocate memory for buffer failed!");
    if (buffer == nullptr) {
        return false;
    }
    bool useVpp = false;
    const size_t count = mdSO->Read(buffer.get(), ContainerMdRecordSize(capacity), useVpp);
    if (count == 0) {
        DVK_LOG(ERR, kModule) << "Read failed, container id is:" << containerID;
        return false;
    }
    // The expected id is parsed back from its hex text, so the record must name the container its
    // object is stored under.
    const ContainerMdLimits limits{std::strtoull(containerID.c_str(), nullptr, 16), capacity, DataBytes(params)};
    ContainerMdHeader header;
    switch (CheckContainerMdRecord(buffer.get(), count, limits, header)) {
    case ContainerMdFault::kNone:
        break;
    case ContainerMdFault::kHeaderCrc:
        DVK_LOG(ERR, kModule) << " Header CRC check failed, container id is: " << header.containerId;
        return false;
    case ContainerMdFault::kTooManyEntries:
        DVK_LOG(ERR, kModule) << " nSegment=" << header.segmentIndex << ">" << capacity;
        return false;
    case ContainerMdFault::kLength:
        DVK_LOG(ERR, kModule) << containerID << kContainerMdSuffix << "is not completed."
                              << " readSize=" << count << ", segIndex=" << header.segmentIndex;
        return false;
    case ContainerMdFault::kEntriesCrc:
        DVK_LOG(ERR, kModule) << " Segments CRC check failed";
        return false;
    case ContainerMdFault::kOtherContainer:
    // Both faults mean a record that LoadContainerMD would refuse, so the check gives the same
    // answer as a load.
    case ContainerMdFault::kLayout:
        // A record that no load would take is no pass's finished record.
        DVK_LOG(ERR, kModule) << containerID << kContainerMdSuffix << " holds a record no load takes, container id "
                              << header.containerId;
        return false;
    }
    DVK_LOG(INFO, kModule) << "check succeed, container md file is completed, id :" << containerID;
    return true;
}

uint64_t RandomContainerId()
{
    // The shared generator is guarded by randomMu, so concurrent callers never draw from it at
    // once.
    const std::lock_guard<std::mutex> lock(randomMu);
    return getRandomUint64();
}

uint64_t GetNewContainerId(const HandleInfo& info)
{
    constexpr int kCollisions = 3;
    // Only an id that already exists counts as a collision; a NullContainerId draw is thrown away
    // without counting. Three existing ids in a row give up with NullContainerId.
    for (int collisions = 0; collisions < kCollisions;) {
        const uint64_t id = RandomContainerId();
        if (id == NullContainerId) {
            continue;
        }
        // A store that cannot answer says the id exists: never risk reusing one.
        if (!ContainerExist(info, id, false)) {
            return id;
        }
        ++collisions;
    }
    return NullContainerId;
}

bool ContainerExist(const HandleInfo& info, uint64_t containerId, bool expect)
{
    const std::string idText = ContainerIdText(containerId);
    // An id that cannot be formatted names no object and is reported as absent.
    if (idText.empty()) {
        return false;
    }
    const TXC::SharedStorageObj object = info.containerOBM->Get(idText + kContainerMdSuffix, 0);
    // With no object to ask, the answer is the opposite of `expect`, so a caller expecting absence
    // hears that the id exists.
    return object != nullptr ? object->Exists(expect) : !expect;
}

std::string ContainerIdText(uint64_t containerId)
{
    char text[17] = {};
    // Same text as the container's own name, e.g. 255 gives "00000000000000FF"; a formatting
    // failure gives an empty string.
    const int length = snprintf_s(text, sizeof(text), sizeof(text) - 1, "%016llX",
                                  static_cast<unsigned long long>(containerId));
    if (length <= 0) {
        DVK_LOG(ERR, kModule) << "snprintf_s failed, return len = " << length;
        return std::string();
    }
    return text;
}

}  // namespace Dedupe
