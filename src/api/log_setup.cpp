/*
 * Sets up the process log in a fixed order. setRootPath first finds the installation root, using
 * getLibPath to pick the LD_LIBRARY_PATH entry that holds the library. initLog then reads the
 * level, count, size and path items from the configuration under that root. getLogDirectory turns
 * the configured path into a resolved, existing directory: a relative path goes below the library
 * directory, transferToRealPath resolves it, and createDirectory makes it when missing. Only then
 * is CLogger initialised, and the lines kept by the configuration reader are written. dvkInitLog
 * runs initLog through CallNoThrow.
 */
#include "log_setup.h"

#include "config_constants.h"
#include "config_log.h"
#include "config_reader.h"
#include "exception_barrier.h"
#include "logger.h"
#include "path.h"

#include <boost/filesystem/operations.hpp>
#include <syslog.h>

#include <cstdlib>
#include <exception>
#include <vector>

namespace {

// The configuration item names for the log.
const char kLogFileName[] = "vadozu.log";
const char kLogLevel[] = "LogLevel";
const char kLogCount[] = "LogCount";
const char kLogMaxSize[] = "LogMaxSize";
const char kLogPath[] = "VadOZULogPath";
// Longest configured log path; longer ones are refused before any use.
const size_t kMaxLogPathLength = 4095;

// Any boost file-system test throws for answers other than "exists" or "does
// not exist" (a permission, loop or name-length error on the way).
bool pathExists(const std::string& path)
{
    return boost::filesystem::exists(boost::filesystem::path(path));
}

}  // namespace

int setRootPath()
{
    const char* variable = getenv("LD_LIBRARY_PATH");
    // An unset variable and an empty one are refused alike, before any entry is searched.
    if (variable == nullptr || variable[0] == '\0') {
        syslog(LOG_ERR, "LD_LIBRARY_PATH enviroment has no exist\n");
        return EC_VADOZU_INIT_LOG_FAILED;
    }
    const std::string libDirectory = getLibPath(variable);
    // The last "/lib" is used, so an entry of /a/lib/b/lib gives the root /a/lib/b.
    const size_t lib = libDirectory.rfind("/lib");
    if (libDirectory.empty() || lib == std::string::npos) {
        syslog(LOG_ERR, "LD_LIBRARY_PATH has a problem\n");
        return EC_VADOZU_INIT_LOG_FAILED;
    }
    CPath::GetInstance().SetRootPath(libDirectory.substr(0, lib));
    return 0;
}

std::string getLibPath(const std::string& ldLibraryPath)
{
    size_t begin = 0;
    for (;;) {
        const size_t end = ldLibraryPath.find(':', begin);
        // With no further ':', npos takes the rest of the text. "a::b" yields the entries "a", ""
        // and "b", and the empty entry tests "/libdvksdk.so".
        std::string entry = ldLibraryPath.substr(begin, end == std::string::npos ? end : end - begin);
        try {
            if (pathExists(entry + "/" + DvkLibraryFileName)) {
                return entry;
            }
        } catch (const std::exception& e) {
            syslog(LOG_ERR, "check lib path exception, what= %s.\n", e.what());
            return std::string();
        }
        if (end == std::string::npos) {
            return std::string();
        }
        begin = end + 1;
    }
}

std::string transferToRealPath(const std::string& input)
{
    const bool absolute = !input.empty() && input[0] == '/';
    std::vector<std::string> components;
    size_t begin = 0;
    // Using <= makes the part after the last '/' count as a component. "/a/./b/../c" gives a, c
    // and then "/a/c".
    while (begin <= input.size()) {
        size_t end = input.find('/', begin);
        if (end == std::string::npos) {
            end = input.size();
        }
        std::string component = input.substr(begin, end - begin);
        if (component == "..") {
            // Above the root there is nothing to climb to; a relative path
            // keeps the ".." it cannot resolve.
            if (!components.empty() && components.back() != "..") {
                components.pop_back();
            } else if (!absolute) {
                components.push_back(std::move(component));
            }
        } else if (!component.empty() && component != ".") {
            components.push_back(std::move(component));
        }
        begin = end + 1;
    }
    std::string output;
    for (size_t i = 0; i < components.size(); ++i) {
        // The leading '/' is added only for an absolute path; relative components are joined with
        // '/' alone.
        if (absolute || i > 0) {
            output += '/';
        }
        output += components[i];
    }
    return output;
}

bool createDirectory(const std::string& path)
{
    try {
        boost::system::error_code error;
        // The error_code overload reports failure through `error`; the catch handles anything
        // thrown all the same.
        boost::filesystem::create_directories(boost::filesystem::path(path), error);
        if (error) {
            syslog(LOG_ERR, "create log path %s fail.\n", path.c_str());
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "create log path fail what= %s.\n", e.what());
        return false;
    }
}

int getLogDirectory(const std::string& configured, std::string& directory)
{
    // The length is checked before the library path is prefixed, so only the configured text
    // counts toward the 4095 limit.
    if (configured.size() > kMaxLogPathLength) {
        syslog(LOG_ERR, "the log path %s is too long\n", configured.c_str());
        return EC_VADOZU_INIT_LOG_FAILED;
    }
    std::string path = configured;
    // An empty or relative text goes below the library directory; an empty text resolves to that
    // directory itself.
    if (path.empty() || path[0] != '/') {
        path = CPath::GetInstance().GetLibPath() + "/" + configured;
    }
    path = transferToRealPath(path);
    bool exists = false;
    try {
        exists = pathExists(path);
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "check log path:%s exception, what= %s.\n", path.c_str(), e.what());
        return EC_VADOZU_INIT_LOG_FAILED;
    }
    // A directory is created only when nothing exists at the path; any existing entry is accepted
    // as it stands.
    if (!exists && !createDirectory(path)) {
        syslog(LOG_ERR, "create real path %s fail.\n", path.c_str());
        return EC_VADOZU_INIT_LOG_FAILED;
    }
    directory = path;
    return 0;
}

namespace {

int initLog()
{
    // The configuration lies below the root: no item may be read before it is known.
    if (setRootPath() != 0) {
        syslog(LOG_ERR, "set root path fail\n");
        return EC_VADOZU_INIT_LOG_FAILED;
    }
    const int level = ConfigReader::getInt(MS_CFG_GENERAL_SECTION, kLogLevel, true);
    const int count = ConfigReader::getInt(MS_CFG_GENERAL_SECTION, kLogCount, true);
    const int maxSize = ConfigReader::getInt(MS_CFG_GENERAL_SECTION, kLogMaxSize, true);
    const std::string configured = ConfigReader::getString(MS_CFG_GENERAL_SECTION, kLogPath, true);
    // Only a configured value of exactly 1 turns useBoost on.
    const bool useBoost = ConfigReader::getInt(MS_CFG_MICROSERVICE_SECTION, MS_CFG_RUN_SHELL_BY_BOOST, true) == 1;

    std::string directory;
    const int result = getLogDirectory(configured, directory);
    if (result != 0) {
        return result;
    }
    syslog(LOG_DEBUG, "log %d %d %d  %s.\n", level, count, maxSize, directory.c_str());
    CLogger::GetInstance().Init(kLogFileName, directory, level, count, maxSize, useBoost);
    // What the reader said about the files before the log had a file.
    WriteKeptConfigLines();
    return 0;
}

}  // namespace

int dvkInitLog()
{
    return CallNoThrow(__func__, [&] { return initLog(); });
}
