/*
 * Parses an INI file into a map of upper-cased section names to CIniKeySection objects. Each
 * section holds a map of upper-cased keys to values kept byte for byte. GetStrValue and
 * WriteStrValue call Load under m_tLock, and Load rereads only when the file's modification time
 * differs from the one stored after the last successful load. LoadSections reads the first content
 * line as a header. LoadSection then takes entries until the next header, which it copies back
 * into the caller's buffer for the next round. Writes change only the held sections.
 */
#include "ini_file.h"

#include "log_module.h"
#include "mp_file.h"
#include "mp_string.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// fgets reads at most 2047 bytes, so a 3000-byte line comes back as 2047 bytes and then the
// remaining 953 as a separate line.
constexpr size_t kLineSize = 2048;   // a line holds at most 2047 bytes
constexpr size_t kNameLimit = 1024;  // looked-up names must be shorter

// Deleter for unique_ptr, so the file is closed on every return path of Load.
struct FileCloser {
    void operator()(FILE* fp) const { std::fclose(fp); }
};

// Works on its own copy. An empty string is returned as is, so ToUpper is never given its buffer.
mp_string UpperCase(mp_string text)
{
    if (!text.empty()) {
        CMpString::ToUpper(text.data());
    }
    return text;
}

// Names of 1024 bytes or more are never found.
bool IsLookupName(const mp_char* name)
{
    // A null name is treated like an overlong one and is never found.
    return name != nullptr && std::strlen(name) < kNameLimit;
}

const mp_char* SkipBlanks(const mp_char* text)
{
    // Only spaces and tabs are skipped; CR and LF were already cut off by ReadLine.
    return text + std::strspn(text, " \t");
}

// True for a line that carries content: not empty after its leading blanks
// and not a "#" or ";" comment.
bool IsValidText(const mp_char* text)
{
    const mp_char first = *SkipBlanks(text);
    return first != '\0' && first != '#' && first != ';';
}

// Reads the next non-empty line into `buf` (size bytes), without its line end.
// Bytes past size - 1 are left for the next call. Null at the end of the file.
mp_char* ReadLine(FILE* fp, mp_char* buf, size_t size)
{
    // int rather than char, so that EOF stays distinct from every byte.
    int c;
    // Runs of CR and LF are consumed here, so empty lines are never returned. A line of only
    // blanks is returned and left to IsValidText.
    do {
        c = std::getc(fp);
    } while (c == '\r' || c == '\n');
    // The first byte of the line is pushed back so that fgets reads the whole line from its start.
    if (c == EOF || std::ungetc(c, fp) == EOF) {
        return nullptr;
    }
    if (std::fgets(buf, static_cast<int>(size), fp) == nullptr) {
        return nullptr;
    }
    // Cutting at the first CR or LF drops the line end and anything after a lone CR: "k=v\rjunk"
    // becomes "k=v".
    buf[std::strcspn(buf, "\r\n")] = '\0';
    return buf;
}

}  // namespace

// A null name becomes an empty name.
CIniKeySection::CIniKeySection(const mp_char* name, ConfigLogBuffer* log) : m_strName(name ? name : ""), m_log(log)
{
}

mp_int32 CIniKeySection::Add(const mp_char* line)
{
    // Only the first "=" splits, so "k=a=b==" gives key K and value "a=b==".
    const mp_char* eq = std::strchr(line, '=');
    if (eq == nullptr) {
        CONFIG_LOG(m_log, ERR, LogModule::kIniFile) << "string format is error. string=" << line;
        return -1;
    }
    // The key is everything before "=", including blanks, and is upper-cased before trimming.
    mp_string key = UpperCase(mp_string(line, eq));
    // No value is ever logged; the password key is marked as hidden.
    CONFIG_LOG(m_log, TRACE, LogModule::kIniFile)
        << "add value." << m_strName << "." << key << (key == "IAMPASSWD" ? "=****" : "");
    // Trim shortens the text in place; resize then cuts the string to the new terminator. "
    // LogLevel " becomes "LOGLEVEL", while a trailing tab stays part of the key.
    CMpString::Trim(key.data());
    key.resize(std::strlen(key.c_str()));
    // A line such as " =v" leaves an empty key after trimming.
    if (key.empty()) {
        CONFIG_LOG(m_log, ERR, LogModule::kIniFile) << "Add szKeyTrim is null or length is zero. ";
        return -1;
    }
    // Assignment replaces any earlier value of the same key, so a repeated key keeps the later
    // value, which is kept verbatim with its blanks.
    m_Keys[key] = eq + 1;
    return 0;
}

