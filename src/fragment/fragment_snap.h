// One image: its backend handle, the header of its snap file and one
// FragmentSnapDisk per disk, whose block map is loaded in fragments on
// demand. Opening reads only the 24-byte header and the 24-byte head of
// every disk. The write side makes a new image of one disk whose
// FragmentSnapWriter appends its block map a segment at a time, resumable
// after an interruption (fragment_snap_break.cpp); FragmentSnapMetadata
// keeps the description and CRC side files, FragmentSnapMaintenance the
// deletions, block checks and store statistics.
#ifndef DVK_FRAGMENT_FRAGMENT_SNAP_H
#define DVK_FRAGMENT_FRAGMENT_SNAP_H

#include "BasicTypes.pb.h"
#include "backend_ss.h"
#include "block_attributes.h"
#include "block_map.h"
#include "buckets_manager.h"
#include "disk_info.h"
#include "file_def.h"
#include "fragment_snap_disk.h"
#include "fragment_snap_maintenance.h"
#include "fragment_snap_metadata.h"
#include "fragment_snap_writer.h"
#include "snap_file_format.h"

#include <boost/thread/mutex.hpp>
#include <boost/uuid/uuid.hpp>

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The relation under which an image is opened and registered.
enum SnapRelationsInChain { DEFAULT_SNAP = 0, PREV_SNAP = 1, NEXT_SNAP = 2 };

// The files of an image.
enum BackendFileFlag {
    SNAP = 0,
    SNAP_CRC = 1,
    OVF = 2,
    OVF_CRC = 3,
    DISKSOVF = 4,
    DISKSOVF_CRC = 5,
    BREAK_POINT = 6,
    BREAK_POINT_BAK = 7,
    RF_SNAP = 8,
    RF_SNAP_CRC = 9,
    RF_OVF = 10,
    RF_OVF_CRC = 11,
    RF_DISKSOVF = 12,
    RF_DISKSOVF_CRC = 13,
};

// Any number of host threads may use one object. Open and Close are
// serialised by the open lock; reads take only the disk-map mutex, and only
// for the disk lookup, so fragment loads and backend reads run without any
// lock of the snap.
class FragmentSnap {
public:
    FragmentSnap() = default;
    // Does not close the backend handle (Close does); wipes the key.
    virtual ~FragmentSnap();
    FragmentSnap(const FragmentSnap&) = delete;
    FragmentSnap& operator=(const FragmentSnap&) = delete;

    // Opens a backend handle on `path`, hands it the key and loads the
    // header. Waits at most OpenSnapWaitTime milliseconds for the open lock
    // (0: without limit). An object already open answers 0 and keeps what it
    // was opened with.
    BackEndRetCode Open(const boost::uuids::uuid& snapId, const std::string& path, BackendType type,
                        const std::string& dek, bool updateSize, SnapRelationsInChain snapPos);
    // Closes the write side's snap file, if any, and the backend handle; the
    // header and disks stay until the object goes. `snapPos` is not used.
    virtual BackEndRetCode Close(const FileCloseStatus& status, uint64_t* chainSizeInBytes = nullptr,
                                 uint64_t* taskSizeInBytes = nullptr, SnapRelationsInChain snapPos = DEFAULT_SNAP);

