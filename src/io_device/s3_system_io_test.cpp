// The object-storage device where it answers by itself, before any request:
// the host it gives requests, construction, item arithmetic, argument checks
// and the refusal to copy trees. Devices here point at a closed loopback port,
// so a request that slips through fails fast and is counted.
#include "s3_system_io.h"

#include "kyx_test_hooks.h"
#include "s3_test_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Nothing listens there: a request is refused at once.
const char kClosedPrefix[] = "127.0.0.1:1:/bkt";

class S3SystemIOTest : public S3ConfigFixture {
protected:
    void SetUp() override
    {
        S3ConfigFixture::SetUp();
        // Every test of this fixture starts from a configuration with S3RetryTimes=0 and
        // S3RetryTimeout=1, so a request to the closed port is meant to fail once rather than be
        // repeated or waited on, which keeps the request counts below small and exact.
        Configure("[BackupNode]\nS3RetryTimes=0\nS3RetryTimeout=1\n");
        // Clears the hook counters after the configuration is written, so Requests() counts only
        // what the test body sends.
        kyx_test_reset();
    }
    void TearDown() override
    {
        // Clearing again on the way out keeps this test's counts from reaching the next test.
        kyx_test_reset();
        S3ConfigFixture::TearDown();
    }

    // Builds a device description from the given prefix and the fixed credentials "ak" and "sk";
    // every other field keeps the IODeviceInfo default, including the style.
    static IODeviceInfo Unit(const std::string& prefix)
    {
        IODeviceInfo info;
        info.path_prefix = prefix;
        info.user_name = "ak";
        info.password = "sk";
        return info;
    }

    // Looks for the exact message in the IODeviceModule lines, not in the fixture's default
    // Libs3IOModule.
    bool DeviceLogged(const std::string& level, const std::string& message) const
    {
        return Logged(level, message, IODeviceModule);
    }

    // Sums the hook counters of every enumerator from KYX_TEST_CALL_GET_OBJECT up to, but not
    // including, KYX_TEST_CALL_COUNT, so any request kind in that range counts.
    static uint64_t Requests()
    {
        uint64_t count = 0;
        for (int call = KYX_TEST_CALL_GET_OBJECT; call < KYX_TEST_CALL_COUNT; ++call) {
            count += kyx_test_call_count(static_cast<kyx_test_call>(call));
        }
        return count;
    }
};

// One table row: label names the generated test, https picks which configured port applies, host
// is the input and expected the exact output.
struct ConnectUrlCase {
    const char* label;
    bool https;
    std::string host;
    std::string expected;
};

// Prints only the label, so a failing row is reported by its name and not as a dump of the struct.
void PrintTo(const ConnectUrlCase& row, std::ostream* os)
{
    *os << row.label;
}

class FormatConnectUrlTest : public S3SystemIOTest, public ::testing::WithParamInterface<ConnectUrlCase> {};

TEST_P(FormatConnectUrlTest, GivesIPv6AddressesWithoutAPortTheConfiguredOne)
{
    const ConnectUrlCase& row = GetParam();
    EXPECT_EQ(S3SystemIO::FormatConnectUrl(row.https, row.host), row.expected);
    // SetUp's configuration has no [General] section, so the debug line shows the default ports
    // 5080 and 5443.
    EXPECT_TRUE(DeviceLogged("DEBUG", "KYXS3ipv6PortHttp is 5080 ,KYXS3ipv6PortHttps is 5443"));
}

