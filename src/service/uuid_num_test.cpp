/*
 * Checks that a new UUID is appended as 32 upper-case hex digits after whatever the string held,
 * that its version and variant digits are set, that one DEBUG line is logged, and that 1000 calls
 * give no repeat.
 */
#include "uuid_num.h"

#include "test_log_fixture.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace {

class UuidNumTest : public LogFixture {};

TEST_F(UuidNumTest, GetUuidNumberAppends32UpperCaseHexDigits)
{
    std::string text;
    ASSERT_EQ(CUuidNum::GetUuidNumber(text), 0);
    ASSERT_TRUE(std::regex_match(text, std::regex("[0-9A-F]{32}"))) << text;
    // A random UUID in libuuid's byte order: version 4 in the high nibble of
    // byte 6, the variant 10xx in the high bits of byte 8.
    EXPECT_EQ(text[12], '4') << text;
    EXPECT_NE(std::string("89AB").find(text[16]), std::string::npos) << text;
    EXPECT_TRUE(LinesAre(NewRecords(), {{"0x00001535", "DEBUG", "FormatUuid succ, uuid is " + text}}, "uuid_num.cpp"));
}

TEST_F(UuidNumTest, WhatTheStringHeldStaysInFront)
{
    std::string text = "prefix-";
    ASSERT_EQ(CUuidNum::GetUuidNumber(text), 0);
    ASSERT_TRUE(std::regex_match(text, std::regex("prefix-[0-9A-F]{32}"))) << text;
    EXPECT_TRUE(LinesAre(NewRecords(), {{"0x00001535", "DEBUG", "FormatUuid succ, uuid is " + text}}, "uuid_num.cpp"));
}

TEST_F(UuidNumTest, EveryCallGivesANewUuid)
{
    std::set<std::string> seen;
    // A duplicate within 1000 calls fails the insert and names the repeated text.
    for (int i = 0; i < 1000; ++i) {
        std::string text;
        ASSERT_EQ(CUuidNum::GetUuidNumber(text), 0);
        EXPECT_TRUE(seen.insert(text).second) << text;
    }
}

}  // namespace