    // Block reads and queries. A disk the image does not have: 12 from the
    // lookup, 1 from ReadBlock, GetBlockAttributes and GetBlockSnapCRC.
    //
    // 10: never backed up, buffer untouched; 0 for a zero block (bufferSize
    // zero bytes) or a stored block that came back as its element records
    // it; BACKEND_CRC_ERROR when it did not (another size, or for a whole
    // block another CRC-32); otherwise 1 or the backend's code.
    virtual BackEndRetCode ReadBlock(const boost::uuids::uuid& diskId, BlockInfo& info);
    // The disks in ascending id order; the list is cleared first.
    virtual BackEndRetCode GetDisksInfo(std::list<DiskInfo>& disksInfo);
    virtual BackEndRetCode GetBlockAttributes(const boost::uuids::uuid& diskId, const uint64_t& blockId,
                                              BlockAttributes& attributes);
    // Attributes and raw elements of `count` blocks from `blockId` (fewer at
    // the disk's end); `elementBuffer` holds count × GetElementSize() bytes.
    virtual BackEndRetCode GetBlocksAttributes(const boost::uuids::uuid& diskId, const uint64_t& blockId,
                                               BlockMetaInfo* blockMetaInfo, char* elementBuffer, uint32_t& count);
    // The CRC recorded for the block, whatever its owner.
    virtual BackEndRetCode GetBlockSnapCRC(const boost::uuids::uuid& diskId, const uint64_t& blockId, uint32_t& crc);
    virtual BackEndRetCode GetBlocksElement(const boost::uuids::uuid& diskId, const uint64_t& blockId,
                                            char* destination, uint32_t& count);
    virtual BackEndRetCode GetBlockElement(const boost::uuids::uuid& diskId, const uint64_t& blockId,
                                           BlockElement& element);
    // Reads the stored object that `element` names for block info.blockId
    // into info's buffer, without ReadBlock's checks of what came back (the
    // block checks compare it themselves).
    BackEndRetCode ReadStoredBlock(const boost::uuids::uuid& diskId, const BlockElement& element, BlockInfo& info);
    // Resume breakpoints of the image's disk (FragmentSnapDisk); a disk the
    // image does not have: 1 for the save, 12 for the read.
    virtual BackEndRetCode SaveBreakPointFile(const boost::uuids::uuid& diskId, BreakPointInfo& breakInfo,
                                              const boost::uuids::uuid& taskId);
    virtual BackEndRetCode GetBreakPointInfo(const boost::uuids::uuid& diskId, BreakPointInfo& breakPointInfo,
                                             BackendFileFlag flag, const boost::uuids::uuid& taskId);
    // Both files of every disk, in disk-id order; the first failing disk's
    // result ends it.
    virtual BackEndRetCode DeleteBreakPointFiles(const boost::uuids::uuid& taskId);

    // Reopens an image that a paused write left, to resume it: a backend
    // handle and the key, the header values the image was created with and
    // its one disk, without reading or writing the snap file. An open object
    // answers 0 and changes nothing.
    virtual BackEndRetCode RedoWriteOpen(const boost::uuids::uuid& snapId, const std::string& path, BackendType type,
                                         const std::string& dek, const DiskInfo& diskInfo, bool doCRC,
                                         uint8_t preVersion, uint64_t snapVersion);
    // Reopens the snap file for appending at the element of
    // breakInfo.breakBlockId, going on with breakInfo.partNum on object
    // storage: 0 or 1.
    virtual BackEndRetCode UpdateSnapOffsetAndPartNum(const boost::uuids::uuid& diskId,
                                                      const BreakPointInfo& breakInfo);

    // ---- The write side: a new image of one disk, its block map appended
    // to the snap file a segment at a time. One thread at a time per image:
    // the caller serialises every call below with the others and with Close.

