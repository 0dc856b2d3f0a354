/*
 * Table-driven tests of the address checks, run in LogFixture so that the log records each call
 * leaves can be inspected. The checks that log nothing must leave no records, accepted or not. For
 * CheckURL and FormatUrl, each case's records are compared with the expected ERR line from
 * address_check.cpp, or with none when the case is accepted or rewritten. NewRecords is read after
 * every case.
 */
#include "address_check.h"

#include "test_log_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The file name and level code that each expected log line is matched with; kErr goes with the
// "ERR" level.
const char kFile[] = "address_check.cpp";
const char kErr[] = "0x00000004";

class AddressCheckTest : public LogFixture {};

// 9999, 59999, 64999, 65499, 65529 and 65535 are the highest values of the port pattern's
// alternatives. 10000 is the lowest of the second alternative, and 65536, 65540 and 66000 fall
// between or above them. Signs, spaces and leading zeros are refused.
TEST_F(AddressCheckTest, CheckPortAcceptsOneTo65535WithoutLeadingZero)
{
    const struct {
        const char* port;
        bool accepted;
    } cases[] = {
        {"1", true},     {"9", true},      {"80", true},    {"8088", true},  {"9999", true},
        {"10000", true}, {"59999", true},  {"64999", true}, {"65499", true}, {"65529", true},
        {"65535", true}, {"0", false},     {"080", false},  {"65536", false}, {"65540", false},
        {"66000", false}, {"99999", false}, {"100000", false}, {"+1", false},  {"-1", false},
        {"", false},     {" 80", false},   {"80 ", false},  {"8a", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CheckPort(c.port), c.accepted) << c.port;
    }
    // None of these calls logs, whether it accepts or refuses.
    EXPECT_TRUE(NewRecords().empty());
}

// The IPv4 rows cover the bounds of each octet, leading zeros and the number of parts. The IPv6
// rows record what CheckIsIPv6 accepts: a bracketed address passes, while a half-bracketed one, a
// zone suffix, a second "::" or too many groups does not.
TEST_F(AddressCheckTest, CheckIsIPv6OrIPv4AcceptsWholeAddressesOfEitherFamily)
{
    const struct {
        const char* ip;
        bool accepted;
    } cases[] = {
        {"0.0.0.0", true},
        {"255.255.255.255", true},
        {"10.0.0.1", true},
        {"199.249.200.9", true},
        {"01.2.3.4", false},
        {"256.1.1.1", false},
        {"1.2.3", false},
        {"1.2.3.4.5", false},
        {"1.2.3.4 ", false},
        {"::", true},
        {"::1", true},
        {"fe80::1", true},
        {"::ffff:1.2.3.4", true},
        {"1:2:3:4:5:6:7:8", true},
        {"abcd:EF01:2345:6789:aBcD:ef01:2345:6789", true},
        {"[::1]", true},
        {"[::1", false},
        {"1::2::3", false},
        {"fe80::1%eth0", false},
        {"1:2:3:4:5:6:7::", false},
        {"localhost", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CheckIsIPv6OrIPv4(c.ip), c.accepted) << c.ip;
    }
    EXPECT_TRUE(NewRecords().empty());
}

