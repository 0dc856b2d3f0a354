/*
 * Keeps every known configuration item in one lazily built ConfigReaderImpl, seeded from the item
 * tables and recomputed from the ini files that existed when it was built. Reads take an atomic
 * snapshot of an immutable map and need no lock; registration and reload clone that map under
 * m_configMutext, change the copy and publish it whole. A reload thread polls the files'
 * modification times every ReadConfInterval seconds, reloads all the files after a settling sleep
 * and applies the log settings again. The static ConfigReader facade builds the instance on demand
 * and answers -1, 0 or "" when it cannot. Lines logged while a lock is held are collected in a
 * ConfigLogBuffer and written after the lock is released.
 */
#include "config_reader.h"

#include "config_items.h"
#include "config_source.h"
#include "log_module.h"
#include "log_proxy.h"
#include "mp_file.h"
#include "mp_string.h"
#include "mp_thread.h"
#include "mp_time.h"
#include "path.h"
#include "request_id.h"

#include <chrono>
#include <exception>
#include <fstream>
#include <new>

namespace {

// 512 KiB of stack for the reload thread.
constexpr mp_uint32 kReloadThreadStackSize = 524288;
constexpr mp_uint32 kSettleMilliseconds = 1000;  // lets a writer finish a changed file
// A name whose file does not exist when the reader is built is never added, so that file is not
// watched for the reader's lifetime.
const char* const kConfigFileNames[] = {"txcconf.ini", "privateconf.ini", "secret.ini", "vadozu.conf"};

// The code below this library's layer (shell runner, log rotation, process
// utilities) reads its items through these, installed at load; nothing is
// read, and no reader built, before the first such read.
int ReadIntForCommon(const std::string& section, const std::string& key)
{
    return ConfigReader::getInt(section, key, true);
}

std::string ReadStringForCommon(const std::string& section, const std::string& key)
{
    return ConfigReader::getString(section, key, true);
}

struct CommonConfigSource {
    // Runs during the static initialization of this library, before main.
    CommonConfigSource()
    {
        InstallConfigSource(&ReadIntForCommon, &ReadStringForCommon);
    }
} g_commonConfigSource;

std::shared_ptr<ConfInfoMap> CloneItems(const ConfInfoMap& items)
{
    // Each value is deep-copied through clone(), so a published map is never changed; the hint at
    // end() fits because the source is iterated in key order.
    auto copy = std::make_shared<ConfInfoMap>();
    for (const auto& [key, value] : items) {
        copy->emplace_hint(copy->end(), key, value->clone());
    }
    return copy;
}

}  // namespace

std::atomic<ConfigReaderImpl*> ConfigReaderImpl::m_pInstance{nullptr};
std::mutex ConfigReaderImpl::m_instMutext;

ConfigReaderImpl* ConfigReaderImpl::instance()
{
    // This acquire load pairs with the release store below, so a non-null pointer is seen only
    // once the reader is fully built.
    ConfigReaderImpl* reader = m_pInstance.load(std::memory_order_acquire);
    if (reader != nullptr) {
        return reader;
    }
    // Declared before the lock, so its lines are written after the lock is
    // released: a logger that reads configuration must not find it held.
    ConfigLogBuffer log;
    std::lock_guard<std::mutex> lock(m_instMutext);
    reader = m_pInstance.load(std::memory_order_relaxed);
    if (reader == nullptr) {
        // The nothrow form turns only allocation failure into null; an exception thrown by the
        // constructor still propagates out of instance(), and the buffer is flushed while the
        // stack unwinds.
        reader = new (std::nothrow) ConfigReaderImpl(log);
        if (reader == nullptr) {
            CONFIG_LOG(&log, ERR, LogModule::kConfigValue) << "new ConfigReaderImpl failed";
        }
        // Storing null keeps the slot empty, so the next call tries again.
        m_pInstance.store(reader, std::memory_order_release);
    }
    return reader;
}

void ConfigReaderImpl::destroy()
{
    std::lock_guard<std::mutex> lock(m_instMutext);
    // The destructor stops and joins the reload thread before the slot is cleared.
    delete m_pInstance.load(std::memory_order_relaxed);
    m_pInstance.store(nullptr, std::memory_order_release);
}

