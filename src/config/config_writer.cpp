// Change requests: applying changes to the model and rewriting the files.
#include "config_writer.h"

#include "config_constants.h"
#include "config_file_io.h"
#include "config_reader.h"
#include "mp_file.h"
#include "process_util.h"
#include "system_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <set>

namespace {

// This is the mode for written files and backup copies: the owner reads and writes, the group
// reads, and others get nothing. It is used when a file is created and again by chmod.
constexpr mode_t kConfigFileMode = 0640;

// A file beside `target`, named with `prefix` before the target's name.
std::string Beside(const std::string& target, const char* prefix)
{
    const std::filesystem::path path(target);
    // Example: Beside("conf/a.ini", "tmp_") gives "conf/tmp_a.ini". A bare "a.ini" has an empty
    // parent, so the result is "tmp_a.ini", relative to the working directory.
    return (path.parent_path() / (prefix + path.filename().string())).string();
}

// Only a size that could be read and is zero counts as empty.
bool IsEmptyFile(const std::string& path)
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return !error && size == 0;
}

bool HasLineBreak(const std::string& text)
{
    // Both CR and LF count, so a value such as "on\r" from a CRLF source is refused as well.
    return text.find_first_of("\r\n") != std::string::npos;
}

// Rebuilds the file text from the model, entry by entry: first the entry's kept comment lines,
// then either its section header or key=value. Order and comments survive a rewrite, but spacing
// around '=' and inside brackets does not.
std::string FormatConfigItems(const ConfigItems& items)
{
    std::string text;
    for (const auto& section : items) {
        for (const ConfigWriteValue& entry : section.second) {
            for (const std::string& comment : entry.getComments()) {
                text += comment + "\n";
            }
            if (entry.getKeyName().empty()) {
                text += "[" + section.first + "]\n";
            } else {
                // Example: key "port" with value "8080" is written as "port=8080", whatever spaces
                // stood around '=' in the file.
                text += entry.getKeyName() + "=" + entry.getValue() + "\n";
            }
        }
    }
    return text;
}

// Copies `target` into a new file `backup`: the backup of an earlier request
// is replaced, never rewritten in place through a link or a second name it
// may have. 0 or the errno of the failed step.
int CopyToNewFile(const std::string& target, const std::string& backup)
{
    std::string text;
    int error = ReadFileText(target, text);
    int fd = -1;
    // Each step runs only when the one before it succeeded, so the errno returned is the one from
    // the first failure.
    if (error == 0) {
        error = CreateNewFile(backup, kConfigFileMode, fd);
    }
    if (error == 0) {
        error = WriteAndSync(fd, text);
        // close runs whenever the file was created, even after a failed write, so the descriptor
        // is released. Its error is reported only when the write itself went well.
        if (::close(fd) != 0 && error == 0) {
            error = errno;
        }
    }
    return error;
}

}  // namespace

std::mutex ConfigWriterImpl::m_wconfigMutext;

ConfigWriterImpl& ConfigWriterImpl::getInstance()
{
    // A function-local static is initialised once, even when first calls happen at the same time,
    // so the single writer is built exactly once.
    static ConfigWriterImpl* const instance = new ConfigWriterImpl();
    return *instance;
}

WRITE_CONFIG_RC_E ConfigWriter::writeConfig(const std::vector<ConfigWriteValue>& changes)
{
    return ConfigWriterImpl::getInstance().write(changes);
}

