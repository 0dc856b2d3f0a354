/*
 * Keeps one parsed XML configuration document in memory and answers typed lookups from it under
 * one mutex. Each lookup first compares the file's modification time with the recorded one and
 * reloads on any difference; a failed reload leaves the previous document in use. A change edits
 * the held document in place, prints it, checks that the printed text parses again, and swaps the
 * file through a temporary file renamed over it. The modification time is then recorded, so the
 * parser's own save is not taken for an outside change. Every typed getter goes through
 * GetConverted to GetValueString and so shares its lock and messages.
 */
#include "config_xml_parser.h"

#include "config_file_io.h"
#include "leading_number.h"
#include "mp_file.h"
#include "mp_thread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>

namespace {

// Zero is the success answer of every operation here; ERROR_COMMON_READ_CONFIG_FAILED is the only
// other answer.
const mp_int32 SUCCESS = 0;

mp_bool ToBool(const mp_string& text)
{
    // Only the leading integer counts: "2abc" gives 1, and "0.9" gives 0 because its leading
    // integer is 0.
    return LeadingInt64(text) != 0 ? 1 : 0;
}

mp_float ToFloat(const mp_string& text)
{
    // Text that does not start with a number gives 0.0f.
    return std::strtof(text.c_str(), nullptr);
}

}  // namespace

// Built during static initialisation with an empty path; until Init runs, HasFileChanged answers 0
// and every lookup finds no document and fails.
CConfigXmlParser CConfigXmlParser::m_instance;

CConfigXmlParser::CConfigXmlParser() : m_lastTime(0)
{
    (void)CMpThread::InitLock(&m_cfgValueMutexLock);
}

CConfigXmlParser::~CConfigXmlParser()
{
    (void)CMpThread::DestroyLock(&m_cfgValueMutexLock);
}

mp_int32 CConfigXmlParser::Init(mp_string strCfgFilePath)
{
    m_strCfgFilePath = std::move(strCfgFilePath);
    // Reset so that if this load fails, the next lookup sees a differing modification time and
    // tries to load again.
    m_lastTime = 0;
    return Load();
}

mp_int32 CConfigXmlParser::Load()
{
    if (!FileExists()) {
        return ERROR_COMMON_READ_CONFIG_FAILED;
    }
    // With nothrow new, an allocation failure yields null here instead of an exception.
    std::unique_ptr<tinyxml2::XMLDocument> doc(new (std::nothrow)
                                                   tinyxml2::XMLDocument(true, tinyxml2::PRESERVE_WHITESPACE));
    if (!doc) {
        (void)printf("New XMLDocument failed.\n");
        return ERROR_COMMON_READ_CONFIG_FAILED;
    }
    const tinyxml2::XMLError result = doc->LoadFile(m_strCfgFilePath.c_str());
    if (result != tinyxml2::XML_SUCCESS) {
        // Lookups keep answering from the last document that parsed whole.
        (void)printf("Load config xml file failed, ret=%d.\n", static_cast<int>(result));
        return ERROR_COMMON_READ_CONFIG_FAILED;
    }
    // The held document is replaced only after a complete parse.
    m_pDoc = std::move(doc);
    RecordModifyTime();
    return SUCCESS;
}

bool CConfigXmlParser::FileExists() const
{
    if (CMpFile::FileExist(m_strCfgFilePath.c_str()) == 0) {
        (void)printf("Config file is not exist, path is \"%s\".\n", m_strCfgFilePath.c_str());
        return false;
    }
    return true;
}

mp_bool CConfigXmlParser::HasFileChanged()
{
    mp_time modifyTime = 0;
    // An empty path or an unreadable time answers 0, so a deleted file keeps being served from the
    // document in memory.
    if (m_strCfgFilePath.empty() || CMpFile::GetlLastModifyTime(m_strCfgFilePath.c_str(), modifyTime) != 0) {
        return 0;
    }
    // Any difference counts, an older time as well as a newer one.
    return modifyTime != m_lastTime ? 1 : 0;
}

