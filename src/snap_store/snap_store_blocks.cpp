// Block-level operations of the store: each finds the registered snap and
// hands the request to it.
#include "snap_store.h"

#include "log_module.h"
#include "log_proxy.h"
#include "snap_store_forward.h"

#include <boost/uuid/uuid_io.hpp>

using snap_store_detail::kNotFoundText;
using snap_store_detail::kSnapId;

namespace {

// The ERR line of operations whose wording for an unknown id is not fixed.

}  // namespace

// A plain write goes down the replicated path with a nil reference block name and is_replicate
// false, so both kinds of write reach the snap through WriteReplicatedBlock and its single log
// line.
int SnapStore::WriteBlock(boost::uuids::uuid snapId, boost::uuids::uuid diskId, BlockInfo_S& blockInfo,
                          const CleanRanges& cleanRanges)
{
    // Virtual: a derived store's replication road sees plain writes too.
    return WriteReplicatedBlock(snapId, boost::uuids::uuid(), diskId, blockInfo, cleanRanges, false);
}

int SnapStore::WriteReplicatedBlock(boost::uuids::uuid snapId, boost::uuids::uuid refBlockName,
                                    boost::uuids::uuid diskId, BlockInfo_S& blockInfo,
                                    const CleanRanges& cleanRanges, bool is_replicate)
{
    // Built once as a function-local static and shared by every call. The message prefix still
    // names WriteBlock because plain writes share this path. The -1 passed to Forward has the
    // method's int result type.
    static const Forwarding how{true, true, Lock::kNone, "SnapStore::WriteBlock - snap id: ", kNotFoundText, false};
    return Forward(how, snapId, -1, [&](Snap& snap) {
        // Logged inside the lambda, so the snap index is printed only once the snap for snapId has
        // been reached.
        DVK_LOG(DEBUG, LogModule::kSnapStore)
            << "SnapStore::WriteBlock - snap id: " << snapId << " snap index: " << snap.GetSnapIndex();
        // refBlockName and is_replicate pass through unchanged; for a plain write they are the nil
        // uuid and false that WriteBlock supplies.
        return snap.WriteBlock(diskId, blockInfo, cleanRanges, refBlockName, is_replicate);
    });
}

int SnapStore::ReadBlock(boost::uuids::uuid snapId, boost::uuids::uuid diskId, BlockInfo_S& blockInfo)
{
    // Uses the same settings as the write path. The snap fills blockInfo. The tests show that a
    // never-written block yields BACKEND_BLOCK_NOT_BACKEDUP and leaves the caller's buffer as it
    // was.
    static const Forwarding how{true, true, Lock::kNone, "SnapStore::ReadBlock - snap id: ", kNotFoundText, false};
    return Forward(how, snapId, -1, [&](Snap& snap) { return snap.ReadBlock(diskId, blockInfo); });
}

SnapStoreRetCode SnapStore::UpdateBlockCompressedSize(const boost::uuids::uuid& snapId,
                                                      const boost::uuids::uuid& blockSnapID,
                                                      const boost::uuids::uuid& diskID, const uint64_t& blockIndex)
{
    static const Forwarding how{true, true, Lock::kNone, "SnapStore::UpdateBlockCompressedSize - snap id: ",
                                kNotFoundText, false};
    // The snap's method takes the disk before the owner snap, which is the reverse of this
    // signature's order. Keep the two uuids in their swapped positions when editing.
    return Forward(how, snapId, FAILURE,
                   [&](Snap& snap) { return snap.UpdateBlockCompressedSize(diskID, blockSnapID, blockIndex); });
}

int SnapStore::UpdateBlockDataSizeAndBucketNum(const boost::uuids::uuid& snapId,
                                               const boost::uuids::uuid& blockSnapID,
                                               const boost::uuids::uuid& diskID, uint64_t blockIndex,
                                               uint8_t bucketNumber)
{
    static const Forwarding how{true, true, Lock::kNone, "SnapStore::UpdateBlockDataSizeAndBucketNum - snap id: ",
                                kNotFoundText, false};
    // The same swap as above applies: diskID goes to the snap first and blockSnapID second. This
    // signature has already narrowed the bucket number to uint8_t.
    return Forward(how, snapId, -1, [&](Snap& snap) {
        return snap.UpdateBlockDataSizeAndBucketNum(diskID, blockSnapID, blockIndex, bucketNumber);
    });
}

