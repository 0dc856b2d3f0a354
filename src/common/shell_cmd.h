// The shell-command runner. A command is a template in which every '?' marks
// one parameter. The runner checks the parameters, puts them into the marks
// and runs the line as "/bin/bash" "-c" line in a child process that starts in
// "/"; the caller's working directory is never changed. Every runner returns
// the child's exit code, or 1 when the runner itself failed (the two cannot be
// told apart: a child may exit with 1).
//
// Parameters are outside input and never reach the log. A parameter holding
// one of | ; & $ > < ` \ or a single quote, double quote, carriage return or
// line feed is refused by every runner: such a character could end the quotes
// a template puts around its mark ("rm -rf '?'") or start another command.
//
// Runners that say so hold the process-wide command mutex for the run; the
// log rotation only tries it (TryLockCmd) and skips a rotation while it is
// busy, so a long command never blocks a log line.
#ifndef DVK_COMMON_SHELL_CMD_H
#define DVK_COMMON_SHELL_CMD_H

#include "logger.h"
#include "mp_types.h"
#include "shell_cmd_base.h"

#include <vector>

// Logs the masked template ("stdout of @@@ ... @@@", "stderr of @@@ ... @@@")
// and every line of the child's standard error at ERR, discards its standard
// output, and logs a non-zero exit status. With `bSec` true only the
// standard-error lines are logged. Refused parameters and a wrong number of
// parameters give 1 with their lines, and nothing runs.
int RunLoggedSystemCommand(severity_level severity, const mp_string& moduleName, mp_uint64 requestID,
                           const mp_string& cmd, const std::vector<mp_string>& params, bool bSec);

// Logs the masked template, runs it under the command mutex (the start mode
// from RunShellByBoost) and appends the child's output lines to the lists;
// a result other than 0 is logged with the runner's failure text. `bSec` is
// kept for callers: parameters are always checked.
int runShellCmdWithOutput(severity_level severity, const mp_string& moduleName, mp_uint64 requestID,
                          const mp_string& cmd, const std::vector<mp_string>& params, std::vector<mp_string>& stdOut,
                          std::vector<mp_string>& stdErr, bool bSec);
// As runShellCmdWithOutput without the command mutex.
int RunShellCmdWithOutputWithOutLock(severity_level severity, const mp_string& moduleName, mp_uint64 requestID,
                                     const mp_string& cmd, const std::vector<mp_string>& params,
                                     std::vector<mp_string>& stdOut, std::vector<mp_string>& stdErr);
// Collects both outputs without the command mutex and logs the exit status,
// 0 included.
int runShellCmdWithOutputInner(severity_level severity, const mp_string& moduleName, mp_uint64 requestID,
                               const mp_string& cmd, const std::vector<mp_string>& params,
                               std::vector<mp_string>& stdOut, std::vector<mp_string>& stdErr);
// With `needEcho`: runShellCmdWithOutput. Without: both outputs go to
// "/dev/null", the lists stay untouched and the exit status is logged.
int runShellCmd4Upgrade(severity_level severity, const mp_string& moduleName, mp_uint64 requestID,
                        const mp_string& cmd, const std::vector<mp_string>& params, std::vector<mp_string>& stdOut,
                        std::vector<mp_string>& stdErr, bool needEcho);

// Puts the n-th parameter into the n-th mark, filling from the last mark
// backwards so that a '?' brought in by a parameter is never taken for a mark.
// False, `line` untouched, when the number of marks differs from the number
// of parameters; this form then writes a line at `severity`, the silent one
// of shell_cmd_base.h writes nothing.
bool combineCmdstr(severity_level severity, const mp_string& moduleName, mp_uint64 requestID, const mp_string& cmd,
                   const std::vector<mp_string>& params, mp_string& line);

// The text with "password", "passwd", "pwd", "PWD", "PASSWORD" and "PASSWD"
// (in that order, case-sensitive) replaced by "WIPED".
mp_string getSafeCmd(severity_level severity, const mp_string& moduleName, mp_uint64 requestID,
                     const mp_string& text);

// Logs each standard-output line at INFO ("output: ") and each standard-error
// line at ERR ("stderr: ").
void printCmdOutputInfo(const mp_string& moduleName, mp_uint64 requestID, const std::vector<mp_string>& stdOut,
                        const std::vector<mp_string>& stdErr);

// Moves the whole process to $TXC_ROOT/bin, or to "/" when TXC_ROOT is empty
// or not absolute.
void setWorkingPath();

#endif  // DVK_COMMON_SHELL_CMD_H
