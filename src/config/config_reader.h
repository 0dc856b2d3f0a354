// The configuration reader: every module reads its settings through
// ConfigReader by (section, key), compared case-sensitively.
//
// Values come from four INI files in the installation's "conf" directory, in
// order of priority "txcconf.ini", "privateconf.ini", "secret.ini" and
// "vadozu.conf"; an item that no file gives usably takes its default. A reload
// thread re-reads all files when one of them changes. Only files present when
// the reader is built are watched.
//
// Reads never wait: the item values live in an immutable snapshot that a
// reload replaces whole with one atomic pointer swap, so a reader sees either
// the old or the new value of every item.
#ifndef DVK_CONFIG_CONFIG_READER_H
#define DVK_CONFIG_CONFIG_READER_H

#include "config_constants.h"
#include "config_log.h"
#include "config_value.h"
#include "mp_types.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

using ConfInfoMap = std::map<Configkey, std::unique_ptr<ConfigValueBase>, ConfigkeyLess>;

class ConfigReaderImpl {
public:
    // The reader, built by the first call; null when it could not be allocated.
    static ConfigReaderImpl* instance();
    // Deletes the reader; the next read builds a new one.
    static void destroy();

    virtual ~ConfigReaderImpl();
    ConfigReaderImpl(const ConfigReaderImpl&) = delete;
    ConfigReaderImpl& operator=(const ConfigReaderImpl&) = delete;

    // Stops and joins the reload thread and forgets every item.
    void clear();

    // -1 or "" for an unregistered item (with a CRIT line when `logFlag` is
    // true) and for an item of the other kind (without a line).
    int getInt(const std::string& section, const std::string& key, bool logFlag) const;
    std::string getString(const std::string& section, const std::string& key, bool logFlag) const;

    // Registration; an item already registered keeps its first registration.
    // A new item reads 0 or "" until the next reload.
    void putIntConfigInfo(const std::string& section, const std::string& key, int minValue, int maxValue,
                          int defaultValue);
    void putStringConfigInfo(const std::string& section, const std::string& key, const std::string& defaultValue);
    // A text item whose file value must contain a dotted IPv4 address.
    void putIPConfigInfo(const std::string& section, const std::string& key, const std::string& defaultValue);

    // Whether `value` would be accepted for the item. False for an unregistered
    // item, leaving `isInt` alone; otherwise `isInt` tells the item's kind.
    bool checkConfigInfo(const std::string& section, const std::string& key, const std::string& value,
                         bool& isInt) const;

    // One pass of the reload thread: when a watched file's modification time
    // changed, waits a second, reloads all watched files and hands the log
    // settings to the logger.
    void refresh();
    // Reloads from exactly these files, in this order of priority. A file that
    // fails to load is left out and its items fall back to later files or to
    // their defaults.
    void refresh(const std::vector<std::string>& paths);
    // Hands LogLevel, LogCount, LogMaxSize and RunShellByBoost to the logger.
    int setLogConf();
    // The first line of the "version" file, cached once read.
    std::string getConfigVersion();

private:
    using ConfigFileEntry = std::pair<std::string, mp_time>;  // full path, modification time

    explicit ConfigReaderImpl(ConfigLogBuffer& log);

    void initConfigInfos(ConfInfoMap& items) const;
    void loadConfigFiles(ConfigLogBuffer& log);
    bool AddConfigFile(const std::string& name, ConfigLogBuffer& log);
    std::vector<std::string> getConfigFiles() const;
    bool isFileModified(ConfigFileEntry& file) const;
    std::string getConfigPath() const;
    void reload(const std::vector<std::string>& paths, ConfigLogBuffer& log);
    void registerItem(const std::string& section, const std::string& key, std::unique_ptr<ConfigValueBase> value);

    static void* TimerThreadProc(void* reader);
    void ConfigReaderTimer();
    // Sleeps `seconds` unless the reader is stopped meanwhile; false once stopped.
    bool waitInterval(int seconds);

    // The item's value, or `value` when the item is unregistered (with the
    // CRIT line when `logFlag` is set) or of the other kind.
    template <class T>
    T readValue(const std::string& section, const std::string& key, bool logFlag, T value) const;
    std::shared_ptr<const ConfInfoMap> snapshot() const;
    void publish(std::shared_ptr<const ConfInfoMap> items);

