/*
 * Handles secrets two ways: cleanMemoryPwd overwrites a string's bytes in place, and
 * WipeSensitiveDataForLog makes a masked copy for logging. The copy first loses every backslash.
 * It then passes through one SensitiveInfoWiper once per entry of LOG_MASK_RULES, and each
 * regex_replace works on the previous result.
 */
#include "sensitive_info.h"

#include "log_proxy.h"

#include <boost/regex.hpp>

#include <algorithm>
#include <exception>

namespace {

struct MaskRule {
    const char* pattern;  // Perl syntax; each key letter spelled in both cases
    // An empty replacement deletes the whole match. Rule 7 on upsessionid: "abcdefghij" removes
    // both key and value. Its pattern ends in exactly 8 non-quote characters, so a value shorter
    // than 8, such as "abc", stays.
    const char* replacement;
};

// Applied in this order, each to the output of the one before.
const MaskRule LOG_MASK_RULES[] = {
    {R"re([Pp][Aa][Ss][Ss][Ww][Oo][Rr][Dd]: "[^"]*")re", R"re(PS: "***")re"},  // 1
    {R"re([Pp][Aa][Ss][Ss][Ww][Dd]: "[^"]*")re", R"re(PS: "***")re"},  // 2
    {R"re([Pp][Aa][Ss][Ss][Ww][Dd]":"[^"]*")re", R"re(PS: "***")re"},  // 3
    {R"re([Pp][Aa][Ss][Ss][Ww][Oo][Rr][Dd]":"[^"]*")re", R"re(PS": "***")re"},  // 4
    {R"re([Cc][Ee][Rr][Tt][Ss]: "[^"]*")re", R"re(Certs: "***")re"},  // 5
    {R"re([Cc][Ee][Rr][Tt][Ss]":\["[^"]*"(,"[^"]*"){0,}\])re", R"re(Certs": \["***"\])re"},  // 6
    {R"re([Uu][Pp][Ss][Ee][Ss][Ss][Ii][Oo][Nn][Ii][Dd]: "([^"]*)[^"]{8,8}")re", R"re()re"},  // 7
    {R"re("[Hh][Ee][Aa][Rr][Tt][Bb][Ee][Aa][Tt][Dd][Aa][Tt][Aa]" : "[^"]*")re", R"re("HeartBeatData" : "******")re"},  // 8
    {R"re([Dd][Ee][Kk]: "[^"]*")re", R"re(DEK": "***")re"},  // 9
    {R"re([Dd][Ee][Kk]":"[^"]*")re", R"re(DEK": "***")re"},  // 10
    {R"re([Bb][Aa][Cc][Kk][Uu][Pp][Ss][Tt][Oo][Rr][Aa][Gg][Ee][Pp][Aa][Ss][Ss][Ww][Dd]" : "[^"]*")re", R"re(BackupStoragePasswd": "***")re"},  // 11
    {R"re([Uu][Ss][Ee][Rr][Pp][Aa][Ss][Ss][Ww][Oo][Rr][Dd]" : "[^"]*")re", R"re(UserPassword: "***")re"},  // 12
    {R"re([Bb][Aa][Cc][Kk][Uu][Pp][Ss][Tt][Oo][Rr][Aa][Gg][Ee][Cc][Ee][Rr][Tt][Ss]" : "[^"]*")re", R"re(BackupStorageCerts: "***")re"},  // 13
    {R"re([Bb][Aa][Cc][Kk][Uu][Pp][Ss][Tt][Oo][Rr][Aa][Gg][Ee][Cc][Ee][Rr][Tt][Ss]" : \[ [^\]]*\])re", R"re(BackupStorageCerts: \[***\])re"},  // 14
    {R"re([Cc][Ee][Rr][Tt][Ss]" : \[ [^\]]*\])re", R"re(Certs: \[***\])re"},  // 15
    {R"re([Pp][Aa][Ss][Ss][Ww][Oo][Rr][Dd]" : "[^"]*")re", R"re(password: "***")re"},  // 16
    {R"re([Mm]_[Bb][Rr][Ii][Cc][Kk][Pp][Aa][Ss][Ss][Ww][Oo][Rr][Dd][^:]*:[^"]"[^"]*")re", R"re(m_BrickPassword\":\"***")re"},  // 17
    {R"re([Mm]_[Ee][Nn][Vv][Pp][Aa][Tt][Hh]_[Pp][Aa][Ss][Ss][Ww][Oo][Rr][Dd][^:]*:[^"]"[^"]*")re", R"re(m_EnvPath_password\":\"***")re"},  // 18
    {R"re([Pp][Ww][Dd]: "[^"]*")re", R"re(PWD": "***")re"},  // 19
    {R"re([Pp][Ww][Dd]":"[^"]*")re", R"re(PWD": "***")re"},  // 20
    {R"re([Vv][Kk]: "[^"]*")re", R"re(VK": "***")re"},  // 21
    {R"re([Vv][Kk]":"[^"]*")re", R"re(VK": "***")re"},  // 22
    {R"re([Cc][Ee][Rr][Tt]: "[^"]*")re", R"re(Cert": "***")re"},  // 23
    {R"re([Cc][Ee][Rr][Tt]":"[^"]*")re", R"re(Cert": "***")re"},  // 24
};

}  // namespace

void cleanMemoryPwd(mp_string& text)
{
    // Volatile stores: the clear must not be dropped as a dead store.
    volatile mp_char* data = &text[0];
    // Loops over size(), so the length is kept and an empty string writes nothing.
    for (size_t i = 0; i < text.size(); ++i) {
        data[i] = static_cast<mp_char>(0xCC);
    }
}

SensitiveInfoWiper::SensitiveInfoWiper(const mp_string& info) : m_info(info) {}

SensitiveInfoWiper& SensitiveInfoWiper::operator()(const mp_string& pattern, const mp_string& replacement)
{
    try {
        // The regex is compiled anew on every call. Replacement text uses boost's default format
        // syntax, where a backslash escapes the next character, so rule 6's \["***"\] comes out as
        // ["***"].
        m_info = boost::regex_replace(m_info, boost::regex(pattern), replacement);
    } catch (const std::exception& e) {
        // A bad pattern or a failed replace leaves m_info unchanged, and the chain goes on with
        // the next rule.
        DVK_LOG_ID(ERR, "SecuritySS", 0) << "incs/SecuritySS/system,get an exception: " << e.what();
    }
    return *this;
}

const mp_string& SensitiveInfoWiper::toString() const
{
    return m_info;
}

mp_string WipeSensitiveDataForLog(const mp_string& text)
{
    mp_string plain = text;
    // Backslashes are removed before matching, so escaped JSON such as {\"dek\":\"k\"} becomes
    // {"dek":"k"} and then meets rule 10.
    plain.erase(std::remove(plain.begin(), plain.end(), '\\'), plain.end());
    SensitiveInfoWiper wiper(plain);
    for (const MaskRule& rule : LOG_MASK_RULES) {
        wiper(rule.pattern, rule.replacement);
    }
    return wiper.toString();
}
