/*
 * Builds the per-request connection settings for the S3 client library. S3IOParams holds the
 * stored connection details and wipes its passwords when destroyed. S3BucketContextProxy copies
 * those details into its own strings and points the library's bucket_options and request_options
 * at them. It also takes the time limits from the configuration, the proxy and BBR settings from
 * the params, and a certificate given as text or read from a file by Init. Because the options
 * hold raw c_str pointers, each member string must be set before it is pointed at, and pointed at
 * again after any change. Every secret string is wiped when the proxy is destroyed.
 */
#include "s3_params.h"

#include "config_constants.h"
#include "config_reader.h"
#include "log_proxy.h"
#include "securec.h"
#include "sensitive_info.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

const std::string kS3ConnectionTimeOut = "S3ConnectionTimeOut";  // seconds
const std::string kS3Timeout = "S3Timeout";                      // seconds
const std::string kNoCertificate = "none";
const std::string kBbrMethod = "bbr";

// Deleter that closes the certificate file on every return path of ReadCertificateInfo.
struct FileCloser {
    void operator()(FILE* fp) const
    {
        fclose(fp);
    }
};

}  // namespace

// Both stored passwords are wiped before the strings are released.
S3IOParams::~S3IOParams()
{
    cleanMemoryPwd(passWord);
    cleanMemoryPwd(HttpProxyInfo.UserPassword);
}

S3BucketContextProxy::S3BucketContextProxy()
{
    // The library defaults come first; the certificate, URI style and protocol are overridden
    // after them, so the defaults cannot undo them.
    init_kyx_options(this);
    bucket_options.certificate_info = nullptr;
    bucket_options.uri_style = KYX_URI_STYLE_PATH;
    bucket_options.protocol = KYX_PROTOCOL_HTTPS;
    SetTimeLimits();
}

S3BucketContextProxy::S3BucketContextProxy(const S3IOParams& params)
    : m_Host(params.host),
      m_Bucket(params.bucket),
      m_UserName(params.userName),
      m_Protocol(params.protocol),
      m_Proxy(params.HttpProxyInfo),
      m_Speed(params.SpeedUpInfo),
      m_SecurityToken(params.securityToken)
{
    init_kyx_options(this);
    // The password is taken as stored; GetPlainPasswd returns it unchanged.
    m_PassWord = GetPlainPasswd(params.passWord);
    request_options.http2_switch = KYX_HTTP2_CLOSE;
    SetBucketOptions(params.uriStyle);
    SetTimeLimits();
    SetProxy();
    // BBR is opened only when speed-up is enabled and its method is "bbr".
    request_options.bbr_switch = GetBbrSwitch() == 1 ? KYX_BBR_OPEN : KYX_BBR_CLOSE;
    SetCertificate(params.cert);
}

S3BucketContextProxy::~S3BucketContextProxy()
{
    WipeSecrets();
}

// Wipes the password, the token, the proxy password and the combined proxy credentials, which also
// holds that password.
void S3BucketContextProxy::WipeSecrets()
{
    cleanMemoryPwd(m_PassWord);
    cleanMemoryPwd(m_SecurityToken);
    cleanMemoryPwd(m_Proxy.UserPassword);
    cleanMemoryPwd(m_ProxyAuth);
}

void S3BucketContextProxy::SetBucketOptions(kyx_uri_style uriStyle)
{
    bucket_options.certificate_info = nullptr;
    // These are pointers into member strings: a later change to one of those strings must be
    // followed by pointing the option at it again, as SetBucketPath does.
    bucket_options.host_name = m_Host.c_str();
    bucket_options.bucket_name = m_Bucket.c_str();
    bucket_options.access_key = m_UserName.c_str();
    bucket_options.secret_access_key = m_PassWord.c_str();
    bucket_options.protocol = m_Protocol;
    bucket_options.uri_style = uriStyle;
    // Without a token the library's default stays.
    if (!m_SecurityToken.empty()) {
        bucket_options.token = m_SecurityToken.c_str();
    }
}

void S3BucketContextProxy::SetTimeLimits()
{
    int maxConnectedTime = 0;
    int connectTime = 0;
    // Example: S3ConnectionTimeOut=30 gives connect_time 30000, while S3Timeout goes into
    // max_connected_time unchanged, in seconds.
    GetS3TimeOut(maxConnectedTime, connectTime);
    request_options.connect_time = connectTime;
    request_options.max_connected_time = maxConnectedTime;
}

void S3BucketContextProxy::GetS3TimeOut(int& maxConnectedTime, int& connectTime) const
{
    // The item's range (at most 3600 s) keeps the milliseconds within an int.
    connectTime = ConfigReader::getInt(MS_CFG_BACKUPNODE_SECTION, kS3ConnectionTimeOut, true) * 1000;
    maxConnectedTime = ConfigReader::getInt(MS_CFG_BACKUPNODE_SECTION, kS3Timeout, true);
}

void S3BucketContextProxy::SetProxy()
{
    // Without a proxy, proxy_host and proxy_auth keep what init_kyx_options gave them.
    if (!m_Proxy.Enable) {
        return;
    }
    // Example: host "proxy" and port "8080" give "proxy:8080". Both results stay in members
    // because the options keep only their c_str pointers.
    m_ProxyAddress = m_Proxy.HostName + ":" + m_Proxy.Port;
    m_ProxyAuth = m_Proxy.UserName + ":" + m_Proxy.UserPassword;
    request_options.proxy_host = m_ProxyAddress.c_str();
    request_options.proxy_auth = m_ProxyAuth.c_str();
}