ConfigReaderImpl::ConfigReaderImpl(ConfigLogBuffer& log)
{
    try {
        auto items = std::make_shared<ConfInfoMap>();
        initConfigInfos(*items);
        // The defaults are published first because reload clones the current snapshot.
        publish(std::move(items));
        loadConfigFiles(log);
        // The paths are copied under the file mutex and reloaded under the config mutex, so the
        // two locks are never held together.
        const std::vector<std::string> paths = getConfigFiles();
        {
            std::lock_guard<std::mutex> lock(m_configMutext);
            reload(paths, log);
        }
        // The thread is started last, after the first reload, so its single read of
        // ReadConfInterval sees the file's value.
        const mp_int32 ret = CMpThread::Create(&m_timer, TimerThreadProc, this, kReloadThreadStackSize);
        if (ret != 0) {
            // An os_id of 0 means no thread, so clear() does not wait for one.
            m_timer.os_id = 0;
            CONFIG_LOG(&log, INFO, LogModule::kConfigValue) << "Create receive thread failed! iRet = " << ret;
        }
    } catch (const std::exception& e) {
        CONFIG_LOG(&log, ERR, LogModule::kConfigValue) << e.what();
        clear();
        throw;
    }
}

ConfigReaderImpl::~ConfigReaderImpl()
{
    clear();
}

void ConfigReaderImpl::clear()
{
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        // m_running is changed under m_stopMutex so that waitInterval cannot miss the change
        // between checking its predicate and starting to wait.
        m_running = false;
    }
    m_stopCond.notify_all();
    if (m_timer.os_id != 0) {
        CMpThread::WaitForEnd(&m_timer, nullptr);
        m_timer.os_id = 0;
    }
    std::lock_guard<std::mutex> lock(m_configMutext);
    // After clearing, the map is empty, so every read falls back to -1 or "".
    publish(std::make_shared<const ConfInfoMap>());
}

std::shared_ptr<const ConfInfoMap> ConfigReaderImpl::snapshot() const
{
    // A caller's copy keeps its snapshot alive even after a newer map replaces it.
    return std::atomic_load(&m_valueInfo);
}

void ConfigReaderImpl::publish(std::shared_ptr<const ConfInfoMap> items)
{
    std::atomic_store(&m_valueInfo, std::move(items));
}

void ConfigReaderImpl::initConfigInfos(ConfInfoMap& items) const
{
    const std::string confDir = getConfigPath();
    for (size_t i = 0; i < g_configIntItemCount; ++i) {
        const ConfigIntItem& item = g_configIntItems[i];
        items.emplace(Configkey(item.section, item.key),
                      std::make_unique<IntConfigValue>(item.minValue, item.maxValue, item.defaultValue));
    }
    for (size_t i = 0; i < g_configStringItemCount; ++i) {
        const ConfigStringItem& item = g_configStringItems[i];
        // The directory and the default are joined with no separator between them.
        std::string defaultValue = item.underConfDir ? confDir + item.defaultValue : item.defaultValue;
        // emplace keeps the first entry when a key repeats, so a later duplicate in the tables is
        // ignored.
        items.emplace(Configkey(item.section, item.key), std::make_unique<StringConfigValue>(std::move(defaultValue)));
    }
}

void ConfigReaderImpl::registerItem(const std::string& section, const std::string& key,
                                    std::unique_ptr<ConfigValueBase> value)
{
    std::lock_guard<std::mutex> lock(m_configMutext);
    const std::shared_ptr<const ConfInfoMap> current = snapshot();
    // A key that already exists, including one from the tables, keeps its value, and the new value
    // is dropped.
    if (current->count(ConfigkeyView{section, key}) != 0) {
        return;
    }
    // Each new item costs a full copy of the map.
    std::shared_ptr<ConfInfoMap> next = CloneItems(*current);
    next->emplace(Configkey(section, key), std::move(value));
    publish(std::move(next));
}

void ConfigReaderImpl::putIntConfigInfo(const std::string& section, const std::string& key, int minValue, int maxValue,
                                        int defaultValue)
{
    registerItem(section, key, std::make_unique<IntConfigValue>(minValue, maxValue, defaultValue));
}

