/*
 * Opens one image and reads its snap file's layout into per-disk block maps, and closes it again,
 * finishing the write side's file. Open waits a bounded time for the open lock, then opens the
 * backend handle and hands it the key. It then loads the file: the header and the first disk head
 * come from one read, and the element size is settled and checked. Next the header check of the
 * concrete class runs, and each disk's block count is weighed against the file's size before its
 * FragmentSnapDisk is built and registered under the disk-map mutex. File names come from one flag
 * table indexed from SNAP or from RF_SNAP.
 */
#include "fragment_snap.h"

#include "block_map.h"
#include "block_map_buffer_pool.h"
#include "config_reader.h"
#include "log_module.h"
#include "log_proxy.h"
#include "repo_layout.h"
#include "securec.h"
#include "snap_def.h"

#include <boost/chrono.hpp>
#include <boost/thread/lock_types.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <openssl/crypto.h>

#include <sys/stat.h>

#include <cstdlib>

namespace {

// The configuration section that OpenSnapWaitTime and SupportSnapVersionList are read from.
const char kConfigSection[] = "BackupNode";

// Every element holds at least its owner id and CRC, and fits a BlockElement.
constexpr uint32_t kMinElementSize = 20;
constexpr uint32_t kMaxElementSize = sizeof(BlockElement);

// The image files in the order of their flags, from SNAP and from RF_SNAP on.
constexpr RepoLayout::ImageFile kFilesByFlag[] = {
    RepoLayout::ImageFile::Snap,     RepoLayout::ImageFile::SnapCrc,
    RepoLayout::ImageFile::Ovf,      RepoLayout::ImageFile::OvfCrc,
    RepoLayout::ImageFile::DisksOvf, RepoLayout::ImageFile::DisksOvfCrc,
};

}  // namespace

FragmentSnap::~FragmentSnap()
{
    // Zeroes the key's bytes before the string is freed; the backend handle is left for Close.
    OPENSSL_cleanse(m_dek.data(), m_dek.size());
}

// Virtual, so that every backend call made here (open, reads, stat, close) goes to the singleton
// of the concrete class.
BackendSS* FragmentSnap::GetBackendSS()
{
    return BackendSS::GetInstance();
}

BackEndRetCode FragmentSnap::Open(const boost::uuids::uuid& snapId, const std::string& path, BackendType type,
                                  const std::string& dek, bool updateSize, SnapRelationsInChain snapPos)
{
    // A value of 0 or below, negatives too, means waiting without limit; 500 would give
    // try_lock_for 500 ms, and a timeout returns BACKEND_FAILURE with nothing changed.
    const int waitMs = ConfigReader::getInt(kConfigSection, "OpenSnapWaitTime", true);
    boost::unique_lock<boost::timed_mutex> lock(m_openSnapMutex, boost::defer_lock);
    if (waitMs <= 0) {
        lock.lock();
    } else if (!lock.try_lock_for(boost::chrono::milliseconds(waitMs))) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "open snapid: " << snapId << " time out.";
        return BACKEND_FAILURE;
    }
    // The answer does not depend on whether snapId or path match the first open: the values taken
    // then stay.
    if (m_snapIsOpen) {
        DVK_LOG(INFO, LogModule::kFragmentSnap) << "Don't open snapid: " << snapId;
        return BACKEND_SUCCESS;
    }
    BackEndRetCode rc = OpenImageHandle(snapId, path, type, dek, updateSize);
    if (rc != BACKEND_SUCCESS) {
        return rc;
    }
    // Set before LoadSnap, whose base version picks the file name from it: the image's own snap
    // file or the PREV/NEXT copy.
    m_snapPos = snapPos;
    rc = LoadSnap();
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "load snap failed.errcode= " << rc;
        // m_snapIsOpen stays false, so a later Open tries again; path, id and key keep this
        // attempt's values.
        CloseBackendHandle();
        return rc;
    }
    m_snapIsOpen = true;
    DVK_LOG(DEBUG, LogModule::kFragmentSnap) << "Open path: " << path << " success.";
    return BACKEND_SUCCESS;
}

