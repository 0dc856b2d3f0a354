// The ready-made getters of ConfigReader for the addresses, ports, accounts
// and storage-array error codes of the backup service's nodes.
#include "config_reader.h"

#include "ip_text.h"
#include "leading_number.h"
#include "log_module.h"
#include "log_proxy.h"
#include "mp_string.h"

#include <regex>
#include <vector>

namespace {

// Four decimal numbers 0 to 255 joined by "."; no leading zeros, and the
// first number is not 0.
const char* const ipv4_regular_expression =
    R"re(((25[0-5]|2[0-4]\d|1\d\d|[1-9]\d?)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]\d?|0)){3}))re";

// The textual forms of an IPv6 address, the last 32 bits optionally as a
// dotted IPv4 address, with an optional zone suffix ("%eth0").
const char* const ipv6_regular_expression =
    R"re(((([0-9A-Fa-f]{1,4}:){7}([0-9A-Fa-f]{1,4}|:))|(([0-9A-Fa-f]{1,4}:){6}(:[0-9A-Fa-f]{1,4}|((25[0-5)re"
    R"re(]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3})|:))|(([0-9A-Fa-f]{1,4}:){5}()re"
    R"re(((:[0-9A-Fa-f]{1,4}){1,2})|:((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\)re"
    R"re(d)){3})|:))|(([0-9A-Fa-f]{1,4}:){4}(((:[0-9A-Fa-f]{1,4}){1,3})|((:[0-9A-Fa-f]{1,4})?:((25[0-5]|2)re"
    R"re([0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}))|:))|(([0-9A-Fa-f]{1,4}:){3}((()re"
    R"re(:[0-9A-Fa-f]{1,4}){1,4})|((:[0-9A-Fa-f]{1,4}){0,2}:((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5])re"
    R"re(|2[0-4]\d|1\d\d|[1-9]?\d)){3}))|:))|(([0-9A-Fa-f]{1,4}:){2}(((:[0-9A-Fa-f]{1,4}){1,5})|((:[0-9A-)re"
    R"re(Fa-f]{1,4}){0,3}:((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}))|:))re"
    R"re()|(([0-9A-Fa-f]{1,4}:){1}(((:[0-9A-Fa-f]{1,4}){1,6})|((:[0-9A-Fa-f]{1,4}){0,4}:((25[0-5]|2[0-4]\)re"
    R"re(d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}))|:))|(:(((:[0-9A-Fa-f]{1,4}){1,7})|(()re"
    R"re(:[0-9A-Fa-f]{1,4}){0,5}:((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){)re"
    R"re(3}))|:)))(%.+)?)re";

// Each pattern is compiled once; matching leaves it unchanged, so threads share it.
bool IsIPv4Address(const std::string& text)
{
    static const std::regex pattern(ipv4_regular_expression);
    return std::regex_match(text, pattern);
}

bool IsIPv6Address(const std::string& text)
{
    static const std::regex pattern(ipv6_regular_expression);
    return std::regex_match(text, pattern);
}

}  // namespace

std::string ConfigReader::getPlaneIP(const std::string& section, const std::string& key)
{
    std::string address = getString(section, key, true);
    address = address.substr(0, address.find('|'));
    if (IsIPv4Address(address)) {
        DVK_LOG_ID(DEBUG, LogModule::kConfigValue, 0)
            << "The value for " << section << "." << key << " is valid for ipv4";
        return address;
    }
    if (IsIPv6Address(address)) {
        DVK_LOG_ID(DEBUG, LogModule::kConfigValue, 0)
            << "The value for " << section << "." << key << " is valid for ipv6";
        return address;
    }
    DVK_LOG_ID(ERR, LogModule::kConfigValue, 0) << "The value for " << section << "." << key << " is invalid.";
    // A missing value and an invalid one both give "", so callers cannot tell them apart.
    return "";
}

std::string ConfigReader::getManagementIP()
{
    return getPlaneIP(MS_CFG_GENERAL_SECTION, "TXCManagementPlane");
}

std::string ConfigReader::getInternalIP()
{
    return getPlaneIP(MS_CFG_GENERAL_SECTION, "TXCInternalPlane");
}

std::string ConfigReader::getPEManagementIP()
{
    return getPlaneIP(MS_CFG_GENERAL_SECTION, "ProtectedEnvironmentManagementPlane");
}

std::string ConfigReader::getPEStorageIP()
{
    return getPlaneIP(MS_CFG_GENERAL_SECTION, "ProtectedEnvironmentStoragePlane");
}

