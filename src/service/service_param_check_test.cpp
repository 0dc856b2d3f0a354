/*
 * Table-driven tests of the parameter checks. Each case calls one check, compares its return
 * value, and then compares the lines newly logged through NewRecords with the expected ones,
 * including the source file and the request-id field. The tables pin down edge cases: bounds of -1
 * as "no bound", prefixes and suffixes longer than the value, numbers beyond 32 bits, out-of-range
 * IPv4 parts, and the order in which CheckPathString's tests refuse a path.
 */
#include "service_param_check.h"

#include "test_log_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The source file that every expected line must name.
const char kParamCheckFile[] = "service_param_check.cpp";
// The request-id field of these lines: the level number, or the fixed error
// code of the two lines after the prefix test of CheckPathString.
const char kInfo[] = "0x00000002";
const char kParamCheckErr[] = "0x00000004";
const char kErrCode[] = "0x00001537";

class ParamCheckTest : public LogFixture {};

struct StringCase {
    std::string value;
    int lenBeg;
    int lenEnd;
    std::string include;
    std::string exclude;
    int result;
    std::vector<ExpectedLine> lines;
};

TEST_F(ParamCheckTest, CheckParamStringTestsLengthThenEachCharacter)
{
    // "a b;c%s" is passed as an argument to the format, not as the format itself, so its "%s"
    // appears in the line literally. In "ab" with include "abc" and exclude "b", 'a' passes and
    // 'b' is refused as excluded. "x/y z" holds none of ";|&", and an empty include set allows
    // every character.
    const StringCase cases[] = {
        // -1 and -1: no length test, said at INFO; every value passes.
        {"", -1, -1, "", "", 0, {{kInfo, "INFO", "This string() has no length restrictions."}}},
        {"a b;c%s", -1, -1, "", "", 0, {{kInfo, "INFO", "This string(a b;c%s) has no length restrictions."}}},
        {"abca", 1, 8, "abc", "", 0, {}},
        {"abd", 1, 8, "abc", "", -1, {{kParamCheckErr, "ERR", "Char d is not in include string(abc)."}}},
        {"", 1, 8, "abc", "", -1, {{kParamCheckErr, "ERR", "The len of string() is not between 1 and 8."}}},
        {"abcabcab", 1, 8, "abc", "", 0, {}},
        {"abcabcabc", 1, 8, "abc", "", -1, {{kParamCheckErr, "ERR", "The len of string(abcabcabc) is not between 1 and 8."}}},
        // Exclusion wins over inclusion.
        {"ab", 1, 8, "abc", "b", -1, {{kParamCheckErr, "ERR", "The string(ab) have exclude char b."}}},
        {"a;b", 0, 8, "", ";", -1, {{kParamCheckErr, "ERR", "The string(a;b) have exclude char ;."}}},
        {"x/y z", 0, 8, "", ";|&", 0, {}},
        // A single negative bound sets no limit on its side.
        {std::string(5000, 'a'), 0, -1, "", "", 0, {}},
        {"", -5, 3, "", "", 0, {}},
        {"abcd", -5, 3, "", "", -1, {{kParamCheckErr, "ERR", "The len of string(abcd) is not between -5 and 3."}}},
    };
    for (const StringCase& c : cases) {
        // Cut to 40 characters so that the 5000-character value does not flood the failure output.
        SCOPED_TRACE(c.value.substr(0, 40));
        EXPECT_EQ(CheckParamString(c.value, c.lenBeg, c.lenEnd, c.include, c.exclude), c.result);
        EXPECT_TRUE(LinesAre(NewRecords(), c.lines, kParamCheckFile));
    }
}

struct AffixCase {
    std::string value;
    int lenBeg;
    int lenEnd;
    std::string affix;
    int result;
    std::vector<ExpectedLine> lines;
};

