/*
 * Turns a storage unit's description into connection parameters, builds one engine from them and
 * passes most calls straight to that engine. The shared pointer to the engine stays in place for
 * the device's whole life. CreateInstance is the entry point that never throws: it turns any
 * std::exception from the constructor into an empty pointer. Only a few calls add logic of their
 * own. Write and Read convert between items and bytes around the engine call. ReadNoCache checks
 * its arguments before any request. GetSpaceInfo combines two engine queries into capacity and
 * free space, and CopyDirectory and SyncDirectory answer without the engine.
 */
#include "s3_system_io.h"

#include "config_constants.h"
#include "config_reader.h"
#include "libs3_io.h"
#include "log_proxy.h"
#include "read_no_cache_args.h"
#include "s3_host.h"
#include "sensitive_info.h"

#include <limits>
#include <stdexcept>

namespace {

// Key names read from the general configuration section by FormatConnectUrl, one per protocol, to
// pick the port appended to an IPv6 host.
const char kIPv6PortHttp[] = "KYXS3ipv6PortHttp";
const char kIPv6PortHttps[] = "KYXS3ipv6PortHttps";

// The engine of a device for the unit. The connection parameters are a
// working copy of the description; their secret key is overwritten before
// they go, on every path.
std::shared_ptr<libs3IO> MakeEngine(const IODeviceInfo& info, OBJECT_TYPE type)
{
    // Runs inside the constructor's member initializer, before the device exists, which is why the
    // message names the constructor.
    DVK_LOG(TRACE, IODeviceModule) << "enter S3SystemIO Constructor.";
    // The destructor of `working` wipes the password copy however this function is left. That
    // covers a normal return after the engine is built and an exception from SplitPathPrefix or
    // make_shared.
    struct WipedParams {
        ~WipedParams()
        {
            S3SystemIO::cleanS3IOPasswd(params.passWord);
        }
        S3IOParams params;
    } working;
    // Fields are written through this alias so that every secret lands in the object the
    // destructor wipes, not in a separate local.
    S3IOParams& params = working.params;
    params.bucketFullName = info.path_prefix;
    params.passWord = info.password;
    params.userName = info.user_name;
    params.securityToken = info.securityToken;
    // The same using_https flag later picks the HTTPS or HTTP port in FormatConnectUrl, so
    // protocol and port always agree.
    params.protocol = info.using_https ? KYX_PROTOCOL_HTTPS : KYX_PROTOCOL_HTTP;
    params.uriStyle = info.style;
    DVK_LOG(TRACE, IODeviceModule) << "The style is " << static_cast<int>(params.uriStyle);

    std::string host;
    // Splits the full bucket name into host and bucket. The tests build such names as host + ":/"
    // + bucket. A failure throws, which CreateInstance turns into an ERR line and an empty
    // pointer.
    if (!SplitPathPrefix(params.bucketFullName, host, params.bucket)) {
        throw std::runtime_error("path string split failed. ");
    }
    params.host = S3SystemIO::FormatConnectUrl(info.using_https, host);
    params.cert = info.cert;
    params.HttpProxyInfo = info.HttpProxyInfo;
    params.SpeedUpInfo = info.SpeedUpInfo;
    // The engine is built while `working` is still alive; the wipe runs only after this return
    // value exists.
    return std::make_shared<libs3IO>(params, type);
}

// size × count bytes, or false when either is 0 or the product overflows.
bool ByteCount(size_t size, size_t count, size_t& bytes)
{
    // Dividing instead of multiplying tests for overflow without overflowing. With a 64-bit
    // size_t, size 2^33 and count 2^31 give max / size = 2^31 − 1, so the call is refused.
    // Rejecting size 0 also keeps the later division by size in Write and Read from dividing by
    // zero.
    if (size == 0 || count == 0 || count > std::numeric_limits<size_t>::max() / size) {
        return false;
    }
    bytes = size * count;
    return true;
}

}  // namespace

// Catches both the split failure and allocation failures, logs their text at ERR, and returns
// nullptr so registry callers only test the pointer.
std::shared_ptr<IODevice> S3SystemIO::CreateInstance(const IODeviceInfo& info, OBJECT_TYPE type)
{
    try {
        return std::make_shared<S3SystemIO>(info, type);
    } catch (const std::exception& error) {
        DVK_LOG(ERR, IODeviceModule) << error.what();
        return nullptr;
    }
}

// m_lib3obj is const, so the engine chosen here can never be replaced or reset to null later.
S3SystemIO::S3SystemIO(const IODeviceInfo& info, OBJECT_TYPE type) : m_lib3obj(MakeEngine(info, type)) {}

