// The module word the file-system storage service shares with its helpers.
#ifndef DVK_BACKEND_FILE_SYSTEM_SS_CONSTANTS_H
#define DVK_BACKEND_FILE_SYSTEM_SS_CONSTANTS_H

// Module word of the service's log lines.
inline constexpr char MODULE_NAME_FILESYSTEMSS[] = "FileSystemSS";

#endif  // DVK_BACKEND_FILE_SYSTEM_SS_CONSTANTS_H
