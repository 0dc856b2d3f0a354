// Log statements of the configuration code.
//
// The reader holds its creation and reload locks while it builds values, and
// the logger may itself read configuration, so no configuration lock is held
// while a line is written: code running under such a lock collects its lines
// in a ConfigLogBuffer, which writes them, in order, once the lock is released.
#ifndef DVK_CONFIG_CONFIG_LOG_H
#define DVK_CONFIG_CONFIG_LOG_H

#include "log_proxy.h"
#include "mp_types.h"

#include <sstream>
#include <vector>

struct ConfigLogEntry {
    int level;
    const char* module;
    mp_string function;
    unsigned int line;
    mp_string text;
};

class ConfigLogBuffer {
public:
    ConfigLogBuffer() = default;
    ~ConfigLogBuffer() { Flush(); }
    ConfigLogBuffer(const ConfigLogBuffer&) = delete;
    ConfigLogBuffer& operator=(const ConfigLogBuffer&) = delete;

    void Add(ConfigLogEntry entry) { m_entries.push_back(std::move(entry)); }
    const std::vector<ConfigLogEntry>& Entries() const { return m_entries; }
    // Writes the held lines in order and forgets them.
    void Flush();

private:
    std::vector<ConfigLogEntry> m_entries;
};

// One statement: text streamed into Stream() goes, when the statement ends, to
// `buffer` if one is given and otherwise straight to the logger.
class ConfigLogLine {
public:
    ConfigLogLine(ConfigLogBuffer* buffer, int level, const char* module, mp_string function, unsigned int line);
    ~ConfigLogLine();
    ConfigLogLine(const ConfigLogLine&) = delete;
    ConfigLogLine& operator=(const ConfigLogLine&) = delete;

    std::ostream& Stream() { return m_text; }

private:
    ConfigLogBuffer* m_buffer;
    ConfigLogEntry m_entry;
    std::ostringstream m_text;
};

// As DVK_LOG_ID with request id 0, but held in `buffer` when it is not null.
// A statement whose level is filtered out formats nothing.
#define CONFIG_LOG(buffer, level, module)    \
    !CLogger::GetInstance().IsEnabled(level) \
        ? (void)0                            \
        : LogStatementEnd() &                \
              ConfigLogLine((buffer), (level), (module), GetFunctionName(__PRETTY_FUNCTION__), __LINE__).Stream()

// Keys whose values are secrets (passwords, access and secret keys).
bool IsSecretConfigKey(const mp_string& key);
// The value as a log line may show it: "****" for a secret key.
mp_string MaskSecret(const mp_string& key, const mp_string& value);

#endif  // DVK_CONFIG_CONFIG_LOG_H