int SnapStore::UpdateBlockMapSnapIndex(const boost::uuids::uuid& targetSnapUUID, const boost::uuids::uuid& diskUUID,
                                       uint64_t blockIndex, uint32_t snapIndex)
{
    static const Forwarding how{true, true, Lock::kNone, "SnapStore::UpdateBlockMapSnapIndex - targetSnapUUID:",
                                kNotFoundText, false};
    // Forwards to the snap's UpdateBlockSnapIndex, whose name has no "Map". The lookup key here is
    // targetSnapUUID, not a block owner.
    return Forward(how, targetSnapUUID, -1,
                   [&](Snap& snap) { return snap.UpdateBlockSnapIndex(diskUUID, blockIndex, snapIndex); });
}

int SnapStore::UpdateBlockMapBeforeWriteBlock(const boost::uuids::uuid& snapId, const boost::uuids::uuid& diskID,
                                              const boost::uuids::uuid& blockSnapID, uint32_t bucketNumber,
                                              uint32_t blockSnapIndex, uint64_t blockIndex, bool isZeroBlock)
{
    static const Forwarding how{true, true, Lock::kNone, "SnapStore::UpdateBlockMapBeforeWriteBlock - snap id: ",
                                kNotFoundText, false};
    // Records the owner, bucket, owner index and zero flag for blockIndex before any data is
    // written. The tests follow it with WriteBlockNotUpdateSnap and
    // UpdateBlockDataSizeAndBucketNum to fill in the rest of the element.
    return Forward(how, snapId, -1, [&](Snap& snap) {
        return snap.UpdateBlockMapBeforeWriteBlock(diskID, blockSnapID, bucketNumber, blockSnapIndex, blockIndex,
                                                   isZeroBlock);
    });
}

int SnapStore::CheckBlockPorpertyBeforeRead(const boost::uuids::uuid& snapId, const boost::uuids::uuid& diskId,
                                            uint64_t blockId)
{
    // Both flags are false and the prefix is the shared kSnapId. The value passed after the id is
    // 1, unlike the -1 used by the update methods.
    static const Forwarding how{false, false, Lock::kNone, kSnapId, kNotFoundText, false};
    return Forward(how, snapId, 1, [&](Snap& snap) { return snap.CheckBlockPropertyBeforeRead(diskId, blockId); });
}

SnapStoreRetCode SnapStore::CheckMDObject(boost::uuids::uuid snapId, const std::string& path)
{
    // Asks for Lock::kWhole, unlike the block writes above. The marker test shows the snap answers
    // SUCCESS when a file exists at path and DOES_NOT_EXIST when it does not.
    static const Forwarding how{false, false, Lock::kWhole, "SnapStore::CheckMDObject - snap id: ", kNotFoundText,
                                false};
    return Forward(how, snapId, FAILURE, [&](Snap& snap) { return snap.CheckMDObject(path); });
}

SnapStoreRetCode SnapStore::GetBlockAttributes(const boost::uuids::uuid& snapId, const boost::uuids::uuid& diskId,
                                               uint64_t blockId, BlockAttributes& blockAttributes)
{
    // Takes Lock::kWhole like CheckMDObject. The attributes filled here carry the zero-block and
    // has-data flags that the tests read for written, zero and never-written blocks.
    static const Forwarding how{true, true, Lock::kWhole, "SnapStore::CheckZeroBlock - snap id: ", kNotFoundText,
                                false};
    return Forward(how, snapId, FAILURE,
                   [&](Snap& snap) { return snap.GetBlockAttributes(diskId, blockId, blockAttributes); });
}

SnapStoreRetCode SnapStore::GetBlockSnapCRC(const boost::uuids::uuid& snapId, const boost::uuids::uuid& diskId,
                                            uint64_t blockId, uint32_t& crc32CheckSumOriginal)
{
    // crc32CheckSumOriginal receives the CRC recorded in the block's element. The tests show it
    // still matches the first write after a later WriteBlockNotUpdateSnap.
    static const Forwarding how{true, true, Lock::kWhole, "SnapStore::GetBlockCrc- snap id: ", kNotFoundText, false};
    return Forward(how, snapId, DOES_NOT_EXIST,
                   [&](Snap& snap) { return snap.GetBlockSnapCRC(diskId, blockId, crc32CheckSumOriginal); });
}

