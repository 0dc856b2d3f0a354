// The module words the library's log lines carry, each with one home: log
// readers filter on them, so they stay as they are even where a word names a
// class that has since been renamed or split. Three words live with their
// namespace instead: MODULE_NAME_FILESYSTEMSS (the file-system storage
// service), Dedupe::kModule and JsonHelper::kModule.
#ifndef DVK_COMMON_LOG_MODULE_H
#define DVK_COMMON_LOG_MODULE_H

namespace LogModule {

inline constexpr char kBackEndSS[] = "BackEndSS";
inline constexpr char kBlockMap[] = "BlockMap";
inline constexpr char kBlockMapBufferItem[] = "BlockMapBufferItem";
inline constexpr char kBlockMapBufferPool[] = "BlockMapBufferPool";
inline constexpr char kBlockMapFragment[] = "BlockMapFragment";
inline constexpr char kBucketsManager[] = "BucketsManager";
inline constexpr char kCondWait[] = "COND_WAIT";
inline constexpr char kConfigValue[] = "ConfigValue";
inline constexpr char kEngineFS[] = "EngineFS";
inline constexpr char kFile[] = "File";
inline constexpr char kFragmentSnap[] = "FragmentSnap";
inline constexpr char kFragmentSnapDisk[] = "FragmentSnapDisk";
inline constexpr char kFragmentSnapManager[] = "FragmentSnapManager";
inline constexpr char kGuardedFile[] = "GUARDED_FILE";
inline constexpr char kGeneralMetaDataHandler[] = "GeneralMetaDataHandler";
inline constexpr char kIniFile[] = "IniFile";
inline constexpr char kJobQosManager[] = "JobQosManager";
inline constexpr char kObjectStore[] = "ObjectStore";
inline constexpr char kPerformance[] = "Performance";
inline constexpr char kReplicateSnapsTask[] = "ReplicateSnapsTask";
inline constexpr char kSnap[] = "Snap";
inline constexpr char kSnapStore[] = "SnapStore";

}  // namespace LogModule

#endif  // DVK_COMMON_LOG_MODULE_H
