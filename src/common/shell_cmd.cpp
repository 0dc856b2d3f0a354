// The logging part of the shell runner. Log lines name the template with its
// password words masked; parameters never reach the log.
#include "shell_cmd.h"

#include "config_source.h"
#include "log_proxy.h"
#include "sensitive_info.h"
#include "shell_child.h"
#include "system_util.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace bp = boost::process;

namespace {

using BaseRunner = int (*)(const mp_string&, mp_uint64, const mp_string&, const std::vector<mp_string>&,
                           std::vector<mp_string>&, std::vector<mp_string>&, std::stringstream&, bool);

// Fills the marks and applies the sudo rule; false after the lines of a
// mark-count mismatch.
bool FillLine(severity_level severity, const mp_string& moduleName, mp_uint64 requestID, const mp_string& cmd,
              const std::vector<mp_string>& params, mp_string& line)
{
    // The logging combineCmdstr has already written the count line, so a mismatch produces two
    // lines. This one names the template exactly as given, never its parameters.
    if (!combineCmdstr(severity, moduleName, requestID, cmd, params, line)) {
        DVK_LOG_ID(severity, moduleName, requestID) << "######Re combine str failed. The input str is: " << cmd;
        return false;
    }
    // The sudo rule sees the filled line, so a parameter can decide it. For example, template "?
    // x" with parameter "sudo" becomes "sudo x" and gets the prefix.
    line = AddSudoPrefix(line);
    return true;
}

// A checked and filled command with what its run needs.
struct PreparedCommand {
    mp_string line;
    // Computed once, so every log line of a run names the same text.
    mp_string masked;  // the template with its password words masked
    // The inverse of RunShellByBoost: a configured 0 starts the child with the process library's
    // vfork option.
    bool useVfork = false;
};

// False after the lines of a refusal.
bool Prepare(severity_level severity, const mp_string& moduleName, mp_uint64 requestID, const mp_string& cmd,
             const std::vector<mp_string>& params, PreparedCommand& command)
{
    // Parameters are checked before filling, so a refused run writes only this line and never
    // computes a mask.
    if (!checkParam(params)) {
        DVK_LOG_ID(severity, moduleName, requestID) << "######The params of cmd str  "
                                                    << " include  illegal chars(| ; & $ > <).";
        return false;
    }
    if (!FillLine(severity, moduleName, requestID, cmd, params, command.line)) {
        return false;
    }
    command.masked = getSafeCmd(severity, moduleName, requestID, cmd);
    command.useVfork = !ConfigRunShellByBoost();
    return true;
}

void LogStdoutOf(severity_level severity, const mp_string& moduleName, mp_uint64 requestID, const mp_string& masked)
{
    // The heading comes before the run's own lines, so the lines that follow can be read as
    // belonging to this template.
    DVK_LOG_ID(severity, moduleName, requestID) << "stdout of @@@ " << masked << " @@@";
}

// The result of `run`, or 1 after a CRIT line when it throws.
template <class Run>
int CatchToOne(const mp_string& moduleName, mp_uint64 requestID, const char* unknownText, const Run& run)
{
    try {
        return run();
    } catch (const std::exception& e) {
        // A failed start or wait ends up here. A wait failure, for example, logs its reason, which
        // begins with "wait error". The caller then gets 1, which cannot be told apart from a
        // child that exits with 1.
        DVK_LOG_ID(CRIT, moduleName, requestID) << e.what();
    } catch (...) {
        DVK_LOG_ID(CRIT, moduleName, requestID) << unknownText;
    }
    return 1;
}

int RunCollecting(BaseRunner run, severity_level severity, const mp_string& moduleName, mp_uint64 requestID,
                  const mp_string& cmd, const std::vector<mp_string>& params, std::vector<mp_string>& stdOut,
                  std::vector<mp_string>& stdErr)
{
    const mp_string masked = getSafeCmd(severity, moduleName, requestID, cmd);
    std::stringstream failure;
    // Passed as it stands; the base runner inverts it into its vfork choice.
    const bool useBoost = ConfigRunShellByBoost();
    // Logged before the base runner checks the parameters, so even a refused run shows this
    // heading, which is then followed by the failure line.
    LogStdoutOf(severity, moduleName, requestID, masked);
    const int result = run(moduleName, requestID, cmd, params, stdOut, stdErr, failure, useBoost);
    // A child's non-zero exit also reaches this line, with an empty failure text. For example,
    // exit 4 logs "run shell fail, error:".
    if (result != 0) {
        DVK_LOG_ID(ERR, moduleName, requestID) << "run shell fail, error:" << failure.str();
    }
    return result;
}

}  // namespace