void CConfigXmlParser::RecordModifyTime()
{
    mp_time modifyTime = 0;
    if (CMpFile::GetlLastModifyTime(m_strCfgFilePath.c_str(), modifyTime) == 0) {
        // When the time cannot be read, the previous time is kept.
        m_lastTime = modifyTime;
    }
}

tinyxml2::XMLElement* CConfigXmlParser::GetChildElement(tinyxml2::XMLElement* parent, mp_string name)
{
    return parent != nullptr ? parent->FirstChildElement(name.c_str()) : nullptr;
}

void CConfigXmlParser::ParseNodeValue(tinyxml2::XMLElement* section, std::map<mp_string, mp_string>& values)
{
    if (section == nullptr) {
        return;
    }
    // Walks only the section's direct child elements; text and comments between them are passed
    // over.
    for (const tinyxml2::XMLElement* key = section->FirstChildElement(); key != nullptr;
         key = key->NextSiblingElement()) {
        const tinyxml2::XMLAttribute* attribute = key->FirstAttribute();
        if (key->Name() != nullptr && attribute != nullptr) {
            // The value is the first attribute's, whatever its name; a later element of the same
            // name overwrites an earlier one in the map.
            values[key->Name()] = attribute->Value();
        }
    }
}

tinyxml2::XMLElement* CConfigXmlParser::FindSection(std::initializer_list<const mp_string*> path) const
{
    // Each name steps one level down; once a step finds nothing, the following steps also give
    // null.
    tinyxml2::XMLElement* element = m_pDoc->RootElement();
    for (const mp_string* name : path) {
        element = GetChildElement(element, *name);
    }
    return element;
}

CConfigXmlParser::Lookup CConfigXmlParser::LookUp(std::initializer_list<const mp_string*> path,
                                                  const mp_string& key, mp_string& value)
{
    // The reload's result is ignored: on failure the lookup still answers from the last good
    // document.
    if (HasFileChanged() == 1) {
        (void)Load();
    }
    if (!m_pDoc) {
        return Lookup::NO_SECTION;
    }
    tinyxml2::XMLElement* section = FindSection(path);
    if (section == nullptr) {
        return Lookup::NO_SECTION;
    }
    // The whole section is copied into a map on every lookup. With duplicate key elements the
    // lookup answers the last one's value, while SetKeyValue edits the first.
    std::map<mp_string, mp_string> values;
    ParseNodeValue(section, values);
    const auto it = values.find(key);
    if (it == values.end()) {
        return Lookup::NO_KEY;
    }
    value = it->second;
    return Lookup::FOUND;
}

mp_int32 CConfigXmlParser::GetValueString(mp_string section, mp_string key, mp_string& value)
{
    // The lock covers the reload and the read together, so another thread never reads a document
    // halfway through being replaced.
    CThreadAutoLock lock(&m_cfgValueMutexLock);
    switch (LookUp({&section}, key, value)) {
    case Lookup::FOUND:
        return SUCCESS;
    case Lookup::NO_KEY:
        (void)printf("Section Name \"%s\" Key \"%s\" is not exist.\n", section.c_str(), key.c_str());
        break;
    // No message here; a missing file has already been reported by Load.
    case Lookup::NO_SECTION:
        break;
    }
    return ERROR_COMMON_READ_CONFIG_FAILED;
}

mp_int32 CConfigXmlParser::GetValueString(mp_string parentSection, mp_string childSection, mp_string key,
                                          mp_string& value)
{
    CThreadAutoLock lock(&m_cfgValueMutexLock);
    switch (LookUp({&parentSection, &childSection}, key, value)) {
    case Lookup::FOUND:
        return SUCCESS;
    case Lookup::NO_KEY:
        (void)printf("Parent section name \"%s\", child section name \"%s\", key \"%s\" is not exist.",
                     parentSection.c_str(), childSection.c_str(), key.c_str());
        break;
    case Lookup::NO_SECTION:
        break;
    }
    return ERROR_COMMON_READ_CONFIG_FAILED;
}