SnapStoreRetCode SnapStore::GetBlockSnapID(const boost::uuids::uuid& curSnapID, const boost::uuids::uuid& diskId,
                                           uint64_t blockId, boost::uuids::uuid& blockSnapId)
{
    // The block's owner is written into blockSnapId. A plain WriteBlock records the writing snap
    // itself as that owner.
    static const Forwarding how{true, true, Lock::kNone, kSnapId, kNotFoundText, false};
    return Forward(how, curSnapID, FAILURE,
                   [&](Snap& snap) { return snap.GetBlockSnapID(diskId, blockId, blockSnapId); });
}

namespace {

// A failed block check without a detail from below leaves its own.
SnapStoreRetCode WithCheckDetail(SnapStoreRetCode rv)
{
    // The holder is a process-wide instance and may be null; in that case the result passes
    // through with no detail set.
    TaskErrMessage* holder = TaskErrMessage::GetInstance();
    // A detail is added only on failure and only when none was set before. A reason given by the
    // snap therefore wins, and a passing check keeps whatever the snap wrote, such as "data not
    // back up" for a never-written block.
    if (rv != SUCCESS && holder != nullptr && holder->EmptyMsg()) {
        holder->SetTaskDetail(ErrObject("internal error", "", ""));
    }
    return rv;
}

}  // namespace

SnapStoreRetCode SnapStore::CheckBlock(const boost::uuids::uuid& snapId, const boost::uuids::uuid& diskId,
                                       uint64_t blockId) const
{
    // The second flag is false here, unlike the CRC check below. Every result from the snap goes
    // through WithCheckDetail.
    static const Forwarding how{true, false, Lock::kNone, "SnapStore::CheckBlock - snap id: ", kNotFoundText, false};
    return Forward(how, snapId, DOES_NOT_EXIST, [&](Snap& snap) {
        // The false, the nil uuid and the 0 select the snap's non-replicated check, so no
        // reference owner or bucket is compared.
        return WithCheckDetail(snap.CheckBlock(diskId, blockId, false, boost::uuids::uuid(), 0));
    });
}

SnapStoreRetCode SnapStore::CheckReplicatedBlock(const boost::uuids::uuid& snapId, boost::uuids::uuid refBlockName,
                                                 const boost::uuids::uuid& diskId, uint64_t blockId,
                                                 uint8_t bucketNum) const
{
    // The wording for an unknown id is the literal " not found" here instead of kNotFoundText.
    static const Forwarding how{true, false, Lock::kNone, kSnapId, " not found", false};
    return Forward(how, snapId, DOES_NOT_EXIST, [&](Snap& snap) {
        // Passes true with the caller's refBlockName, so the block is looked up under that owner.
        // In the tests an owner other than the recorded one gives BLOCK_DOES_NOT_EXIST.
        return WithCheckDetail(snap.CheckBlock(diskId, blockId, true, refBlockName, bucketNum));
    });
}

SnapStoreRetCode SnapStore::CheckBlockCRC(const boost::uuids::uuid& snapId, const boost::uuids::uuid& diskId,
                                          uint64_t blockId, unsigned char* pRbuf, uint32_t rbufSize)
{
    // Not wrapped in WithCheckDetail: the snap's CRC check sets its own detail, for example "disk
    // not back up" for a disk the snap does not have.
    static const Forwarding how{true, true, Lock::kNone, kSnapId, kNotFoundText, false};
    return Forward(how, snapId, DOES_NOT_EXIST,
                   [&](Snap& snap) { return snap.CheckBlockCRC(diskId, blockId, pRbuf, rbufSize); });
}

