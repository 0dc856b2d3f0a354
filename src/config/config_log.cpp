/*
 * Sends the configuration code's log lines to the logger without holding any configuration lock. A
 * finished ConfigLogLine goes either into the caller's ConfigLogBuffer, which writes its lines in
 * order when flushed or destroyed, or straight to the logger. A line marked keepUntilLogged that
 * comes while the logger has no file goes instead into one process-wide store, and
 * WriteKeptConfigLines writes that store out once a file exists. Secret keys are recognised by
 * name so that log lines can show "****" in place of their values.
 */
#include "config_log.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace {

// The lines of CONFIG_LOG_KEPT that came while the logger had no file. Never
// destroyed: a line may still come while the process ends.
struct KeptLines {
    std::mutex mutex;
    std::vector<ConfigLogEntry> entries;
};

KeptLines& Kept()
{
    static KeptLines* const kept = new KeptLines;
    return *kept;
}

void Write(const ConfigLogEntry& entry)
{
    LogProxy(entry.level, entry.module, 0, entry.function, entry.line).Stream() << 0 << entry.text;
}

// Writing may read configuration, which may log: no lock is held meanwhile.
void WriteOrKeep(ConfigLogEntry& entry)
{
    // Only a marked line written while the logger has no file is held back; the entry is moved
    // out, so the caller must not use it afterwards.
    if (entry.keepUntilLogged && !CLogger::GetInstance().HasLogFile()) {
        KeptLines& kept = Kept();
        std::lock_guard<std::mutex> lock(kept.mutex);
        kept.entries.push_back(std::move(entry));
        return;
    }
    Write(entry);
}

}  // namespace

void WriteKeptConfigLines()
{
    if (!CLogger::GetInstance().HasLogFile()) {
        return;
    }
    // The store is swapped out under the lock and written after the lock is released, so a line
    // logged from inside Write can take the mutex again; the swap also empties the store, so each
    // kept line is written once.
    std::vector<ConfigLogEntry> entries;
    {
        KeptLines& kept = Kept();
        std::lock_guard<std::mutex> lock(kept.mutex);
        entries.swap(kept.entries);
    }
    for (const ConfigLogEntry& entry : entries) {
        Write(entry);
    }
}

void ConfigLogBuffer::Flush()
{
    // An empty buffer returns at once and leaves the kept lines in the store.
    if (m_entries.empty()) {
        return;
    }
    // Kept lines came first.
    WriteKeptConfigLines();
    for (ConfigLogEntry& entry : m_entries) {
        WriteOrKeep(entry);
    }
    // The entries were moved from by WriteOrKeep, so they are cleared instead of reused.
    m_entries.clear();
}

ConfigLogLine::ConfigLogLine(ConfigLogBuffer* buffer, int level, const char* module, mp_string function,
                             unsigned int line, bool keepUntilLogged)
    : m_buffer(buffer), m_entry{level, module, std::move(function), line, {}, keepUntilLogged}
{
}

ConfigLogLine::~ConfigLogLine()
{
    // The text is taken only when the statement ends, which is when the temporary ConfigLogLine is
    // destroyed.
    m_entry.text = m_text.str();
    if (m_buffer != nullptr) {
        m_buffer->Add(std::move(m_entry));
    } else {
        WriteOrKeep(m_entry);
    }
}

bool IsSecretConfigKey(const mp_string& key)
{
    mp_string upper(key);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // "db_password" becomes "DB_PASSWORD" and contains "PASSW", so it is secret; "ak" matches as a
    // whole, but "AKey" does not.
    return upper.find("PASSW") != mp_string::npos || upper == "AK" || upper == "SK" || upper == "OVTAK";
}

mp_string MaskSecret(const mp_string& key, const mp_string& value)
{
    return IsSecretConfigKey(key) ? mp_string("****") : value;
}
