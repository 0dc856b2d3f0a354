/*
 * Keeps a process-wide registry of storage units keyed by path prefix and builds a device for any
 * path from it. Registering a brick record fills a description for object storage or a file
 * system, picks a creator and counts one more reference under the prefix; unregistering drops the
 * entry when its count reaches zero. CreateIODeviceByPath takes the longest matching prefix,
 * narrows a working copy to the path's bucket, marks owner-only paths and calls the creator; other
 * paths get a file-system device, except one fixed path. Two guard classes pair each registration
 * with its unregistration.
 */
#include "io_device_manager.h"

#include "config_constants.h"
#include "config_reader.h"
#include "file_system_io.h"
#include "log_proxy.h"
#include "s3_host.h"
#include "s3_params.h"
#include "s3_system_io.h"
#include "sensitive_info.h"

#include <utility>

namespace {

const char kParamError[] = "param error !";
const char kNeedInitS3[] = "NeedInitS3";
// Whatever type was asked, this path is always served with the whole object in memory.
const char kSQLiteTmpFile[] = "127.0.0.1:/SQLiteTmpFile.txt";

// Overwrites the secrets of a description that goes out of use.
void WipeSecrets(IODeviceInfo& info)
{
    cleanMemoryPwd(info.password);
    cleanMemoryPwd(info.securityToken);
    cleanMemoryPwd(info.HttpProxyInfo.UserPassword);
}

// A working copy of a description, wiped when it goes.
struct WipedDeviceInfo {
    // Runs on every way out of the function that holds the copy, including early returns, so a
    // description holding secrets never outlives its use unwiped.
    ~WipedDeviceInfo()
    {
        WipeSecrets(info);
    }
    IODeviceInfo info;
};

}  // namespace

IODeviceManager::IODeviceRegInfo::~IODeviceRegInfo()
{
    // Runs when an entry is erased or the map goes, wiping the stored copy.
    WipeSecrets(device_info);
}

IODeviceManager& IODeviceManager::GetInstance()
{
    // Built on first use; its constructor reads the SDK setting only then.
    static IODeviceManager instance;
    return instance;
}

IODeviceManager::IODeviceManager()
{
    DVK_LOG(DEBUG, IODeviceModule) << "IODeviceManager init ";
    const int needInitS3 = ConfigReader::getInt(MS_CFG_BACKUPNODE_SECTION, kNeedInitS3, true);
    // Only the value 1 enables SDK setup; with any other value InitS3SdkOnce returns at once.
    m_needInitS3 = needInitS3 == 1;
    DVK_LOG(DEBUG, IODeviceModule) << "IODeviceManager init " << needInitS3;
}

IODeviceManager::~IODeviceManager()
{
    DVK_LOG(DEBUG, IODeviceModule) << "IODeviceManager released";
}

bool IODeviceManager::RegisterIODevice(const BrickData& brick, std::string securityToken)
{
    // Exactly one type and one path: a record with none or several is refused before anything is
    // registered.
    if (brick.type_size() != 1 || brick.path_size() != 1) {
        DVK_LOG(ERR, IODeviceModule) << kParamError;
        return false;
    }
    WipedDeviceInfo device;
    IODeviceInfo& info = device.info;
    info.using_https = true;
    info.path_prefix = brick.path(0);
    if (brick.type(0) != BrickTypeS3) {
        // A file-system unit ignores the requested buffer type.
        return RegisterIODevice(info, [](const IODeviceInfo& unit, OBJECT_TYPE) {
            return FileSystemIO::CreateInstance(unit);
        });
    }

    // An object-storage unit without a secret key is refused like one without
    // an access key: requests would go out unsigned.
    if (brick.username_size() != 1 || brick.protocol_size() != 1 || brick.passwd_size() < 1) {
        DVK_LOG(ERR, IODeviceModule) << kParamError;
        return false;
    }
    // Only object-storage units reach here, so the SDK is set up only when such a unit is
    // registered.
    InitS3SdkOnce();

    info.user_name = brick.username(0);
    // Only the first secret is used; further entries pass the size check and are ignored.
    info.password = brick.passwd(0);
    info.securityToken.swap(securityToken);  // no copy of the token stays behind
    info.using_https = brick.protocol(0) == BrickProtocolHttps;
    info.style = GetS3URLStyle(info.path_prefix);
    SetProxyInfo(info, brick);
    SetSpeedInfo(info, brick);
    if (brick.cert_size() == 1) {
        info.cert = brick.cert(0);
    }
    return RegisterIODevice(info, &IODeviceManager::CreateS3Device);
}