BackEndRetCode FragmentSnap::OpenBackendHandle(const std::string& path, BackendType type, const std::string& dek,
                                               bool updateSize)
{
    BackendSS* backend = GetBackendSS();
    if (backend == nullptr) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "BackendSS is null pointer. path: " << path;
        return BACKEND_FAILURE;
    }
    BackEndRetCode rc = backend->OpenHandle(path, "", type, m_handle, updateSize);
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "Init for BackEndSS handle for path: " << path << " failed.";
        return rc;
    }
    // The key goes to the handle only after it opened; a refused key closes the handle again, and
    // SetDek's code is returned.
    rc = backend->SetDek(m_handle, dek);
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "set dek fail. ";
        CloseBackendHandle();
    }
    return rc;
}

BackEndRetCode FragmentSnap::OpenImageHandle(const boost::uuids::uuid& snapId, const std::string& path,
                                             BackendType type, const std::string& dek, bool updateSize)
{
    const BackEndRetCode rc = OpenBackendHandle(path, type, dek, updateSize);
    // The image's id, path, key and layout are taken only on success; a failed open leaves the
    // values from before.
    if (rc == BACKEND_SUCCESS) {
        m_path = path;
        m_snapId = snapId;
        SetKey(dek);
        m_type = type;
    }
    return rc;
}

void FragmentSnap::CloseBackendHandle()
{
    uint64_t chainSize = 0;
    uint64_t taskSize = 0;
    // The sizes and the result are dropped: this runs only on error paths, where the first error
    // is what gets reported.
    GetBackendSS()->CloseHandle(m_handle, chainSize, taskSize);
}

void FragmentSnap::SetKey(const std::string& dek)
{
    // The old key is wiped first, so its bytes are zeroed whether the assignment reuses the buffer
    // or replaces it.
    OPENSSL_cleanse(m_dek.data(), m_dek.size());
    m_dek = dek;
}

BackEndRetCode FragmentSnap::LoadSnap()
{
    const BackEndRetCode rc = LoadSnapFile(GetSnapPosFileName(m_path, m_snapId, m_snapPos), [this] {
        if (m_type == m_snapHeadInfo.dataLayoutType) {
            return true;
        }
        // elementSize is a uint8_t and is cast below so that it prints as a number, not a
        // character.
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "the datalayout has an exception. m_type: " << m_type
                                               << ",dataLayoutType: " << m_snapHeadInfo.dataLayoutType
                                               << ",elementSize: " << static_cast<unsigned>(m_snapHeadInfo.elementSize);
        return false;
    });
    if (rc == BACKEND_SUCCESS) {
        DVK_LOG(DEBUG, LogModule::kFragmentSnap) << "snapPos = " << m_snapPos;
    }
    return rc;
}

BackEndRetCode CFragmentSnapForVADOZU::LoadSnap()
{
    // Always reads the image's own SNAP file, whatever m_snapPos says, and accepts the header only
    // through the layout and version-list check.
    return LoadSnapFile(GetFileName(m_path, m_snapId, SNAP), [this] {
        if (CheckDataLayoutAndVersionValid(m_type)) {
            return true;
        }
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "the datalayout or version is invalid.";
        return false;
    });
}

BackendSS* CFragmentSnapForVADOZU::GetBackendSS()
{
    return CBackendSSForVADOZU::GetInstance();
}

