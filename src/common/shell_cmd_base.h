// The silent part of the shell runner (see shell_cmd.h): no log line and no
// configuration read, so that the log rotation may run it while the logger
// holds its own mutex.
#ifndef DVK_COMMON_SHELL_CMD_BASE_H
#define DVK_COMMON_SHELL_CMD_BASE_H

#include "mp_types.h"

#include <sstream>
#include <vector>

// The base runners. Their failure texts ("check
// param error", "combineCmdstr error", "catch exception:" and the reason)
// go into `failure`, side by side. `useBoost` false starts the child with the
// process library's vfork option. The first holds the command mutex for the
// whole run.
int BaseRunShellCmdWithOutput(const mp_string& moduleName, mp_uint64 requestID, const mp_string& cmd,
                              const std::vector<mp_string>& params, std::vector<mp_string>& stdOut,
                              std::vector<mp_string>& stdErr, std::stringstream& failure, bool useBoost);
int BaseRunShellCmdWithOutputWithOutLock(const mp_string& moduleName, mp_uint64 requestID, const mp_string& cmd,
                                         const std::vector<mp_string>& params, std::vector<mp_string>& stdOut,
                                         std::vector<mp_string>& stdErr, std::stringstream& failure, bool useBoost);

// False when a parameter holds a refused character; an empty list is fine.
bool checkParam(const std::vector<mp_string>& params);

// Puts the n-th parameter into the n-th mark, as the logging form of
// shell_cmd.h does; false, `line` untouched, when the number of marks differs
// from the number of parameters.
bool combineCmdstr(const mp_string& moduleName, mp_uint64 requestID, const mp_string& cmd,
                   const std::vector<mp_string>& params, mp_string& line);

// A line beginning with "sudo " or "/usr/bin/sudo" runs with an empty
// library path: "export LD_LIBRARY_PATH=;" is put directly before it.
mp_string AddSudoPrefix(const mp_string& line);

// The command mutex: TryLockCmd takes it without waiting (true when taken);
// UnlockCmd releases it after a successful TryLockCmd.
bool TryLockCmd();
void UnlockCmd();

#endif  // DVK_COMMON_SHELL_CMD_BASE_H
