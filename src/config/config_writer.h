// The configuration writer: changes the values of existing items in the
// configuration files and keeps everything else of them (sections, items,
// their order, comment and blank lines).
//
// Its files are "<root>/conf/txcconf.ini" and the files that its section
// "IncludeFile" names (the values; a relative one lies beside txcconf.ini).
// Section and key names are compared exactly, case included.
//
// File format as the writer reads it, one line at a time, each trimmed of
// white space (blank, tab, LF, VT, FF, CR) at both ends:
//
//     ; comment            empty lines and lines beginning with ';' are
//                          comments, kept with the entry that follows them
//     [ name ]             a section; the name is trimmed, text after ']' ignored
//     key = value          an item of the last section; key and value trimmed,
//                          the value may hold '=' and may be empty
//
// Anything else fails the file (a line beginning with '#' is an item line),
// as do an item before the first section, a repeated section or key within
// one file, a file without a section, and one key of one section in two files.
//
// Format as the writer writes it, LF line ends:
//
//     <comment lines of the entry>\n ...
//     [name]\n                     for a section's header entry
//     key=value\n                  for an item
//
// Comment lines after a file's last entry are dropped.
//
// A rewrite copies every file to "back_<name>" beside it, writes the new
// content to "tmp_<name>" beside it and only when every file was written
// renames each temporary file over its target, so that other readers see
// either the old or the new content of a file, then syncs the directories.
// Backup and temporary files are new files (config_file_io.h): whatever held
// their names before is removed, a symbolic link is not followed. Written
// files and backup copies get mode 0640 and the service account
// txcprocess:txc as owner.
#ifndef DVK_CONFIG_CONFIG_WRITER_H
#define DVK_CONFIG_CONFIG_WRITER_H

#include "config_log.h"
#include "config_write_value.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

// The content of one file: (section name, its entries) in file order. Every
// list begins with the section's header entry (empty key and value).
using ConfigItems = std::vector<std::pair<std::string, std::vector<ConfigWriteValue>>>;
// The content of all files: (content, file path) in the order of the file list.
using ConfigItemsInFile = std::vector<std::pair<ConfigItems, std::string>>;

class ConfigWriterImplInterface {
public:
    virtual ~ConfigWriterImplInterface() = default;
    virtual WRITE_CONFIG_RC_E write(const std::vector<ConfigWriteValue>& changes) = 0;
};

class ConfigWriterImpl : public ConfigWriterImplInterface {
public:
    // The one writer of the process, never destroyed.
    static ConfigWriterImpl& getInstance();

    // Applies the changes, in order, to the items that stand in the files and
    // rewrites every file, then has the configuration reader take its values
    // from them. A change naming an item that stands in no file is logged and
    // ignored. One request runs at a time. Nothing is rewritten when a file
    // fails to parse or a change holds a line break.
    WRITE_CONFIG_RC_E write(const std::vector<ConfigWriteValue>& changes) override;

    // Parses one file, appending its sections to `items`.
    static WRITE_CONFIG_RC_E readConfigFile(const std::string& path, ConfigItems& items, ConfigLogBuffer& log);
    // Whether an item (section and key) stands in two of the files.
    static bool hasDuplicateItemInFile(const ConfigItemsInFile& files, ConfigLogBuffer& log);
    // Gives the first entry of `section` with `key` the value: 0, or 3 when
    // there is none and `addWhenMissing` is false; else the entry (and its
    // section) is appended. An empty key names the header entry and changes
    // nothing that is written.
    static WRITE_CONFIG_RC_E changeConfigItem(ConfigItems& items, const std::string& section, const std::string& key,
                                              const std::string& value, bool addWhenMissing);
    // Writes the content in the writer's format into a new file at `path`
    // (CreateNewFile) and makes it durable before returning 0; 4 on any
    // failure.
    static WRITE_CONFIG_RC_E writeConfigFile(const std::string& path, const ConfigItems& items, ConfigLogBuffer& log);

private:
    using TempAndTarget = std::pair<std::string, std::string>;

    ConfigWriterImpl() = default;
    ~ConfigWriterImpl() override = default;
    ConfigWriterImpl(const ConfigWriterImpl&) = delete;
    ConfigWriterImpl& operator=(const ConfigWriterImpl&) = delete;

    // File model.
    bool loadConfigFiles(ConfigLogBuffer& log);
    std::string getConfigPath() const;
    WRITE_CONFIG_RC_E readConfigFromAllFile(ConfigItemsInFile& files, ConfigLogBuffer& log) const;
    static WRITE_CONFIG_RC_E readLine(ConfigItems& items, ConfigWriteValue& pending, std::string& line,
                                      std::uint64_t lineNo, ConfigLogBuffer& log);
    static WRITE_CONFIG_RC_E readSection(ConfigItems& items, ConfigWriteValue& pending, const std::string& line,
                                         std::uint64_t lineNo, ConfigLogBuffer& log);
    static WRITE_CONFIG_RC_E readItemLine(ConfigItems& items, ConfigWriteValue& pending, const std::string& line,
                                          std::uint64_t lineNo, ConfigLogBuffer& log);
    static bool checkSectionDuplicate(const ConfigItems& items, const std::string& section);
    static bool checkItemDuplicate(const std::vector<ConfigWriteValue>& entries, const std::string& key);
    static bool checkSectionDuplicate(const ConfigItems& first, const ConfigItems& second, ConfigLogBuffer& log);
    static bool checkItemDuplicate(const std::vector<ConfigWriteValue>& first,
                                   const std::vector<ConfigWriteValue>& second, ConfigLogBuffer& log);

    // Rewriting.
    static WRITE_CONFIG_RC_E setChangeConfigItem(ConfigItemsInFile& files, const ConfigWriteValue& change,
                                                 ConfigLogBuffer& log);
    static WRITE_CONFIG_RC_E writeConfigToFile(const ConfigItemsInFile& files, ConfigLogBuffer& log);
    static void removeFile(const std::vector<TempAndTarget>& files, ConfigLogBuffer& log);
    static bool changeConfFilePermission(const std::string& path, ConfigLogBuffer& log);
    void refreshReader(ConfigLogBuffer& log) const;

    static std::mutex m_wconfigMutext;        // serialises whole requests
    std::vector<std::string> m_configFileName;  // main file first; rebuilt by each request
};

class ConfigWriter {
public:
    ConfigWriter() = delete;

    static WRITE_CONFIG_RC_E writeConfig(const std::vector<ConfigWriteValue>& changes);
};

#endif  // DVK_CONFIG_CONFIG_WRITER_H