// The header check runs only after the element size is settled, so any size it logs is the one
// used for the offsets below.
template <class HeaderCheck>
BackEndRetCode FragmentSnap::LoadSnapFile(const std::string& fileName, HeaderCheck headerAccepted)
{
    // A load that failed before may have left disks bound to the handle it
    // had then: a new load starts from an empty map.
    {
        const std::lock_guard<std::mutex> lock(m_disksMapMutex);
        m_disksMap.clear();
    }
    m_snapFilename = fileName;
    BlockMapBufferPool* pool = BlockMapBufferPool::Instance();
    BackendSS* backend = GetBackendSS();
    if (pool == nullptr || backend == nullptr) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "BlockMapBufferPool or BackendSS is null pointer.";
        return BACKEND_FAILURE;
    }
    DiskHeadInfo diskHeader;
    BackEndRetCode rc = ReadSnapHead(*backend, fileName, diskHeader);
    if (rc != BACKEND_SUCCESS) {
        return rc;
    }
    if (!SettleElementSize()) {
        return BACKEND_FAILURE;
    }
    const uint32_t elementSize = m_snapHeadInfo.elementSize;
    if (!headerAccepted()) {
        return BACKEND_FAILURE;
    }
    // Elements per fragment, rounded down: a 64 KB buffer item with 32-byte elements gives 65536 /
    // 32 = 2048.
    m_loadBlockCounts = pool->GetBufferItemSizeKB() * 1024U / elementSize;
    // The disks' counts are weighed against the file before anything is
    // made for their blocks: a damaged or foreign header must not cost
    // memory for maps the file cannot hold.
    struct stat fileStat {};
    rc = backend->StatMDObject(m_handle, fileName, &fileStat);
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kFragmentSnap)
            << "Get the size of the snap file failed. file: " << fileName << ", errorCode:" << rc;
        return rc;
    }
    const uint64_t fileSize = static_cast<uint64_t>(fileStat.st_size);

    // The first disk's elements follow directly after the header and the first disk head that
    // ReadSnapHead read.
    uint64_t offset = kOneDiskElementsOffset;
    // The first disk is always added; the count is checked only after ++disk. A diskNumber of 0 or
    // 1 gives one disk, and 3 gives three, with two more disk heads read.
    for (uint32_t disk = 0;;) {
        // No disk of a real image comes near the limit; a larger count is a
        // damaged header whose map could not even be addressed.
        if (diskHeader.blockCounts > kMaxBlocksPerDisk) {
            DVK_LOG(ERR, LogModule::kFragmentSnap)
                << "the disk block count is beyond the limit. diskID=" << diskHeader.diskUUID
                << ", blockCounts=" << diskHeader.blockCounts;
            return BACKEND_FAILURE;
        }
        // Written as a division so that blockCounts × elementSize cannot overflow; testing offset
        // first keeps fileSize − offset from wrapping. For fileSize 1000, offset 48 and
        // elementSize 32, at most 952 / 32 = 29 blocks pass.
        if (offset > fileSize || diskHeader.blockCounts > (fileSize - offset) / elementSize) {
            DVK_LOG(ERR, LogModule::kFragmentSnap)
                << "the disk block count is beyond the file size. diskID=" << diskHeader.diskUUID
                << ", blockCounts=" << diskHeader.blockCounts << ", elementSize=" << elementSize
                << ", offset=" << offset << ", fileSize=" << fileSize;
            return BACKEND_FAILURE;
        }
        if (!AddDisk(diskHeader, offset, fileName)) {
            DVK_LOG(ERR, LogModule::kFragmentSnap) << "add disk failed.disk id is " << diskHeader.diskUUID;
            return BACKEND_FAILURE;
        }
        // Moves past this disk's elements to the next disk head; the check above bounds the
        // product by the file size.
        offset += diskHeader.blockCounts * elementSize;
        if (++disk >= m_snapHeadInfo.diskNumber) {
            break;
        }
        size_t readLength = 0;
        rc = backend->ReadNoCache(m_handle, fileName.c_str(), offset, reinterpret_cast<char*>(&diskHeader),
                                  sizeof(DiskHeadInfo), readLength);
        // A short read, such as at the file's end, counts as a failure: BACKEND_FAILURE when the
        // backend itself reported success.
        if (rc != BACKEND_SUCCESS || readLength < sizeof(DiskHeadInfo)) {
            DVK_LOG(ERR, LogModule::kFragmentSnap)
                << "Load disk metadata failed. file: " << fileName << ", diskID=" << diskHeader.diskUUID;
            return rc != BACKEND_SUCCESS ? rc : BACKEND_FAILURE;
        }
        // Moves past the head just read, to where that disk's elements begin.
        offset += sizeof(DiskHeadInfo);
    }
    DVK_LOG(DEBUG, LogModule::kFragmentSnap)
        << "Load snap success. diskNumber: " << m_snapHeadInfo.diskNumber
        << ", dataLayoutType: " << m_snapHeadInfo.dataLayoutType
        << ", snapVersion: " << static_cast<unsigned>(m_snapHeadInfo.snapVersion) << ", elementSize: " << elementSize
        << ", snapId: " << m_snapHeadInfo.snapId;
    return BACKEND_SUCCESS;
}