S3SystemIO::~S3SystemIO()
{
    DVK_LOG(TRACE, IODeviceModule) << "Destructor.";
}

std::string S3SystemIO::FormatConnectUrl(bool usingHttps, const std::string& host)
{
    // Both ports are read on every call, not cached, so a configuration change applies to devices
    // created afterwards.
    const int httpPort = ConfigReader::getInt(MS_CFG_GENERAL_SECTION, kIPv6PortHttp, true);
    const int httpsPort = ConfigReader::getInt(MS_CFG_GENERAL_SECTION, kIPv6PortHttps, true);
    DVK_LOG(DEBUG, IODeviceModule) << "KYXS3ipv6PortHttp is " << httpPort << " ,KYXS3ipv6PortHttps is " << httpsPort;
    const std::string port = std::to_string(usingHttps ? httpsPort : httpPort);
    // Only an IPv6 address without a port gets one: a port appended to an
    // address that has one, or to one without brackets, would make a host
    // that no request can reach.
    if (IsBracketedIPv6Literal(host)) {
        return host + ":" + port;
    }
    if (IsIPv6Literal(host)) {
        return "[" + host + "]:" + port;
    }
    return host;
}

void S3SystemIO::cleanS3IOPasswd(std::string& passwd)
{
    cleanMemoryPwd(passwd);
}

std::string S3SystemIO::GetErrorInfo()
{
    // Text of the engine's last failure. After a read of a missing key the tests see "S3 return
    // NoSuchKey".
    return m_lib3obj->GetErrorInfo();
}

bool S3SystemIO::GetNotExistError()
{
    return m_lib3obj->GetNotExistError();
}

bool S3SystemIO::Open(const char* name, const char* mode, DVKFileHandle* handle)
{
    return m_lib3obj->Open(name, mode, handle);
}

bool S3SystemIO::Close(FileCloseStatus status)
{
    return m_lib3obj->Close(status);
}

void S3SystemIO::SetDek(const std::string& key)
{
    m_lib3obj->SetDek(key);
}

size_t S3SystemIO::Write(const void* data, size_t size, size_t count)
{
    size_t bytes = 0;
    if (!ByteCount(size, count, bytes)) {
        return 0;
    }
    // The engine's byte count is divided by size, so a partly written item is not counted. If 10
    // of 12 bytes were written with size 3, the result is 3.
    return m_lib3obj->Write(static_cast<const char*>(data), bytes) / size;
}

size_t S3SystemIO::Append(const void* data, size_t length)
{
    // Append works in bytes already, so it gets no item conversion.
    return m_lib3obj->Append(static_cast<const char*>(data), length);
}

size_t S3SystemIO::Read(void* buffer, size_t size, size_t count)
{
    size_t bytes = 0;
    if (!ByteCount(size, count, bytes)) {
        return 0;
    }
    // Integer division drops a trailing partial item. Ten bytes read with size 3 and count 4
    // report 3 items, although all ten bytes are in the buffer.
    return m_lib3obj->Read(static_cast<char*>(buffer), bytes) / size;
}

bool S3SystemIO::UseVpp()
{
    return m_lib3obj->UseVpp();
}

int S3SystemIO::Seek(long offset, int origin)
{
    return m_lib3obj->Seek(offset, origin);
}

long S3SystemIO::Tell()
{
    return m_lib3obj->Tell();
}

bool S3SystemIO::FileSize(const char* name, uintmax_t& size)
{
    return m_lib3obj->FileSize(name, size);
}

int S3SystemIO::Truncate(long length)
{
    return m_lib3obj->Truncate(length);
}

int S3SystemIO::Flush(bool sync)
{
    return m_lib3obj->Flush(sync);
}

bool S3SystemIO::Loaded()
{
    return m_lib3obj->Loaded();
}

bool S3SystemIO::Exists(const char* name)
{
    return m_lib3obj->Exists(name);
}

bool S3SystemIO::Remove(const char* name)
{
    return m_lib3obj->Remove(name);
}

bool S3SystemIO::RemoveAll(const char* name)
{
    return m_lib3obj->RemoveAll(name);
}

bool S3SystemIO::Rename(const char* oldName, const char* newName)
{
    return m_lib3obj->Rename(oldName, newName);
}

bool S3SystemIO::CreateDirectory(const char* name)
{
    return m_lib3obj->CreateDirectory(name);
}

bool S3SystemIO::IsDirectory(const char* name)
{
    return m_lib3obj->IsDirectory(name);
}

bool S3SystemIO::SyncDirectory(const char*)
{
    return true;
}

