/*
 * Gathers process-level helpers that mostly wrap system calls, shell commands or configuration
 * reads and log their failures instead of throwing. The memory queries share ReadOwnMemory, which
 * runs ps for the own pid and parses one output line. The executable-directory lookup feeds both
 * the version file reader and the timestamp thread, which build their file names relative to it.
 * Callers of the memory and version functions receive 0 or an empty string on failure.
 */
#include "process_util.h"

#include "config_source.h"
#include "log_proxy.h"
#include "mp_file.h"
#include "securec.h"
#include "shell_cmd.h"
#include "system_util.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <signal.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <locale>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

namespace {

const char* const DEFAULT_EXE_DIR = "/opt/tessil-data-protection/dravik/bin";
const char* const VERSION_FILE = "/../conf/versions.conf";
const char* const VERSION_KEY = "System.System Version";
const char* const TIMESTAMP_FILE = "/../tmp/AdminNode.timestamp";
const mode_t TIMESTAMP_MODE = 0600;
const size_t EXE_LINK_BUFFER = 512;
const size_t LLE_TIME_BUFFER = 64;

// The two memory commands differ only in the space before grep; each is run with the own pid
// passed as both arguments.
const char* const VSZ_CMD = "ps -o 'pid,rss,vsz' -p '?' |grep '?'";
const char* const RSS_CMD = "ps -o 'pid,rss,vsz' -p '?' | grep '?'";
const char* const PROCESS_CMD = "ps -ef |grep -E '?' |grep -E -v grep";

// Resident and virtual size of the own process in KiB, from the first line
// "<pid> <rss> <vsz>" that `cmd` prints; false after an ERR line naming
// `what` ("vsz" or "rss").
bool ReadOwnMemory(const char* cmd, const mp_string& moduleName, const char* what, mp_string& line, mp_uint64& rss,
                   mp_uint64& vsz)
{
    const mp_string pid = std::to_string(getpid());
    std::vector<mp_string> lines;
    std::stringstream failure;
    (void)BaseRunShellCmdWithOutput(moduleName, 0, cmd, {pid, pid}, lines, lines, failure, ConfigRunShellByBoost());
    if (lines.empty()) {
        DVK_LOG(ERR, moduleName) << "get " << what << " failed." << failure.str();
        return false;
    }
    line = lines.front();
    std::istringstream fields(line);
    mp_string field[3];
    // The whole field must be digits: "12a" stops early so ptr differs from end, and a value too
    // large for 64 bits sets ec, both giving false.
    const auto toNumber = [](const mp_string& text, mp_uint64& number) {
        const char* end = text.data() + text.size();
        const auto parsed = std::from_chars(text.data(), end, number);
        return parsed.ec == std::errc() && parsed.ptr == end;
    };
    // A line " 1234  5678 91011" yields rss 5678 and vsz 91011; a line with fewer than three
    // fields fails at the stream extraction.
    if (!(fields >> field[0] >> field[1] >> field[2]) || !toNumber(field[1], rss) || !toNumber(field[2], vsz)) {
        DVK_LOG(ERR, moduleName) << what << ":" << line;
        return false;
    }
    return true;
}

// False only when the file could not be opened.
bool WriteTimeStamp(const mp_string& path)
{
    // Mode "w" truncates any earlier stamp, and the glibc "e" flag sets close-on-exec so child
    // processes do not inherit the descriptor.
    FILE* file = fopen(path.c_str(), "we");
    if (file == nullptr) {
        DVK_LOG_ID(ERR, "AdminNode", 0) << "MAIN:write timestamp file failed: " << txc_strerror(errno);
        return false;
    }
    const mp_string stamp = boost::posix_time::to_iso_string(boost::posix_time::microsec_clock::local_time());
    DVK_LOG_ID(DEBUG, "AdminNode", 0) << "MAIN:write timestamp: " << stamp;
    // A failed write is only logged; the function still returns true, so the caller goes on to set
    // the mode and owner of the file.
    if (fwrite(stamp.data(), stamp.size(), 1, file) != 1) {
        DVK_LOG_ID(ERR, "AdminNode", 0) << "MAIN:write timestamp file error. ";
    }
    (void)fclose(file);
    return true;
}

bool GiveToServiceAccount(const mp_string& path)
{
    return CMpFile::ChownByName(path, GetOwnerTxcUser(), GetOwnerTxcGroup()) == 0;
}

}  // namespace