    // A new open image of `diskInfo`, its backend handle keyed with `dek`
    // and the 48-byte header appended to its snap file, which stays open.
    // A nil `snapId` becomes a random id, handed back there. Empty when the
    // id is the zero-block owner, when the snap file exists already or its
    // existence cannot be told (an image must never get a second header), or
    // when the handle, the key or the header fail.
    static std::shared_ptr<FragmentSnap> CreateNew(const std::string& path, BackendType type, const std::string& dek,
                                                   const DiskInfo& diskInfo, bool doCRC, uint8_t preVersion,
                                                   uint64_t writeSnapVersion, boost::uuids::uuid& snapId);
    // A nil id becomes a random one; the zero-block owner is redrawn.
    static void GenerateSnapId(boost::uuids::uuid& snapId);
    // Fills the header, opens the snap file for appending and appends the
    // snap and disk headers: 0 or 1 (the disk is then not registered).
    BackEndRetCode WriteSnapHeadInfo(BackendType type, const DiskInfo& diskInfo, uint8_t snapVersion);
    // Without it every block goes to bucket 0.
    void InitBucketsInfo(const S3BucketsInfo& s3BucketsInfo);
    // The chain index recorded in the elements of stored blocks.
    void SetSnapIndex(uint32_t snapIndex)
    {
        m_writer.SetSnapIndex(snapIndex);
    }
    uint8_t GetPrevSnapVersion() const
    {
        return m_writer.GetPrevSnapVersion();
    }
    // Whether the write version is below the previous image's.
    bool CheckWriteVersionInValid() const;
    // Makes the map of the next segment: `writeBlockCounts` blocks, the first
    // `elementLen` taken from `blocksElement`, the previous image's elements
    // in the layout of `preVersion`. 1 with the old map kept for another
    // disk, a count of 0 or below elementLen, or a previous version above the
    // write version (255: none).
    virtual BackEndRetCode InitWriteBlocksMap(const boost::uuids::uuid& diskId, const uint8_t* blocksElement,
                                              uint64_t elementLen, uint8_t preVersion, uint64_t writeBlockCounts);
    // Stores a block of the current segment (a zero block only in its
    // element) and records it in the segment map. 1 for another disk, no
    // current segment map, or a block outside the current segment; a failed
    // store passes the backend's result on with the element unchanged.
    virtual BackEndRetCode WriteBlock(const boost::uuids::uuid& diskId, BlockInfo& blockInfo);
    // Appends the current segment map to the snap file: 0 or 1. Once
    // appended, the segment takes no more blocks and is not appended again.
    virtual BackEndRetCode SaveSegmentSnap(const boost::uuids::uuid& diskId, uint64_t snapNumber);
    bool CheckDiskIdExist(const boost::uuids::uuid& diskId);

    // The description files of any image (or consistency group) under
    // `path`, forwarded to FragmentSnapMetadata: an unopened object serves
    // them.
    virtual BackEndRetCode SaveSnapOvf(const std::string& path, const boost::uuids::uuid& snapId,
                                       const std::string& ovf) const;
    virtual BackEndRetCode SaveDiskOvfList(const std::string& path, const boost::uuids::uuid& snapId,
                                           const std::list<std::string>& disksOvf, const std::string& vmName) const;
    virtual BackEndRetCode LoadSnapOvf(const std::string& path, const boost::uuids::uuid& snapId, std::string& ovf);
    virtual BackEndRetCode LoadDiskOvfList(const std::string& path, const boost::uuids::uuid& snapId,
                                           std::list<std::string>& diskOvf, std::string& vmName);
    virtual BackEndRetCode CheckMetadata(const std::string& path, const boost::uuids::uuid& snapId,
                                         bool consistencyGroup) const;
    BackEndRetCode LoadSnapMetadata(const std::string& fileName, std::string& metadata);

    // Reads the header and disk heads of the snap file; Open calls it with
    // the open lock held.
    virtual BackEndRetCode LoadSnap();

    // ---- Reference sizes and stored-size retrieval over block owners ----
    // A snap index numbers an image within its chain; the caller hands in
    // the chain's numbering, ascending by index. Nil and zero blocks count
    // nowhere.

    // The stored size of every block of the open image, in `totalSize`, and
    // for each image numbered in `snapIndexToUUID` the stored size of the
    // image's blocks whose owner index is at most that image's (no entry
    // while that is 0). Versions 0 and 1 record no sizes: 0, outputs left.
    virtual BackEndRetCode GetSnapRefInfo(const std::map<uint32_t, boost::uuids::uuid>& snapIndexToUUID,
                                          std::map<boost::uuids::uuid, uint64_t>& snapRefMap, uint64_t& totalSize);
    // One disk's stored size, added per owner index into `snapIndexToSize`.
    BackEndRetCode GetDiskRefInfo(const DiskInfo& diskInfo, std::map<uint32_t, uint64_t>& snapIndexToSize,
                                  uint64_t& diskSize);
    // For the write map's blocks from `blockStart` up to `blockEnd` (disk
    // block indexes, bounded by the end of the current segment; a start
    // before the segment is refused): the stored size where it is 0, asked
    // of the backend, and the owner's snap index, found in the numbering or
    // by walking back through the chain's older images.
    virtual BackEndRetCode RetrieveBlocksInfo(const boost::uuids::uuid& diskId, const uint64_t& blockStart,
                                              const uint64_t& blockEnd,
                                              const std::map<uint32_t, boost::uuids::uuid>& snapIndexToID);

