// Connection parameters of one object-storage device, and the option record
// of one request built from them.
//
// Every request takes a fresh S3BucketContextProxy, made from the device's
// S3IOParams right before the request and dropped after it, so that each
// request sees the configuration items as they are at that moment:
//
//     S3BucketContextProxy options(params);
//     get_object(&options, &info, nullptr, sse.Params(), &handler, this);
#ifndef DVK_IO_DEVICE_S3_PARAMS_H
#define DVK_IO_DEVICE_S3_PARAMS_H

#include "io_device.h"
#include "kyx_client.h"

#include <memory>
#include <string>

// Module word of the log lines of the object-as-file engine, the request
// layer, its buffers and the request options.
inline constexpr char Libs3IOModule[] = "libs3IO";

// The connection parameters of one object-storage device. A copy holds the
// secret key and the proxy password for as long as it lives and overwrites
// both when it goes.
struct S3IOParams {
    S3IOParams() = default;
    S3IOParams(const S3IOParams&) = default;
    S3IOParams(S3IOParams&&) = default;
    S3IOParams& operator=(const S3IOParams&) = default;
    S3IOParams& operator=(S3IOParams&&) = default;
    ~S3IOParams();

    std::string host;           // as requests address it: IPv6 hosts carry the configured port
    std::string bucket;         // the part of the path prefix after ":/"
    std::string userName;       // access key id
    std::string passWord;       // secret access key
    std::string securityToken;  // empty when none
    kyx_protocol protocol = KYX_PROTOCOL_HTTPS;
    std::string cert;  // PEM content of the server certificate; empty or "none" for none
    kyx_uri_style uriStyle = KYX_URI_STYLE_PATH;
    std::string bucketFullName;  // the device's path prefix as registered: host, ":/" and bucket
    HTTP_PROXY_INFO HttpProxyInfo;
    SPEED_UP_INFO SpeedUpInfo;
};

// The client library's option record of one request, together with the texts
// it points to. The record's pointers lead into this object, so it is neither
// copied nor moved. The secret key, the security token and the proxy
// credentials are overwritten when it goes.
class S3BucketContextProxy : public kyx_options {
public:
    // Library defaults with HTTPS, path-style addressing and the configured
    // time limits; no host, bucket or keys.
    S3BucketContextProxy();
    // The options of one request to the unit the parameters describe, with the
    // time limits as currently configured.
    explicit S3BucketContextProxy(const S3IOParams& params);
    virtual ~S3BucketContextProxy();
    S3BucketContextProxy(const S3BucketContextProxy&) = delete;
    S3BucketContextProxy& operator=(const S3BucketContextProxy&) = delete;

    // Fills the options from single values instead of parameters: library
    // defaults otherwise (time limits, proxy, HTTP/2 and BBR included). Under
    // HTTPS the certificate is read from the file at `certPath`. False for an
    // empty host or secret key, or an unreadable certificate under HTTPS.
    bool Init(const std::string& host, const std::string& bucket, const std::string& accessKey,
              const std::string& secretKey, const std::string& certPath, kyx_protocol protocol,
              kyx_uri_style uriStyle, const std::string& securityToken);

    // Addresses another bucket with the same options.
    void SetBucketPath(const std::string& bucket);

    // Six DEBUG lines: host, protocol, bucket, access key id, proxy host and
    // port. Never the secret key, the token, the certificate or the proxy
    // credentials.
    void PrintBucketContext() const;

    // 1 when the speed-up is enabled with exactly the method "bbr", else 0.
    int GetBbrSwitch() const;
    // "host:port" of an enabled proxy, else "". The text lives as long as the
    // options, so request paths may point the record at it again.
    const std::string& GetProxyAddress() const;
    // "user:password" of an enabled proxy, else ""; lives as long as the options.
    const std::string& GetProxyUser() const;

protected:
    // The secret key as the record takes it.
    std::string GetPlainPasswd(const std::string& passWord) const;
    // The whole content of the certificate file, NUL-terminated and owned by
    // the options, or null with an ERR line.
    const char* ReadCertificateInfo(const std::string& path);
    // The configured limits as the record takes them: the whole request in
    // seconds, the connection in milliseconds.
    void GetS3TimeOut(int& maxConnectedTime, int& connectTime) const;

    // Overwrites every secret the options hold; the destructor's first step.
    void WipeSecrets();

private:
    // Points the bucket options at the members; no certificate yet.
    void SetBucketOptions(kyx_uri_style uriStyle);
    void SetTimeLimits();
    void SetProxy();
    void SetCertificate(const std::string& cert);

    std::string m_Host;
    std::string m_Bucket;
    std::string m_UserName;
    std::string m_PassWord;
    kyx_protocol m_Protocol = KYX_PROTOCOL_HTTPS;
    HTTP_PROXY_INFO m_Proxy;
    SPEED_UP_INFO m_Speed;
    std::string m_SecurityToken;
    std::unique_ptr<char[]> m_SpCertificate;  // NUL-terminated PEM text, or null
    std::string m_ProxyAddress;               // "host:port" of an enabled proxy
    std::string m_ProxyAuth;                  // "user:password" of an enabled proxy
};

#endif  // DVK_IO_DEVICE_S3_PARAMS_H
