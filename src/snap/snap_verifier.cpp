// Verifying what a snap keeps in the repository: its metadata files against
// their CRC side files, a block object's presence (quick check), and a block
// object's data against the CRC-32 in the block map (full check).
#include "snap_verifier.h"

#include "log_module.h"
#include "snap.h"

#include "backend_ss.h"
#include "block_data.h"
#include "log_proxy.h"
#include "snap_crc_file.h"
#include "task_err_message.h"

#include <boost/uuid/uuid_io.hpp>

#include <ios>

namespace {

// True only for DeDupe and DeDupeCompressed. CheckBlockCRC uses it to skip comparing a recorded
// CRC of 0; the file-space layouts still compare that 0 against the data.
bool IsDedupeLayout(BackendType type)
{
    return type == DeDupe || type == DeDupeCompressed;
}

// The result of a backend existence check: an I/O error, absence (as
// `absent`), a CRC error where `crcErrors` says so, or FAILURE.
SnapStoreRetCode ExistenceResult(BackEndRetCode rv, SnapStoreRetCode absent, bool crcErrors)
{
    // Success returns without logging. Every other path logs once before it returns.
    if (rv == BACKEND_SUCCESS) {
        return SUCCESS;
    }
    // FAILURE is the default for codes not listed below, such as an invalid handle. It also covers
    // a backend CRC error when crcErrors is false.
    SnapStoreRetCode mapped = FAILURE;
    if (rv == BACKEND_ERROR_IO_ERROR) {
        mapped = IO_ERROR;
    } else if (rv == BACKEND_FS_BLOCK_NOT_FOUND || rv == BACKEND_NOT_EXIST) {
        // Both not-found codes become the caller's own absent code. CheckMDObject passes
        // DOES_NOT_EXIST and CheckBlock passes BLOCK_DOES_NOT_EXIST.
        mapped = absent;
    } else if (rv == BACKEND_CRC_ERROR && crcErrors) {
        mapped = CRC_ERROR;
    }
    // The metadata and block checks share this text, and the tests match it exactly. Keep its
    // wording and order.
    DVK_LOG(ERR, LogModule::kSnapStore) << "Quick Check Block BackendSS::CheckObj failed with error: " << mapped
                                        << ", rv: " << rv;
    return mapped;
}

}  // namespace

// Builds three pairs of a data file and its CRC side file from the snap's path and id. They are
// checked in a fixed order: description, disk descriptions, snap file. The first result that is
// not SUCCESS is returned unchanged, and the later files are not checked. In the tests, a changed
// file gives FAILURE and a truncated side file gives IO_ERROR.
SnapStoreRetCode SnapVerifier::CheckMetadata() const
{
    const std::string& path = m_snap.GetPath();
    const boost::uuids::uuid snapId = m_snap.GetSnapId();
    std::string ovf;
    std::string disksOvf;
    std::string snapFile;
    Snap::GetOvfName(path, snapId, ovf);
    Snap::GetDisksOvfName(path, snapId, disksOvf);
    Snap::GetFileName(path, snapId, snapFile, SAVE_SNAP, "");
    const std::pair<std::string, std::string> files[] = {
        {ovf, Snap::GetCRCOvfName(path, snapId)},
        {disksOvf, Snap::GetCRCDisksOvfName(path, snapId)},
        {snapFile, Snap::GetCRCSnapFileName(path, snapId)},
    };
    for (const auto& file : files) {
        // A new SnapCrcFile is built on the snap's handle for each file.
        const SnapStoreRetCode rv = SnapCrcFile(m_snap.GetHandle()).GenFileCrcOfFile(file.second, file.first, false);
        if (rv != SUCCESS) {
            // The log names the data file, not its side file. Only the first failing file is
            // named.
            DVK_LOG(ERR, LogModule::kSnapStore) << "CRC Failed! On metatdata file: " << file.first;
            return rv;
        }
    }
    return SUCCESS;
}

// crcErrors is false here, so a backend CRC error on a metadata object is reported as FAILURE.
SnapStoreRetCode SnapVerifier::CheckMDObject(const std::string& path) const
{
    return ExistenceResult(BackendSS::GetInstance()->CheckMDObject(m_snap.GetHandle(), path), DOES_NOT_EXIST, false);
}

SnapStoreRetCode SnapVerifier::CheckBlock(boost::uuids::uuid diskId, uint64_t blockId, bool is_replicate,
                                          boost::uuids::uuid refBlockName, uint8_t bucketNum) const
{
    // FindBlock takes the index as well as the disk. A null result means the block cannot be
    // addressed in this snap.
    const BlockMap* map = m_snap.FindBlock(diskId, blockId);
    if (map == nullptr) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "CheckBlock failed, disk id not found";
        return DOES_NOT_EXIST;
    }
    // With is_replicate, the caller's owner and bucket replace the map element's values. So a nil
    // refBlockName passes through the nil branch even for a block that has data.
    const boost::uuids::uuid owner = is_replicate ? refBlockName : map->GetBlockSnap(blockId);
    const uint8_t bucket = is_replicate ? bucketNum : map->GetBlockBucketNum(blockId);
    // A nil owner means the block was never written. It passes, and only this quick check records
    // the task detail.
    if (owner.is_nil()) {
        SetTaskErrDetail("data not back up");
        DVK_LOG(DEBUG, LogModule::kSnapStore) << "Legally, no version of block " << blockId << " in disk " << diskId;
        return SUCCESS;
    }
    // A zero block has no object (StoreBlock writes none), so no storage is accessed.
    if (owner == ZeroBlockSnapId()) {
        DVK_LOG(DEBUG, LogModule::kSnapStore) << "This is a zero block.";
        return SUCCESS;
    }
    std::string name;
    // The name is derived from owner, disk and index, the same way StoreBlock named the object
    // when it wrote it.
    if (!Snap::GetBlockName(owner, diskId, blockId, name)) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "GetBlockName failed";
        return FAILURE;
    }
    DVK_LOG(TRACE, LogModule::kSnapStore) << "*******************";
    DVK_LOG(TRACE, LogModule::kSnapStore)
        << "disk: " << diskId << ", block: " << blockId << ", owner: " << owner << ", object: " << name << ".dat";
    DVK_LOG(TRACE, LogModule::kSnapStore) << "*******************";
    // crcErrors is true, so a backend CRC error here becomes CRC_ERROR.
    return ExistenceResult(BackendSS::GetInstance()->CheckObject(m_snap.GetHandle(), name, bucket),
                           BLOCK_DOES_NOT_EXIST, true);
}