    // ---- Maintenance: deletion, checks, statistics and aborted images,
    // forwarded to FragmentSnapMaintenance with this image. The metadata
    // files of any image and a chain's stored size need no open image:
    // FragmentSnapMaintenance::DeleteSnapMD and GetChainSize serve them.

    // Deletes one block object; one already gone counts as deleted. The
    // stored size counts as deleted once the name is built, whatever the
    // backend answers.
    virtual BackEndRetCode DeleteBlock(const boost::uuids::uuid& diskId, const BlockInfoInSnap& blockInfo);
    // Deletes the whole list in one backend call, an empty one too.
    virtual bool DeleteBlocks(const boost::uuids::uuid& diskId, std::vector<BlockInfoInSnap> blockInfos,
                              const uint8_t& snapVersion);
    // The stored bytes whose deletion this object started.
    uintmax_t GetDeleteSize() const
    {
        return m_maintenance.GetDeleteSize();
    }
    // Opens the one-disk image of an interrupted write: its block count is
    // taken from the snap file's size, not its header. A file shorter than
    // the header and disk head: BACKEND_EOF_REACHED. Waits for the open lock
    // without limit; an open object answers 0 and changes nothing.
    virtual BackEndRetCode OpenforAborted(const boost::uuids::uuid& snapId, const std::string& path,
                                          const BackendType& type, const std::string& dek);
    // 0 for a disk the image does not have.
    virtual uint64_t GetBlocksCounts(const boost::uuids::uuid& diskId);
    // Nil and zero blocks pass both checks. CheckBlock asks the backend
    // whether the object is there; CheckBlockCRC reads it and compares the
    // CRC-32 of the block data it holds (as the write takes it) with the
    // recorded one (a recorded 0 in a deduplicating layout is not compared).
    virtual BackEndRetCode CheckBlock(const boost::uuids::uuid& diskId, const uint64_t& blockId);
    virtual BackEndRetCode CheckBlockCRC(const boost::uuids::uuid& diskId, const uint64_t& blockId);
    // 10 for a nil block, 13 for a zero block, 0 for one with data.
    virtual BackEndRetCode CheckBlockPropertyBeforeRead(const boost::uuids::uuid& diskId, const uint64_t& blockId);
    // Store statistics of the backend handle.
    virtual bool SaveMetaData();
    virtual bool RestoreTaskSize(bool resetCurTaskSizeFlag);
    // `operateType`: a ChainSizeOperateType (snap_def.h).
    virtual BackEndRetCode ReviseChainSize(uint32_t operateType);
    // True without a call for versions 0 and 1 and the deduplicating
    // layouts, which keep no such record.
    virtual bool SaveMetaDataV2(const std::string& snapId, uintmax_t deleteSize);
    virtual bool DeleteFlashedSnapFromMD(const std::string& snapId);

    BackendType GetDataLayout() const
    {
        return static_cast<BackendType>(m_snapHeadInfo.dataLayoutType);
    }
    // The deduplicating layouts, which keep their own CRC and size records.
    bool IsDedupeLayout() const
    {
        return GetDataLayout() == DeDupe || GetDataLayout() == DeDupeCompressed;
    }
    uint32_t GetElementSize() const
    {
        return m_snapHeadInfo.elementSize;
    }
    uint32_t GetSnapVersion() const
    {
        return m_snapHeadInfo.snapVersion;
    }

    // Names of an image's files under `path`; "" for a flag without a file.
    static std::string GetFileName(const std::string& path, const boost::uuids::uuid& snapId, BackendFileFlag flag);
    static std::string GetRfFileName(const std::string& path, const boost::uuids::uuid& snapId, BackendFileFlag flag);
    // The snap file of the image, or its position copy for PREV_SNAP and NEXT_SNAP.
    static std::string GetSnapPosFileName(const std::string& path, const boost::uuids::uuid& snapId,
                                          SnapRelationsInChain snapPos);

protected:
    virtual BackendSS* GetBackendSS();