// An IPv6 literal without a port, bracketed or not, comes back bracketed with the scheme's port:
// "fd00::1" under HTTPS gives "[fd00::1]:5443". A bracketed literal that already has a port, IPv4
// addresses, names, "a:b:c", a bracketed name, an unclosed bracket and the empty string all come
// back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Device, FormatConnectUrlTest,
    ::testing::Values(ConnectUrlCase{"bracketed IPv6 under HTTPS", true, "[fd00::1]", "[fd00::1]:5443"},
                      ConnectUrlCase{"bracketed IPv6 under HTTP", false, "[fd00::1]", "[fd00::1]:5080"},
                      ConnectUrlCase{"bracketed loopback", false, "[::1]", "[::1]:5080"},
                      ConnectUrlCase{"bracketed full IPv6", true, "[fd00:1:2:3:4:5:6:7]", "[fd00:1:2:3:4:5:6:7]:5443"},
                      ConnectUrlCase{"bracketed IPv6 with port", true, "[fd00::1]:9000", "[fd00::1]:9000"},
                      ConnectUrlCase{"plain IPv6", true, "fd00::1", "[fd00::1]:5443"},
                      ConnectUrlCase{"plain loopback", false, "::1", "[::1]:5080"},
                      ConnectUrlCase{"IPv6 with IPv4 tail", true, "::ffff:10.0.0.1", "[::ffff:10.0.0.1]:5443"},
                      ConnectUrlCase{"IPv4", true, "10.0.0.1", "10.0.0.1"},
                      ConnectUrlCase{"IPv4 with port", false, "10.0.0.1:9000", "10.0.0.1:9000"},
                      ConnectUrlCase{"name", true, "s3.example.com", "s3.example.com"},
                      ConnectUrlCase{"name with port", true, "s3.example.com:8443", "s3.example.com:8443"},
                      ConnectUrlCase{"colons but no address", true, "a:b:c", "a:b:c"},
                      ConnectUrlCase{"bracketed name", true, "[s3.example.com]", "[s3.example.com]"},
                      ConnectUrlCase{"unclosed bracket", true, "[fd00::1", "[fd00::1"},
                      ConnectUrlCase{"empty", true, "", ""}),
    CaseName<ConnectUrlCase>);

TEST_F(S3SystemIOTest, FormatConnectUrlReadsThePortsAtEveryCall)
{
    // Configure rewrites the file and drops the cached reader, so this call sees 6080 and 6443
    // with no new device made.
    Configure("[General]\nKYXS3ipv6PortHttp=6080\nKYXS3ipv6PortHttps=6443\n");
    EXPECT_EQ(S3SystemIO::FormatConnectUrl(true, "[::1]"), "[::1]:6443");
    EXPECT_EQ(S3SystemIO::FormatConnectUrl(false, "::1"), "[::1]:6080");
    EXPECT_TRUE(DeviceLogged("DEBUG", "KYXS3ipv6PortHttp is 6080 ,KYXS3ipv6PortHttps is 6443"));

    // A port outside 1024 to 65535 is not taken: the default stands.
    Configure("[General]\nKYXS3ipv6PortHttps=443\n");
    // Only the HTTPS key is written here, so only its fallback to 5443 is checked.
    EXPECT_EQ(S3SystemIO::FormatConnectUrl(true, "[::1]"), "[::1]:5443");
}

TEST_F(S3SystemIOTest, PrefixWithoutSeparatorMakesNoDevice)
{
    // None of these prefixes has the host:port:path shape of kClosedPrefix, so each is tried both
    // through CreateInstance, which must give null, and through direct construction, which must
    // throw.
    for (const char* prefix : {"bucket-only", "host/bkt", "host:bkt", ""}) {
        EXPECT_EQ(S3SystemIO::CreateInstance(Unit(prefix), OBJECT_CACHE_DATA), nullptr) << prefix;
        try {
            S3SystemIO device(Unit(prefix), OBJECT_NO_CACHE_DATA);
            // Reached only when the constructor returned normally.
            ADD_FAILURE() << "no exception for " << prefix;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "path string split failed. ");
        }
    }
    // Exactly four ERR lines in the device module, one per prefix, although each prefix went
    // through both ways of making a device.
    EXPECT_EQ(Messages("ERR", IODeviceModule), std::vector<std::string>(4, "path string split failed. "));
    // The constructor's entry trace is logged even though every construction in this test failed.
    EXPECT_TRUE(DeviceLogged("TRACE", "enter S3SystemIO Constructor."));
}

