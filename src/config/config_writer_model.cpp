// The writer's model of its files: which files, and how each one is parsed.
#include "config_writer.h"

#include "config_constants.h"
#include "path.h"

#include <algorithm>
#include <exception>
#include <fstream>

namespace {

const char* const kMainFileName = "txcconf.ini";
// Names the section whose entries list further files. It is matched exactly against section names,
// so a section spelled "[includefile]" is never followed.
const char* const kIncludeSection = "IncludeFile";
// These are the six characters isspace treats as white space in the C locale. Trimming them also
// removes the "\r" that a CRLF line end leaves behind after std::getline.
const char* const kWhiteSpace = " \t\n\v\f\r";

// Strips white space from both ends and returns an empty string when nothing else remains.
// Example: "  LogLevel   " gives first 2 and last 9, so substr(2, 8) is "LogLevel".
std::string Trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

// Does a linear, case-sensitive search for the first section whose name equals name, and returns
// items.end() when none does. readSection refuses a repeated name within one file, so inside a
// single file the first match is the only one.
ConfigItems::const_iterator FindSection(const ConfigItems& items, const std::string& name)
{
    return std::find_if(items.begin(), items.end(), [&name](const auto& section) { return section.first == name; });
}

}  // namespace

std::string ConfigWriterImpl::getConfigPath() const
{
    // loadConfigFiles joins each relative file name to this directory with "/".
    return CPath::GetInstance().GetConfPath();
}

// Parses the whole main file only to learn which files it includes. On success it replaces
// m_configFileName. On any failure, including a thrown exception, the old list is kept and false
// is returned. Only the main file's include section is read, so a file named there cannot pull in
// more files.
bool ConfigWriterImpl::loadConfigFiles(ConfigLogBuffer& log)
{
    try {
        const std::string confDir = getConfigPath();
        const std::string mainPath = confDir + "/" + kMainFileName;
        ConfigItems mainItems;
        // Any read error fails the whole load, including a missing main file or one line it cannot
        // parse.
        const WRITE_CONFIG_RC_E rc = readConfigFile(mainPath, mainItems, log);
        if (rc != WRITE_CONFIG_OK) {
            CONFIG_LOG(&log, ERR, CONFIG_WRITER_MODULE.c_str())
                << "Config file(" << mainPath << ") read failed. Error:" << rc;
            return false;
        }
        // The main path goes first, so readConfigFromAllFile reads the main file before the files
        // it includes, which follow in section order.
        std::vector<std::string> names{mainPath};
        // Only the main file's includes count; included files include nothing.
        const auto include = FindSection(mainItems, kIncludeSection);
        if (include != mainItems.end()) {
            for (const ConfigWriteValue& entry : include->second) {
                // Each section's first entry is the header entry made by readSection, and its key
                // is empty. Skipping it keeps that entry's empty value from being taken as a file
                // name.
                if (entry.getKeyName().empty()) {
                    continue;
                }
                const std::string& name = entry.getValue();
                CONFIG_LOG(&log, INFO, CONFIG_WRITER_MODULE.c_str()) << "The include file is:" << name;
                // A value starting with "/" is kept as an absolute path. Anything else is taken
                // relative to the configuration directory, so "second.ini" becomes confDir +
                // "/second.ini".
                names.push_back(name.compare(0, 1, "/") == 0 ? name : confDir + "/" + name);
            }
        }
        // The list is assigned only after every name is gathered, so an exception part-way leaves
        // the previous list in place.
        m_configFileName = std::move(names);
        return true;
    } catch (const std::exception& e) {
        CONFIG_LOG(&log, ERR, CONFIG_WRITER_MODULE.c_str()) << "Load config file name failed. error:" << e.what();
        return false;
    }
}

