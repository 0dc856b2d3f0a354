// The registry is one object per process and reads NeedInitS3 when it is
// built: every test runs in a process of its own (one CTest entry per test),
// and each undoes the registrations it made.
#include "io_device_manager.h"

#include "config_test_util.h"
#include "file_system_io.h"
#include "file_system_test_util.h"
#include "kyx_test_hooks.h"
#include "s3_system_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Builds the smallest object-storage description the registry accepts: one type, one path, one
// user name, one secret key and one protocol. RefusedBrickTest starts from this and breaks one
// field per case, so each refusal comes from that field alone.
BrickData S3Brick(const std::string& path)
{
    BrickData brick;
    brick.add_type(BrickTypeS3);
    brick.add_path(path);
    brick.add_username("ak");
    brick.add_passwd("sk");
    brick.add_protocol(BrickProtocolHttp);
    return brick;
}

// Only a type and a path. A file-system unit needs no credentials and never initialises the
// object-storage client library.
BrickData FileSystemBrick(const std::string& path)
{
    BrickData brick;
    brick.add_type(BrickTypeNFS);
    brick.add_path(path);
    return brick;
}

// A creator that records what it was asked for and makes real file-system devices.
class RecordingCreator {
public:
    // Holds a copy of the description the creator received. That lets a test check the prefix the
    // device got, which can be longer than the registered one, after the call has returned.
    struct Call {
        IODeviceInfo info;
        OBJECT_TYPE type;
    };

    // The returned creator refers to this object and appends to its vector. Devices must therefore
    // be made through it only while the object is alive, and only from the thread that reads
    // Calls().
    IODeviceManager::Creator Get()
    {
        return [this](const IODeviceInfo& info, OBJECT_TYPE type) {
            m_calls.push_back({info, type});
            // Always makes a real file-system device, whatever the prefix. Tests can then tell
            // registered units apart by the recorded user name and still open and create files
            // through the device.
            return FileSystemIO::CreateInstance(info);
        };
    }
    const std::vector<Call>& Calls() const
    {
        return m_calls;
    }

private:
    std::vector<Call> m_calls;
};

// The user name is used only as a label. It shows which of two units served a path, or which of
// two registrations of one prefix is in effect.
IODeviceInfo UnitInfo(const std::string& prefix, const std::string& user)
{
    IODeviceInfo info;
    info.path_prefix = prefix;
    info.user_name = user;
    return info;
}

class IODeviceManagerTest : public ConfigFixture {
protected:
    void SetUp() override
    {
        ConfigFixture::SetUp();
        // Resets the client-library test hooks, so call counts such as KYX_TEST_CALL_INITIALIZE
        // count only this test's calls and no injected status carries over.
        kyx_test_reset();
    }

    void TearDown() override
    {
        // A prefix is recorded once for each successful registration, so a prefix registered twice
        // is undone twice. This matches the registry's count and leaves the process with nothing
        // registered.
        for (const std::string& prefix : m_registered) {
            Registry().UnregisterIODevice(prefix);
        }
        ConfigFixture::TearDown();
    }

    static IODeviceManager& Registry()
    {
        return IODeviceManager::GetInstance();
    }

    // Registrations made through these are undone after the test.
    bool Register(const BrickData& brick, const std::string& token = "")
    {
        // The entry is recorded only on success. A refused description adds nothing, so TearDown
        // does not unregister an unknown prefix and log a WARN that a test might be counting.
        const bool registered = Registry().RegisterIODevice(brick, token);
        if (registered) {
            // path(0) is the prefix the unit is registered under; an accepted description has
            // exactly one path.
            m_registered.push_back(brick.path(0));
        }
        return registered;
    }
    bool Register(const IODeviceInfo& info, const IODeviceManager::Creator& creator)
    {
        const bool registered = Registry().RegisterIODevice(info, creator);
        if (registered) {
            m_registered.push_back(info.path_prefix);
        }
        return registered;
    }
    // Removes a single recorded occurrence, matching the single decrement in the registry.
    // TearDown then does not undo the same registration again.
    void Unregister(const std::string& prefix)
    {
        Registry().UnregisterIODevice(prefix);
        const auto found = std::find(m_registered.begin(), m_registered.end(), prefix);
        if (found != m_registered.end()) {
            m_registered.erase(found);
        }
    }

    // Reads the log lines captured by the fixture. Tests compare counts to prove that something
    // happened exactly once or exactly twice, not merely at all.
    size_t CountLines(const ::testing::Matcher<const LogRecord&>& wanted) const
    {
        const std::vector<LogRecord> lines = Records();
        return static_cast<size_t>(
            std::count_if(lines.begin(), lines.end(), [&wanted](const LogRecord& line) { return wanted.Matches(line); }));
    }
    bool Logged(const std::string& level, const std::string& message, const std::string& module = "IODevice") const
    {
        return CountLines(Line(level, message, module)) > 0;
    }
    // GetDeviceInfo answers the registered description with its prefix not extended. The result
    // equals `prefix` only when that exact prefix is registered. A shorter registered prefix
    // answers itself, and no match answers an empty prefix.
    bool IsRegistered(const std::string& prefix)
    {
        return Registry().GetDeviceInfo(prefix).path_prefix == prefix;
    }

    std::vector<std::string> m_registered;
};

