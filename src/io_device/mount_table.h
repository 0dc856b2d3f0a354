// The mount test of the file-system device, read from the kernel's mount
// table in process: a path never reaches a shell.
#ifndef DVK_IO_DEVICE_MOUNT_TABLE_H
#define DVK_IO_DEVICE_MOUNT_TABLE_H

#include <string>

// The line the mount command prints for one mount-table line
// ("SOURCE TARGET TYPE OPTIONS ..."): "SOURCE on TARGET type TYPE (OPTIONS)",
// with the table's octal escapes ("\040" for a blank) decoded. A line with
// fewer than four fields comes back unchanged.
std::string MountListingLine(const std::string& tableLine);

// Whether any line of the mount table at `tablePath`, in the mount command's
// form, matches `pattern` as an unanchored POSIX extended regular
// expression. False when the pattern does not compile or the table cannot
// be read (both logged).
bool MountTableMatches(const std::string& pattern, const std::string& tablePath = "/proc/self/mounts");

#endif  // DVK_IO_DEVICE_MOUNT_TABLE_H