TEST_F(ParamCheckTest, PrefixFormWantsTheWholePrefix)
{
    // "/op" is shorter than "/opt" and is refused. An empty prefix accepts anything. "/opt/abc" (8
    // > 5) gets only the length line, because length is tested first.
    const AffixCase cases[] = {
        {"/opt/a", 0, 100, "/opt", 0, {}},
        {"/opt", 0, 100, "/opt", 0, {}},
        {"/tmp", 0, 100, "/opt", -1, {{kParamCheckErr, "ERR", "String(/tmp) is not begin with /opt."}}},
        {"/op", 0, 100, "/opt", -1, {{kParamCheckErr, "ERR", "String(/op) is not begin with /opt."}}},
        {"anything", 0, 100, "", 0, {}},
        {"/opt/abc", 0, 5, "/opt", -1, {{kParamCheckErr, "ERR", "The len of string(/opt/abc) is not between 0 and 5."}}},
    };
    for (const AffixCase& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(CheckParamString(c.value, c.lenBeg, c.lenEnd, c.affix), c.result);
        EXPECT_TRUE(LinesAre(NewRecords(), c.lines, kParamCheckFile));
    }
}

TEST_F(ParamCheckTest, CheckParamStringEndWantsTheWholeSuffix)
{
    // "a.log.gz" contains ".log" but does not end with it. An empty suffix on an empty value
    // passes, while bound 1 refuses that value by length.
    const AffixCase cases[] = {
        {"a.log", 0, 100, ".log", 0, {}},
        {".log", 0, 100, ".log", 0, {}},
        {"log", 0, 100, ".log", -1, {{kParamCheckErr, "ERR", "String(log) is not end with .log."}}},
        {"a.log.gz", 0, 100, ".log", -1, {{kParamCheckErr, "ERR", "String(a.log.gz) is not end with .log."}}},
        {"", 0, 100, "", 0, {}},
        {"", 1, 100, "", -1, {{kParamCheckErr, "ERR", "The len of string() is not between 1 and 100."}}},
    };
    for (const AffixCase& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(CheckParamStringEnd(c.value, c.lenBeg, c.lenEnd, c.affix), c.result);
        EXPECT_TRUE(LinesAre(NewRecords(), c.lines, kParamCheckFile));
    }
}