int RunLoggedSystemCommand(severity_level severity, const mp_string& moduleName, mp_uint64 requestID,
                           const mp_string& cmd, const std::vector<mp_string>& params, bool bSec)
{
    PreparedCommand command;
    if (!Prepare(severity, moduleName, requestID, cmd, params, command)) {
        return 1;
    }
    return CatchToOne(moduleName, requestID, "Unknown exception", [&] {
        // Made before the start so the child's standard error is connected to it from the start.
        bp::pipe err = MakeChildPipe();
        // Standard output is not wanted; the null device keeps a chatty
        // child from blocking on a pipe nobody reads.
        bp::child child = StartChildWithoutOutput(command.line, err, command.useVfork);
        if (!bSec) {
            LogStdoutOf(severity, moduleName, requestID, command.masked);
            DVK_LOG_ID(severity, moduleName, requestID) << "stderr of @@@ " << command.masked << " @@@";
        }
        // -1 skips standard output, which goes to /dev/null. Every standard-error line is logged
        // at ERR, whatever the severity or bSec.
        ReadChildLines(-1, err.native_source(), [&moduleName, requestID](ChildStream, mp_string&& text) {
            DVK_LOG_ID(ERR, moduleName, requestID) << "stderr: " << text;
        });
        // The wait comes only after standard error has been read to its end. Waiting first could
        // leave a child that has filled the pipe blocked forever.
        child.wait();
        const int result = child.exit_code();
        if (!bSec && result != 0) {
            DVK_LOG_ID(severity, moduleName, requestID)
                << "exit status of '" << command.masked << "' was: " << result;
        }
        return result;
    });
}

int runShellCmdWithOutput(severity_level severity, const mp_string& moduleName, mp_uint64 requestID,
                          const mp_string& cmd, const std::vector<mp_string>& params, std::vector<mp_string>& stdOut,
                          std::vector<mp_string>& stdErr, bool /* bSec */)
{
    return RunCollecting(&BaseRunShellCmdWithOutput, severity, moduleName, requestID, cmd, params, stdOut, stdErr);
}

int RunShellCmdWithOutputWithOutLock(severity_level severity, const mp_string& moduleName, mp_uint64 requestID,
                                     const mp_string& cmd, const std::vector<mp_string>& params,
                                     std::vector<mp_string>& stdOut, std::vector<mp_string>& stdErr)
{
    return RunCollecting(&BaseRunShellCmdWithOutputWithOutLock, severity, moduleName, requestID, cmd, params, stdOut,
                         stdErr);
}

int runShellCmdWithOutputInner(severity_level severity, const mp_string& moduleName, mp_uint64 requestID,
                               const mp_string& cmd, const std::vector<mp_string>& params,
                               std::vector<mp_string>& stdOut, std::vector<mp_string>& stdErr)
{
    PreparedCommand command;
    if (!Prepare(severity, moduleName, requestID, cmd, params, command)) {
        return 1;
    }
    return CatchToOne(moduleName, requestID, "Unknown exception.", [&] {
        LogStdoutOf(severity, moduleName, requestID, command.masked);
        // StartBoostChild reads both pipes and waits before it returns, so the lists are complete
        // by the time the status is logged.
        const int result = StartBoostChild(command.line, stdOut, stdErr, command.useVfork);
        DVK_LOG_ID(severity, moduleName, requestID) << "exit status: " << result;
        return result;
    });
}

