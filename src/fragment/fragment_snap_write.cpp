// The write side of a fragment snap (fragment_snap_writer.h): FragmentSnap
// makes the new image and its header, FragmentSnapWriter appends its block
// map a segment at a time.
#include "fragment_snap.h"
#include "fragment_snap_writer.h"

#include "crc32.h"
#include "guarded_file.h"
#include "log_module.h"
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

// Builds a new one-disk image in a fixed order: allocate, settle the id, fill the fields, start
// the writer, refuse an existing file, open the backend, then append the header; any failure
// returns nullptr. `snapId` is in and out: nil becomes a random id, any other id is kept unless it
// equals the zero-block owner. The write version is cut to eight bits, so 259 would become 3.
std::shared_ptr<FragmentSnap> FragmentSnap::CreateNew(const std::string& path, BackendType type,
                                                      const std::string& dek, const DiskInfo& diskInfo, bool doCRC,
                                                      uint8_t preVersion, uint64_t writeSnapVersion,
                                                      boost::uuids::uuid& snapId)
{
    const auto version = static_cast<uint8_t>(writeSnapVersion);
    DVK_LOG(DEBUG, LogModule::kFragmentSnap)
        << "preVersion: " << static_cast<int>(preVersion) << " ,cur version: " << static_cast<int>(version);
    const std::shared_ptr<FragmentSnap> snap(new (std::nothrow) FragmentSnap());
    if (snap == nullptr) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "Failed to allocate new fragment snap obj.";
        return nullptr;
    }
    GenerateSnapId(snapId);
    // GenerateSnapId stops after kMaxIdDraws draws, so the zero-block owner can still come back
    // and must be refused here.
    if (snapId == ZeroBlockSnapId()) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "snap id is zero.";
        return nullptr;
    }
    snap->m_path = path;
    snap->m_snapId = snapId;
    snap->SetKey(dek);
    snap->m_type = type;
    snap->m_snapFilename = GetFileName(path, snapId, SNAP);
    // The writer takes its CRC flag and previous version before the header append, which also
    // resets its segment start.
    snap->m_writer.Start(doCRC, preVersion);
    // Appending to the file of an existing image would give it a second
    // header, or write over the parts of a paused one; without an answer the
    // image might exist.
    const boost::logic::tribool exists = SnapFileStored(snap->m_snapFilename);
    // An indeterminate answer counts as existing, so a check that cannot reach the store refuses
    // the create.
    if (exists || boost::logic::indeterminate(exists)) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "snap file exists or cannot be checked: " << snap->m_snapFilename;
        return nullptr;
    }
    if (snap->OpenBackendHandle(path, type, dek, true) != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "open handle failed: " << path;
        return nullptr;
    }
    if (snap->WriteSnapHeadInfo(type, diskInfo, version) != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "write snap head info fail. ";
        // Only the handle is closed; m_snapIsOpen stays false, so the returned nullptr leaves no
        // open snap behind.
        snap->CloseBackendHandle();
        return nullptr;
    }
    snap->m_snapIsOpen = true;
    return snap;
}

// A nil id is replaced by a random one, and the zero-block owner id is drawn again up to
// kMaxIdDraws times; any other caller id is kept as given.
void FragmentSnap::GenerateSnapId(boost::uuids::uuid& snapId)
{
    if (snapId.is_nil()) {
        snapId = boost::uuids::random_generator()();
    }
    for (int draws = 0; snapId == ZeroBlockSnapId() && draws < kMaxIdDraws; ++draws) {
        DVK_LOG(INFO, LogModule::kFragmentSnap) << "need random_generator().";
        snapId = boost::uuids::random_generator()();
    }
}

// Lays out the header of a one-disk image: SnapHeadInfo followed by DiskHeadInfo in a zeroed
// buffer of kOneDiskElementsOffset bytes, appended once. The element size comes from the version
// (64 bytes for version 3 in the tests), and the block map follows directly after this buffer.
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
    char head[kOneDiskElementsOffset] = {};
    memcpy_s(head, sizeof(head), &m_snapHeadInfo, sizeof(SnapHeadInfo));
    memcpy_s(head + sizeof(SnapHeadInfo), sizeof(head) - sizeof(SnapHeadInfo), &diskHeader, sizeof(DiskHeadInfo));

    // The disk object is allocated before the append, so an allocation failure leaves the file
    // unwritten.
    const std::shared_ptr<FragmentSnapDisk> disk(new (std::nothrow) FragmentSnapDisk());
    if (disk == nullptr) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "new FragmentSnapDisk obj failed.";
        return BACKEND_FAILURE;
    }
    if (m_writer.AppendHeads(m_snapFilename, head, sizeof(head)) != BACKEND_SUCCESS) {
        return BACKEND_FAILURE;
    }
    // The disk is registered only after the header is on file, so a failed append leaves
    // m_disksMap without it.
    disk->SetDiskHeadInfo(diskHeader);
    {
        const std::lock_guard<std::mutex> lock(m_disksMapMutex);
        m_disksMap[diskInfo.m_id] = disk;
    }
    return BACKEND_SUCCESS;
}