bool SetSigHandler(int signo, void (*handler)(int))
{
    struct sigaction action;
    (void)memset_s(&action, sizeof(action), 0, sizeof(action));
    action.sa_handler = handler;
    (void)sigemptyset(&action.sa_mask);
    // With no flags the handler stays installed after it runs, and a system call that it
    // interrupts fails with EINTR rather than being restarted.
    action.sa_flags = 0;
    const auto address = reinterpret_cast<uintptr_t>(handler);
    if (sigaction(signo, &action, nullptr) != 0) {
        DVK_LOG_ID(INFO, "Signal handler", 0) << "Can't set signal handler of signal " << signo << " to " << address;
        return false;
    }
    DVK_LOG_ID(INFO, "Signal handler", 0) << "Signal handler of signal " << signo << " is set to " << address;
    return true;
}

void killAfterSyncLog()
{
    DVK_LOG_ID(ERR, "killAfterSyncLog", 0) << "The process(" << getpid() << "), will be killed.";
    // SIGKILL cannot be caught, so the log has to be flushed before it is sent or the lines still
    // in buffers would be lost.
    CLogger::GetInstance().SyncBeforeKill();
    const int result = kill(getpid(), SIGKILL);
    if (result != 0) {
        DVK_LOG_ID(ERR, "killAfterSyncLog", 0) << "Kill process with result(" << result << ") finished.";
    }
}

mp_string GetDravikRootPath(const mp_string& /* moduleName */, mp_uint64 /* requestID */)
{
    return ReadConfigString(CONFIG_SECTION_GENERAL, CONFIG_KEY_DRAVIK_ROOT_PATH);
}

mp_string GetOwnerTxcProcessUser()
{
    return "txcprocess";
}

mp_string GetOwnerTxcMgrGroup()
{
    return "txcmgr";
}

mp_string GetOwnerTxcUser()
{
    return "txc";
}

mp_string GetOwnerTxcGroup()
{
    return "txc";
}

void getCurrentFilePath(boost::filesystem::path& path, const mp_string& moduleName, mp_uint64 requestID)
{
    try {
        char link[EXE_LINK_BUFFER] = {};
        // One byte is held back and the buffer starts zeroed, so the text is always terminated;
        // the length is still passed explicitly when building the path.
        const ssize_t length = readlink("/proc/self/exe", link, sizeof(link) - 1);
        if (length <= 0) {
            DVK_LOG_ID(CRIT, moduleName, requestID) << "readlink return:" << length << ", return the default path";
            path = boost::filesystem::absolute(DEFAULT_EXE_DIR);
            return;
        }
        // "/opt/x/bin/agent" becomes "/opt/x/bin".
        path = boost::filesystem::absolute(boost::filesystem::path(link, link + length)).parent_path();
    } catch (const boost::filesystem::filesystem_error& e) {
        DVK_LOG_ID(CRIT, moduleName, requestID) << e.what();
    }
}

void getCurrentFilePath(mp_string& path, const mp_string& moduleName, mp_uint64 requestID)
{
    boost::filesystem::path directory;
    getCurrentFilePath(directory, moduleName, requestID);
    path = directory.string();
    // An empty result after a filesystem error contains no '/', so the default directory takes its
    // place.
    if (path.find('/') == mp_string::npos) {
        path = DEFAULT_EXE_DIR;
    }
}

mp_string GetSystemVersion()
{
    mp_string directory;
    getCurrentFilePath(directory, "AdminNode", 0);
    boost::property_tree::ptree tree;
    try {
        boost::property_tree::ini_parser::read_ini(directory + VERSION_FILE, tree, std::locale());
    } catch (const boost::property_tree::ptree_error& e) {
        DVK_LOG_ID(ERR, "system", 0) << e.what();
        DVK_LOG_ID(INFO, "system", 0) << "will return empty version string";
        return mp_string();
    }
    mp_string version;
    try {
        // The property-tree path uses '.' as separator, so this reads key "System Version" in INI
        // section "System"; a missing key throws ptree_bad_path, which is handled below.
        version = tree.get<mp_string>(VERSION_KEY);
    } catch (const boost::property_tree::ptree_error& e) {
        DVK_LOG_ID(ERR, "system", 0) << "get the system version failed: " << e.what();
        return mp_string();
    }
    DVK_LOG_ID(DEBUG, "system", 0) << "current system version is: " << version;
    return version;
}

mp_uint64 GetMemoryTotalSize()
{
    struct sysinfo info {};
    if (sysinfo(&info) != 0) {
        return 0;
    }
    // totalram counts units of mem_unit bytes; the cast comes before the multiplication so the
    // product cannot overflow a 32-bit unsigned long, e.g. 4194304 units of 4096 bytes give
    // 17179869184.
    return static_cast<mp_uint64>(info.totalram) * info.mem_unit;
}

mp_uint64 GetMemorySize(const mp_string& moduleName)
{
    mp_string line;
    mp_uint64 rss = 0;
    mp_uint64 vsz = 0;
    if (!ReadOwnMemory(VSZ_CMD, moduleName, "vsz", line, rss, vsz)) {
        return 0;
    }
    DVK_LOG(DEBUG, moduleName) << line << "vsz:" << vsz << "KB";
    return vsz;
}

