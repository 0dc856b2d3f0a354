// Setting up the process-wide log at the first open, create or delete: the
// installation root comes from the LD_LIBRARY_PATH entry that holds this
// library, the log settings from the configuration under that root.
//
// Until the logger is set up nothing can be logged, so every failure here is
// written to syslog at error level.
#ifndef DVK_API_LOG_SETUP_H
#define DVK_API_LOG_SETUP_H

#include "dvksdk.h"

#include <string>

// The file name the installation root is found by.
inline constexpr char DvkLibraryFileName[] = "libdvksdk.so";

// Stores the installation root: the text of the library's LD_LIBRARY_PATH
// entry before its last "/lib" (/opt/x/lib and /opt/x/lib64 both give
// /opt/x). 0, or EC_VADOZU_INIT_LOG_FAILED when the variable is unset or
// empty, no entry holds the library, or that entry has no "/lib".
int setRootPath();

// The first ":"-separated entry of `ldLibraryPath` (empty entries included)
// that holds the library file; empty when none does or a test of an entry
// fails.
std::string getLibPath(const std::string& ldLibraryPath);

// The path with "." and ".." components resolved and repeated "/" folded,
// without looking at the file system; ".." at the root stays there. An
// absolute path that resolves to the root gives the empty text.
std::string transferToRealPath(const std::string& input);

// Creates the directory and its missing parents; true when it exists
// afterwards.
bool createDirectory(const std::string& path);

// The log directory the configured text names: absolute as it stands,
// otherwise below the library directory; resolved and created when missing.
// 0, or EC_VADOZU_INIT_LOG_FAILED when the text is longer than 4095
// characters or the directory can neither be tested nor created.
int getLogDirectory(const std::string& configured, std::string& directory);

#endif  // DVK_API_LOG_SETUP_H
