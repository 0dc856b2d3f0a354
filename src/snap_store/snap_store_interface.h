// The operations every snapshot store supplies: create, open, write, read,
// query and delete the images (snaps) of one repository path.
#ifndef DVK_SNAP_STORE_SNAP_STORE_INTERFACE_H
#define DVK_SNAP_STORE_SNAP_STORE_INTERFACE_H

#include "BasicTypes.pb.h"
#include "Tasks.pb.h"
#include "block_info.h"
#include "disk_dirty_ranges.h"
#include "snap.h"
#include "snap_store_ret_codes.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <list>
#include <map>
#include <string>

// Declares the abstract operations a snapshot store offers over the snaps of one repository path:
// creating and opening them, writing and reading blocks, keeping their description files, journal
// and block map, checking blocks and metadata, computing sizes, and deleting snaps and blocks.
// Snaps and disks are named by uuid, and in SnapStore most calls act on a snap that CreateNew or
// Open registered and that Close later releases. Results follow three conventions: bool, int with
// 0 for success, and SnapStoreRetCode with SUCCESS. SnapStore is the implementation the
// neighbouring sources show.
class SnapStoreInterface {
public:
    // Virtual so that deleting a store through an interface pointer runs the implementation's
    // destructor.
    virtual ~SnapStoreInterface() = default;