void FragmentSnap::InitBucketsInfo(const S3BucketsInfo& s3BucketsInfo)
{
    m_writer.InitBucketsInfo(m_path, s3BucketsInfo);
}

bool FragmentSnap::CheckWriteVersionInValid() const
{
    return m_writer.CheckWriteVersionInValid(m_snapHeadInfo.snapVersion);
}

bool FragmentSnap::CheckDiskIdExist(const boost::uuids::uuid& diskId)
{
    return FindDisk(diskId, "disk id not found.") != nullptr;
}

bool FragmentSnap::CheckWriteDisk(const boost::uuids::uuid& diskId)
{
    if (!CheckDiskIdExist(diskId)) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "disk is invalid: " << diskId;
        return false;
    }
    return true;
}

// Collects the image state that the writer needs for a block write or a segment save; it is built
// afresh on each call from the current fields.
FragmentSnapWriter::Image FragmentSnap::WriterImage()
{
    return {m_path, m_type, m_dek, m_snapId, m_snapHeadInfo, m_snapFilename, GetBackendSS(), m_handle};
}

BackEndRetCode FragmentSnap::InitWriteBlocksMap(const boost::uuids::uuid& diskId, const uint8_t* blocksElement,
                                                uint64_t elementLen, uint8_t preVersion, uint64_t writeBlockCounts)
{
    DVK_LOG(INFO, LogModule::kFragmentSnap)
        << "disk Id: " << diskId << ", elementLen: " << elementLen << ", preVersion: " << static_cast<int>(preVersion)
        << ", blockCounts: " << writeBlockCounts;
    // The disk is checked before the writer validates counts and versions against the version in
    // the header.
    return CheckWriteDisk(diskId) ? m_writer.InitWriteBlocksMap(diskId, blocksElement, elementLen, preVersion,
                                                                writeBlockCounts, m_snapHeadInfo.snapVersion)
                                  : BACKEND_FAILURE;
}

BackEndRetCode FragmentSnap::WriteBlock(const boost::uuids::uuid& diskId, BlockInfo& blockInfo)
{
    DVK_LOG(TRACE, LogModule::kFragmentSnap) << "Enter WriteBlock.";
    return CheckWriteDisk(diskId) ? m_writer.WriteBlock(WriterImage(), diskId, blockInfo) : BACKEND_FAILURE;
}

BackEndRetCode FragmentSnap::SaveSegmentSnap(const boost::uuids::uuid& diskId, uint64_t snapNumber)
{
    return CheckWriteDisk(diskId) ? m_writer.SaveSegmentSnap(WriterImage(), snapNumber) : BACKEND_FAILURE;
}

// Only an image with exactly one disk can pass. The expected size is the header plus one element
// per block: with 10 blocks of 64-byte elements that is 48 + 640 = 688, so a file holding six
// elements (432 bytes) is not whole.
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
        disk != nullptr ? kOneDiskElementsOffset + disk->GetBlockCounts() * m_snapHeadInfo.elementSize : 0;
    uintmax_t size = 0;
    if (disk == nullptr || !m_writer.SnapFileSize(size, m_snapFilename) || size != expected) {
        DVK_LOG(ERR, LogModule::kFragmentSnap)
            << "the snap file is not whole: " << m_snapFilename << ", size " << size << ", expected " << expected;
        return false;
    }
    return true;
}

// Only records settings; the segment start is reset later, by AppendHeads.
void FragmentSnapWriter::Start(bool doCrc, uint8_t prevSnapVersion)
{
    m_doCrc = doCrc;
    m_prevSnapVersion = prevSnapVersion;
}