// Calls the registry directly rather than Register, because the test itself undoes every
// registration and TearDown must not undo them again.
TEST_F(IODeviceManagerTest, RegistrationsAreCountedPerPrefix)
{
    const BrickData brick = S3Brick("10.0.0.1:/bkt");
    ASSERT_TRUE(Registry().RegisterIODevice(brick, ""));
    ASSERT_TRUE(Registry().RegisterIODevice(brick, ""));

    Registry().UnregisterIODevice("10.0.0.1:/bkt");
    // Two registrations leave a count of 2. The first undo brings it to 1, and the unit is still
    // found.
    EXPECT_TRUE(IsRegistered("10.0.0.1:/bkt"));
    Registry().UnregisterIODevice("10.0.0.1:/bkt");
    EXPECT_FALSE(IsRegistered("10.0.0.1:/bkt"));
    EXPECT_FALSE(Logged("WARN", "iodevice don't find. device prefix is 10.0.0.1:/bkt"));

    // A third undo finds no entry and logs a WARN instead. The DEBUG counts show that it neither
    // increased nor decreased any count.
    Registry().UnregisterIODevice("10.0.0.1:/bkt");
    EXPECT_TRUE(Logged("WARN", "iodevice don't find. device prefix is 10.0.0.1:/bkt"));
    EXPECT_EQ(CountLines(Line("DEBUG", "IODevice refcount increase. device prefix is 10.0.0.1:/bkt", "IODevice")), 2u);
    EXPECT_EQ(CountLines(Line("DEBUG", "IODevice refcount decrease. device prefix is 10.0.0.1:/bkt", "IODevice")), 2u);
}

TEST_F(IODeviceManagerTest, UnregisteringTakesTheExactPrefixOnly)
{
    ASSERT_TRUE(Register(S3Brick("10.0.0.1:/bkt")));
    Registry().UnregisterIODevice("10.0.0.1:/bk");
    Registry().UnregisterIODevice("10.0.0.1:/bkt/");
    EXPECT_TRUE(IsRegistered("10.0.0.1:/bkt"));
    EXPECT_TRUE(Logged("WARN", "iodevice don't find. device prefix is 10.0.0.1:/bk"));
}

// The label names the case in test output through PrintTo and CaseName. `spoil` turns the valid
// baseline into the refused description.
struct RefusedBrick {
    const char* label;
    std::function<void(BrickData&)> spoil;
};

void PrintTo(const RefusedBrick& row, std::ostream* os)
{
    *os << row.label;
}

class RefusedBrickTest : public IODeviceManagerTest, public ::testing::WithParamInterface<RefusedBrick> {};

TEST_P(RefusedBrickTest, IsAParameterErrorAndRegistersNothing)
{
    BrickData brick = S3Brick("10.0.0.1:/bkt");
    GetParam().spoil(brick);
    // A refused description stays refused even when a security token is given.
    EXPECT_FALSE(Registry().RegisterIODevice(brick, "token"));
    EXPECT_TRUE(Logged("ERR", "param error !"));
    EXPECT_FALSE(IsRegistered("10.0.0.1:/bkt"));
    // The description is refused before the client library is touched: there is no initialise
    // call.
    EXPECT_EQ(kyx_test_call_count(KYX_TEST_CALL_INITIALIZE), 0u);
}

// Each row breaks one rule for object storage: exactly one path, exactly one type (even a repeated
// BrickTypeS3 counts as two), exactly one user name, at least one protocol and a secret key.
INSTANTIATE_TEST_SUITE_P(
    Registry, RefusedBrickTest,
    ::testing::Values(RefusedBrick{"two paths", [](BrickData& b) { b.add_path("10.0.0.1:/other"); }},
                      RefusedBrick{"no type", [](BrickData& b) { b.clear_type(); }},
                      RefusedBrick{"two types", [](BrickData& b) { b.add_type(BrickTypeS3); }},
                      RefusedBrick{"no path", [](BrickData& b) { b.clear_path(); }},
                      RefusedBrick{"S3 without username", [](BrickData& b) { b.clear_username(); }},
                      RefusedBrick{"S3 with two usernames", [](BrickData& b) { b.add_username("ak2"); }},
                      RefusedBrick{"S3 without protocol", [](BrickData& b) { b.clear_protocol(); }},
                      RefusedBrick{"S3 without secret key", [](BrickData& b) { b.clear_passwd(); }}),
    CaseName<RefusedBrick>);

// An empty std::function creator and an empty prefix are each refused with an ERR line of their
// own. A count of two shows that both were logged and neither was skipped.
TEST_F(IODeviceManagerTest, EmptyCreatorOrPrefixIsAParameterError)
{
    RecordingCreator creator;
    EXPECT_FALSE(Registry().RegisterIODevice(UnitInfo("unit:/a", "u"), IODeviceManager::Creator()));
    EXPECT_FALSE(Registry().RegisterIODevice(UnitInfo("", "u"), creator.Get()));
    EXPECT_EQ(CountLines(Line("ERR", "param error !", "IODevice")), 2u);
    EXPECT_FALSE(IsRegistered("unit:/a"));
}