BackEndRetCode FragmentSnap::ReadSnapHead(BackendSS& backend, const std::string& fileName, DiskHeadInfo& diskHeader)
{
    // Zero-filled, and the whole header block must arrive: a file shorter than it fails before
    // anything is copied.
    char head[kOneDiskElementsOffset] = {};
    size_t readLength = 0;
    const BackEndRetCode rc = backend.ReadNoCache(m_handle, fileName.c_str(), 0, head, sizeof(head), readLength);
    if (rc != BACKEND_SUCCESS || readLength < sizeof(head)) {
        DVK_LOG(ERR, LogModule::kFragmentSnap)
            << "ReadNoCache SnapHeadInfo failed. file: " << fileName << ", errorCode:" << rc;
        return rc != BACKEND_SUCCESS ? rc : BACKEND_FAILURE;
    }
    // The snap header sits at the front and the first disk head directly after it.
    memcpy_s(&m_snapHeadInfo, sizeof(SnapHeadInfo), head, sizeof(SnapHeadInfo));
    memcpy_s(&diskHeader, sizeof(DiskHeadInfo), head + sizeof(SnapHeadInfo), sizeof(DiskHeadInfo));
    return BACKEND_SUCCESS;
}

bool FragmentSnap::SettleElementSize()
{
    if (m_snapHeadInfo.elementSize == 0) {
        m_snapHeadInfo.elementSize = static_cast<uint8_t>(BlockMap::GetElementSize(m_snapHeadInfo.snapVersion));
    }
    // From here on the header holds the settled size, which LoadSnapFile and every disk built
    // later use.
    const uint32_t elementSize = m_snapHeadInfo.elementSize;
    if (elementSize < kMinElementSize || elementSize > kMaxElementSize) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "the element size is invalid. elementSize: " << elementSize;
        return false;
    }
    return true;
}

bool CFragmentSnapForVADOZU::CheckDataLayoutAndVersionValid(BackendType type)
{
    if (type != m_snapHeadInfo.dataLayoutType) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "the datalayout has an exception.";
        return false;
    }
    // Every piece counts, the one after a trailing comma too; atoi reads a
    // piece without digits as 0.
    const std::string list = ConfigReader::getString(kConfigSection, "SupportSnapVersionList", true);
    const int version = m_snapHeadInfo.snapVersion;
    bool supported = false;
    // An empty or absent list supports nothing, so every version is refused.
    if (!list.empty()) {
        size_t begin = 0;
        // For the list "1,3," and version 3, the pieces are "1", "3" and "": the second matches,
        // and the empty one is skipped by the test below.
        for (;;) {
            const size_t end = list.find(',', begin);
            const std::string piece = list.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
            DVK_LOG(DEBUG, LogModule::kFragmentSnap) << "the list version: " << piece;
            // Once true it stays true; the loop still walks every piece so that each is logged.
            supported = supported || (!piece.empty() && atoi(piece.c_str()) == version);
            if (end == std::string::npos) {
                break;
            }
            begin = end + 1;
        }
    }
    if (!supported) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "the snap version : " << version << " is not supported.";
        return false;
    }
    // Compressed layouts also refuse versions up to 2, even when the list names them.
    if (type == FileSpaceCompressed && version <= 2) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "the datalayout is Compressed, not supported version is: " << version;
        return false;
    }
    return true;
}

