// File steps of the writers of configuration files, which replace a file
// whole: the new content goes into a file of its own beside the target, is
// synced, and only a rename puts it in the target's place, followed by a
// sync of the directory. A reader then sees the old content or the new one,
// never a mix, a failure leaves the target whole, and no file other than the
// new one is ever written through a name the writer chose.
//
// Each step answers 0, or the errno of the call that failed.
#ifndef DVK_CONFIG_CONFIG_FILE_IO_H
#define DVK_CONFIG_CONFIG_FILE_IO_H

#include <sys/types.h>

#include <string>

// Creates a new file at `path` with `mode` and opens it for writing into
// `fd`. Whatever held the name before (a file, or a symbolic link, which is
// not followed) is removed first, and the file is created exclusively: it is
// never an existing file rewritten in place.
int CreateNewFile(const std::string& path, mode_t mode, int& fd);
// Writes all of `text` to `fd` and syncs it to stable storage.
int WriteAndSync(int fd, const std::string& text);
// The whole content of the file at `path`.
int ReadFileText(const std::string& path, std::string& text);
// Syncs `directory` (empty: the working directory), so that the renames of
// files into it survive a crash.
int SyncDirectory(const std::string& directory);

#endif  // DVK_CONFIG_CONFIG_FILE_IO_H