const mp_char* CIniKeySection::GetValue(const mp_char* key) const
{
    if (!IsLookupName(key)) {
        return nullptr;
    }
    // Keys are stored upper-cased, so the lookup name is upper-cased too. The pointer refers to
    // the map's own string.
    const auto it = m_Keys.find(UpperCase(key));
    return it == m_Keys.end() ? nullptr : it->second.c_str();
}

mp_int32 CIniKeySection::SetValue(const mp_char* key, const mp_char* value)
{
    if (!IsLookupName(key) || value == nullptr) {
        return -1;
    }
    const auto it = m_Keys.find(UpperCase(key));
    if (it == m_Keys.end()) {
        return -1;
    }
    // Only an existing entry is overwritten; an absent key is refused above.
    it->second = value;
    return 0;
}

void CIniKeySection::Print() const
{
    // Map order, so keys print sorted.
    for (const auto& [key, value] : m_Keys) {
        std::printf("%s = %s\n", key.c_str(), value.c_str());
    }
}

CIniFile::CIniFile(ConfigLogBuffer* log) : m_log(log)
{
}

mp_int32 CIniFile::Init(const mp_string& path)
{
    // Clearing the stored time makes Load treat the file as modified, unless its time also reads
    // as 0.
    m_LastMTime = 0;
    m_strFileName = path;
    // A file whose time cannot be read passes here with no sections, because Load then returns 0
    // without opening it.
    if (Load() != 0) {
        CONFIG_LOG(m_log, ERR, LogModule::kIniFile) << "Init file failed! path=" << path;
        return -1;
    }
    return 0;
}

bool CIniFile::IsModified(mp_time& mtime) const
{
    // Also fills mtime for the caller. Returns false when no path is set, when the time cannot be
    // read (as for a missing file), or when the time is unchanged.
    return !m_strFileName.empty() && CMpFile::GetlLastModifyTime(m_strFileName.c_str(), mtime) == 0 &&
           mtime != m_LastMTime;
}

mp_int32 CIniFile::Load()
{
    mp_time mtime = 0;
    // Unchanged or unreadable: the sections from the last load stay in use.
    if (!IsModified(mtime)) {
        return 0;
    }
    char resolved[PATH_MAX];
    // The resolved path is opened when realpath succeeds; otherwise the name as given is used.
    const mp_char* openPath = realpath(m_strFileName.c_str(), resolved) ? resolved : m_strFileName.c_str();
    std::unique_ptr<FILE, FileCloser> fp(std::fopen(openPath, "r"));
    if (!fp) {
        CONFIG_LOG(m_log, ERR, LogModule::kIniFile)
            << "open file failed. path=" << m_strFileName << ",openFilePath=" << openPath;
        return -1;
    }
    // Sections are dropped only after the open succeeded. A parse failure below then leaves
    // whatever was built so far, and no time is stored, so the next call reloads.
    Clear();
    const mp_int32 ret = LoadSections(fp.get());
    // Closed before the time is read again.
    fp.reset();
    if (ret != 0) {
        return ret;
    }
    // The time is read again after parsing and stored only on success, so a failed load is retried
    // on every call.
    if (CMpFile::GetlLastModifyTime(m_strFileName.c_str(), mtime) != 0) {
        CONFIG_LOG(m_log, ERR, LogModule::kIniFile) << "Get last modify time failed.";
        return -1;
    }
    m_LastMTime = mtime;
    return 0;
}

