// One INI configuration file: named sections of key = value entries.
//
// Format: a line ends at LF, text after a CR is ignored and a line holds at most
// 2047 bytes (the rest is read as a further line). Leading spaces and tabs are
// ignored; a line starting with "#" or ";" is a comment. "[name]" opens a
// section; every other line is "key=value". Section and key names are stored
// upper-cased (keys also without surrounding spaces), so look-ups ignore case;
// values are kept byte for byte. One malformed line fails the whole file.
#ifndef DVK_CONFIG_INI_FILE_H
#define DVK_CONFIG_INI_FILE_H

#include "config_log.h"
#include "mp_types.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

using DKEYPAIR = std::map<mp_string, mp_string>;

class CIniKeySection {
public:
    // Lines are held in `log` when it is given, else logged at once.
    CIniKeySection(const mp_char* name, ConfigLogBuffer* log);

    const mp_char* GetName() const { return m_strName.c_str(); }
    // Parses one entry line into the section: 0, or -1 for a line without "="
    // or with an empty key. A repeated key keeps the later value.
    mp_int32 Add(const mp_char* line);
    // The value of the key, or null when it is absent or 1024 bytes or longer.
    // Valid until the section changes.
    const mp_char* GetValue(const mp_char* key) const;
    // Replaces the value of a key the section holds; never adds one.
    mp_int32 SetValue(const mp_char* key, const mp_char* value);
    DKEYPAIR GetKeys() const { return m_Keys; }
    void Print() const;

private:
    DKEYPAIR m_Keys;
    mp_string m_strName;
    ConfigLogBuffer* m_log;
};

class CIniFile {
public:
    // Lines are held in `log` when it is given, else logged at once.
    explicit CIniFile(ConfigLogBuffer* log = nullptr);
    CIniFile(const CIniFile&) = delete;
    CIniFile& operator=(const CIniFile&) = delete;

    // Names the file and loads it: 0, or -1 when it is malformed or cannot be
    // opened. A file whose modification time cannot be read (for example a
    // missing one) loads as a file without sections.
    mp_int32 Init(const mp_string& path);
    const mp_string& GetFileName() const { return m_strFileName; }
    // Each look-up first re-reads the file when its modification time changed.
    // 0 with the value, or a failure code with `value` untouched.
    mp_int32 GetStrValue(const mp_char* section, const mp_char* key, mp_string& value);
    // As GetStrValue, then the number rule of str2num: -1 with `value` set to
    // -1 when the text is no plain decimal number.
    mp_int32 GetIntValue(const mp_char* section, const mp_char* key, mp_int32& value);
    // Replaces the value of an existing key in memory only.
    mp_int32 WriteStrValue(const mp_char* section, const mp_char* key, const mp_char* value);
    // The section of that name (any case), or null.
    CIniKeySection* GetSection(const mp_char* name);
    void Print() const;

    // The number of a plain decimal text: only digits, no leading 0 except in
    // "0" itself, at most 2147483647. Anything else gives -1.
    static mp_int32 str2num(const mp_string& text);

private:
    using DSECTS = std::map<mp_string, std::unique_ptr<CIniKeySection>>;

    mp_int32 Load();
    mp_int32 LoadSections(FILE* fp);
    mp_int32 LoadSection(FILE* fp, std::unique_ptr<CIniKeySection> section, bool& hasNextSection, mp_char* header,
                         size_t headerSize);
    bool IsModified(mp_time& mtime) const;
    void Clear() { m_Sections.clear(); }

    std::mutex m_tLock;  // serialises the reload and look-up of GetStrValue and WriteStrValue
    mp_string m_strFileName;
    mp_time m_LastMTime = 0;  // modification time of the last successful load
    DSECTS m_Sections;
    ConfigLogBuffer* m_log;
};

#endif  // DVK_CONFIG_INI_FILE_H
