// Child processes of the shell runner: "/bin/bash" "-c" and one command line,
// started in "/" with the caller's environment. The caller's own working
// directory is never changed, so other threads of the host keep resolving
// relative paths as before.
#ifndef DVK_COMMON_SHELL_CHILD_H
#define DVK_COMMON_SHELL_CHILD_H

#include "mp_types.h"

// boost.process 1.74 reads vfork as missing when glibc announces POSIX.1-2008,
// which leaves its vfork option declared but not built; glibc has vfork.
#ifndef BOOST_POSIX_HAS_VFORK
#define BOOST_POSIX_HAS_VFORK 1
#endif

#include <boost/process/child.hpp>
#include <boost/process/pipe.hpp>

#include <functional>
#include <sstream>
#include <vector>

enum class ChildStream { Out, Err };

// A pipe whose two ends are closed on exec, so that a child started by
// another thread meanwhile never holds it open. Throws std::system_error.
boost::process::pipe MakeChildPipe();

// Standard output into `out`, standard error into `err`; `useVfork` starts it
// with the process library's vfork option. Throws when it cannot start.
boost::process::child StartChild(const mp_string& line, boost::process::pipe& out, boost::process::pipe& err,
                                 bool useVfork);
// As StartChild with standard output going to "/dev/null".
boost::process::child StartChildWithoutOutput(const mp_string& line, boost::process::pipe& err, bool useVfork);
// Both outputs to "/dev/null".
boost::process::child StartChild4Upgrade(const mp_string& line);

// Reads both descriptors (-1 is skipped) to their end at once, so that a
// child never blocks on a full pipe whichever it writes, and hands on every
// line without its line feed, in order within each stream. An empty line
// counts; a last piece without a line feed counts as a line. Throws
// std::system_error when a read fails.
void ReadChildLines(int outFd, int errFd, const std::function<void(ChildStream, mp_string&&)>& onLine);

// Starts the child, appends its standard-output lines to `stdOut` and its
// standard-error lines to `stdErr` (standard output first when both are the
// same list), waits and returns the exit code. Throws when it cannot start.
int StartBoostChild(const mp_string& line, std::vector<mp_string>& stdOut, std::vector<mp_string>& stdErr,
                    bool useVfork);

// The same without the process library, through posix_spawn (vfork and
// execve) and an empty environment; the child stays in the caller's working
// directory. Empty lines are not collected. 0 once the command was executed
// (its exit code is not looked at), 1 with a reason in `failure` otherwise.
int StartvForkChild(std::vector<mp_string>& stdOut, std::vector<mp_string>& stdErr, const mp_string& line,
                    std::stringstream& failure);

#endif  // DVK_COMMON_SHELL_CHILD_H