bool IODeviceManager::RegisterIODevice(const IODeviceInfo& info, const Creator& creator)
{
    // A missing creator or empty prefix would leave an entry no path could use.
    if (!creator || info.path_prefix.empty()) {
        DVK_LOG(ERR, IODeviceModule) << kParamError;
        return false;
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    DVK_LOG(DEBUG, IODeviceModule) << "IODevice refcount increase. device prefix is " << info.path_prefix;
    // A new prefix gets an entry with count 0. Re-registering a prefix replaces its description
    // and creator but still raises the count, so each registration needs its own unregistration.
    IODeviceRegInfo& entry = m_IODeviceRegInfos[info.path_prefix];
    // The old secrets are overwritten before assignment replaces them.
    WipeSecrets(entry.device_info);
    entry.device_info = info;
    entry.creator = creator;
    ++entry.ref_count;
    return true;
}

void IODeviceManager::UnregisterIODevice(const std::string& prefix)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto entry = m_IODeviceRegInfos.find(prefix);
    if (entry == m_IODeviceRegInfos.end()) {
        DVK_LOG(WARN, IODeviceModule) << "iodevice don't find. device prefix is " << prefix;
        return;
    }
    DVK_LOG(DEBUG, IODeviceModule) << "IODevice refcount decrease. device prefix is " << prefix;
    // Example: registered twice, the first unregistration leaves count 1 and the entry with the
    // last description.
    if (--entry->second.ref_count == 0) {
        m_IODeviceRegInfos.erase(entry);
    }
}

void IODeviceManager::RegisterOwnerOnly(const std::string& directory)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Counted like devices: two guards on the same directory keep it owner-only until both are
    // gone.
    ++m_ownerOnlyDirs[directory];
}

void IODeviceManager::UnregisterOwnerOnly(const std::string& directory)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto entry = m_ownerOnlyDirs.find(directory);
    if (entry == m_ownerOnlyDirs.end()) {
        DVK_LOG(WARN, IODeviceModule) << "owner-only directory not registered: " << directory;
        return;
    }
    if (--entry->second == 0) {
        m_ownerOnlyDirs.erase(entry);
    }
}

// Reads m_ownerOnlyDirs without locking; both callers already hold m_Mutex.
bool IODeviceManager::OwnerOnly(const std::string& path) const
{
    for (const auto& [directory, count] : m_ownerOnlyDirs) {
        // Whole components: "/d/a" does not cover "/d/ab".
        if (path.compare(0, directory.size(), directory) == 0 &&
            (path.size() == directory.size() || path[directory.size()] == '/')) {
            return true;
        }
    }
    return false;
}