bool FragmentSnap::AddDisk(const DiskHeadInfo& diskHeader, uint64_t snapOffset, const std::string& snapFileName)
{
    DVK_LOG(INFO, LogModule::kFragmentSnap)
        << "disk id is " << diskHeader.diskUUID << ", diskBlockCount=" << diskHeader.blockCounts;
    // nothrow new turns an allocation failure into false instead of an exception.
    std::shared_ptr<FragmentSnapDisk> disk(new (std::nothrow) FragmentSnapDisk());
    if (disk == nullptr) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "new FragmentSnapDisk failed.";
        return false;
    }
    // A disk of 0 blocks gets no fragments; every element query on it fails
    // at the range check.
    disk->SetDiskHeadInfo(diskHeader);
    if (diskHeader.blockCounts != 0) {
        const BackEndRetCode rc = disk->InitBlockMaps(m_handle, diskHeader, snapFileName, m_loadBlockCounts,
                                                      m_snapHeadInfo.elementSize, snapOffset);
        if (rc != BACKEND_SUCCESS) {
            DVK_LOG(ERR, LogModule::kFragmentSnap) << "init block maps failed.errCode = " << rc;
            return false;
        }
    }
    // The lock is held only for the insertion, so building the block maps above runs without it.
    const std::lock_guard<std::mutex> lock(m_disksMapMutex);
    // emplace leaves an existing entry for the id in place, and the new disk is released.
    m_disksMap.emplace(diskHeader.diskUUID, std::move(disk));
    return true;
}

BackEndRetCode FragmentSnap::Close(const FileCloseStatus& status, uint64_t* chainSizeInBytes, uint64_t* taskSizeInBytes,
                                   SnapRelationsInChain)
{
    // Unlike Open, Close waits for the lock without a time limit.
    const std::lock_guard<boost::timed_mutex> lock(m_openSnapMutex);
    if (!m_snapIsOpen) {
        DVK_LOG(INFO, LogModule::kFragmentSnap) << "close is not necessary. ";
        return BACKEND_SUCCESS;
    }
    BackEndRetCode result = BACKEND_SUCCESS;
    if (m_writer.HasSnapFile()) {
        if (!m_writer.CloseSnapFile(status)) {
            DVK_LOG(ERR, LogModule::kFragmentSnap) << "close snap file failed: " << m_snapFilename;
            result = BACKEND_FAILURE;
        } else if (m_snapPos == DEFAULT_SNAP && status == FILE_CLOSE_STATUS_FINISH) {
            result = WrittenSnapFileWhole()
                         ? m_metadata.GenCrcForFile(GetFileName(m_path, m_snapId, SNAP_CRC), m_snapFilename)
                         : BACKEND_FAILURE;
        }
    }
    // The handle is closed even after a writer failure; that failure comes back through result at
    // the end.
    BackendSS* backend = GetBackendSS();
    if (backend == nullptr) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "BackendSS is null pointer. path: " << m_path;
        return BACKEND_FAILURE;
    }
    uint64_t chainSize = 0;
    uint64_t taskSize = 0;
    // A failed close returns its own code, in place of result, and leaves both outputs untouched.
    const BackEndRetCode rc = backend->CloseHandle(m_handle, chainSize, taskSize);
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "close handle failed, with return value: " << rc;
        return rc;
    }
    // Either pointer may be null; each output is written only when it is given and the close
    // succeeded.
    if (chainSizeInBytes != nullptr) {
        *chainSizeInBytes = chainSize;
        DVK_LOG(DEBUG, LogModule::kFragmentSnap) << "Chain size = " << chainSize;
    }
    if (taskSizeInBytes != nullptr) {
        *taskSizeInBytes = taskSize;
        DVK_LOG(DEBUG, LogModule::kFragmentSnap) << "Task size = " << taskSize;
    }
    return result;
}

