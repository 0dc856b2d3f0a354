// The write side of a fragment snap: a new image of one disk whose block map
// reaches the snap file a segment at a time. Each segment's map starts from
// the previous image's elements, takes the elements of the blocks written
// while it is current, and is appended once; the snap file thus grows in
// block order and a paused write can resume at the next segment's first
// block (fragment_snap_break.cpp).
#include "fragment_snap.h"

#include "crc32.h"
#include "guarded_file.h"
#include "log_proxy.h"
#include "repo_layout.h"
#include "securec.h"
#include "snap.h"
#include "snap_def.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <chrono>
#include <new>
#include <string>
#include <vector>

namespace {

const char kModule[] = "FragmentSnap";

constexpr size_t kHeadSize = sizeof(SnapHeadInfo);
constexpr size_t kDiskHeadSize = sizeof(DiskHeadInfo);

// Whether the snap file `name` is stored, whole or as the parts of an append
// left paused on object storage, where the file itself exists only once the
// write finishes. On a file system a paused file is the file itself.
boost::logic::tribool SnapFileStored(const std::string& name)
{
    TXC::GuardedFile probe(OBJECT_NO_CACHE_DATA);
    const boost::logic::tribool exists = probe.FileExists(name.c_str());
    if (exists || boost::logic::indeterminate(exists)) {
        return exists;
    }
    std::vector<std::string> parts;
    if (!probe.FilePrefixExists((name + kPartKeySeparator).c_str(), parts)) {
        return boost::logic::indeterminate;
    }
    return !parts.empty();
}

}  // namespace

std::shared_ptr<FragmentSnap> FragmentSnap::CreateNew(const std::string& path, BackendType type,
                                                      const std::string& dek, const DiskInfo& diskInfo, bool doCRC,
                                                      uint8_t preVersion, uint64_t writeSnapVersion,
                                                      boost::uuids::uuid& snapId)
{
    const auto version = static_cast<uint8_t>(writeSnapVersion);
    DVK_LOG(DEBUG, kModule) << "preVersion: " << static_cast<int>(preVersion)
                            << " ,cur version: " << static_cast<int>(version);
    const std::shared_ptr<FragmentSnap> snap(new (std::nothrow) FragmentSnap());
    if (snap == nullptr) {
        DVK_LOG(ERR, kModule) << "Failed to allocate new fragment snap obj.";
        return nullptr;
    }
    GenerateSnapId(snapId);
    if (snapId == ZeroBlockSnapId()) {
        DVK_LOG(ERR, kModule) << "snap id is zero.";
        return nullptr;
    }
    snap->m_path = path;
    snap->m_snapId = snapId;
    snap->SetKey(dek);
    snap->m_type = type;
    snap->m_snapFilename = GetFileName(path, snapId, SNAP);
    snap->m_doCrc = doCRC;
    snap->m_prevSnapVersion = preVersion;
    // Appending to the file of an existing image would give it a second
    // header, or write over the parts of a paused one; without an answer the
    // image might exist.
    const boost::logic::tribool exists = SnapFileStored(snap->m_snapFilename);
    if (exists || boost::logic::indeterminate(exists)) {
        DVK_LOG(ERR, kModule) << "snap file exists or cannot be checked: " << snap->m_snapFilename;
        return nullptr;
    }
    if (snap->OpenBackendHandle(path, type, dek, true) != BACKEND_SUCCESS) {
        DVK_LOG(ERR, kModule) << "open handle failed: " << path;
        return nullptr;
    }
    if (snap->WriteSnapHeadInfo(type, diskInfo, version) != BACKEND_SUCCESS) {
        DVK_LOG(ERR, kModule) << "write snap head info fail. ";
        snap->CloseBackendHandle();
        return nullptr;
    }
    snap->m_snapIsOpen = true;
    return snap;
}

void FragmentSnap::GenerateSnapId(boost::uuids::uuid& snapId)
{
    if (snapId.is_nil()) {
        snapId = boost::uuids::random_generator()();
    }
    for (int draws = 0; snapId == ZeroBlockSnapId() && draws < kMaxIdDraws; ++draws) {
        DVK_LOG(INFO, kModule) << "need random_generator().";
        snapId = boost::uuids::random_generator()();
    }
}