mp_uint64 GetRSSMemorySize(const mp_string& moduleName)
{
    mp_string line;
    mp_uint64 rss = 0;
    mp_uint64 vsz = 0;
    if (!ReadOwnMemory(RSS_CMD, moduleName, "rss", line, rss, vsz)) {
        return 0;
    }
    DVK_LOG(INFO, moduleName) << "pid: " << getpid() << ", rss:" << rss << "KB, vsz: " << vsz << "KB";
    return rss;
}

void DeadThreadCheck::Start()
{
    try {
        // Every Start adds another thread that owns its own temporary DeadThreadCheck; the
        // std::thread constructor throws std::system_error when no thread can be created.
        std::thread([] { DeadThreadCheck().saveTimeStamp(); }).detach();
    } catch (const std::system_error& e) {
        DVK_LOG_ID(ERR, "AdminNode", 0) << e.what();
    }
}

void DeadThreadCheck::saveTimeStamp()
{
    try {
        DVK_LOG_ID(DEBUG, "AdminNode", 0) << "Begin to save timestamp to file. ";
        // Without configuration the interval reads -1: never spin.
        const long interval = std::max(ReadConfigInt(CONFIG_SECTION_GENERAL, CONFIG_KEY_SAVE_TIMESTAMP_INTERVAL), 1);
        mp_string directory;
        getCurrentFilePath(directory, "AdminNode", 0);
        mp_string path = directory + TIMESTAMP_FILE;
        // Before the first write the file does not exist, so realpath fails and the unresolved
        // path is kept; once the file exists the canonical path replaces it.
        for (;;) {
            char resolved[PATH_MAX];
            if (realpath(path.c_str(), resolved) != nullptr) {
                path = resolved;
            }
            // When the file cannot be opened, the mode and owner steps are skipped and the loop
            // simply retries after the sleep.
            if (WriteTimeStamp(path)) {
                if (chmod(path.c_str(), TIMESTAMP_MODE) != 0) {
                    DVK_LOG_ID(ERR, "AdminNode", 0) << "Failed to chmod to timestamp file.";
                    // Returning here ends the thread; nothing restarts it.
                    return;
                }
                if (!GiveToServiceAccount(path)) {
                    DVK_LOG_ID(ERR, "AdminNode", 0) << "Failed to change owner of timestamp file.";
                    return;
                }
            }
            txc_sleep(interval);
        }
    } catch (const std::exception& e) {
        DVK_LOG_ID(ERR, "AdminNode", 0) << "saveTimeStamp get an exception: " << e.what();
    }
}

void saveTimeStampToLLE()
{
    const time_t now = time(nullptr);
    struct tm local {};
    char text[LLE_TIME_BUFFER];
    // strftime returns 0 when the text does not fit in the buffer, and in that case nothing is
    // printed.
    if (localtime_r(&now, &local) == nullptr || strftime(text, sizeof(text), "[%d-%b-%Y %H:%M:%S]", &local) == 0) {
        return;
    }
    (void)fputs(text, stderr);
}

bool CheckProcessExist(const mp_string& filterName, const mp_string& processName)
{
    if (filterName.empty() || processName.empty()) {
        DVK_LOG(ERR, "System") << "error parameter, filter name:" << filterName << "process name:" << processName;
        return false;
    }
    std::vector<mp_string> lines;
    std::stringstream failure;
    const int result =
        BaseRunShellCmdWithOutput("System", 0, PROCESS_CMD, {filterName}, lines, lines, failure, ConfigRunShellByBoost());
    // grep exits with 1 when no line matches, so a filter that matches nothing ends here with
    // "value:1" rather than in the "not running" branch.
    if (result != 0) {
        for (const mp_string& line : lines) {
            DVK_LOG(ERR, "System") << "Cmd failed: " << line;
        }
        DVK_LOG(ERR, "System") << "Run cmd failed, filter name: " << filterName << "process name:" << processName
                               << " error:" << failure.str() << " value:" << result;
        return false;
    }
    for (const mp_string& line : lines) {
        DVK_LOG(INFO, "System") << "outputList: " << line;
        // This is a plain substring test, so the name "agent" also matches a line that contains
        // "agentd".
        if (line.find(processName) != mp_string::npos) {
            return true;
        }
    }
    DVK_LOG(ERR, "System") << processName << " is not running.";
    return false;
}

bool CheckProcessExist(const mp_string& processName)
{
    // The name serves both as the regular expression for grep and as the substring looked for in
    // the matching lines.
    return CheckProcessExist(processName, processName);
}
