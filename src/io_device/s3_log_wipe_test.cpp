/*
 * Table-driven test of S3Base::WipeSensitiveDataForLog. Each row pairs an input with the exact
 * text expected back. The one test runs once per row, and CaseName names each run by the row's
 * label. The rows show that a matched key is rewritten to the rule's own spelling, not only its
 * value masked. They also show that every backslash is dropped, even outside any match.
 */
#include "s3_base.h"
#include "test_case_name.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct WipeCase {
    const char* label;
    std::string input;
    std::string output;
};

// gtest finds this overload by argument lookup, so a failing row is printed by its label rather
// than by its bytes.
void PrintTo(const WipeCase& row, std::ostream* os)
{
    *os << row.label;
}

const WipeCase kWipeCases[] = {
    // One row per pattern, in the order they apply.
    {"Password", R"({Password: "s3cr3t", user: "u"})", R"({PS: "***", user: "u"})"},
    {"Passwd", R"(passwd: "s3cr3t")", R"(PS: "***")"},
    {"CertsValue", R"(certs: "-----BEGIN-----")", R"(Certs: "***")"},
    {"CertsList", R"({"Certs":["a","b","c"]})", R"({"Certs": ["***"]})"},
    {"BackupStoragePasswd", R"({"BACKUPSTORAGEPASSWD":"pw"})", R"({"BackupStoragePasswd":"***"})"},
    {"UserPassword", R"({"UserPassword" : "pw"})", R"({"UserPassword: "***"})"},
    {"BackupStorageCertsValue", R"("backupStorageCerts" : "pem")", R"("BackupStorageCerts: "***")"},
    {"BackupStorageCertsList", R"("BackupStorageCerts":[ "a", "b"])", R"("BackupStorageCerts: [***])"},
    {"CertsSpacedList", R"("Certs" : [ "a", "b"])", R"("Certs: [***])"},
    {"PasswordQuotedKey", R"({"password" : "pw", "n": 1})", R"({"password: "***", "n": 1})"},
    // Around the patterns.
    {"EscapedQuotes", R"(Password: \"x\")", R"(PS: "***")"},
    {"AnyLetterCase", R"(pAsSwOrD: "x")", R"(PS: "***")"},
    {"EmptyValue", R"(Password: "")", R"(PS: "***")"},
    {"EveryMatch", R"(Password: "a" and Passwd: "b")", R"(PS: "***" and PS: "***")"},
    {"BackslashesGoEverywhere", R"(C:\dir\file)", R"(C:dirfile)"},
    {"NothingSensitive", R"({"name": "disk", "Password": 3})", R"({"name": "disk", "Password": 3})"},
    {"Empty", "", ""},
};

// Empty fixture that only binds the row type to the parameterised test.
class WipeTable : public ::testing::TestWithParam<WipeCase> {};

TEST_P(WipeTable, MasksForTheLog)
{
    EXPECT_EQ(S3Base::WipeSensitiveDataForLog(GetParam().input), GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(WipeSensitiveDataForLog, WipeTable, ::testing::ValuesIn(kWipeCases), CaseName<WipeCase>);

}  // namespace
