/*
 * Recomputes the value of a number, text or IPv4 text item from the configuration files, asked in
 * order of priority, and records in a ConfigLogBuffer how the value was chosen. The file-scope
 * helpers build the WARN line for a key absent from every file and test a text for an address.
 * StringConfigValue::takeFileText serves both text kinds, so the address kind only adds its check
 * on the text taken.
 */
#include "config_value.h"
#include "log_module.h"

#include <regex.h>

#include <string>
#include <utility>

namespace {

// 0-223, 0-255, 0-255, 0-254 without leading zeros.
const char* const kIPv4Pattern =
    "(22[0-3]|2[0-1][0-9]|1[0-9][0-9]|[1-9][0-9]|[0-9])\\."
    "(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]|[0-9])\\."
    "(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]|[0-9])\\."
    "(25[0-4]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]|[0-9])";

// MaskSecret keeps the default of a secret key such as IAMPasswd out of the line; the tests show
// it as ****.
void LogNotInFile(const std::string& section, const std::string& key, const std::string& defaultText,
                  ConfigLogBuffer& log)
{
    CONFIG_LOG(&log, WARN, LogModule::kConfigValue)
        << "Config item " << section << "." << key
        << " is not exist in config file, use the default value: " << MaskSecret(key, defaultText);
}

bool ContainsIPv4Address(const std::string& text)
{
    regex_t regex;
    // Compiled on every call, with REG_NOSUB since only whether a match exists is needed. A failed
    // compile reads as no address, so the item falls back to its default.
    if (regcomp(&regex, kIPv4Pattern, REG_EXTENDED | REG_NOSUB) != 0) {
        return false;
    }
    const bool found = regexec(&regex, text.c_str(), 0, nullptr, 0) == 0;
    regfree(&regex);
    return found;
}

}  // namespace

void IntConfigValue::refreshValue(const std::string& section, const std::string& key, const ConfigFiles& files,
                                  ConfigLogBuffer& log)
{
    // Starts from the default so that nothing from an earlier refresh survives when no file yields
    // a value.
    m_returnValue = m_defaultValue;
    const CIniFile* valueFile = nullptr;  // the file whose number was taken
    bool inFile = false;
    // File texts the item cannot use: each is said once, with the value taken
    // instead, so that a mistyped value does not pass unseen.
    std::vector<std::pair<const CIniFile*, std::string>> unusable;
    for (CIniFile* file : files) {
        std::string text;
        if (file->GetStrValue(section.c_str(), key.c_str(), text) != 0) {
            continue;
        }
        inFile = true;
        const int candidate = CIniFile::str2num(text);  // -1: no plain decimal number
        // The candidate >= 0 test keeps the -1 of an unreadable text from passing as a value when
        // the range reaches below zero.
        if (candidate >= 0 && candidate >= m_minValue && candidate <= m_maxValue) {
            m_returnValue = candidate;
            valueFile = file;
            CONFIG_LOG(&log, TRACE, LogModule::kConfigValue)
                << "The new value for " << section << "." << key << " is:" << candidate;
            break;
        }
        unusable.emplace_back(file, std::move(text));
        // A number out of range gives the default without asking later files;
        // any other text is passed over.
        if (candidate >= 0) {
            break;
        }
    }
    // A key found in no file gets only the absent-key line, never lines about unusable texts.
    if (!inFile) {
        LogNotInFile(section, key, std::to_string(m_defaultValue), log);
        return;
    }
    if (unusable.empty()) {
        return;
    }
    // With min 0, max 5 and default 2, files {"abc", absent, "4"} log "abc" with "the value 4 of"
    // the third file, while {"x", "9", "3"} stop at 9 and log both x and 9 with "the default
    // value: 2".
    const std::string taken = valueFile == nullptr ? "the default value: " + std::to_string(m_returnValue)
                                                   : "the value " + std::to_string(m_returnValue) + " of " +
                                                         valueFile->GetFileName();
    for (const auto& [file, text] : unusable) {
        // The first refresh comes before the logger has a file.
        CONFIG_LOG_KEPT(&log, WARN, LogModule::kConfigValue)
            << "Config item " << section << "." << key << " has the value \"" << MaskSecret(key, text) << "\" in "
            << file->GetFileName() << ", which is no plain decimal number from " << m_minValue << " to "
            << m_maxValue << "; use " << taken;
    }
}

bool StringConfigValue::takeFileText(const std::string& section, const std::string& key, const ConfigFiles& files,
                                     ConfigLogBuffer& log)
{
    for (CIniFile* file : files) {
        if (file->GetStrValue(section.c_str(), key.c_str(), m_returnValue) == 0) {
            return true;
        }
    }
    // Reached only when no file has the key; a key holding an empty text returns true above with
    // that empty text.
    m_returnValue = m_defaultValue;
    LogNotInFile(section, key, m_defaultValue, log);
    return false;
}

void StringConfigValue::refreshValue(const std::string& section, const std::string& key, const ConfigFiles& files,
                                     ConfigLogBuffer& log)
{
    takeFileText(section, key, files, log);
}

void IPStringConfigValue::refreshValue(const std::string& section, const std::string& key, const ConfigFiles& files,
                                       ConfigLogBuffer& log)
{
    // On failure the default and its WARN line are already set, and the default itself is not
    // checked for an address.
    if (!takeFileText(section, key, files, log)) {
        return;
    }
    // A text without an address gives the default even when a later file holds a valid one,
    // because later files are never asked.
    if (!ContainsIPv4Address(m_returnValue)) {
        m_returnValue = m_defaultValue;
        CONFIG_LOG(&log, WARN, LogModule::kConfigValue)
            << "The value for " << section << "." << key
            << " in file is invalid,use the default value:" << m_defaultValue << ".";
        return;
    }
    CONFIG_LOG(&log, INFO, LogModule::kConfigValue)
        << "The new value for " << section << "." << key << " is:" << m_returnValue;
}