// Fills every field the description can carry. A single certificate is copied and HTTPS sets
// using_https. Only the first proxy entry is used: the second entry's host "ignored" never shows
// up, although the DEBUG line reports both entries.
TEST_F(IODeviceManagerTest, ObjectStorageBrickFillsTheDescription)
{
    BrickData brick = S3Brick("s3.example.com:/bkt");
    brick.set_protocol(0, BrickProtocolHttps);
    brick.add_cert("PEM");
    HttpProxy* proxy = brick.add_httpproxy();
    proxy->add_enable(true);
    proxy->add_hostname("proxy");
    proxy->add_port("3128");
    proxy->add_username("puser");
    proxy->add_userpassword("ppass");
    brick.add_httpproxy()->add_hostname("ignored");
    SpeedUp* speedUp = brick.add_wanacce();
    speedUp->add_enable(true);
    speedUp->add_method("bbr");
    ASSERT_TRUE(Register(brick, "token"));

    const IODeviceInfo info = Registry().GetDeviceInfo("s3.example.com:/bkt/object");
    EXPECT_EQ(info.path_prefix, "s3.example.com:/bkt");
    EXPECT_EQ(info.user_name, "ak");
    EXPECT_EQ(info.password, "sk");
    EXPECT_EQ(info.securityToken, "token");
    EXPECT_TRUE(info.using_https);
    EXPECT_EQ(info.cert, "PEM");
    // No S3URLStyle is written here, and the style comes out as path style.
    EXPECT_EQ(info.style, KYX_URI_STYLE_PATH);
    EXPECT_TRUE(info.HttpProxyInfo.Enable);
    EXPECT_EQ(info.HttpProxyInfo.HostName, "proxy");
    EXPECT_EQ(info.HttpProxyInfo.Port, "3128");
    EXPECT_EQ(info.HttpProxyInfo.UserName, "puser");
    EXPECT_EQ(info.HttpProxyInfo.UserPassword, "ppass");
    EXPECT_TRUE(info.SpeedUpInfo.Enable);
    EXPECT_EQ(info.SpeedUpInfo.Method, "bbr");
    EXPECT_TRUE(Logged("DEBUG", " test http proxy size: 2"));
}

// Partial entries: two certificates leave cert empty, and HTTP leaves using_https false. A proxy
// or speed-up entry without an enable flag stays disabled, yet its host name and method are still
// copied.
TEST_F(IODeviceManagerTest, ObjectStorageBrickWithPartialEntriesKeepsDefaults)
{
    BrickData brick = S3Brick("s3.example.com:/bkt");  // protocol HTTP
    brick.add_cert("one");
    brick.add_cert("two");
    brick.add_httpproxy()->add_hostname("proxy");
    brick.add_wanacce()->add_method("bbr");
    ASSERT_TRUE(Register(brick));

    const IODeviceInfo info = Registry().GetDeviceInfo("s3.example.com:/bkt");
    EXPECT_FALSE(info.using_https);
    EXPECT_TRUE(info.cert.empty());
    EXPECT_FALSE(info.HttpProxyInfo.Enable);
    EXPECT_EQ(info.HttpProxyInfo.HostName, "proxy");
    EXPECT_TRUE(info.HttpProxyInfo.Port.empty() && info.HttpProxyInfo.UserPassword.empty());
    EXPECT_FALSE(info.SpeedUpInfo.Enable);
    EXPECT_EQ(info.SpeedUpInfo.Method, "bbr");
}

// A file-system description with credentials and a token. The unit keeps only its prefix and the
// HTTPS flag; the user, password and token all come out empty.
TEST_F(IODeviceManagerTest, FileSystemBrickKeepsOnlyPathAndHttps)
{
    BrickData brick = FileSystemBrick(m_dir.Path());
    brick.add_username("ak");
    brick.add_passwd("sk");
    brick.add_protocol(BrickProtocolHttp);
    ASSERT_TRUE(Register(brick, "token"));

    const IODeviceInfo info = Registry().GetDeviceInfo(m_dir / "file");
    EXPECT_EQ(info.path_prefix, m_dir.Path());
    EXPECT_TRUE(info.using_https);
    EXPECT_TRUE(info.user_name.empty() && info.password.empty() && info.securityToken.empty());
    // No URL style is computed for a file-system unit, so the style line is never logged.
    EXPECT_FALSE(Logged("DEBUG", "s3 url style:0"));
    EXPECT_NE(dynamic_cast<FileSystemIO*>(Registry().CreateIODeviceByPath(m_dir / "file", OBJECT_CACHE_DATA).get()),
              nullptr);
    EXPECT_EQ(kyx_test_call_count(KYX_TEST_CALL_INITIALIZE), 0u);
}

// With nothing registered for the path, the answer is a default-built description: empty strings,
// HTTPS off and path style.
TEST_F(IODeviceManagerTest, GetDeviceInfoOfAnUnmatchedPathIsTheDefault)
{
    const IODeviceInfo info = Registry().GetDeviceInfo("nowhere:/bkt/x");
    EXPECT_TRUE(info.path_prefix.empty() && info.user_name.empty() && info.password.empty() && info.cert.empty());
    EXPECT_FALSE(info.using_https);
    EXPECT_EQ(info.style, KYX_URI_STYLE_PATH);
}

// `setting` is written as S3URLStyle in the configuration. hostLine is empty when the host is not
// classified at all. "invalid" means an ERR line naming the prefix is expected instead of a
// classification.
struct StyleCase {
    const char* label;
    int setting;
    std::string prefix;
    kyx_uri_style style;
    std::string hostLine;  // the DEBUG line naming the host's kind; empty when CheckIP does not run
};

