// Names the file-system storage service shares with its neighbours.
#ifndef DVK_BACKEND_FILE_SYSTEM_SS_CONSTANTS_H
#define DVK_BACKEND_FILE_SYSTEM_SS_CONSTANTS_H

// Below a repository path: the block objects, and the redundant copies of
// the metadata files.
inline constexpr char filesystemSubdirName[] = "/FS_SS";
inline constexpr char filesystemBakdirName[] = "/RF_BAK";

// Module word of the service's log lines.
inline constexpr char MODULE_NAME_FILESYSTEMSS[] = "FileSystemSS";

#endif  // DVK_BACKEND_FILE_SYSTEM_SS_CONSTANTS_H