SnapStoreRetCode SnapStore::CheckMetadata(const boost::uuids::uuid& snapId) const
{
    static const Forwarding how{false, false, Lock::kNone, "SnapStore::CheckMetadata - snap id: ", kNotFoundText,
                                false};
    // The lambda captures nothing because the check needs only the snap. The tests show it fails
    // once the saved image description file is altered.
    return Forward(how, snapId, DOES_NOT_EXIST, [](Snap& snap) { return snap.CheckMetadata(); });
}

bool SnapStore::GetBlockSize(const boost::uuids::uuid& snapId, const boost::uuids::uuid& diskId, uint64_t blockId,
                             uint64_t& blockSize)
{
    // Uses Lock::kLookup. The tests show blockSize keeps the caller's value when the disk is
    // unknown and the result is false.
    static const Forwarding how{false, false, Lock::kLookup, kSnapId, kNotFoundText, false};
    return Forward(how, snapId, false, [&](Snap& snap) { return snap.GetBlockSize(diskId, blockId, blockSize); });
}

SnapStoreRetCode SnapStore::RetrieveBlockSize(const boost::uuids::uuid& snapId, const boost::uuids::uuid& disk,
                                              uint64_t blockStart, uint64_t blockEnd)
{
    static const Forwarding how{false, false, Lock::kLookup, kSnapId, kNotFoundText, false};
    // The snap's bool is turned into SUCCESS or FAILURE, so an unknown disk gives FAILURE here.
    return Forward(how, snapId, DOES_NOT_EXIST, [&](Snap& snap) {
        return snap.ComputeBlockSize(disk, blockStart, blockEnd) ? SUCCESS : FAILURE;
    });
}

SnapStoreRetCode SnapStore::FindZeroBlockSize(const boost::uuids::uuid& snapId)
{
    static const Forwarding how{false, false, Lock::kNone, kSnapId, kNotFoundText, false};
    // The tests see FAILURE once every data block already has its size.
    return Forward(how, snapId, DOES_NOT_EXIST, [](Snap& snap) { return snap.FindZeroBlockSize(); });
}

SnapStoreRetCode SnapStore::WriteBlockNotUpdateSnap(const boost::uuids::uuid& snapId,
                                                    const boost::uuids::uuid& diskId, uint64_t blockId,
                                                    const unsigned char* data, uint32_t dataSize,
                                                    const uint8_t& snapVersion)
{
    static const Forwarding how{true, true, Lock::kNone, kSnapId, kNotFoundText, false};
    // Replaces the data of a block that is already in the map without updating its element. The
    // tests show the recorded CRC still belongs to the first write, and a never-written block
    // gives FAILURE.
    return Forward(how, snapId, FAILURE, [&](Snap& snap) {
        return snap.WriteBlockNotUpdateSnap(diskId, blockId, data, dataSize, snapVersion);
    });
}

bool SnapStore::GetBlockSizeFromOtherSnap(const boost::uuids::uuid& snapId, const boost::uuids::uuid& blockSnapID,
                                          const boost::uuids::uuid& diskID, uint64_t blockIndex, uint64_t& blockSize)
{
    static const Forwarding how{true, true, Lock::kNone, kSnapId, kNotFoundText, false};
    // Unlike the update methods, the owner uuid stays ahead of the disk in the call to the snap.
    return Forward(how, snapId, false, [&](Snap& snap) {
        return snap.GetBlockSizeFromOtherSnap(blockSnapID, diskID, blockIndex, blockSize);
    });
}

bool SnapStore::GetCurrentSnapBlocksWrittenTotalSize(const boost::uuids::uuid& snapId, uint64_t& writtenSize,
                                                     uint64_t& writtenBlockSize)
{
    static const Forwarding how{true, true, Lock::kNone,
                                "SnapStore::GetCurrentSnapBlocksWrittenTotalSize - snap id: ", kNotFoundText, false};
    // The snap fills both out parameters. The false passed to Forward matches the bool result
    // type.
    return Forward(how, snapId, false, [&](Snap& snap) {
        return snap.GetCurrentSnapBlocksWrittenTotalSize(writtenSize, writtenBlockSize);
    });
}

