// The process-wide holder of a system configuration change: one JSON
// document of configuration values by section and key, and a table of the
// nodes it was handed to with the outcome recorded for each. It turns such
// a document into the configuration writer's item list and compares a list
// with the values in force; it never writes a configuration file itself.
//
// Document layout:
//   { "configs": { "<section>": { "<key>": <string or whole number>, ... }, ... },
//     "isInitSyncConfig": <any value, kept as it is> }
// Copies handed out for a node also carry "failureNum", the node's count of
// failed attempts.
#ifndef DVK_CONFIG_CHANGE_SYSTEM_CONFIG_H
#define DVK_CONFIG_CHANGE_SYSTEM_CONFIG_H

#include "config_write_value.h"

#include <json/value.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

inline const std::string SYS_CONFIG_KEY_CONFIG_ITEMS = "configs";
inline const std::string SYS_CONFIG_KEY_INIT_SYNC = "isInitSyncConfig";
inline const std::string SYS_CONFIG_KEY_FAILURE_NUM = "failureNum";

// What is recorded of one node the document was handed to.
struct NodeSubjoinInfo {
    bool alreadyChanged = false;
    uint32_t failureNum = 0;
};

class ChangeSystemConfig {
public:
    using NodeTable = std::map<std::string, NodeSubjoinInfo>;

    static ChangeSystemConfig& getInstance();

    ChangeSystemConfig(const ChangeSystemConfig&) = delete;
    ChangeSystemConfig& operator=(const ChangeSystemConfig&) = delete;

    // Merges the document's values into the stored one (nothing is ever
    // removed), takes its "isInitSyncConfig" and clears the node table. A
    // document without sections changes nothing; one whose "configs" or a
    // section is not an object changes nothing either and is logged.
    void setSystemConfig(const Json::Value& config);
    // A copy of the stored document, with the node's "failureNum" (1 for a
    // node not recorded) once it holds a section, and a copy of the table.
    void getSysConfigAndAlreadySendNodes(const std::string& node, Json::Value& config, NodeTable& nodes) const;
    // Records the node as not changed yet, with one attempt.
    void addAlreadySendNode(const std::string& node);
    // The outcome for a recorded node: changed resets its count to 0, not
    // changed adds one attempt. A node not recorded stays so.
    void changeAlreadySendNodes(const std::string& node, bool alreadyChanged);

    // The document's values as writer items, sections and keys in name
    // order: a string as a text item, a whole number from 0 to 4294967295
    // (5.0 too) as its decimal text. Any other shape or value gives the empty
    // list and one ERR line.
    static void getConfigValue(const Json::Value& config, std::vector<ConfigWriteValue>& items);
    // True when some item's text differs from the value in force (an
    // integer item's in decimal); false for an empty list.
    static bool verifyInitConfig(const std::vector<ConfigWriteValue>& items);

private:
    ChangeSystemConfig() = default;

    static std::mutex m_changeConfigMutext;  // guards both members
    Json::Value m_systemConfig;              // null until the first set
    NodeTable m_alreadySendNodes;
};

#endif  // DVK_CONFIG_CHANGE_SYSTEM_CONFIG_H