void ConfigReaderImpl::putStringConfigInfo(const std::string& section, const std::string& key,
                                           const std::string& defaultValue)
{
    registerItem(section, key, std::make_unique<StringConfigValue>(defaultValue));
}

void ConfigReaderImpl::putIPConfigInfo(const std::string& section, const std::string& key,
                                       const std::string& defaultValue)
{
    registerItem(section, key, std::make_unique<IPStringConfigValue>(defaultValue));
}

template <class T>
T ConfigReaderImpl::readValue(const std::string& section, const std::string& key, bool logFlag, T value) const
{
    const std::shared_ptr<const ConfInfoMap> items = snapshot();
    const auto it = items->find(ConfigkeyView{section, key});
    if (it != items->end()) {
        it->second->getValue(value);
    } else if (logFlag) {
        // When the item is missing, the -1 or "" passed in is returned, and a line is logged only
        // when logFlag is set.
        DVK_LOG_ID(CRIT, LogModule::kConfigValue, 0)
            << "Reading non-existed configuration item: {" << section << "," << key << "}.";
    }
    return value;
}

int ConfigReaderImpl::getInt(const std::string& section, const std::string& key, bool logFlag) const
{
    return readValue(section, key, logFlag, -1);
}

std::string ConfigReaderImpl::getString(const std::string& section, const std::string& key, bool logFlag) const
{
    return readValue(section, key, logFlag, std::string());
}

bool ConfigReaderImpl::checkConfigInfo(const std::string& section, const std::string& key, const std::string& value,
                                       bool& isInt) const
{
    const std::shared_ptr<const ConfInfoMap> items = snapshot();
    const auto it = items->find(ConfigkeyView{section, key});
    if (it == items->end()) {
        return false;
    }
    const ConfigValueBase& item = *it->second;
    isInt = item.getType() == CONFIG_READER_ITEM_VALUE_INT;
    if (!isInt) {
        // A string item accepts any value.
        return true;
    }
    mp_int32 number = 0;
    // An integer must convert through StringtoPositiveInt32 and lie in the item's range, bounds
    // included.
    return CMpString::StringtoPositiveInt32(value, number) == 0 && number >= item.getMinValue() &&
           number <= item.getMaxValue();
}

std::string ConfigReaderImpl::getConfigPath() const
{
    return CPath::GetInstance().GetConfPath();
}

void ConfigReaderImpl::loadConfigFiles(ConfigLogBuffer& log)
{
    std::lock_guard<std::mutex> lock(m_configFileMutext);
    for (const char* name : kConfigFileNames) {
        if (!AddConfigFile(name, log)) {
            CONFIG_LOG(&log, WARN, LogModule::kConfigValue) << "Add config file " << name << " failed";
        }
    }
}

bool ConfigReaderImpl::AddConfigFile(const std::string& name, ConfigLogBuffer& log)
{
    // An absolute name is used as it stands; any other name is joined to the configuration
    // directory with '/'.
    const std::string path = name[0] == '/' ? name : getConfigPath() + "/" + name;
    mp_time mtime = 0;
    if (CMpFile::GetlLastModifyTime(path.c_str(), mtime) != 0) {
        CONFIG_LOG(&log, ERR, LogModule::kConfigValue) << "Get last modify time failed. path=" << path;
        return false;
    }
    CONFIG_LOG(&log, INFO, LogModule::kConfigValue) << "Add config file. path=" << path;
    // The time stored here is the baseline, so the first poll reports any change made since the
    // build.
    m_confFileName.emplace_back(path, mtime);
    return true;
}

std::vector<std::string> ConfigReaderImpl::getConfigFiles() const
{
    std::lock_guard<std::mutex> lock(m_configFileMutext);
    std::vector<std::string> paths;
    for (const ConfigFileEntry& file : m_confFileName) {
        paths.push_back(file.first);
    }
    return paths;
}