TEST_F(S3SystemIOTest, DeviceKeepsTheAskedObjectType)
{
    // The type passed at creation is the one GetCacheDataType reports, for each of the three
    // types.
    for (const OBJECT_TYPE type : {OBJECT_CACHE_DATA, OBJECT_FILE_DATA, OBJECT_NO_CACHE_DATA}) {
        const std::shared_ptr<IODevice> device = S3SystemIO::CreateInstance(Unit(kClosedPrefix), type);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->GetCacheDataType(), type);
    }
    IODeviceInfo unit = Unit(kClosedPrefix);
    unit.style = KYX_URI_STYLE_VIRTUALHOST;
    EXPECT_NE(S3SystemIO::CreateInstance(unit, OBJECT_CACHE_DATA), nullptr);
    // At least one device made in this test logs its style as 0.
    EXPECT_TRUE(DeviceLogged("TRACE", "The style is 0"));
    // Each shared_ptr leaves scope inside this test, so the destructor's trace must already be in
    // the log.
    EXPECT_TRUE(DeviceLogged("TRACE", "Destructor."));
    // Neither creation nor destruction sends a request.
    EXPECT_EQ(Requests(), 0u);
}

TEST_F(S3SystemIOTest, CleanS3IOPasswdOverwritesEveryByte)
{
    // The explicit length keeps the NUL at index 4 inside the string, so the overwrite must go by
    // size and not stop at the first NUL.
    std::string secret("s3cr\0t key", 10);
    S3SystemIO::cleanS3IOPasswd(secret);
    // All ten bytes become 0xCC and the length stays 10.
    EXPECT_EQ(secret, std::string(10, '\xCC'));

    std::string empty;
    S3SystemIO::cleanS3IOPasswd(empty);
    EXPECT_TRUE(empty.empty());
}

