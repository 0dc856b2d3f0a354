/*
 * Builds address patterns from text and matches host names against them. Each literal check
 * compiles its regex on its first call into a function-local static, then requires the whole
 * string to match. The IPv4 pattern also sits inside the IPv6 one, for forms that end in a dotted
 * address.
 */
#include "s3_host.h"

#include <regex>

namespace {

// One number from 0 to 255. A lone "0" matches, but any other number must not start with zero, so
// "01" and "256" both fail.
const std::string kIPv4Number = "(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)";
const std::string kIPv4 = kIPv4Number + "(\\." + kIPv4Number + "){3}";
const std::string kIPv6 =
    "((([0-9A-Fa-f]{1,4}:){7}[0-9A-Fa-f]{1,4})|(([0-9A-Fa-f]{1,4}:){6}:[0-9A-Fa-f]{1,4})|"
    "(([0-9A-Fa-f]{1,4}:){5}(:[0-9A-Fa-f]{1,4}){1,2})|(([0-9A-Fa-f]{1,4}:){4}(:[0-9A-Fa-f]{1,4}){1,3})|"
    "(([0-9A-Fa-f]{1,4}:){3}(:[0-9A-Fa-f]{1,4}){1,4})|(([0-9A-Fa-f]{1,4}:){2}(:[0-9A-Fa-f]{1,4}){1,5})|"
    "(([0-9A-Fa-f]{1,4})?:(:[0-9A-Fa-f]{1,4}){1,6})|(([0-9A-Fa-f]{1,4}:){1,6}:)|(::)|"
    "(([0-9A-Fa-f]{1,4}:){6}" + kIPv4 + ")|"
    "(([0-9A-Fa-f]{1,4}:){5}:" + kIPv4 + ")|"
    "(([0-9A-Fa-f]{1,4}:){4}:([0-9A-Fa-f]{1,4}:){0,1}" + kIPv4 + ")|"
    "(([0-9A-Fa-f]{1,4}:){3}:([0-9A-Fa-f]{1,4}:){0,2}" + kIPv4 + ")|"
    "(([0-9A-Fa-f]{1,4}:){2}:([0-9A-Fa-f]{1,4}:){0,3}" + kIPv4 + ")|"
    "(([0-9A-Fa-f]{1,4})?::([0-9A-Fa-f]{1,4}:){0,4}" + kIPv4 + "))";

}  // namespace

bool SplitPathPrefix(const std::string& prefix, std::string& host, std::string& bucket)
{
    // Only the first ":/" counts: "h:/b/c:/d" gives host "h" and bucket "b/c:/d".
    const size_t split = prefix.find(":/");
    if (split == std::string::npos) {
        return false;
    }
    host = prefix.substr(0, split);
    bucket = prefix.substr(split + 2);
    return true;
}

bool IsIPv4Literal(const std::string& host)
{
    static const std::regex pattern("^(" + kIPv4 + ")$");
    return std::regex_match(host, pattern);
}

bool IsIPv6Literal(const std::string& host)
{
    static const std::regex pattern("^" + kIPv6 + "$");
    return std::regex_match(host, pattern);
}

bool IsBracketedIPv6Literal(const std::string& host)
{
    static const std::regex pattern("^\\[" + kIPv6 + "\\]$");
    return std::regex_match(host, pattern);
}