bool ConfigReaderImpl::isFileModified(ConfigFileEntry& file) const
{
    mp_time mtime = 0;
    if (CMpFile::GetlLastModifyTime(file.first.c_str(), mtime) != 0) {
        DVK_LOG_ID(ERR, LogModule::kConfigValue, 0) << "Get last modify time failed.";
        return false;
    }
    // Any difference in time counts as a change, not only a newer one.
    if (mtime == file.second) {
        return false;
    }
    // The new time is stored at once, so this change triggers no further reload even if that
    // reload fails.
    file.second = mtime;
    return true;
}

void ConfigReaderImpl::refresh()
{
    // Only the reload thread runs passes, so the stored times need no lock.
    const std::string* changed = nullptr;
    // The scan stops at the first changed file, so when two files change, the second one's time is
    // updated, and a second reload done, on a later pass.
    for (ConfigFileEntry& file : m_confFileName) {
        if (isFileModified(file)) {
            changed = &file.first;
            break;
        }
    }
    if (changed == nullptr) {
        return;
    }
    DVK_LOG_ID(INFO, LogModule::kConfigValue, 0) << "Find config file is modifyed. path=" << *changed << ".";
    // The sleep holds no lock.
    CMpTime::DoSleep(kSettleMilliseconds);
    refresh(getConfigFiles());
    // The log settings are applied after the reload so that the logger takes up the new values.
    setLogConf();
}

void ConfigReaderImpl::refresh(const std::vector<std::string>& paths)
{
    ConfigLogBuffer log;  // written once the lock is released
    std::lock_guard<std::mutex> lock(m_configMutext);
    reload(paths, log);
}

void ConfigReaderImpl::reload(const std::vector<std::string>& paths, ConfigLogBuffer& log)
{
    std::vector<std::unique_ptr<CIniFile>> loaded;
    for (const std::string& path : paths) {
        // The file is given the buffer so that its own lines are deferred as well.
        std::unique_ptr<CIniFile> file(new (std::nothrow) CIniFile(&log));
        // A file that cannot be allocated or initialized is skipped; the remaining files still
        // supply values.
        if (!file) {
            continue;
        }
        if (file->Init(path) != 0) {
            CONFIG_LOG(&log, ERR, LogModule::kConfigValue) << "Init config file failed. fullpath=" << path;
            continue;
        }
        loaded.push_back(std::move(file));
    }
    // ConfigFiles holds raw pointers whose owner, loaded, lives until the end of this method.
    ConfigFiles files;
    for (const auto& file : loaded) {
        files.push_back(file.get());
    }
    // Readers keep using the current snapshot while the copy is recomputed.
    std::shared_ptr<ConfInfoMap> next = CloneItems(*snapshot());
    for (auto& [key, value] : *next) {
        // Every item is recomputed, including one that no file mentions.
        value->refreshValue(key.sectionName, key.keyName, files, log);
    }
    publish(std::move(next));
}

int ConfigReaderImpl::setLogConf()
{
    const int level = getInt(MS_CFG_GENERAL_SECTION, "LogLevel", true);
    const int count = getInt(MS_CFG_GENERAL_SECTION, "LogCount", true);
    const int maxSize = getInt(MS_CFG_GENERAL_SECTION, "LogMaxSize", true);
    // Running shells by Boost is on only when the value is exactly 1.
    const int runShellByBoost = getInt(MS_CFG_MICROSERVICE_SECTION, MS_CFG_RUN_SHELL_BY_BOOST, true);
    return CLogger::GetInstance().SetLogConf(level, count, maxSize, runShellByBoost == 1);
}

void* ConfigReaderImpl::TimerThreadProc(void* reader)
{
    if (reader != nullptr) {
        static_cast<ConfigReaderImpl*>(reader)->ConfigReaderTimer();
    }
    return nullptr;
}

void ConfigReaderImpl::ConfigReaderTimer()
{
    // Read once: a later change applies to readers built afterwards.
    const int interval = getInt(MS_CFG_GENERAL_SECTION, "ReadConfInterval", true);
    while (waitInterval(interval)) {
        refresh();
    }
}

bool ConfigReaderImpl::waitInterval(int seconds)
{
    std::unique_lock<std::mutex> lock(m_stopMutex);
    // The predicate guards against spurious wakeups and ends the wait early once m_running is
    // cleared; a false result ends the reload loop.
    m_stopCond.wait_for(lock, std::chrono::seconds(seconds), [this] { return !m_running; });
    return m_running;
}