TEST_F(S3SystemIOTest, SecretsNeverReachTheLog)
{
    IODeviceInfo unit = Unit(kClosedPrefix);
    unit.password = "Secret-Key-4711";
    unit.securityToken = "Token-0815";
    // The proxy is disabled, yet its password must stay out of the log as well.
    unit.HttpProxyInfo.Enable = false;
    unit.HttpProxyInfo.UserPassword = "Proxy-Pass-42";
    {
        const std::shared_ptr<IODevice> device = S3SystemIO::CreateInstance(unit, OBJECT_NO_CACHE_DATA);
        ASSERT_NE(device, nullptr);
        uint64_t capacity = 0;
        uint64_t free = 0;
        // Both calls target the closed port and fail; they are the ones that send requests, so the
        // failure paths that log run.
        EXPECT_FALSE(device->GetSpaceInfo("127.0.0.1:1:/bkt/x", capacity, free));
        uintmax_t size = 0;
        EXPECT_FALSE(device->FileSize("127.0.0.1:1:/bkt/x", size));
    }
    // Proves requests really went out, so the search below does not pass on a log that never saw a
    // failure.
    EXPECT_GT(Requests(), 0u);
    const std::string log = LogText();
    for (const char* secret : {"Secret-Key-4711", "Token-0815", "Proxy-Pass-42"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

struct ItemCase {
    const char* label;
    size_t size;
    size_t count;
};

void PrintTo(const ItemCase& row, std::ostream* os)
{
    *os << row.label;
}

class ItemArithmeticTest : public S3SystemIOTest, public ::testing::WithParamInterface<ItemCase> {};

// With the direct buffer every write and read is a request: none may go out
// when the byte count is 0 or cannot be formed.
TEST_P(ItemArithmeticTest, MovesNothingWithoutARequest)
{
    // OBJECT_NO_CACHE_DATA gives the direct buffer, where each Write and Read would be a request.
    const ItemCase& row = GetParam();
    const std::shared_ptr<IODevice> device = S3SystemIO::CreateInstance(Unit(kClosedPrefix), OBJECT_NO_CACHE_DATA);
    ASSERT_NE(device, nullptr);
    std::vector<char> data(64, 'x');

    // Opening sends no request either; the final count of 0 covers both opens and both closes.
    ASSERT_TRUE(device->Open("127.0.0.1:1:/bkt/w", "w", nullptr));
    EXPECT_EQ(device->Write(data.data(), row.size, row.count), 0u);
    EXPECT_TRUE(device->Close(FILE_CLOSE_STATUS_FINISH));
    ASSERT_TRUE(device->Open("127.0.0.1:1:/bkt/t", "t", nullptr));
    EXPECT_EQ(device->Read(data.data(), row.size, row.count), 0u);
    EXPECT_TRUE(device->Close(FILE_CLOSE_STATUS_FINISH));
    EXPECT_EQ(Requests(), 0u);
}

// The largest size_t; the cases below assume it is 64 bits wide.
constexpr size_t kMax = std::numeric_limits<size_t>::max();

// With a 64-bit size_t, 8 times 2^61 and 2 times (kMax/2+1) both wrap to 0, while kMax times 2
// wraps to kMax-1. That nonzero result means the overflow must be caught before multiplying and
// not by testing the product for 0. The last two rows give a true product of 0.
INSTANTIATE_TEST_SUITE_P(Device, ItemArithmeticTest,
                         ::testing::Values(ItemCase{"product 2 to the 64", 8, size_t{1} << 61},
                                           ItemCase{"product just over", 2, kMax / 2 + 1},
                                           ItemCase{"largest size twice", kMax, 2},
                                           ItemCase{"size 0", 0, 5}, ItemCase{"count 0", 5, 0}),
                         CaseName<ItemCase>);

TEST_F(S3SystemIOTest, ReadNoCacheChecksItsArgumentsFirst)
{
    const std::shared_ptr<IODevice> device = S3SystemIO::CreateInstance(Unit(kClosedPrefix), OBJECT_NO_CACHE_DATA);
    ASSERT_NE(device, nullptr);
    char buffer[16];
    size_t bytesRead = 99;
    // A null file name fails before anything else and still sets bytesRead from 99 to 0.
    EXPECT_FALSE(device->ReadNoCache(nullptr, "", 0, buffer, sizeof(buffer), bytesRead));
    EXPECT_EQ(bytesRead, 0u);
    bytesRead = 99;
    // A zero buffer length also sets bytesRead to 0.
    EXPECT_FALSE(device->ReadNoCache("127.0.0.1:1:/bkt/x", "", 0, buffer, 0, bytesRead));
    EXPECT_EQ(bytesRead, 0u);
    // bytesRead is not reset to 99 here, so for a null buffer only the false result and the log
    // line are checked.
    EXPECT_FALSE(device->ReadNoCache("127.0.0.1:1:/bkt/x", "", 0, nullptr, sizeof(buffer), bytesRead));
    EXPECT_EQ(Requests(), 0u);
    // The three ERR lines appear in call order, one per refused call.
    EXPECT_EQ(Messages("ERR", IODeviceModule),
              (std::vector<std::string>{"File name is null.", "Buffer len is 0.", "Buffer is null."}));

    // Once the arguments are valid, the read goes out as exactly one GET_OBJECT, which fails on
    // the closed port.
    EXPECT_FALSE(device->ReadNoCache("127.0.0.1:1:/bkt/x", "", 7, buffer, sizeof(buffer), bytesRead));
    EXPECT_EQ(kyx_test_call_count(KYX_TEST_CALL_GET_OBJECT), 1u);
    // The expected text is the exact logged string, with the file name and "offset" run together.
    EXPECT_TRUE(DeviceLogged("DEBUG", "fileName:127.0.0.1:1:/bkt/xoffset: 7, buffer length: 16"));
}

TEST_F(S3SystemIOTest, CopyDirectoryIsRefused)
{
    const std::shared_ptr<IODevice> device = S3SystemIO::CreateInstance(Unit(kClosedPrefix), OBJECT_CACHE_DATA);
    ASSERT_NE(device, nullptr);
    // Refused both for well-formed paths and for nulls; each refusal logs one ERR line and sends
    // no request.
    EXPECT_FALSE(device->CopyDirectory("127.0.0.1:1:/bkt/a", "127.0.0.1:1:/bkt/b"));
    EXPECT_FALSE(device->CopyDirectory(nullptr, nullptr));
    EXPECT_EQ(Messages("ERR", IODeviceModule), std::vector<std::string>(2, "Unable to support CopyDirectory "));
    EXPECT_EQ(Requests(), 0u);
}

}  // namespace