BackEndRetCode FragmentSnapWriter::AppendHeads(const std::string& snapFileName, const char* heads, size_t size)
{
    // Replaces any earlier file object. The file stays open in m_snapGf, because SaveSegmentSnap
    // appends every segment map through it.
    m_snapGf.reset(new (std::nothrow) TXC::GuardedFile(OBJECT_NO_CACHE_DATA));
    if (m_snapGf == nullptr) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "new GuardedFile obj failed.";
        return BACKEND_FAILURE;
    }
    DVKFileHandle handle;
    if (!m_snapGf->Open(snapFileName.c_str(), "a", &handle)) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "open file failed: " << snapFileName;
        return BACKEND_FAILURE;
    }
    if (m_snapGf->Append(heads, size) != size) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "Append data to file failed: " << snapFileName;
        return BACKEND_FAILURE;
    }
    // The header is flushed before success is reported, so a segment append never lands in front
    // of it.
    if (m_snapGf->Flush(true) != 0) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "Flush data to file failed: " << snapFileName;
        return BACKEND_FAILURE;
    }
    // The first segment map covers block 0 onward.
    m_segmentStart = 0;
    return BACKEND_SUCCESS;
}

void FragmentSnapWriter::InitBucketsInfo(const std::string& path, const S3BucketsInfo& s3BucketsInfo)
{
    m_bucketsMgr.InitBucketsMgr(path, s3BucketsInfo.bucketsList, s3BucketsInfo.virtulBucketSize,
                                s3BucketsInfo.mainBucketWeightPercent);
}

bool FragmentSnapWriter::CheckWriteVersionInValid(uint8_t writeVersion) const
{
    // An unset previous version never makes the write invalid; previous 3 with write 2 is invalid,
    // while 2 with 2 or 2 with 3 is valid.
    return m_prevSnapVersion != kSnapVersionUnset && writeVersion < m_prevSnapVersion;
}

BackEndRetCode FragmentSnapWriter::InitWriteBlocksMap(const boost::uuids::uuid& diskId, const uint8_t* blocksElement,
                                                      uint64_t elementLen, uint8_t preVersion,
                                                      uint64_t writeBlockCounts, uint8_t writeVersion)
{
    // Counts are in elements: a map of 4 blocks may start from at most 4 previous elements, and a
    // count of 0 is refused.
    if (writeBlockCounts == 0 || writeBlockCounts < elementLen) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "paras are invalid: " << elementLen << ", " << writeBlockCounts;
        return BACKEND_FAILURE;
    }
    // A previous image newer than the write version is refused. Both checks come before the reset,
    // so a refused call leaves the current map in place.
    if (preVersion != kSnapVersionUnset && preVersion > writeVersion) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "preVersion is invalid: " << static_cast<int>(preVersion);
        return BACKEND_FAILURE;
    }
    // The old map is dropped before the new one is built, so if the build fails there is no
    // current map and later writes are refused.
    m_writeBlockMap.reset();
    m_writeBlockMap = BlockMap::AllocAndInitBlocksMap(diskId, blocksElement, elementLen, preVersion, writeBlockCounts);
    if (m_writeBlockMap == nullptr) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "init m_writeBlockMap failed.";
        return BACKEND_FAILURE;
    }
    return BACKEND_SUCCESS;
}