std::shared_ptr<IODevice> IODeviceManager::CreateIODeviceByPath(const std::string& path, OBJECT_TYPE type)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto entry = FindLongestPrefix(path);
    if (entry != m_IODeviceRegInfos.end()) {
        WipedDeviceInfo device;
        IODeviceInfo& info = device.info;
        info = entry->second.device_info;
        // The device's prefix runs to the first "/" after the registered one,
        // so that it names the bucket the path names.
        if (path.size() > info.path_prefix.size()) {
            // Example: registered "h:/" (size 3) and path "h:/b1/k": the search from index 3 finds
            // "/" at 5, giving "h:/b1". With no later "/", find gives npos and the whole path is
            // kept.
            info.path_prefix = path.substr(0, path.find('/', entry->first.size()));
        }
        info.owner_only = OwnerOnly(path);
        // The creator runs under the lock; the working copy is wiped when this scope ends.
        return entry->second.creator(info, type);
    }
    // An unregistered fixed path served by an object-storage device holding the whole object in
    // memory, whatever type was asked, with no credentials.
    if (path == kSQLiteTmpFile) {
        WipedDeviceInfo device;
        device.info.path_prefix = path;
        device.info.using_https = true;
        return CreateS3Device(device.info, OBJECT_CACHE_DATA);
    }
    // Any other path gets a file-system device with an empty description.
    IODeviceInfo info;
    info.owner_only = OwnerOnly(path);
    return FileSystemIO::CreateInstance(info);
}

IODeviceInfo IODeviceManager::GetDeviceInfo(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto entry = FindLongestPrefix(path);
    // An unmatched path yields a default description with every field empty.
    return entry != m_IODeviceRegInfos.end() ? entry->second.device_info : IODeviceInfo();
}

IODeviceManager::RegInfoMap::const_iterator IODeviceManager::FindLongestPrefix(const std::string& path) const
{
    auto best = m_IODeviceRegInfos.end();
    // Prefixes match by characters, not whole components; the longest wins. Example: "h:/" and
    // "h:/b" both match "h:/b/k", and "h:/b" is chosen.
    for (auto entry = m_IODeviceRegInfos.begin(); entry != m_IODeviceRegInfos.end(); ++entry) {
        const std::string& prefix = entry->first;
        if (path.size() >= prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
            (best == m_IODeviceRegInfos.end() || prefix.size() > best->first.size())) {
            best = entry;
        }
    }
    return best;
}

void IODeviceManager::InitS3SdkOnce()
{
    std::lock_guard<std::mutex> lock(m_InitS3Mutex);
    // Serialized on its own mutex, so concurrent object-storage registrations set the SDK up at
    // most once.
    if (isInitS3SDK || !m_needInitS3) {
        return;
    }
    set_openssl_callback(KYX_OPENSSL_CLOSE);
    if (kyx_initialize(KYX_INIT_ALL) != KYX_STATUS_OK) {
        DVK_LOG(ERR, Libs3IOModule) << "kyx_initialize(KYX_INIT_ALL) failed.";
    }
    // Attempted once: a failure is not retried by later registrations.
    isInitS3SDK = true;
}

void IODeviceManager::SetProxyInfo(IODeviceInfo& info, const BrickData& brick)
{
    if (brick.httpproxy_size() > 0) {
        const HttpProxy& proxy = brick.httpproxy(0);
        HTTP_PROXY_INFO& target = info.HttpProxyInfo;
        // Each field comes from the first element when present and is empty otherwise; a record
        // without a proxy leaves the defaults, disabled.
        target.Enable = proxy.enable_size() > 0 && proxy.enable(0);
        target.HostName = proxy.hostname_size() > 0 ? proxy.hostname(0) : std::string();
        target.Port = proxy.port_size() > 0 ? proxy.port(0) : std::string();
        target.UserName = proxy.username_size() > 0 ? proxy.username(0) : std::string();
        target.UserPassword = proxy.userpassword_size() > 0 ? proxy.userpassword(0) : std::string();
    }
    DVK_LOG(DEBUG, IODeviceModule) << " test http proxy size: " << brick.httpproxy_size();
}

void IODeviceManager::SetSpeedInfo(IODeviceInfo& info, const BrickData& brick)
{
    if (brick.wanacce_size() > 0) {
        const SpeedUp& speedUp = brick.wanacce(0);
        // Same rule as the proxy: absent fields give a disabled, empty setting.
        info.SpeedUpInfo.Enable = speedUp.enable_size() > 0 && speedUp.enable(0);
        info.SpeedUpInfo.Method = speedUp.method_size() > 0 ? speedUp.method(0) : std::string();
    }
}

