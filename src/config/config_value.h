// The value of one registered configuration item and the rules by which a
// refresh recomputes it from the loaded configuration files.
#ifndef DVK_CONFIG_CONFIG_VALUE_H
#define DVK_CONFIG_CONFIG_VALUE_H

#include "config_log.h"
#include "ini_file.h"

#include <memory>
#include <string>
#include <vector>

// Orders anything with a sectionName and a keyName: by section, then by key,
// each compared byte by byte, so case matters.
struct ConfigkeyLess {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const
    {
        return a.sectionName != b.sectionName ? a.sectionName < b.sectionName : a.keyName < b.keyName;
    }
};

// Identity of an item.
struct Configkey {
    Configkey(std::string section, std::string key) : sectionName(std::move(section)), keyName(std::move(key)) {}
    bool operator<(const Configkey& other) const { return ConfigkeyLess()(*this, other); }

    std::string sectionName;
    std::string keyName;
};

// A look-up key that copies no text.
struct ConfigkeyView {
    const std::string& sectionName;
    const std::string& keyName;
};

enum CONFIG_READER_ITEM_VALUE_TYPE {
    CONFIG_READER_ITEM_VALUE_INT = 0,
    CONFIG_READER_ITEM_VALUE_STRING = 1,
};

// Loaded configuration files in order of priority.
using ConfigFiles = std::vector<CIniFile*>;

class ConfigValueBase {
public:
    virtual ~ConfigValueBase() = default;

    // Recomputes the current value from `files`; lines go to `log`.
    virtual void refreshValue(const std::string& section, const std::string& key, const ConfigFiles& files,
                              ConfigLogBuffer& log) = 0;
    virtual void setToDefaultValue() = 0;
    // A number asked of a text item is -1, a text asked of a number item "".
    virtual void getValue(int& value) const { value = -1; }
    virtual void getValue(std::string& value) const { value.clear(); }
    virtual CONFIG_READER_ITEM_VALUE_TYPE getType() const = 0;
    virtual int getMinValue() const { return -1; }
    virtual int getMaxValue() const { return -1; }
    // A copy that a reload can recompute while readers still use this one.
    virtual std::unique_ptr<ConfigValueBase> clone() const = 0;
};

class IntConfigValue : public ConfigValueBase {
public:
    IntConfigValue(int minValue, int maxValue, int defaultValue)
        : m_minValue(minValue), m_maxValue(maxValue), m_defaultValue(defaultValue)
    {
    }

    // The first file holding the key as a plain decimal number gives the
    // candidate; outside [min, max] it yields the default, and later files
    // are not asked. The default itself is never range-checked. Each file
    // text it cannot use gets one WARN line naming the value taken instead.
    void refreshValue(const std::string& section, const std::string& key, const ConfigFiles& files,
                      ConfigLogBuffer& log) override;
    void setToDefaultValue() override { m_returnValue = m_defaultValue; }
    void getValue(int& value) const override { value = m_returnValue; }
    using ConfigValueBase::getValue;
    CONFIG_READER_ITEM_VALUE_TYPE getType() const override { return CONFIG_READER_ITEM_VALUE_INT; }
    int getMinValue() const override { return m_minValue; }
    int getMaxValue() const override { return m_maxValue; }
    std::unique_ptr<ConfigValueBase> clone() const override { return std::make_unique<IntConfigValue>(*this); }

private:
    int m_minValue;
    int m_maxValue;
    int m_defaultValue;
    int m_returnValue = 0;
};

class StringConfigValue : public ConfigValueBase {
public:
    explicit StringConfigValue(std::string defaultValue) : m_defaultValue(std::move(defaultValue)) {}

    // The first file holding the key gives the text exactly as stored.
    void refreshValue(const std::string& section, const std::string& key, const ConfigFiles& files,
                      ConfigLogBuffer& log) override;
    void setToDefaultValue() override { m_returnValue = m_defaultValue; }
    void getValue(std::string& value) const override { value = m_returnValue; }
    using ConfigValueBase::getValue;
    CONFIG_READER_ITEM_VALUE_TYPE getType() const override { return CONFIG_READER_ITEM_VALUE_STRING; }
    std::unique_ptr<ConfigValueBase> clone() const override { return std::make_unique<StringConfigValue>(*this); }

protected:
    // Sets the text of the first file holding the key and answers true, or
    // sets the default with its WARN line and answers false.
    bool takeFileText(const std::string& section, const std::string& key, const ConfigFiles& files,
                      ConfigLogBuffer& log);

    std::string m_defaultValue;
    std::string m_returnValue;
};

// A text item that must hold a dotted IPv4 address.
class IPStringConfigValue : public StringConfigValue {
public:
    using StringConfigValue::StringConfigValue;

    // The file text is kept when the address pattern occurs anywhere in it
    // (the search is not anchored), else the default applies.
    void refreshValue(const std::string& section, const std::string& key, const ConfigFiles& files,
                      ConfigLogBuffer& log) override;
    std::unique_ptr<ConfigValueBase> clone() const override { return std::make_unique<IPStringConfigValue>(*this); }
};

#endif  // DVK_CONFIG_CONFIG_VALUE_H