    // Binds the store to a repository path and backend type; the tests call it once on a fresh
    // store before any creation or open.
    virtual bool Init(const std::string& path, BackendType type, const std::string& accumulatorScope) = 0;
    // snapId and snapType are in/out: a nil id is replaced by a new one while a given id is kept,
    // and a requested Incremental can come back as Full, as it does with no previous snap or one
    // that cannot be opened. It returns 0 on success and -1 on refusal, for instance for an id
    // that is already open.
    virtual int CreateNew(std::list<DiskInfo> disksList, boost::uuids::uuid& snapId,
                          const boost::uuids::uuid& prevSnapID, const TaskID& taskID, SnapType& snapType,
                          bool doCRC, uint64_t* chainSizeInBytes, bool updateSize, uint64_t writeSnapVersion,
                          SnapCommParams params) = 0;
    // Each successful open adds one reference that one Close must release; taskState decides
    // whether the task's progress file is read, and state 0 never reads it.
    virtual SnapStoreRetCode Open(const boost::uuids::uuid& snapId, bool updateSize, uint64_t* chainSizeInBytes,
                                  const std::string& strTaskID, uint64_t writeSnapVersion, uint8_t taskState) = 0;
    // Releases one reference and frees the snap with the last one; an operateType of 0 or 1 also
    // asks the backend to revise the chain size, while 2 does not.
    virtual SnapStoreRetCode Close(const boost::uuids::uuid& snapId, bool saveToDisk, uint64_t* chainSizeInBytes,
                                   uint64_t* taskSizeInBytes, SnapType actualSnapType, const std::string& strTaskID,
                                   uint32_t operateType, SnapCommParams params) = 0;
    virtual SnapStoreRetCode InitBucketsInfo(boost::uuids::uuid snapId, S3BucketsInfo s3BucketsInfo) = 0;
    virtual SnapStoreRetCode SetBucketsInfoForClean(S3BucketsInfo s3BucketsInfo) = 0;
    // int results here and below use 0 for success and a non-zero value for failure.
    virtual int WriteBlock(boost::uuids::uuid snapId, boost::uuids::uuid diskId, BlockInfo_S& blockInfo,
                           const CleanRanges& cleanRanges) = 0;
    virtual int ReadBlock(boost::uuids::uuid snapId, boost::uuids::uuid diskId, BlockInfo_S& blockInfo) = 0;
    virtual SnapStoreRetCode SetDek(const boost::uuids::uuid& snapId, const std::string& dek) = 0;
    virtual SnapStoreRetCode DeleteAbortedSnap(boost::uuids::uuid snapId, uint64_t* chainSizeInBytes,
                                               const std::string& dek, uint32_t operateType, bool bUpdateSize) = 0;
    virtual bool DeleteSnapMD(boost::uuids::uuid snapId, uint64_t* chainSizeInBytes) = 0;
    virtual bool LoadSnaps(boost::uuids::uuid snapId, boost::uuids::uuid prevSnapId, boost::uuids::uuid nextSnapId,
                           LoadSnapResult* result) = 0;
    virtual bool ShouldDeleteBlock(const boost::uuids::uuid& snapId, const boost::uuids::uuid& diskId,
                                   uint64_t blockId, const boost::uuids::uuid& blockName) = 0;
    virtual SnapStoreRetCode DeleteBlock(const boost::uuids::uuid& snapId, const boost::uuids::uuid& diskId,
                                         uint64_t blockId, const boost::uuids::uuid& blockName) = 0;
    // In SnapStore an unregistered id answers -1 and leaves disksList as it was.
    virtual int GetDisksInfo(const boost::uuids::uuid& snapId, std::list<DiskInfo>& disksList) = 0;
    virtual SnapStoreRetCode LoadOvf(const boost::uuids::uuid& snapId, std::string& ovf) = 0;
    virtual SnapStoreRetCode SaveOvf(const boost::uuids::uuid& snapId, const std::string& ovf) = 0;
    virtual SnapStoreRetCode LoadDiskOvfList(const boost::uuids::uuid& snapId, std::list<std::string>& diskOvf,
                                             std::string& vmName) = 0;
    virtual SnapStoreRetCode SaveDiskOvfList(const boost::uuids::uuid& snapId, const std::list<std::string>& diskOvf,
                                             const std::string& vmName) = 0;
    virtual int SetBitInBlockMap(boost::uuids::uuid snapId, boost::uuids::uuid diskId, uint64_t blockId) = 0;
    virtual SnapStoreRetCode SaveJournalFile(const boost::uuids::uuid& snapId) = 0;
    virtual SnapStoreRetCode LoadJournalFile(const boost::uuids::uuid& snapId) = 0;
    virtual SnapStoreRetCode DeleteJournalFile(const boost::uuids::uuid& snapId) = 0;
    // const, so a check cannot alter the store's non-mutable members.
    virtual SnapStoreRetCode CheckBlock(const boost::uuids::uuid& snapId, const boost::uuids::uuid& diskId,
                                        uint64_t blockId) const = 0;
    virtual SnapStoreRetCode CheckBlockCRC(const boost::uuids::uuid& snapId, const boost::uuids::uuid& diskId,
                                           uint64_t blockId, unsigned char* pRbuf, uint32_t rbufSize) = 0;
    virtual SnapStoreRetCode CheckMetadata(const boost::uuids::uuid& snapId) const = 0;
    virtual bool GetDBConnectionString(const BackendType backendType, const std::string& dbPath,
                                       std::string& connectionString) = 0;
    virtual BackendType GetBackendType() const = 0;
    virtual bool IsDedupe() const = 0;
    virtual SnapStoreRetCode computeDiskSnapSize(boost::uuids::uuid curSnapID, boost::uuids::uuid preSnapId,
                                                 DiskSnapSizeList& diskSnapSizeList, bool bUpdateSize) = 0;
    // Reports its outcome through snapStatus rather than through a return value.
    virtual void computeDiskSnapSizeSub(const boost::uuids::uuid& curSnapID, DiskSnapSizeList& diskSnapSizeList,
                                        SnapStoreRetCode& snapStatus, bool bUpdateSize) = 0;
    virtual SnapStoreRetCode GetBlockSnapID(const boost::uuids::uuid& curSnapID, const boost::uuids::uuid& diskId,
                                            uint64_t blockId, boost::uuids::uuid& blockSnapId) = 0;
    // Unlike WriteBlock, it takes the block id and raw data directly instead of a BlockInfo_S.
    virtual SnapStoreRetCode WriteBlockNotUpdateSnap(const boost::uuids::uuid& snapId,
                                                     const boost::uuids::uuid& diskId, uint64_t blockId,
                                                     const unsigned char* data, uint32_t dataSize,
                                                     const uint8_t& snapVersion) = 0;
    virtual bool DeleteBlocks(const boost::uuids::uuid& snapId, const boost::uuids::uuid& diskId,
                              const std::list<uint64_t>& blockIds, const uint8_t& snapVersion,
                              const boost::uuids::uuid& blockName) = 0;
    virtual SnapStoreRetCode GetReadSnapVersion(const boost::uuids::uuid& snapId, uint8_t& snapVersion) = 0;
};

#endif  // DVK_SNAP_STORE_SNAP_STORE_INTERFACE_H