// Appends the file's sections to items, in file order. The first error stops the parse, and items
// then keeps whatever was parsed before it. Returns WRITE_CONFIG_FILE_NOT_EXIST when the file
// cannot be opened, WRITE_CONFIG_READ_ERROR when the stream is bad right after opening,
// WRITE_CONFIG_LAST_RC when a read fails, or the code from readLine.
WRITE_CONFIG_RC_E ConfigWriterImpl::readConfigFile(const std::string& path, ConfigItems& items, ConfigLogBuffer& log)
{
    std::ifstream in(path);
    if (!in.is_open()) {
        CONFIG_LOG(&log, ERR, CONFIG_WRITER_MODULE.c_str())
            << "Config file(" << path << ") does not exist or can't read.";
        return WRITE_CONFIG_FILE_NOT_EXIST;
    }
    if (!in.good()) {
        CONFIG_LOG(&log, ERR, CONFIG_WRITER_MODULE.c_str()) << "Config file(" << path << ") can't read.";
        return WRITE_CONFIG_READ_ERROR;
    }
    // Comment lines gather here until the entry they stand before is read;
    // those after the last entry are dropped with it.
    ConfigWriteValue pending;
    // Line numbers count from 1 and appear only in error messages.
    std::uint64_t lineNo = 0;
    std::string line;
    // When the text ends with "\n", the last getline extracts nothing and sets eof. That empty
    // line is still passed to readLine as a blank comment, and it is dropped together with
    // pending. A last line with no line end is read with eof set and is parsed normally before the
    // loop stops.
    while (in.good()) {
        ++lineNo;
        std::getline(in, line);
        // Here the stream failed for a reason other than end of file; a directory opened as a file
        // lands here.
        if (!in.good() && !in.eof()) {
            CONFIG_LOG(&log, ERR, CONFIG_WRITER_MODULE.c_str()) << "Config file read failed.";
            return WRITE_CONFIG_LAST_RC;
        }
        const WRITE_CONFIG_RC_E rc = readLine(items, pending, line, lineNo, log);
        if (rc != WRITE_CONFIG_OK) {
            CONFIG_LOG(&log, ERR, CONFIG_WRITER_MODULE.c_str()) << "Read line error.";
            return rc;
        }
    }
    return WRITE_CONFIG_OK;
}

// Trims line in place, so the caller's string changes. Blank lines and lines starting with ';'
// become comments of pending; blank lines are stored as empty comments so they can be written
// back. A line starting with '[' is a section. Every other line, including one starting with '#',
// must be an item.
WRITE_CONFIG_RC_E ConfigWriterImpl::readLine(ConfigItems& items, ConfigWriteValue& pending, std::string& line,
                                             std::uint64_t lineNo, ConfigLogBuffer& log)
{
    line = Trimmed(line);
    if (line.empty() || line[0] == ';') {
        pending.addComment(line);
        return WRITE_CONFIG_OK;
    }
    const bool sectionLine = line[0] == '[';
    const WRITE_CONFIG_RC_E rc = sectionLine ? readSection(items, pending, line, lineNo, log)
                                             : readItemLine(items, pending, line, lineNo, log);
    if (rc != WRITE_CONFIG_OK) {
        CONFIG_LOG(&log, ERR, CONFIG_WRITER_MODULE.c_str())
            << (sectionLine ? "Read section error." : "Read item line error.");
    }
    return rc;
}

// The name is the trimmed text between '[' and the first ']', and anything after ']' is ignored.
// Example: for "[ A ] tail", close is 4 and substr(1, 3) is " A ", which trims to "A". "[]" gives
// a section with an empty name.
WRITE_CONFIG_RC_E ConfigWriterImpl::readSection(ConfigItems& items, ConfigWriteValue& pending, const std::string& line,
                                                std::uint64_t lineNo, ConfigLogBuffer& log)
{
    const size_t close = line.find(']');
    if (close == std::string::npos) {
        CONFIG_LOG(&log, ERR, CONFIG_WRITER_MODULE.c_str())
            << "Section line(" << line << ") no sign ']'. Line no:" << lineNo;
        return WRITE_CONFIG_FORMAT_ERROR;
    }
    const std::string name = Trimmed(line.substr(1, close - 1));
    // Names are compared exactly, so "[general]" and "[General]" may both appear in one file.
    if (checkSectionDuplicate(items, name)) {
        CONFIG_LOG(&log, ERR, CONFIG_WRITER_MODULE.c_str())
            << "Section(" << name << ") has exist. Line no:" << lineNo;
        return WRITE_CONFIG_FORMAT_ERROR;
    }
    pending.setSectionName(name);
    // The new section starts with a copy of pending whose key is empty: a header entry that keeps
    // the comments standing before the header line.
    items.emplace_back(name, std::vector<ConfigWriteValue>{pending});
    pending.clear();
    // clear() empties pending's comments and name, so the section name is set again for the
    // entries that follow.
    pending.setSectionName(name);
    return WRITE_CONFIG_OK;
}