mp_int32 CIniFile::LoadSections(FILE* fp)
{
    // line carries the current header from one section to the next; LoadSection overwrites it with
    // the following header.
    mp_char line[kLineSize];
    bool hasSection = false;
    // Skips comments and blank lines. A file without content leaves hasSection false and loads
    // with no sections.
    while (!hasSection && ReadLine(fp, line, sizeof(line)) != nullptr) {
        hasSection = IsValidText(line);
    }
    while (hasSection) {
        const mp_char* text = SkipBlanks(line);
        // The first content line must be a header, so an entry before any header, or a line
        // starting with a byte-order mark, fails the whole file.
        if (text[0] != '[') {
            CONFIG_LOG(m_log, ERR, LogModule::kIniFile) << "Search '[' faild, line.lineText=" << line;
            return -1;
        }
        // The name is every byte between "[" and the first "]", blanks included, and bytes after
        // "]" are ignored: "[ General ] x" gives " GENERAL ".
        const mp_char* close = std::strchr(text, ']');
        if (close == nullptr) {
            CONFIG_LOG(m_log, ERR, LogModule::kIniFile) << " Search ']' faild.";
            return -1;
        }
        // "[]" is refused without a log line.
        if (close == text + 1) {
            return -1;
        }
        const mp_string name = UpperCase(mp_string(text + 1, close));
        // nothrow new yields null instead of throwing when allocation fails.
        std::unique_ptr<CIniKeySection> section(new (std::nothrow) CIniKeySection(name.c_str(), m_log));
        if (!section) {
            CONFIG_LOG(m_log, ERR, LogModule::kIniFile) << "new CIniKeySection failed";
            return -1;
        }
        CONFIG_LOG(m_log, DEBUG, LogModule::kIniFile) << "pSection.Name=" << name;
        // LoadSection sets hasSection and refills line when it stops at another header.
        if (LoadSection(fp, std::move(section), hasSection, line, sizeof(line)) != 0) {
            CONFIG_LOG(m_log, ERR, LogModule::kIniFile) << "Load section failed.section=" << name;
            return -1;
        }
    }
    return 0;
}

mp_int32 CIniFile::LoadSection(FILE* fp, std::unique_ptr<CIniKeySection> section, bool& hasNextSection, mp_char* header,
                               size_t headerSize)
{
    const mp_string name = section->GetName();
    // Names are already upper-cased, so "[S]" followed by "[s]" counts as a duplicate and fails
    // the file.
    if (m_Sections.count(name) != 0) {
        return -1;
    }
    hasNextSection = false;
    mp_char line[kLineSize];
    while (ReadLine(fp, line, sizeof(line)) != nullptr) {
        if (!IsValidText(line)) {
            continue;
        }
        const mp_char* text = SkipBlanks(line);
        if (text[0] == '[') {
            hasNextSection = true;
            // The next header is handed back through the caller's buffer, truncated to headerSize.
            std::snprintf(header, headerSize, "%s", text);
            break;
        }
        // One bad entry fails the section and with it the whole load.
        if (section->Add(text) != 0) {
            CONFIG_LOG(m_log, ERR, LogModule::kIniFile) << "add failed. text = " << text;
            return -1;
        }
    }
    CONFIG_LOG(m_log, DEBUG, LogModule::kIniFile) << "add section. name=" << name;
    // A section is stored only once all its entries parsed; on an earlier return the unique_ptr
    // frees it.
    m_Sections.emplace(name, std::move(section));
    return 0;
}

mp_int32 CIniFile::str2num(const mp_string& text)
{
    // Rejects empty text, anything besides digits (signs, blanks) and leading zeros: "007" gives
    // -1, "0" gives 0.
    if (text.empty() || text.find_first_not_of("0123456789") != mp_string::npos ||
        (text[0] == '0' && text.size() > 1)) {
        return -1;
    }
    // Plain digits only, so strtol cannot fail except by overflow.
    errno = 0;
    const long number = std::strtol(text.c_str(), nullptr, 10);
    // Where long is 64 bits, "2147483648" parses without ERANGE, so the INT_MAX test rejects it.
    // Longer texts such as a 20-digit number set ERANGE.
    if (errno == ERANGE || number > INT_MAX) {
        return -1;
    }
    return static_cast<mp_int32>(number);
}

