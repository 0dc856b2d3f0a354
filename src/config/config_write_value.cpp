/*
 * Builds the entries and change requests the configuration writer works with; the numeric
 * constructors turn the value into its decimal text and pass it to the text constructor, so every
 * value is held as text.
 */
#include "config_write_value.h"

#include <utility>

ConfigWriteValue::ConfigWriteValue(std::string section, std::string key, std::string value,
                                   CONFIG_ITEM_VALUE_TYPE type)
    : m_sectionName(std::move(section)), m_keyName(std::move(key)), m_value(std::move(value)), m_valueType(type)
{
}

ConfigWriteValue::ConfigWriteValue(std::string section, std::string key, std::uint64_t value,
                                   CONFIG_ITEM_VALUE_TYPE type)
    : ConfigWriteValue(std::move(section), std::move(key), std::to_string(value), type)
{
}

ConfigWriteValue::ConfigWriteValue(std::string section, std::string key, std::uint64_t value,
                                   CONFIG_ITEM_VALUE_TYPE type, std::int32_t minValue, std::int32_t maxValue)
    : ConfigWriteValue(std::move(section), std::move(key), value, type)
{
    // A delegating constructor may name no other initialiser, so the bounds are assigned in the
    // body after the delegated constructor has run.
    m_minValue = minValue;
    m_maxValue = maxValue;
}

void ConfigWriteValue::clear()
{
    m_sectionName.clear();
    m_keyName.clear();
    m_value.clear();
    m_comments.clear();
    m_valueType = CONFIG_ITEM_VALUE_TYPE_STRING;
}
