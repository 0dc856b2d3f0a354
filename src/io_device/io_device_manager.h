// The process-wide registry of storage units. A unit is registered under its
// path prefix, with a reference count, from a storage-unit description of the
// wire schemas or from a ready description and a creator function; any full
// path then gets a fresh device from the unit whose prefix begins it best.
#ifndef DVK_IO_DEVICE_IO_DEVICE_MANAGER_H
#define DVK_IO_DEVICE_IO_DEVICE_MANAGER_H

#include "BasicTypes.pb.h"
#include "io_device.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class IODeviceManager {
public:
    // Makes a new device for a description at every call; may answer an
    // empty pointer when no device can be made.
    using Creator = std::function<std::shared_ptr<IODevice>(const IODeviceInfo&, OBJECT_TYPE)>;

    // One registered unit. The description keeps the unit's secrets for as
    // long as the unit is registered; they are overwritten when it goes.
    struct IODeviceRegInfo {
        IODeviceRegInfo() = default;
        ~IODeviceRegInfo();
        IODeviceRegInfo(const IODeviceRegInfo&) = delete;
        IODeviceRegInfo& operator=(const IODeviceRegInfo&) = delete;

        IODeviceInfo device_info;  // its path_prefix equals the map key
        uint32_t ref_count = 0;    // registrations not yet undone; at least 1 while the entry exists
        Creator creator;
    };

    // Built by the first call; lives until the process ends.
    static IODeviceManager& GetInstance();

    virtual ~IODeviceManager();
    IODeviceManager(const IODeviceManager&) = delete;
    IODeviceManager& operator=(const IODeviceManager&) = delete;

    // Registers the unit a storage-unit description names: an object-storage
    // bucket (type BrickTypeS3) or a file-system mount. The first
    // object-storage unit initialises the object-storage client library once
    // per process (when NeedInitS3 is 1); a failed initialisation is logged,
    // not repeated, and does not stop the registration.
    bool RegisterIODevice(const BrickData& brick, std::string securityToken);
    // Counts one more registration of info.path_prefix; the description and
    // creator replace those of earlier registrations of the prefix.
    bool RegisterIODevice(const IODeviceInfo& info, const Creator& creator);
    // Undoes one registration of exactly `prefix`. Devices already made for
    // the prefix are not touched.
    void UnregisterIODevice(const std::string& prefix);

    // Devices made for `directory` or a path below it create what they create
    // owner-only (IODeviceInfo::owner_only), whichever unit serves them, until
    // the registrations of `directory` are undone; counted like units.
    void RegisterOwnerOnly(const std::string& directory);
    void UnregisterOwnerOnly(const std::string& directory);

    // A new device for the path, made by the unit with the longest registered
    // prefix that begins the path; the device's prefix reaches from the start
    // of the path to the first "/" after the registered prefix, so a bucket's
    // unit also serves the buckets whose names extend its name. A path no unit
    // covers gets a file-system device. May be empty.
    std::shared_ptr<IODevice> CreateIODeviceByPath(const std::string& path, OBJECT_TYPE type);
    // A copy of the description of the unit that serves the path, its prefix
    // not extended; a default description when no unit does.
    IODeviceInfo GetDeviceInfo(const std::string& path);

private:
    using RegInfoMap = std::map<std::string, IODeviceRegInfo>;

    IODeviceManager();

    // The entry whose key is the longest prefix of the path; end() when none.
    RegInfoMap::const_iterator FindLongestPrefix(const std::string& path) const;
    // The path is an owner-only directory or lies below one.
    bool OwnerOnly(const std::string& path) const;
    // Calls the client library's initialisation unless it was attempted before.
    void InitS3SdkOnce();
    static void SetProxyInfo(IODeviceInfo& info, const BrickData& brick);
    static void SetSpeedInfo(IODeviceInfo& info, const BrickData& brick);
    static kyx_uri_style GetS3URLStyle(const std::string& prefix);
    // The host of an object-storage prefix is an IPv4 or IPv6 address literal.
    static bool CheckIP(const std::string& prefix);
    // The only place that makes object-storage devices.
    static std::shared_ptr<IODevice> CreateS3Device(const IODeviceInfo& info, OBJECT_TYPE type);

    RegInfoMap m_IODeviceRegInfos;  // guarded by m_Mutex
    std::map<std::string, uint32_t> m_ownerOnlyDirs;  // registrations by directory; guarded by m_Mutex
    std::mutex m_Mutex;
    std::mutex m_InitS3Mutex;   // never held together with m_Mutex
    bool isInitS3SDK = false;   // guarded by m_InitS3Mutex
    bool m_needInitS3 = false;  // NeedInitS3 was 1 at construction
};

// Keeps a directory owner-only for the life of a scope.
class GuardedOwnerOnlyDirectory {
public:
    explicit GuardedOwnerOnlyDirectory(std::string directory);
    ~GuardedOwnerOnlyDirectory();
    GuardedOwnerOnlyDirectory(const GuardedOwnerOnlyDirectory&) = delete;
    GuardedOwnerOnlyDirectory& operator=(const GuardedOwnerOnlyDirectory&) = delete;

private:
    const std::string m_directory;
};

// Keeps a storage unit registered for the life of a scope.
class GuardedIODeviceManager {
public:
    GuardedIODeviceManager(const BrickData& brick, std::string securityToken);
    virtual ~GuardedIODeviceManager();
    GuardedIODeviceManager(const GuardedIODeviceManager&) = delete;
    GuardedIODeviceManager& operator=(const GuardedIODeviceManager&) = delete;

private:
    BrickData m_Brick;  // the description it registered
    bool m_IsRegistered = false;
};

#endif  // DVK_IO_DEVICE_IO_DEVICE_MANAGER_H
