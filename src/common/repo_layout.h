// Every name below a repository path. The writers of a repository (the snap
// layer, the create and delete functions, the file-system storage service,
// the object-storage engine that checks a chain database before storing it)
// and its readers (the fragment read side, the open and reservation
// functions) all build names here, so that they cannot drift apart. It lies
// in the lowest layer that names files, so that every layer can include it:
//
//   <repo>/SNAPS_DIR/<id>.snap                  snap file: the block maps
//   <repo>/SNAPS_DIR/CRC<id>_Snap               its CRC side file
//   <repo>/SNAPS_DIR/<id>.ovf                   machine description
//   <repo>/SNAPS_DIR/CRC<id>_Ovf                its CRC side file
//   <repo>/SNAPS_DIR/<id>disksOvf.xml           disk descriptions
//   <repo>/SNAPS_DIR/CRC<id>_DisksOvf           its CRC side file
//   <repo>/RF_BAK/...                           redundant copies of those six
//   <repo>/SNAPS_DIR/<id>.snap.progress         backup progress (".CRC": its
//                                               CRC side file)
//   <repo>/SNAPS_DIR/<id>_<task>.snap           restore progress of a task
//   <repo>/SNAPS_DIR/prev_<id>.snap, next_<id>.snap
//                                               neighbours of a chain merge
//   <repo>/SNAPS_DIR/<id>journalBitMap.tmp      journal of a running delete
//   <repo>/SNAPS_DIR/<id>.sdk                   marker: made by dvkCreateImage
//   <repo>/SNAPS_DIR/ChainDB.db                 chain database
//   <repo>/SNAPS_DIR/<disk>[_<task>].break      resume record of an interrupted
//                                               write (".bak": its copy)
//   <repo>/LOCK/<id>_write.lock                 reservation lock files
//   <repo>/LOCK/<id>_read_<owner>.lock
//   <repo>/FS_SS/<2 hex>/<SHA-1 of block name>  block objects
//   <name>.bak                                  a file's copy kept over a save
//
// A deduplicating repository keeps its blocks in the deduplication domain
// whose path is the repository path:
//
//   <repo>/DEDUPE_SS/dedupe_blocks_dir/...      block metadata objects
//   <repo>/DEDUPE_SS/dedupe_containers_dir/...  container metadata objects
//   <repo>/DEDUPE_SS/dedupe_containers_dir/defragList
//                                               containers to defragment
//   <repo>/DEDUPE_SS/dedupe_containers_dir/defragList.new
//                                               that list written anew, whole,
//                                               before it replaces the list
//   <repo>/DEDUPE_SS/dedupe_data_dir/...        container data objects
//   <repo>/DEDUPE_SS/dedupe_index_dir/index_file
//                                               the index database
//   <repo>/DEDUPE_SS/chain_info                 sizes of the domain
//   <repo>/DEDUPE_SS/domain_in_use              marker: the domain is open
//   <repo>/DEDUPE_SS/domain_lock                held by the process that has it open
//
// A block's name is "<owner id>_snap/<disk id>_disk/<index>", the index in 16
// upper-case hex digits. `path` is taken as given (no separator added or
// removed); ids are text: the canonical lower-case form, except where a
// caller names a file with the text it was given.
#ifndef DVK_COMMON_REPO_LAYOUT_H
#define DVK_COMMON_REPO_LAYOUT_H

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <string>

namespace RepoLayout {

inline constexpr char kSnapsDir[] = "SNAPS_DIR";
inline constexpr char kRedundantDir[] = "RF_BAK";
inline constexpr char kBlockStoreDir[] = "FS_SS";
inline constexpr char kLockDir[] = "LOCK";
inline constexpr char kChainDbName[] = "ChainDB.db";
inline constexpr char kBakSuffix[] = ".bak";
inline constexpr char kCrcSuffix[] = ".CRC";

// The deduplication domain, relative to the domain path.
inline constexpr char kDedupeDir[] = "DEDUPE_SS";
inline constexpr char kDedupeBlocksDir[] = "DEDUPE_SS/dedupe_blocks_dir";
inline constexpr char kDedupeContainersDir[] = "DEDUPE_SS/dedupe_containers_dir";
inline constexpr char kDedupeDataDir[] = "DEDUPE_SS/dedupe_data_dir";
inline constexpr char kDedupeIndexDir[] = "DEDUPE_SS/dedupe_index_dir";
inline constexpr char kDedupeIndexName[] = "index_file";  // the index database inside kDedupeIndexDir
inline constexpr char kDedupeChainInfoName[] = "DEDUPE_SS/chain_info";
// The containers to defragment, a flat array of 8-byte ids (dedupe_handle.h).
inline constexpr char kDedupeDefragListName[] = "DEDUPE_SS/dedupe_containers_dir/defragList";
// The list written anew, whole, and synced before it is renamed over the list.
inline constexpr char kDedupeDefragListNewName[] = "DEDUPE_SS/dedupe_containers_dir/defragList.new";
// Present while the domain is open: an empty file (dedupe_handle.h).
inline constexpr char kDedupeInUseMarkerName[] = "DEDUPE_SS/domain_in_use";
// Locked by the one open of the domain: an empty file (dedupe_domain_lock.h).
inline constexpr char kDedupeLockName[] = "DEDUPE_SS/domain_lock";

// The metadata files of an image that have a redundant copy.
enum class ImageFile { Snap, SnapCrc, Ovf, OvfCrc, DisksOvf, DisksOvfCrc };
// Where an image file lies: with the images, or among the redundant copies.
enum class Place { SnapsDir, RedundantDir };

// path + "/" + dir: a directory below the repository.
std::string DirPath(const std::string& path, const char* dir);

std::string ImageFileName(const std::string& path, const std::string& id, ImageFile file,
                          Place place = Place::SnapsDir);
std::string ImageFileName(const std::string& path, const boost::uuids::uuid& id, ImageFile file,
                          Place place = Place::SnapsDir);

std::string BackupProgressName(const std::string& path, const boost::uuids::uuid& id);
std::string RestoreProgressName(const std::string& path, const boost::uuids::uuid& id, const std::string& taskId);
// The snap file of a chain neighbour: previous when `previous`, else next.
std::string NeighbourSnapName(const std::string& path, const boost::uuids::uuid& id, bool previous);
std::string JournalName(const std::string& path, const boost::uuids::uuid& id);
std::string MarkerName(const std::string& path, const boost::uuids::uuid& id);

// The resume record of a disk's interrupted write, of a task when `taskId`
// is not nil; its copy when `backup`.
std::string BreakPointName(const std::string& path, const boost::uuids::uuid& diskId,
                           const boost::uuids::uuid& taskId, bool backup);

std::string WriteLockName(const std::string& path, const boost::uuids::uuid& id);
// `owner` must already be known to be one path component.
std::string ReadLockName(const std::string& path, const boost::uuids::uuid& id, const std::string& owner);

std::string BlockName(const boost::uuids::uuid& owner, const boost::uuids::uuid& diskId, uint64_t index);

}  // namespace RepoLayout

#endif  // DVK_COMMON_REPO_LAYOUT_H