    static std::atomic<ConfigReaderImpl*> m_pInstance;
    static std::mutex m_instMutext;  // serialises creation and destruction

    std::mutex m_configMutext;              // serialises reloads and registrations
    mutable std::mutex m_configFileMutext;  // guards m_confFileName while it is filled and copied
    std::mutex m_versionMtx;                // guards m_versionCache
    std::mutex m_stopMutex;                 // guards m_running
    std::condition_variable m_stopCond;
    thread_id_t m_timer{};                           // the reload thread; os_id 0 while there is none
    std::shared_ptr<const ConfInfoMap> m_valueInfo;  // read and replaced only atomically
    bool m_running = true;
    std::vector<ConfigFileEntry> m_confFileName;  // watched files in order of priority
    std::string m_versionCache;
};

class ConfigReader {
public:
    ConfigReader() = delete;

    static int getInt(const std::string& section, const std::string& key, bool logFlag);
    // A negative value is logged and read as 0.
    static unsigned int getUint(const std::string& section, const std::string& key);
    static std::string getString(const std::string& section, const std::string& key, bool logFlag);
    // Adds the non-empty comma-separated parts of a text item to `values`,
    // unchanged (blanks kept); the set is not cleared first.
    static void getStringValueSet(const std::string& section, const std::string& key, std::set<std::string>& values);

    static void setIntConfigInfo(const std::string& section, const std::string& key, int minValue, int maxValue,
                                 int defaultValue);
    static void setStringConfigInfo(const std::string& section, const std::string& key,
                                    const std::string& defaultValue);
    static void setPConfigInfo(const std::string& section, const std::string& key, const std::string& defaultValue);
    static bool checkConfigInfo(const std::string& section, const std::string& key, const std::string& value,
                                bool& isInt);
    static std::string getConfigVersion();
    static void destroy();

    // Addresses, ports, accounts and error codes of the backup service's
    // nodes, ready-made from their items.

    // The address of a plane item, which holds an address, "|" and a
    // hardware address: the part before the first "|" when it is a dotted
    // IPv4 address (no leading zeros, first number not 0) or an IPv6 address
    // (a zone suffix allowed, no brackets); "" with an ERR line otherwise.
    static std::string getPlaneIP(const std::string& section, const std::string& key);
    static std::string getManagementIP();     // General.TXCManagementPlane
    static std::string getInternalIP();       // General.TXCInternalPlane
    static std::string getPEManagementIP();   // General.ProtectedEnvironmentManagementPlane
    static std::string getPEStorageIP();      // General.ProtectedEnvironmentStoragePlane
    static std::string getBackupStorageIP();  // General.BackupStoragePlane
    // The leader of this node's network: BackupNode.CurrentLeaderIP unchanged
    // when it names one address; of "first,second" the part that equals this
    // node's internal address, or "" when neither does.
    static std::string AdminNodeGetLeaderIP();
    static std::string GetLeaderIP();             // General.CurrentLeaderIP
    static std::string GetPrimaryAndStandbyIP();  // General.PrimaryAndStandbyIP
    // The host of MicroService.LoadbalanceAddress ("scheme://host:port"),
    // an IPv6 host without its brackets; "" with an ERR line when the text
    // has no port after its last "/".
    static std::string getLoadbalanceIP();
    static std::string GetDvkMgrBindPort();    // BackupNode.HeartBeatDefaultBindPort in decimal
    static std::string GetDvkAdminBindPort();  // AdminNode.HeartBeatServerPort in decimal
    static std::string getAdminNodeIAMUser();
    static std::string getAdminNodeIAMPasswd();
    // Section BackupNode registers no IAMUser or IAMPasswd: "" and a CRIT line.
    static std::string getBackupNodeIAMUser();
    static std::string getBackupNodeIAMPasswd();
    // The numbers of the comma-separated BackupNode.NotRetryErrorCodeForDiskArray,
    // each part read as atoi reads it; empty parts skipped.
    static std::set<int> getMerrowDiskArrayNotRetryErrorCode();
};

#endif  // DVK_CONFIG_CONFIG_READER_H