// Steps, in order: find the map, take the owner and recorded CRC, pass nil and zero blocks,
// prepare the read into the caller's buffer, run the quick check, read the object, then compare
// CRCs. A failed quick check returns its own code before any data is read.
SnapStoreRetCode SnapVerifier::CheckBlockCRC(boost::uuids::uuid diskId, uint64_t blockId, unsigned char* pRbuf,
                                             uint32_t rbufSize) const
{
    const BlockMap* map = m_snap.FindBlock(diskId, blockId);
    if (map == nullptr) {
        // Unlike CheckBlock, a missing map sets the task detail here.
        SetTaskErrDetail("disk not back up");
        DVK_LOG(ERR, LogModule::kSnapStore) << "CheckBlock failed, disk id not found";
        return DOES_NOT_EXIST;
    }
    uint32_t storedCrc = 0;
    // Returns the element's owner and fills storedCrc from the same element.
    const boost::uuids::uuid owner = map->GetBlockSnapAndCrc(blockId, storedCrc);
    if (owner.is_nil()) {
        DVK_LOG(TRACE, LogModule::kSnapStore) << "Legally, no version of block " << blockId << " in disk " << diskId;
        return SUCCESS;
    }
    if (owner == ZeroBlockSnapId()) {
        DVK_LOG(DEBUG, LogModule::kSnapStore) << "Check the CRC of a zero block.";
        return SUCCESS;
    }
    BlockInfo info;
    info.blockId = blockId;
    info.blockDataBuffer = reinterpret_cast<char*>(pRbuf);
    info.bufferSize = rbufSize;
    // Fills the rest of info from the map element and owner. The tests show the read then uses the
    // element's version, not the write version. A failure here returns FAILURE without a log.
    if (!m_snap.PrepareBlockRead(*map, owner, diskId, blockId, info)) {
        return FAILURE;
    }
    // The size is taken before ReadObject, which may change info.blockRealSize.
    const uint32_t recordedSize = info.blockRealSize;  // the read reports its own

    // Looks the block up again, using the map's owner and bucket, so a missing object or a backend
    // error is reported without reading data.
    const SnapStoreRetCode checked = CheckBlock(diskId, blockId, false, boost::uuids::uuid(), 0);
    if (checked != SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "In Verify Full, "
                                            << "CheckBlock return " << checked;
        return checked;
    }
    const BackEndRetCode rv = BackendSS::GetInstance()->ReadObject(m_snap.GetHandle(), info);
    if (rv != BACKEND_SUCCESS) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "In Verify Full, "
                                            << "ReadBlock BackendSS::ReadObject failed.BackEndRetCode=" << rv;
        return FAILURE;
    }
    // BlockCrc returns 0 when CRCs are off, so on the deduplicating layouts 0 means "not
    // computed". On the file-space layouts, a 0 fails unless the data's CRC really is 0.
    if (storedCrc == 0 && IsDedupeLayout(m_snap.GetType())) {
        DVK_LOG(DEBUG, LogModule::kSnapStore) << "the CRC of block is 0 and it do not need to compare CRC value."
                                              << ", blockId=" << blockId;
        return SUCCESS;
    }
    // The CRC covers the block's data as its write was given it, not the
    // rest of the caller's buffer past a shorter plain object.
    const uint64_t delivered = DeliveredBlockData(m_snap.GetType() == FileSpace, info, recordedSize);
    // The same GetCrc32 that BlockCrc applies at write time.
    const uint32_t currentCrc = Snap::GetCrc32(pRbuf, delivered);
    if (currentCrc != storedCrc) {
        DVK_LOG(ERR, LogModule::kSnapStore) << "In Verify Full, CRC checksum mismatch. currentCRC = " << std::hex
                                            << currentCrc << ", originalCRC = " << storedCrc;
        // A mismatch is FAILURE, not CRC_ERROR.
        return FAILURE;
    }
    return SUCCESS;
}

// The snap's forwards.

SnapStoreRetCode Snap::CheckMetadata() const
{
    // Each forward builds a temporary verifier that holds only a reference to this snap, valid for
    // the call.
    return SnapVerifier(*this).CheckMetadata();
}

SnapStoreRetCode Snap::CheckMDObject(const std::string& path) const
{
    return SnapVerifier(*this).CheckMDObject(path);
}

SnapStoreRetCode Snap::CheckBlock(boost::uuids::uuid diskId, uint64_t blockId, bool is_replicate,
                                  boost::uuids::uuid refBlockName, uint8_t bucketNum) const
{
    return SnapVerifier(*this).CheckBlock(diskId, blockId, is_replicate, refBlockName, bucketNum);
}

SnapStoreRetCode Snap::CheckBlockCRC(boost::uuids::uuid diskId, uint64_t blockId, unsigned char* pRbuf,
                                     uint32_t rbufSize) const
{
    return SnapVerifier(*this).CheckBlockCRC(diskId, blockId, pRbuf, rbufSize);
}