BackEndRetCode FragmentSnapWriter::WriteBlock(const Image& image, const boost::uuids::uuid& diskId,
                                              BlockInfo& blockInfo)
{
    // The map places block b in slot b % interval without looking at its own
    // size: only a block whose slot is its place in the current segment may
    // be recorded, or its element would land in another block's slot or
    // beyond the map.
    const uint64_t blockId = blockInfo.blockId;
    // An interval of 0 stands for "no current map", so a write before InitWriteBlocksMap, or after
    // a save, is refused.
    const uint64_t interval = m_writeBlockMap != nullptr ? m_writeBlockMap->GetSegmentInterval() : 0;
    // With a segment starting at 4 and an interval of 4, block 6 passes (6 % 4 = 2 = 6 - 4). After
    // a short segment [4, 6), the next one starts at 6: block 6 gives 2 against 0, and block 8
    // gives 0 against 2, so both are refused.
    if (interval == 0 || !InWriteMap(blockId) || blockId % interval != blockId - m_segmentStart) {
        DVK_LOG(ERR, LogModule::kFragmentSnap)
            << "block " << blockId << " is outside the current segment, which starts at " << m_segmentStart << " with "
            << (m_writeBlockMap != nullptr ? m_writeBlockMap->_GetNBlocks() : 0) << " blocks";
        return BACKEND_FAILURE;
    }
    // A null buffer is accepted only with size 0, and IsAllZero then treats it as a zero block.
    if (blockInfo.blockDataBuffer == nullptr && blockInfo.bufferSize != 0) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "block " << blockId << " has no data.";
        return BACKEND_FAILURE;
    }
    BlockElement element;
    const bool zero = IsAllZero(blockInfo.blockDataBuffer, blockInfo.bufferSize);
    // The CRC is stored in the element on both the zero and the data path; an empty block gets
    // none.
    if (m_doCrc && blockInfo.bufferSize != 0) {
        const auto start = std::chrono::steady_clock::now();
        element.m_BlockCRC32 = GetCrc32(blockInfo.blockDataBuffer, blockInfo.bufferSize);
        DVK_LOG(TRACE, LogModule::kFragmentSnap)
            << "CRC calc write Time In MicroSec: "
            << std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    }
    // A zero block stores no object and takes no bucket; only its slot is marked with the
    // zero-block owner.
    if (zero) {
        element.m_BlockName = ZeroBlockSnapId();
        m_writeBlockMap->UpdateBlockInfo(blockId, element);
        DVK_LOG(DEBUG, LogModule::kFragmentSnap) << "Write a full zero block.";
        return BACKEND_SUCCESS;
    }
    // The object name is derived from the image id, the disk and the block, and the bucket is
    // picked from that name. Both are written back into blockInfo for the caller.
    blockInfo.blockName = RepoLayout::BlockName(image.snapId, diskId, blockId);
    blockInfo.bucketNum = m_bucketsMgr.GetBlockBucketId(blockInfo.blockName);
    blockInfo.snapVersion = image.head.snapVersion;
    DVK_LOG(DEBUG, LogModule::kFragmentSnap)
        << "blockName: " << blockInfo.blockName << ", BucketNum: " << static_cast<int>(blockInfo.bucketNum);
    const BackEndRetCode rc = image.backend->WriteObject(image.handle, blockInfo);
    // Returning before UpdateBlockInfo leaves the slot with the element its map began with, for
    // example the previous image's element.
    if (rc != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "WriteBlock BackendSS::writeObject, rv=" << rc;
        return rc;
    }
    element.m_BlockName = image.snapId;
    // Marks the element as keyed whenever the image has a data key.
    element.m_snapProperty = image.dek.empty() ? 0 : 1;
    element.m_bucketIdx = blockInfo.bucketNum;
    element.m_saveSize = blockInfo.blockRealSize;
    element.m_snapIndex = m_curSnapIndex;
    element.m_blockPart0Size = blockInfo.blockPart0RealSize;
    element.m_blockPart1Size = blockInfo.blockPart1RealSize;
    element.m_blockPart2Size = blockInfo.blockPart2RealSize;
    m_writeBlockMap->UpdateBlockInfo(blockId, element);
    return BACKEND_SUCCESS;
}

// Appends the current map through the open file. A failed append keeps the map and the segment
// start, so the same segment can be saved again.
BackEndRetCode FragmentSnapWriter::SaveSegmentSnap(const Image& image, uint64_t snapNumber)
{
    if (m_writeBlockMap == nullptr) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "no segment map to save. number: " << snapNumber;
        return BACKEND_FAILURE;
    }
    if (!m_writeBlockMap->SaveSegmentSnap(image.snapFileName, image.head.snapVersion, m_snapGf)) {
        DVK_LOG(ERR, LogModule::kFragmentSnap) << "save snap file failed. number: " << snapNumber;
        return BACKEND_FAILURE;
    }
    // The file now holds the segment: a second append would shift every
    // later element, and a later write would never reach the file.
    m_segmentStart += m_writeBlockMap->_GetNBlocks();
    // Dropping the map forces a new InitWriteBlocksMap before the next segment's writes or save.
    m_writeBlockMap.reset();
    return BACKEND_SUCCESS;
}

bool FragmentSnapWriter::IsAllZero(const char* buf, uint64_t bufSize)
{
    // An empty buffer counts as zero without calling Snap::isAllZero, which also covers the null
    // buffer of size 0.
    return bufSize == 0 || Snap::isAllZero(buf, bufSize);
}

uint32_t FragmentSnapWriter::GetCrc32(const void* block, uint64_t blockSize)
{
    return TXC::Crc32(block, blockSize);
}