// Adds the item to the last section read. The key is the trimmed text before the first '=', and
// the value is the trimmed text after it, so "a=b=c" gives key "a" and value "b=c". Because
// readLine trimmed the line and equals is not 0, the key always begins with a non-space character
// and is never empty.
WRITE_CONFIG_RC_E ConfigWriterImpl::readItemLine(ConfigItems& items, ConfigWriteValue& pending,
                                                 const std::string& line, std::uint64_t lineNo, ConfigLogBuffer& log)
{
    if (items.empty()) {
        CONFIG_LOG(&log, ERR, CONFIG_WRITER_MODULE.c_str())
            << "This config has not begin with section. Line no:" << lineNo;
        return WRITE_CONFIG_FORMAT_ERROR;
    }
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
        CONFIG_LOG(&log, ERR, CONFIG_WRITER_MODULE.c_str())
            << "Item line(" << line << ") no sign '='. Line no:" << lineNo;
        return WRITE_CONFIG_FORMAT_ERROR;
    }
    if (equals == 0) {
        CONFIG_LOG(&log, ERR, CONFIG_WRITER_MODULE.c_str())
            << "Item line(" << line << ") key is empty. Line no:" << lineNo;
        return WRITE_CONFIG_FORMAT_ERROR;
    }
    const std::string key = Trimmed(line.substr(0, equals));
    auto& section = items.back();
    // The duplicate check covers only the current section and compares exactly, so "k" and "K" may
    // sit side by side. The new key is never empty, so it cannot match the section's header entry.
    if (checkItemDuplicate(section.second, key)) {
        CONFIG_LOG(&log, ERR, CONFIG_WRITER_MODULE.c_str()) << "Item(" << key << ") key has exist. Line no:" << lineNo;
        return WRITE_CONFIG_FORMAT_ERROR;
    }
    pending.setKeyName(key);
    pending.setValue(Trimmed(line.substr(equals + 1)));
    // The entry takes every comment gathered since the previous entry or header.
    section.second.push_back(pending);
    pending.clear();
    pending.setSectionName(section.first);
    return WRITE_CONFIG_OK;
}

// Needs loadConfigFiles to have filled m_configFileName. Files are read in list order and each
// item list is paired with its path. The first failure returns its code and leaves files
// untouched. A file with no section at all, whether empty or only comments, is refused as a format
// error.
WRITE_CONFIG_RC_E ConfigWriterImpl::readConfigFromAllFile(ConfigItemsInFile& files, ConfigLogBuffer& log) const
{
    ConfigItemsInFile all;
    for (const std::string& path : m_configFileName) {
        ConfigItems items;
        const WRITE_CONFIG_RC_E rc = readConfigFile(path, items, log);
        if (rc != WRITE_CONFIG_OK) {
            CONFIG_LOG(&log, ERR, CONFIG_WRITER_MODULE.c_str())
                << "Config file(" << path << ") read failed. Error:" << rc;
            return rc;
        }
        if (items.empty()) {
            CONFIG_LOG(&log, ERR, CONFIG_WRITER_MODULE.c_str()) << "Config file(" << path << ") read failed, no item.";
            return WRITE_CONFIG_FORMAT_ERROR;
        }
        // The pair stores the items first and the path second; hasDuplicateItemInFile reads only
        // the items.
        all.emplace_back(std::move(items), path);
    }
    files = std::move(all);
    return WRITE_CONFIG_OK;
}

bool ConfigWriterImpl::checkSectionDuplicate(const ConfigItems& items, const std::string& section)
{
    return FindSection(items, section) != items.end();
}

// An empty key matches every header entry, which is why the two-list check below skips empty keys.
bool ConfigWriterImpl::checkItemDuplicate(const std::vector<ConfigWriteValue>& entries, const std::string& key)
{
    return std::any_of(entries.begin(), entries.end(),
                       [&key](const ConfigWriteValue& entry) { return entry.getKeyName() == key; });
}

// Compares only the sections that share an exact name in both files. A key that appears under
// different section names is allowed.
bool ConfigWriterImpl::checkSectionDuplicate(const ConfigItems& first, const ConfigItems& second,
                                             ConfigLogBuffer& log)
{
    for (const auto& section : first) {
        const auto other = FindSection(second, section.first);
        if (other != second.end() && checkItemDuplicate(section.second, other->second, log)) {
            return true;
        }
    }
    return false;
}

bool ConfigWriterImpl::checkItemDuplicate(const std::vector<ConfigWriteValue>& first,
                                          const std::vector<ConfigWriteValue>& second, ConfigLogBuffer& log)
{
    for (const ConfigWriteValue& entry : first) {
        // Header entries are skipped; otherwise every section present in both files would count as
        // a duplicate.
        if (!entry.getKeyName().empty() && checkItemDuplicate(second, entry.getKeyName())) {
            CONFIG_LOG(&log, ERR, CONFIG_WRITER_MODULE.c_str())
                << "Config item(" << entry.getSectionName() << "." << entry.getKeyName() << ") duplicate.";
            return true;
        }
    }
    return false;
}

// Checks every pair of files once, with i < j: for three files that is (0,1), (0,2), (1,2). It
// stops and returns true at the first repeated key. Repeats inside one file are already refused by
// readConfigFile.
bool ConfigWriterImpl::hasDuplicateItemInFile(const ConfigItemsInFile& files, ConfigLogBuffer& log)
{
    for (size_t i = 0; i < files.size(); ++i) {
        for (size_t j = i + 1; j < files.size(); ++j) {
            if (checkSectionDuplicate(files[i].first, files[j].first, log)) {
                return true;
            }
        }
    }
    return false;
}
