/*
 * Table tests for the IPv6 text helpers: each row goes through CheckIsIPv6 or ParseIPv6, and the
 * row's input is streamed into the failure message so that a failing row names itself.
 */
#include "ip_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(IpText, CheckIsIPv6AcceptsTheTextualFormsWholeOnly)
{
    // The rows cover compressed and full forms, an embedded IPv4 part and brackets on both sides.
    // Refusals include a bracket on one side only, a second "::", a zone, too many or too few
    // groups, a five-digit group, an IPv4 number above 255 or with a leading zero, blanks around
    // the text, plain IPv4 and empty text.
    const struct {
        const char* text;
        bool accepted;
    } cases[] = {
        {"::", true},
        {"::1", true},
        {"fe80::1", true},
        {"FE80::A:b", true},
        {"::ffff:1.2.3.4", true},
        {"1:2:3:4:5:6:7:8", true},
        {"1234:abcd:ef01:2345:6789:ABCD:EF01:2345", true},
        {"1:2:3:4:5:6:1.2.3.4", true},
        {"1:2:3:4:5:6::", true},
        {"[::1]", true},
        {"[fe80::1]", true},
        {"[::1", false},
        {"::1]", false},
        {"1::2::3", false},
        {"fe80::1%eth0", false},
        {"1:2:3:4:5:6:7::", false},
        {"1:2:3:4:5:6:7:8::", false},
        {"1:2:3:4:5:6:7", false},
        {"12345::1", false},
        {"::g", false},
        {"::ffff:1.2.3.256", false},
        {"::ffff:01.2.3.4", false},
        {" ::1", false},
        {"::1 ", false},
        {"10.0.0.1", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CheckIsIPv6(c.text), c.accepted) << c.text;
    }
}

TEST(IpText, ParseIPv6AddsOrRemovesBracketsOfAnIPv6AddressOnly)
{
    const struct {
        const char* text;
        bool add;
        const char* result;
    } cases[] = {
        {"::1", true, "[::1]"},
        {"[::1]", true, "[::1]"},
        {"[::1]", false, "::1"},
        {"::1", false, "::1"},
        {"[fe80::1:2]", false, "fe80::1:2"},
        {"10.0.0.1", true, "10.0.0.1"},
        {"10.0.0.1", false, "10.0.0.1"},
        // Not an address: unchanged, brackets and all.
        {"[::1", false, "[::1"},
        {"[::1", true, "[::1"},
        {"[host]", false, "[host]"},
        {"", true, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseIPv6(c.text, c.add), c.result) << c.text << (c.add ? " +" : " -");
    }
}

}  // namespace