std::string ConfigReaderImpl::getConfigVersion()
{
    ConfigLogBuffer log;  // written once the lock is released
    std::lock_guard<std::mutex> lock(m_versionMtx);
    // Only a non-empty first line is cached, so after a failed open or an empty first line the
    // file is read again on the next call.
    if (!m_versionCache.empty()) {
        return m_versionCache;
    }
    const std::string path = CPath::GetInstance().GetConfFilePath("version");
    std::ifstream file(path);
    if (!file) {
        CONFIG_LOG(&log, ERR, LogModule::kConfigValue) << "Open version file error. File is:" << path;
        return "";
    }
    // Only the first line is kept, without its newline.
    std::getline(file, m_versionCache);
    CONFIG_LOG(&log, INFO, LogModule::kConfigValue) << "Got version from file:" << m_versionCache;
    return m_versionCache;
}

int ConfigReader::getInt(const std::string& section, const std::string& key, bool logFlag)
{
    const ConfigReaderImpl* reader = ConfigReaderImpl::instance();
    return reader != nullptr ? reader->getInt(section, key, logFlag) : -1;
}

unsigned int ConfigReader::getUint(const std::string& section, const std::string& key)
{
    const int value = getInt(section, key, true);
    // A negative value, including the -1 for a missing item or for no reader, becomes 0, with an
    // error line that names only the section.
    if (value >= 0) {
        return static_cast<unsigned int>(value);
    }
    DVK_LOG(ERR, LogModule::kConfigValue) << "config: " << section << " value maybe is wrong";
    return 0;
}

std::string ConfigReader::getString(const std::string& section, const std::string& key, bool logFlag)
{
    const ConfigReaderImpl* reader = ConfigReaderImpl::instance();
    return reader != nullptr ? reader->getString(section, key, logFlag) : std::string();
}

void ConfigReader::getStringValueSet(const std::string& section, const std::string& key, std::set<std::string>& values)
{
    std::vector<std::string> parts;
    // Values are added to the caller's set, which is not cleared first, so the count logged below
    // covers any values it held before.
    CMpString::StrSplit(parts, getString(section, key, true), ',');
    for (std::string& part : parts) {
        if (!part.empty()) {
            values.insert(std::move(part));
        }
    }
    DVK_LOG_ID(DEBUG, LogModule::kConfigValue, 0) << "Get the number of " << key << ":" << values.size();
    for (const std::string& value : values) {
        DVK_LOG_ID(DEBUG, LogModule::kConfigValue, 0) << value;
    }
}

void ConfigReader::setIntConfigInfo(const std::string& section, const std::string& key, int minValue, int maxValue,
                                    int defaultValue)
{
    // Without a reader the registration is silently dropped.
    if (ConfigReaderImpl* reader = ConfigReaderImpl::instance()) {
        reader->putIntConfigInfo(section, key, minValue, maxValue, defaultValue);
    }
}

void ConfigReader::setStringConfigInfo(const std::string& section, const std::string& key,
                                       const std::string& defaultValue)
{
    if (ConfigReaderImpl* reader = ConfigReaderImpl::instance()) {
        reader->putStringConfigInfo(section, key, defaultValue);
    }
}

void ConfigReader::setPConfigInfo(const std::string& section, const std::string& key, const std::string& defaultValue)
{
    if (ConfigReaderImpl* reader = ConfigReaderImpl::instance()) {
        reader->putIPConfigInfo(section, key, defaultValue);
    }
}

bool ConfigReader::checkConfigInfo(const std::string& section, const std::string& key, const std::string& value,
                                   bool& isInt)
{
    const ConfigReaderImpl* reader = ConfigReaderImpl::instance();
    // When there is no reader or no such item, isInt is left as it was.
    return reader != nullptr && reader->checkConfigInfo(section, key, value, isInt);
}

std::string ConfigReader::getConfigVersion()
{
    ConfigReaderImpl* reader = ConfigReaderImpl::instance();
    return reader != nullptr ? reader->getConfigVersion() : std::string();
}

void ConfigReader::destroy()
{
    ConfigReaderImpl::destroy();
}
