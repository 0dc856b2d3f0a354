// Log statements of the configuration code.
//
// The reader holds its creation and reload locks while it builds values, and
// the logger may itself read configuration, so no configuration lock is held
// while a line is written: code running under such a lock collects its lines
// in a ConfigLogBuffer, which writes them, in order, once the lock is released.
//
// The reader is first built by the read of the log settings, before the
// logger has a file, and the logger drops every line until then. A line that
// must not be lost that way (a value of a file the reader could not use) is
// written with CONFIG_LOG_KEPT: it is kept until the logger has a file.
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
    bool keepUntilLogged = false;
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
    ConfigLogLine(ConfigLogBuffer* buffer, int level, const char* module, mp_string function, unsigned int line,
                  bool keepUntilLogged);
    ~ConfigLogLine();
    ConfigLogLine(const ConfigLogLine&) = delete;
    ConfigLogLine& operator=(const ConfigLogLine&) = delete;

    std::ostream& Stream() { return m_text; }

private:
    ConfigLogBuffer* m_buffer;
    ConfigLogEntry m_entry;
    std::ostringstream m_text;
};

#define CONFIG_LOG_LINE(buffer, level, module, keepUntilLogged)                                               \
    !CLogger::GetInstance().IsEnabled(level)                                                                  \
        ? (void)0                                                                                             \
        : LogStatementEnd() & ConfigLogLine((buffer), (level), (module), GetFunctionName(__PRETTY_FUNCTION__), \
                                            __LINE__, (keepUntilLogged))                                      \
                                  .Stream()
// As DVK_LOG_ID with request id 0, but held in `buffer` when it is not null.
// A statement whose level is filtered out formats nothing.
#define CONFIG_LOG(buffer, level, module) CONFIG_LOG_LINE(buffer, level, module, false)
// As CONFIG_LOG, but a line written while the logger has no file is kept and
// written by the first flush or WriteKeptConfigLines once it has one.
#define CONFIG_LOG_KEPT(buffer, level, module) CONFIG_LOG_LINE(buffer, level, module, true)

// Writes the lines kept by CONFIG_LOG_KEPT, each once, when the logger has a
// file; otherwise keeps them. The log set-up calls it once the logger has one.
void WriteKeptConfigLines();

// Keys whose values are secrets (passwords, access and secret keys).
bool IsSecretConfigKey(const mp_string& key);
// The value as a log line may show it: "****" for a secret key.
mp_string MaskSecret(const mp_string& key, const mp_string& value);

#endif  // DVK_CONFIG_CONFIG_LOG_H