void PrintTo(const StyleCase& row, std::ostream* os)
{
    *os << row.label;
}

class UrlStyleTest : public IODeviceManagerTest, public ::testing::WithParamInterface<StyleCase> {};

TEST_P(UrlStyleTest, FollowsSettingAndHost)
{
    const StyleCase& row = GetParam();
    // The configuration is written before the registration, so the registration sees the setting.
    WriteConf("txcconf.ini", "[BackupNode]\nS3URLStyle=" + std::to_string(row.setting) + "\n");
    ASSERT_TRUE(Register(S3Brick(row.prefix)));

    EXPECT_EQ(Registry().GetDeviceInfo(row.prefix).style, row.style);
    EXPECT_TRUE(Logged("DEBUG", "s3 url style:" + std::to_string(row.setting)));
    if (row.hostLine.empty()) {
        // With setting 0 the host is never classified, so no "s3 ip:" line for it appears. The
        // host is the part of the prefix before ":/".
        EXPECT_FALSE(Logged("DEBUG", "s3 ip: " + row.prefix.substr(0, row.prefix.find(":/"))));
    } else if (row.hostLine == "invalid") {
        EXPECT_TRUE(Logged("ERR", row.prefix + " is invalid"));
    } else {
        EXPECT_TRUE(Logged("DEBUG", row.hostLine));
    }
}

// With setting 0 every prefix keeps path style. With setting 1, only an address literal keeps path
// style: dotted IPv4 with each number 0 to 255 and no leading zero, or IPv6 with or without
// brackets, including one with an IPv4 tail. A port, 256 or 01 makes virtual-host style, and so
// does a prefix without ":/", after it is logged as invalid.
INSTANTIATE_TEST_SUITE_P(
    Registry, UrlStyleTest,
    ::testing::Values(
        StyleCase{"setting 0, name", 0, "s3.example.com:/bkt", KYX_URI_STYLE_PATH, ""},
        StyleCase{"setting 0, address", 0, "10.0.0.1:/bkt", KYX_URI_STYLE_PATH, ""},
        StyleCase{"setting 0, no separator", 0, "bucket-only", KYX_URI_STYLE_PATH, ""},
        StyleCase{"IPv4", 1, "10.0.0.1:/bkt", KYX_URI_STYLE_PATH, "10.0.0.1 is ipv4"},
        StyleCase{"IPv4 edge numbers", 1, "255.0.9.199:/bkt", KYX_URI_STYLE_PATH, "255.0.9.199 is ipv4"},
        StyleCase{"bracketed IPv6", 1, "[::1]:/bkt", KYX_URI_STYLE_PATH, "[::1] is ipv6"},
        StyleCase{"plain IPv6", 1, "::1:/bkt", KYX_URI_STYLE_PATH, "::1 is ipv6"},
        StyleCase{"full IPv6", 1, "[fd00:1:2:3:4:5:6:7]:/bkt", KYX_URI_STYLE_PATH, "[fd00:1:2:3:4:5:6:7] is ipv6"},
        StyleCase{"IPv6 with IPv4 tail", 1, "::ffff:10.0.0.1:/bkt", KYX_URI_STYLE_PATH, "::ffff:10.0.0.1 is ipv6"},
        StyleCase{"name", 1, "s3.example.com:/bkt", KYX_URI_STYLE_VIRTUALHOST, "s3.example.com is domain name"},
        StyleCase{"IPv4 with port", 1, "10.0.0.1:9000:/bkt", KYX_URI_STYLE_VIRTUALHOST,
                  "10.0.0.1:9000 is domain name"},
        StyleCase{"IPv6 with port", 1, "[fd00::1]:9000:/bkt", KYX_URI_STYLE_VIRTUALHOST,
                  "[fd00::1]:9000 is domain name"},
        StyleCase{"number above 255", 1, "256.0.0.1:/bkt", KYX_URI_STYLE_VIRTUALHOST, "256.0.0.1 is domain name"},
        StyleCase{"leading zero", 1, "10.0.0.01:/bkt", KYX_URI_STYLE_VIRTUALHOST, "10.0.0.01 is domain name"},
        StyleCase{"no separator", 1, "bucket-only", KYX_URI_STYLE_VIRTUALHOST, "invalid"}),
    CaseName<StyleCase>);

// P and Q = P "/" N both registered, each with a creator of its own.
struct PrefixCase {
    const char* label;
    std::string path;
    // The user name of the expected unit ("P" or "Q"), or empty when no unit covers the path.
    std::string unit;          // the user name of the unit that serves the path; empty: none
    // The registered prefix extended up to the first "/" after it. For example, "host:/bkt" with
    // "host:/bkt01/x" gives "host:/bkt01".
    std::string devicePrefix;  // the prefix the unit's creator receives
};

void PrintTo(const PrefixCase& row, std::ostream* os)
{
    *os << row.label;
}

class LongestPrefixTest : public IODeviceManagerTest, public ::testing::WithParamInterface<PrefixCase> {};