void S3SystemIO::Reset(const char* name, const char* mode)
{
    m_lib3obj->Reset(name, mode);
}

bool S3SystemIO::Copy(const char* source, const char* destination)
{
    return m_lib3obj->Copy(source, destination);
}

bool S3SystemIO::GetDirectoryList(const char* name, std::vector<std::string>& list)
{
    return m_lib3obj->GetDirectoryList(name, list);
}

bool S3SystemIO::GetFileListInDirectory(const char* name, std::vector<std::string>& list)
{
    return m_lib3obj->GetFileListInDirectory(name, list);
}

bool S3SystemIO::GetCommonPrefixList(const char* name, const std::string& delimiter, std::vector<std::string>& list)
{
    return m_lib3obj->GetCommonPrefixList(name, delimiter, list);
}

bool S3SystemIO::TestConnect(const char* name, int retryTimes)
{
    return m_lib3obj->TestConnect(name, retryTimes);
}

bool S3SystemIO::TestSubBucketIsNotExisted(const char* name, int retryTimes)
{
    return m_lib3obj->TestSubBucketIsNotExisted(name, retryTimes);
}

bool S3SystemIO::GetBucketObjNum(const char* name, int64_t& count)
{
    return m_lib3obj->GetBucketObjNum(name, count);
}

bool S3SystemIO::GetSpaceInfo(const char* name, uint64_t& capacity, uint64_t& free)
{
    // A null name is replaced only for the log lines; it is never passed to the engine.
    const char* path = name != nullptr ? name : "";
    DVK_LOG(DEBUG, IODeviceModule) << "get  space info. path is " << path;
    // Capacity comes first. If it fails, no usage request is made and `free` keeps the caller's
    // value.
    if (!m_lib3obj->GetCapacity(capacity)) {
        DVK_LOG(ERR, IODeviceModule) << "get capacity failed. path is " << path;
        return false;
    }
    uint64_t used = 0;
    if (!m_lib3obj->GetUsed(used)) {
        DVK_LOG(ERR, IODeviceModule) << "get used space failed. path is " << path;
        return false;
    }
    // Clamped so usage above the quota cannot wrap around. Quota 10 with 100 bytes used gives 0,
    // and quota 1000 gives 900.
    free = used < capacity ? capacity - used : 0;
    return true;
}

bool S3SystemIO::CopyDirectory(const char*, const char*)
{
    DVK_LOG(ERR, IODeviceModule) << "Unable to support CopyDirectory ";
    return false;
}

long S3SystemIO::DirSize(const char* name)
{
    return m_lib3obj->DirSize(name);
}

boost::logic::tribool S3SystemIO::FileExists(const char* name)
{
    return m_lib3obj->FileExists(name);
}

bool S3SystemIO::FilePrefixExists(const char* name, std::vector<std::string>& suffixes)
{
    return m_lib3obj->FilePrefixExists(name, suffixes);
}

bool S3SystemIO::ReadNoCache(const char* name, const std::string& key, size_t offset, char* buffer, size_t length,
                             size_t& bytesRead)
{
    // Cleared before the checks, so every refusal below reports 0 bytes read.
    bytesRead = 0;
    if (!ReadNoCacheArgumentsValid(name, buffer, offset, length)) {
        return false;
    }
    return m_lib3obj->ReadNoCache(name, key, offset, buffer, length, bytesRead);
}

bool S3SystemIO::RemoveObjs(const std::vector<std::string>& directoryNames, const std::vector<std::string>& objectNames,
                            uintmax_t& bytes, const uint8_t& snapVersion)
{
    return m_lib3obj->RemoveObjs(directoryNames, objectNames, bytes, snapVersion);
}

bool S3SystemIO::DownloadFile(const std::string& objectName, const std::string& localFile)
{
    return m_lib3obj->DownloadFile(objectName, localFile);
}

bool S3SystemIO::NormalFileUpload(const std::string& localFile, const std::string& objectName)
{
    // Maps to the engine's UploadFile; the argument order (local file, then object) is the same.
    return m_lib3obj->UploadFile(localFile, objectName);
}

void S3SystemIO::SetCacheDataType(int type)
{
    m_lib3obj->SetCacheDataType(type);
}

int S3SystemIO::GetCacheDataType()
{
    return m_lib3obj->GetCacheDataType();
}

bool S3SystemIO::TestSubBucketExisted(const char* name)
{
    return m_lib3obj->TestSubBucketExisted(name);
}

bool S3SystemIO::TestBucketExisted(const char* name)
{
    return m_lib3obj->TestBucketExisted(name);
}
