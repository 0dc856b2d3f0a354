/*
 * Checks that an S3BucketContextProxy built from S3IOParams fills the client library's bucket and
 * request options as the parameters and the configuration dictate. Most cases are rows of a table:
 * each row writes its configuration text, edits a copy of BaseParams, builds the options and
 * compares every field of the record with its Expected value. Configure always runs before the
 * options are built, because the constructor reads the time limits at that moment. Single tests
 * cover the certificate copy, the default constructor, SetBucketPath, the debug log, the
 * overwriting of secrets on destruction, copies of S3IOParams, Init from files, and the EnableVpp
 * switch.
 */
#include "enable_vpp.h"
#include "s3_params.h"
#include "s3_test_util.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <new>
#include <ostream>
#include <string>

namespace {

// sizeof(kPem) counts the terminating NUL, so a memcmp over sizeof(kPem) also checks that a copy
// of it ends with its terminator.
const char kPem[] = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";

// Plain HTTP with an empty certificate, so no row needs a certificate unless it sets one. Every
// row asserts these host, bucket and key texts unchanged.
S3IOParams BaseParams()
{
    S3IOParams params;
    params.host = "s3.example.com:9000";
    params.bucket = "data01";
    params.userName = "AKID";
    params.passWord = "sk-secret";
    params.protocol = KYX_PROTOCOL_HTTP;
    params.uriStyle = KYX_URI_STYLE_PATH;
    params.bucketFullName = "s3.example.com:9000:/data01";
    return params;
}

// Maps a null pointer to a marker, so an unset text and an empty text fail differently in
// EXPECT_EQ.
std::string TextOr(const char* text, const std::string& absent = "<null>")
{
    return text != nullptr ? std::string(text) : absent;
}

// What one options object must carry; "<null>" stands for a text the
// library's defaults leave unset.
struct Expected {
    // Values under an empty configuration. The connection limit is in milliseconds and the whole
    // request in seconds, so 180000 here matches a connection timeout of 180 seconds multiplied by
    // 1000.
    int connectTime = 180000;
    int maxConnectedTime = 300;
    std::string certificate = "<null>";
    std::string token = "<null>";
    std::string proxyHost = "<null>";
    std::string proxyAuth = "<null>";
    kyx_bbr_switch bbr = KYX_BBR_CLOSE;
    int bbrSwitch = 0;
    // Empty rather than "<null>": the getters return a string, which stays "" when no proxy is
    // enabled.
    std::string proxyAddress;
    std::string proxyUser;
    kyx_protocol protocol = KYX_PROTOCOL_HTTP;
    kyx_uri_style uriStyle = KYX_URI_STYLE_PATH;
};

// label names the instantiated test through CaseName, ini is written by Configure, and edit is
// applied to BaseParams before the options are built.
struct OptionsCase {
    const char* label;
    std::string ini;
    std::function<void(S3IOParams&)> edit;
    Expected expected;
};

// Lets gtest print the row's label in failure messages instead of the raw bytes of the struct.
void PrintTo(const OptionsCase& row, std::ostream* os)
{
    *os << row.label;
}

// Starts from the defaults and applies one edit, so each row states only what differs.
Expected With(const std::function<void(Expected&)>& edit)
{
    Expected expected;
    edit(expected);
    return expected;
}

const OptionsCase kOptionsCases[] = {
    {"DefaultsGiveConfiguredTimesAndNothingOptional", "", [](S3IOParams&) {}, Expected()},
    {"ConfiguredTimesInMillisecondsAndSeconds", "[BackupNode]\nS3ConnectionTimeOut=5\nS3Timeout=7\n",
     [](S3IOParams&) {}, With([](Expected& e) {
         // S3ConnectionTimeOut=5 becomes 5 * 1000 = 5000 ms; S3Timeout=7 stays 7 seconds.
         e.connectTime = 5000;
         e.maxConnectedTime = 7;
     })},
    {"LargestConnectTimeout", "[BackupNode]\nS3ConnectionTimeOut=3600\n", [](S3IOParams&) {},
     With([](Expected& e) { e.connectTime = 3600000; })},
    {"CertificateNoneGivesNone", "", [](S3IOParams& p) { p.cert = "none"; }, Expected()},
    {"CertificateNoneIsExact", "", [](S3IOParams& p) { p.cert = "None"; },
     With([](Expected& e) { e.certificate = "None"; })},
    {"CertificateTextPassedExactly", "", [](S3IOParams& p) { p.cert = kPem; },
     With([](Expected& e) { e.certificate = kPem; })},
    {"BbrExactOpensIt", "",
     [](S3IOParams& p) {
         // BBR opens only when the speed-up is enabled and the method is exactly "bbr"; the next
         // three rows change the case, add a blank, or disable it, and each leaves BBR closed.
         p.SpeedUpInfo = {true, "bbr"};
     },
     With([](Expected& e) {
         e.bbr = KYX_BBR_OPEN;
         e.bbrSwitch = 1;
     })},
    {"BbrInCapitalsLeavesItClosed", "", [](S3IOParams& p) { p.SpeedUpInfo = {true, "BBR"}; }, Expected()},
    {"BbrWithTrailingBlankLeavesItClosed", "", [](S3IOParams& p) { p.SpeedUpInfo = {true, "bbr "}; }, Expected()},
    {"BbrWithSpeedUpDisabledLeavesItClosed", "", [](S3IOParams& p) { p.SpeedUpInfo = {false, "bbr"}; },
     Expected()},
    {"EnabledProxy", "", [](S3IOParams& p) { p.HttpProxyInfo = {true, "proxy.local", "3128", "puser", "ppass"}; },
     With([](Expected& e) {
         // Host and port are joined as "proxy.local" + ":" + "3128"; user and password as "puser"
         // + ":" + "ppass". The record field and the getter carry the same text.
         e.proxyHost = e.proxyAddress = "proxy.local:3128";
         e.proxyAuth = e.proxyUser = "puser:ppass";
     })},
    {"DisabledProxyLeavesTheDefaults", "",
     [](S3IOParams& p) { p.HttpProxyInfo = {false, "proxy.local", "3128", "puser", "ppass"}; }, Expected()},
    {"SecurityToken", "", [](S3IOParams& p) { p.securityToken = "session-token"; },
     With([](Expected& e) { e.token = "session-token"; })},
    {"HttpsAndVirtualHostStyle", "",
     [](S3IOParams& p) {
         // HTTPS with no certificate text still leaves the certificate unset, since the Expected
         // default stays "<null>".
         p.protocol = KYX_PROTOCOL_HTTPS;
         p.uriStyle = KYX_URI_STYLE_VIRTUALHOST;
     },
     With([](Expected& e) {
         e.protocol = KYX_PROTOCOL_HTTPS;
         e.uriStyle = KYX_URI_STYLE_VIRTUALHOST;
     })},
};

class OptionsTable : public S3ConfigFixture, public ::testing::WithParamInterface<OptionsCase> {};

TEST_P(OptionsTable, FillsTheRecord)
{
    const OptionsCase& row = GetParam();
    // Must come before the constructor, which reads the time limits from the configuration as it
    // is then.
    Configure(row.ini);
    S3IOParams params = BaseParams();
    row.edit(params);
    // Built const, so the getters checked below are exercised as const members.
    const S3BucketContextProxy options(params);
    const Expected& e = row.expected;

    const kyx_bucket_options& bucket = options.bucket_options;
    EXPECT_EQ(TextOr(bucket.host_name), "s3.example.com:9000");
    EXPECT_EQ(TextOr(bucket.bucket_name), "data01");
    EXPECT_EQ(TextOr(bucket.access_key), "AKID");
    EXPECT_EQ(TextOr(bucket.secret_access_key), "sk-secret");
    EXPECT_EQ(bucket.protocol, e.protocol);
    EXPECT_EQ(bucket.uri_style, e.uriStyle);
    EXPECT_EQ(TextOr(bucket.certificate_info), e.certificate);
    EXPECT_EQ(TextOr(bucket.token), e.token);

    const kyx_request_options& request = options.request_options;
    EXPECT_EQ(request.connect_time, e.connectTime);
    EXPECT_EQ(request.max_connected_time, e.maxConnectedTime);
    EXPECT_EQ(TextOr(request.proxy_host), e.proxyHost);
    EXPECT_EQ(TextOr(request.proxy_auth), e.proxyAuth);
    // HTTP/2 stays closed in every row, whatever the parameters.
    EXPECT_EQ(request.http2_switch, KYX_HTTP2_CLOSE);
    EXPECT_EQ(request.bbr_switch, e.bbr);

    EXPECT_EQ(options.GetBbrSwitch(), e.bbrSwitch);
    EXPECT_EQ(options.GetProxyAddress(), e.proxyAddress);
    EXPECT_EQ(options.GetProxyUser(), e.proxyUser);
}

// CaseName turns each row's label into the test name.
INSTANTIATE_TEST_SUITE_P(S3BucketContextProxy, OptionsTable, ::testing::ValuesIn(kOptionsCases),
                         CaseName<OptionsCase>);

using S3BucketContextProxyTest = S3ConfigFixture;

// The options keep their own copy of the certificate: overwriting the source afterwards must not
// change the record, and the compared bytes include the NUL terminator.
TEST_F(S3BucketContextProxyTest, CertificateIsAnOwnCopyWithItsTerminator)
{
    S3IOParams params = BaseParams();
    params.cert = kPem;
    const S3BucketContextProxy options(params);
    // Same length filled with 'x', so the string's buffer is rewritten in place rather than
    // replaced.
    params.cert.assign(params.cert.size(), 'x');
    ASSERT_NE(options.bucket_options.certificate_info, nullptr);
    EXPECT_EQ(std::memcmp(options.bucket_options.certificate_info, kPem, sizeof(kPem)), 0);
}

// Without parameters the texts stay null, HTTPS and path style apply, and the configured 2 s and 9
// s show up as 2000 ms and 9 s.
TEST_F(S3BucketContextProxyTest, DefaultConstructorGivesHttpsPathStyleAndConfiguredTimes)
{
    Configure("[BackupNode]\nS3ConnectionTimeOut=2\nS3Timeout=9\n");
    const S3BucketContextProxy options;
    EXPECT_EQ(options.bucket_options.host_name, nullptr);
    EXPECT_EQ(options.bucket_options.bucket_name, nullptr);
    EXPECT_EQ(options.bucket_options.secret_access_key, nullptr);
    EXPECT_EQ(options.bucket_options.certificate_info, nullptr);
    EXPECT_EQ(options.bucket_options.protocol, KYX_PROTOCOL_HTTPS);
    EXPECT_EQ(options.bucket_options.uri_style, KYX_URI_STYLE_PATH);
    EXPECT_EQ(options.request_options.connect_time, 2000);
    EXPECT_EQ(options.request_options.max_connected_time, 9);
}

// Only the bucket name changes; host and secret key keep pointing at the same texts.
TEST_F(S3BucketContextProxyTest, SetBucketPathAddressesAnotherBucketWithTheSameOptions)
{
    S3BucketContextProxy options(BaseParams());
    options.SetBucketPath("data02");
    EXPECT_STREQ(options.bucket_options.bucket_name, "data02");
    EXPECT_STREQ(options.bucket_options.host_name, "s3.example.com:9000");
    EXPECT_STREQ(options.bucket_options.secret_access_key, "sk-secret");
}

// The protocol line shows the protocol's numeric value. The port comes from the proxy settings,
// not from the host text.
TEST_F(S3BucketContextProxyTest, PrintBucketContextWritesSixLinesAndNoSecret)
{
    S3IOParams params = BaseParams();
    params.securityToken = "tok-secret";
    params.cert = kPem;
    params.HttpProxyInfo = {true, "proxy.local", "3128", "puser", "pp-secret"};
    const S3BucketContextProxy options(params);
    options.PrintBucketContext();

    const std::vector<std::string> expected = {"domain:s3.example.com:9000", "protocol:1", "bucketname:data01",
                                               "ak:AKID",  "hostname:proxy.local", "Port:3128"};
    EXPECT_EQ(Messages("DEBUG"), expected);
    // These lines come from no request, so none carries a request id.
    for (const LogRecord& line : Records()) {
        EXPECT_EQ(line.requestId, 0u) << line.message;
    }
    // The positive check proves the log was captured, so the absence checks below are meaningful;
    // "puser" and "MIIB" stand for the proxy user and the certificate body.
    const std::string log = LogText();
    ASSERT_NE(log.find("ak:AKID"), std::string::npos);
    for (const char* secret : {"sk-secret", "tok-secret", "pp-secret", "puser", "MIIB"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

// The secrets are short enough to live inside their string objects, so the
// storage of a destroyed object still shows whether they were overwritten.
template <class T, class... Args>
std::string StorageAfterDestruction(Args&&... args)
{
    // Placement new builds the object in a local buffer, the destructor runs explicitly, and the
    // buffer, still holding the object's bytes, is copied out whole for searching.
    alignas(T) unsigned char storage[sizeof(T)];
    T* object = new (storage) T(std::forward<Args>(args)...);
    object->~T();
    return std::string(reinterpret_cast<const char*>(storage), sizeof(storage));
}

// "pu:pp" is the start of the joined proxy credentials "pu:pp-secret", so it catches a copy of the
// combined text surviving destruction.
TEST_F(S3BucketContextProxyTest, DestructionOverwritesEverySecret)
{
    S3IOParams params = BaseParams();
    params.securityToken = "tok-secret";
    params.HttpProxyInfo = {true, "proxy", "3128", "pu", "pp-secret"};
    const std::string storage = StorageAfterDestruction<S3BucketContextProxy>(params);
    for (const char* secret : {"sk-secret", "tok-secret", "pp-secret", "pu:pp"}) {
        EXPECT_EQ(storage.find(secret), std::string::npos) << secret;
    }
    EXPECT_NE(storage.find("AKID"), std::string::npos) << "the access key id is no secret and stays";
}

// Only the secret key and the proxy password are overwritten; the bucket name stays in the
// storage.
TEST(S3IOParams, DestructionOverwritesTheSecretKeyAndProxyPassword)
{
    S3IOParams params = BaseParams();
    params.HttpProxyInfo.UserPassword = "pp-secret";
    const std::string storage = StorageAfterDestruction<S3IOParams>(params);
    EXPECT_EQ(storage.find("sk-secret"), std::string::npos);
    EXPECT_EQ(storage.find("pp-secret"), std::string::npos);
    EXPECT_NE(storage.find("data01"), std::string::npos);
}

// A default object carries HTTPS, path style, empty texts and both switches off; then a
// copy-constructed and a copy-assigned object are checked field by field.
TEST(S3IOParams, DefaultsAndCopies)
{
    const S3IOParams fresh;
    EXPECT_EQ(fresh.protocol, KYX_PROTOCOL_HTTPS);
    EXPECT_EQ(fresh.uriStyle, KYX_URI_STYLE_PATH);
    EXPECT_TRUE(fresh.host.empty() && fresh.passWord.empty() && fresh.cert.empty());
    EXPECT_FALSE(fresh.HttpProxyInfo.Enable || fresh.SpeedUpInfo.Enable);

    S3IOParams params = BaseParams();
    params.securityToken = "t";
    params.cert = "c";
    params.HttpProxyInfo = {true, "h", "1", "u", "p"};
    params.SpeedUpInfo = {true, "bbr"};
    S3IOParams assigned;
    // assigned = params yields a reference to assigned, which the initializer list copies, so both
    // copy paths are tested in one loop.
    for (const S3IOParams& copy : {S3IOParams(params), (assigned = params)}) {
        EXPECT_EQ(copy.host, params.host);
        EXPECT_EQ(copy.bucket, params.bucket);
        EXPECT_EQ(copy.userName, params.userName);
        EXPECT_EQ(copy.passWord, params.passWord);
        EXPECT_EQ(copy.securityToken, "t");
        EXPECT_EQ(copy.protocol, KYX_PROTOCOL_HTTP);
        EXPECT_EQ(copy.cert, "c");
        EXPECT_EQ(copy.uriStyle, KYX_URI_STYLE_PATH);
        EXPECT_EQ(copy.bucketFullName, params.bucketFullName);
        EXPECT_EQ(copy.HttpProxyInfo.UserPassword, "p");
        EXPECT_EQ(copy.SpeedUpInfo.Method, "bbr");
    }
}

// Init from single values, reading the certificate from a file under HTTPS.
class InitTest : public S3ConfigFixture {
protected:
    // result is Init's return value; certificate is the record's certificate text or "<null>".
    struct Answer {
        bool result;
        std::string certificate;
    };
    // The configured connection timeout of 2 s is there to show that Init keeps the library's time
    // limits instead; virtual-host style and an empty token are passed every time.
    Answer Init(const std::string& host, const std::string& secret, const std::string& certPath,
                kyx_protocol protocol)
    {
        Configure("[BackupNode]\nS3ConnectionTimeOut=2\n");
        S3BucketContextProxy options;
        const bool result = options.Init(host, "bucket", "AKID", secret, certPath, protocol,
                                         KYX_URI_STYLE_VIRTUALHOST, "");
        if (result) {
            EXPECT_STREQ(options.bucket_options.host_name, host.c_str());
            EXPECT_STREQ(options.bucket_options.secret_access_key, secret.c_str());
            EXPECT_EQ(options.bucket_options.uri_style, KYX_URI_STYLE_VIRTUALHOST);
            EXPECT_EQ(options.bucket_options.protocol, protocol);
            EXPECT_EQ(options.bucket_options.token, nullptr);
            // Time limits stay the library's defaults.
            EXPECT_NE(options.request_options.connect_time, 2000);
        }
        // Read whether or not Init succeeded, so failures can show what they left behind.
        return {result, TextOr(options.bucket_options.certificate_info)};
    }
    // Writes the content to a file in the fixture's directory and returns its path.
    std::string CertFile(const std::string& content) const
    {
        const std::string path = m_dir / "ovt.crt";
        WriteWholeFile(path, content);
        return path;
    }
};

// Under HTTP the certificate path is never read, so a path that does not exist still succeeds and
// leaves no certificate; an empty host or an empty secret key fails.
TEST_F(InitTest, HttpNeedsHostAndSecretKeyButNoCertificate)
{
    EXPECT_TRUE(Init("host", "sk", "/nonexistent", KYX_PROTOCOL_HTTP).result);
    EXPECT_EQ(Init("host", "sk", "/nonexistent", KYX_PROTOCOL_HTTP).certificate, "<null>");
    EXPECT_FALSE(Init("", "sk", "", KYX_PROTOCOL_HTTP).result);
    EXPECT_FALSE(Init("host", "", "", KYX_PROTOCOL_HTTP).result);
}

TEST_F(InitTest, HttpsReadsTheWholeCertificateFile)
{
    const Answer answer = Init("host", "sk", CertFile(kPem), KYX_PROTOCOL_HTTPS);
    EXPECT_TRUE(answer.result);
    EXPECT_EQ(answer.certificate, kPem);
}

// A symbolic link is resolved, and the certificate comes from the file it points to.
TEST_F(InitTest, HttpsFollowsLinksToTheCertificate)
{
    const std::string link = m_dir / "link.crt";
    ASSERT_EQ(symlink(CertFile(kPem).c_str(), link.c_str()), 0);
    EXPECT_EQ(Init("host", "sk", link, KYX_PROTOCOL_HTTPS).certificate, kPem);
}

// Three ways to fail, each with its ERR line: a missing file (errcode 2 is ENOENT), an empty file,
// where fseek is reported, and a directory, which cannot be opened as a file.
TEST_F(InitTest, HttpsWithoutAReadableCertificateFails)
{
    const std::string missing = m_dir / "missing.crt";
    EXPECT_FALSE(Init("host", "sk", missing, KYX_PROTOCOL_HTTPS).result);
    EXPECT_TRUE(Logged("ERR", "Get Certificate file real path failed. FileName :" + missing + ", errcode:2"));

    EXPECT_FALSE(Init("host", "sk", CertFile(""), KYX_PROTOCOL_HTTPS).result);
    EXPECT_TRUE(Logged("ERR", "fseek failed."));

    EXPECT_FALSE(Init("host", "sk", m_dir.Path(), KYX_PROTOCOL_HTTPS).result);
    EXPECT_TRUE(Logged("ERR", "Certificate file can not open or" + m_dir.Path() + "do not exist"));
}

// GetInstance returns the same object each time, the switch starts off, and the test turns it off
// again so later tests see it off.
TEST_F(S3BucketContextProxyTest, EnableVppIsOneSwitchForTheProcessAndStartsOff)
{
    EnableVpp& vpp = EnableVpp::GetInstance();
    EXPECT_EQ(&vpp, &EnableVpp::GetInstance());
    EXPECT_FALSE(vpp.GetEnableVppSpeedUp());
    vpp.SetEnableVppSpeedUp(true);
    EXPECT_TRUE(EnableVpp::GetInstance().GetEnableVppSpeedUp());
    vpp.SetEnableVppSpeedUp(false);
    EXPECT_FALSE(vpp.GetEnableVppSpeedUp());
}

}  // namespace
