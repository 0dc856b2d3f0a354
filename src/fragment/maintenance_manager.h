// The manager of the write and maintenance side: a registry of open fragment
// snaps of its own, apart from the image functions' registry, with the
// operations that create, resume, delete, check, size and copy images.
// Nothing on the image functions' road uses it.
#ifndef DVK_FRAGMENT_MAINTENANCE_MANAGER_H
#define DVK_FRAGMENT_MAINTENANCE_MANAGER_H

#include "disk_info.h"
#include "fragment_snap.h"
#include "fragment_snap_manager.h"

#include <boost/logic/tribool.hpp>
#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

// A snap named by its id and its relation in the chain. In the deletion
// operations the id is the deleted snap's and the relation says which
// neighbour is meant; a nil id says there is no such neighbour.
struct SnapPosId {
    SnapPosId(const boost::uuids::uuid& snapId, SnapRelationsInChain pos) : _snapId(snapId), _pos(pos) {}
    boost::uuids::uuid _snapId;
    SnapRelationsInChain _pos;
};
typedef SnapPosId SNAPPOSID;

// The singleton and its map share the registry's one mutex with the image
// functions' registry, but each has its own map: an image opened in one is
// not seen in the other. The mutex is held only around map work.
class FragmentSnapManager : public CFragmentSnapManagerForVADOZU {
public:
    // The manager, created on first use; null when it cannot be allocated
    // (a later call tries again).
    static FragmentSnapManager* GetInstance();

    FragmentSnapManager() = default;
    // The singleton is never destroyed.
    ~FragmentSnapManager() = default;

    // The chain-database connection string of a repository path; false for
    // any backend failure.
    bool GetDBConnectionString(const BackendType& type, const std::string& dbPath, std::string& connectionString);

    // Creates a new snap of one disk, registers it open and hands out its
    // id. A write version older than the previous snap's (`preVersion`, 255:
    // none) is refused with the task error detail "not support snap high
    // version to lower". An id that is already registered is refused, the
    // new snap closed as paused.
    virtual BackEndRetCode CreateNew(const std::string& path, const BackendType& type, const std::string& dek,
                                     const DiskInfo& diskInfo, const bool& doCRC, const uint8_t& preVersion,
                                     const uint64_t& writeSnapVersion, boost::uuids::uuid& snapId);
    // Removes the image's six metadata files; see
    // FragmentSnapMaintenance::DeleteSnapMD.
    virtual bool DeleteSnapMD(const boost::uuids::uuid& snapId, const std::string& path);
    // The chain's stored size; see FragmentSnapMaintenance::GetChainSize.
    virtual bool GetChainSize(const std::string& path, const BackendType& type, uint64_t* chainSizeInBytes);
    // Deletes a block object of the registered snap `snapId` unless a named
    // neighbour's block map names the same owner for it.
    virtual BackEndRetCode DeleteBlock(const std::string& path, const boost::uuids::uuid& snapId,
                                       const SNAPPOSID& prevSnapPosId, const SNAPPOSID& nextSnapPosId,
                                       const boost::uuids::uuid& diskId, const uint64_t& blockId);
    // The same for `blockCounts` blocks from `startBlockId`, in one batch.
    virtual bool DeleteBlocks(const std::string& path, const boost::uuids::uuid& snapId, const SNAPPOSID& prevSnapPos,
                              const SNAPPOSID& nextSnapPos, const boost::uuids::uuid& diskId,
                              const uint64_t& startBlockId, const uint64_t& blockCounts);
    // Registers and reopens an existing snap to resume its write; a failed
    // reopen gives its reference back.
    virtual BackEndRetCode RedoWriteOpen(const boost::uuids::uuid& snapId, const std::string& path,
                                         const BackendType& type, const std::string& dek, const DiskInfo& diskInfo,
                                         const bool& doCRC, const uint8_t& preVersion, const uint64_t& snapVersion);
    // Registers and opens an image whose write was interrupted; a failed
    // open gives its reference back.
    virtual BackEndRetCode OpenForAborted(const boost::uuids::uuid& snapId, const std::string& path,
                                          const BackendType& type, const std::string& dek);
    // MiB that each disk of `curSnapId` adds to the chain after `preSnapId`.
    virtual BackEndRetCode ComputeDiskSnapSize(const boost::uuids::uuid& curSnapId,
                                               const boost::uuids::uuid& preSnapId, const std::string& path,
                                               const BackendType& type, const std::string& dek,
                                               std::map<boost::uuids::uuid, uint64_t>& diskSnapSizeList);
    // Consistency-group description files of a snap.
    virtual bool VerifyConsistencyGroupMetaData(const boost::uuids::uuid& snapId, const std::string& path);
    virtual bool GenerateConsistencyGroupMetaData(const boost::uuids::uuid& snapId, const std::string& path,
                                                  const std::string& description,
                                                  const std::list<std::string>& diskDescriptions,
                                                  const std::string& machineName);
    virtual bool LoadConsistencyGroupMetaData(const boost::uuids::uuid& snapId, const std::string& path,
                                              std::string& description, std::list<std::string>& diskDescriptions,
                                              std::string& machineName);
    // Removes a disk's breakpoint file and its backup; a missing one counts
    // as removed.
    virtual bool DeleteBreakPointFiles(const std::string& path, const boost::uuids::uuid& diskId,
                                       const boost::uuids::uuid& taskId);
    // Completes the snap file of an aborted write: on object storage the
    // appended parts are joined into the object and removed. An existing
    // file is left alone.
    virtual bool MergeAboredSnap(const std::string& path, const boost::uuids::uuid& snapId);
    // Redundant copies of a snap's metadata files.
    virtual BackEndRetCode GenerateRedundantFile(const std::string& path, const boost::uuids::uuid& snapId);
    virtual BackEndRetCode DeleteRedundantFile(const std::string& path, const boost::uuids::uuid& snapId);
    virtual bool BackupMetadataJson(const std::string& path, const BackendType& type);
    virtual bool CreateRedundantFilePath(const std::string& path, const BackendType& type);
    // Position copies of a neighbour's snap file, read by the neighbour
    // entries that the quote test consults.
    virtual BackEndRetCode GenerateSnapForQuote(SnapRelationsInChain snapPos, const std::string& path,
                                                const boost::uuids::uuid& snapId,
                                                const boost::uuids::uuid& quoteSnapId);
    virtual BackEndRetCode DeleteSnapForQuote(SnapRelationsInChain snapPos, const std::string& path,
                                              const boost::uuids::uuid& snapId);

protected:
    // Entries of this registry hold plain FragmentSnap objects, which read
    // the snap file (or position copy) of their relation.
    std::shared_ptr<FragmentSnap> AddSnapsMap(const boost::uuids::uuid& snapId, const std::string& path,
                                              SnapRelationsInChain relation) override;

