// Functions that act on the process as a whole or describe its surroundings:
// signal handlers, killing the own process once the log is written out, the
// service account names, the executable's directory, the installed system
// version, memory figures, a timestamp thread and a test whether a process
// runs.
#ifndef DVK_COMMON_PROCESS_UTIL_H
#define DVK_COMMON_PROCESS_UTIL_H

#include "mp_types.h"

#include <boost/filesystem/path.hpp>

// Installs `handler` with an empty mask and no flags; false when refused.
// Either way an INFO line names the signal and the handler's address.
bool SetSigHandler(int signo, void (*handler)(int));

// Logs "The process(<pid>), will be killed.", writes out and closes the log
// file and sends SIGKILL to the own process; returns only when that fails.
// It ends the host program, so a library must not reach it on an error it
// could report (an allocation failure among them).
void killAfterSyncLog();

// The configuration text DravikRootPath of section General.
mp_string GetDravikRootPath(const mp_string& moduleName, mp_uint64 requestID);

mp_string GetOwnerTxcProcessUser();  // "txcprocess"
mp_string GetOwnerTxcMgrGroup();     // "txcmgr"
mp_string GetOwnerTxcUser();         // "txc"
mp_string GetOwnerTxcGroup();        // "txc"

// The directory that holds the running executable (of the host program);
// "/opt/tessil-data-protection/dravik/bin" when "/proc/self/exe" cannot be
// read. A filesystem error leaves `path` as it was.
void getCurrentFilePath(boost::filesystem::path& path, const mp_string& moduleName, mp_uint64 requestID);
// The same as text; the default directory when the result holds no '/'.
void getCurrentFilePath(mp_string& path, const mp_string& moduleName, mp_uint64 requestID);

// "System Version" of section "System" in the INI file
// <executable directory>/../conf/versions.conf; empty when it cannot be read.
mp_string GetSystemVersion();

// The machine's total memory in bytes; 0 when it cannot be read.
mp_uint64 GetMemoryTotalSize();
// Virtual (vsz) and resident (rss) size of the own process in KiB as ps
// reports it; 0 when it cannot be read.
mp_uint64 GetMemorySize(const mp_string& moduleName);
mp_uint64 GetRSSMemorySize(const mp_string& moduleName);

// A thread that rewrites <executable directory>/../tmp/AdminNode.timestamp
// with the local time every SaveTimeStampInterval seconds and gives it mode
// 0600 and owner txc:txc; it ends when that mode or owner cannot be set.
class DeadThreadCheck {
public:
    // Starts one more detached timestamp thread and returns at once.
    static void Start();
    // The thread's loop.
    void saveTimeStamp();
};

// Writes the local time as "[%d-%b-%Y %H:%M:%S]" to standard error.
void saveTimeStampToLLE();

// Whether a line of "ps -ef" that matches the extended regular expression
// `filterName` holds `processName`; false for an empty name.
bool CheckProcessExist(const mp_string& filterName, const mp_string& processName);
bool CheckProcessExist(const mp_string& processName);

#endif  // DVK_COMMON_PROCESS_UTIL_H