template <class T, class... Names>
mp_int32 CConfigXmlParser::GetConverted(T (*convert)(const mp_string&), T& value, Names... names)
{
    mp_string text;
    // The pack selects the overload: section and key, or parent, child and key, followed by the
    // text out-parameter.
    const mp_int32 result = GetValueString(std::move(names)..., text);
    if (result == SUCCESS) {
        // On failure `value` keeps whatever the caller put in it.
        value = convert(text);
    }
    return result;
}

mp_int32 CConfigXmlParser::GetValueBool(mp_string section, mp_string key, mp_bool& value)
{
    return GetConverted(&ToBool, value, std::move(section), std::move(key));
}

mp_int32 CConfigXmlParser::GetValueBool(mp_string parentSection, mp_string childSection, mp_string key,
                                        mp_bool& value)
{
    return GetConverted(&ToBool, value, std::move(parentSection), std::move(childSection), std::move(key));
}

mp_int32 CConfigXmlParser::GetValueInt32(mp_string section, mp_string key, mp_int32& value)
{
    return GetConverted(&LeadingInt32, value, std::move(section), std::move(key));
}

mp_int32 CConfigXmlParser::GetValueInt32(mp_string parentSection, mp_string childSection, mp_string key,
                                         mp_int32& value)
{
    return GetConverted(&LeadingInt32, value, std::move(parentSection), std::move(childSection), std::move(key));
}

mp_int32 CConfigXmlParser::GetValueInt64(mp_string section, mp_string key, mp_int64& value)
{
    return GetConverted(&LeadingInt64, value, std::move(section), std::move(key));
}

mp_int32 CConfigXmlParser::GetValueInt64(mp_string parentSection, mp_string childSection, mp_string key,
                                         mp_int64& value)
{
    return GetConverted(&LeadingInt64, value, std::move(parentSection), std::move(childSection), std::move(key));
}

mp_int32 CConfigXmlParser::GetValueFloat(mp_string section, mp_string key, mp_float& value)
{
    return GetConverted(&ToFloat, value, std::move(section), std::move(key));
}

mp_int32 CConfigXmlParser::GetValueFloat(mp_string parentSection, mp_string childSection, mp_string key,
                                         mp_float& value)
{
    return GetConverted(&ToFloat, value, std::move(parentSection), std::move(childSection), std::move(key));
}

mp_int32 CConfigXmlParser::SetValue(mp_string section, mp_string key, mp_string value)
{
    CThreadAutoLock lock(&m_cfgValueMutexLock);
    if (!CanChange()) {
        return ERROR_COMMON_READ_CONFIG_FAILED;
    }
    // The section is looked up in the held document, which has not been reloaded.
    tinyxml2::XMLElement* element = FindSection({&section});
    if (element == nullptr) {
        (void)printf("GetChildElement failed.\n");
        return ERROR_COMMON_READ_CONFIG_FAILED;
    }
    return SetKeyValue(element, key, value, "attribute can not be find, Key is %s.");
}

mp_int32 CConfigXmlParser::SetValue(mp_string parentSection, mp_string childSection, mp_string key, mp_string value)
{
    CThreadAutoLock lock(&m_cfgValueMutexLock);
    if (!CanChange()) {
        return ERROR_COMMON_READ_CONFIG_FAILED;
    }
    tinyxml2::XMLElement* element = FindSection({&parentSection, &childSection});
    if (element == nullptr) {
        return ERROR_COMMON_READ_CONFIG_FAILED;
    }
    return SetKeyValue(element, key, value, "attribute can not be find, Key is %s");
}

bool CConfigXmlParser::CanChange() const
{
    // No reload: a change applies to the document as it was last read.
    return FileExists() && m_pDoc != nullptr;
}

