#include "config_log.h"

#include <algorithm>
#include <cctype>

namespace {

void Write(const ConfigLogEntry& entry)
{
    LogProxy(entry.level, entry.module, 0, entry.function, entry.line).Stream() << 0 << entry.text;
}

}  // namespace

void ConfigLogBuffer::Flush()
{
    for (const ConfigLogEntry& entry : m_entries) {
        Write(entry);
    }
    m_entries.clear();
}

ConfigLogLine::ConfigLogLine(ConfigLogBuffer* buffer, int level, const char* module, mp_string function,
                             unsigned int line)
    : m_buffer(buffer), m_entry{level, module, std::move(function), line, {}}
{
}

ConfigLogLine::~ConfigLogLine()
{
    m_entry.text = m_text.str();
    if (m_buffer != nullptr) {
        m_buffer->Add(std::move(m_entry));
    } else {
        Write(m_entry);
    }
}

bool IsSecretConfigKey(const mp_string& key)
{
    mp_string upper(key);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper.find("PASSW") != mp_string::npos || upper == "AK" || upper == "SK" || upper == "OVTAK";
}

mp_string MaskSecret(const mp_string& key, const mp_string& value)
{
    return IsSecretConfigKey(key) ? mp_string("****") : value;
}