TEST_P(LongestPrefixTest, ServesThePathWithTheLongestRegisteredPrefix)
{
    const PrefixCase& row = GetParam();
    RecordingCreator creatorP;
    RecordingCreator creatorQ;
    // P is "host:/bkt" and Q is "host:/bkt/sub", so Q's key is longer and wins for every path that
    // both keys begin.
    ASSERT_TRUE(Register(UnitInfo("host:/bkt", "P"), creatorP.Get()));
    ASSERT_TRUE(Register(UnitInfo("host:/bkt/sub", "Q"), creatorQ.Get()));

    const std::shared_ptr<IODevice> device = Registry().CreateIODeviceByPath(row.path, OBJECT_NO_CACHE_DATA);
    // Every case yields a file-system device: a matched path gets one from the recording creator,
    // an unmatched one gets the default.
    ASSERT_NE(dynamic_cast<FileSystemIO*>(device.get()), nullptr);
    const IODeviceInfo info = Registry().GetDeviceInfo(row.path);
    if (row.unit.empty()) {
        // An unmatched path, the empty path included, reaches neither creator, and the look-up
        // returns the default description.
        EXPECT_TRUE(creatorP.Calls().empty() && creatorQ.Calls().empty());
        EXPECT_TRUE(info.path_prefix.empty());
        return;
    }
    const std::vector<RecordingCreator::Call>& calls = row.unit == "P" ? creatorP.Calls() : creatorQ.Calls();
    const std::vector<RecordingCreator::Call>& others = row.unit == "P" ? creatorQ.Calls() : creatorP.Calls();
    // One device asks exactly one creator. The other creator staying empty shows that only the
    // longest match is consulted.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(others.empty());
    EXPECT_EQ(calls[0].info.user_name, row.unit);
    EXPECT_EQ(calls[0].info.path_prefix, row.devicePrefix);
    EXPECT_EQ(calls[0].type, OBJECT_NO_CACHE_DATA);
    // The look-up answers the registered description, its prefix not extended.
    EXPECT_EQ(info.user_name, row.unit);
    EXPECT_EQ(info.path_prefix, row.unit == "P" ? "host:/bkt" : "host:/bkt/sub");
}

// Matching is by characters, not path components. "host:/bkt/subway" begins with Q's key, so Q
// serves it, and the prefix is extended to "host:/bkt/subway". "host:/bkt/su/file" is not covered
// by Q. The first "/" after P's key comes right after it, so P's device gets "host:/bkt".
INSTANTIATE_TEST_SUITE_P(Registry, LongestPrefixTest,
                         ::testing::Values(PrefixCase{"file in Q", "host:/bkt/sub/file", "Q", "host:/bkt/sub"},
                                           PrefixCase{"Q itself", "host:/bkt/sub", "Q", "host:/bkt/sub"},
                                           PrefixCase{"Q and more", "host:/bkt/subway", "Q", "host:/bkt/subway"},
                                           PrefixCase{"file in Q and more", "host:/bkt/subway/file", "Q",
                                                      "host:/bkt/subway"},
                                           PrefixCase{"file in P", "host:/bkt/other/file", "P", "host:/bkt"},
                                           PrefixCase{"start of N", "host:/bkt/su/file", "P", "host:/bkt"},
                                           PrefixCase{"P itself", "host:/bkt", "P", "host:/bkt"},
                                           PrefixCase{"longer bucket", "host:/bkt01/x", "P", "host:/bkt01"},
                                           PrefixCase{"longer bucket itself", "host:/bkt01", "P", "host:/bkt01"},
                                           PrefixCase{"shorter than P", "host:/bk", "", ""},
                                           PrefixCase{"other host", "other:/bkt/x", "", ""},
                                           PrefixCase{"empty path", "", "", ""}),
                         CaseName<PrefixCase>);

// The second registration replaced the description and creator; one undo leaves a count of 1, not
// the first unit. The first creator is never called, and the device carries the second user name.
TEST_F(IODeviceManagerTest, LaterRegistrationReplacesTheUnitForEveryUser)
{
    RecordingCreator first;
    RecordingCreator second;
    ASSERT_TRUE(Register(UnitInfo("host:/bkt", "first"), first.Get()));
    ASSERT_TRUE(Register(UnitInfo("host:/bkt", "second"), second.Get()));
    Unregister("host:/bkt");

    ASSERT_NE(Registry().CreateIODeviceByPath("host:/bkt/x", OBJECT_CACHE_DATA), nullptr);
    EXPECT_TRUE(first.Calls().empty());
    ASSERT_EQ(second.Calls().size(), 1u);
    EXPECT_EQ(second.Calls()[0].info.user_name, "second");
}

// Paths of object-storage units get object-storage devices; the SQLite
// temporary file always holds its whole object in memory.
struct ObjectStorageCase {
    const char* label;
    std::string path;
    OBJECT_TYPE asked;
    OBJECT_TYPE made;
};

void PrintTo(const ObjectStorageCase& row, std::ostream* os)
{
    *os << row.label;
}

class ObjectStoragePathTest : public IODeviceManagerTest, public ::testing::WithParamInterface<ObjectStorageCase> {};