WRITE_CONFIG_RC_E ConfigWriterImpl::write(const std::vector<ConfigWriteValue>& changes)
{
    ConfigLogBuffer log;  // written once the lock is released
    // The lock is declared after the log buffer, so it is destroyed first on return. The buffered
    // messages are therefore written without the lock held.
    std::lock_guard<std::mutex> lock(m_wconfigMutext);
    // Every request parses all files afresh before changing anything, so edits made to the files
    // between requests are kept.
    if (!loadConfigFiles(log)) {
        CONFIG_LOG(&log, ERR, CONFIG_WRITER_MODULE.c_str()) << "Get config file name failed.";
        return WRITE_CONFIG_FORMAT_ERROR;
    }
    ConfigItemsInFile files;
    WRITE_CONFIG_RC_E rc = readConfigFromAllFile(files, log);
    if (rc != WRITE_CONFIG_OK) {
        CONFIG_LOG(&log, ERR, CONFIG_WRITER_MODULE.c_str()) << "Config file read failed. Error:" << rc;
        return rc;
    }
    // An item found in two files would be changed only in the first one, so such a set of files is
    // refused before any change.
    if (hasDuplicateItemInFile(files, log)) {
        CONFIG_LOG(&log, ERR, CONFIG_WRITER_MODULE.c_str()) << "In config file, there have duplicate item.";
        return WRITE_CONFIG_FORMAT_ERROR;
    }
    // Changes are applied to the model in order, so a later change of the same item wins. A
    // missing item is only logged; any other error stops before anything is written.
    for (const ConfigWriteValue& change : changes) {
        rc = setChangeConfigItem(files, change, log);
        if (rc == WRITE_CONFIG_ITEM_NOT_EXIST) {
            CONFIG_LOG(&log, ERR, CONFIG_WRITER_MODULE.c_str())
                << "Config file change failed. Item not exist. Ignore this item. Section:" << change.getSectionName()
                << " KeyName:" << change.getKeyName();
        } else if (rc != WRITE_CONFIG_OK) {
            CONFIG_LOG(&log, ERR, CONFIG_WRITER_MODULE.c_str()) << "Config file change failed. Error:" << rc;
            return rc;
        }
    }
    rc = writeConfigToFile(files, log);
    if (rc != WRITE_CONFIG_OK) {
        CONFIG_LOG(&log, ERR, CONFIG_WRITER_MODULE.c_str()) << "Write config to file failed. Error:" << rc;
        return rc;
    }
    CONFIG_LOG(&log, DEBUG, CONFIG_WRITER_MODULE.c_str()) << "Write config file successfully.";
    // This runs only after every file was replaced and every directory synced, so the reader takes
    // the new values from disk.
    refreshReader(log);
    return WRITE_CONFIG_OK;
}

void ConfigWriterImpl::refreshReader(ConfigLogBuffer& log) const
{
    ConfigReaderImpl* reader = ConfigReaderImpl::instance();
    if (reader == nullptr) {
        // The files hold the new values; a reader built later reads them.
        CONFIG_LOG(&log, WARN, CONFIG_WRITER_MODULE.c_str()) << "No config reader to refresh.";
        return;
    }
    reader->refresh(m_configFileName);
}

WRITE_CONFIG_RC_E ConfigWriterImpl::setChangeConfigItem(ConfigItemsInFile& files, const ConfigWriteValue& change,
                                                        ConfigLogBuffer& log)
{
    const std::string& section = change.getSectionName();
    const std::string& key = change.getKeyName();
    // A line break would end the line early and turn the rest of the text
    // into further items or sections of the file.
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(change.getValue())) {
        CONFIG_LOG(&log, ERR, CONFIG_WRITER_MODULE.c_str())
            << "Config item(" << section << "." << key << ") holds a line break.";
        return WRITE_CONFIG_FORMAT_ERROR;
    }
    // Files are tried in list order, and the first holding the section and key takes the value.
    // Passing false means a change never adds an item or section; it only replaces an existing
    // value.
    for (auto& file : files) {
        if (changeConfigItem(file.first, section, key, change.getValue(), false) == WRITE_CONFIG_OK) {
            return WRITE_CONFIG_OK;
        }
    }
    CONFIG_LOG(&log, ERR, CONFIG_WRITER_MODULE.c_str()) << "Config item(" << section << "." << key << ") does not exist.";
    return WRITE_CONFIG_ITEM_NOT_EXIST;
}