    // Opens m_handle on `path` and hands it the key; closes it again when
    // the key is refused.
    BackEndRetCode OpenBackendHandle(const std::string& path, BackendType type, const std::string& dek,
                                     bool updateSize);
    // The same, taking the image's id, path, key and layout on success.
    BackEndRetCode OpenImageHandle(const boost::uuids::uuid& snapId, const std::string& path, BackendType type,
                                   const std::string& dek, bool updateSize);
    void CloseBackendHandle();
    // Replaces the key, wiping the one before.
    void SetKey(const std::string& dek);

    // Reads the snap header and the first disk head of `fileName` through
    // m_handle; a short read: 1.
    BackEndRetCode ReadSnapHead(BackendSS& backend, const std::string& fileName, DiskHeadInfo& diskHeader);
    // Gives a header element size of 0 the size of the header's version.
    // False, with an ERR line, for a size that cannot hold an element's
    // owner and CRC or that exceeds a BlockElement, which every element
    // read fills.
    bool SettleElementSize();
    // Adds a disk whose first element lies at `snapOffset`; a disk id seen
    // before keeps its earlier disk.
    bool AddDisk(const DiskHeadInfo& diskHeader, uint64_t snapOffset, const std::string& snapFileName);
    // The load shared by every kind of snap: `fileName`'s header, judged by
    // `headerAccepted`, then its disks.
    template <class HeaderCheck>
    BackEndRetCode LoadSnapFile(const std::string& fileName, HeaderCheck headerAccepted);

    boost::timed_mutex m_openSnapMutex;  // serialises Open and Close
    int32_t m_handle = 0;
    bool m_snapIsOpen = false;  // under m_openSnapMutex; never set back
    std::string m_path;
    boost::uuids::uuid m_snapId = {};
    std::string m_dek;
    BackendType m_type = FileSpace;
    SnapRelationsInChain m_snapPos = DEFAULT_SNAP;
    SnapHeadInfo m_snapHeadInfo;
    uint64_t m_loadBlockCounts = 0;  // elements per fragment
    std::string m_snapFilename;
    FragmentSnapMetadata m_metadata;        // the description and CRC side files
    FragmentSnapWriter m_writer;            // the write side's snap file and segment
    FragmentSnapMaintenance m_maintenance;  // deletions, checks and statistics

private:
    // Whether the finished snap file of the write side holds exactly the
    // headers and every element of its one disk. One that does not (a
    // segment missing, cut short or appended twice) gets no CRC side file,
    // so that no reader takes it for a whole image.
    bool WrittenSnapFileWhole();
    // The disk check of every write side call: false, with ERR lines, for a
    // disk the image does not have.
    bool CheckWriteDisk(const boost::uuids::uuid& diskId);
    // This image as m_writer and m_maintenance need it.
    FragmentSnapWriter::Image WriterImage();
    FragmentSnapMaintenance::Image MaintenanceImage();
    // The disk of `diskId`, looked up under m_disksMapMutex only; null with
    // an ERR line `missingLine` when the image has no such disk.
    std::shared_ptr<FragmentSnapDisk> FindDisk(const boost::uuids::uuid& diskId, const std::string& missingLine);
    // Whether a successful read of a stored block delivered the block that
    // `element` records. A plain object must have the recorded size, as far
    // as the read covers it; a read that got the whole block (a buffer with
    // room for it, or a range of all of it) must have the recorded CRC-32,
    // unless the element holds none (0). Every mismatch is logged.
    bool DeliversRecordedBlock(const BlockElement& element, const BlockInfo& info) const;

    std::mutex m_disksMapMutex;
    std::map<boost::uuids::uuid, std::shared_ptr<FragmentSnapDisk>> m_disksMap;
};

// The snap that the image functions' registry creates: it reads the image's
// own snap file and accepts only the layout asked for and the versions the
// configuration supports.
class CFragmentSnapForVADOZU : public FragmentSnap {
public:
    CFragmentSnapForVADOZU() = default;
    ~CFragmentSnapForVADOZU() override = default;

    BackEndRetCode LoadSnap() override;

protected:
    BackendSS* GetBackendSS() override;

private:
    bool CheckDataLayoutAndVersionValid(BackendType type);
};

#endif  // DVK_FRAGMENT_FRAGMENT_SNAP_H
