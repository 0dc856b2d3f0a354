/*
 * Pins WipeSensitiveDataForLog's exact output: one input per mask rule, the backslash removal that
 * runs before the rules, and inputs that no rule fits.
 */
#include "sensitive_info.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WipeSensitiveDataForLog, OneCasePerRule)
{
    // rule only labels the row in failure messages; text is the input and masked is the full
    // expected output.
    const struct {
        int rule;
        const char* text;
        const char* masked;
    } cases[] = {
        {1, R"({PassWord: "abc", n: 1})", R"({PS: "***", n: 1})"},
        {2, R"(passwd: "abc")", R"(PS: "***")"},
        {3, R"({"passwd":"abc"})", R"({"PS: "***"})"},
        {4, R"({"password":"abc"})", R"({"PS": "***"})"},
        {5, R"(certs: "abc")", R"(Certs: "***")"},
        {6, R"({"certs":["a","b","c"]})", R"({"Certs": ["***"]})"},
        {7, R"(x upsessionid: "abcdefghij" y)", R"(x  y)"},
        {8, R"({"heartbeatdata" : "xyz"})", R"({"HeartBeatData" : "******"})"},
        {9, R"({Dek: "k1"})", R"({DEK": "***"})"},
        {10, R"({"dEk":"k1"})", R"({"DEK": "***"})"},
        {11, R"({"backupstoragepasswd" : "p"})", R"({"BackupStoragePasswd": "***"})"},
        {12, R"({"userpassword" : "p"})", R"({"UserPassword: "***"})"},
        {13, R"({"backupstoragecerts" : "c"})", R"({"BackupStorageCerts: "***"})"},
        {14, R"({"BackupStorageCerts" : [ "a", "b"]})", R"({"BackupStorageCerts: [***]})"},
        {15, R"({"certs" : [ "a"]})", R"({"Certs: [***]})"},
        {16, R"({"password" : "p"})", R"({"password: "***"})"},
        {17, R"({m_brickPassword": "secret"})", R"({m_BrickPassword":"***"})"},
        {18, R"({m_envpath_PASSWORD": "secret"})", R"({m_EnvPath_password":"***"})"},
        {19, R"(pwd: "p")", R"(PWD": "***")"},
        {20, R"({"Pwd":"p"})", R"({"PWD": "***"})"},
        {21, R"(vk: "v")", R"(VK": "***")"},
        {22, R"({"vK":"v"})", R"({"VK": "***"})"},
        {23, R"(cert: "c")", R"(Cert": "***")"},
        {24, R"({"CERT":"c"})", R"({"Cert": "***"})"},
    };
    // Every rule runs on each input; each row is built so that only its own rule matches.
    for (const auto& c : cases) {
        EXPECT_EQ(WipeSensitiveDataForLog(c.text), c.masked) << "rule " << c.rule;
    }
}

TEST(WipeSensitiveDataForLog, BackslashesGoFirst)
{
    // Escaped JSON: without its backslashes a key dek in any case is masked.
    EXPECT_EQ(WipeSensitiveDataForLog(R"({\"DeK\":\"k\", \"n\":1})"), R"({"DEK": "***", "n":1})");
    // Every backslash goes, single or doubled: a\b\\c becomes abc.
    EXPECT_EQ(WipeSensitiveDataForLog(R"(a\b\\c, "name": "x")"), R"(abc, "name": "x")");
    EXPECT_EQ(WipeSensitiveDataForLog(""), "");
}

TEST(WipeSensitiveDataForLog, ValuesThatDoNotFitAPatternStay)
{
    // Too short for the session-id rule, no quotes, a blank too many.
    EXPECT_EQ(WipeSensitiveDataForLog(R"(upsessionid: "abc")"), R"(upsessionid: "abc")");
    // key=value with no quotes matches none of the quoted patterns.
    EXPECT_EQ(WipeSensitiveDataForLog("password=abc"), "password=abc");
    // Two blanks after the colon, where the patterns allow exactly one.
    EXPECT_EQ(WipeSensitiveDataForLog(R"(dek:  "k")"), R"(dek:  "k")");
}

}  // namespace