void S3BucketContextProxy::SetCertificate(const std::string& cert)
{
    // An empty text or "none" leaves certificate_info null.
    if (cert.empty() || cert == kNoCertificate) {
        return;
    }
    // A failed allocation leaves the certificate unset without a log.
    m_SpCertificate.reset(new (std::nothrow) char[cert.size() + 1]);
    if (m_SpCertificate == nullptr) {
        return;
    }
    if (strncpy_s(m_SpCertificate.get(), cert.size() + 1, cert.c_str(), cert.size()) != BC_EOK) {
        DVK_LOG(ERR, Libs3IOModule) << "strncpy_s failed!";
    }
    bucket_options.certificate_info = m_SpCertificate.get();
}

bool S3BucketContextProxy::Init(const std::string& host, const std::string& bucket, const std::string& accessKey,
                                const std::string& secretKey, const std::string& certPath, kyx_protocol protocol,
                                kyx_uri_style uriStyle, const std::string& securityToken)
{
    // Init resets every option; the old password and token are wiped before they are overwritten.
    init_kyx_options(this);
    m_Host = host;
    m_Bucket = bucket;
    m_UserName = accessKey;
    cleanMemoryPwd(m_PassWord);
    m_PassWord = secretKey;
    m_Protocol = protocol;
    cleanMemoryPwd(m_SecurityToken);
    m_SecurityToken = securityToken;
    SetBucketOptions(uriStyle);

    // With an empty password or host the options are already set, but Init answers false.
    if (m_PassWord.empty() || m_Host.empty()) {
        return false;
    }
    // Plain HTTP needs no certificate, so the file is not read.
    if (protocol == KYX_PROTOCOL_HTTP) {
        return true;
    }
    const char* certificate = ReadCertificateInfo(certPath);
    if (certificate == nullptr) {
        return false;
    }
    bucket_options.certificate_info = certificate;
    return true;
}

const char* S3BucketContextProxy::ReadCertificateInfo(const std::string& path)
{
    // The path is resolved first; a path that cannot be resolved fails before any open.
    char realPath[PATH_MAX] = {};
    if (realpath(path.c_str(), realPath) == nullptr) {
        DVK_LOG(ERR, Libs3IOModule) << "Get Certificate file real path failed. FileName :" << path
                                    << ", errcode:" << errno;
        return nullptr;
    }
    std::unique_ptr<FILE, FileCloser> file(fopen(realPath, "rb"));
    struct stat info {};
    // Only a regular file has a length to read; a directory or a device
    // would give none or an endless one.
    if (file == nullptr || fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode)) {
        DVK_LOG(ERR, Libs3IOModule) << "Certificate file can not open or" << realPath << "do not exist";
        return nullptr;
    }
    if (fseek(file.get(), 0, SEEK_END) != 0) {
        DVK_LOG(ERR, Libs3IOModule) << "fseek failed!";
        return nullptr;
    }
    const long length = ftell(file.get());
    // An empty file, or an ftell error of -1, is rejected.
    if (length <= 0) {
        DVK_LOG(ERR, Libs3IOModule) << "fseek failed.";
        return nullptr;
    }
    std::unique_ptr<char[]> content;
    if (fseek(file.get(), 0, SEEK_SET) == 0) {
        // One byte more than the file for the terminator set after the read.
        content.reset(new (std::nothrow) char[static_cast<size_t>(length) + 1]);
    }
    if (content == nullptr) {
        DVK_LOG(ERR, Libs3IOModule) << "Reset certificate file failed!";
        return nullptr;
    }
    const size_t read = fread(content.get(), 1, static_cast<size_t>(length), file.get());
    // A short read is rejected rather than used as a cut-off certificate.
    if (read != static_cast<size_t>(length)) {
        DVK_LOG(ERR, Libs3IOModule) << "Read ovt certificate file failed!";
        return nullptr;
    }
    content[read] = '\0';
    // The buffer replaces any earlier certificate; the pointer returned stays valid while the
    // proxy lives and until the next certificate is set.
    m_SpCertificate = std::move(content);
    return m_SpCertificate.get();
}

std::string S3BucketContextProxy::GetPlainPasswd(const std::string& passWord) const
{
    return passWord;
}

void S3BucketContextProxy::SetBucketPath(const std::string& bucket)
{
    m_Bucket = bucket;
    // Pointed again because the assignment above may have moved the string's storage.
    bucket_options.bucket_name = m_Bucket.c_str();
}

void S3BucketContextProxy::PrintBucketContext() const
{
    // Logs neither the password nor the token.
    DVK_LOG_ID(DEBUG, Libs3IOModule, 0) << "domain:" << m_Host;
    DVK_LOG_ID(DEBUG, Libs3IOModule, 0) << "protocol:" << static_cast<int>(m_Protocol);
    DVK_LOG_ID(DEBUG, Libs3IOModule, 0) << "bucketname:" << m_Bucket;
    DVK_LOG_ID(DEBUG, Libs3IOModule, 0) << "ak:" << m_UserName;
    DVK_LOG_ID(DEBUG, Libs3IOModule, 0) << "hostname:" << m_Proxy.HostName;
    DVK_LOG_ID(DEBUG, Libs3IOModule, 0) << "Port:" << m_Proxy.Port;
}

int S3BucketContextProxy::GetBbrSwitch() const
{
    return m_Speed.Enable && m_Speed.Method == kBbrMethod ? 1 : 0;
}

const std::string& S3BucketContextProxy::GetProxyAddress() const
{
    return m_ProxyAddress;
}

// The returned text is "user:password", so it contains the proxy password.
const std::string& S3BucketContextProxy::GetProxyUser() const
{
    return m_ProxyAuth;
}