std::string ConfigReader::getBackupStorageIP()
{
    return getPlaneIP(MS_CFG_GENERAL_SECTION, "BackupStoragePlane");
}

std::string ConfigReader::AdminNodeGetLeaderIP()
{
    // This reads CurrentLeaderIP from the BackupNode section, whereas GetLeaderIP reads the
    // General one.
    const std::string leaders = getString(MS_CFG_BACKUPNODE_SECTION, "CurrentLeaderIP", true);
    // getInternalIP has already cut the value at '|' and checked it, so it is "" when the internal
    // plane is invalid.
    const std::string internal = getInternalIP();
    const size_t comma = leaders.find(',');
    if (comma == std::string::npos) {
        // With no comma the text is returned unchanged, even when empty or different from the
        // internal address.
        return leaders;
    }
    // Whole addresses are compared: 10.0.0.1 is not the leader of 10.0.0.12.
    const std::string first = leaders.substr(0, comma);
    // Only the first comma splits the text: for "a,b,c" the second part is "b,c", which never
    // equals an address.
    const std::string second = leaders.substr(comma + 1);
    if (first == internal) {
        return first;
    }
    return second == internal ? second : "";
}

std::string ConfigReader::GetLeaderIP()
{
    return getString(MS_CFG_GENERAL_SECTION, "CurrentLeaderIP", true);
}

std::string ConfigReader::GetPrimaryAndStandbyIP()
{
    return getString(MS_CFG_GENERAL_SECTION, "PrimaryAndStandbyIP", true);
}

std::string ConfigReader::getLoadbalanceIP()
{
    const std::string address = getString(MS_CFG_MICROSERVICE_SECTION, "LoadbalanceAddress", true);
    if (address.empty()) {
        DVK_LOG(ERR, LogModule::kConfigValue) << "Get LoadbalanceAddress ip failed.";
        return "";
    }
    const size_t slash = address.rfind('/');
    if (slash == std::string::npos) {
        DVK_LOG(ERR, LogModule::kConfigValue) << "The string don't contain / char.";
        return "";
    }
    const size_t colon = address.rfind(':');
    if (colon == std::string::npos) {
        DVK_LOG(ERR, LogModule::kConfigValue) << "The string don't contain : char.";
        return "";
    }
    if (colon < slash) {
        DVK_LOG(ERR, LogModule::kConfigValue) << "LoadbalanceAddress is invalid.";
        return "";
    }
    return ParseIPv6(address.substr(slash + 1, colon - slash - 1), false);
}

std::string ConfigReader::GetDvkMgrBindPort()
{
    // A missing item reads as -1 and so becomes "-1".
    return std::to_string(getInt(MS_CFG_BACKUPNODE_SECTION, "HeartBeatDefaultBindPort", true));
}

std::string ConfigReader::GetDvkAdminBindPort()
{
    return std::to_string(getInt("AdminNode", "HeartBeatServerPort", true));
}

std::string ConfigReader::getAdminNodeIAMUser()
{
    return getString("AdminNode", "IAMUser", true);
}

std::string ConfigReader::getAdminNodeIAMPasswd()
{
    return getString("AdminNode", "IAMPasswd", true);
}

std::string ConfigReader::getBackupNodeIAMUser()
{
    return getString(MS_CFG_BACKUPNODE_SECTION, "IAMUser", true);
}

std::string ConfigReader::getBackupNodeIAMPasswd()
{
    return getString(MS_CFG_BACKUPNODE_SECTION, "IAMPasswd", true);
}

std::set<int> ConfigReader::getMerrowDiskArrayNotRetryErrorCode()
{
    std::set<int> codes;
    std::vector<std::string> parts;
    // The list is split on commas and empty parts are skipped; LeadingInt32 reads a leading number
    // much as atoi does (" 12" gives 12, "abc" gives 0, "7x" gives 7), and the set drops
    // duplicates, so the logged count is the number of distinct codes.
    CMpString::StrSplit(parts, getString(MS_CFG_BACKUPNODE_SECTION, "NotRetryErrorCodeForDiskArray", true), ',');
    for (const std::string& part : parts) {
        if (!part.empty()) {
            codes.insert(LeadingInt32(part));
        }
    }
    DVK_LOG_ID(DEBUG, LogModule::kConfigValue, 0) << "Get the number of NotRetryErrorCode:" << codes.size();
    return codes;
}
