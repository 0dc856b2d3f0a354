// Masking of passwords and certificates in text bound for a log line.
#include "s3_base.h"

#include "sensitive_info.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

namespace {

// A pattern that matches `word` in any letter case: "Pw" gives "[Pp][Ww]".
std::string AnyCase(const std::string& word)
{
    std::string pattern;
    for (const char ch : word) {
        const auto byte = static_cast<unsigned char>(ch);
        if (isalpha(byte) != 0) {
            pattern += '[';
            pattern += static_cast<char>(toupper(byte));
            pattern += static_cast<char>(tolower(byte));
            pattern += ']';
        } else {
            pattern += ch;
        }
    }
    return pattern;
}

// (pattern, replacement), applied in this order; a later pattern must not see
// what an earlier one already masked differently.
const std::vector<std::pair<std::string, std::string>>& MaskRules()
{
    static const std::vector<std::pair<std::string, std::string>> rules = {
        {AnyCase("Password") + R"(: "[^"]*")", R"(PS: "***")"},
        {AnyCase("Passwd") + R"(: "[^"]*")", R"(PS: "***")"},
        {AnyCase("Certs") + R"(: "[^"]*")", R"(Certs: "***")"},
        {AnyCase("Certs") + R"(":\["[^"]*"(,"[^"]*"){0,}\])", R"(Certs": ["***"])"},
        {AnyCase("BackupStoragePasswd") + R"(":"[^"]*")", R"(BackupStoragePasswd":"***")"},
        {AnyCase("UserPassword") + R"(" : "[^"]*")", R"(UserPassword: "***")"},
        {AnyCase("BackupStorageCerts") + R"(" : "[^"]*")", R"(BackupStorageCerts: "***")"},
        {AnyCase("BackupStorageCerts") + R"(":\[ [^\]]*\])", R"(BackupStorageCerts: [***])"},
        {AnyCase("Certs") + R"(" : \[ [^\]]*\])", R"(Certs: [***])"},
        {AnyCase("Password") + R"(" : "[^"]*")", R"(password: "***")"},
    };
    return rules;
}

}  // namespace

std::string S3Base::WipeSensitiveDataForLog(const std::string& text)
{
    // Escaped quotes must not hide a value from the patterns.
    std::string unescaped = text;
    unescaped.erase(std::remove(unescaped.begin(), unescaped.end(), '\\'), unescaped.end());
    SensitiveInfoWiper wiper(unescaped);
    for (const auto& rule : MaskRules()) {
        wiper(rule.first, rule.second);
    }
    return wiper.toString();
}