BackEndRetCode FragmentSnap::WriteSnapHeadInfo(BackendType type, const DiskInfo& diskInfo, uint8_t snapVersion)
{
    m_snapHeadInfo = SnapHeadInfo();
    m_snapHeadInfo.diskNumber = 1;
    m_snapHeadInfo.snapId = m_snapId;
    m_snapHeadInfo.dataLayoutType = static_cast<uint16_t>(type);
    m_snapHeadInfo.snapVersion = snapVersion;
    m_snapHeadInfo.elementSize = static_cast<uint8_t>(BlockMap::GetElementSize(snapVersion));
    DiskHeadInfo diskHeader;
    diskHeader.blockCounts = diskInfo.m_numBlock;
    diskHeader.diskUUID = diskInfo.m_id;
    char head[kHeadSize + kDiskHeadSize] = {};
    memcpy_s(head, sizeof(head), &m_snapHeadInfo, kHeadSize);
    memcpy_s(head + kHeadSize, sizeof(head) - kHeadSize, &diskHeader, kDiskHeadSize);

    const std::shared_ptr<FragmentSnapDisk> disk(new (std::nothrow) FragmentSnapDisk());
    if (disk == nullptr) {
        DVK_LOG(ERR, kModule) << "new FragmentSnapDisk obj failed.";
        return BACKEND_FAILURE;
    }
    m_snapGf.reset(new (std::nothrow) TXC::GuardedFile(OBJECT_NO_CACHE_DATA));
    if (m_snapGf == nullptr) {
        DVK_LOG(ERR, kModule) << "new GuardedFile obj failed.";
        return BACKEND_FAILURE;
    }
    DVKFileHandle handle;
    if (!m_snapGf->Open(m_snapFilename.c_str(), "a", &handle)) {
        DVK_LOG(ERR, kModule) << "open file failed: " << m_snapFilename;
        return BACKEND_FAILURE;
    }
    if (m_snapGf->Append(head, sizeof(head)) != sizeof(head)) {
        DVK_LOG(ERR, kModule) << "Append data to file failed: " << m_snapFilename;
        return BACKEND_FAILURE;
    }
    if (m_snapGf->Flush(true) != 0) {
        DVK_LOG(ERR, kModule) << "Flush data to file failed: " << m_snapFilename;
        return BACKEND_FAILURE;
    }
    disk->SetDiskHeadInfo(diskHeader);
    {
        const std::lock_guard<std::mutex> lock(m_disksMapMutex);
        m_disksMap[diskInfo.m_id] = disk;
    }
    m_segmentStart = 0;
    return BACKEND_SUCCESS;
}

void FragmentSnap::InitBucketsInfo(const S3BucketsInfo& s3BucketsInfo)
{
    m_bucketsMgr.InitBucketsMgr(m_path, s3BucketsInfo.bucketsList, s3BucketsInfo.virtulBucketSize,
                                s3BucketsInfo.mainBucketWeightPercent);
}

bool FragmentSnap::CheckWriteVersionInValid() const
{
    return m_prevSnapVersion != kSnapVersionUnset && m_snapHeadInfo.snapVersion < m_prevSnapVersion;
}

bool FragmentSnap::CheckDiskIdExist(const boost::uuids::uuid& diskId)
{
    return FindDisk(diskId, "disk id not found.") != nullptr;
}

BackEndRetCode FragmentSnap::InitWriteBlocksMap(const boost::uuids::uuid& diskId, const uint8_t* blocksElement,
                                                uint64_t elementLen, uint8_t preVersion, uint64_t writeBlockCounts)
{
    DVK_LOG(INFO, kModule) << "disk Id: " << diskId << ", elementLen: " << elementLen
                           << ", preVersion: " << static_cast<int>(preVersion) << ", blockCounts: " << writeBlockCounts;
    if (!CheckDiskIdExist(diskId)) {
        DVK_LOG(ERR, kModule) << "disk is invalid: " << diskId;
        return BACKEND_FAILURE;
    }
    if (writeBlockCounts == 0 || writeBlockCounts < elementLen) {
        DVK_LOG(ERR, kModule) << "paras are invalid: " << elementLen << ", " << writeBlockCounts;
        return BACKEND_FAILURE;
    }
    if (preVersion != kSnapVersionUnset && preVersion > m_snapHeadInfo.snapVersion) {
        DVK_LOG(ERR, kModule) << "preVersion is invalid: " << static_cast<int>(preVersion);
        return BACKEND_FAILURE;
    }
    m_writeBlockMap.reset();
    m_writeBlockMap = BlockMap::AllocAndInitBlocksMap(diskId, blocksElement, elementLen, preVersion, writeBlockCounts);
    if (m_writeBlockMap == nullptr) {
        DVK_LOG(ERR, kModule) << "init m_writeBlockMap failed.";
        return BACKEND_FAILURE;
    }
    return BACKEND_SUCCESS;
}