    static FragmentSnapManager* s_instance;

private:
    // Whether the neighbour `snapPosId` names `blockSnapId` as the owner of
    // the block: false without a neighbour or where its disk has no such
    // block; undecided when the neighbour is not registered or its element
    // cannot be read.
    boost::logic::tribool CheckBlockQuoted(const std::string& path, const SNAPPOSID& snapPosId,
                                           const boost::uuids::uuid& diskId, const boost::uuids::uuid& blockSnapId,
                                           const uint64_t& blockId);
    // Both snaps registered under DEFAULT_SNAP; sets the entry of every disk
    // of `curSnapId` it gets through.
    BackEndRetCode ComputeDiskSnap(const boost::uuids::uuid& curSnapId, const boost::uuids::uuid& preSnapId,
                                   const std::string& path, std::map<boost::uuids::uuid, uint64_t>& diskSnapSizeList);
    bool ComputeOneDisk(const boost::uuids::uuid& curSnapId, const boost::uuids::uuid& preSnapId,
                        const std::string& path, const DiskInfo& disk, uint64_t& diskSnapSize);
    // Registers a new open snap with one reference under the DEFAULT_SNAP
    // key; false, nothing changed, when the key is registered already.
    bool RegisterNew(const boost::uuids::uuid& snapId, const std::string& path, std::shared_ptr<FragmentSnap> snap);
    // Gives back one reference to the DEFAULT_SNAP entry without closing
    // its snap; false when there is no such entry.
    bool GiveBack(const boost::uuids::uuid& snapId, const std::string& path);

    // Borrows the DEFAULT_SNAP entry of `snapId` (creating it unopened when
    // there is none), runs `fileWork` on its snap and gives the entry back:
    // true when both worked and `fileWork` answered 0.
    template <class FileWork>
    bool WithBorrowedSnap(const boost::uuids::uuid& snapId, const std::string& path, FileWork fileWork);
};

#endif  // DVK_FRAGMENT_MAINTENANCE_MANAGER_H