TEST_F(AddressCheckTest, CheckURLWantsSchemeAddressAndPort)
{
    // "http://" + a host of 1.2.3.4 + ":80" + a path, 1024 characters in all.
    const std::string head = "http://1.2.3.4:80/";
    // url1024 is exactly MAX_URL_LENGTH long, so it passes, and one more character fails on length
    // before anything else is checked.
    const std::string url1024 = head + std::string(1024 - head.size(), 'p');
    const struct {
        std::string url;
        bool accepted;
        std::string message;
    } cases[] = {
        {"http://10.0.0.1:8088", true, ""},
        {"https://10.0.0.1:443/api/v1?x=1:2", true, ""},
        {"http://[::1]:80/", true, ""},
        // The last ':' of an unbracketed IPv6 host separates the port.
        {"http://fe80::1:8088", true, ""},
        {url1024, true, ""},
        {url1024 + "p", false, "The url is too long."},
        {"10.0.0.1:80", false, "Can not find :// in url."},
        {"HTTP://10.0.0.1:80", false, "The protocol(HTTP) in url."},
        {"ftp://10.0.0.1:21", false, "The protocol(ftp) in url."},
        {"http://10.0.0.1/x:80", false, "Can not find port in url."},
        {"http://example.com:80", false, "The ip(example.com) is invalid."},
        {"http://10.0.0.1:", false, "The port() is invalid."},
        {"http://10.0.0.1:0", false, "The port(0) is invalid."},
        {"http://10.0.0.1:65536/", false, "The port(65536) is invalid."},
    };
    for (const auto& c : cases) {
        // The trace is cut to 60 characters so that the 1024-character URLs stay readable in
        // failure output.
        SCOPED_TRACE(c.url.substr(0, 60));
        EXPECT_EQ(CheckURL(c.url), c.accepted);
        std::vector<ExpectedLine> lines;
        if (!c.message.empty()) {
            lines.push_back({kErr, "ERR", c.message});
        }
        // Every case's log is checked, so an accepted URL must leave no line at all.
        EXPECT_TRUE(LinesAre(NewRecords(), lines, kFile));
    }
}

// GetIPFromURL checks nothing. These rows pin down that a hostname passes through, and that
// without a port the last ':' still cuts: "[::1]" becomes "[:".
TEST_F(AddressCheckTest, GetIPFromURLGivesTheBareHost)
{
    const struct {
        const char* url;
        const char* host;
    } cases[] = {
        {"http://[fe80::1]:8088/api", "fe80::1"},
        {"https://[fe80::1]:8088", "fe80::1"},
        {"http://10.0.0.1:80/a:b", "10.0.0.1"},
        {"10.0.0.1", "10.0.0.1"},
        {"10.0.0.1:80", "10.0.0.1"},
        {"http://example.com/x", "example.com"},
        // Without a port the last ':' still counts as the port separator.
        {"http://fe80::1/x", "fe80:"},
        {"http://[::1]/x", "[:"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetIPFromURL(c.url), c.host) << c.url;
    }
    EXPECT_TRUE(NewRecords().empty());
}

// The rows cover bracketing, already-bracketed and IPv4 hosts left alone, an ignored scheme, and
// each early return with its logged reason.
TEST_F(AddressCheckTest, FormatUrlBracketsAnUnbracketedIPv6Host)
{
    const struct {
        const char* url;
        const char* result;
        const char* message;
    } cases[] = {
        {"http://fe80::1:8088/api", "http://[fe80::1]:8088/api", ""},
        {"https://::1:443/a/b:c", "https://[::1]:443/a/b:c", ""},
        {"http://[fe80::1]:8088/api", "http://[fe80::1]:8088/api", ""},
        {"http://10.0.0.1:8088/api", "http://10.0.0.1:8088/api", ""},
        // The scheme is not looked at.
        {"xyz://fe80::1:8088/", "xyz://[fe80::1]:8088/", ""},
        {"http://fe80::1:8088", "http://fe80::1:8088", "Can not find uri in url."},
        {"fe80::1:8088/api", "fe80::1:8088/api", "url without http or https"},
        {"http://10.0.0.1/api", "http://10.0.0.1/api", "Can not find port in url."},
        {"http://example.com:80/", "http://example.com:80/", "The ip(example.com) is invalid."},
        {"http://fe80::1:99999/x", "http://fe80::1:99999/x", "The port(99999) is invalid."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(FormatUrl(c.url), c.result);
        std::vector<ExpectedLine> lines;
        // An empty message means the case must log nothing.
        if (*c.message != '\0') {
            lines.push_back({kErr, "ERR", c.message});
        }
        EXPECT_TRUE(LinesAre(NewRecords(), lines, kFile));
    }
}

}  // namespace