uint64_t SnapStore::GetShouldDeleteSize(const boost::uuids::uuid& snapId)
{
    static const Forwarding how{false, false, Lock::kNone, "SnapStore::GetShouldDeleteSize - snap id: ",
                                kNotFoundText, false};
    // The zero is written as uint64_t(0) so that its type is the method's result type rather than
    // int.
    return Forward(how, snapId, uint64_t(0), [](Snap& snap) { return snap.GetShouldDeleteSize(); });
}

uint64_t SnapStore::GetIsBackupBlockSize(const boost::uuids::uuid& snapId)
{
    static const Forwarding how{false, false, Lock::kNone, "SnapStore::GetIsBackupBlockSize - snap id: ",
                                kNotFoundText, false};
    return Forward(how, snapId, uint64_t(0), [](Snap& snap) { return snap.GetIsBackupBlockSize(); });
}

SnapStoreRetCode SnapStore::GetPrevSnapVersion(const boost::uuids::uuid& snapId, uint8_t& snapVersion)
{
    static const Forwarding how{false, false, Lock::kNone, "SnapStore::GetPrevSnapVersion - snap id: ",
                                kNotFoundText, false};
    return Forward(how, snapId, DOES_NOT_EXIST, [&](Snap& snap) {
        // The out parameter is written only inside the lambda, so it keeps the caller's value
        // whenever the lambda does not run. The lambda itself always returns SUCCESS.
        snapVersion = snap.GetPrevSnapVersion();
        return SUCCESS;
    });
}

SnapStoreRetCode SnapStore::GetReadSnapVersion(const boost::uuids::uuid& snapId, uint8_t& snapVersion)
{
    static const Forwarding how{false, false, Lock::kNone, "Read snap id: ", kNotFoundText, false};
    return Forward(how, snapId, DOES_NOT_EXIST, [&](Snap& snap) {
        // This is the version read from the snap file when it was loaded. The tests show it
        // ignores the version given to a later Open of an already registered snap.
        snapVersion = snap.GetReadSnapVersion();
        return SUCCESS;
    });
}

SnapStoreRetCode SnapStore::SetWriteSnapVersion(const boost::uuids::uuid& snapId, const uint8_t& snapVersion)
{
    static const Forwarding how{false, false, Lock::kNone, "Write snap id: ", kNotFoundText, false};
    return Forward(how, snapId, DOES_NOT_EXIST, [&](Snap& snap) {
        // A later saving close writes this version into the snap file, and GetReadSnapVersion
        // returns it after a reopen.
        snap.SetWriteSnapVersion(snapVersion);
        return SUCCESS;
    });
}

SnapStoreRetCode SnapStore::SetSnapIndex(const boost::uuids::uuid& snapId, uint32_t snapIndex)
{
    static const Forwarding how{false, false, Lock::kNone, "SnapStore::SetSnapIndex - snap id: ", kNotFoundText,
                                false};
    return Forward(how, snapId, DOES_NOT_EXIST, [&](Snap& snap) {
        // Logged before the index is set; the text begins with a space.
        DVK_LOG(DEBUG, LogModule::kSnapStore) << " SetSnapIndex-SnapId: " << snapId << " SetSnapIndex: " << snapIndex;
        snap.SetSnapIndex(snapIndex);
        return SUCCESS;
    });
}

SnapStoreRetCode SnapStore::InitBucketsInfo(boost::uuids::uuid snapId, S3BucketsInfo s3BucketsInfo)
{
    // Here the first flag is false and the second true, with Lock::kWhole.
    static const Forwarding how{false, true, Lock::kWhole, "SnapStore::InitBucketsInfo - snap id: ", kNotFoundText,
                                false};
    return Forward(how, snapId, FAILURE, [&](Snap& snap) {
        // The store-wide copy changes only once the snap is found. The snap is initialised from
        // that member, not from the parameter, so GetS3BucketsInfo and the snap see the same
        // value.
        m_s3BucketsInfo = s3BucketsInfo;
        return snap.InitBucketsInfo(m_s3BucketsInfo);
    });
}

SnapStoreRetCode SnapStore::SetBucketsInfoForClean(S3BucketsInfo s3BucketsInfo)
{
    // Touches no snap and always returns SUCCESS. The argument is moved into the same member that
    // InitBucketsInfo sets.
    m_s3BucketsInfo = std::move(s3BucketsInfo);
    return SUCCESS;
}
