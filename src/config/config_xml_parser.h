// Reading and changing values of an XML configuration file of a fixed
// layout: section elements below the root (the document's first element,
// whatever its name), optionally child sections inside them, and key
// elements inside those whose value is their first attribute's value:
//
//   <Config>
//     <General>
//       <LogLevel value="2"/>              section General, key LogLevel: "2"
//     </General>
//     <Parent><Child><Key value="x"/></Child></Parent>
//   </Config>
//
// Names compare byte for byte; of several sections of one name the first
// counts. The parsed document is kept in memory and read again before a
// lookup once the file's modification time has changed; a change of a value
// saves the whole document, as a new file that replaces the old one. Every
// operation answers 0 or ERROR_COMMON_READ_CONFIG_FAILED, and its messages go
// to standard output.
#ifndef DVK_CONFIG_CONFIG_XML_PARSER_H
#define DVK_CONFIG_CONFIG_XML_PARSER_H

#include "mp_types.h"

#include <tinyxml2.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <string>

// The one failure code of the parser.
constexpr mp_int32 ERROR_COMMON_READ_CONFIG_FAILED = 0x40032921;

class CConfigXmlParser {
public:
    CConfigXmlParser();
    ~CConfigXmlParser();
    CConfigXmlParser(const CConfigXmlParser&) = delete;
    CConfigXmlParser& operator=(const CConfigXmlParser&) = delete;

    // The instance built at load.
    static CConfigXmlParser& GetInstance() { return m_instance; }

    // Sets the file and loads it.
    mp_int32 Init(mp_string strCfgFilePath);
    // Parses the file into a new document, which replaces the held one only
    // when the whole file parsed: a failed load keeps the last good one.
    mp_int32 Load();
    // 1 when the file's modification time can be read and differs from the
    // one of the last load or save.
    mp_bool HasFileChanged();

    // The parent's first child element of that name; null for a null parent.
    static tinyxml2::XMLElement* GetChildElement(tinyxml2::XMLElement* parent, mp_string name);
    // Adds every key of the section with an attribute, by name, to `values`;
    // a later key of the same name wins.
    static void ParseNodeValue(tinyxml2::XMLElement* section, std::map<mp_string, mp_string>& values);

    mp_int32 GetValueString(mp_string section, mp_string key, mp_string& value);
    mp_int32 GetValueString(mp_string parentSection, mp_string childSection, mp_string key, mp_string& value);
    // The text read as atoi, atol and atof read it (a number beyond the range
    // giving the nearest bound); a bool is 1 when that integer is not 0. On
    // failure the out value stays untouched.
    mp_int32 GetValueBool(mp_string section, mp_string key, mp_bool& value);
    mp_int32 GetValueBool(mp_string parentSection, mp_string childSection, mp_string key, mp_bool& value);
    mp_int32 GetValueInt32(mp_string section, mp_string key, mp_int32& value);
    mp_int32 GetValueInt32(mp_string parentSection, mp_string childSection, mp_string key, mp_int32& value);
    mp_int32 GetValueInt64(mp_string section, mp_string key, mp_int64& value);
    mp_int32 GetValueInt64(mp_string parentSection, mp_string childSection, mp_string key, mp_int64& value);
    mp_int32 GetValueFloat(mp_string section, mp_string key, mp_float& value);
    mp_int32 GetValueFloat(mp_string parentSection, mp_string childSection, mp_string key, mp_float& value);

    // Sets the first attribute of the section's first key element of that
    // name and saves the held document (an outside change of the file since
    // the last load is overwritten). When the save fails the value is put
    // back and the failure code returned.
    mp_int32 SetValue(mp_string section, mp_string key, mp_string value);
    mp_int32 SetValue(mp_string parentSection, mp_string childSection, mp_string key, mp_string value);

private:
    enum class Lookup { FOUND, NO_SECTION, NO_KEY };

    // The lookup of `names` (section and key, or parent, child and key) with
    // its text converted into `value` when it succeeds.
    template <class T, class... Names>
    mp_int32 GetConverted(T (*convert)(const mp_string&), T& value, Names... names);
    // Reloads a changed file and reads the key of the section at the end of
    // `path` (one or two names below the root). Takes no lock.
    Lookup LookUp(std::initializer_list<const mp_string*> path, const mp_string& key, mp_string& value);
    // The section at the end of `path` in the held document, or null.
    tinyxml2::XMLElement* FindSection(std::initializer_list<const mp_string*> path) const;
    // Whether the file exists; prints the message of a missing file.
    bool FileExists() const;
    // Whether a document is held and its file still exists (the message of a
    // missing file printed).
    bool CanChange() const;
    // Sets the key's value in the section and saves; `missingFormat` is
    // printed with the key when the key element or its attribute is missing.
    mp_int32 SetKeyValue(tinyxml2::XMLElement* section, const mp_string& key, const mp_string& value,
                         const char* missingFormat);
    // Writes the held document to the file in indented form; false, with
    // the file unchanged, when the document would not load again (tinyxml2
    // prints some documents it takes in as files it refuses) or the file
    // cannot be replaced.
    bool Save() const;
    // Replaces the file that the path names (links resolved; it must be a
    // regular file) by a new one holding `text`, with its mode and owner:
    // written beside it, synced and renamed over it, and its directory
    // synced. 0, or the errno of the failed step; the file stays whole on
    // failure.
    int ReplaceFile(const std::string& text) const;
    void RecordModifyTime();

    mp_string m_strCfgFilePath;
    mp_time m_lastTime;
    thread_lock_t m_cfgValueMutexLock;  // held for each whole lookup and change
    std::unique_ptr<tinyxml2::XMLDocument> m_pDoc;

    static CConfigXmlParser m_instance;
};

#endif  // DVK_CONFIG_CONFIG_XML_PARSER_H