TEST_P(ObjectStoragePathTest, GetsAnObjectStorageDevice)
{
    ASSERT_TRUE(Register(S3Brick("10.0.0.1:/bkt")));
    const ObjectStorageCase& row = GetParam();
    const std::shared_ptr<IODevice> device = Registry().CreateIODeviceByPath(row.path, row.asked);
    ASSERT_NE(dynamic_cast<S3SystemIO*>(device.get()), nullptr);
    EXPECT_EQ(device->GetCacheDataType(), row.made);
    // Making any of these devices logs no error from the IODevice module.
    for (const LogRecord& line : Records()) {
        EXPECT_FALSE(line.level == "ERR" && line.module == IODeviceModule) << line.message;
    }
    // Making a device sends nothing.
    EXPECT_EQ(kyx_test_call_count(KYX_TEST_CALL_GET_OBJECT_METADATA) + kyx_test_call_count(KYX_TEST_CALL_GET_OBJECT),
              0u);
}

INSTANTIATE_TEST_SUITE_P(
    Registry, ObjectStoragePathTest,
    ::testing::Values(
        ObjectStorageCase{"registered unit", "10.0.0.1:/bkt/obj", OBJECT_NO_CACHE_DATA, OBJECT_NO_CACHE_DATA},
        ObjectStorageCase{"longer bucket", "10.0.0.1:/bkt01/obj", OBJECT_FILE_DATA, OBJECT_FILE_DATA},
        ObjectStorageCase{"SQLite temporary file", "127.0.0.1:/SQLiteTmpFile.txt", OBJECT_NO_CACHE_DATA,
                          OBJECT_CACHE_DATA},
        ObjectStorageCase{"SQLite temporary file, file data", "127.0.0.1:/SQLiteTmpFile.txt", OBJECT_FILE_DATA,
                          OBJECT_CACHE_DATA}),
    CaseName<ObjectStorageCase>);

// A prefix without ":/" is accepted at registration, but a device cannot be made from it. The
// registry answers an empty pointer and logs the split failure.
TEST_F(IODeviceManagerTest, UnitWithoutSeparatorMakesNoDevice)
{
    ASSERT_TRUE(Register(S3Brick("bucket-only")));
    EXPECT_EQ(Registry().CreateIODeviceByPath("bucket-only/obj", OBJECT_CACHE_DATA), nullptr);
    EXPECT_TRUE(Logged("ERR", "path string split failed. "));
}

TEST_F(IODeviceManagerTest, UnmatchedPathsGetAFileSystemDevice)
{
    // The SQLite temporary file's name must match exactly: one character more or less leaves the
    // path unmatched and gives a file-system device.
    for (const char* path : {"/data/file", "127.0.0.1:/SQLiteTmpFile.txt2", "127.0.0.1:/SQLiteTmpFile.tx"}) {
        EXPECT_NE(dynamic_cast<FileSystemIO*>(Registry().CreateIODeviceByPath(path, OBJECT_CACHE_DATA).get()),
                  nullptr)
            << path;
    }
}

// Registered and unregistered directly, because the test undoes the unit itself. The device, made
// before the unit is removed, still writes the file afterwards.
TEST_F(IODeviceManagerTest, DevicesOutliveTheirUnit)
{
    const std::string file = m_dir / "data.bin";
    ASSERT_TRUE(Registry().RegisterIODevice(FileSystemBrick(m_dir.Path()), ""));
    const std::shared_ptr<IODevice> device = Registry().CreateIODeviceByPath(file, OBJECT_CACHE_DATA);
    Registry().UnregisterIODevice(m_dir.Path());
    ASSERT_FALSE(IsRegistered(m_dir.Path()));

    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(device->Open(file.c_str(), "w", nullptr));
    EXPECT_EQ(device->Write("abc", 1, 3), 3u);
    EXPECT_TRUE(device->Close(FILE_CLOSE_STATUS_FINISH));
    EXPECT_EQ(ReadWholeFile(file), "abc");
}

// The process's file-creation mask for a scope.
class ScopedUmask {
public:
    // umask returns the previous mask, which the destructor puts back. While the object lives the
    // mask is 022, whatever the environment set, so the expected modes are fixed.
    explicit ScopedUmask(mode_t mask) : m_previous(umask(mask)) {}
    ~ScopedUmask()
    {
        umask(m_previous);
    }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    const mode_t m_previous;
};

// Devices made for an owner-only directory, or a path below it, create
// files 0600 and directories 0700 under a 022 umask, whichever unit serves
// them; a path beside it keeps the umask's modes.
struct OwnerOnlyCase {
    const char* label;
    // "ownerX" begins with "owner" character by character but lies beside it. Owner-only matching
    // is by directory, unlike the character match of unit prefixes.
    std::string path;  // below the test directory, where "owner" is owner-only
    // The unit is registered at the test directory itself, so it covers every case path.
    bool unit;         // served by a registered unit, else by the default device
    bool ownerOnly;
};

void PrintTo(const OwnerOnlyCase& row, std::ostream* os)
{
    *os << row.label;
}

class OwnerOnlyTest : public IODeviceManagerTest, public ::testing::WithParamInterface<OwnerOnlyCase> {};

