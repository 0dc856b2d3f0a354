// One entry of a configuration file as the configuration writer models it,
// and the same type as one change request: section, key and value text, with
// the comment and blank lines that stood before the entry in its file.
#ifndef DVK_CONFIG_CONFIG_WRITE_VALUE_H
#define DVK_CONFIG_CONFIG_WRITE_VALUE_H

#include <cstdint>
#include <string>
#include <vector>

enum CONFIG_ITEM_VALUE_TYPE : std::uint32_t {
    CONFIG_ITEM_VALUE_TYPE_INT = 0,
    CONFIG_ITEM_VALUE_TYPE_STRING = 1,
};

// The result of every writer operation that can fail.
enum WRITE_CONFIG_RC_E : std::uint32_t {
    WRITE_CONFIG_OK = 0,
    WRITE_CONFIG_FILE_NOT_EXIST = 1,  // a file cannot be opened for reading
    WRITE_CONFIG_FORMAT_ERROR = 2,    // a malformed or ambiguous file, or a change that would break one
    WRITE_CONFIG_ITEM_NOT_EXIST = 3,  // an item to change stands in no file
    WRITE_CONFIG_WRITE_ERROR = 4,     // a file cannot be created, written, moved or given its owner and mode
    WRITE_CONFIG_READ_ERROR = 5,      // a file opens but cannot be read
    WRITE_CONFIG_LAST_RC = 6,         // reading breaks off, a backup copy fails, or a written file is empty
};

class ConfigWriteValue {
public:
    ConfigWriteValue() = default;
    ConfigWriteValue(std::string section, std::string key, std::string value, CONFIG_ITEM_VALUE_TYPE type);
    // The value is stored as its decimal text.
    ConfigWriteValue(std::string section, std::string key, std::uint64_t value, CONFIG_ITEM_VALUE_TYPE type);
    ConfigWriteValue(std::string section, std::string key, std::uint64_t value, CONFIG_ITEM_VALUE_TYPE type,
                     std::int32_t minValue, std::int32_t maxValue);

    const std::string& getSectionName() const { return m_sectionName; }
    const std::string& getKeyName() const { return m_keyName; }  // empty for a section's header entry
    const std::string& getValue() const { return m_value; }
    const std::vector<std::string>& getComments() const { return m_comments; }
    const CONFIG_ITEM_VALUE_TYPE& getValueType() const { return m_valueType; }

    void setSectionName(const std::string& name) { m_sectionName = name; }
    void setKeyName(const std::string& name) { m_keyName = name; }
    void setValue(const std::string& value) { m_value = value; }
    void setValueType(CONFIG_ITEM_VALUE_TYPE type) { m_valueType = type; }
    void addComment(const std::string& line) { m_comments.push_back(line); }

    // Empties section, key, value and comments and makes the type a text;
    // the bounds stay.
    void clear();

private:
    std::string m_sectionName;
    std::string m_keyName;
    std::string m_value;
    std::vector<std::string> m_comments;  // in file order, trimmed; a blank line is ""
    CONFIG_ITEM_VALUE_TYPE m_valueType = CONFIG_ITEM_VALUE_TYPE_STRING;
    // Bounds a caller declares with a change; the writer never checks them.
    std::int32_t m_minValue = 0;
    std::int32_t m_maxValue = 0;
};

#endif  // DVK_CONFIG_CONFIG_WRITE_VALUE_H