WRITE_CONFIG_RC_E ConfigWriterImpl::changeConfigItem(ConfigItems& items, const std::string& section,
                                                     const std::string& key, const std::string& value,
                                                     bool addWhenMissing)
{
    // The first section with the name decides. Example: with section "Log", key "level", value
    // "3", addWhenMissing true and no section "Log", the content gains [Log] with a header entry
    // and level=3 at its end.
    for (auto& current : items) {
        if (current.first != section) {
            continue;
        }
        for (ConfigWriteValue& entry : current.second) {
            if (entry.getKeyName() == key) {
                entry.setValue(value);
                return WRITE_CONFIG_OK;
            }
        }
        if (!addWhenMissing) {
            return WRITE_CONFIG_ITEM_NOT_EXIST;
        }
        // A new item goes after the last entry of its section, as a text value with no comments.
        current.second.emplace_back(section, key, value, CONFIG_ITEM_VALUE_TYPE_STRING);
        return WRITE_CONFIG_OK;
    }
    if (!addWhenMissing) {
        return WRITE_CONFIG_ITEM_NOT_EXIST;
    }
    items.emplace_back(section, std::vector<ConfigWriteValue>{
                                    ConfigWriteValue(section, "", "", CONFIG_ITEM_VALUE_TYPE_STRING),
                                    ConfigWriteValue(section, key, value, CONFIG_ITEM_VALUE_TYPE_STRING)});
    return WRITE_CONFIG_OK;
}

WRITE_CONFIG_RC_E ConfigWriterImpl::writeConfigToFile(const ConfigItemsInFile& files, ConfigLogBuffer& log)
{
    // Every file is written beside its target first; the targets are
    // replaced only once all of them were written.
    std::vector<TempAndTarget> written;
    // This first loop leaves every target untouched. A failure here removes only the temporary
    // files made so far; the backup copies stay.
    for (const auto& [items, target] : files) {
        const std::string backup = Beside(target, "back_");
        const int error = CopyToNewFile(target, backup);
        if (error != 0) {
            CONFIG_LOG(&log, ERR, CONFIG_WRITER_MODULE.c_str())
                << "Copy txcconfig.ini failed,reason = " << txc_strerror(error);
            removeFile(written, log);
            return WRITE_CONFIG_LAST_RC;
        }
        if (!changeConfFilePermission(backup, log)) {
            removeFile(written, log);
            CONFIG_LOG(&log, ERR, CONFIG_WRITER_MODULE.c_str())
                << "Change config file(" << backup << ") permission failed.";
            return WRITE_CONFIG_WRITE_ERROR;
        }
        const std::string temp = Beside(target, "tmp_");
        // The pair is recorded before writing, so a half-written temporary file is removed too if
        // writeConfigFile fails.
        written.emplace_back(temp, target);
        const WRITE_CONFIG_RC_E rc = writeConfigFile(temp, items, log);
        if (rc != WRITE_CONFIG_OK) {
            removeFile(written, log);
            CONFIG_LOG(&log, ERR, CONFIG_WRITER_MODULE.c_str())
                << "Config file(" << temp << ") write failed. Error:" << rc;
            return rc;
        }
        // Every parsed file holds at least one section, and its header line is written, so a size
        // of zero means the content did not reach the file.
        if (IsEmptyFile(temp)) {
            CONFIG_LOG(&log, ERR, CONFIG_WRITER_MODULE.c_str()) << "Config file size is zero";
            removeFile(written, log);
            return WRITE_CONFIG_LAST_RC;
        }
    }
    std::set<std::string> directories;
    // This second loop starts only once every temporary file was written. A failure part-way
    // leaves the earlier targets with their new content and the rest with their old content.
    for (const auto& [temp, target] : written) {
        directories.insert(std::filesystem::path(target).parent_path().string());
        if (::rename(temp.c_str(), target.c_str()) != 0) {
            const int error = errno;
            // For a target already renamed, the temporary name is gone, so removeFile meets ENOENT
            // there and logs nothing.
            removeFile(written, log);
            CONFIG_LOG(&log, ERR, CONFIG_WRITER_MODULE.c_str())
                << "Rename config file(" << temp << ") failed. Reason:" << txc_strerror(error);
            return WRITE_CONFIG_WRITE_ERROR;
        }
        if (!changeConfFilePermission(target, log)) {
            removeFile(written, log);
            CONFIG_LOG(&log, ERR, CONFIG_WRITER_MODULE.c_str())
                << "Change config file(" << target << ") permission failed.";
            return WRITE_CONFIG_WRITE_ERROR;
        }
        if (IsEmptyFile(target)) {
            CONFIG_LOG(&log, ERR, CONFIG_WRITER_MODULE.c_str()) << "Config file size is zero";
            removeFile(written, log);
            return WRITE_CONFIG_LAST_RC;
        }
    }
    // A rename lasts through a crash only once its directory is synced.
    for (const std::string& directory : directories) {
        // Each directory is synced once, even when several files share it, because the set built
        // above holds each directory only once.
        const int error = SyncDirectory(directory);
        if (error != 0) {
            CONFIG_LOG(&log, ERR, CONFIG_WRITER_MODULE.c_str())
                << "Sync config directory(" << directory << ") failed. Reason:" << txc_strerror(error);
            return WRITE_CONFIG_WRITE_ERROR;
        }
    }
    return WRITE_CONFIG_OK;
}

