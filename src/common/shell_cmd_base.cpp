// The silent part of the shell runner: parameter checks, mark filling, the
// command mutex and the base runners. Nothing here logs or reads
// configuration, since the log rotation runs it under the logger's mutex.
#include "shell_cmd_base.h"

#include "shell_child.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>

namespace {

// Characters that could end a template's quotes or start another command;
// NUL would cut the line short when it is handed to the shell.
const mp_string REFUSED_PARAM_CHARS("|;&$><`\\'\"\r\n\0", 14);

const char* const SUDO_PREFIX = "sudo ";
const char* const SUDO_PATH_PREFIX = "/usr/bin/sudo";
const char* const EMPTY_LIBRARY_PATH = "export LD_LIBRARY_PATH=;";

std::mutex cmd_mutex;

bool StartsWith(const mp_string& text, const char* prefix)
{
    return text.compare(0, strlen(prefix), prefix) == 0;
}

}  // namespace

bool checkParam(const std::vector<mp_string>& params)
{
    return std::none_of(params.begin(), params.end(), [](const mp_string& param) {
        return param.find_first_of(REFUSED_PARAM_CHARS) != mp_string::npos;
    });
}

bool combineCmdstr(const mp_string& /* moduleName */, mp_uint64 /* requestID */, const mp_string& cmd,
                   const std::vector<mp_string>& params, mp_string& line)
{
    const size_t marks = static_cast<size_t>(std::count(cmd.begin(), cmd.end(), '?'));
    if (marks != params.size()) {
        return false;
    }
    mp_string filled = cmd;
    // From the last mark backwards: what a parameter brings in lies behind
    // the search position and is never taken for a mark.
    size_t searchFrom = mp_string::npos;
    for (size_t k = marks; k > 0; --k) {
        const size_t mark = filled.rfind('?', searchFrom);
        filled.replace(mark, 1, params[k - 1]);
        searchFrom = mark - 1;  // mark > 0 while marks remain before it
    }
    line = std::move(filled);
    return true;
}

mp_string AddSudoPrefix(const mp_string& line)
{
    return StartsWith(line, SUDO_PREFIX) || StartsWith(line, SUDO_PATH_PREFIX) ? EMPTY_LIBRARY_PATH + line : line;
}

int BaseRunShellCmdWithOutputWithOutLock(const mp_string& moduleName, mp_uint64 requestID, const mp_string& cmd,
                                         const std::vector<mp_string>& params, std::vector<mp_string>& stdOut,
                                         std::vector<mp_string>& stdErr, std::stringstream& failure, bool useBoost)
{
    if (!checkParam(params)) {
        failure << "check param error";
        return 1;
    }
    mp_string line;
    if (!combineCmdstr(moduleName, requestID, cmd, params, line)) {
        failure << "combineCmdstr error";
        return 1;
    }
    try {
        return StartBoostChild(AddSudoPrefix(line), stdOut, stdErr, !useBoost);
    } catch (const std::exception& e) {
        failure << "catch exception:" << e.what();
    } catch (...) {
        failure << "catch exception";
    }
    return 1;
}

int BaseRunShellCmdWithOutput(const mp_string& moduleName, mp_uint64 requestID, const mp_string& cmd,
                              const std::vector<mp_string>& params, std::vector<mp_string>& stdOut,
                              std::vector<mp_string>& stdErr, std::stringstream& failure, bool useBoost)
{
    const std::lock_guard<std::mutex> lock(cmd_mutex);
    return BaseRunShellCmdWithOutputWithOutLock(moduleName, requestID, cmd, params, stdOut, stdErr, failure,
                                                useBoost);
}

bool TryLockCmd()
{
    return cmd_mutex.try_lock();
}

void UnlockCmd()
{
    cmd_mutex.unlock();
}