std::string FragmentSnap::GetFileName(const std::string& path, const boost::uuids::uuid& snapId, BackendFileFlag flag)
{
    // Flags SNAP to DISKSOVF_CRC index the table from 0: OVF_CRC (3) gives kFilesByFlag[3],
    // OvfCrc. BREAK_POINT and BREAK_POINT_BAK fall through and end as "".
    if (flag >= SNAP && flag <= DISKSOVF_CRC) {
        return RepoLayout::ImageFileName(path, snapId, kFilesByFlag[flag - SNAP]);
    }
    return GetRfFileName(path, snapId, flag);
}

std::string FragmentSnap::GetRfFileName(const std::string& path, const boost::uuids::uuid& snapId, BackendFileFlag flag)
{
    // RF flags index the same table from RF_SNAP: RF_OVF (10) − 8 = 2 gives Ovf, placed in the
    // redundant directory.
    if (flag >= RF_SNAP && flag <= RF_DISKSOVF_CRC) {
        return RepoLayout::ImageFileName(path, snapId, kFilesByFlag[flag - RF_SNAP], RepoLayout::Place::RedundantDir);
    }
    DVK_LOG(ERR, LogModule::kFragmentSnap) << "not support this type: " << static_cast<int>(flag);
    return std::string();
}

std::string FragmentSnap::GetSnapPosFileName(const std::string& path, const boost::uuids::uuid& snapId,
                                             SnapRelationsInChain snapPos)
{
    switch (snapPos) {
        case PREV_SNAP:
        case NEXT_SNAP:
            // The flag passed tells NeighbourSnapName whether the copy is the previous image's or
            // the next one's.
            return RepoLayout::NeighbourSnapName(path, snapId, snapPos == PREV_SNAP);
        default:
            return RepoLayout::ImageFileName(path, snapId, RepoLayout::ImageFile::Snap);
    }
}

// The description-file calls below pass their arguments through to m_metadata and use neither this
// object's path, id, handle nor open state.
BackEndRetCode FragmentSnap::SaveSnapOvf(const std::string& path, const boost::uuids::uuid& snapId,
                                         const std::string& ovf) const
{
    return m_metadata.SaveSnapOvf(path, snapId, ovf);
}

BackEndRetCode FragmentSnap::SaveDiskOvfList(const std::string& path, const boost::uuids::uuid& snapId,
                                             const std::list<std::string>& disksOvf, const std::string& vmName) const
{
    return m_metadata.SaveDiskOvfList(path, snapId, disksOvf, vmName);
}

BackEndRetCode FragmentSnap::LoadSnapOvf(const std::string& path, const boost::uuids::uuid& snapId, std::string& ovf)
{
    return m_metadata.LoadSnapOvf(path, snapId, ovf);
}

BackEndRetCode FragmentSnap::LoadDiskOvfList(const std::string& path, const boost::uuids::uuid& snapId,
                                             std::list<std::string>& diskOvf, std::string& vmName)
{
    return m_metadata.LoadDiskOvfList(path, snapId, diskOvf, vmName);
}

BackEndRetCode FragmentSnap::CheckMetadata(const std::string& path, const boost::uuids::uuid& snapId,
                                           bool consistencyGroup) const
{
    return m_metadata.CheckMetadata(path, snapId, consistencyGroup);
}

BackEndRetCode FragmentSnap::LoadSnapMetadata(const std::string& fileName, std::string& metadata)
{
    return m_metadata.LoadSnapMetadata(fileName, metadata);
}