TEST_P(OwnerOnlyTest, DevicesCreateWithTheModesOfThePath)
{
    const OwnerOnlyCase& row = GetParam();
    const ScopedUmask mask(022);
    RecordingCreator creator;
    if (row.unit) {
        // A unit with a recording creator lets the test see the owner_only flag handed to the
        // creator.
        ASSERT_TRUE(Register(UnitInfo(m_dir.Path(), "unit"), creator.Get()));
    }
    // Registered before the device is made; the flag is decided when CreateIODeviceByPath runs and
    // is carried by the device.
    const GuardedOwnerOnlyDirectory ownerOnly(m_dir / "owner");
    const std::string base = m_dir / row.path;
    const std::shared_ptr<IODevice> device = Registry().CreateIODeviceByPath(base, OBJECT_CACHE_DATA);
    ASSERT_NE(device, nullptr);
    if (row.unit) {
        ASSERT_EQ(creator.Calls().size(), 1u);
        EXPECT_EQ(creator.Calls()[0].info.owner_only, row.ownerOnly);
    }
    // Under the 022 mask, ordinary creation gives 0644 for files and 0755 for directories.
    // Owner-only gives 0600 and 0700.
    const mode_t file = row.ownerOnly ? 0600 : 0644;
    const mode_t directory = row.ownerOnly ? 0700 : 0755;

    // Opened with a creating mode: the file, and its missing parents.
    const struct {
        const char* mode;
        const char* name;
    } opens[] = {{"w", "w"}, {"w+", "wplus"}, {"a", "a"}, {"a+", "aplus"}};
    for (const auto& open : opens) {
        const std::string name = base + "/x/" + open.name;
        ASSERT_TRUE(device->Open(name.c_str(), open.mode, nullptr)) << open.mode;
        EXPECT_EQ(device->Write("abc", 1, 3), 3u);
        EXPECT_TRUE(device->Close(FILE_CLOSE_STATUS_FINISH));
        EXPECT_EQ(ModeOf(name), file) << open.mode;
        EXPECT_EQ(ReadWholeFile(name), "abc") << open.mode;
    }
    EXPECT_EQ(ModeOf(base + "/x"), directory);
    // `base` did not exist before the first open, so its mode shows how missing parents are
    // created.
    EXPECT_EQ(ModeOf(base), directory);
    // An existing file keeps its mode, and a mode that creates nothing
    // creates nothing.
    WriteWholeFile(base + "/x/old", "old");
    // The file is made outside the device and set to 0640, so opening it with "w" truncates but
    // must not change the mode: modes apply only on creation.
    ASSERT_EQ(chmod((base + "/x/old").c_str(), 0640), 0);
    ASSERT_TRUE(device->Open((base + "/x/old").c_str(), "w", nullptr));
    EXPECT_TRUE(device->Close(FILE_CLOSE_STATUS_FINISH));
    EXPECT_EQ(ModeOf(base + "/x/old"), 0640u);
    // "r+" does not create: opening a missing file fails and leaves nothing behind.
    EXPECT_FALSE(device->Open((base + "/x/missing").c_str(), "r+", nullptr));
    EXPECT_FALSE(Exists(base + "/x/missing"));
    // Made by name: the directory is the owner's in any case, its missing
    // ancestors as the path's.
    ASSERT_TRUE(device->CreateDirectory((base + "/y/z").c_str()));
    EXPECT_EQ(ModeOf(base + "/y/z"), 0700u);
    EXPECT_EQ(ModeOf(base + "/y"), directory);
}

INSTANTIATE_TEST_SUITE_P(Registry, OwnerOnlyTest,
                         ::testing::Values(OwnerOnlyCase{"the directory", "owner", false, true},
                                           OwnerOnlyCase{"below it", "owner/a", false, true},
                                           OwnerOnlyCase{"below it through a unit", "owner/a", true, true},
                                           OwnerOnlyCase{"beside it", "ownerX", false, false},
                                           OwnerOnlyCase{"beside it through a unit", "ownerX/a", true, false}),
                         CaseName<OwnerOnlyCase>);

// Owner-only registrations are counted like units. Two registrations need two undos, a third undo
// only logs a WARN, and after that new files get ordinary modes again.
TEST_F(IODeviceManagerTest, OwnerOnlyRegistrationsAreCounted)
{
    const ScopedUmask mask(022);
    const std::string directory = m_dir / "owner";
    // The mode of a file that a new device for it creates.
    int files = 0;
    // Each call uses a new file name, so the mode checked is the mode set at creation, not one
    // left on an earlier file.
    const auto created = [&] {
        const std::string file = directory + "/f" + std::to_string(++files);
        const std::shared_ptr<IODevice> device = Registry().CreateIODeviceByPath(file, OBJECT_CACHE_DATA);
        EXPECT_TRUE(device->Open(file.c_str(), "w", nullptr));
        EXPECT_TRUE(device->Close(FILE_CLOSE_STATUS_FINISH));
        return ModeOf(file);
    };
    Registry().RegisterOwnerOnly(directory);
    Registry().RegisterOwnerOnly(directory);
    EXPECT_EQ(created(), 0600u);
    Registry().UnregisterOwnerOnly(directory);
    EXPECT_EQ(created(), 0600u) << "one registration is left";
    Registry().UnregisterOwnerOnly(directory);
    EXPECT_EQ(created(), 0644u);
    Registry().UnregisterOwnerOnly(directory);
    EXPECT_TRUE(Logged("WARN", "owner-only directory not registered: " + directory));
    EXPECT_EQ(created(), 0644u);
}

