// One item for the configuration writer: an entry of a configuration file
// with the comment lines that stand before it, or a request to change an
// item's value. The value is always text.
#ifndef DVK_CONFIG_CONFIG_WRITE_VALUE_H
#define DVK_CONFIG_CONFIG_WRITE_VALUE_H

#include <cstdint>
#include <string>
#include <vector>

enum CONFIG_ITEM_VALUE_TYPE : uint32_t {
    CONFIG_ITEM_VALUE_TYPE_INT = 0,
    CONFIG_ITEM_VALUE_TYPE_STRING = 1,
};

class ConfigWriteValue {
public:
    // No comments; minimum and maximum 0.
    ConfigWriteValue(const std::string& sectionName, const std::string& keyName, const std::string& value,
                     const CONFIG_ITEM_VALUE_TYPE& valueType);
    // The value stored as its decimal text.
    ConfigWriteValue(const std::string& sectionName, const std::string& keyName, uint64_t value,
                     const CONFIG_ITEM_VALUE_TYPE& valueType);
    ConfigWriteValue(const std::string& sectionName, const std::string& keyName, uint64_t value,
                     const CONFIG_ITEM_VALUE_TYPE& valueType, int minValue, int maxValue);

    const std::string& getSectionName() const { return m_sectionName; }
    const std::string& getKeyName() const { return m_keyName; }  // empty for a section's header entry
    const std::string& getValue() const { return m_value; }
    const std::vector<std::string>& getComments() const { return m_comments; }
    const CONFIG_ITEM_VALUE_TYPE& getValueType() const { return m_valueType; }

    void setSectionName(const std::string& sectionName) { m_sectionName = sectionName; }
    void setKeyName(const std::string& keyName) { m_keyName = keyName; }
    void setValue(const std::string& value) { m_value = value; }
    void setValueType(const CONFIG_ITEM_VALUE_TYPE& valueType) { m_valueType = valueType; }
    void addComment(const std::string& comment) { m_comments.push_back(comment); }
    // Empties section, key, value and comments and makes the type a string;
    // minimum and maximum stay.
    void clear();

private:
    std::string m_sectionName;
    std::string m_keyName;
    std::string m_value;
    std::vector<std::string> m_comments;  // lines before the entry in its file, blank ones empty
    CONFIG_ITEM_VALUE_TYPE m_valueType;
    // The bounds declared with the value; the writer itself never checks them.
    int m_minValue;
    int m_maxValue;
};

#endif  // DVK_CONFIG_CONFIG_WRITE_VALUE_H