WRITE_CONFIG_RC_E ConfigWriterImpl::writeConfigFile(const std::string& path, const ConfigItems& items,
                                                    ConfigLogBuffer& log)
{
    // Created with its final mode, so the content is never readable by others,
    // and as a new file, so that nothing else is written through its name.
    int fd = -1;
    if (CreateNewFile(path, kConfigFileMode, fd) != 0) {
        CONFIG_LOG(&log, ERR, CONFIG_WRITER_MODULE.c_str())
            << "Config file(" << path << ") does not exist or can't write.";
        return WRITE_CONFIG_WRITE_ERROR;
    }
    CONFIG_LOG(&log, DEBUG, CONFIG_WRITER_MODULE.c_str()) << "Config file section number: " << items.size();
    // The file replaces its target by a rename: its data must be on disk
    // first, or a crash could leave the target empty.
    const bool written = WriteAndSync(fd, FormatConfigItems(items)) == 0;
    // close runs even when the write failed, so the descriptor is released. Either failure returns
    // 4, and writeConfigToFile then removes this file.
    if (::close(fd) != 0 || !written) {
        CONFIG_LOG(&log, ERR, CONFIG_WRITER_MODULE.c_str()) << "Config file write failed.";
        return WRITE_CONFIG_WRITE_ERROR;
    }
    return WRITE_CONFIG_OK;
}

void ConfigWriterImpl::removeFile(const std::vector<TempAndTarget>& files, ConfigLogBuffer& log)
{
    for (const TempAndTarget& file : files) {
        // ENOENT is expected here: a temporary file never created, or one already renamed over its
        // target, leaves nothing to remove.
        if (::unlink(file.first.c_str()) != 0 && errno != ENOENT) {
            const int error = errno;
            CONFIG_LOG(&log, WARN, CONFIG_WRITER_MODULE.c_str())
                << "Write config failed. remove file(" << file.first << ") result:" << error;
        }
    }
}

bool ConfigWriterImpl::changeConfFilePermission(const std::string& path, ConfigLogBuffer& log)
{
    // The mode is set first, then the owner. If either fails, the function returns false and the
    // callers remove their temporary files.
    if (::chmod(path.c_str(), kConfigFileMode) != 0) {
        CONFIG_LOG(&log, ERR, CONFIG_WRITER_MODULE.c_str()) << "Change file(" << path << ") permission failed.";
        return false;
    }
    // A system call, not a shell: the path reaches no command line.
    if (CMpFile::ChownByName(path, GetOwnerTxcProcessUser(), GetOwnerTxcGroup()) != 0) {
        CONFIG_LOG(&log, ERR, CONFIG_WRITER_MODULE.c_str()) << "Chown the conf file owner failed.";
        return false;
    }
    return true;
}