TEST_F(IODeviceManagerTest, GuardedRegistrationLastsForItsScope)
{
    {
        // The guard registers in its constructor and unregisters in its destructor, so the unit
        // exists only inside this block.
        const GuardedIODeviceManager guard(S3Brick("10.0.0.1:/bkt"), "");
        EXPECT_TRUE(IsRegistered("10.0.0.1:/bkt"));
    }
    EXPECT_FALSE(IsRegistered("10.0.0.1:/bkt"));
    EXPECT_TRUE(Logged("DEBUG", "GuardedIODeviceManager init "));
    EXPECT_TRUE(Logged("DEBUG", "GuardedIODeviceManager released"));
}

TEST_F(IODeviceManagerTest, FailedGuardedRegistrationUnregistersNothing)
{
    // A unit for the same prefix is registered first, with a count of 1.
    ASSERT_TRUE(Register(S3Brick("10.0.0.1:/bkt")));
    {
        BrickData brick = S3Brick("10.0.0.1:/bkt");
        brick.clear_username();
        // Without a user name the guard's registration is refused. Its destructor must not then
        // undo the earlier, unrelated registration of the prefix.
        const GuardedIODeviceManager guard(brick, "");
    }
    EXPECT_TRUE(Logged("ERR", "Failed to register brick instance."));
    EXPECT_TRUE(IsRegistered("10.0.0.1:/bkt"));
}

// Runs `work(i)` on `count` threads released together.
void RunTogether(int count, const std::function<void(int)>& work)
{
    // `ready` and `work` are captured by reference; the joins below keep them alive until every
    // thread has finished.
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            // Each thread counts itself in and spins until all have arrived, so the calls to
            // `work` start at about the same time and compete for the registry's locks.
            ++ready;
            while (ready.load() < count) {
                std::this_thread::yield();
            }
            work(i);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// Registered directly and cleaned up by the test itself. Each thread registers a prefix of its own
// and one shared prefix, so the first object-storage registrations all compete for the one
// initialisation.
TEST_F(IODeviceManagerTest, ConcurrentRegistrationsInitialiseTheClientOnce)
{
    constexpr int kThreads = 8;
    std::atomic<int> registered{0};
    RunTogether(kThreads, [&](int i) {
        const BrickData own = S3Brick("10.0.0." + std::to_string(i + 1) + ":/bkt");
        const BrickData shared = S3Brick("10.0.1.1:/bkt");
        registered += Registry().RegisterIODevice(own, "") ? 1 : 0;
        registered += Registry().RegisterIODevice(shared, "") ? 1 : 0;
    });
    EXPECT_EQ(registered.load(), 2 * kThreads);
    // Eight threads compete, yet initialisation is called exactly once and does not fail.
    EXPECT_EQ(kyx_test_call_count(KYX_TEST_CALL_INITIALIZE), 1u);
    EXPECT_FALSE(Logged("ERR", "kyx_initialize(KYX_INIT_ALL) failed.", "libs3IO"));

    for (int i = 0; i < kThreads; ++i) {
        const std::string own = "10.0.0." + std::to_string(i + 1) + ":/bkt";
        EXPECT_TRUE(IsRegistered(own));
        Registry().UnregisterIODevice(own);
        EXPECT_FALSE(IsRegistered(own));
    }
    // The shared unit was counted once per thread.
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_TRUE(IsRegistered("10.0.1.1:/bkt")) << i;
        Registry().UnregisterIODevice("10.0.1.1:/bkt");
    }
    EXPECT_FALSE(IsRegistered("10.0.1.1:/bkt"));
}

TEST_F(IODeviceManagerTest, FailedClientInitialisationIsNotRetried)
{
    // Makes the client library's initialisation fail. Registration must still succeed, as the
    // threads below expect.
    kyx_test_inject_status(KYX_TEST_CALL_INITIALIZE, 0, 100, KYX_STATUS_InternalError);
    RunTogether(8, [&](int i) {
        EXPECT_TRUE(Registry().RegisterIODevice(S3Brick("10.0.0." + std::to_string(i + 1) + ":/bkt"), ""));
    });
    // The prefixes are recorded after the threads have joined, since pushing onto the vector from
    // eight threads at once would race.
    for (int i = 0; i < 8; ++i) {
        m_registered.push_back("10.0.0." + std::to_string(i + 1) + ":/bkt");
    }
    // A registration after the failure does not retry initialisation: the count of calls and of
    // ERR lines both stay at one.
    ASSERT_TRUE(Register(S3Brick("10.0.1.1:/bkt")));

    EXPECT_EQ(kyx_test_call_count(KYX_TEST_CALL_INITIALIZE), 1u);
    EXPECT_EQ(CountLines(Line("ERR", "kyx_initialize(KYX_INIT_ALL) failed.", "libs3IO")), 1u);
    EXPECT_TRUE(IsRegistered("10.0.1.1:/bkt"));
}

TEST_F(IODeviceManagerTest, NeedInitS3ZeroLeavesTheClientToOthers)
{
    // The setting is written before the first GetInstance call in this process. The registry reads
    // it when it is built, logs the value and leaves initialisation to others.
    WriteConf("txcconf.ini", "[BackupNode]\nNeedInitS3=0\n");
    ASSERT_TRUE(Register(S3Brick("10.0.0.1:/bkt")));
    EXPECT_TRUE(Logged("DEBUG", "IODeviceManager init 0"));
    EXPECT_EQ(kyx_test_call_count(KYX_TEST_CALL_INITIALIZE), 0u);
}

}  // namespace