CIniKeySection* CIniFile::GetSection(const mp_char* name)
{
    if (!IsLookupName(name)) {
        return nullptr;
    }
    const auto it = m_Sections.find(UpperCase(name));
    return it == m_Sections.end() ? nullptr : it->second.get();
}

mp_int32 CIniFile::GetStrValue(const mp_char* section, const mp_char* key, mp_string& value)
{
    if (section == nullptr || key == nullptr) {
        CONFIG_LOG(m_log, ERR, LogModule::kIniFile) << "Params is NULL. ";
        return -1;
    }
    // The lock spans reload and lookup, and the found value is copied into value before it is
    // released.
    std::lock_guard<std::mutex> lock(m_tLock);
    const mp_int32 ret = Load();
    if (ret != 0) {
        CONFIG_LOG(m_log, ERR, LogModule::kIniFile) << "Load conf fil failed. path =" << m_strFileName;
        return ret;
    }
    const CIniKeySection* pSection = GetSection(section);
    if (pSection == nullptr) {
        CONFIG_LOG(m_log, ERR, LogModule::kIniFile) << "Get section failed. section=" << section;
        return -1;
    }
    const mp_char* found = pSection->GetValue(key);
    if (found == nullptr) {
        // A missing key is logged at INFO, not ERR.
        CONFIG_LOG(m_log, INFO, LogModule::kIniFile) << "Get value of key failed. key=" << key;
        return -1;
    }
    value = found;
    return 0;
}

mp_int32 CIniFile::GetIntValue(const mp_char* section, const mp_char* key, mp_int32& value)
{
    if (section == nullptr || key == nullptr) {
        CONFIG_LOG(m_log, ERR, LogModule::kIniFile) << "Params is NULL. ";
        return -1;
    }
    mp_string text;
    // GetStrValue takes the lock itself, so no lock is held here.
    const mp_int32 ret = GetStrValue(section, key, text);
    if (ret != 0) {
        CONFIG_LOG(m_log, INFO, LogModule::kIniFile) << "Get value failed. " << ret;
        return ret;
    }
    // value is written before the check, so a text that is no plain number leaves -1 in value.
    value = str2num(text);
    if (value == -1) {
        return -1;
    }
    CONFIG_LOG(m_log, DEBUG, LogModule::kIniFile) << "intValue=" << value;
    return 0;
}

mp_int32 CIniFile::WriteStrValue(const mp_char* section, const mp_char* key, const mp_char* value)
{
    if (section == nullptr || key == nullptr || value == nullptr) {
        CONFIG_LOG(m_log, ERR, LogModule::kIniFile) << "param is NULL.";
        return -1;
    }
    // As in GetStrValue, the file may be reloaded first, replacing earlier in-memory writes if its
    // time changed.
    std::lock_guard<std::mutex> lock(m_tLock);
    const mp_int32 ret = Load();
    if (ret != 0) {
        CONFIG_LOG(m_log, ERR, LogModule::kIniFile) << "Load conf file failed. path=" << m_strFileName;
        return ret;
    }
    CIniKeySection* pSection = GetSection(section);
    if (pSection == nullptr) {
        CONFIG_LOG(m_log, ERR, LogModule::kIniFile) << "Get section failed.section=" << section;
        return -1;
    }
    const mp_int32 setRet = pSection->SetValue(key, value);
    if (setRet != 0) {
        CONFIG_LOG(m_log, ERR, LogModule::kIniFile)
            << "Set value failed, key" << key << " value" << MaskSecret(key, value);
        return setRet;
    }
    return 0;
}

void CIniFile::Print() const
{
    // Map order prints sections sorted by their upper-cased names.
    for (const auto& [name, section] : m_Sections) {
        std::printf("[%s]\n", name.c_str());
        section->Print();
    }
}
