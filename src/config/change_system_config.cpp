/*
 * Holds one merged configuration document and a node table behind a single mutex, and converts
 * documents into writer items. setSystemConfig validates the sections, merges key by key and
 * clears the table; addAlreadySendNode and changeAlreadySendNodes keep per-node counts, which
 * getSysConfigAndAlreadySendNodes puts into each copy it hands out. getConfigValue and
 * verifyInitConfig are static and touch no stored state.
 */
#include "change_system_config.h"

#include "config_constants.h"
#include "config_reader.h"
#include "log_proxy.h"

#include <json/writer.h>

namespace {

// The document's sections, or null for a document that is no object or has none.
const Json::Value& ConfigsOf(const Json::Value& config)
{
    static const Json::Value none;
    // Const operator[] on an object gives a null value for a missing member; the static null
    // covers non-objects and outlives the returned reference.
    return config.isObject() ? config[SYS_CONFIG_KEY_CONFIG_ITEMS] : none;
}

// True when "configs" and each of its sections is an object; otherwise the
// ERR line names the first that is not.
bool CheckSectionsAreObjects(const Json::Value& configs)
{
    if (!configs.isObject()) {
        DVK_LOG_ID(ERR, CONFIG_WRITER_MODULE, 0) << SYS_CONFIG_KEY_CONFIG_ITEMS << " not is json object.";
        return false;
    }
    for (const std::string& section : configs.getMemberNames()) {
        if (!configs[section].isObject()) {
            DVK_LOG_ID(ERR, CONFIG_WRITER_MODULE, 0) << section << " not is json object.";
            return false;
        }
    }
    return true;
}

}  // namespace

std::mutex ChangeSystemConfig::m_changeConfigMutext;

ChangeSystemConfig& ChangeSystemConfig::getInstance()
{
    static ChangeSystemConfig changeSysConfig;
    return changeSysConfig;
}

void ChangeSystemConfig::setSystemConfig(const Json::Value& config)
{
    const Json::Value& configs = ConfigsOf(config);
    // A null or empty "configs" returns silently; any other non-object shape is logged by the
    // check before returning.
    if (configs.isNull() || (configs.isObject() && configs.empty()) || !CheckSectionsAreObjects(configs)) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_changeConfigMutext);
    // Any accepted change clears the table, so every node is handed the new document afresh.
    m_alreadySendNodes.clear();
    // Non-const operator[] makes missing sections and keys, so keys absent from the new document
    // keep their old values.
    Json::Value& stored = m_systemConfig[SYS_CONFIG_KEY_CONFIG_ITEMS];
    for (const std::string& section : configs.getMemberNames()) {
        const Json::Value& keys = configs[section];
        for (const std::string& key : keys.getMemberNames()) {
            stored[section][key] = keys[key];
        }
    }
    // Taken even when absent, so a document without it stores null.
    m_systemConfig[SYS_CONFIG_KEY_INIT_SYNC] = config[SYS_CONFIG_KEY_INIT_SYNC];
}

void ChangeSystemConfig::getSysConfigAndAlreadySendNodes(const std::string& node, Json::Value& config,
                                                         NodeTable& nodes) const
{
    std::lock_guard<std::mutex> lock(m_changeConfigMutext);
    const auto it = m_alreadySendNodes.find(node);
    const uint32_t failureNum = it != m_alreadySendNodes.end() ? it->second.failureNum : 1;
    config = m_systemConfig;
    // Before the first set the stored document is null and ConfigsOf gives the static null, which
    // counts as empty, so no count is added.
    if (!ConfigsOf(m_systemConfig).empty()) {
        config[SYS_CONFIG_KEY_FAILURE_NUM] = Json::Value(static_cast<Json::UInt>(failureNum));
    }
    nodes = m_alreadySendNodes;
}

void ChangeSystemConfig::addAlreadySendNode(const std::string& node)
{
    std::lock_guard<std::mutex> lock(m_changeConfigMutext);
    m_alreadySendNodes[node] = NodeSubjoinInfo{false, 1};
}

void ChangeSystemConfig::changeAlreadySendNodes(const std::string& node, bool alreadyChanged)
{
    std::lock_guard<std::mutex> lock(m_changeConfigMutext);
    const auto it = m_alreadySendNodes.find(node);
    if (it == m_alreadySendNodes.end()) {
        return;
    }
    it->second.alreadyChanged = alreadyChanged;
    // Example: added gives 1, two failures give 3, a change gives 0.
    it->second.failureNum = alreadyChanged ? 0 : it->second.failureNum + 1;
}

void ChangeSystemConfig::getConfigValue(const Json::Value& config, std::vector<ConfigWriteValue>& items)
{
    items.clear();
    const Json::Value& configs = ConfigsOf(config);
    if (!CheckSectionsAreObjects(configs)) {
        return;
    }
    for (const std::string& section : configs.getMemberNames()) {
        const Json::Value& keys = configs[section];
        for (const std::string& key : keys.getMemberNames()) {
            const Json::Value& value = keys[key];
            // Strings first; then isUInt, which holds for whole values from 0 to 4294967295, a
            // double such as 5.0 too, giving "5".
            if (value.isString()) {
                items.emplace_back(section, key, value.asString(), CONFIG_ITEM_VALUE_TYPE_STRING);
            } else if (value.isUInt()) {
                // Negative numbers are refused too: configuration files hold
                // unsigned decimal numbers only.
                items.emplace_back(section, key, std::to_string(value.asUInt()), CONFIG_ITEM_VALUE_TYPE_INT);
            } else {
                // Items already taken from earlier keys are dropped, so a partial list is never
                // returned.
                items.clear();
                DVK_LOG_ID(ERR, CONFIG_WRITER_MODULE, 0) << key << " not is string or int. config:" << value;
                return;
            }
        }
    }
}

bool ChangeSystemConfig::verifyInitConfig(const std::vector<ConfigWriteValue>& items)
{
    for (const ConfigWriteValue& item : items) {
        const std::string& section = item.getSectionName();
        const std::string& key = item.getKeyName();
        // The value in force is compared as text, an int in decimal, so "04" differs from 4.
        const std::string inForce = item.getValueType() == CONFIG_ITEM_VALUE_TYPE_INT
                                        ? std::to_string(ConfigReader::getInt(section, key, true))
                                        : ConfigReader::getString(section, key, true);
        if (item.getValue() != inForce) {
            return true;
        }
    }
    return false;
}