mp_int32 CConfigXmlParser::SetKeyValue(tinyxml2::XMLElement* section, const mp_string& key, const mp_string& value,
                                       const char* missingFormat)
{
    tinyxml2::XMLElement* element = section->FirstChildElement(key.c_str());
    const tinyxml2::XMLAttribute* attribute = element != nullptr ? element->FirstAttribute() : nullptr;
    if (attribute == nullptr) {
        (void)printf(missingFormat, key.c_str());
        return ERROR_COMMON_READ_CONFIG_FAILED;
    }
    // The old text is copied into a string first, because SetAttribute replaces the attribute's
    // own text.
    const mp_string previous = attribute->Value();
    // The attribute is set by its own name, so it keeps its name and its position among the
    // attributes.
    element->SetAttribute(attribute->Name(), value.c_str());
    if (!Save()) {
        // The held document keeps matching the file it was read from.
        element->SetAttribute(attribute->Name(), previous.c_str());
        return ERROR_COMMON_READ_CONFIG_FAILED;
    }
    // Recording the time of our own save keeps the next lookup from reloading the file it just
    // wrote.
    RecordModifyTime();
    return SUCCESS;
}

bool CConfigXmlParser::Save() const
{
    std::string text;
    try {
        // A null FILE makes the printer write into its own buffer; false selects the indented,
        // non-compact form.
        tinyxml2::XMLPrinter printer(nullptr, false);
        m_pDoc->Print(&printer);
        // CStrSize counts the terminating null, so one is subtracted; an empty document prints as
        // size 1 and gives an empty string.
        text.assign(printer.CStr(), static_cast<size_t>(printer.CStrSize() - 1));
        // tinyxml2 takes in documents that it prints as text its own parser
        // refuses (text after the root element, for one): saved, the file
        // could never be loaded again.
        tinyxml2::XMLDocument check(true, tinyxml2::PRESERVE_WHITESPACE);
        // The same whitespace mode as Load, so the check parses the text the way the next load
        // will.
        const tinyxml2::XMLError parsed = check.Parse(text.data(), text.size());
        if (parsed != tinyxml2::XML_SUCCESS) {
            (void)printf("Config xml document would not load again, ret=%d.\n", static_cast<int>(parsed));
            return false;
        }
    } catch (const std::bad_alloc&) {
        (void)printf("Print config xml document failed.\n");
        return false;
    }
    const int error = ReplaceFile(text);
    if (error != 0) {
        (void)printf("Save config xml file failed, errno=%d.\n", error);
        return false;
    }
    return true;
}

int CConfigXmlParser::ReplaceFile(const std::string& text) const
{
    // The file that the path names, its links resolved: a link stays a link.
    std::unique_ptr<char, decltype(&free)> resolved(realpath(m_strCfgFilePath.c_str(), nullptr), &free);
    struct stat st {};
    if (!resolved || stat(resolved.get(), &st) != 0) {
        return errno;
    }
    // A directory or a device at the path is refused, so nothing is ever renamed over it.
    if (!S_ISREG(st.st_mode)) {
        return EINVAL;
    }
    const std::string target = resolved.get();
    // The temporary file sits beside the target, so the rename stays on one filesystem and
    // replaces the file in a single step.
    std::string temp = target + ".XXXXXX";
    // mkostemp fills in the XXXXXX, creates the file with mode 0600 and keeps it from leaking into
    // exec'd children.
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    // The new file takes the place of the old one with its mode and its
    // owner; a process that may not give files away (EPERM) keeps it as its
    // own, as every file it creates.
    int error = fchmod(fd, st.st_mode & 07777) == 0 ? 0 : errno;
    if (error == 0 && fchown(fd, st.st_uid, st.st_gid) != 0 && errno != EPERM) {
        error = errno;
    }
    if (error == 0) {
        error = WriteAndSync(fd, text);
    }
    // Close runs even after an earlier error, and only the first error is kept.
    if (close(fd) != 0 && error == 0) {
        error = errno;
    }
    // Readers opening the path see either the whole old file or the whole new one, never a partial
    // write.
    if (error == 0 && rename(temp.c_str(), target.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        (void)unlink(temp.c_str());
        return error;
    }
    // The directory is synced so the rename itself survives a crash; a failure here is returned
    // after the file has already been replaced.
    return SyncDirectory(std::filesystem::path(target).parent_path().string());
}
