#include "config_write_value.h"

ConfigWriteValue::ConfigWriteValue(const std::string& sectionName, const std::string& keyName,
                                   const std::string& value, const CONFIG_ITEM_VALUE_TYPE& valueType)
    : m_sectionName(sectionName), m_keyName(keyName), m_value(value), m_valueType(valueType), m_minValue(0),
      m_maxValue(0)
{
}

ConfigWriteValue::ConfigWriteValue(const std::string& sectionName, const std::string& keyName, uint64_t value,
                                   const CONFIG_ITEM_VALUE_TYPE& valueType)
    : ConfigWriteValue(sectionName, keyName, value, valueType, 0, 0)
{
}

ConfigWriteValue::ConfigWriteValue(const std::string& sectionName, const std::string& keyName, uint64_t value,
                                   const CONFIG_ITEM_VALUE_TYPE& valueType, int minValue, int maxValue)
    : m_sectionName(sectionName), m_keyName(keyName), m_value(std::to_string(value)), m_valueType(valueType),
      m_minValue(minValue), m_maxValue(maxValue)
{
}

void ConfigWriteValue::clear()
{
    m_sectionName.clear();
    m_keyName.clear();
    m_value.clear();
    m_comments.clear();
    m_valueType = CONFIG_ITEM_VALUE_TYPE_STRING;
}