kyx_uri_style IODeviceManager::GetS3URLStyle(const std::string& prefix)
{
    const int style = ConfigReader::getInt(MS_CFG_BACKUPNODE_SECTION, MS_CFG_S3_URL_STYLE, true);
    DVK_LOG(DEBUG, IODeviceModule) << "s3 url style:" << style;
    // Setting 1: buckets of a unit reached by name are named in the host,
    // those of a unit reached by address in the path.
    if (style != 1) {
        return KYX_URI_STYLE_PATH;
    }
    // With setting 1, an address-literal host gets path style and a domain name virtual-host
    // style.
    return CheckIP(prefix) ? KYX_URI_STYLE_PATH : KYX_URI_STYLE_VIRTUALHOST;
}

bool IODeviceManager::CheckIP(const std::string& prefix)
{
    std::string host;
    std::string bucket;
    // A prefix that does not split counts as no address, so it gets virtual-host style under
    // setting 1.
    if (!SplitPathPrefix(prefix, host, bucket)) {
        DVK_LOG(ERR, IODeviceModule) << prefix << " is invalid";
        return false;
    }
    DVK_LOG(DEBUG, IODeviceModule) << "s3 ip: " << host;
    if (IsIPv4Literal(host)) {
        DVK_LOG(DEBUG, IODeviceModule) << host << " is ipv4";
        return true;
    }
    // IPv6 hosts are accepted bare or in brackets.
    if (IsIPv6Literal(host) || IsBracketedIPv6Literal(host)) {
        DVK_LOG(DEBUG, IODeviceModule) << host << " is ipv6";
        return true;
    }
    // A host with ":" and a port is no address literal either.
    DVK_LOG(DEBUG, IODeviceModule) << host << " is domain name";
    return false;
}

std::shared_ptr<IODevice> IODeviceManager::CreateS3Device(const IODeviceInfo& info, OBJECT_TYPE type)
{
    return S3SystemIO::CreateInstance(info, type);
}

GuardedOwnerOnlyDirectory::GuardedOwnerOnlyDirectory(std::string directory) : m_directory(std::move(directory))
{
    // Registration lasts exactly as long as the guard.
    IODeviceManager::GetInstance().RegisterOwnerOnly(m_directory);
}

GuardedOwnerOnlyDirectory::~GuardedOwnerOnlyDirectory()
{
    IODeviceManager::GetInstance().UnregisterOwnerOnly(m_directory);
}

GuardedIODeviceManager::GuardedIODeviceManager(const BrickData& brick, std::string securityToken) : m_Brick(brick)
{
    DVK_LOG(DEBUG, IODeviceModule) << "GuardedIODeviceManager init ";
    // The brick is kept because its path is the key for unregistration.
    m_IsRegistered = IODeviceManager::GetInstance().RegisterIODevice(m_Brick, std::move(securityToken));
    if (!m_IsRegistered) {
        DVK_LOG(ERR, IODeviceModule) << "Failed to register brick instance.";
    }
}

GuardedIODeviceManager::~GuardedIODeviceManager()
{
    DVK_LOG(DEBUG, IODeviceModule) << "GuardedIODeviceManager released";
    // A failed registration added no reference, so unregistering would take one from another guard
    // of the same prefix.
    if (m_IsRegistered) {
        IODeviceManager::GetInstance().UnregisterIODevice(m_Brick.path(0));
    }
    // The guard's copy of the record held the secrets for its whole life; they are overwritten
    // here along with the proxy passwords.
    for (std::string& password : *m_Brick.mutable_passwd()) {
        cleanMemoryPwd(password);
    }
    for (HttpProxy& proxy : *m_Brick.mutable_httpproxy()) {
        for (std::string& password : *proxy.mutable_userpassword()) {
            cleanMemoryPwd(password);
        }
    }
}