BackEndRetCode FragmentSnap::WriteBlock(const boost::uuids::uuid& diskId, BlockInfo& blockInfo)
{
    DVK_LOG(TRACE, kModule) << "Enter WriteBlock.";
    if (!CheckDiskIdExist(diskId)) {
        DVK_LOG(ERR, kModule) << "disk is invalid: " << diskId;
        return BACKEND_FAILURE;
    }
    // The map places block b in slot b % interval without looking at its own
    // size: only a block whose slot is its place in the current segment may
    // be recorded, or its element would land in another block's slot or
    // beyond the map.
    const uint64_t blockId = blockInfo.blockId;
    const uint64_t interval = m_writeBlockMap != nullptr ? m_writeBlockMap->GetSegmentInterval() : 0;
    if (interval == 0 || !InWriteMap(blockId) || blockId % interval != blockId - m_segmentStart) {
        DVK_LOG(ERR, kModule) << "block " << blockId << " is outside the current segment, which starts at "
                              << m_segmentStart << " with "
                              << (m_writeBlockMap != nullptr ? m_writeBlockMap->_GetNBlocks() : 0) << " blocks";
        return BACKEND_FAILURE;
    }
    if (blockInfo.blockDataBuffer == nullptr && blockInfo.bufferSize != 0) {
        DVK_LOG(ERR, kModule) << "block " << blockId << " has no data.";
        return BACKEND_FAILURE;
    }
    BlockElement element;
    const bool zero = IsAllZero(blockInfo.blockDataBuffer, blockInfo.bufferSize);
    if (m_doCrc && blockInfo.bufferSize != 0) {
        const auto start = std::chrono::steady_clock::now();
        element.m_BlockCRC32 = GetCrc32(blockInfo.blockDataBuffer, blockInfo.bufferSize);
        DVK_LOG(TRACE, kModule) << "CRC calc write Time In MicroSec: "
                                << std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::chrono::steady_clock::now() - start)
                                       .count();
    }
    if (zero) {
        element.m_BlockName = ZeroBlockSnapId();
        m_writeBlockMap->UpdateBlockInfo(blockId, element);
        DVK_LOG(DEBUG, kModule) << "Write a full zero block.";
        return BACKEND_SUCCESS;
    }
    blockInfo.blockName = RepoLayout::BlockName(m_snapId, diskId, blockId);
    blockInfo.bucketNum = m_bucketsMgr.GetBlockBucketId(blockInfo.blockName);
    blockInfo.snapVersion = m_snapHeadInfo.snapVersion;
    DVK_LOG(DEBUG, kModule) << "blockName: " << blockInfo.blockName
                            << ", BucketNum: " << static_cast<int>(blockInfo.bucketNum);
    const BackEndRetCode rc = GetBackendSS()->WriteObject(m_handle, blockInfo);
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, kModule) << "WriteBlock BackendSS::writeObject, rv=" << rc;
        return rc;
    }
    element.m_BlockName = m_snapId;
    element.m_snapProperty = m_dek.empty() ? 0 : 1;
    element.m_bucketIdx = blockInfo.bucketNum;
    element.m_saveSize = blockInfo.blockRealSize;
    element.m_snapIndex = m_curSnapIndex;
    element.m_blockPart0Size = blockInfo.blockPart0RealSize;
    element.m_blockPart1Size = blockInfo.blockPart1RealSize;
    element.m_blockPart2Size = blockInfo.blockPart2RealSize;
    m_writeBlockMap->UpdateBlockInfo(blockId, element);
    return BACKEND_SUCCESS;
}

BackEndRetCode FragmentSnap::SaveSegmentSnap(const boost::uuids::uuid& diskId, uint64_t snapNumber)
{
    if (!CheckDiskIdExist(diskId)) {
        DVK_LOG(ERR, kModule) << "disk is invalid: " << diskId;
        return BACKEND_FAILURE;
    }
    if (m_writeBlockMap == nullptr) {
        DVK_LOG(ERR, kModule) << "no segment map to save. number: " << snapNumber;
        return BACKEND_FAILURE;
    }
    if (!m_writeBlockMap->SaveSegmentSnap(m_snapFilename, m_snapHeadInfo.snapVersion, m_snapGf)) {
        DVK_LOG(ERR, kModule) << "save snap file failed. number: " << snapNumber;
        return BACKEND_FAILURE;
    }
    // The file now holds the segment: a second append would shift every
    // later element, and a later write would never reach the file.
    m_segmentStart += m_writeBlockMap->_GetNBlocks();
    m_writeBlockMap.reset();
    return BACKEND_SUCCESS;
}

bool FragmentSnap::WrittenSnapFileWhole()
{
    std::shared_ptr<FragmentSnapDisk> disk;
    {
        const std::lock_guard<std::mutex> lock(m_disksMapMutex);
        if (m_disksMap.size() == 1) {
            disk = m_disksMap.begin()->second;
        }
    }
    const uint64_t expected =
        disk != nullptr ? kHeadSize + kDiskHeadSize + disk->GetBlockCounts() * m_snapHeadInfo.elementSize : 0;
    uintmax_t size = 0;
    if (disk == nullptr || !m_snapGf->FileSize(size, m_snapFilename.c_str()) || size != expected) {
        DVK_LOG(ERR, kModule) << "the snap file is not whole: " << m_snapFilename << ", size " << size
                              << ", expected " << expected;
        return false;
    }
    return true;
}

bool FragmentSnap::IsAllZero(const char* buf, uint64_t bufSize)
{
    return bufSize == 0 || Snap::isAllZero(buf, bufSize);
}

uint32_t FragmentSnap::GetCrc32(const void* block, uint64_t blockSize)
{
    return TXC::Crc32(block, blockSize);
}