int runShellCmd4Upgrade(severity_level severity, const mp_string& moduleName, mp_uint64 requestID,
                        const mp_string& cmd, const std::vector<mp_string>& params, std::vector<mp_string>& stdOut,
                        std::vector<mp_string>& stdErr, bool needEcho)
{
    // Delegates with bSec true, which the collecting runner ignores.
    if (needEcho) {
        return runShellCmdWithOutput(severity, moduleName, requestID, cmd, params, stdOut, stdErr, true);
    }
    // This path has its own refusal wording, which differs from Prepare's.
    if (!checkParam(params)) {
        DVK_LOG_ID(severity, moduleName, requestID)
            << "######The params of cmd str are invalid, include illegal chars(| ; & $ > <).";
        return 1;
    }
    mp_string line;
    if (!FillLine(severity, moduleName, requestID, cmd, params, line)) {
        return 1;
    }
    const mp_string masked = getSafeCmd(severity, moduleName, requestID, cmd);
    try {
        bp::child child = StartChild4Upgrade(line);
        LogStdoutOf(severity, moduleName, requestID, masked);
        child.wait();
        const int result = child.exit_code();
        DVK_LOG_ID(severity, moduleName, requestID) << "exit status: " << result;
        return result;
    } catch (...) {
        DVK_LOG_ID(CRIT, moduleName, requestID) << "Unknown exception.";
    }
    return 1;
}

bool combineCmdstr(severity_level severity, const mp_string& moduleName, mp_uint64 requestID, const mp_string& cmd,
                   const std::vector<mp_string>& params, mp_string& line)
{
    if (combineCmdstr(moduleName, requestID, cmd, params, line)) {
        return true;
    }
    // Counts the marks for the message. For example, "echo ? ?" with {"a"} logs "need 2 params ...
    // size is:1".
    DVK_LOG_ID(severity, moduleName, requestID)
        << "######The param is not match, the cmd need " << std::count(cmd.begin(), cmd.end(), '?')
        << " params. But the parma list size is:" << params.size();
    return false;
}

mp_string getSafeCmd(severity_level severity, const mp_string& moduleName, mp_uint64 requestID,
                     const mp_string& text)
{
    // Only the template is masked; parameters are filled into the line elsewhere and never pass
    // through here.
    try {
        // "password" first: "passwords" becomes "WIPEDs".
        return SensitiveInfoWiper(text)("password", "WIPED")("passwd", "WIPED")("pwd", "WIPED")("PWD", "WIPED")(
                   "PASSWORD", "WIPED")("PASSWD", "WIPED")
            .toString();
    } catch (...) {
        DVK_LOG_ID(severity, moduleName, requestID) << "Exception happened.";
    }
    // After an exception the log headings show an empty template instead of an unmasked one.
    return mp_string();
}

void printCmdOutputInfo(const mp_string& moduleName, mp_uint64 requestID, const std::vector<mp_string>& stdOut,
                        const std::vector<mp_string>& stdErr)
{
    for (const mp_string& text : stdOut) {
        DVK_LOG_ID(INFO, moduleName, requestID) << "output: " << text;
    }
    for (const mp_string& text : stdErr) {
        DVK_LOG_ID(ERR, moduleName, requestID) << "stderr: " << text;
    }
}

void setWorkingPath()
{
    const mp_string root = txc_getenv("TXC_ROOT");
    // For example, TXC_ROOT "/opt/x" gives "/opt/x/bin", while "relative/path" or an empty value
    // gives "/".
    const mp_string target = root.empty() || root[0] != '/' ? mp_string("/") : root + "/bin";
    // Unlike the runners, this moves the whole process. On failure the process stays where it was,
    // and the note goes to standard output, not to the log.
    if (chdir(target.c_str()) != 0) {
        (void)fputs("Failed to set working directory.\n", stdout);
    }
}