TEST_F(ParamCheckTest, IntegerChecksTreatMinusOneAsNoBound)
{
    // {-5, -1, 10} passes because -1 lifts the lower bound. {-3, -10, -2} uses ordinary negative
    // bounds. {-1, -1, -1, {-1}} is refused only by the exclusion.
    const struct {
        int value;
        int beg;
        int end;
        std::vector<int> exclude;
        int result;
        std::string message;
    } cases[] = {
        {5, -1, -1, {}, 0, ""},
        {5, 1, 10, {3, 5}, -1, "Check failed, 5 = 5."},
        {5, 1, 10, {3, 4}, 0, ""},
        {0, 1, 10, {}, -1, "Check failed, 0 < 1."},
        {1, 1, 10, {}, 0, ""},
        {10, 1, 10, {}, 0, ""},
        {11, 1, 10, {}, -1, "Check failed, 11 > 10."},
        {-5, -1, 10, {}, 0, ""},
        {-3, -10, -2, {}, 0, ""},
        {-11, -10, -2, {}, -1, "Check failed, -11 < -10."},
        {-1, -1, -1, {-1}, -1, "Check failed, -1 = -1."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(CheckParamInteger32(c.value, c.beg, c.end, c.exclude), c.result);
        std::vector<ExpectedLine> lines;
        if (!c.message.empty()) {
            lines.push_back({kParamCheckErr, "ERR", c.message});
        }
        EXPECT_TRUE(LinesAre(NewRecords(), lines, kParamCheckFile));
    }
}

TEST_F(ParamCheckTest, Integer64ChecksPrintNumbersBeyond32BitsInFull)
{
    // 5000000000 does not fit in 32 bits; the expected lines show it printed in full.
    const long long big = 5000000000LL;
    EXPECT_EQ(CheckParamInteger64(big, 1, 4294967296LL, {}), -1);
    EXPECT_EQ(CheckParamInteger64(-big, -4000000000LL, -1, {}), -1);
    EXPECT_EQ(CheckParamInteger64(big, -1, -1, {7, big}), -1);
    // 5000000000 >= 4294967296, and only big + 1 is excluded, so this call passes and logs
    // nothing, leaving three lines in all.
    EXPECT_EQ(CheckParamInteger64(big, 4294967296LL, -1, {big + 1}), 0);
    EXPECT_TRUE(LinesAre(NewRecords(),
                         {{kParamCheckErr, "ERR", "Check failed, 5000000000 > 4294967296."},
                          {kParamCheckErr, "ERR", "Check failed, -5000000000 < -4000000000."},
                          {kParamCheckErr, "ERR", "Check failed, 5000000000 = 5000000000."}},
                         kParamCheckFile));
}

TEST_F(ParamCheckTest, CheckParamStringIsIPWantsFourNumbersInRange)
{
    // The first number must be 1 to 233 and the others 0 to 255; "-4294967295" falls below 1
    // without wrapping into range.
    const struct {
        const char* value;
        int result;
    } cases[] = {
        {"1.0.0.0", 0},
        {"233.255.255.255", 0},
        {"234.0.0.1", -1},
        {"0.1.2.3", -1},
        {"1.2.3", -1},
        {"1.2.3.256", -1},
        {"1.2.-1.4", -1},
        {"1.2.3.4abc", 0},  // text after the fourth number is not examined
        // Numbers beyond the int range do not wrap into range.
        {"4294967297.0.0.1", -1},
        {"1.2.3.4294967300", -1},
        {"1.18446744073709551617.3.4", -1},
        {"-4294967295.2.3.4", -1},
        {"a.b.c.d", -1},
        {"", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(CheckParamStringIsIP(c.value), c.result);
        std::vector<ExpectedLine> lines;
        if (c.result != 0) {
            lines.push_back({kParamCheckErr, "ERR", std::string("The string(") + c.value + ") is not ip."});
        }
        EXPECT_TRUE(LinesAre(NewRecords(), lines, kParamCheckFile));
    }
}

TEST_F(ParamCheckTest, CheckPathStringRefusesPathsOf4096CharactersOrMore)
{
    // "/" plus 4094 characters makes 4095, the longest accepted path; one more character makes
    // 4096.
    const std::string path4095 = "/" + std::string(4094, 'p');
    const std::string path4096 = path4095 + "q";
    EXPECT_EQ(CheckPathString(path4095), 0);
    EXPECT_EQ(CheckPathString(path4096), -1);
    EXPECT_EQ(CheckPathString(path4096, "/"), -1);
    const ExpectedLine tooLong = {kParamCheckErr, "ERR", "The path string(" + path4096 + ") len is not less than 4096."};
    // One line from each refused call; the prefixed call stops after the length test, so it writes
    // no prefix or file-name line.
    EXPECT_TRUE(LinesAre(NewRecords(), {tooLong, tooLong}, kParamCheckFile));
}

TEST_F(ParamCheckTest, CheckPathStringWithPrefixChecksTheFileName)
{
    // The outer line that follows an inner file-name refusal, carrying the fixed error code
    // instead of the level number.
    const std::string callFailed = "Call CheckParamString(strFileName, 1, 254, strInclude, strExclude) failed, ret -1.";
    const std::string name254(254, 'n');
    const std::string name255(255, 'n');
    const struct {
        std::string path;
        std::string prefix;
        int result;
        std::vector<ExpectedLine> lines;
    } cases[] = {
        {"/dir/f", "/", 0, {}},
        {"/dir/" + name254, "/dir", 0, {}},
        {"/dir/",
         "/",
         -1,
         {{kParamCheckErr, "ERR", "The len of string() is not between 1 and 254."}, {kErrCode, "ERR", callFailed}}},
        {"/dir/" + name255,
         "/",
         -1,
         {{kParamCheckErr, "ERR", "The len of string(" + name255 + ") is not between 1 and 254."},
          {kErrCode, "ERR", callFailed}}},
        {"/tmp/x", "/opt", -1, {{kParamCheckErr, "ERR", "String(/tmp/x) is not begin with /opt."}}},
        {"relative", "", -1, {{kErrCode, "ERR", "The string relative does not contain / character."}}},
        // The prefix holds only for a path that cannot climb out from under it.
        {"/opt/../etc/passwd", "/opt", -1, {{kParamCheckErr, "ERR", "The path string(/opt/../etc/passwd) has a .. component."}}},
        {"/opt/a/..", "/opt", -1, {{kParamCheckErr, "ERR", "The path string(/opt/a/..) has a .. component."}}},
        {"../f", "", -1, {{kParamCheckErr, "ERR", "The path string(../f) has a .. component."}}},
        {"/opt/a..b/...", "/opt", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 40));
        EXPECT_EQ(CheckPathString(c.path, c.prefix), c.result);
        EXPECT_TRUE(LinesAre(NewRecords(), c.lines, kParamCheckFile));
    }
}

}  // namespace
